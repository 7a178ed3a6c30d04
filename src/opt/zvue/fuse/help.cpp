// The mount glue: FUSE support checks before the kernel mount, the calls into
// the FUSE library, the serving loop and how a stop signal ends it.
#define FUSE_USE_VERSION 27
#include "opt/zvue/fuse/help.h"

#include <errno.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"
#include "opt/zvue/fuse/mount_point.h"

#define LOG_TAG "tag"
#define LOG_SRC "src/lib/libfuse2/src/help"

namespace {

#define DEV_FUSE "/dev/fuse"

const char k_hint[] =
    "HINT: You should be root, or make ntfs-3g setuid root, or load the FUSE\n"
    "      kernel module as root ('modprobe fuse' or 'insmod <path_to>/fuse.ko'"
    "      or insmod <path_to>/fuse.o'). Make also sure that the fuse device"
    "      exists. It's usually either /dev/fuse or /dev/misc/fuse.";

// The serving state that a stop signal (on another thread) looks at; the
// fields under g_lock.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
struct fuse *g_fuse;        // the file system while its loop may run
pthread_t g_loop_thread;    // the serving thread
int g_serving;              // from the start of the mount to the end of its clean-up
int g_loop_ended;
std::atomic<int> g_stop_req{0};
struct fuse_chan *g_chan;   // the channel of the current mount

// Interrupts the serving thread's blocking read of the FUSE device; installed
// without SA_RESTART so that the read returns and the loop looks at its
// exit flag.
void kick_handler(int) {}

void install_kick_handler(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = kick_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR2, &sa, nullptr);
}

// The stop signals (SIGINT, SIGQUIT, SIGTERM) must reach a thread that takes
// them: the serving thread may wait in the kernel where no signal is taken
// (a request to a file system that does not answer). While the loop runs the
// serving thread blocks them and the thread "sigrx" takes them; SIGHUP stays
// with the serving thread, whose blocking read it interrupts.
std::atomic<int> g_rx_stop{0};

void stop_signals(sigset_t *set)
{
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGQUIT);
    sigaddset(set, SIGTERM);
}

int32_t signal_rx_main(void *)
{
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hup, nullptr);
    while (!g_rx_stop.load())
        pause();
    return 0;
}

os_thread *signal_rx_start(void)
{
    g_rx_stop.store(0);
    os_thread *t = os_thread_init("sigrx", signal_rx_main, nullptr, 0);
    if (t) {
        sigset_t set;
        stop_signals(&set);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }
    return t;
}

void signal_rx_stop(os_thread *t)
{
    if (!t)
        return;
    sigset_t set;
    stop_signals(&set);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    g_rx_stop.store(1);
    int32_t v = 0;
    // pause() returns for the kick, whose handler does nothing.
    for (int i = 0; i < 100; i++) {
        pthread_kill(t->thread, SIGUSR2);
        const int r = os_thread_wait(t, 20, &v);
        if (r != -2) {
            os_thread_exit(t);
            return;
        }
    }
    os_thread_wait_kill_exit(t, 1000, &v);
}

// End of a mount attempt: the serving state is cleared; with a stop signal
// pending, the thread stays here while the stop handler ends the process.
void serving_done(void)
{
    pthread_mutex_lock(&g_lock);
    g_serving = 0;
    g_fuse = nullptr;
    g_chan = nullptr;
    const bool park = g_stop_req.load() != 0;
    pthread_mutex_unlock(&g_lock);
    if (park) {
        for (;;)
            os_sleep_ms(1000);
    }
}

// A stop ends the loop while the kernel may still hold requests queued
// before it: above all the releases of files and directories closed just
// before the stop (the kernel queues them without waiting for an answer).
// Those releases, the flushes of closes still waiting and the forgets are
// served here, without waiting for new requests and within a bound, so
// that what was closed is released by its own request; any other request
// stays unanswered and fails when the connection closes.
constexpr int kQueuedMax = 256;
constexpr uint64_t kQueuedMs = 1000;

// The next request of the kernel read into buf: the library's result
// (-EINTR for a signal; 0 or less when the connection ended or, on a
// non-blocking channel, nothing is queued), *fbuf and *got filled.
int receive(struct fuse_session *se, struct fuse_chan *ch, char *buf, size_t size, struct fuse_buf *fbuf,
            struct fuse_chan **got)
{
    memset(fbuf, 0, sizeof *fbuf);
    fbuf->mem = buf;
    fbuf->size = size;
    *got = ch;
    return fuse_session_receive_buf(se, fbuf, got);
}

