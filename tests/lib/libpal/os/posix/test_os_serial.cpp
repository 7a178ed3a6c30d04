#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "libpal/os/os_pipe.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace {

using clk = std::chrono::steady_clock;


// A pseudo-terminal stands in for the serial line: the test writes to the
// master, the code under test reads from the slave opened as a serial device.
class Serial : public ::testing::Test {
protected:
    int master = -1;
    int fd = -1;
    std::string slave;
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        fd = os_serial_open(slave.c_str(), 9600);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        if (master >= 0)
            close(master);
    }
};

TEST_F(Serial, NoDataTimesOut)
{
    char buf[8];
    auto t0 = clk::now();
    EXPECT_EQ(os_serial_read(fd, buf, sizeof buf, 100), 0);
    long ms = ms_since(t0);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 2000);
}

TEST_F(Serial, WaitsForTheWholeCount)
{
    // The line is raw: bytes arrive without a line end, in two bursts.
    ASSERT_EQ(write(master, "abc", 3), 3);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!write(master, "defgh", 5);
    });
    char buf[9] = {};
    ssize_t n = os_serial_read(fd, buf, 8, 3000);
    later.join();
    EXPECT_EQ(n, 8);
    EXPECT_STREQ(buf, "abcdefgh");
}

TEST_F(Serial, PartThenTimeOutGivesThePart)
{
    ASSERT_EQ(write(master, "xyz", 3), 3);
    char buf[9] = {};
    auto t0 = clk::now();
    EXPECT_EQ(os_serial_read(fd, buf, 8, 150), 3);
    EXPECT_GE(ms_since(t0), 140);
    EXPECT_STREQ(buf, "xyz");
}

TEST(SerialOpen, FailuresAreLoggedAndGiveNoDescriptor)
{
    LogCapture log;
    EXPECT_EQ(os_serial_open("/nonexistent/ttyS99", 9600), -1);
    EXPECT_TRUE(log.has("open /nonexistent/ttyS99 error: "));

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    log.clear();
    EXPECT_EQ(os_serial_open(ptsname(master), 115201), -1);
    EXPECT_TRUE(log.has("BaudRate=115201 invaild\n"));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back().func, "serial_set_parity");

    // Not a terminal.
    log.clear();
    EXPECT_EQ(os_serial_open("/dev/null", 9600), -1);
    EXPECT_TRUE(log.has("tcgetattr error: "));
    close(master);
}

TEST(SerialRead, BadDescriptorFails)
{
    LogCapture log;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    char buf[4];
    EXPECT_EQ(os_serial_read(fds[0], buf, sizeof buf, 100), -1);
    EXPECT_TRUE(log.has("select error: "));
}

} // namespace
