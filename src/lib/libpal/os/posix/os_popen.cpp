#include "libpal/os/posix/os_popen.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_buf.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_popen"

namespace {

// Words of a command line, shell-like, in one heap block: argv pointers
// first, then the texts. NULL on an unclosed quote or no memory.
char **split_words(const char *cmd)
{
    size_t len = strlen(cmd);
    size_t max_words = len / 2 + 2;
    size_t bytes = sizeof(char *) * max_words + len + 1;
    auto **argv = static_cast<char **>(os_zalloc(bytes));
    if (!argv)
        return nullptr;
    char *out = reinterpret_cast<char *>(argv + max_words);
    size_t n = 0;
    const char *p = cmd;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            p++;
        if (!*p)
            break;
        argv[n++] = out;
        char quote = 0;
        while (*p && (quote || (*p != ' ' && *p != '\t' && *p != '\n'))) {
            char c = *p++;
            if (quote == '\'') {
                if (c == '\'')
                    quote = 0;
                else
                    *out++ = c;
            } else if (c == '\\' && *p && (!quote || *p == '"' || *p == '\\')) {
                *out++ = *p++;
            } else if (quote == '"') {
                if (c == '"')
                    quote = 0;
                else
                    *out++ = c;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else {
                *out++ = c;
            }
        }
        *out++ = '\0';
        if (quote) {
            os_free(argv);
            errno = EINVAL;
            return nullptr;
        }
    }
    argv[n] = nullptr;
    if (n == 0) {
        os_free(argv);
        errno = EINVAL;
        return nullptr;
    }
    return argv;
}

// In the child, before exec: nothing above the standard descriptors may
// reach the command, whatever its number (the program raises its open-files
// limit far above 255). Only async-signal-safe calls here.
void close_inherited(void)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    // Older kernels: mark every open descriptor close-on-exec, found through
    // the raw directory entries of /proc/self/fd (no allocation).
    int dfd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        char buf[4096];
        long n;
        while ((n = syscall(SYS_getdents64, dfd, buf, sizeof buf)) > 0) {
            for (long off = 0; off < n;) {
                auto *d = reinterpret_cast<struct dirent64 *>(buf + off);
                int fd = 0;
                bool num = d->d_name[0] != '\0';
                for (const char *c = d->d_name; *c; c++) {
                    if (*c < '0' || *c > '9') {
                        num = false;
                        break;
                    }
                    fd = fd * 10 + (*c - '0');
                }
                if (num && fd > 2 && fd != dfd)
                    fcntl(fd, F_SETFD, FD_CLOEXEC);
                off += d->d_reclen;
            }
        }
        close(dfd);
        return;
    }
    struct rlimit rl;
    long top = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? (long)rl.rlim_cur : 65536;
    for (long fd = 3; fd < top; fd++)
        close((int)fd);
}

void close_fd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

void *reap_late_child(void *arg)
{
    pid_t pid = (pid_t)(intptr_t)arg;
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// Leaves a still-running child to a detached thread that waits for it, so
// that it does not stay a zombie once it ends.
void reap_later(pid_t pid)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t t;
    if (pthread_create(&t, &attr, reap_late_child, (void *)(intptr_t)pid) != 0)
        LOGE("pid=%d left without a reaper\n", (int)pid);
    pthread_attr_destroy(&attr);
}

char *read_all(int fd)
{
    if (fd < 0)
        return nullptr;
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    char piece[4096];
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (str_buf_append(b, piece, (size_t)n) != 0)
            break;
    }
    return str_buf_detach(b);
}

} // namespace