// One request taken from the kernel, handled by the library between the
// front end's hooks.
struct request_hooks {
    const fuse_mount_args *a;
    explicit request_hooks(const fuse_mount_args *args) : a(args)
    {
        if (a->request_begin)
            a->request_begin();
    }
    ~request_hooks()
    {
        if (a->request_end)
            a->request_end();
    }
    request_hooks(const request_hooks &) = delete;
    request_hooks &operator=(const request_hooks &) = delete;
};

void serve_one(const fuse_mount_args *a, struct fuse_session *se, const struct fuse_buf *buf,
               struct fuse_chan *ch)
{
    request_hooks hooks(a);
    fuse_session_process_buf(se, buf, ch);
}

// The library's single-threaded loop (what fuse_loop runs), with the front
// end's hooks around each request: until the session is ended or the
// connection closes. The loop's read returns for a signal (EINTR) so that
// an end asked for by fuse_exit is seen.
void serve_loop(struct fuse_session *se, struct fuse_chan *ch, const fuse_mount_args *a)
{
    const size_t size = fuse_chan_bufsize(ch);
    char *buf = static_cast<char *>(os_malloc(size));
    if (!buf)
        return;
    while (!fuse_session_exited(se)) {
        struct fuse_buf fbuf;
        struct fuse_chan *tmp;
        const int r = receive(se, ch, buf, size, &fbuf, &tmp);
        if (r == -EINTR)
            continue;
        if (r <= 0)
            break;
        serve_one(a, se, &fbuf, tmp);
    }
    os_free(buf);
    fuse_session_reset(se);
}

bool release_kind(uint32_t opcode)
{
    return opcode == FUSE_RELEASE || opcode == FUSE_RELEASEDIR || opcode == FUSE_FLUSH ||
           opcode == FUSE_FORGET || opcode == FUSE_BATCH_FORGET;
}

void serve_queued_releases(struct fuse_session *se, struct fuse_chan *ch, const fuse_mount_args *a)
{
    const int fd = fuse_chan_fd(ch);
    const int fl = fcntl(fd, F_GETFL);
    const size_t size = fuse_chan_bufsize(ch);
    char *buf = static_cast<char *>(os_malloc(size));
    if (fl < 0 || !buf || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
        os_free(buf);
        return;
    }
    fuse_session_reset(se);
    int served = 0;
    const uint64_t end = os_mono_ms() + kQueuedMs;
    for (int n = 0; n < kQueuedMax && os_mono_ms() < end && !fuse_session_exited(se);) {
        struct fuse_buf fbuf;
        struct fuse_chan *tmp;
        const int r = receive(se, ch, buf, size, &fbuf, &tmp);
        if (r == -EINTR)
            continue;
        if (r <= 0)
            break;  // nothing queued any more (-EAGAIN), or the connection ended
        n++;
        if (fbuf.size >= sizeof(struct fuse_in_header) &&
            release_kind(reinterpret_cast<const struct fuse_in_header *>(buf)->opcode)) {
            serve_one(a, se, &fbuf, tmp);
            served++;
        }
    }
    fuse_session_exit(se);
    fcntl(fd, F_SETFL, fl);
    os_free(buf);
    if (served)
        LOGD("%d queued releases served after the stop\n", served);
}

// FUSE says why it refused a mount on standard error only ("fuse:
// mountpoint is not empty", "fusermount: ..."), where a daemon has nothing:
// while it mounts, standard error goes into a memory file. After a failure
// FUSE's lines are the reason; every other line (one another thread logged
// meanwhile, FUSE's lines after a success) goes on to standard error.
struct err_capture {
    int saved = -1;  // standard error, put back at the end
    int mem = -1;
};

void capture_start(err_capture *c)
{
    fflush(stderr);
    c->mem = memfd_create("fuse-stderr", MFD_CLOEXEC);
    if (c->mem < 0)
        return;
    c->saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (c->saved < 0 || dup2(c->mem, STDERR_FILENO) < 0) {
        if (c->saved >= 0)
            close(c->saved);
        close(c->mem);
        c->saved = c->mem = -1;
    }
}

bool fuse_line(const char *line, size_t len)
{
    return (len >= 5 && strncmp(line, "fuse:", 5) == 0) || (len >= 11 && strncmp(line, "fusermount:", 11) == 0);
}

