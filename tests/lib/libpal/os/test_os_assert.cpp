#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "libpal/os/os_assert.h"
#include "support/log_capture.h"

#define LOG_TAG "vfs"
#define LOG_SRC "tests/lib/libpal/os/test_os_assert"

static int checked(const char *p)
{
    PL_CHECK_TXT(p != nullptr, "p!=NULL", -1);
    return 0;
}

static int fatal_checked(const char *p)
{
    PL_CHECK_FATAL_TXT(p != nullptr, "p!=NULL");
    return 0;
}

TEST(Assert, OrdinaryCheckLogsTheExpressionThenTheStack)
{
    LogCapture cap;
    EXPECT_EQ(checked("x"), 0);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(checked(nullptr), -1);
    ASSERT_EQ(cap.lines().size(), 2u);
    const auto &a = cap.lines()[0];
    const auto &b = cap.lines()[1];
    EXPECT_EQ(a.level, L_ERR);
    EXPECT_EQ(a.tag, "vfs");
    EXPECT_EQ(a.func, "checked");
    EXPECT_EQ(a.msg, "expr[p!=NULL]: assert failed\n");
    EXPECT_EQ(b.level, L_ERR);
    EXPECT_EQ(b.tag, "pal");
    EXPECT_EQ(b.func, "pl_dump_stack");
    // A real call stack: several frames, one per line, in square brackets.
    ASSERT_GE(b.msg.size(), 4u);
    EXPECT_EQ(b.msg.front(), '[');
    EXPECT_EQ(b.msg.substr(b.msg.size() - 2), "]\n");
    EXPECT_GE(std::count(b.msg.begin(), b.msg.end(), '\n'), 3);
    EXPECT_NE(b.msg.find("test_libpal"), std::string::npos) << b.msg;
}

TEST(AssertDeath, FatalCheckEndsThroughTheCrashPath)
{
    EXPECT_EXIT(
        {
            os_init();
            fatal_checked(nullptr);
        },
        ::testing::ExitedWithCode(254), "expr\\[p!=NULL\\]: assert failed");
}

TEST(AssertDeath, CrashWithoutHandlersIsASegmentationFault)
{
    // Without the crash handlers the store to address 0 faults (the
    // sanitizer's own handler may report it and exit instead).
    EXPECT_DEATH(pl_crash(), "");
}

TEST(Assert, InitTwiceAndExit)
{
    EXPECT_EXIT(
        {
            int a = os_init();
            int b = os_init();
            mode_t m = umask(0);
            _exit(a == 0 && b == 0 && os_exit() == 0 && m == 022 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