os_popen_rec *os_popen_imp(int shell, const char *cmd, const char *mode)
{
    PL_CHECK(cmd && mode, nullptr);
    bool rd = strcmp(mode, "r") == 0;
    if (!rd && strcmp(mode, "w") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    char **words = nullptr;
    if (!shell && !(words = split_words(cmd)))
        return nullptr;
    auto *rec = static_cast<os_popen_rec *>(os_zalloc(sizeof(os_popen_rec)));
    char *copy = os_strdup(cmd);
    int data[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec: a command started meanwhile by another thread must not
    // hold our ends open.
    if (!rec || !copy || pipe2(data, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        close_fd(&data[0]);
        close_fd(&data[1]);
        os_free(copy);
        os_free(rec);
        os_free(words);
        errno = e;
        return nullptr;
    }
    const char *sh_argv[] = {"sh", "-c", cmd, nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        int child_end = rd ? data[1] : data[0];
        if (dup2(child_end, rd ? 1 : 0) < 0 || dup2(err[1], 2) < 0)
            _exit(errno);
        close_inherited();
        if (shell)
            execv("/bin/sh", const_cast<char **>(sh_argv));
        else
            execvp(words[0], words);
        _exit(errno);
    }
    int e = errno;
    os_free(words);
    close_fd(rd ? &data[1] : &data[0]);
    close_fd(&err[1]);
    if (pid < 0) {
        close_fd(rd ? &data[0] : &data[1]);
        close_fd(&err[0]);
        os_free(copy);
        os_free(rec);
        errno = e;
        return nullptr;
    }
    rec->cmd = copy;
    rec->pid = pid;
    rec->fd = rd ? data[0] : data[1];
    rec->efd = err[0];
    return rec;
}

os_popen_rec *os_popen(const char *cmd, const char *mode)
{
    return os_popen_imp(1, cmd, mode);
}

os_popen_rec *os_popen_argv(const char *cmd, const char *mode)
{
    return os_popen_imp(0, cmd, mode);
}

char *os_popen_out_text(os_popen_rec *rec)
{
    PL_CHECK(rec, nullptr);
    return read_all(rec->fd);
}

char *os_popen_err_text(os_popen_rec *rec)
{
    PL_CHECK(rec, nullptr);
    return read_all(rec->efd);
}

int os_perrno_get(os_popen_rec *rec)
{
    PL_CHECK(rec, -1);
    if (rec->done)
        return rec->result;
    int st = 0;
    pid_t r;
    do {
        r = waitpid(rec->pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    if (r < 0) {
        ZV_LOG(L_DBG | +L_F_ERRNO, "waitpid pid=%d error: ", (int)rec->pid);
        return -1;
    }
    rec->done = 1;
    rec->result = os_waitpid_status_2_eno(rec->pid, st, rec->cmd);
    return rec->result;
}

int os_perrno_wait(os_popen_rec *rec, unsigned timeout_ms)
{
    PL_CHECK(rec, -1);
    const uint64_t deadline = os_mono_ms() + timeout_ms;
    for (;;) {
        int r = os_perrno_get(rec);
        if (rec->done)
            return rec->result;
        if (r < 0)
            return -1;
        if (os_mono_ms() >= deadline)
            break;
        os_sleep_ms(1);
    }
    LOGE("waitpid pid=%d timeout_ms=%u...", (int)rec->pid, timeout_ms);
    return -1;
}

int os_pclose(os_popen_rec *rec)
{
    if (!rec)
        return 0;
    close_fd(&rec->fd);
    close_fd(&rec->efd);
    os_perrno_wait(rec, 1000);
    if (!rec->done)
        reap_later(rec->pid);
    os_free(rec->cmd);
    os_free(rec);
    return 0;
}

// Reads the data and the error pipe side by side until both end, so that a
// command that fills one pipe while we wait on the other cannot stall us.
static int read_both(os_popen_rec *rec, str_buf *out, str_buf *err)
{
    pollfd pfd[2] = {{rec->fd, POLLIN, 0}, {rec->efd, POLLIN, 0}};
    str_buf *dst[2] = {out, err};
    char piece[4096];
    int open_n = 2;
    while (open_n > 0) {
        int r = poll(pfd, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        for (int i = 0; i < 2; i++) {
            if (pfd[i].fd < 0 || !(pfd[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                continue;
            ssize_t n = read(pfd[i].fd, piece, sizeof piece);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n > 0 && str_buf_append(dst[i], piece, (size_t)n) == 0)
                continue;
            // End of file, a read error, or no memory for more: this pipe is
            // done (the child sees a broken pipe if it goes on writing).
            pfd[i].fd = -1;
            open_n--;
        }
    }
    return 0;
}

int os_system_capture(const char *cmd, int mode, char **out, char **err)
{
    if (out)
        *out = nullptr;
    if (err)
        *err = nullptr;
    os_popen_rec *rec = os_popen_imp(mode == 1, cmd, "r");
    if (!rec)
        return -1;
    str_buf *ob = str_buf_new(), *eb = str_buf_new();
    if (ob && eb)
        read_both(rec, ob, eb);
    char *otext = ob ? str_buf_detach(ob) : nullptr;
    char *etext = eb ? str_buf_detach(eb) : nullptr;
    if (out)
        *out = otext;
    else
        os_free(otext);
    if (err)
        *err = etext;
    else
        os_free(etext);
    int r = os_perrno_wait(rec, 1000);
    os_pclose(rec);
    return r;
}

int os_system_popen_sh(const char *cmd, int unused, char **out, char **err)
{
    (void)unused;
    return os_system_capture(cmd, 1, out, err);
}

int os_system_popen_imp(const char *cmd, int unused, char **out, char **err)
{
    (void)unused;
    return os_system_capture(cmd, 2, out, err);
}