void capture_end(err_capture *c, bool failed, char *why, size_t why_size)
{
    if (c->mem < 0)
        return;
    fflush(stderr);
    dup2(c->saved, STDERR_FILENO);
    close(c->saved);
    constexpr size_t kMax = 65536;
    char *text = static_cast<char *>(os_malloc(kMax));
    ssize_t got = text ? pread(c->mem, text, kMax, 0) : -1;
    close(c->mem);
    c->saved = c->mem = -1;
    for (size_t at = 0; got > 0 && at < static_cast<size_t>(got);) {
        const char *line = text + at;
        const char *nl = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(got) - at));
        const size_t len = nl ? static_cast<size_t>(nl - line) : static_cast<size_t>(got) - at;
        at += len + (nl ? 1 : 0);
        if (failed && why && fuse_line(line, len)) {
            // "fuse: " is said by the message around the reason.
            const size_t skip = strncmp(line, "fuse: ", 6) == 0 ? 6 : 0;
            strcat_printf2(why, why_size, "%s%.*s", why[0] ? "; " : "", static_cast<int>(len - skip), line + skip);
        } else {
            ssize_t w = write(STDERR_FILENO, line, len + (nl ? 1 : 0));
            (void)w;
        }
    }
    os_free(text);
}

// The library's unmount names the directory again (and follows a link
// there); ours takes down our own mount while its connection exists, then
// the channel closes the connection's device.
void unmount_own(struct fuse_chan *ch)
{
    myfuse_mount_ended();
    fuse_chan_destroy(ch);
}

void run_modprobe(void)
{
    struct stat st;
    if (stat("/sbin/modprobe", &st) != 0 || geteuid() != 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        execl("/sbin/modprobe", "/sbin/modprobe", "fuse", (char *)nullptr);
        _exit(1);
    }
    if (pid > 0)
        waitpid(pid, nullptr, 0);
}

void mknod_dev_fuse(const char *dev)
{
    mode_t old = umask(0);
    int r = mknod(dev, S_IFCHR | 0666, makedev(10, 229));
    int eno = errno;
    umask(old);
    if (r == 0)
        return;
    log2_printf(nullptr, L_ERR, LOG_TAG, LOG_SRC, __LINE__, "mknod_dev_fuse", "Failed to create '%s'", dev);
    if (eno == EPERM)
        printf("%s", k_hint);
}

} // namespace

int fuse_caller(uid_t *uid, gid_t *gid, pid_t *pid)
{
    // The library's request context exists only on its loop's thread while
    // the file system lives.
    pthread_mutex_lock(&g_lock);
    const bool here = g_fuse && !g_loop_ended && pthread_equal(g_loop_thread, pthread_self());
    pthread_mutex_unlock(&g_lock);
    const struct fuse_context *c = here ? fuse_get_context() : nullptr;
    if (!c)
        return -1;
    *uid = c->uid;
    *gid = c->gid;
    if (pid)
        *pid = c->pid;
    return 0;
}

int fuse_fstype_probe_file(const char *path)
{
    FILE *f = fopen(path, "re");
    if (!f) {
        printf("Failed to open /proc/filesystems");
        return 1;
    }
    int kind = 0;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, "fuseblk\n")) {
            kind = 3;
            break;
        }
        if (strstr(line, "fuse\n"))
            kind = 2;
    }
    fclose(f);
    return kind;
}

int fuse_fstype_probe(void)
{
    return fuse_fstype_probe_file("/proc/filesystems");
}

int fuse_loop_stop(int timeout_ms, int stuck_ms)
{
    pthread_mutex_lock(&g_lock);
    if (!g_serving) {
        pthread_mutex_unlock(&g_lock);
        return 0;
    }
    g_stop_req.store(1);
    pthread_mutex_unlock(&g_lock);
    bool aborted = false;
    for (int waited = 0;; waited += 50) {
        pthread_mutex_lock(&g_lock);
        if (!g_serving) {
            pthread_mutex_unlock(&g_lock);
            return 1;
        }
        // A request to end can come just before the loop blocks in its
        // read, so it is made again until the loop has ended.
        if (g_fuse && !g_loop_ended) {
            fuse_exit(g_fuse);
            pthread_kill(g_loop_thread, SIGUSR2);
        }
        pthread_mutex_unlock(&g_lock);
        if (waited == 0)
            LOGD("the serving loop is asked to end\n");
        if (!aborted && waited >= stuck_ms) {
            aborted = true;
            LOGW("the serving loop did not end in %d ms: aborting its connection\n", stuck_ms);
            myfuse_conn_abort();
            // Nothing is served any more: a thread that still does not come
            // back is not waited for long.
            if (timeout_ms > waited + 3000)
                timeout_ms = waited + 3000;
        }
        if (waited >= timeout_ms) {
            LOGE("the serving loop did not end in %d ms\n", timeout_ms);
            return -1;
        }
        os_sleep_ms(50);
    }
}

