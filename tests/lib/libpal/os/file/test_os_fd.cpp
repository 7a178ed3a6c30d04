// The platform descriptor table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "file_test_util.h"
#include "libpal/os/os_fd.h"
#include "support/log_capture.h"

namespace {

struct Fd : ::testing::Test {
    TmpDir d;
    void SetUp() override { ASSERT_EQ(pl_fd_init(), 0); }
    void TearDown() override { EXPECT_EQ(pl_fd_exit(), 0); }
};

TEST_F(Fd, StandardHandlesComeFirst)
{
    EXPECT_EQ(pl_open((d / "f").c_str(), PL_O_RDWR), -1);
    write_file(d / "f", "data");
    const int a = pl_open((d / "f").c_str(), PL_O_RDWR);
    EXPECT_EQ(a, 3);
    char buf[8] = {};
    EXPECT_EQ(pl_read(a, buf, 4), 4);
    EXPECT_STREQ(buf, "data");
    EXPECT_EQ(pl_lseek(a, 1, SEEK_SET), 1);
    EXPECT_EQ(pl_pwrite(a, "XY", 2, 0), 2);
    EXPECT_EQ(pl_pread(a, buf, 4, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "XYta");
    EXPECT_EQ(pl_write(a, "!", 1), 1);
    EXPECT_EQ(read_file(d / "f"), "X!ta");
    EXPECT_EQ(pl_close(a), 0);
    EXPECT_EQ(pl_close(a), 0) << "an empty slot";
    EXPECT_EQ(pl_read(a, buf, 1), -1);
    EXPECT_EQ(pl_read(77, buf, 1), -1);
    EXPECT_EQ(pl_close(0), 0) << "the standard handle stays open";
}

TEST_F(Fd, Dup2MovesAndClosesTheOldHandle)
{
    write_file(d / "a", "AAAA");
    write_file(d / "b", "BBBB");
    const int a = pl_open((d / "a").c_str(), PL_O_RDONLY);
    const int b = pl_open((d / "b").c_str(), PL_O_RDONLY);
    ASSERT_GE(a, 3);
    ASSERT_GE(b, 3);
    EXPECT_EQ(pl_dup2(a, b), b);
    char c = 0;
    EXPECT_EQ(pl_read(b, &c, 1), 1);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(pl_read(a, &c, 1), -1) << "the first slot is emptied";
    EXPECT_EQ(pl_dup2(a, b), -1) << "an empty source";
    EXPECT_EQ(pl_close(b), 0);
}

// dup2 of a descriptor onto itself must leave it open and working.
TEST_F(Fd, Dup2OntoItselfKeepsTheHandle)
{
    write_file(d / "same", "SAME");
    const int a = pl_open((d / "same").c_str(), PL_O_RDONLY);
    ASSERT_GE(a, 3);
    EXPECT_EQ(pl_dup2(a, a), a);
    char buf[4] = {};
    EXPECT_EQ(pl_read(a, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "SAME");
    EXPECT_EQ(pl_close(a), 0);
    EXPECT_EQ(pl_dup2(40, 40), -1);
}

TEST_F(Fd, PathCalls)
{
    EXPECT_EQ(pl_mkdir((d / "m").c_str(), 0755), 0);
    EXPECT_EQ(pl_access((d / "m").c_str(), F_OK), 0);
    EXPECT_EQ(pl_rmdir((d / "m").c_str()), 0);
    EXPECT_EQ(pl_access((d / "m").c_str(), F_OK), -1);
    write_file(d / "x", "x");
    EXPECT_EQ(pl_rename((d / "x").c_str(), (d / "y").c_str()), 0);
    EXPECT_EQ(pl_link((d / "y").c_str(), (d / "z").c_str()), 0);
    EXPECT_EQ(pl_symlink("y", (d / "s").c_str()), 0);
    EXPECT_EQ(pl_unlink((d / "z").c_str()), 0);
    EXPECT_EQ(pl_remove((d / "s").c_str()), 0);
    EXPECT_EQ(pl_remove((d / "s").c_str()), -1);
    LogCapture log;
    pl_stat_rec st;
    EXPECT_EQ(pl_stat((d / "y").c_str(), &st), -1);
    EXPECT_EQ(pl_lstat((d / "y").c_str(), &st), -1);
    EXPECT_EQ(log.count("no imp!"), 2u);
}

// Standard handles moved around by dup2 stay owned by the table's start-up
// record: never closed by a dup2 or a close, closed exactly once at exit.
TEST_F(Fd, StandardHandlesSurviveDup2)
{
    write_file(d / "out", "");
    const int a = pl_open((d / "out").c_str(), PL_O_WRONLY);
    ASSERT_GE(a, 3);
    EXPECT_EQ(pl_dup2(a, 1), 1);
    EXPECT_EQ(pl_write(1, "redirected", 10), 10);
    EXPECT_EQ(read_file(d / "out"), "redirected");

    const int b = pl_open((d / "out").c_str(), PL_O_RDONLY);
    ASSERT_GE(b, 3);
    EXPECT_EQ(pl_dup2(2, b), b) << "standard error into a plain slot";
    EXPECT_EQ(pl_write(b, "", 0), 0);
    EXPECT_EQ(pl_close(b), 0);
    os_file_std_fd_proc_reset();
}

} // namespace
