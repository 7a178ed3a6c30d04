// Sleeps, the realtime and monotonic clocks, and the absolute deadlines of
// timed waits. Time-outs inside structures are milliseconds.
#pragma once

#include <stdint.h>
#include <time.h>

// A time record; nsec is 0..999999999.
typedef struct os_timespec {
    int64_t sec;
    uint32_t nsec;
} os_timespec;

// Realtime with microseconds.
typedef struct os_timeval {
    int64_t sec;
    uint32_t usec;
} os_timeval;

enum {
    OS_CLOCK_REALTIME = 0,
    OS_CLOCK_MONOTONIC = 1,
};

// Sleep lengths that mean "wait for signals for ever" (the call never returns).
#define OS_SLEEP_FOREVER 0xFFFFFFFFu

// Below 1000 ms sleeps that long; otherwise the whole seconds, then the rest.
void os_sleep_ms(uint32_t ms);
void os_sleep(uint32_t sec);
void os_usleep(uint32_t usec);
void os_sched_yield(void);

void os_clock_gettime(int clock, os_timespec *ts);
void os_time_now(os_timespec *ts);
// Returns 1.
int os_gettimeofday(os_timeval *tv);
uint64_t os_mono_ns(void);
uint64_t os_mono_us(void);
uint64_t os_mono_ms(void);
// System uptime in milliseconds (whole seconds × 1000); 0 when the system
// does not tell. 64-bit, so it does not wrap after 49.7 days.
uint64_t os_uptime_ms(void);

// Adds ms to the record in place; ms == -1 sets the far-future record
// {0x7fffffffffffffff, 0}.
void os_timespec_add_ms(os_timespec *ts, int64_t ms);
// The realtime deadline now + ms for a condition-variable timed wait; -1
// gives the largest deadline {0x7fffffff, 0}, i.e. wait until signalled.
void os_deadline_ms(struct timespec *deadline, int32_t ms);