int try_fuse_mount(const struct fuse_operations *ops, const fuse_mount_args *a)
{
    int kind = fuse_fstype_probe();
    if (kind == 0 || kind == 1) {
        run_modprobe();
        for (int i = 0; i < 10; i++) {
            os_sleep_ms(100);
            if (fuse_fstype_probe() != 0)
                break;
        }
    }
    struct stat st;
    if (stat(DEV_FUSE, &st) != 0 && errno == ENOENT)
        mknod_dev_fuse(DEV_FUSE);

    pthread_mutex_lock(&g_lock);
    g_serving = 1;
    g_loop_ended = 0;
    g_fuse = nullptr;
    g_loop_thread = pthread_self();
    pthread_mutex_unlock(&g_lock);

    // The library mounts on the directory checked when it was prepared
    // (named through its descriptor), never on whatever its name leads to
    // by now.
    char target[64];
    struct fuse_args margs = FUSE_ARGS_INIT(0, nullptr);
    struct fuse_chan *ch = nullptr;
    if (myfuse_mount_target(target, sizeof target) != 0)
        LOGE("no mount dir prepared for [%s]\n", a->mnt_dir);
    else if (fuse_opt_add_arg(&margs, a->prog) != 0 || fuse_opt_add_arg(&margs, "-o") != 0 ||
             fuse_opt_add_arg(&margs, a->options) != 0)
        LOGE("Failed to set FUSE options.\n");
    else {
        if (a->why && a->why_size)
            a->why[0] = '\0';
        err_capture cap;
        capture_start(&cap);
        ch = fuse_mount(target, &margs);
        capture_end(&cap, !ch, a->why, a->why_size);
    }
    fuse_opt_free_args(&margs);
    if (!ch) {
        serving_done();
        return -1;
    }
    myfuse_mount_made(fuse_chan_fd(ch));
    pthread_mutex_lock(&g_lock);
    g_chan = ch;
    pthread_mutex_unlock(&g_lock);

    struct fuse_args fargs = FUSE_ARGS_INIT(0, nullptr);
    bool ok = fuse_opt_add_arg(&fargs, "") == 0;
    // auto_cache keeps a file's pages across opens while its size and time
    // stay; without it every open drops them.
    const char *cache = a->keep_cache ? ",auto_cache" : "";
    if (ok && !a->timeouts) {
        char opt[128];
        ok = str_sprintf_s(opt, sizeof opt, "-ouse_ino%s,attr_timeout=0", cache) < static_cast<int>(sizeof opt) &&
             fuse_opt_add_arg(&fargs, opt) == 0;
    } else if (ok) {
        char opt[128];
        ok = str_sprintf_s(opt, sizeof opt, "-ouse_ino%s,attr_timeout=%d,entry_timeout=%d", cache, 15, 15) <
                 static_cast<int>(sizeof opt) &&
             fuse_opt_add_arg(&fargs, opt) == 0;
    }
    // Without big writes the library hands the kernel's writes over in
    // requests of 4 KiB.
    if (ok)
        ok = fuse_opt_add_arg(&fargs, "-obig_writes,max_write=131072") == 0;
    if (ok && a->debug)
        ok = fuse_opt_add_arg(&fargs, "-odebug") == 0;

    struct fuse *f = ok ? fuse_new(ch, &fargs, ops, sizeof *ops, nullptr) : nullptr;
    struct fuse_session *se = f ? fuse_get_session(f) : nullptr;
    if (!f || fuse_set_signal_handlers(se) != 0) {
        LOGE("fuse set-up failed at [%s]\n", a->mnt_dir);
        unmount_own(ch);
        if (f)
            fuse_destroy(f);
        fuse_opt_free_args(&fargs);
        serving_done();
        return -1;
    }
    fuse_opt_free_args(&fargs);

    install_kick_handler();
    os_thread *rx = signal_rx_start();
    pthread_mutex_lock(&g_lock);
    g_fuse = f;
    const bool stop = g_stop_req.load() != 0;
    pthread_mutex_unlock(&g_lock);
    LOGD("serving [%s]\n", a->mnt_dir);
    if (a->mounted)
        a->mounted();
    if (!stop)
        serve_loop(se, ch, a);
    pthread_mutex_lock(&g_lock);
    g_loop_ended = 1;
    g_fuse = nullptr;
    pthread_mutex_unlock(&g_lock);
    LOGD("loop ended [%s]\n", a->mnt_dir);
    signal_rx_stop(rx);
    if (g_stop_req.load())
        serve_queued_releases(se, ch, a);

    if (a->after_loop)
        a->after_loop();
    fuse_remove_signal_handlers(se);
    unmount_own(ch);
    fuse_destroy(f);
    serving_done();
    return 0;
}
