// A mount shared with other users (options=rw,allow_other) through the
// kernel: what a user creates is the user's, on the mount and in the backing
// directory, and the kernel enforces the modes shown (default_permissions),
// so that a user reaches neither root's private files nor root's files for
// writing.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e/mount_fixture.h"

namespace e2e {
namespace {

class E2eShared : public MountTest {
protected:
    void SetUp() override
    {
        MountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        nobody_ids(&uid, &gid);
        // The user must reach the mount point, and may create at the top.
        ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
        ASSERT_EQ(chmod(backing_.c_str(), 0777), 0);
    }
    uid_t uid = 0;
    gid_t gid = 0;
};

// A step of a child: the call's result, and on failure the step's number
// (with the errno on standard error).
#define STEP(n, call)                                                          \
    do {                                                                       \
        if ((call) < 0) {                                                      \
            fprintf(stderr, "step %d: %s: %s\n", (n), #call, strerror(errno)); \
            return (n);                                                        \
        }                                                                      \
    } while (0)

// The call must fail with the errno.
#define REFUSED(n, call, eno)                                                          \
    do {                                                                               \
        errno = 0;                                                                     \
        if ((call) >= 0 || errno != (eno)) {                                           \
            fprintf(stderr, "step %d: %s: not refused with %s (%s)\n", (n), #call,     \
                    strerror(eno), strerror(errno));                                   \
            return (n);                                                                \
        }                                                                              \
    } while (0)

TEST_F(E2eShared, WhatAUserCreatesIsTheUsersAndStaysInItsHands)
{
    ASSERT_TRUE(start_zvue("options=rw,allow_other"));
    const int r = run_as(uid, gid, [&] {
        int fd = open(m("f").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        STEP(1, fd);
        STEP(2, write(fd, "data", 4));
        STEP(3, close(fd));
        STEP(4, mkdir(m("d").c_str(), 0755));
        STEP(5, mkfifo(m("p").c_str(), 0644));
        STEP(6, mknod(m("n").c_str(), S_IFREG | 0644, 0));
        STEP(7, symlink("f", m("l").c_str()));
        // What the kernel lets only the owner do.
        STEP(8, chmod(m("f").c_str(), 0600));
        STEP(9, truncate(m("f").c_str(), 2));
        STEP(10, chown(m("f").c_str(), (uid_t)-1, getgid()));
        STEP(11, rename(m("d").c_str(), m("d2").c_str()));
        STEP(12, link(m("f").c_str(), m("hard").c_str()));
        STEP(13, mkdir(m("d2/sub").c_str(), 0700));
        return 0;
    });
    ASSERT_EQ(r, 0) << "the step that failed (see its line on standard error)";

    for (const char *name : {"f", "d2", "p", "n", "l", "hard", "d2/sub"}) {
        for (const std::string &p : {m(name), b(name)}) {
            struct stat st;
            ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
            EXPECT_EQ(st.st_uid, uid) << p;
            EXPECT_EQ(st.st_gid, gid) << p;
        }
    }
    struct stat st;
    ASSERT_EQ(stat(b("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 2);
    EXPECT_EQ(st.st_nlink, 2u);
    ASSERT_EQ(lstat(b("p").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(b("l").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Root's own objects stay root's.
    ASSERT_TRUE(write_file(m("rootfile"), "r"));
    ASSERT_EQ(stat(b("rootfile").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(E2eShared, OtherUsersMeetTheModesShown)
{
    ASSERT_TRUE(write_file(b("secret"), "root only", 0600));
    ASSERT_TRUE(write_file(b("shared"), "read me", 0644));
    ASSERT_EQ(mkdir(b("closed").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(b("closed/inner"), "x", 0644));
    ASSERT_TRUE(start_zvue("options=rw,allow_other"));
    const int r = run_as(uid, gid, [&] {
        REFUSED(1, open(m("secret").c_str(), O_RDONLY), EACCES);
        REFUSED(2, open(m("shared").c_str(), O_WRONLY | O_APPEND), EACCES);
        REFUSED(3, truncate(m("shared").c_str(), 0), EACCES);
        REFUSED(4, chmod(m("shared").c_str(), 0666), EPERM);
        REFUSED(5, open(m("closed/inner").c_str(), O_RDONLY), EACCES);
        REFUSED(6, unlink(m("closed/inner").c_str()), EACCES);
        int fd = open(m("shared").c_str(), O_RDONLY);
        STEP(7, fd);
        char buf[16];
        const ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        return n == 7 && memcmp(buf, "read me", 7) == 0 ? 0 : 8;
    });
    EXPECT_EQ(r, 0) << "the step that failed (see its line on standard error)";
    EXPECT_EQ(read_file(b("secret")), "root only");
    EXPECT_EQ(read_file(b("shared")), "read me");
    EXPECT_EQ(read_file(b("closed/inner")), "x");
}

// The local volume only: the tests' own server behind a remote mount is
// not what is tried here.
class E2eSharedLocal : public E2eShared {
protected:
    void SetUp() override
    {
        E2eShared::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (volume_road() != "local")
            GTEST_SKIP() << "the local volume only";
    }
    // A directory of the user's own below the served one.
    void users_dir(const std::string &rel)
    {
        ASSERT_EQ(mkdir(b(rel).c_str(), 0755), 0);
        ASSERT_EQ(lchown(b(rel).c_str(), uid, gid), 0);
    }
    // A file of the user's own on the backing side.
    void users_file(const std::string &rel, const std::string &data, mode_t mode = 0644)
    {
        ASSERT_TRUE(write_file(b(rel), data, mode));
        ASSERT_EQ(lchown(b(rel).c_str(), uid, gid), 0);
    }
};

// Races of some seconds between a user's calls through the mount and the
// same user's renames on the backing side.
class E2eSharedRace : public E2eSharedLocal {};

// The end of a race of some seconds.
class Until {
public:
    explicit Until(int seconds) : end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
    bool operator()() const { return std::chrono::steady_clock::now() < end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

// Each loop in a child process of its own, side by side: the worst exit
// status of them (1 when one could not be started).
int run_loops(const std::vector<std::function<int()>> &loops)
{
    std::vector<pid_t> kids;
    for (const auto &loop : loops) {
        const pid_t k = fork();
        if (k == 0)
            _exit(loop());
        if (k > 0)
            kids.push_back(k);
    }
    int worst = kids.size() == loops.size() ? 0 : 1;
    for (pid_t k : kids) {
        int status = 0;
        if (waitpid(k, &status, 0) == k && WIFEXITED(status) && WEXITSTATUS(status) > worst)
            worst = WEXITSTATUS(status);
    }
    return worst;
}

// Exchanges two names of the backing side (RENAME_EXCHANGE).
bool swap_names(const std::string &a, const std::string &b)
{
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The loops of a race: each pair of names swapped over and over; a step
// on each name over and over; each file opened and read over and over,
// ending with 2 as soon as a read starts with `leak` (the kernel may cut a
// read at the size it knows).
std::function<int()> swapping(const Until &running, const std::vector<std::string> &a,
                              const std::vector<std::string> &b)
{
    return [&] {
        while (running())
            for (size_t i = 0; i < a.size(); i++)
                swap_names(a[i], b[i]);
        return 0;
    };
}

std::function<int()> repeating(const Until &running, const std::vector<std::string> &names,
                               const std::function<void(const std::string &)> &step)
{
    return [&, step] {
        while (running())
            for (const std::string &n : names)
                step(n);
        return 0;
    };
}

std::function<int()> reading(const Until &running, const std::vector<std::string> &files, const std::string &leak)
{
    return [&, leak] {
        while (running()) {
            for (const std::string &f : files) {
                const int fd = open(f.c_str(), O_RDONLY);
                if (fd < 0)
                    continue;
                char buf[64];
                const ssize_t n = read(fd, buf, sizeof buf);
                close(fd);
                if (n >= static_cast<ssize_t>(leak.size()) && memcmp(buf, leak.data(), leak.size()) == 0)
                    return 2;
            }
        }
        return 0;
    };
}

// A user who may write below the served directory swaps a directory of
// their own with a link to a directory of root's (on the backing side,
// where they may do so anyway) while using a file below it through the
// mount, for some seconds. Whatever the timing, zvue acts on nothing
// outside the served directory: no mode changed there, no file read, none
// created.
TEST_F(E2eSharedRace, ASwappedDirectoryNeverLeadsOutside)
{
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_TRUE(write_file(outside + "/secret", "root secret", 0600));
    // Pairs of a directory and a link: the kernel looks a name up again only
    // after its entry time, and sees a pair's directory as a link for that
    // long when the lookup met the link; with several pairs some name is
    // always a directory to the kernel while it may be a link below.
    constexpr int kPairs = 8;
    users_dir("u");
    std::vector<std::string> dirs, links, files, made;
    for (int i = 0; i < kPairs; i++) {
        const std::string d = "u/d" + std::to_string(i), l = "u/l" + std::to_string(i);
        ASSERT_EQ(mkdir(b(d).c_str(), 0755), 0);
        ASSERT_TRUE(write_file(b(d + "/secret"), "decoy", 0644));
        ASSERT_EQ(symlink(outside.c_str(), b(l).c_str()), 0);
        for (const std::string &name : {d, d + "/secret", l})
            ASSERT_EQ(lchown(b(name).c_str(), uid, gid), 0) << name;
        dirs.push_back(b(d));
        links.push_back(b(l));
        files.push_back(m(d + "/secret"));
        made.push_back(m(d + "/new"));
    }
    ASSERT_TRUE(start_zvue("options=rw,allow_other"));

    const int r = run_as(uid, gid, [&] {
        const Until running(3);
        // Each step in a loop of its own, beside the swapping one; a child
        // ends with 2 when it read root's file.
        return run_loops({
            swapping(running, dirs, links),
            repeating(running, files, [](const std::string &f) { chmod(f.c_str(), 0666); }),
            reading(running, files, "root"),
            repeating(running, made,
                      [](const std::string &f) {
                          const int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0644);
                          if (fd >= 0)
                              close(fd);
                          unlink(f.c_str());
                      }),
        });
    });
    EXPECT_EQ(r, 0) << "2: the user read root's file outside the served directory";
    struct stat st;
    ASSERT_EQ(stat((outside + "/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(read_file(outside + "/secret"), "root secret");
    EXPECT_NE(access((outside + "/new").c_str(), F_OK), 0) << "a file was made outside the served directory";
}


// The objects of root's below a directory of the backing side, one line
// each ("" when there are none).
std::string roots_objects(const std::string &dir)
{
    std::string out;
    for (const std::string &name : list_dir(dir)) {
        const std::string p = dir + "/" + name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        if (st.st_uid == 0)
            out += p + " mode 0" + std::to_string(st.st_mode) + "\n";
        if (S_ISDIR(st.st_mode))
            out += roots_objects(p);
    }
    return out;
}

// The user owns a directory below the served one, and exchanges the name
// of each object that zvue creates there for them with a decoy of their
// own (renameat2 on the backing side, over and over), while creating
// through the mount: a set-user-ID file, a directory, a symbolic link, a
// FIFO. Whatever the timing, no object of root's ever appears there: what
// the mount creates is the user's from birth, never given away by name.
TEST_F(E2eSharedRace, ACreateNeverLeavesTheUserAnObjectOfRoots)
{
    users_dir("u");
    ASSERT_TRUE(start_zvue("options=rw,allow_other"));
    const int r = run_as(uid, gid, [&] {
        const Until running(3);
        std::vector<std::function<int()>> loops;
        for (const std::string kind : {"file", "dir", "link", "fifo"}) {
            const std::string name = b("u/" + kind), decoy = b("u/" + kind + ".decoy"), made = m("u/" + kind);
            loops.push_back([=, &running] {
                while (running()) {
                    if (!swap_names(name, decoy)) {
                        const int fd = open(decoy.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                        if (fd >= 0)
                            close(fd);
                        continue;
                    }
                    for (const std::string &p : {name, decoy}) {
                        struct stat st;
                        if (lstat(p.c_str(), &st) == 0 && st.st_uid == 0) {
                            fprintf(stderr, "%s: root's, mode 0%o\n", p.c_str(), unsigned(st.st_mode));
                            return 2;
                        }
                    }
                }
                return 0;
            });
            loops.push_back([=, &running] {
                while (running()) {
                    if (kind == "file") {
                        const int fd = open(made.c_str(), O_CREAT | O_EXCL | O_WRONLY, 04755);
                        if (fd >= 0)
                            close(fd);
                    } else if (kind == "dir") {
                        mkdir(made.c_str(), 0755);
                        rmdir(made.c_str());
                    } else if (kind == "link") {
                        symlink("/etc/shadow", made.c_str());
                    } else {
                        mkfifo(made.c_str(), 0644);
                    }
                    unlink(made.c_str());
                }
                return 0;
            });
        }
        return run_loops(loops);
    });
    EXPECT_EQ(r, 0) << "2: an object of root's appeared (see standard error)";
    EXPECT_EQ(roots_objects(b("u")), "");
}

// The user owns a directory below the served one, which holds files of
// root's too (mode 0600), and exchanges files of their own with root's (on
// the backing side, over and over) while opening, reading, chmodding,
// truncating and setting attributes of their files through the mount.
// Whatever the timing, root's files are never read, nor changed: each call
// reaches the object it names as the user, whom the kernel refuses root's.
TEST_F(E2eSharedRace, ASwappedNameNeverReachesAnotherUsersFile)
{
    constexpr int kPairs = 4;
    users_dir("u");
    std::vector<std::string> mine, roots, on_mount;
    std::vector<ino_t> secret;
    for (int i = 0; i < kPairs; i++) {
        const std::string n = std::to_string(i);
        users_file("u/mine" + n, "user's data");
        ASSERT_TRUE(write_file(b("u/root" + n), "root secret", 0600));
        struct stat st;
        ASSERT_EQ(stat(b("u/root" + n).c_str(), &st), 0);
        secret.push_back(st.st_ino);
        mine.push_back(b("u/mine" + n));
        roots.push_back(b("u/root" + n));
        on_mount.push_back(m("u/mine" + n));
    }
    // Extended attributes where the backing file system keeps them.
    const bool xattrs = setxattr(mine[0].c_str(), "user.zv", "1", 1, 0) == 0;
    ASSERT_TRUE(start_zvue("options=rw,allow_other"));
    const int r = run_as(uid, gid, [&] {
        const Until running(3);
        return run_loops({
            swapping(running, mine, roots),
            reading(running, on_mount, "root"),
            repeating(running, on_mount, [](const std::string &f) { chmod(f.c_str(), 0666); }),
            repeating(running, on_mount, [](const std::string &f) { truncate(f.c_str(), 4); }),
            repeating(running, on_mount,
                      [&](const std::string &f) {
                          if (xattrs)
                              setxattr(f.c_str(), "user.zv", "2", 1, 0);
                      }),
        });
    });
    EXPECT_EQ(r, 0) << "2: the user read root's file";
    // Wherever root's files are now, they are as they were.
    int found = 0;
    for (const std::vector<std::string> *names : {&mine, &roots}) {
        for (const std::string &p : *names) {
            struct stat st;
            ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
            if (std::find(secret.begin(), secret.end(), st.st_ino) == secret.end())
                continue;
            found++;
            EXPECT_EQ(st.st_uid, 0u) << p;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
            EXPECT_EQ(read_file(p), "root secret") << p;
            char v[8];
            EXPECT_LT(getxattr(p.c_str(), "user.zv", v, sizeof v), 0) << p;
        }
    }
    EXPECT_EQ(found, kPairs);
}

// The user exchanges files of their own with FIFOs of their own (on the
// backing side, over and over) while opening the files through the mount.
// The kernel opens a mount's FIFOs itself; zvue, asked to open a file,
// must never wait for a writer of the FIFO that took its name: another
// user's listings of the mount answer within a second all along.
TEST_F(E2eSharedRace, AFifoSwappedInNeverHoldsTheMount)
{
    constexpr int kPairs = 4;
    users_dir("u");
    std::vector<std::string> files, fifos, on_mount;
    for (int i = 0; i < kPairs; i++) {
        const std::string n = std::to_string(i);
        users_file("u/f" + n, "x");
        ASSERT_EQ(mkfifo(b("u/p" + n).c_str(), 0644), 0);
        ASSERT_EQ(lchown(b("u/p" + n).c_str(), uid, gid), 0);
        files.push_back(b("u/f" + n));
        fifos.push_back(b("u/p" + n));
        on_mount.push_back(m("u/f" + n));
    }
    ASSERT_TRUE(start_zvue("options=rw,allow_other"));
    const pid_t user = start_as(uid, gid, {}, [&] {
        const Until running(3);
        return run_loops({
            swapping(running, files, fifos),
            [&] {
                // The kernel's own open of a FIFO waits for a writer: a
                // timer takes this loop out of it.
                struct sigaction sa;
                memset(&sa, 0, sizeof sa);
                sa.sa_handler = [](int) {};
                sigaction(SIGALRM, &sa, nullptr);
                const struct itimerval every = {{0, 100000}, {0, 100000}};
                setitimer(ITIMER_REAL, &every, nullptr);
                while (running()) {
                    for (const std::string &f : on_mount) {
                        const int fd = open(f.c_str(), O_RDONLY);
                        if (fd >= 0)
                            close(fd);
                    }
                }
                return 0;
            },
        });
    });
    ASSERT_GT(user, 0);
    // Another user lists the mount meanwhile, and a while after.
    const pid_t other = start_as(uid - 1, gid - 1, {}, [&] {
        const Until running(4);
        while (running()) {
            const auto t0 = std::chrono::steady_clock::now();
            // Names only: the kernel takes a name whose kind changed under
            // it for a bad one (EIO) until it looks it up again.
            const bool listed = !list_dir(mnt_).empty() && list_dir(m("u")).size() == 2 * kPairs;
            const long ms = ms_since(t0);
            if (ms >= 1000) {
                fprintf(stderr, "a listing took %ld ms\n", ms);
                return 3;
            }
            if (!listed) {
                fprintf(stderr, "the listing failed: %s\n", strerror(errno));
                return 4;
            }
        }
        return 0;
    });
    const int listed = wait_exit(other, 10000);
    // Whatever waits on a FIFO is given a writer, so that everything ends.
    int status = 0;
    const bool ended = wait_for(
        [&] {
            for (const std::vector<std::string> *names : {&files, &fifos}) {
                for (const std::string &p : *names) {
                    const int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                        close(fd);
                }
            }
            return waitpid(user, &status, WNOHANG) == user;
        },
        kRunMs);
    if (!ended) {
        kill(user, SIGKILL);
        waitpid(user, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(listed, 0) << "3 or -1: the mount held another user's listing for a second or more";
}


// ---- the same calls directly and through the mount ----

constexpr gid_t kOtherGroup = 4242;  // a group the user is not in
constexpr gid_t kUsersGroup = 4243;  // a supplementary group of the user

// What a call answered: 0, or its errno.
int rc(int r) { return r < 0 ? errno : 0; }

int make_file(const std::string &p, int flags, mode_t mode)
{
    const int fd = open(p.c_str(), flags, mode);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

int put(const std::string &p, const char *data)
{
    const int fd = open(p.c_str(), O_WRONLY);
    if (fd < 0)
        return errno;
    const int r = rc(static_cast<int>(write(fd, data, strlen(data))));
    close(fd);
    return r;
}

int set_times(const std::string &p, bool now)
{
    const struct timespec given[2] = {{1000000000, 0}, {1100000000, 0}};
    const struct timespec to_now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    return rc(utimensat(AT_FDCWD, p.c_str(), now ? to_now : given, 0));
}

// The calls, each on a world of names (make_world) named by its path;
// what each answered is compared, and the world after them.
struct PosixStep {
    const char *what;
    std::function<int(const std::string &)> call;
};

const std::vector<PosixStep> &posix_steps()
{
    using S = const std::string &;
    static const std::vector<PosixStep> steps = {
        {"create own/f", [](S w) { return make_file(w + "/own/f", O_CREAT | O_EXCL | O_WRONLY, 0644); }},
        {"write own/f", [](S w) { return put(w + "/own/f", "hello world"); }},
        {"create own/suid 04755", [](S w) { return make_file(w + "/own/suid", O_CREAT | O_EXCL | O_WRONLY, 04755); }},
        {"create own/sgid 02755", [](S w) { return make_file(w + "/own/sgid", O_CREAT | O_EXCL | O_WRONLY, 02755); }},
        {"write own/sgid", [](S w) { return put(w + "/own/sgid", "x"); }},
        {"mkdir own/d", [](S w) { return rc(mkdir((w + "/own/d").c_str(), 0700)); }},
        {"mkdir own/d/x", [](S w) { return rc(mkdir((w + "/own/d/x").c_str(), 0755)); }},
        {"mkfifo own/p", [](S w) { return rc(mkfifo((w + "/own/p").c_str(), 0640)); }},
        {"mknod own/n", [](S w) { return rc(mknod((w + "/own/n").c_str(), S_IFREG | 0600, 0)); }},
        {"symlink own/l", [](S w) { return rc(symlink("f", (w + "/own/l").c_str())); }},
        {"link own/f own/hard", [](S w) { return rc(link((w + "/own/f").c_str(), (w + "/own/hard").c_str())); }},
        {"chmod own/f 02644", [](S w) { return rc(chmod((w + "/own/f").c_str(), 02644)); }},
        {"chown own/f to the user's group", [](S w) { return rc(chown((w + "/own/f").c_str(), -1, kUsersGroup)); }},
        {"chown own/f to another group", [](S w) { return rc(chown((w + "/own/f").c_str(), -1, kOtherGroup)); }},
        {"lchown own/l to the user's group", [](S w) { return rc(lchown((w + "/own/l").c_str(), -1, kUsersGroup)); }},
        {"times own/hard given", [](S w) { return set_times(w + "/own/hard", false); }},
        {"truncate own/hard", [](S w) { return rc(truncate((w + "/own/hard").c_str(), 3)); }},
        {"chown own/hard to another user", [](S w) { return rc(chown((w + "/own/hard").c_str(), 12345, -1)); }},
        {"rename own/d over own/l", [](S w) { return rc(rename((w + "/own/d").c_str(), (w + "/own/l").c_str())); }},
        {"rename own/d below itself", [](S w) { return rc(rename((w + "/own/d").c_str(), (w + "/own/d/x/y").c_str())); }},
        {"rmdir own/d, not empty", [](S w) { return rc(rmdir((w + "/own/d").c_str())); }},
        {"rename own/hard own/f2", [](S w) { return rc(rename((w + "/own/hard").c_str(), (w + "/own/f2").c_str())); }},
        {"create sgid/f", [](S w) { return make_file(w + "/sgid/f", O_CREAT | O_EXCL | O_WRONLY, 0644); }},
        {"create sgid/x 02755", [](S w) { return make_file(w + "/sgid/x", O_CREAT | O_EXCL | O_WRONLY, 02755); }},
        {"mkdir sgid/d", [](S w) { return rc(mkdir((w + "/sgid/d").c_str(), 0755)); }},
        {"mkfifo sgid/p", [](S w) { return rc(mkfifo((w + "/sgid/p").c_str(), 0644)); }},
        {"create sticky/mine", [](S w) { return make_file(w + "/sticky/mine", O_CREAT | O_EXCL | O_WRONLY, 0600); }},
        {"unlink sticky/root", [](S w) { return rc(unlink((w + "/sticky/root").c_str())); }},
        {"rename sticky/users", [](S w) { return rc(rename((w + "/sticky/users").c_str(), (w + "/sticky/moved").c_str())); }},
        {"create grp/f", [](S w) { return make_file(w + "/grp/f", O_CREAT | O_EXCL | O_WRONLY, 0640); }},
        {"create closed/g", [](S w) { return make_file(w + "/closed/g", O_CREAT | O_EXCL | O_WRONLY, 0644); }},
        {"open closed/f", [](S w) { return make_file(w + "/closed/f", O_RDONLY, 0); }},
        {"open ro/f for writing", [](S w) { return make_file(w + "/ro/f", O_WRONLY, 0); }},
        {"write ro/g", [](S w) { return put(w + "/ro/g", "group"); }},
        {"write ro/s, set-group-ID", [](S w) { return put(w + "/ro/s", "group"); }},
        {"truncate ro/u, set-user-ID", [](S w) { return rc(truncate((w + "/ro/u").c_str(), 2)); }},
        {"chmod ro/u dropping set-user-ID", [](S w) { return rc(chmod((w + "/ro/u").c_str(), 0664)); }},
        {"truncate ro/g", [](S w) { return rc(truncate((w + "/ro/g").c_str(), 1)); }},
        {"truncate ro/f", [](S w) { return rc(truncate((w + "/ro/f").c_str(), 0)); }},
        {"times ro/g now", [](S w) { return set_times(w + "/ro/g", true); }},
        {"times ro/g given", [](S w) { return set_times(w + "/ro/g", false); }},
        {"chmod ro/f", [](S w) { return rc(chmod((w + "/ro/f").c_str(), 0666)); }},
        {"link ro/f own/hl", [](S w) { return rc(link((w + "/ro/f").c_str(), (w + "/own/hl").c_str())); }},
        {"setxattr own/f2", [](S w) { return rc(setxattr((w + "/own/f2").c_str(), "user.t", "v", 1, 0)); }},
        {"setxattr ro/g", [](S w) { return rc(setxattr((w + "/ro/g").c_str(), "user.t", "v", 1, 0)); }},
        {"setxattr ro/f", [](S w) { return rc(setxattr((w + "/ro/f").c_str(), "user.t", "v", 1, 0)); }},
        {"rename own/f2 into closed", [](S w) { return rc(rename((w + "/own/f2").c_str(), (w + "/closed/x").c_str())); }},
        {"open own/f truncating", [](S w) { return make_file(w + "/own/f", O_WRONLY | O_TRUNC, 0); }},
        {"unlink own/p", [](S w) { return rc(unlink((w + "/own/p").c_str())); }},
        {"rmdir own/d/x", [](S w) { return rc(rmdir((w + "/own/d/x").c_str())); }},
        {"rmdir own/d", [](S w) { return rc(rmdir((w + "/own/d").c_str())); }},
        {"unlink own/n", [](S w) { return rc(unlink((w + "/own/n").c_str())); }},
        {"statfs", [](S w) {
             struct statvfs sv;
             return rc(statvfs((w + "/own").c_str(), &sv));
         }},
        {"list closed", [](S w) {
             DIR *d = opendir((w + "/closed").c_str());
             const int r = d ? 0 : errno;
             if (d)
                 closedir(d);
             return r;
         }},
        {"readlink own/l", [](S w) {
             char t[16];
             return rc(static_cast<int>(readlink((w + "/own/l").c_str(), t, sizeof t)));
         }},
        {"getxattr ro/g", [](S w) {
             char v[8];
             return rc(static_cast<int>(getxattr((w + "/ro/g").c_str(), "user.t", v, sizeof v)));
         }},
        {"access ro/f for writing", [](S w) { return rc(access((w + "/ro/f").c_str(), W_OK)); }},
        {"chdir closed", [](S w) {
             const int r = rc(chdir((w + "/closed").c_str()));
             return r ? r : rc(chdir("/"));
         }},
    };
    return steps;
}

// The world the steps work on: a directory of the user's, a set-group-ID
// one of a group the user is not in, a sticky one, one of the user's
// supplementary group, a closed one, and files the user may only read, or
// write through that group. All the user's when the user is root.
void make_world(const std::string &w, uid_t user, gid_t group)
{
    auto node = [](const std::string &p, bool dir, uid_t u, gid_t g, mode_t mode) {
        const bool made = dir ? mkdir(p.c_str(), 0700) == 0 : write_file(p, "data", 0600);
        EXPECT_TRUE(made && chown(p.c_str(), u, g) == 0 && chmod(p.c_str(), mode) == 0) << p << ": " << strerror(errno);
    };
    node(w, true, 0, 0, 0755);
    node(w + "/own", true, user, group, 0755);
    node(w + "/sgid", true, 0, kOtherGroup, 02777);
    node(w + "/sticky", true, 0, 0, 01777);
    node(w + "/sticky/root", false, 0, 0, 0644);
    node(w + "/sticky/users", false, user, group, 0644);
    node(w + "/grp", true, 0, kUsersGroup, 0770);
    node(w + "/closed", true, 0, 0, 0700);
    node(w + "/closed/f", false, 0, 0, 0644);
    node(w + "/ro", true, 0, 0, 0755);
    node(w + "/ro/f", false, 0, 0, 0644);
    node(w + "/ro/g", false, 0, kUsersGroup, 0664);
    node(w + "/ro/s", false, 0, kUsersGroup, 02775);
    node(w + "/ro/u", false, 0, kUsersGroup, 04664);
}

// Every name below a world with its kind, mode, owner, links, size, link
// target and whether it has the attribute the steps set; times and inode
// numbers left out.
std::string world_state(const std::string &w, const std::string &rel = "")
{
    std::string out;
    for (const std::string &name : list_dir(w + rel)) {
        const std::string r = rel + "/" + name, p = w + r;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        char line[512];
        char target[256] = "";
        if (S_ISLNK(st.st_mode))
            target[std::max<ssize_t>(0, readlink(p.c_str(), target, sizeof target - 1))] = '\0';
        char v[8];
        const bool attr = S_ISREG(st.st_mode) && getxattr(p.c_str(), "user.t", v, sizeof v) > 0;
        snprintf(line, sizeof line, "%s type 0%o mode 0%o owner %u:%u links %u size %lld%s%s%s\n", r.c_str(),
                 unsigned(st.st_mode & S_IFMT), unsigned(st.st_mode & 07777), unsigned(st.st_uid),
                 unsigned(st.st_gid), unsigned(st.st_nlink), S_ISDIR(st.st_mode) ? 0LL : (long long)st.st_size,
                 target[0] ? " -> " : "", target, attr ? " user.t" : "");
        out += line;
        if (S_ISDIR(st.st_mode))
            out += world_state(w, r);
    }
    return out;
}

// The POSIX calls a file system answers, as root and as a user: each done
// directly on the backing side and through the mount, on two worlds made
// alike. Every answer and the worlds after them must be the same: the
// mount does what the caller's own call does, no more (a user gets
// nothing that only root's calls could do) and no less (the user's
// groups, a write that may set the times to now).
TEST_F(E2eSharedLocal, CallsThroughTheMountDoWhatTheyDoDirectly)
{
    ASSERT_TRUE(start_zvue("options=rw,allow_other"));
    struct Who {
        const char *name;
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
    } const whos[] = {{"root", 0, 0, {}}, {"user", uid, gid, {kUsersGroup}}};
    const auto &steps = posix_steps();
    for (const Who &who : whos) {
        const std::string direct = std::string("posix_") + who.name + "_direct";
        const std::string mounted = std::string("posix_") + who.name + "_mount";
        make_world(b(direct), who.uid, who.gid);
        make_world(b(mounted), who.uid, who.gid);
        ASSERT_FALSE(HasFailure());
        int answers[2];
        ASSERT_EQ(pipe(answers), 0);
        const int r = run_as(who.uid, who.gid, who.groups, [&] {
            for (const std::string &w : {b(direct), m(mounted)}) {
                for (const PosixStep &s : steps) {
                    const int got = s.call(w);
                    if (write(answers[1], &got, sizeof got) != sizeof got)
                        return 1;
                }
            }
            return 0;
        });
        close(answers[1]);
        std::vector<int> got(2 * steps.size());
        const ssize_t n = read(answers[0], got.data(), got.size() * sizeof(int));
        close(answers[0]);
        ASSERT_EQ(r, 0) << who.name;
        ASSERT_EQ(n, ssize_t(got.size() * sizeof(int))) << who.name;
        for (size_t i = 0; i < steps.size(); i++)
            EXPECT_EQ(strerror(got[steps.size() + i]), std::string(strerror(got[i])))
                << who.name << ": " << steps[i].what << " (through the mount, directly)";
        EXPECT_EQ(world_state(b(mounted)), world_state(b(direct))) << who.name;
    }
}

} // namespace
} // namespace e2e
