#include "libpal/os/posix/os_panic.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "libpal/os/os_assert.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_panic"

// The logger's recent-lines text (linked when the logger provides it).
const char *os_panic_recent_log(void);

namespace {

#define CORE_PATTERN_FILE "/proc/sys/kernel/core_pattern"

// How long a crashing thread waits for the panic thread's work (log lines,
// panic callback) before it ends the process anyway.
constexpr int kCrashWorkMs = 10000;

const int kSignals[] = {SIGTERM, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<os_panic_callback> g_callback{nullptr};
char g_dump_dir[4096];
std::atomic<int> g_core_dump{0};
char g_pattern_file[4096] = CORE_PATTERN_FILE;

// Hand-over to the panic thread: the handler writes the signal number into
// g_msg (non-blocking), the thread answers a crash with one byte on g_ack.
int g_msg[2] = {-1, -1};
int g_ack[2] = {-1, -1};
std::atomic<pid_t> g_worker_pid{0};  // process whose panic thread runs
std::atomic<pid_t> g_worker_tid{0};
std::atomic<int> g_installed{0};
std::atomic<int> g_crashing{0};

const char *sig_name(int signo)
{
    switch (signo) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGCHLD: return "SIGCHLD";
    default: return "unknown";
    }
}

bool is_stop(int signo)
{
    return signo == SIGINT || signo == SIGQUIT || signo == SIGTERM;
}

bool is_crash(int signo)
{
    return signo == SIGILL || signo == SIGABRT || signo == SIGFPE || signo == SIGBUS || signo == SIGSEGV;
}

void set_default(int signo)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
}

#define PANIC_LOG(lv, ...) log2_printf(nullptr, (lv), LOG_TAG, LOG_SRC, __LINE__, "panic_handler", __VA_ARGS__)

// mkdir -p; logs a failure.
void make_dirs(const char *dir)
{
    char path[sizeof g_dump_dir];
    if (str_safecopy(path, sizeof path, dir) != 0)
        return;
    for (char *p = path + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(path, 0755);
        *p = '/';
    }
    if (mkdir(path, 0755) != 0 && errno != EEXIST)
        log2_printf(nullptr, L_DBG | +L_F_ERRNO, LOG_TAG, LOG_SRC, __LINE__, "panic_handler", "mkdir [%s] error:",
                    path);
}

void stop_work(int signo)
{
    if (g_app.user_stop_proc) {
        PANIC_LOG(L_WARN, "signo=%d [%s] call user_stop_proc", signo, sig_name(signo));
        g_app.user_stop_proc(signo);
        return;
    }
    if (g_app.sysinfo_ok) {
        PANIC_LOG(L_WARN, "signo=%d [%s] now exit!!", signo, sig_name(signo));
        exit(253);
    }
}

void crash_work(int signo)
{
    const int keep = L_F_NO_EXIT;
    PANIC_LOG(L_CRIT | +L_F_BSV_ONLY | keep, "[%s]", os_panic_recent_log());
    PANIC_LOG(L_CRIT | +L_F_BSV | keep, "signo=%d [%s]\n", signo, sig_name(signo));
    PANIC_LOG(L_CRIT | keep, "info: os=%s arch=%s ver=%s\n", "linux", "mipsel",
              g_app.app_ver ? g_app.app_ver : "");
    if (os_panic_callback cb = g_callback.load())
        cb();
    if (g_core_dump.load())
        make_dirs(g_dump_dir);
}

void chld_work(int signo)
{
    int reaped = 0, st;
    pid_t pid;
    while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
        os_waitpid_status_2_eno(pid, st, nullptr);
        reaped++;
    }
    if (!reaped)
        log2_printf(nullptr, L_DBG, LOG_TAG, LOG_SRC, __LINE__, "sig_chid_handler", "signo=%d [%s]\n", signo,
                    sig_name(signo));
}

void *worker_main(void *)
{
    g_worker_tid.store((pid_t)syscall(SYS_gettid));
    for (;;) {
        unsigned char b;
        ssize_t n = read(g_msg[0], &b, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd = {g_msg[0], POLLIN, 0};
            poll(&pfd, 1, -1);
            continue;
        }
        if (n <= 0)
            break;
        int signo = b;
        if (is_stop(signo)) {
            stop_work(signo);
        } else if (is_crash(signo)) {
            crash_work(signo);
            unsigned char done = 1;
            while (write(g_ack[1], &done, 1) < 0 && errno == EINTR) {
            }
        } else if (signo == SIGCHLD) {
            chld_work(signo);
        } else {
            PANIC_LOG(L_WARN, "signo=%d [%s] unprocessed\n", signo, sig_name(signo));
        }
    }
    return nullptr;
}

