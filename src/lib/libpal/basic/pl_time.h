// Clocks and the portable time record.
#pragma once

#include <stdint.h>

struct os_timespec {
    int64_t tv_sec;    // seconds since the epoch
    uint32_t tv_nsec;  // 0..999999999
};

// Realtime now.
int os_time_now(os_timespec *ts);
// Monotonic nanoseconds / microseconds.
uint64_t os_mono_ns(void);
uint64_t os_mono_us(void);
