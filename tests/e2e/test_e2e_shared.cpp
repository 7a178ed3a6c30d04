// A mount shared with other users (options=rw,allow_other) through the
// kernel: what a user creates is the user's, on the mount and in the backing
// directory, and the kernel enforces the modes shown (default_permissions),
// so that a user reaches neither root's private files nor root's files for
// writing.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace
} // namespace e2e
