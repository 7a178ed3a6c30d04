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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iterator>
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
class E2eSharedRace : public E2eShared {};

// A user who may write below the served directory swaps a directory of
// their own with a link to a directory of root's (on the backing side,
// where they may do so anyway) while using a file below it through the
// mount, for some seconds. Whatever the timing, zvue acts on nothing
// outside the served directory: no mode changed there, no file read, none
// created.
TEST_F(E2eSharedRace, ASwappedDirectoryNeverLeadsOutside)
{
    if (volume_road() != "local")
        GTEST_SKIP() << "the local volume only";
    const std::string outside = root_ + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_TRUE(write_file(outside + "/secret", "root secret", 0600));
    // Pairs of a directory and a link: the kernel looks a name up again only
    // after its entry time, and sees a pair's directory as a link for that
    // long when the lookup met the link; with several pairs some name is
    // always a directory to the kernel while it may be a link below.
    constexpr int kPairs = 8;
    ASSERT_EQ(mkdir(b("u").c_str(), 0755), 0);
    ASSERT_EQ(lchown(b("u").c_str(), uid, gid), 0);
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        auto running = [&] { return std::chrono::steady_clock::now() < end; };
        // Each step in a loop of its own, beside the swapping one; a child
        // ends with 2 when it read root's file.
        const std::function<int()> loops[] = {
            [&] {
                while (running())
                    for (int i = 0; i < kPairs; i++)
                        renameat2(AT_FDCWD, dirs[i].c_str(), AT_FDCWD, links[i].c_str(), RENAME_EXCHANGE);
                return 0;
            },
            [&] {
                while (running())
                    for (const std::string &f : files)
                        chmod(f.c_str(), 0666);
                return 0;
            },
            [&] {
                while (running()) {
                    for (const std::string &f : files) {
                        const int fd = open(f.c_str(), O_RDONLY);
                        if (fd < 0)
                            continue;
                        char buf[32];
                        const ssize_t n = read(fd, buf, sizeof buf);
                        close(fd);
                        if (n == 11 && memcmp(buf, "root secret", 11) == 0)
                            return 2;
                    }
                }
                return 0;
            },
            [&] {
                while (running()) {
                    for (const std::string &f : made) {
                        const int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0644);
                        if (fd >= 0)
                            close(fd);
                        unlink(f.c_str());
                    }
                }
                return 0;
            },
        };
        std::vector<pid_t> kids;
        for (const auto &loop : loops) {
            const pid_t k = fork();
            if (k == 0)
                _exit(loop());
            if (k > 0)
                kids.push_back(k);
        }
        int worst = kids.size() == std::size(loops) ? 0 : 1;
        for (pid_t k : kids) {
            int status = 0;
            if (waitpid(k, &status, 0) == k && WIFEXITED(status) && WEXITSTATUS(status) > worst)
                worst = WEXITSTATUS(status);
        }
        return worst;
    });
    EXPECT_EQ(r, 0) << "2: the user read root's file outside the served directory";
    struct stat st;
    ASSERT_EQ(stat((outside + "/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(read_file(outside + "/secret"), "root secret");
    EXPECT_NE(access((outside + "/new").c_str(), F_OK), 0) << "a file was made outside the served directory";
}

} // namespace
} // namespace e2e
