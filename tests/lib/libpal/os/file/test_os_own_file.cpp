// Files written by a name the program was given: what stands at the name is
// opened, emptied or removed only when it is a regular file of the
// effective user with one link; links, other users' files, files of several
// links and nodes are refused and left as they are.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "file_test_util.h"
#include "libpal/os/os_dir.h"
#include "libpal/os/os_own_file.h"
#include "support/needs_root.h"

namespace {

constexpr const char *kPrecious = "precious contents\n";

struct Stat {
    bool ok;
    struct stat st;
    explicit Stat(const std::string &path) { ok = lstat(path.c_str(), &st) == 0; }
};

struct OwnFile : ::testing::Test {
    TmpDir tmp;
    std::string target = tmp / "target";     // what a planted name points at
    std::string name = tmp / "zvue.log";      // the name the program was given
    void SetUp() override { write_file(target, kPrecious); }
};

// Every kind of file at the name that is not the writer's own, each opened
// in the three ways the writers use; the file and whatever it leads to
// stay untouched.
TEST_F(OwnFile, WhatIsNotTheWritersOwnIsRefusedAndLeftAlone)
{
    struct Case {
        const char *what;
        std::function<void()> plant;
        int refusal;
        int eno;
    };
    const Case cases[] = {
        {"link to a file", [&] { ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); }, OS_OWN_LINK, ELOOP},
        {"dangling link", [&] { ASSERT_EQ(symlink((tmp / "nothing").c_str(), name.c_str()), 0); }, OS_OWN_LINK,
         ELOOP},
        {"link to a directory", [&] { ASSERT_EQ(symlink(tmp.path().c_str(), name.c_str()), 0); }, OS_OWN_LINK,
         ELOOP},
        {"hard link", [&] { ASSERT_EQ(link(target.c_str(), name.c_str()), 0); }, OS_OWN_LINKED, EMLINK},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }, OS_OWN_NOT_REGULAR, EINVAL},
        {"socket",
         [&] {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             ASSERT_LT(name.size(), sizeof a.sun_path);
             strcpy(a.sun_path, name.c_str());
             ASSERT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0);
             close(s);
         },
         OS_OWN_NOT_REGULAR, EINVAL},
        {"directory", [&] { ASSERT_EQ(mkdir(name.c_str(), 0700), 0); }, OS_OWN_NOT_REGULAR, EINVAL},
    };
    const int opens[] = {O_RDWR | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_TRUNC,
                         O_RDONLY};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const Stat before(name);
        ASSERT_TRUE(before.ok);
        for (int flags : opens) {
            SCOPED_TRACE(flags);
            errno = 0;
            EXPECT_EQ(os_own_open(name.c_str(), flags), -1);
            EXPECT_EQ(errno, c.eno) << strerror(errno);
            EXPECT_EQ(os_own_refusal(), c.refusal);
            errno = 0;
            EXPECT_EQ(os_file_open_own(name.c_str(), flags), nullptr);
            EXPECT_EQ(os_own_refusal(), c.refusal);
        }
        EXPECT_EQ(os_own_remove(name.c_str()), -1);
        EXPECT_EQ(os_own_refusal(), c.refusal);
        const Stat after(name);
        ASSERT_TRUE(after.ok);
        EXPECT_EQ(after.st.st_ino, before.st.st_ino);
        EXPECT_EQ(after.st.st_mode, before.st.st_mode);
        EXPECT_EQ(read_file(target), kPrecious);
        EXPECT_FALSE(exists(tmp / "nothing")) << "a dangling link's target was created";
        if (S_ISDIR(after.st.st_mode))
            ASSERT_EQ(rmdir(name.c_str()), 0);
        else
            ASSERT_EQ(unlink(name.c_str()), 0);
    }
    EXPECT_STREQ(os_own_text(OS_OWN_LINK), "a symbolic link");
    EXPECT_STREQ(os_own_text(OS_OWN_NOT_REGULAR), "not a regular file");
    EXPECT_STREQ(os_own_text(OS_OWN_FOREIGN), "owned by another user");
    EXPECT_STREQ(os_own_text(OS_OWN_LINKED), "a file of more than one link");
    EXPECT_STREQ(os_own_text(0), "");
}

// A device node is refused without being written to (/dev/null is opened
// only to be checked, and nothing reaches it).
TEST_F(OwnFile, DeviceIsRefused)
{
    EXPECT_EQ(os_own_open("/dev/null", O_RDWR | O_CREAT | O_APPEND), -1);
    EXPECT_EQ(os_own_refusal(), OS_OWN_NOT_REGULAR);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(os_own_check(fds[0]), OS_OWN_NOT_REGULAR);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(os_own_check(-1), -1);
}

TEST_F(OwnFile, ForeignFileIsRefusedAndLeftAlone)
{
    ZV_SKIP_UNLESS_ROOT("a file of another user");
    write_file(name, kPrecious);
    ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(name.c_str(), 0666), 0);
    for (int flags : {O_RDWR | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_APPEND, O_RDONLY}) {
        EXPECT_EQ(os_own_open(name.c_str(), flags), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(os_own_refusal(), OS_OWN_FOREIGN);
    }
    EXPECT_EQ(os_own_remove(name.c_str()), -1);
    EXPECT_EQ(os_own_refusal(), OS_OWN_FOREIGN);
    EXPECT_EQ(read_file(name), kPrecious);
}

