#include <gtest/gtest.h>
#include <regex.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "libpal/basic/pl_thread_name.h"
#include "liblog/liblog.h"
#include "support/log_capture.h"

static std::string my_name()
{
    char buf[128];
    return os_thread_name_get(buf, sizeof buf);
}

// name, "_", four lower-case hex digits, "_", the decimal thread id.
static bool shows_as(const std::string &shown, const std::string &name, uint32_t tid)
{
    std::string tail = "_" + std::to_string(tid);
    if (shown.size() != name.size() + 5 + tail.size())
        return false;
    if (shown.compare(0, name.size(), name) != 0 || shown[name.size()] != '_')
        return false;
    for (size_t i = name.size() + 1; i < name.size() + 5; i++)
        if (!isxdigit((unsigned char)shown[i]) || isupper((unsigned char)shown[i]))
            return false;
    return shown.compare(name.size() + 5, std::string::npos, tail) == 0;
}

TEST(ThreadName, SetShowDelete)
{
    uint32_t tid = os_gettid();
    EXPECT_EQ((pid_t)tid, gettid());
    EXPECT_EQ((pid_t)os_getpid_raw(), getpid());
    EXPECT_EQ(my_name(), std::to_string(tid));
    ASSERT_EQ(os_thread_name_set("check"), 0);
    EXPECT_TRUE(shows_as(my_name(), "check", tid)) << my_name();
    // A second registration replaces the first.
    ASSERT_EQ(os_thread_name_set("main"), 0);
    EXPECT_TRUE(shows_as(my_name(), "main", tid)) << my_name();
    EXPECT_EQ(os_thread_name_del(), 0);
    EXPECT_EQ(my_name(), std::to_string(tid));
    EXPECT_EQ(os_thread_name_del(), 0);
    os_thread_name_exit();
}

TEST(ThreadName, EachThreadSeesItsOwnName)
{
    constexpr int n = 24; // more than the table's first block of rows
    std::vector<std::string> shown(n);
    std::vector<uint32_t> tids(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            tids[i] = os_gettid();
            std::string name = "worker" + std::to_string(i);
            if (os_thread_name_set(name.c_str()) != 0)
                return;
            for (int k = 0; k < 200; k++) {
                std::string s = my_name();
                if (!shows_as(s, name, tids[i])) {
                    shown[i] = "mismatch: " + s;
                    return;
                }
            }
            shown[i] = my_name();
            os_thread_name_del();
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < n; i++)
        EXPECT_TRUE(shows_as(shown[i], "worker" + std::to_string(i), tids[i])) << shown[i];
    os_thread_name_exit();
}

TEST(ThreadName, TooLongNameIsStoredEmpty)
{
    LogCapture cap;
    std::string long_name(70, 'x');
    ASSERT_EQ(os_thread_name_set(long_name.c_str()), 0);
    EXPECT_EQ(my_name(), "_" + std::to_string(os_gettid()));
    // 58 characters plus "_xxxx" still fit the 64-character entry.
    std::string fits(58, 'y');
    ASSERT_EQ(os_thread_name_set(fits.c_str()), 0);
    EXPECT_TRUE(shows_as(my_name(), fits, os_gettid()));
    os_thread_name_del();
    os_thread_name_exit();
}

TEST(ThreadName, SmallBufferIsEmptiedNotCut)
{
    ASSERT_EQ(os_thread_name_set("main"), 0);
    char buf[8];
    EXPECT_EQ(os_thread_name_get(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "");
    os_thread_name_exit();
}

TEST(ThreadName, ExitReleasesAndLaterUseRecreates)
{
    ASSERT_EQ(os_thread_name_set("first"), 0);
    os_thread_name_exit();
    os_thread_name_exit();
    EXPECT_EQ(os_thread_name_del(), 0);
    EXPECT_EQ(my_name(), std::to_string(os_gettid()));
    ASSERT_EQ(os_thread_name_set("again"), 0);
    EXPECT_TRUE(shows_as(my_name(), "again", os_gettid()));
    os_thread_name_exit();
}

TEST(ThreadName, CreationFailureDegradesToBareIds)
{
    // A failed creation is final for the process: keep it in a child.
    EXPECT_EXIT(
        {
            os_thread_name_exit();
            LogCapture cap;
            int set = 0;
            {
                AllocFail fail(0, -1);
                set = os_thread_name_set("main");
            }
            bool logged = cap.has("mutex_malloc filed\n");
            // Not tried again: the table stays unavailable.
            int again = os_thread_name_set("main");
            std::string shown = my_name();
            _exit(set == -1 && again == -1 && logged && shown == std::to_string(os_gettid()) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThreadName, TreeFailureIsLogged)
{
    EXPECT_EXIT(
        {
            os_thread_name_exit();
            LogCapture cap;
            int r = 0;
            {
                AllocFail fail(1, -1); // the mutex succeeds, the table does not
                r = os_thread_name_init();
            }
            _exit(r == -1 && cap.has("avl_new filed\n") && os_thread_name_set("x") == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThreadName, ReleaseWhileOtherThreadsLookUp)
{
    // Threads go on asking for names (the logger does on every line) while
    // the table is released and made again: nobody may touch a freed mutex
    // or table.
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; i++)
        readers.emplace_back([&, i] {
            std::string name = "r" + std::to_string(i);
            while (!stop.load()) {
                os_thread_name_set(name.c_str());
                my_name();
                os_thread_name_del();
            }
        });
    for (int i = 0; i < 3000; i++) {
        os_thread_name_set("main");
        if (i % 3 == 0)
            os_thread_name_exit();
        my_name();
    }
    stop = true;
    for (auto &t : readers)
        t.join();
    os_thread_name_exit();
}

TEST(ThreadName, CreationFailureLoggedWithNamesInTheLine)
{
    // The failure line asks the table for the logging thread's name: it must
    // not be written while the table's creation lock is held.
    EXPECT_EXIT(
        {
            alarm(10); // a self-deadlock ends by the alarm, not by exit 0
            os_thread_name_exit();
            log2_ioctl(nullptr, LOG_IOCTL_FLAGS_STR, (intptr_t) "tid_name|no_colour", 0);
            int r;
            {
                AllocFail fail(0, -1);
                r = os_thread_name_set("main");
            }
            _exit(r == -1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "\\[[0-9]+\\] mutex_malloc filed\n");
}
