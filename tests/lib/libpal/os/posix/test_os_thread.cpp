#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "libpal/basic/pl_thread_name.h"
#include "libpal/basic/pl_time.h"
#include "libpal/os/os_thread.h"
#include "liblog/liblog.h"
#include "support/log_capture.h"
#include "support/re_match.h"
#include "support/wait_for.h"

namespace {

// A procedure that runs until released, then answers its argument's value.
struct gate {
    std::atomic<bool> started{false};
    std::atomic<bool> go{false};
    int32_t result = 0;
};

int32_t gated(void *p)
{
    auto *g = static_cast<gate *>(p);
    g->started = true;
    while (!g->go)
        os_sleep_ms(1);
    return g->result;
}

int32_t quick(void *p)
{
    return (int32_t)(intptr_t)p;
}

struct stack_probe {
    size_t size = 0;
    std::string name;
};

int32_t probe(void *p)
{
    auto *s = static_cast<stack_probe *>(p);
    pthread_attr_t a;
    if (pthread_getattr_np(pthread_self(), &a) == 0) {
        pthread_attr_getstacksize(&a, &s->size);
        pthread_attr_destroy(&a);
    }
    char buf[512];
    s->name = os_thread_name_get(buf, sizeof buf);
    return 0;
}

std::string run_probe(const char *name, size_t stack, stack_probe *s)
{
    os_thread *t = os_thread_init(name, probe, s, stack);
    EXPECT_NE(t, nullptr);
    if (!t)
        return "";
    EXPECT_EQ(os_thread_wait(t, -1, nullptr), 0);
    EXPECT_EQ(os_thread_exit(t), 0);
    return s->name;
}

} // namespace

