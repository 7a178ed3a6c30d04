#include <gtest/gtest.h>
#include <stdio.h>

#include <type_traits>

#include "libpal/basic/pl_time.h"

TEST(Clock, TimespecAddMs)
{
    struct {
        int64_t sec;
        uint32_t nsec;
        int64_t ms;
        int64_t want_sec;
        uint32_t want_nsec;
    } cases[] = {
        {10, 600000000, 1500, 12, 100000000}, // nanoseconds carry into seconds
        {10, 0, 0, 10, 0},
        {10, 999999999, 1, 11, 999999},
        {0, 0, 999, 0, 999000000},
        {5, 400000000, 86400000, 86405, 400000000},
    };
    for (auto &c : cases) {
        os_timespec ts{c.sec, c.nsec};
        os_timespec_add_ms(&ts, c.ms);
        EXPECT_EQ(ts.sec, c.want_sec) << c.ms;
        EXPECT_EQ(ts.nsec, c.want_nsec) << c.ms;
    }
    os_timespec ts{10, 5};
    os_timespec_add_ms(&ts, -1);
    EXPECT_EQ(ts.sec, INT64_MAX);
    EXPECT_EQ(ts.nsec, 0u);
}

TEST(Clock, DeadlineIsNowPlusMs)
{
    struct timespec d;
    os_deadline_ms(&d, -1);
    EXPECT_EQ(d.tv_sec, 0x7fffffff);
    EXPECT_EQ(d.tv_nsec, 0);

    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    os_deadline_ms(&d, 2500);
    clock_gettime(CLOCK_REALTIME, &after);
    auto ns = [](const struct timespec &t) { return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec; };
    EXPECT_GE(ns(d), ns(before) + 2500000000LL);
    EXPECT_LE(ns(d), ns(after) + 2500000000LL);
    EXPECT_LT(d.tv_nsec, 1000000000L);
    EXPECT_GE(d.tv_nsec, 0L);
}

TEST(Clock, MonotonicFormsAgreeAndNeverGoBack)
{
    uint64_t prev = os_mono_ms();
    for (int i = 0; i < 1000; i++) {
        uint64_t now = os_mono_ms();
        ASSERT_GE(now, prev);
        prev = now;
    }
    uint64_t ns = os_mono_ns();
    uint64_t us = os_mono_us();
    uint64_t ms = os_mono_ms();
    EXPECT_GE(us, ns / 1000);
    EXPECT_GE(ms, ns / 1000000);
    EXPECT_LT(ms - ns / 1000000, 1000u); // same clock, read moments apart
    EXPECT_LT(us / 1000 - ns / 1000000, 1000u);
}

TEST(Clock, RealtimeForms)
{
    os_timespec ts;
    os_time_now(&ts);
    time_t t = time(nullptr);
    EXPECT_LE(ts.sec - t, 1);
    EXPECT_LE(t - ts.sec, 1);
    EXPECT_LT(ts.nsec, 1000000000u);
    os_timeval tv;
    EXPECT_EQ(os_gettimeofday(&tv), 1);
    EXPECT_LT(tv.usec, 1000000u);
    EXPECT_LE(tv.sec - ts.sec, 1);
    os_timespec mono;
    os_clock_gettime(OS_CLOCK_MONOTONIC, &mono);
    EXPECT_LE(mono.sec, (int64_t)(os_mono_ms() / 1000));
}

TEST(Clock, UptimeIsSixtyFourBitMilliseconds)
{
    // A 32-bit product wraps after 49.7 days of uptime.
    static_assert(std::is_same_v<decltype(os_uptime_ms()), uint64_t>);
    FILE *f = fopen("/proc/uptime", "r");
    ASSERT_NE(f, nullptr);
    double up = 0;
    ASSERT_EQ(fscanf(f, "%lf", &up), 1);
    fclose(f);
    uint64_t ms = os_uptime_ms();
    EXPECT_EQ(ms % 1000, 0u);
    EXPECT_LE(ms, (uint64_t)(up * 1000) + 2000);
    EXPECT_GE(ms + 2000, (uint64_t)(up * 1000));
}

TEST(Clock, SleepsLastAtLeastTheirLength)
{
    struct {
        void (*fn)(uint32_t);
        uint32_t arg;
        uint64_t want_ms;
    } cases[] = {
        {os_sleep_ms, 30, 30},
        {os_sleep_ms, 1200, 1200}, // whole seconds, then the rest
        {os_sleep, 1, 1000},
        {os_usleep, 20000, 20},
    };
    for (auto &c : cases) {
        uint64_t t0 = os_mono_ms();
        c.fn(c.arg);
        uint64_t took = os_mono_ms() - t0;
        EXPECT_GE(took, c.want_ms) << c.arg;
        EXPECT_LT(took, c.want_ms + 2000) << c.arg;
    }
    os_sched_yield();
}
