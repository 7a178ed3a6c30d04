// LEAST FORM - REMOVE AT MERGE (see app_stop.h).
#include "libpal/tframe/app_stop.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "libpal/basic/pl_thread_name.h"
#include "libpal/os/os_assert.h"
#include "libpal/tframe/app.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/tframe/app"

namespace {

// The application's callback while the relay stands in front of it.
void (*volatile g_user_stop)(int);
// The process whose stop thread reads g_fd[0]; after a fork the child has
// the descriptors but not the thread.
std::atomic<pid_t> g_owner{0};
int g_fd[2] = {-1, -1};
pthread_t g_thread;
// Posted once the thread has started and holds nothing but its pipe.
sem_t g_started;

void close_pipe()
{
    for (int &fd : g_fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// Signal context: only async-signal-safe calls. One byte per signal; a full
// pipe (a flood of signals) drops the extra ones, the first is on its way.
void relay_post(int signo)
{
    const int saved = errno;
    if (g_owner.load(std::memory_order_acquire) == getpid()) {
        const unsigned char b = static_cast<unsigned char>(signo);
        if (write(g_fd[1], &b, 1) == 1 || errno == EAGAIN) {
            errno = saved;
            return;
        }
    }
    // No stop thread in this process: act here, as without the frame.
    if (g_user_stop)
        g_user_stop(signo);
    else if (g_app.sysinfo_ok)
        _exit(253);
    errno = saved;
}

void *stop_main(void *)
{
    os_thread_name_set("sig_stop");
    const int fd = g_fd[0];
    sem_post(&g_started);
    for (;;) {
        unsigned char b;
        const ssize_t r = read(fd, &b, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r != 1 || b == 0)
            break;
        const int signo = b;
        if (auto stop = g_user_stop) {
            LOGW("signo=%d [%s] call user_stop_proc", signo, strsignal(signo));
            stop(signo);
        } else {
            LOGW("signo=%d [%s] now exit!!", signo, strsignal(signo));
            exit(253);
        }
    }
    os_thread_name_del();
    return nullptr;
}

} // namespace

int app_stop_arm(void)
{
    const pid_t self = getpid();
    const pid_t owner = g_owner.load();
    if (owner == self)
        return 0;
    if (owner)
        close_pipe();  // inherited from the parent; its thread stayed there
    else
        g_user_stop = g_app.user_stop_proc;
    if (pipe2(g_fd, O_CLOEXEC) != 0 || fcntl(g_fd[1], F_SETFL, O_NONBLOCK) != 0) {
        LOGE("stop pipe failed: %s\n", strerror(errno));
        close_pipe();
        g_owner = 0;
        g_app.user_stop_proc = g_user_stop;
        return -1;
    }
    // The thread takes no signal of its own: they go to the threads that run
    // the application.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    sem_init(&g_started, 0, 0);
    const int rc = pthread_create(&g_thread, nullptr, stop_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // Wait until the thread runs: a fork (daemonizing) while it is still
    // starting could copy a lock it holds into the child.
    while (rc == 0 && sem_wait(&g_started) != 0 && errno == EINTR) {
    }
    sem_destroy(&g_started);
    if (rc != 0) {
        LOGE("stop thread failed: %s\n", strerror(rc));
        close_pipe();
        g_owner = 0;
        g_app.user_stop_proc = g_user_stop;
        return -1;
    }
    g_owner.store(self, std::memory_order_release);
    g_app.user_stop_proc = relay_post;
    return 0;
}

void app_stop_disarm(void)
{
    const pid_t owner = g_owner.load();
    if (!owner)
        return;
    // From here a signal reaches the application's callback directly; one
    // already in the pipe is still served before the thread reads the end.
    g_app.user_stop_proc = g_user_stop;
    if (owner == getpid()) {
        const unsigned char end = 0;
        if (write(g_fd[1], &end, 1) == 1 && !pthread_equal(pthread_self(), g_thread))
            pthread_join(g_thread, nullptr);
        else
            pthread_detach(g_thread);
    }
    g_owner = 0;
    close_pipe();
    g_user_stop = nullptr;
}
