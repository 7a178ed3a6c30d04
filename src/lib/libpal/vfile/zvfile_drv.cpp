// Stream drivers 1 to 4: text in memory, temporary file, command output and
// open descriptor. Each keeps its private state in one record behind the
// driver handle.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/posix/os_popen.h"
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

void *cmd_open(void *, const char *name, uint32_t, uint32_t *)
{
    if (!name[0])
        return nullptr;
    // The runner reads output and errors together, so a command that
    // writes much to both cannot stall.
    char *out = nullptr, *err = nullptr;
    int rc = os_system_popen_sh(name, 0, &out, &err);
    if (rc == -1 && !out && !err)
        return nullptr;
    mem_rec *r = (mem_rec *)os_zalloc(sizeof *r);
    // The captured output, or the error text when the output is empty.
    char *keep = out ? out : err;
    os_free(keep == out ? err : out);
    if (!keep)
        keep = os_strdup_empty();
    if (!r || !keep) {
        os_free(keep);
        os_free(r);
        return nullptr;
    }
    r->owned = keep;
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
