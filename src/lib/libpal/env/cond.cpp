#include <errno.h>
#include <time.h>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/pcond.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/env/cond"

pcond *pcond_init(void)
{
    auto *c = static_cast<pcond *>(os_zalloc(sizeof(pcond)));
    if (!c)
        return nullptr;
    c->mutex = mutex_malloc();
    if (!c->mutex) {
        os_free(c);
        return nullptr;
    }
    pthread_condattr_t attr;
    bool ok = pthread_condattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&c->cond, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (!ok) {
        mutex_free(c->mutex);
        os_free(c);
        return nullptr;
    }
    return c;
}

void pcond_exit(pcond *c)
{
    if (!c)
        return;
    mutex_free(c->mutex);
    pthread_cond_destroy(&c->cond);
    os_free(c);
}

int pcond_signal(pcond *c)
{
    PL_CHECK(c != NULL, -1);
    if (!mutex_lock(c->mutex))
        return -1;
    c->signalled = 1;
    int ret = pthread_cond_signal(&c->cond);
    mutex_unlock(c->mutex);
    return ret;
}

int pcond_reset(pcond *c)
{
    PL_CHECK(c != NULL, -1);
    if (!mutex_lock(c->mutex))
        return -1;
    c->signalled = 0;
    mutex_unlock(c->mutex);
    return 0;
}

// Monotonic now plus the time-out, in the form the timed wait takes.
static timespec mono_deadline(int timeout_ms)
{
    os_timespec ts;
    os_clock_gettime(OS_CLOCK_MONOTONIC, &ts);
    os_timespec_add_ms(&ts, timeout_ms);
    return timespec{static_cast<time_t>(ts.sec), static_cast<long>(ts.nsec)};
}

int pcond_wait(pcond *c, int timeout_ms)
{
    PL_CHECK(c != NULL, -1);
    const bool forever = timeout_ms < 0;
    const timespec deadline = forever ? timespec{} : mono_deadline(timeout_ms);
    if (!mutex_lock(c->mutex))
        return -1;
    // The flag is tested before every wait and after every wake-up, so a
    // signal that lands together with the time-out still counts.
    int ret = 0;
    while (!c->signalled) {
        if (ret == ETIMEDOUT) {
            mutex_unlock(c->mutex);
            return -2;
        }
        if (ret != 0) {
            mutex_unlock(c->mutex);
            LOGE("pthread_cond_timedwait error ret=%d", ret);
            return -1;
        }
        ret = forever ? pthread_cond_wait(&c->cond, c->mutex)
                      : pthread_cond_timedwait(&c->cond, c->mutex, &deadline);
    }
    c->signalled = 0;
    mutex_unlock(c->mutex);
    return 0;
}
