// Auto-reset event: one thread signals, another waits with a time-out, and a
// successful wait consumes the signal. A signal given before anybody waits is
// kept (signals do not count up). Deadlines run on the monotonic clock, so
// setting the wall clock neither stretches nor cuts a wait.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "libpal/basic/pl_mutex.h"

typedef struct pcond {
    pthread_cond_t cond;   // bound to CLOCK_MONOTONIC
    pl_mutex *mutex;       // guards signalled
    uint32_t signalled;    // 0 or 1
} pcond;

// A new clear object, or NULL when an allocation or the set-up fails.
pcond *pcond_init(void);
void pcond_exit(pcond *c);
// Sets the flag and wakes one waiter; the wake call's result (0).
int pcond_signal(pcond *c);
// Clears the flag; 0.
int pcond_reset(pcond *c);
// 0 when signalled (the flag is cleared), -2 on time-out, -1 on another
// failure. timeout_ms -1 waits without limit.
int pcond_wait(pcond *c, int timeout_ms);
