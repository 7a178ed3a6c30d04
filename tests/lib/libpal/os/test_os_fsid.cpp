// The calling thread acts as another user for its file-system calls: the
// caller's groups come from the caller's own process, the kernel checks and
// owns what the thread does as the caller, the thread comes back to itself,
// and the process's other threads never change.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libpal/os/os_fsid.h"
#include "libpal/os/os_thread.h"
#include "support/fork_child.h"
#include "support/needs_root.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

namespace {

constexpr uid_t kUid = 4321;
constexpr gid_t kGid = 1234;

// A process that stands as uid:gid with the given groups until the end of
// the test. `fs_only`: a root process whose file-system ids alone are
// uid:gid, which can be told to take other groups (regroup).
class Caller {
public:
    Caller(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, bool fs_only = false)
    {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            if (setgroups(groups.size(), groups.data()) != 0)
                _exit(1);
            if (fs_only) {
                setfsgid(gid);
                setfsuid(uid);
            } else if (setgid(gid) != 0 || setuid(uid) != 0) {
                _exit(1);
            }
            // Stays until its pipe closes; a count and as many groups are
            // taken as its groups, and answered.
            for (char c = 'r';; c = 'g') {
                if (write(ready[1], &c, 1) != 1)
                    _exit(1);
                uint32_t n = 0;
                if (read(go[0], &n, sizeof n) != sizeof n || n > 64)
                    _exit(0);
                gid_t g[64];
                if (n && read(go[0], g, n * sizeof(gid_t)) != ssize_t(n * sizeof(gid_t)))
                    _exit(1);
                if (setgroups(n, g) != 0)
                    _exit(1);
            }
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        ready_ = ready[0];
        ok_ = pid_ > 0 && answered();
    }
    ~Caller()
    {
        if (go_ >= 0)
            close(go_);
        if (ready_ >= 0)
            close(ready_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }
    int pid() const { return pid_; }
    bool regroup(const std::vector<gid_t> &groups)
    {
        const auto n = static_cast<uint32_t>(groups.size());
        return write(go_, &n, sizeof n) == sizeof n &&
               (!n || write(go_, groups.data(), n * sizeof(gid_t)) == ssize_t(n * sizeof(gid_t))) && answered();
    }

private:
    bool answered()
    {
        char c = 0;
        return read(ready_, &c, 1) == 1;
    }
    int pid_ = -1;
    int go_ = -1;
    int ready_ = -1;
    bool ok_ = false;
};

uid_t fsuid_now() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t fsgid_now() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

// The owner of a new file made at path: "uid:gid", or the errno's name.
std::string make(const std::string &path)
{
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0)
        return strerror(errno);
    struct stat st;
    fstat(fd, &st);
    close(fd);
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

const std::string kCallerOwns = std::to_string(kUid) + ":" + std::to_string(kGid);

TEST(OsFsid, GroupsComeFromTheCallersProcessWhileItHasTheIds)
{
    ZV_SKIP_UNLESS_ROOT("taking other ids");
    // Enough groups of long numbers that the line spans several reads, and
    // more than are taken.
    std::vector<gid_t> many;
    for (gid_t g = 0; g < OS_FSID_GROUPS_MAX + 100; g++)
        many.push_back(3000000000u + g);
    struct Case {
        const char *what;
        std::vector<gid_t> groups;
    } cases[] = {{"none", {}}, {"three", {5, 7, 4242}}, {"more than are taken", many}};
    for (const Case &c : cases) {
        Caller p(kUid, kGid, c.groups);
        ASSERT_TRUE(p.ok()) << c.what;
        std::vector<gid_t> got(OS_FSID_GROUPS_MAX);
        const int n = os_fsid_groups(p.pid(), kUid, kGid, got.data(), OS_FSID_GROUPS_MAX);
        got.resize(static_cast<size_t>(n < 0 ? 0 : n));
        std::vector<gid_t> want = c.groups;
        if (want.size() > OS_FSID_GROUPS_MAX)
            want.resize(OS_FSID_GROUPS_MAX);
        EXPECT_EQ(got, want) << c.what;
        // Another process under that number (other ids): not its groups, but
        // the user database's, which does not know this user.
        EXPECT_EQ(os_fsid_groups(p.pid(), kUid + 1, kGid, got.data(), OS_FSID_GROUPS_MAX), 0) << c.what;
        EXPECT_EQ(os_fsid_groups(p.pid(), kUid, kGid + 1, got.data(), OS_FSID_GROUPS_MAX), 0) << c.what;
    }
    // No process: the user database (root is in group 0 there).
    gid_t g[OS_FSID_GROUPS_MAX];
    const int n = os_fsid_groups(0, 0, 0, g, OS_FSID_GROUPS_MAX);
    ASSERT_GE(n, 1);
    EXPECT_EQ(g[0], 0u);
}

TEST(OsFsid, TheThreadActsAsTheCallerAndComesBack)
{
    ZV_SKIP_UNLESS_ROOT("taking other ids");
    TmpDir tmp;
    const std::string dir = tmp.path();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    write_file(dir + "/root_only", "secret");
    ASSERT_EQ(chmod((dir + "/root_only").c_str(), 0600), 0);
    write_file(dir + "/group_only", "group");
    ASSERT_EQ(chown((dir + "/group_only").c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod((dir + "/group_only").c_str(), 0040), 0);

    Caller p(kUid, kGid, {4242});
    ASSERT_TRUE(p.ok());
    std::vector<gid_t> own(static_cast<size_t>(getgroups(0, nullptr)));
    own.resize(static_cast<size_t>(getgroups(static_cast<int>(own.size()), own.data())));
    // Another thread of the process, running before and after.
    std::mutex lock;
    std::condition_variable cv;
    int turn = 0;
    std::string other;
    std::thread before([&] {
        std::unique_lock<std::mutex> l(lock);
        cv.wait(l, [&] { return turn == 1; });
        other = make(dir + "/by_other_thread");
        turn = 2;
        cv.notify_all();
    });
    ASSERT_EQ(os_fsid_enter(p.pid(), kUid, kGid), 0) << strerror(errno);
    EXPECT_EQ(os_fsid_acting(), 1);
    EXPECT_EQ(fsuid_now(), kUid);
    EXPECT_EQ(fsgid_now(), kGid);
    const std::string made = make(dir + "/by_caller");
    const int denied = open((dir + "/root_only").c_str(), O_RDONLY);
    const int denied_errno = errno;
    const int grouped = open((dir + "/group_only").c_str(), O_RDONLY);
    {
        std::unique_lock<std::mutex> l(lock);
        turn = 1;
        cv.notify_all();
        cv.wait(l, [&] { return turn == 2; });
    }
    before.join();
    // A thread started meanwhile starts as the process.
    std::pair<std::string, std::string> started{dir + "/by_new_thread", ""};
    os_thread *t = os_thread_init(
        "fsid_test",
        [](void *arg) -> int32_t {
            auto *a = static_cast<std::pair<std::string, std::string> *>(arg);
            a->second = make(a->first);
            return 0;
        },
        &started, 0);
    ASSERT_NE(t, nullptr);
    int32_t v = 0;
    EXPECT_EQ(os_thread_wait(t, 10000, &v), 0);
    os_thread_exit(t);
    os_fsid_leave();
    EXPECT_EQ(started.second, "0:0");

    EXPECT_EQ(made, kCallerOwns);
    EXPECT_EQ(denied, -1);
    EXPECT_EQ(denied_errno, EACCES);
    EXPECT_GE(grouped, 0) << "a supplementary group of the caller";
    EXPECT_EQ(other, "0:0");
    if (denied >= 0)
        close(denied);
    if (grouped >= 0)
        close(grouped);
    EXPECT_EQ(os_fsid_acting(), 0);
    EXPECT_EQ(fsuid_now(), 0u);
    EXPECT_EQ(fsgid_now(), 0u);
    std::vector<gid_t> back(own.size() + 1);
    back.resize(static_cast<size_t>(getgroups(static_cast<int>(back.size()), back.data())));
    EXPECT_EQ(back, own);
    EXPECT_EQ(make(dir + "/by_self"), "0:0");
}

// A stretch the thread does for itself inside (the logger's outputs).
TEST(OsFsid, AStretchForItselfInsideAndTheCallerAgainAfter)
{
    ZV_SKIP_UNLESS_ROOT("taking other ids");
    TmpDir tmp;
    const std::string dir = tmp.path();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir + "/private").c_str(), 0700), 0);
    {
        os_fsid_self outside;  // not acting: nothing to do
        EXPECT_EQ(fsuid_now(), 0u);
    }
    ASSERT_EQ(os_fsid_enter(0, kUid, kGid), 0);
    std::string inside;
    {
        os_fsid_self self;
        EXPECT_EQ(os_fsid_acting(), 0);
        inside = make(dir + "/private/log");
    }
    EXPECT_EQ(os_fsid_acting(), 1);
    const std::string after = make(dir + "/after");
    os_fsid_leave();
    EXPECT_EQ(inside, "0:0");
    EXPECT_EQ(after, kCallerOwns);
}

