#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libpal/os/pcond.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace {

using clk = std::chrono::steady_clock;


struct Cond : ::testing::Test {
    pcond *c = nullptr;
    void SetUp() override { ASSERT_NE(c = pcond_init(), nullptr); }
    void TearDown() override { pcond_exit(c); }
};

TEST_F(Cond, SignalIsKeptConsumedOnceAndDoesNotCountUp)
{
    EXPECT_EQ(pcond_signal(c), 0);
    EXPECT_EQ(pcond_signal(c), 0);
    EXPECT_EQ(pcond_wait(c, 0), 0);
    EXPECT_EQ(pcond_wait(c, 0), -2);

    pcond_signal(c);
    EXPECT_EQ(pcond_reset(c), 0);
    EXPECT_EQ(pcond_wait(c, 0), -2);
}

TEST_F(Cond, TimedWaitOnAClearObjectTimesOut)
{
    auto t0 = clk::now();
    EXPECT_EQ(pcond_wait(c, 100), -2);
    long ms = ms_since(t0);
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 2000);
}

TEST_F(Cond, WaitsRunOnTheMonotonicClock)
{
#if defined(__GLIBC__)
    // glibc keeps the condition variable's clock in bit 1 of __wrefs; a wait
    // on the wall clock would be stretched or cut by a clock change.
    EXPECT_EQ((c->cond.__data.__wrefs >> 1) & 1u, 1u);
#else
    GTEST_SKIP() << "the clock of a condition variable is only visible in glibc";
#endif
}

TEST_F(Cond, UnlimitedWaitEndsWithASignalFromAnotherThread)
{
    std::atomic<int> result{1};
    std::thread waiter([&] { result = pcond_wait(c, -1); });
    // The waiter stays blocked while nothing is signalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), 1);
    pcond_signal(c);
    if (!wait_for([&] { return result.load() != 1; }, 5000)) {
        ADD_FAILURE() << "waiter did not wake";
        pcond_signal(c);
    }
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(c->signalled, 0u);
}

TEST_F(Cond, EachSignalWakesOneOfTwoWaiters)
{
    std::atomic<int> woke{0}, timed_out{0};
    auto wait = [&] {
        int r = pcond_wait(c, 3000);
        (r == 0 ? woke : timed_out)++;
    };
    std::thread a(wait), b(wait);
    pcond_signal(c);
    wait_for([&] { return woke.load() >= 1; }, 3000);
    EXPECT_EQ(woke.load(), 1);
    pcond_signal(c);
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 2);
    EXPECT_EQ(timed_out.load(), 0);
}

TEST(CondInit, FailedAllocationsLeaveNothingBehind)
{
    for (long n = 0; n < 2; n++) {
        AllocFail fail(n);
        EXPECT_EQ(pcond_init(), nullptr) << n;
    }
}

} // namespace
