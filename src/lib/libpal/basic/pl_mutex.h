// A plain (non-recursive, default attributes) POSIX mutex. Lock, trylock and
// unlock answer 1 on success and 0 on failure and log nothing: a caller that
// cannot go on without the lock tests the result.
#pragma once

#include <pthread.h>

typedef pthread_mutex_t pl_mutex;

// A new heap mutex, or NULL when no block can be had.
pl_mutex *mutex_malloc(void);
// Destroys and releases a mutex from mutex_malloc; NULL does nothing.
void mutex_free(pl_mutex *m);
// Sets up a mutex embedded in the caller's structure; returns 0.
int mutex_init(pl_mutex *m);
// Tears down an embedded mutex; the C library's destroy result.
int mutex_destroy(pl_mutex *m);
int mutex_lock(pl_mutex *m);
// 1 when taken, 0 when busy or failed.
int mutex_trylock(pl_mutex *m);
int mutex_unlock(pl_mutex *m);
