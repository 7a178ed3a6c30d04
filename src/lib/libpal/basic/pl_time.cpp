#include "libpal/basic/pl_time.h"

#include <time.h>

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/pl_time"

int os_time_now(os_timespec *ts)
{
    PL_CHECK(ts != NULL, -1);
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    ts->tv_sec = t.tv_sec;
    ts->tv_nsec = static_cast<uint32_t>(t.tv_nsec);
    return 0;
}

uint64_t os_mono_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t os_mono_us(void)
{
    return static_cast<uint64_t>(static_cast<double>(os_mono_ns()) / 1000);
}
