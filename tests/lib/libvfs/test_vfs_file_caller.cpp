// The local-file driver serving a front end's requests: each request of a
// user other than root is made as that user (what it creates is the
// user's, what the user may not reach is refused by the kernel), the
// process is itself again after it, nothing looked up for one request
// serves the next, and an open never waits on a node no kernel would have
// asked to open.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "libpal/os/os_file.h"
#include "libpal/os/os_fsid.h"
#include "libvfs/file/vfs_file.h"
#include "libvfs/libvfs.h"
#include "support/needs_root.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

namespace {

constexpr uint32_t kUid = 4321;
constexpr uint32_t kGid = 1234;

vfs_caller g_caller;  // what the front end of these tests says
int who(vfs_caller *out)
{
    *out = g_caller;
    return 0;
}
int nobody_knows(vfs_caller *) { return -1; }

class VfsCaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tmp.path() + "/vol";
        ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
        ASSERT_EQ(chmod(root.c_str(), 0777), 0);
        ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
        m = vfs_mount(root.c_str(), nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(vfs_set_mnt_dir(m, "/mnt/x"), 0);
        g_caller = {kUid, kGid, 0};
        os_fsid_forget();
    }
    void TearDown() override
    {
        if (m)
            vfs_umount(m);
        libvfs_exit();
    }
    // "uid:gid" of a name in the backing directory, or "missing".
    std::string owner(const std::string &rel) const
    {
        struct stat st;
        if (lstat((root + "/" + rel).c_str(), &st) != 0)
            return "missing";
        return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    }
    // Creates one object of each kind, with names ending in `tag`: the
    // number of calls that failed.
    int create_all(const std::string &tag)
    {
        int failed = 0;
        vfs_handle *h = vfs_open2(m, ("/f" + tag).c_str(), os_oflag2pf(O_CREAT | O_EXCL | O_WRONLY), 0644);
        failed += !h;
        if (h)
            vfs_close(h);
        failed += vfs_mkdir(m, ("/d" + tag).c_str(), 0755) != 0;
        failed += vfs_mkfifo(m, ("/p" + tag).c_str(), S_IFIFO | 0644) != 0;
        failed += vfs_symlink(m, "f", ("/l" + tag).c_str()) != 0;
        return failed;
    }
    TmpDir tmp;
    std::string root;
    vfs_ctx *m = nullptr;
};

const std::string kCallerOwns = std::to_string(kUid) + ":" + std::to_string(kGid);