TEST(Thread, WaitTimesOutThenJoinsWithTheExitValue)
{
    gate g;
    g.result = 42;
    os_thread *t = os_thread_init("worker", gated, &g, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(wait_for([&] { return g.started.load(); }, 5000));
    int32_t out = -5;
    EXPECT_EQ(os_thread_wait(t, 0, &out), -2);
    EXPECT_EQ(os_thread_wait(t, 20, &out), -2);
    EXPECT_EQ(out, -5);
    g.go = true;
    ASSERT_TRUE(wait_for([&] { return t->state.load() & OS_THREAD_EXITED; }, 5000));
    EXPECT_EQ(os_thread_wait(t, 0, &out), 0);
    EXPECT_EQ(out, 42);
    // Already joined: 0 at once, exit value 0.
    out = 9;
    EXPECT_EQ(os_thread_wait(t, 0, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(os_thread_exit(t), 0);
}

TEST(Thread, NegativeTimeOutWaitsForTheEnd)
{
    os_thread *t = os_thread_init("q", quick, (void *)(intptr_t)-17, 0);
    ASSERT_NE(t, nullptr);
    int32_t out = 0;
    EXPECT_EQ(os_thread_wait(t, -1, &out), 0);
    EXPECT_EQ(out, -17);
    EXPECT_EQ(os_thread_wait_kill_exit(os_thread_init("q", quick, (void *)7, 0), -1, &out), 0);
    EXPECT_EQ(out, 7);
    os_thread_exit(t);
}

TEST(Thread, NamedForItsLifeAndShownByTheLogger)
{
    stack_probe s;
    std::string shown = run_probe("check", 0, &s);
    EXPECT_TRUE(re_match(shown, "check_[0-9a-f]{4}_[0-9]+")) << shown;

    // A log line of the thread carries the name.
    static std::string line;
    log2_t *h = log_new();
    log2_ioctl(h, LOG_IOCTL_FLAGS_STR, (intptr_t) "tid_name|no_colour", 0);
    log2_ioctl(h, LOG_IOCTL_CONSOLE_ON, 0, 0);
    log2_line_fn cb = [](int, const char *, const char *l, int n) {
        line.assign(l, n);
        return 0;
    };
    log2_ioctl(h, LOG_IOCTL_LOW_CB, (intptr_t)cb, 0);
    log2_ioctl(h, LOG_IOCTL_HIGH_CB, (intptr_t)cb, 0);
    os_thread *t = os_thread_init(
        "check",
        [](void *p) -> int32_t {
            log2_printf((log2_t *)p, L_INFO, "zvue", "f", 1, "g", "tick %u", os_gettid());
            return 0;
        },
        h, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(os_thread_wait_kill_exit(t, -1, nullptr), 0);
    std::vector<std::string> m;
    ASSERT_TRUE(re_match(line, "\\[check_[0-9a-f]{4}_([0-9]+)\\] tick ([0-9]+)\n", &m)) << line;
    EXPECT_EQ(m[1], m[2]);
    log_exit(h);
}

TEST(Thread, TooLongNameStartsUnnamed)
{
    LogCapture cap;
    stack_probe s;
    std::string name(300, 'n');
    std::string shown = run_probe(name.c_str(), 0, &s);
    EXPECT_TRUE(re_match(shown, "_[0-9a-f]{4}_[0-9]+")) << shown;
}

TEST(Thread, StackSizeFromCallerEnvironmentOrDefault)
{
    // The C library reuses a cached stack of up to four times the asked
    // size: ask in growing sizes so that each size shows as asked.
    LogCapture cap;
    unsetenv("ZV_THREAD_STACK_SIZE");
    stack_probe s;
    run_probe("st", 0, &s);
    EXPECT_EQ(s.size, 262144u);
    EXPECT_FALSE(cap.has("ZV_ENV_STACK_SIZE"));

    setenv("ZV_THREAD_STACK_SIZE", "1M", 1);
    run_probe("st", 512 * 1024, &s); // the caller's size wins
    EXPECT_EQ(s.size, 524288u);
    EXPECT_FALSE(cap.has("ZV_ENV_STACK_SIZE"));
    run_probe("st", 0, &s);
    EXPECT_EQ(s.size, 1048576u);
    EXPECT_EQ(cap.count("ZV_ENV_STACK_SIZE=1048576"), 1u);
    for (auto &l : cap.lines()) {
        if (l.msg.find("ZV_ENV_STACK_SIZE") != std::string::npos) {
            EXPECT_EQ(l.level, L_VERB);
        }
    }

    // A value that is no size gives the default; a size the system refuses
    // leaves its own default in force.
    setenv("ZV_THREAD_STACK_SIZE", "junk", 1);
    run_probe("st", 0, &s);
    EXPECT_GE(s.size, 262144u);
    EXPECT_EQ(cap.count("ZV_ENV_STACK_SIZE"), 1u);
    unsetenv("ZV_THREAD_STACK_SIZE");
    run_probe("st", 1, &s);
    EXPECT_GT(s.size, 1u);
}

TEST(Thread, ReleasedHandleIsFreedOnceWhateverTheOrder)
{
    // Fire and forget with the thread ending before, around or after the
    // release: a handle freed twice or never shows under the sanitizers.
    struct round {
        std::atomic<bool> go{false};
        std::atomic<bool> ended{false};
        int lag = 0;
    };
    const int rounds = 1500;
    std::vector<round> r(rounds);
    int freed_now = 0;
    for (int i = 0; i < rounds; i++) {
        r[i].lag = i % 7;
        os_thread *t = os_thread_init(
            "ff",
            [](void *p) -> int32_t {
                auto *a = static_cast<round *>(p);
                while (!a->go.load())
                    os_sched_yield();
                for (int k = 0; k < a->lag; k++)
                    os_sched_yield();
                a->ended = true;
                return 0;
            },
            &r[i], 64 * 1024);
        ASSERT_NE(t, nullptr);
        r[i].go = true;
        if (i % 4 == 3)
            wait_for([&] { return r[i].ended.load(); }, 5000);
        for (int k = 0; k < (i % 9) * (i % 9); k++)
            os_sched_yield();
        int rel = os_thread_exit(t);
        ASSERT_TRUE(rel == 0 || rel == -1);
        freed_now += rel == 0;
    }
    for (auto &x : r)
        ASSERT_TRUE(wait_for([&] { return x.ended.load(); }, 5000));
    // Both orders happened.
    EXPECT_GT(freed_now, 0);
    EXPECT_LT(freed_now, rounds);
}

TEST(Thread, CancelledThreadEndsCleanly)
{
    gate g; // never released
    os_thread *t = os_thread_init("stuck", gated, &g, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(wait_for([&] { return g.started.load(); }, 5000));
    EXPECT_EQ(os_thread_kill(t), 0);
    // The cancelled thread still marks its end: it can be joined (its exit
    // value is the cancellation's) and its handle is not lost.
    int32_t out = 0;
    EXPECT_EQ(os_thread_wait(t, 5000, &out), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(os_thread_exit(t), 0);

    // Released while still running: its gate must outlive this test.
    static gate g2;
    os_thread *t2 = os_thread_init("stuck2", gated, &g2, 0);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(os_thread_wait_kill_exit(t2, 10, &out), -2);
}

TEST(Thread, SelfExitDeliversItsValue)
{
    os_thread *t = os_thread_init(
        "self",
        [](void *) -> int32_t {
            os_thread_self_exit(23);
        },
        nullptr, 0);
    ASSERT_NE(t, nullptr);
    int32_t out = 0;
    EXPECT_EQ(os_thread_wait(t, -1, &out), 0);
    EXPECT_EQ(out, 23);
    EXPECT_EQ(os_thread_exit(t), 0);
}

TEST(Thread, CreationFailuresLeaveNothing)
{
    for (long n : {0L, 1L}) {
        AllocFail fail(n, -1);
        LogCapture cap;
        EXPECT_EQ(os_thread_init("x", quick, nullptr, 0), nullptr) << n;
    }
}

TEST(ThreadDeath, NullNameOrProcedureStops)
{
    EXPECT_DEATH(os_thread_init(nullptr, quick, nullptr, 0), "expr\\[name!=NULL\\]: assert failed");
    EXPECT_DEATH(os_thread_init("x", nullptr, nullptr, 0), "expr\\[func!=NULL\\]: assert failed");
}
