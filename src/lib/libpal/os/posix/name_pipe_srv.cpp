#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_pipe.h"
#include "libpal/os/posix/name_pipe_imp.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/name_pipe_srv"

const char *os_name_pipe_dir(void)
{
    return "/tmp";
}

char *name_pipe_path_new(const char *name, int idx)
{
    if (!name || !*name || strchr(name, '/')) {
        errno = EINVAL;
        return nullptr;
    }
    char *path = nullptr;
    if (os_asprintf(&path, idx ? "%s/%s_1" : "%s/%s_0", os_name_pipe_dir(), name) < 0) {
        errno = ENOMEM;
        return nullptr;
    }
    return path;
}

static bool own_fifo(const struct stat &st)
{
    return S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
}

int name_pipe_open(const char *path, int flags)
{
    // Checked before the open too: opening a FIFO blocks until its other end
    // comes, and a foreign one must not hold us there.
    struct stat pre;
    if (lstat(path, &pre) == 0 && !own_fifo(pre)) {
        errno = EPERM;
        return -1;
    }
    // A signal while the open waits for the other end is no failure.
    int fd;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !own_fifo(st)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Makes the FIFO at `path` exist, private to us. One that already exists is
// taken only when it is our own FIFO; its mode is narrowed to the owner.
static int make_fifo(const char *path)
{
    if (mkfifo(path, 0600) == 0)
        return 0;
    if (errno != EEXIST) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "mkfifo [%s] error: ", path);
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "stat [%s] error: ", path);
        return -1;
    }
    if (!own_fifo(st)) {
        LOGE("[%s] is not a pipe of this user, refused\n", path);
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 0077) && chmod(path, 0600) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "chmod [%s] error: ", path);
        return -1;
    }
    return 0;
}

os_name_pipe *os_name_pipe_names(const char *name)
{
    auto *p = static_cast<os_name_pipe *>(os_zalloc(sizeof(os_name_pipe)));
    if (!p) {
        errno = ENOMEM;
        return nullptr;
    }
    p->rfd = -1;
    p->wfd = -1;
    p->path0 = name_pipe_path_new(name, 0);
    p->path1 = p->path0 ? name_pipe_path_new(name, 1) : nullptr;
    if (!p->path1 || make_fifo(p->path0) != 0 || make_fifo(p->path1) != 0) {
        const int eno = errno;
        os_name_pipe_srv_close(p);
        errno = eno;
        return nullptr;
    }
    return p;
}

int os_name_pipe_srv_wait_connect(os_name_pipe *p)
{
    PL_CHECK(p != NULL, -1);
    int rfd = name_pipe_open(p->path0, O_RDONLY);
    if (rfd < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "open [%s] error: ", p->path0);
        return -1;
    }
    int wfd = name_pipe_open(p->path1, O_WRONLY);
    if (wfd < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "open [%s] error: ", p->path1);
        close(rfd);
        return -1;
    }
    p->rfd = rfd;
    p->wfd = wfd;
    return 0;
}

int os_name_pipe_srv_wait(os_name_pipe *p)
{
    PL_CHECK(p != NULL, 0);
    if (p->rfd < 0)
        os_name_pipe_srv_wait_connect(p);
    return p->rfd >= 0 ? 1 : 0;
}

ssize_t os_name_pipe_srv_read(os_name_pipe *p, void *buf, size_t len)
{
    PL_CHECK(p != NULL, -1);
    return read(p->rfd, buf, len);
}

ssize_t os_name_pipe_srv_write(os_name_pipe *p, const void *buf, size_t len)
{
    PL_CHECK(p != NULL, -1);
    return write(p->wfd, buf, len);
}

int os_name_pipe_srv_close(os_name_pipe *p)
{
    if (!p)
        return 0;
    os_free(p->path0);
    os_free(p->path1);
    if (p->rfd >= 0)
        close(p->rfd);
    if (p->wfd >= 0)
        close(p->wfd);
    os_free(p);
    return 0;
}

int os_name_pipe_srv_stub_fail(void *any)
{
    return -1;
}

int os_name_pipe_srv_stub_ok(void *any)
{
    return 0;
}
