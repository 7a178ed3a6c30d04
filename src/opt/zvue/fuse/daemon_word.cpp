#include "opt/zvue/fuse/daemon_word.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "libpal/string/str_safe.h"

namespace {

// The longest word: one write, which the pipe takes whole.
constexpr size_t kWordMax = PIPE_BUF;

// The write end, in the process that daemonizes; -1 when nobody waits.
int g_word_fd = -1;

// The foreground side: the word, within the bound; 0 when the daemon
// mounted, -1 with its reason in err otherwise.
int await_word(int fd, pid_t child, char *err, size_t err_size)
{
    constexpr int kWordMs = 60000;
    char buf[kWordMax + 1];
    size_t got = 0;
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        const int pr = poll(&p, 1, kWordMs);
        if (pr == 0) {
            str_safecopy(err, err_size, "the daemon did not report its mount in time");
            break;
        }
        if (pr < 0 && errno == EINTR)
            continue;
        const ssize_t r = pr < 0 ? -1 : read(fd, buf + got, sizeof buf - 1 - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0) {
            got += static_cast<size_t>(r);
            if (got < sizeof buf - 1)
                continue;
        }
        break;
    }
    close(fd);
    waitpid(child, nullptr, 0);  // the first fork of the daemon ends at once
    buf[got] = '\0';
    if (got > 0 && buf[0] == '0')
        return 0;
    if (got > 1)
        str_safecopy_trunc(err, err_size, buf + 1);
    else if (!err[0])
        str_safecopy(err, err_size, "the daemon ended before it mounted");
    return -1;
}

} // namespace

int daemon_word_fork(int *word, char *err, size_t err_size)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        str_sprintf_s2(err, err_size, "pipe: %s", strerror(errno));
        return -1;
    }
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        str_sprintf_s2(err, err_size, "fork: %s", strerror(errno));
        return -1;
    }
    if (child > 0) {
        close(fds[1]);
        *word = await_word(fds[0], child, err, err_size);
        return 1;
    }
    close(fds[0]);
    g_word_fd = fds[1];
    return 0;
}

void daemon_word_tell(const char *err)
{
    if (g_word_fd < 0)
        return;
    char msg[kWordMax + 1];
    const int n = snprintf(msg, sizeof msg, "%s%s", err ? "1" : "0", err ? err : "");
    ssize_t w = write(g_word_fd, msg, static_cast<size_t>(n < 0 ? 0 : std::min<int>(n, sizeof msg - 1)));
    (void)w;
    close(g_word_fd);
    g_word_fd = -1;
}
