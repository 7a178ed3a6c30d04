// Stream drivers 1 to 4: text in memory, temporary file, command output and
// open descriptor. Each keeps its private state in one record behind the
// driver handle.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_buf.h"
#include "libpal/vfile/zvfile_drv.h"
#include "libpal/vfile/zvfile_imp.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/vfile/zvfile_drv"

namespace {

// ---- 1: text in memory (also the reader of command output) ----

struct mem_rec {
    const char *text;
    int64_t pos;
    int64_t len;
    char *owned;  // command output: the captured text, freed at close
};

void *str_open(void *, const char *name, uint32_t, uint32_t *)
{
    mem_rec *r = (mem_rec *)os_zalloc(sizeof *r);
    if (!r)
        return nullptr;
    r->text = name;
    r->len = (int64_t)strlen(name);
    return r;
}

int str_close(void *h)
{
    mem_rec *r = (mem_rec *)h;
    os_free(r->owned);
    os_free(r);
    return 0;
}

int64_t str_seek(void *h, int64_t off, int whence)
{
    mem_rec *r = (mem_rec *)h;
    int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = r->pos;
        break;
    case SEEK_END:
        base = r->len;
        break;
    default:
        return r->pos;
    }
    // A position before the text is refused; one behind it reads as end.
    if ((off < 0 && base + off < 0) || (off > 0 && base > INT64_MAX - off))
        return -1;
    r->pos = base + off;
    return r->pos;
}

ssize_t str_read(void *h, void *buf, size_t len)
{
    mem_rec *r = (mem_rec *)h;
    if (r->pos >= r->len)
        return 0;
    size_t left = (size_t)(r->len - r->pos);
    size_t n = len < left ? len : left;
    memcpy(buf, r->text + r->pos, n);
    r->pos += (int64_t)n;
    return (ssize_t)n;
}

// ---- 2: temporary file ----

struct tmp_rec {
    FILE *fp;
    int last;  // 0 none, 1 read, 2 write: stdio needs a seek between them
};

void *tmp_open(void *, const char *, uint32_t, uint32_t *)
{
    tmp_rec *r = (tmp_rec *)os_zalloc(sizeof *r);
    if (!r)
        return nullptr;
    r->fp = tmpfile();
    if (!r->fp) {
        os_free(r);
        return nullptr;
    }
    return r;
}

int tmp_close(void *h)
{
    tmp_rec *r = (tmp_rec *)h;
    int rc = fclose(r->fp) == 0 ? 0 : -1;
    os_free(r);
    return rc;
}

void tmp_switch(tmp_rec *r, int op)
{
    if (r->last && r->last != op)
        fseeko(r->fp, 0, SEEK_CUR);
    r->last = op;
}

int64_t tmp_seek(void *h, int64_t off, int whence)
{
    tmp_rec *r = (tmp_rec *)h;
    r->last = 0;
    if (fseeko(r->fp, (off_t)off, whence) != 0)
        return -1;
    return (int64_t)ftello(r->fp);
}

ssize_t tmp_read(void *h, void *buf, size_t len)
{
    tmp_rec *r = (tmp_rec *)h;
    tmp_switch(r, 1);
    size_t n = fread(buf, 1, len, r->fp);
    if (n == 0 && ferror(r->fp)) {
        clearerr(r->fp);
        return -1;
    }
    return (ssize_t)n;
}

ssize_t tmp_write(void *h, const void *buf, size_t len)
{
    tmp_rec *r = (tmp_rec *)h;
    tmp_switch(r, 2);
    size_t n = fwrite(buf, 1, len, r->fp);
    if (n == 0 && len) {
        clearerr(r->fp);
        return -1;
    }
    return (ssize_t)n;
}

int tmp_flush(void *h)
{
    return fflush(((tmp_rec *)h)->fp) == 0 ? 0 : -1;
}

// ---- 3: command output ----