TEST_F(VfsCaller, AUsersRequestIsMadeAsTheUser)
{
    ZV_SKIP_UNLESS_ROOT("acting as another user");
    EXPECT_EQ(vfs_acts_as_caller(m), 1);
    write_file(root + "/secret", "root only");
    ASSERT_EQ(chmod((root + "/secret").c_str(), 0600), 0);

    vfs_request_begin(m, who);
    EXPECT_EQ(vfs_in_request(m), 1);
    EXPECT_EQ(create_all("_user"), 0);
    EXPECT_EQ(vfs_open2(m, "/secret", os_oflag2pf(O_RDONLY), 0), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EACCES);
    EXPECT_EQ(vfs_chmod(m, "/secret", 0666), -1);
    EXPECT_EQ(vfs_get_errno(m), EPERM);
    EXPECT_EQ(vfs_truncate(m, "/secret", 0), -1);
    EXPECT_EQ(vfs_get_errno(m), EACCES);
    vfs_request_end(m);
    EXPECT_EQ(vfs_in_request(m), 0);

    for (const char *name : {"f_user", "d_user", "p_user", "l_user"})
        EXPECT_EQ(owner(name), kCallerOwns) << name;
    EXPECT_EQ(read_file(root + "/secret"), "root only");
    // The thread is the process again: its own requests are root's.
    EXPECT_EQ(setfsuid(static_cast<uid_t>(-1)), 0);
    EXPECT_EQ(setfsgid(static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(create_all("_outside"), 0);
    EXPECT_EQ(owner("f_outside"), "0:0");
}

// A caller who may write a file of another's may drop its set-user-ID
// and set-group-ID bits, which the kernel asks for before it writes or
// truncates the file for them, and nothing else of its mode.
TEST_F(VfsCaller, AWriterMayDropOnlyWhatAWriteDrops)
{
    ZV_SKIP_UNLESS_ROOT("acting as another user");
    struct Case {
        const char *what;
        mode_t mode, want;
        int eno;
    } cases[] = {
        {"set-user-ID dropped", 04664, 0664, 0},
        {"set-group-ID of a file its group executes dropped", 02775, 0775, 0},
        {"both dropped", 06775, 0775, 0},
        {"set-group-ID of a file its group does not execute", 02664, 0664, EPERM},
        {"another bit changed too", 04664, 0666, EPERM},
        {"a bit added", 0664, 04664, EPERM},
        {"the caller may not write", 04644, 0644, EPERM},
    };
    for (const Case &c : cases) {
        const std::string name = std::string("/") + c.what;
        write_file(root + name, "x");
        ASSERT_EQ(chown((root + name).c_str(), 0, kGid), 0);
        ASSERT_EQ(chmod((root + name).c_str(), c.mode), 0);
        vfs_request_begin(m, who);
        const int r = vfs_chmod(m, name.c_str(), S_IFREG | c.want);
        const int eno = r == 0 ? 0 : vfs_get_errno(m);
        vfs_request_end(m);
        EXPECT_EQ(eno, c.eno) << c.what;
        struct stat st;
        ASSERT_EQ(stat((root + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.eno ? c.mode : c.want) << c.what;
    }
}

// Root's requests, those whose caller nobody knows, and those of another
// thread than the serving one are the process's own.
TEST_F(VfsCaller, OtherRequestsAreTheProcesss)
{
    ZV_SKIP_UNLESS_ROOT("acting as another user");
    g_caller = {0, 0, 0};
    vfs_request_begin(m, who);
    EXPECT_EQ(create_all("_root"), 0);
    vfs_request_end(m);
    vfs_request_begin(m, nobody_knows);
    EXPECT_EQ(create_all("_unknown"), 0);
    vfs_request_end(m);
    g_caller = {kUid, kGid, 0};
    vfs_request_begin(m, who);
    int failed = -1;
    std::thread([&] { failed = create_all("_thread"); }).join();
    vfs_request_end(m);
    EXPECT_EQ(failed, 0);
    for (const char *name : {"f_root", "d_unknown", "f_thread", "l_thread"})
        EXPECT_EQ(owner(name), "0:0") << name;
}

// A directory looked up for one request serves its other calls only: the
// next request, or a call after a rename, looks the name up again.
TEST_F(VfsCaller, NothingLookedUpOutlivesItsRequest)
{
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0777), 0);
    write_file(root + "/a/one", "1");
    pl_stat_rec st;
    g_caller = {0, 0, 0};
    vfs_request_begin(m, who);
    ASSERT_EQ(vfs_lstat(m, "/a/one", &st), 0);
    vfs_request_end(m);
    // The backing side renames the directory and makes another of its name.
    ASSERT_EQ(rename((root + "/a").c_str(), (root + "/b").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0777), 0);
    write_file(root + "/a/two", "2");
    vfs_request_begin(m, who);
    EXPECT_EQ(vfs_lstat(m, "/a/one", &st), -1);
    EXPECT_EQ(vfs_lstat(m, "/a/two", &st), 0);
    // Within a request, a rename of the directory it looked up.
    EXPECT_EQ(vfs_rename(m, "/a", "/c", 1), 0);
    EXPECT_EQ(vfs_lstat(m, "/a/two", &st), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
    EXPECT_EQ(vfs_lstat(m, "/c/two", &st), 0);
    vfs_request_end(m);
}

// The kernel opens a mount's FIFOs, sockets and devices itself: one met at
// an open was swapped in for the name, and is refused at once (ESTALE, on
// which the kernel looks the name up again). A regular file keeps the
// caller's blocking mode.
TEST_F(VfsCaller, AnOpenNeverWaitsOnANodeTheKernelWouldNotSend)
{
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0666), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    const std::string sock = root + "/sock";
    ASSERT_LT(sock.size(), sizeof sa.sun_path);
    memcpy(sa.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    bool dev = geteuid() == 0 && mknod((root + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct Case {
        const char *path;
        int flags;
    } cases[] = {
        {"/fifo", O_RDONLY},  {"/fifo", O_WRONLY}, {"/fifo", O_RDWR},  {"/fifo", O_RDONLY | O_CREAT},
        {"/sock", O_RDONLY},  {"/null", O_RDONLY}, {"/null", O_WRONLY},
    };
    for (const Case &c : cases) {
        if (!dev && strcmp(c.path, "/null") == 0)
            continue;
        const auto t0 = std::chrono::steady_clock::now();
        vfs_handle *h = vfs_open2(m, c.path, os_oflag2pf(c.flags), 0644);
        EXPECT_EQ(h, nullptr) << c.path << " " << c.flags;
        if (h)
            vfs_close(h);
        const int eno = vfs_get_errno(m);
        EXPECT_TRUE(eno == ESTALE || eno == ENXIO) << c.path << " " << c.flags << ": " << strerror(eno);
        EXPECT_LT(ms_since(t0), 2000) << c.path;
    }
    close(s);
    // A regular file, with and without O_NONBLOCK asked; a directory.
    write_file(root + "/file", "data");
    for (int nonblock : {0, O_NONBLOCK}) {
        vfs_handle *h = vfs_open2(m, "/file", os_oflag2pf(O_RDONLY | nonblock), 0);
        ASSERT_NE(h, nullptr);
        const int fd = os_file_fd(static_cast<os_file *>(static_cast<vfs_file_h *>(h->drv_handle)->h));
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, nonblock);
        vfs_close(h);
    }
    ASSERT_EQ(mkdir((root + "/dir").c_str(), 0755), 0);
    vfs_handle *d = vfs_open2(m, "/dir", os_oflag2pf(O_RDONLY), 0);
    EXPECT_NE(d, nullptr);
    if (d)
        vfs_close(d);
}

} // namespace
