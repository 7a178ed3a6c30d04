// Shell-command calls: run a command, or run it capturing its output and
// errors. The helpers stay thin: all process work is in run_command and
// run_capture below.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_env.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_system"

namespace {

// A wait status as a result: the exit code, the signal that ended the
// process, or -1.
int status_result(pid_t pid, int status, const char *cmd)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        LOGE("[%s] pid=%d killed by the %d signal", cmd, (int)pid, WTERMSIG(status));
        return WTERMSIG(status);
    }
    if (WIFSTOPPED(status)) {
        LOGE("[%s] pid=%d stop by the %d signal", cmd, (int)pid, WSTOPSIG(status));
        return WSTOPSIG(status);
    }
    LOGE("[%s] pid=%d wait_ret status=0x%x", cmd, (int)pid, (unsigned)status);
    return -1;
}

int run_command(const char *cmd)
{
    int status = system(cmd);
    if (status == -1) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "system [%s] error: ", cmd);
        return -1;
    }
    return status_result(-1, status, cmd);
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Runs the command under /bin/sh with its standard output and standard error
// captured; both pipes are read together, so a child that fills one of them
// cannot stall the other. The texts are handed out (NULL when empty).
int run_capture(const char *cmd, char **out, char **err)
{
    if (out)
        *out = nullptr;
    if (err)
        *err = nullptr;
    int po[2], pe[2];
    if (pipe2(po, O_CLOEXEC) < 0)
        return -1;
    if (pipe2(pe, O_CLOEXEC) < 0) {
        close(po[0]);
        close(po[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(po[0]);
        close(po[1]);
        close(pe[0]);
        close(pe[1]);
        errno = e;
        return -1;
    }
    if (pid == 0) {
        dup2(po[1], STDOUT_FILENO);
        dup2(pe[1], STDERR_FILENO);
        for (int fd = 3; fd < 256; fd++)
            close(fd);
        execl("/bin/sh", "sh", "-c", cmd, (char *)nullptr);
        _exit(errno & 0xff);
    }
    close(po[1]);
    close(pe[1]);

    str_buf *bufs[2] = {str_buf_new(), str_buf_new()};
    int fds[2] = {po[0], pe[0]};
    while (fds[0] >= 0 || fds[1] >= 0) {
        struct pollfd pfd[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i] < 0 || !pfd[i].revents)
                continue;
            char chunk[4096];
            ssize_t n = read(fds[i], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                close_fd(fds[i]);
            else if (bufs[i])
                str_buf_append(bufs[i], chunk, (size_t)n);
        }
    }
    close_fd(fds[0]);
    close_fd(fds[1]);

    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    int result = w < 0 ? -1 : status_result(pid, status, cmd);

    char *texts[2];
    for (int i = 0; i < 2; i++)
        texts[i] = bufs[i] ? str_buf_detach(bufs[i]) : nullptr;
    if (out)
        *out = texts[0];
    else
        os_free(texts[0]);
    if (err)
        *err = texts[1];
    else
        os_free(texts[1]);
    return result;
}

}  // namespace

int os_system_exec(const char *cmd)
{
    PL_CHECK(cmd != NULL, -1);
    return run_command(cmd);
}

int os_system_run(const char *cmd)
{
    PL_CHECK(cmd != NULL, -1);
    int status = system(cmd);
    if (status == -1)
        ZV_LOG(L_ERR | +L_F_ERRNO, "system [%s] error: ", cmd);
    return status;
}

int os_system_fmt(const char *fmt, ...)
{
    PL_CHECK(fmt != NULL, -1);
    char cmd[8192];
    va_list ap;
    va_start(ap, fmt);
    int r = str_vsprintf_s(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    if (r < 0 || (size_t)r >= sizeof cmd)
        return -1;
    return os_system_exec(cmd);
}

int os_system_get_output(const char *cmd, int unused, char **out, char **err)
{
    (void)unused;
    PL_CHECK(cmd != NULL, -1);
    return run_capture(cmd, out, err);
}

int os_system_output_buf(const char *cmd, int unused, char *buf, size_t *size, char *err)
{
    PL_CHECK(cmd != NULL && buf != NULL && size != NULL && *size > 0 && err != NULL, -1);
    char *out_text = nullptr;
    char *err_text = nullptr;
    int r = os_system_get_output(cmd, unused, &out_text, &err_text);
    str_safecopy(buf, *size, out_text ? out_text : "");
    *size = strlen(buf) + 1;
    str_safecopy(err, OS_SYSTEM_ERR_SIZE, err_text ? err_text : "");
    str_trim(err);
    os_free(out_text);
    os_free(err_text);
    return r;
}

int os_system_dbg(const char *cmd, int unused)
{
    PL_CHECK(cmd != NULL, -1);
    char *out_text = nullptr;
    char *err_text = nullptr;
    int r = os_system_get_output(cmd, unused, &out_text, &err_text);
    LOGD("cmd=[%s] ret=%d\n", cmd, r);
    if (out_text)
        LOGD("info=[%s]\n", out_text);
    if (err_text)
        LOGD("err=[%s]\n", err_text);
    os_free(out_text);
    os_free(err_text);
    return r;
}
