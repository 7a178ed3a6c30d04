#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libpal/basic/pl_mutex.h"
#include "support/log_capture.h"

TEST(Mutex, LockUnlockAndFree)
{
    mutex_free(nullptr);
    pl_mutex *m = mutex_malloc();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mutex_lock(m), 1);
    EXPECT_EQ(mutex_unlock(m), 1);
    EXPECT_EQ(mutex_trylock(m), 1);
    EXPECT_EQ(mutex_unlock(m), 1);
    mutex_free(m);
}

TEST(Mutex, TrylockFailsWhileAnotherThreadHoldsIt)
{
    pl_mutex m;
    EXPECT_EQ(mutex_init(&m), 0);
    ASSERT_EQ(mutex_lock(&m), 1);
    int other = -1;
    std::thread t([&] { other = mutex_trylock(&m); });
    t.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(mutex_unlock(&m), 1);
    std::thread t2([&] {
        other = mutex_trylock(&m);
        if (other)
            mutex_unlock(&m);
    });
    t2.join();
    EXPECT_EQ(other, 1);
    EXPECT_EQ(mutex_destroy(&m), 0);
}

TEST(Mutex, ExcludesConcurrentIncrements)
{
    pl_mutex *m = mutex_malloc();
    ASSERT_NE(m, nullptr);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; i++) {
            mutex_lock(m);
            counter++;
            mutex_unlock(m);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
    mutex_free(m);
}

TEST(Mutex, AllocationFailureGivesNull)
{
    AllocFail fail(0, -1);
    EXPECT_EQ(mutex_malloc(), nullptr);
}