void close_pipes(void)
{
    for (int *fd : {&g_msg[0], &g_msg[1], &g_ack[0], &g_ack[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

int start_worker(void)
{
    // Pipes inherited over fork are shared with the parent: a new process
    // gets its own, so that no other process's panic thread takes its
    // signals.
    if (g_worker_pid.load() != getpid()) {
        close_pipes();
        g_worker_tid.store(0);
    }
    if (g_msg[0] < 0) {
        if (pipe2(g_msg, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        if (pipe2(g_ack, O_CLOEXEC | O_NONBLOCK) != 0) {
            close(g_msg[0]);
            close(g_msg[1]);
            g_msg[0] = g_msg[1] = -1;
            return -1;
        }
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The thread takes the handlers' work; the signals it serves are
    // delivered to the other threads while it runs it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t t;
    int r = pthread_create(&t, &attr, worker_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        LOGE("panic thread not started: %d\n", r);
        return -1;
    }
    g_worker_pid.store(getpid());
    // Wait until the thread has started: a fork taken while it is still
    // being set up could copy locks its start-up holds into the child.
    for (int i = 0; i < 2000 && !g_worker_tid.load(); i++)
        usleep(500);
    return 0;
}

bool worker_here(void)
{
    return g_worker_pid.load() == getpid() && (pid_t)syscall(SYS_gettid) != g_worker_tid.load();
}

bool hand_over(int signo)
{
    unsigned char b = (unsigned char)signo;
    return worker_here() && write(g_msg[1], &b, 1) == 1;
}

// Waits up to kCrashWorkMs for the panic thread's answer.
void wait_crash_work(void)
{
    pollfd pfd = {g_ack[0], POLLIN, 0};
    int left = kCrashWorkMs;
    while (left > 0) {
        int r = poll(&pfd, 1, 100);
        if (r > 0) {
            unsigned char b;
            if (read(g_ack[0], &b, 1) == 1)
                return;
        }
        left -= 100;
    }
}

} // namespace

void panic_handler(int signo)
{
    int saved = errno;
    if (is_stop(signo)) {
        set_default(signo);
        // Without the panic thread there is nobody to run the stop work:
        // the signal takes its default action.
        if (!hand_over(signo))
            raise(signo);
    } else if (is_crash(signo)) {
        set_default(signo);
        if (g_crashing.exchange(1) == 0) {
            if (hand_over(signo))
                wait_crash_work();
        } else {
            // Another thread is already crashing: leave the ending to it.
            poll(nullptr, 0, kCrashWorkMs + 1000);
        }
        if (!g_core_dump.load())
            _exit(254);
        // Core dumps on: the signal (also one sent by kill or raise) is
        // delivered again with its default action when the handler returns,
        // which ends the process and writes the core file.
        raise(signo);
    } else {
        hand_over(signo);
    }
    errno = saved;
}

int os_panic_init(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = panic_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : kSignals)
        sigaction(s, &sa, nullptr);
    g_installed.store(1);
    if (g_worker_pid.load() != getpid())
        start_worker();
    return 0;
}

int os_panic_after_fork(void)
{
    if (!g_installed.load() || g_worker_pid.load() == getpid())
        return 0;
    return start_worker();
}

void os_panic_set_callback(os_panic_callback cb)
{
    g_callback.store(cb);
}

int os_panic_core_dump_on(void)
{
    return g_core_dump.load();
}

void os_panic_set_core_pattern_file(const char *path)
{
    str_safecopy(g_pattern_file, sizeof g_pattern_file, path ? path : CORE_PATTERN_FILE);
}

const char *os_panic_stack_str(void)
{
    return "release no stack info";
}

int os_painc_set_dump_dir(const char *dir, const char *name)
{
    LOGV("[%s][%s]==>\n", dir ? dir : "", name ? name : "");
    if (!os_is_root())
        return -1;
    if (!dir || !*dir)
        return 0;
    return os_panic_init_core_dump(dir, name);
}

int os_panic_init_core_dump(const char *dir, const char *name)
{
    (void)name;
    PL_CHECK(dir, -1);
    struct rlimit rl;
    if (getrlimit(RLIMIT_CORE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_CORE, &rl) != 0) {
            ZV_LOG(L_ERR | +L_F_ERRNO, "setrlimit error: ");
            return -1;
        }
    }
    if (str_safecopy(g_dump_dir, sizeof g_dump_dir, dir) != 0)
        return -1;
    char buf[1024];
    int n = str_sprintf_s(buf, sizeof buf, "%s/%%e-%%p-%%t-%%c.core", dir);
    if (n < 0 || (size_t)n >= sizeof buf)
        return -1;
    LOGV("buf=%s\n", buf);
    int fd = open(g_pattern_file, O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0 && os_write_all(fd, buf, strlen(buf)) == (ssize_t)strlen(buf);
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok) {
        // Without the pattern the core would not land in the dump directory:
        // core dumps stay off and the caller learns it.
        ZV_LOG(L_ERR | +L_F_ERRNO, "write /proc/sys/kernel/core_pattern error:");
        return -1;
    }
    g_core_dump.store(1);
    return 0;
}
