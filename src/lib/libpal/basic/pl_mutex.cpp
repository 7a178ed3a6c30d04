#include "libpal/basic/pl_mutex.h"

#include "libpal/env/os_mem.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/pl_mutex"

pl_mutex *mutex_malloc(void)
{
    auto *m = (pl_mutex *)os_aligned_malloc(sizeof(pl_mutex), alignof(pl_mutex));
    if (!m)
        return nullptr;
    if (pthread_mutex_init(m, nullptr) != 0) {
        os_aligned_free(m);
        return nullptr;
    }
    return m;
}

void mutex_free(pl_mutex *m)
{
    if (!m)
        return;
    pthread_mutex_destroy(m);
    os_aligned_free(m);
}

int mutex_init(pl_mutex *m)
{
    pthread_mutex_init(m, nullptr);
    return 0;
}

int mutex_destroy(pl_mutex *m)
{
    return pthread_mutex_destroy(m);
}

int mutex_lock(pl_mutex *m)
{
    return pthread_mutex_lock(m) == 0 ? 1 : 0;
}

int mutex_trylock(pl_mutex *m)
{
    return pthread_mutex_trylock(m) == 0 ? 1 : 0;
}

int mutex_unlock(pl_mutex *m)
{
    return pthread_mutex_unlock(m) == 0 ? 1 : 0;
}
