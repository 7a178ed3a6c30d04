#include "libpal/os/os_thread.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "libpal/basic/pl_thread_name.h"
#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_fsid.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_thread"

namespace {

// Handed to the new thread, which frees it before its procedure runs.
struct thread_start {
    char name[256];
    uint8_t ctx[8];
    os_thread_proc proc;
    void *arg;
    os_thread *handle;
};

void handle_free(os_thread *t)
{
    t->~os_thread();
    os_aligned_free(t);
}

// The end of a thread, also when it is cancelled or calls
// os_thread_self_exit: its name leaves the table (a later thread given the
// same kernel id must not show it) and the handle is freed when the creator
// has let it go.
struct thread_end {
    os_thread *t;
    ~thread_end()
    {
        os_thread_name_del();
        uint32_t old = t->state.fetch_or(OS_THREAD_EXITED, std::memory_order_acq_rel);
        if (old & OS_THREAD_DETACHED)
            handle_free(t);
    }
};

void *thread_main(void *p)
{
    auto *rec = static_cast<thread_start *>(p);
    os_thread_name_set(rec->name);
    os_thread_proc proc = rec->proc;
    void *arg = rec->arg;
    thread_end end{rec->handle};
    os_free(rec);
    int32_t r = proc(arg);
    return reinterpret_cast<void *>(static_cast<intptr_t>(r));
}

size_t stack_size_default(void)
{
    const char *v = getenv("ZV_THREAD_STACK_SIZE");
    uint32_t size = v ? (uint32_t)str_size_parse_def(v) : 0;
    if (size) {
        LOGV("ZV_ENV_STACK_SIZE=%d", (int)size);
        return size;
    }
    return OS_THREAD_STACK_DEFAULT;
}

} // namespace

os_thread *os_thread_init2(const char *name, os_thread_proc proc, void *arg, size_t stack_size,
                           const void *ctx)
{
    PL_CHECK_FATAL_TXT(name != NULL, "name!=NULL");
    PL_CHECK_FATAL_TXT(proc != NULL, "func!=NULL");
    auto *rec = static_cast<thread_start *>(os_zalloc(sizeof(thread_start)));
    if (!rec)
        return nullptr;
    str_safecopy(rec->name, sizeof rec->name, name);
    if (ctx)
        memcpy(rec->ctx, ctx, sizeof rec->ctx);
    rec->proc = proc;
    rec->arg = arg;
    void *mem = os_aligned_zalloc(sizeof(os_thread), alignof(os_thread));
    if (!mem) {
        os_free(rec);
        return nullptr;
    }
    auto *t = new (mem) os_thread();
    rec->handle = t;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A size the system refuses leaves its default in force.
    pthread_attr_setstacksize(&attr, stack_size ? stack_size : stack_size_default());
    int e;
    {
        // A new thread starts with its creator's identity: the process's
        // own, even where the creator acts as a caller for the moment.
        os_fsid_self self;
        e = pthread_create(&t->thread, &attr, thread_main, rec);
    }
    pthread_attr_destroy(&attr);
    if (e != 0) {
        errno = e;
        ZV_LOG(L_ERR | +L_F_ERRNO, "pthread_create name:%s error: ", name);
        handle_free(t);
        os_free(rec);
        return nullptr;
    }
    return t;
}

os_thread *os_thread_init(const char *name, os_thread_proc proc, void *arg, size_t stack_size)
{
    return os_thread_init2(name, proc, arg, stack_size, nullptr);
}

int os_thread_wait(os_thread *t, int timeout_ms, int32_t *out)
{
    PL_CHECK(t, -1);
    uint64_t start = os_mono_ms();
    if (t->state.load(std::memory_order_acquire) & OS_THREAD_DETACHED) {
        if (out)
            *out = 0;
        return 0;
    }
    for (;;) {
        if (t->state.load(std::memory_order_acquire) & OS_THREAD_EXITED) {
            void *rv = nullptr;
            int e = pthread_join(t->thread, &rv);
            if (e == 0) {
                t->state.fetch_or(OS_THREAD_DETACHED, std::memory_order_acq_rel);
                if (out)
                    *out = (int32_t)reinterpret_cast<intptr_t>(rv);
                return 0;
            }
            LOGW("pthread_join ret=%d failed", e);
            pthread_detach(t->thread);
            t->state.fetch_or(OS_THREAD_DETACHED, std::memory_order_acq_rel);
            return -1;
        }
        if (timeout_ms >= 0 && os_mono_ms() - start >= (uint64_t)timeout_ms)
            return -2;
        os_sleep_ms(1);
    }
}

int os_thread_kill(os_thread *t)
{
    PL_CHECK(t, -1);
    return pthread_cancel(t->thread) == 0 ? 0 : -1;
}

int os_thread_exit(os_thread *t)
{
    PL_CHECK(t, -1);
    if (!(t->state.load(std::memory_order_acquire) & OS_THREAD_DETACHED))
        pthread_detach(t->thread);
    // The thread frees the handle itself unless it has already ended; the
    // one atomic step decides which side sees both flags.
    uint32_t old = t->state.fetch_or(OS_THREAD_DETACHED, std::memory_order_acq_rel);
    if (old & OS_THREAD_EXITED) {
        handle_free(t);
        return 0;
    }
    return -1;
}

int os_thread_wait_kill_exit(os_thread *t, int timeout_ms, int32_t *out)
{
    int r = os_thread_wait(t, timeout_ms, out);
    if (r < 0)
        os_thread_kill(t);
    os_thread_exit(t);
    return r;
}

void os_thread_self_exit(int32_t value)
{
    pthread_exit(reinterpret_cast<void *>(static_cast<intptr_t>(value)));
}
