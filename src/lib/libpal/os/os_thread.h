// Named threads. Every thread started here carries its name in the
// thread-name table while its procedure runs, so that its log lines show it.
// The creator either waits for the thread (with a time-out) or releases it;
// after os_thread_exit whichever side comes last frees the handle.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Thread procedure: its result is the thread's exit value.
typedef int32_t (*os_thread_proc)(void *arg);

enum {
    OS_THREAD_DETACHED = 1, // nobody will join the thread any more
    OS_THREAD_EXITED = 2,   // the procedure has ended
};

// Stack size when neither the caller nor ZV_THREAD_STACK_SIZE gives one.
#define OS_THREAD_STACK_DEFAULT (256 * 1024)

struct os_thread {
    pthread_t thread;
    // OS_THREAD_DETACHED | OS_THREAD_EXITED, changed in one atomic step each
    // so that exactly one side sees both and frees the handle.
    std::atomic<uint32_t> state;
};

// A new running thread, or NULL (nothing left allocated). stack_size 0 takes
// ZV_THREAD_STACK_SIZE (a size text such as "1M") or 256 KiB. ctx: 8 bytes
// kept with the start record, or NULL. A NULL name or proc stops the process.
os_thread *os_thread_init2(const char *name, os_thread_proc proc, void *arg, size_t stack_size,
                           const void *ctx);
os_thread *os_thread_init(const char *name, os_thread_proc proc, void *arg, size_t stack_size);
// Waits up to timeout_ms (negative: no limit) polling every millisecond.
// 0 joined (*out the exit value) or already released (*out 0); -1 the join
// failed; -2 time-out (nothing changes). One waiter per handle; never after
// os_thread_exit.
int os_thread_wait(os_thread *t, int timeout_ms, int32_t *out);
// Requests cancellation; 0, or -1.
int os_thread_kill(os_thread *t);
// Releases the handle: 0 when it was freed now, -1 when the thread still
// runs (it frees the handle when it ends).
int os_thread_exit(os_thread *t);
// os_thread_wait; on a negative result the thread is cancelled; the handle
// is released in every case. The wait's result.
int os_thread_wait_kill_exit(os_thread *t, int timeout_ms, int32_t *out);
// Ends the calling thread with that exit value.
[[noreturn]] void os_thread_self_exit(int32_t value);