// Runs the command under /bin/sh and collects its standard output and
// standard error until both are closed; both pipes are read together so a
// chatty standard error cannot stall the command.
int run_capture(const char *cmd, char **out_text, char **err_text)
{
    *out_text = *err_text = nullptr;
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
        close(po[0]);
        close(po[1]);
        close(pe[0]);
        close(pe[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(po[1], 1);
        dup2(pe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        execl("/bin/sh", "sh", "-c", cmd, (char *)nullptr);
        _exit(errno ? errno : 127);
    }
    close(po[1]);
    close(pe[1]);
    str_buf *bo = str_buf_new(), *be = str_buf_new();
    struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    str_buf *bufs[2] = {bo, be};
    int open_count = 2;
    bool ok = bo && be;
    while (open_count > 0) {
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
                continue;
            }
            if (ok && str_buf_append(bufs[i], chunk, (size_t)n) < 0)
                ok = false;
        }
    }
    for (auto &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ok) {
        str_buf_free(bo);
        str_buf_free(be);
        return -1;
    }
    *out_text = str_buf_detach_or_empty(bo);
    *err_text = str_buf_detach_or_empty(be);
    if (!*out_text || !*err_text) {
        os_free(*out_text);
        os_free(*err_text);
        *out_text = *err_text = nullptr;
        return -1;
    }
    return 0;
}

void *cmd_open(void *, const char *name, uint32_t, uint32_t *)
{
    char *out, *err;
    if (!name[0] || run_capture(name, &out, &err) < 0)
        return nullptr;
    mem_rec *r = (mem_rec *)os_zalloc(sizeof *r);
    if (!r) {
        os_free(out);
        os_free(err);
        return nullptr;
    }
    // The captured output, or the error text when the output is empty.
    if (out[0]) {
        r->owned = out;
        os_free(err);
    } else {
        r->owned = err;
        os_free(out);
    }
    r->text = r->owned;
    r->len = (int64_t)strlen(r->owned);
    return r;
}

// ---- 4: open descriptor ----

int fd_of(void *h)
{
    return (int)((intptr_t)h - 1);
}

int fd_close(void *h)
{
    return close(fd_of(h)) == 0 ? 0 : -1;
}

int64_t fd_seek(void *h, int64_t off, int whence)
{
    off_t r = lseek(fd_of(h), (off_t)off, whence);
    return r < 0 ? -1 : (int64_t)r;
}

ssize_t fd_read(void *h, void *buf, size_t len)
{
    for (;;) {
        ssize_t r = read(fd_of(h), buf, len);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

ssize_t fd_write(void *h, const void *buf, size_t len)
{
    for (;;) {
        ssize_t r = write(fd_of(h), buf, len);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

int fd_flush(void *h)
{
    return fsync(fd_of(h)) == 0 ? 0 : -1;
}

} // namespace

const zvfile_drv zvfile_drv_str = {nullptr, nullptr, str_open, str_close, str_seek, str_read, nullptr, nullptr, nullptr};
const zvfile_drv zvfile_drv_tmp = {nullptr, nullptr, tmp_open, tmp_close, tmp_seek, tmp_read, tmp_write, tmp_flush, nullptr};
const zvfile_drv zvfile_drv_popen = {nullptr, nullptr, cmd_open, str_close, str_seek, str_read, nullptr, nullptr, nullptr};
const zvfile_drv zvfile_drv_fd = {nullptr, nullptr, nullptr, fd_close, fd_seek, fd_read, fd_write, fd_flush, nullptr};

void *zvfile_fd_handle(int fd)
{
    return (void *)(intptr_t)(fd + 1);
}

int zvfile_drv_fileno(ZVFILE *f)
{
    if (f->drv.read == zvfile_drv_fd.read || f->drv.write == zvfile_drv_fd.write)
        return fd_of(f->handle);
    if (f->drv.read == zvfile_drv_tmp.read)
        return fileno(((tmp_rec *)f->handle)->fp);
    return zvfile_file_drv_fileno(f);
}
