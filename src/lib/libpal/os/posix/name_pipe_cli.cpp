#include <fcntl.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_pipe.h"
#include "libpal/os/posix/name_pipe_imp.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/name_pipe_cli"

// Opens one end; a failure is logged at dbg (a client probing for a server
// that is not there is no error of this process).
static int open_end(const char *name, int idx, int flags)
{
    char *path = name_pipe_path_new(name, idx);
    if (!path)
        return -1;
    int fd = name_pipe_open(path, flags);
    if (fd < 0)
        ZV_LOG(L_DBG | +L_F_ERRNO, "open [%s] error: ", path);
    os_free(path);
    return fd;
}

os_name_pipe_cli *os_name_pipe_cli_open(const char *name)
{
    int wfd = open_end(name, 0, O_WRONLY);
    if (wfd < 0)
        return nullptr;
    int rfd = open_end(name, 1, O_RDONLY);
    if (rfd < 0) {
        close(wfd);
        return nullptr;
    }
    auto *c = static_cast<os_name_pipe_cli *>(os_malloc(sizeof(os_name_pipe_cli)));
    if (!c) {
        close(wfd);
        close(rfd);
        return nullptr;
    }
    c->wfd = wfd;
    c->rfd = rfd;
    return c;
}

ssize_t os_name_pipe_cli_read(os_name_pipe_cli *c, void *buf, size_t len)
{
    PL_CHECK(c != NULL, -1);
    return read(c->rfd, buf, len);
}

ssize_t os_name_pipe_cli_write(os_name_pipe_cli *c, const void *buf, size_t len)
{
    PL_CHECK(c != NULL, -1);
    return write(c->wfd, buf, len);
}

int os_name_pipe_cli_close(os_name_pipe_cli *c)
{
    if (!c)
        return 0;
    close(c->wfd);
    close(c->rfd);
    os_free(c);
    return 0;
}