// A new file: 0600 whatever the mask, close-on-exec, blocking; an own file
// is emptied or appended to as asked and keeps the mode its owner gave it.
TEST_F(OwnFile, NewFilesArePrivateOwnFilesAreTaken)
{
    for (mode_t mask : {0u, 022u, 0277u}) {
        SCOPED_TRACE(mask);
        const mode_t old = umask(mask);
        int fd = os_own_open(name.c_str(), O_RDWR | O_CREAT | O_APPEND);
        umask(old);
        ASSERT_GE(fd, 0) << strerror(errno);
        EXPECT_EQ(os_own_refusal(), 0);
        EXPECT_EQ(write(fd, "x", 1), 1);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        close(fd);
        ASSERT_EQ(os_own_remove(name.c_str()), 0);
        EXPECT_FALSE(exists(name));
    }
    write_file(name, "old\n");
    ASSERT_EQ(chmod(name.c_str(), 0644), 0);
    int fd = os_own_open(name.c_str(), O_RDWR | O_CREAT | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "new\n", 4), 4);
    close(fd);
    EXPECT_EQ(read_file(name), "old\nnew\n");
    EXPECT_EQ(Stat(name).st.st_mode & 07777, 0644u);
    os_file *f = os_file_open_own(name.c_str(), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(os_file_path(f), name.c_str());
    EXPECT_EQ(os_file_write(f, "w\n", 2), 2);
    os_file_close(f);
    EXPECT_EQ(read_file(name), "w\n");
    // Missing names.
    EXPECT_EQ(os_own_open((tmp / "none").c_str(), O_RDWR | O_APPEND), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_own_refusal(), 0);
    EXPECT_EQ(os_own_open((tmp / "no/dir").c_str(), O_RDWR | O_CREAT), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_own_remove((tmp / "none").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_own_open("", O_RDONLY), -1);
}

// Rotation keeps the newest names and removes the others only when they
// are the writer's own files: a link planted in place of an old name stays,
// and so does what it points to.
TEST_F(OwnFile, KeepNewestRemovesOnlyOwnFiles)
{
    const std::string dir = tmp / "logs";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    for (const char *n : {"a_3.log", "a_4.log", "a_5.log"})
        write_file(dir + "/" + n, "x");
    ASSERT_EQ(symlink(target.c_str(), (dir + "/a_1.log").c_str()), 0);
    ASSERT_EQ(link(target.c_str(), (dir + "/a_2.log").c_str()), 0);
    EXPECT_EQ(os_dir_keep_newest(dir.c_str(), "*.log", 1), 0);
    EXPECT_TRUE(Stat(dir + "/a_1.log").ok);
    EXPECT_TRUE(exists(dir + "/a_2.log"));
    EXPECT_FALSE(exists(dir + "/a_3.log"));
    EXPECT_FALSE(exists(dir + "/a_4.log"));
    EXPECT_TRUE(exists(dir + "/a_5.log"));
    EXPECT_EQ(read_file(target), kPrecious);
}

// The directories on the way count as much as the name: below a directory
// others may write to (not sticky), or another user's, nothing is opened,
// made or removed, and the refusal names that directory; below a sticky
// one of root's (as /tmp) or the writer's own, the file is the writer's.
TEST_F(OwnFile, DirectoriesOthersControlRefuseTheName)
{
    struct Case {
        const char *what;
        mode_t mode;
        bool other_owner;  // the directory is given to another user (root only)
        bool refused;
    };
    const Case cases[] = {
        {"world-writable", 0777, false, true},
        {"group-writable", 0770, false, true},
        {"another user's", 0755, true, true},
        {"sticky world-writable", 01777, false, false},
        {"the writer's own", 0700, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_owner && geteuid() != 0)
            continue;
        const std::string dir = tmp / ("d" + std::to_string(n++));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        if (c.other_owner) {
            ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        }
        const std::string kept = dir + "/kept.log", deep = dir + "/sub/x.log";
        write_file(kept, kPrecious);
        const int fd = os_own_open(kept.c_str(), O_RDWR | O_CREAT | O_TRUNC);
        const int made = os_own_mkdirs_parent(deep.c_str());
        if (c.refused) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(os_own_refusal(), OS_OWN_PATH);
            EXPECT_EQ(made, -1);
            EXPECT_EQ(os_own_refusal(), OS_OWN_PATH);
            EXPECT_NE(std::string(os_own_text(OS_OWN_PATH)).find("directory [" + dir + "]"), std::string::npos)
                << os_own_text(OS_OWN_PATH);
            EXPECT_EQ(os_own_remove(kept.c_str()), -1);
            EXPECT_EQ(os_own_refusal(), OS_OWN_PATH);
            EXPECT_EQ(read_file(kept), kPrecious);
            EXPECT_FALSE(exists(dir + "/sub"));
        } else {
            EXPECT_GE(fd, 0) << os_own_text(os_own_refusal());
            EXPECT_EQ(made, 0);
            EXPECT_TRUE(exists(dir + "/sub"));
            EXPECT_EQ(read_file(kept), "");
            EXPECT_EQ(os_own_remove(kept.c_str()), 0);
        }
        if (fd >= 0)
            close(fd);
    }
}

} // namespace