// The groups of a caller are kept a short while, then read anew.
TEST(OsFsid, ACallersGroupsAreReadAnewAfterAWhile)
{
    ZV_SKIP_UNLESS_ROOT("taking other ids");
    os_fsid_forget();
    TmpDir tmp;
    const std::string dir = tmp.path();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    write_file(dir + "/g", "g");
    ASSERT_EQ(chown((dir + "/g").c_str(), 0, 4242), 0);
    ASSERT_EQ(chmod((dir + "/g").c_str(), 0040), 0);
    auto reads_g = [&](int pid) {
        EXPECT_EQ(os_fsid_enter(pid, kUid, kGid), 0);
        const int fd = open((dir + "/g").c_str(), O_RDONLY);
        os_fsid_leave();
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    };
    Caller p(kUid, kGid, {}, true);
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(reads_g(p.pid()));
    ASSERT_TRUE(p.regroup({4242}));
    // Read anew once the entry is old, whatever the table said until then.
    EXPECT_TRUE(wait_for([&] { return reads_g(p.pid()); }, 5000));
    ASSERT_TRUE(p.regroup({}));
    EXPECT_TRUE(wait_for([&] { return !reads_g(p.pid()); }, 5000));
    os_fsid_forget();
}

// A thread that may not take other ids stays itself and says so.
TEST(OsFsid, WithoutTheCapabilityTheThreadStaysItself)
{
    ZV_SKIP_UNLESS_ROOT("taking other ids");
    const int st = zvtest::run_child([] {
        __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &hdr, data) != 0)
            return 10;
        data[0].effective &= ~((1u << CAP_SETUID) | (1u << CAP_SETGID));
        if (syscall(SYS_capset, &hdr, data) != 0)
            return 11;
        // A thread of its own: one that took ids before (the test's, whose
        // state the child inherits) is known to be able to.
        int r = 0;
        std::thread([&] {
            errno = 0;
            if (os_fsid_enter(0, kUid, kGid) != -1 || errno != EPERM)
                r = 12;
            else if (os_fsid_acting() || fsuid_now() != 0 || fsgid_now() != 0)
                r = 13;
        }).join();
        return r;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

} // namespace
