#include "libpal/basic/pl_time.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/pl_time"

[[noreturn]] static void sleep_forever(void)
{
    for (;;)
        pause();
}

// usleep refuses a full second or more on some systems: stay below it.
void os_sleep_ms(uint32_t ms)
{
    if (ms == OS_SLEEP_FOREVER)
        sleep_forever();
    if (ms < 1000) {
        usleep(ms * 1000u);
        return;
    }
    sleep(ms / 1000u);
    usleep((ms % 1000u) * 1000u);
}

void os_sleep(uint32_t sec)
{
    if (sec == OS_SLEEP_FOREVER)
        sleep_forever();
    os_sleep_ms(sec * 1000u);
}

void os_usleep(uint32_t usec)
{
    usleep(usec);
}

void os_sched_yield(void)
{
    sched_yield();
}

void os_clock_gettime(int clock, os_timespec *ts)
{
    struct timespec t = {};
    clock_gettime(clock == OS_CLOCK_MONOTONIC ? CLOCK_MONOTONIC : CLOCK_REALTIME, &t);
    ts->sec = t.tv_sec;
    ts->nsec = (uint32_t)t.tv_nsec;
}

void os_time_now(os_timespec *ts)
{
    os_clock_gettime(OS_CLOCK_REALTIME, ts);
}

int os_gettimeofday(os_timeval *tv)
{
    os_timespec ts;
    os_time_now(&ts);
    tv->sec = ts.sec;
    tv->usec = ts.nsec / 1000u;
    return 1;
}

uint64_t os_mono_ns(void)
{
    os_timespec ts;
    os_clock_gettime(OS_CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.sec * 1000000000ull + ts.nsec;
}

uint64_t os_mono_us(void)
{
    return (uint64_t)((double)os_mono_ns() / 1000.0);
}

uint64_t os_mono_ms(void)
{
    return (uint64_t)((double)os_mono_ns() / 1000000.0);
}

uint64_t os_uptime_ms(void)
{
    struct sysinfo si;
    if (sysinfo(&si) != 0)
        return 0;
    return (uint64_t)si.uptime * 1000u;
}

void os_timespec_add_ms(os_timespec *ts, int64_t ms)
{
    if (ms == -1) {
        ts->sec = INT64_MAX;
        ts->nsec = 0;
        return;
    }
    ts->nsec += (uint32_t)(ms % 1000) * 1000000u;
    if (ts->nsec >= 1000000000u) {
        ts->nsec -= 1000000000u;
        ts->sec += 1;
    }
    ts->sec += ms / 1000;
}

void os_deadline_ms(struct timespec *deadline, int32_t ms)
{
    if (ms == -1) {
        deadline->tv_sec = 0x7fffffff;
        deadline->tv_nsec = 0;
        return;
    }
    os_timespec now;
    os_time_now(&now);
    os_timespec_add_ms(&now, ms);
    deadline->tv_sec = (time_t)now.sec;
    deadline->tv_nsec = (long)now.nsec;
}
