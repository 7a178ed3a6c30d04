// Buffered streams over interchangeable drivers. The buffer states are idle,
// reading (rpos/rend set) and writing (wbase/wpos/wend set); entering one
// state leaves the other. Inner helpers named *_unlocked run under the lock
// the public operation already holds.
#include "libpal/vfile/zvfile.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <utility>

#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libpal/os/os_assert.h"
#include "libpal/vfile/zvfile_drv.h"
#include "libpal/vfile/zvfile_imp.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/vfile/zvfile"

ZVFILE *zv_stdin;
ZVFILE *zv_stdout;
ZVFILE *zv_stderr;

static uint32_t g_bsize = ZVFILE_DEF_BSIZE;
static zvfile_crypt_open_fn g_crypt_open;
static zvfile_crypt_close_fn g_crypt_close;
static zvfile_crypt_do_fn g_crypt_do;

namespace {

// Takes the stream's lock for the scope; a NULL stream or a wrong magic is fatal.
class StreamLock {
public:
    explicit StreamLock(ZVFILE *f) : f_(f)
    {
        PL_CHECK_FATAL_TXT(f != nullptr, "f!=NULL");
        PL_CHECK_FATAL_TXT(f->magic == VFILE_MAGIC, "f->magic==VFILE_MAGIC");
        if (f->lock)
            mutex_lock(f->lock);
    }
    ~StreamLock()
    {
        if (f_->lock)
            mutex_unlock(f_->lock);
    }
    StreamLock(const StreamLock &) = delete;
    StreamLock &operator=(const StreamLock &) = delete;

private:
    ZVFILE *f_;
};

bool is_reading(const ZVFILE *f)
{
    return f->rpos != nullptr;
}

bool is_writing(const ZVFILE *f)
{
    return f->wbase != nullptr;
}

size_t unread(const ZVFILE *f)
{
    return is_reading(f) ? (size_t)(f->rend - f->rpos) : 0;
}

void drop_read(ZVFILE *f)
{
    f->rpos = f->rend = nullptr;
}

void drop_write(ZVFILE *f)
{
    f->wbase = f->wpos = f->wend = nullptr;
}

int64_t drv_seek(ZVFILE *f, int64_t off, int whence)
{
    if (!f->drv.seek || !f->handle)
        return -1;
    return f->drv.seek(f->handle, off, whence);
}

// The driver's offset for the crypt transform of the next piece.
bool crypt_offset(ZVFILE *f, bool writing, int64_t *off)
{
    if (writing && (f->flags & ZVF_APPEND))
        *off = drv_seek(f, 0, SEEK_END);
    else
        *off = drv_seek(f, 0, SEEK_CUR);
    return *off >= 0;
}

ssize_t drv_write(ZVFILE *f, const uint8_t *p, size_t n)
{
    if (!f->drv.write || !f->handle)
        return -1;
    return f->drv.write(f->handle, p, n);
}

// One driver write of a piece, with the crypt transform (on a copy, the
// caller's bytes stay as they are) and the line-end conversion. Returns the
// count of source bytes taken, or -1.
ssize_t raw_write(ZVFILE *f, const uint8_t *p, size_t n)
{
    if (n == 0)
        return 0;
    if (!f->crypt && !(f->flags & ZVF_CRLF))
        return drv_write(f, p, n);
    uint8_t work[8192];
    size_t used = 0, w = 0;
    // Convert into the work buffer; send when it holds 8191 bytes or more.
    while (used < n) {
        size_t take_from = used;
        w = 0;
        while (used < n && w < sizeof work - 1) {
            if ((f->flags & ZVF_CRLF) && p[used] == '\n') {
                if (w + 2 > sizeof work - 1 + 1)
                    break;
                work[w++] = '\r';
            }
            work[w++] = p[used++];
        }
        if (f->crypt) {
            int64_t off;
            if (!crypt_offset(f, true, &off))
                return take_from ? (ssize_t)take_from : -1;
            g_crypt_do(f->crypt, 1, work, w, off);
        }
        size_t sent = 0;
        while (sent < w) {
            ssize_t r = drv_write(f, work + sent, w - sent);
            if (r <= 0)
                return take_from ? (ssize_t)take_from : -1;
            sent += (size_t)r;
        }
    }
    return (ssize_t)n;
}

ssize_t raw_read(ZVFILE *f, uint8_t *dst, size_t n)
{
    if (!f->drv.read || !f->handle)
        return -1;
    int64_t off = 0;
    if (f->crypt && !crypt_offset(f, false, &off))
        return -1;
    ssize_t r = f->drv.read(f->handle, dst, n);
    if (r > 0 && f->crypt)
        g_crypt_do(f->crypt, 0, dst, (size_t)r, off);
    return r;
}

} // namespace

// Writes the buffered bytes, then the caller's bytes. On success the buffer
// is empty and `len` is returned; on failure the write buffer is dropped, the
// error flag set, *failed set, and the part of the caller's bytes already
// written returned (0 while buffered bytes were pending).
size_t zvfile_comm_write(ZVFILE *f, const void *data, size_t len, bool *failed)
{
    *failed = false;
    struct piece {
        const uint8_t *p;
        size_t n;
    } pieces[2] = {{f->wbase, is_writing(f) ? (size_t)(f->wpos - f->wbase) : 0},
                   {(const uint8_t *)data, data ? len : 0}};
    for (int i = 0; i < 2; i++) {
        size_t done = 0;
        while (done < pieces[i].n) {
            ssize_t r = raw_write(f, pieces[i].p + done, pieces[i].n - done);
            if (r <= 0) {
                drop_write(f);
                f->flags |= ZVF_ERR;
                *failed = true;
                return i == 0 ? 0 : done;
            }
            done += (size_t)r;
        }
    }
    if (is_writing(f))
        f->wpos = f->wbase;
    return len;
}

// Writes out pending output; 0 or -1.
static int flush_write_unlocked(ZVFILE *f)
{
    if (!is_writing(f) || f->wpos == f->wbase)
        return 0;
    bool failed;
    zvfile_comm_write(f, nullptr, 0, &failed);
    return failed ? -1 : 0;
}

// Gives unread buffered input back to the driver position.
static void unread_back_unlocked(ZVFILE *f)
{
    size_t n = unread(f);
    if (n)
        drv_seek(f, -(int64_t)n, SEEK_CUR);
    drop_read(f);
}

static int flush_unlocked(ZVFILE *f)
{
    int rc = flush_write_unlocked(f);
    if (rc < 0)
        return -1;
    unread_back_unlocked(f);
    drop_write(f);
    return 0;
}

static bool enter_write(ZVFILE *f)
{
    if (is_writing(f))
        return true;
    if (f->flags & ZVF_NO_WRITE) {
        f->flags |= ZVF_ERR;
        return false;
    }
    // The driver position is ahead of the stream position by the unread
    // count; give it back so the write lands where the reader stood.
    unread_back_unlocked(f);
    f->wbase = f->wpos = f->buf;
    f->wend = f->buf + f->bsize;
    return true;
}

static bool enter_read(ZVFILE *f)
{
    if (is_writing(f)) {
        if (flush_write_unlocked(f) < 0)
            return false;
        drop_write(f);
    }
    if (f->flags & ZVF_NO_READ) {
        f->flags |= ZVF_ERR;
        return false;
    }
    if (!is_reading(f))
        f->rpos = f->rend = f->buf;
    return !(f->flags & ZVF_EOF);
}

// Reads n bytes for the caller: n - 1 straight into dst, then one buffer fill
// whose first byte completes dst. A refill of one byte goes to the buffer
// alone, and bytes already delivered are counted even when the fill fails.
// Returns the count delivered; 0 with end of file or the error flag set.
size_t zvfile_comm_read(ZVFILE *f, void *dst, size_t n)
{
    uint8_t *d = (uint8_t *)dst;
    if (n == 0)
        return 0;
    size_t direct = f->bsize ? n - 1 : n;
    if (direct) {
        ssize_t r = raw_read(f, d, direct);
        if (r <= 0) {
            f->flags |= r == 0 ? ZVF_EOF : ZVF_ERR;
            return 0;
        }
        if ((size_t)r < direct || !f->bsize)
            return (size_t)r;
    }
    ssize_t r = raw_read(f, f->buf, f->bsize);
    if (r <= 0) {
        f->flags |= r == 0 ? ZVF_EOF : ZVF_ERR;
        f->rpos = f->rend = f->buf;
        return direct;
    }
    d[direct] = f->buf[0];
    f->rpos = f->buf + 1;
    f->rend = f->buf + r;
    return n;
}

// ---- stream objects ----

ZVFILE *zvfile_new(const zvfile_drv *drv, uint32_t sflags, int32_t lbf)
{
    ZVFILE *f = (ZVFILE *)os_zalloc(sizeof(ZVFILE) + g_bsize);
    if (!f)
        return nullptr;
    f->lock = mutex_malloc();
    if (!f->lock) {
        os_free(f);
        return nullptr;
    }
    f->magic = VFILE_MAGIC;
    f->flags = sflags;
    if (drv)
        f->drv = *drv;
    f->buf = (uint8_t *)(f + 1);
    f->bsize = g_bsize;
    f->lbf = lbf;
    f->owns = 1;
    if (!(sflags & ZVF_NO_WRITE) && zvfile_list_add(f) < 0) {
        mutex_free(f->lock);
        os_free(f);
        return nullptr;
    }
    return f;
}

int zvfile_mode_parse(const char *mode, int share, uint32_t *oflags, uint32_t *sflags)
{
    if (!mode)
        return -1;
    uint32_t of, sf;
    switch (mode[0]) {
    case 'r':
        of = ZVO_READ;
        sf = ZVF_NO_WRITE;
        break;
    case 'w':
        of = ZVO_WRITE | ZVO_CREATE | ZVO_TRUNC;
        sf = ZVF_NO_READ;
        break;
    case 'a':
        of = ZVO_WRITE | ZVO_CREATE | ZVO_APPEND;
        sf = ZVF_NO_READ | ZVF_APPEND;
        break;
    default:
        return -1;
    }
    bool plus = false;
    for (const char *p = mode + 1; *p; p++) {
        if (*p == 'b' && !(sf & ZVF_BINARY))
            sf |= ZVF_BINARY;
        else if (*p == 't' && !(sf & ZVF_BINARY))
            continue;
        else if (*p == '+' && !plus) {
            plus = true;
            of = (of & ~(uint32_t)(ZVO_READ | ZVO_WRITE | ZVO_RDWR)) | ZVO_RDWR;
            sf &= ~(uint32_t)(ZVF_NO_READ | ZVF_NO_WRITE);
        } else
            break;
    }
    switch (share) {
    case 16:
        break;
    case 32:
        of |= ZVO_SHARE_READ | ZVO_SHARE_DELETE;
        break;
    case 48:
        of |= ZVO_SHARE_WRITE | ZVO_SHARE_DELETE;
        break;
    case 64:
        of |= ZVO_SHARE_READ | ZVO_SHARE_WRITE | ZVO_SHARE_DELETE;
        break;
    case 128:
        if ((of & (ZVO_READ | ZVO_WRITE | ZVO_RDWR)) == ZVO_READ)
            of |= ZVO_SHARE_READ;
        break;
    default:
        return -1;
    }
    *oflags = of;
    *sflags = sf;
    return 0;
}

// A new stream over a handle just opened through drv; the handle is closed
// again when the stream cannot be made.
static ZVFILE *stream_over(const zvfile_drv *drv, uint32_t sflags, void *h)
{
    ZVFILE *f = zvfile_new(drv, sflags, -1);
    if (!f) {
        if (drv->close)
            drv->close(h);
        return nullptr;
    }
    f->handle = h;
    return f;
}

ZVFILE *zvfile_open_type(int type, const char *name, const char *mode, int share)
{
    zvfile_check_api();
    const zvfile_drv *drv = zvfile_drv_get(type);
    if (!drv || !drv->open)
        return nullptr;
    uint32_t of, sf;
    if (zvfile_mode_parse(mode, share, &of, &sf) < 0)
        return nullptr;
    void *h = drv->open(drv->ctx, name ? name : "", of, &sf);
    return h ? stream_over(drv, sf, h) : nullptr;
}

ZVFILE *zvfile_open_str(const char *text)
{
    return zvfile_open_type(ZVFILE_DRV_STR, text, "r", 32);
}

ZVFILE *zvfile_tmpfile(void)
{
    // Read and write: a temporary file nobody can write is of no use.
    return zvfile_open_type(ZVFILE_DRV_TMP, "", "w+", 32);
}

ZVFILE *zvfile_popen(const char *cmd, const char *mode)
{
    return zvfile_open_type(ZVFILE_DRV_POPEN, cmd, mode, 32);
}

ZVFILE *zvfile_hopen(void *handle, int type, int owns, const char *mode)
{
    zvfile_check_api();
    const zvfile_drv *drv = zvfile_drv_get(type);
    if (!drv)
        return nullptr;
    uint32_t of, sf;
    if (zvfile_mode_parse(mode, 32, &of, &sf) < 0)
        return nullptr;
    ZVFILE *f = zvfile_new(drv, sf, -1);
    if (!f)
        return nullptr;
    f->handle = handle;
    f->owns = owns ? 1 : 0;
    return f;
}

ZVFILE *zvfile_fdopen(int fd, const char *mode)
{
    if (fd < 0)
        return nullptr;
    return zvfile_hopen(zvfile_fd_handle(fd), ZVFILE_DRV_FD, 1, mode);
}

static bool name_is_vol_index(const char *name)
{
    return name && name[0] >= '0' && name[0] <= '9' && name[1] == ':';
}

static ZVFILE *open_by_name(const char *name, const char *mode, int share, const zvfile_drv *given)
{
    zvfile_check_api();
    if (!name)
        return nullptr;
    uint32_t of, sf;
    if (zvfile_mode_parse(mode, share, &of, &sf) < 0)
        return nullptr;
    char path[8192];  // room for a carried query item
    if (zvfile_name_path(name, path, sizeof path) < 0)
        return nullptr;
    const zvfile_drv *drv = given;
    void *h = nullptr, *vol = nullptr;
    if (given) {
        if (zvfile_name_carry_type(name, path, sizeof path))
            of |= ZVO_TYPE_QUERY;
        if (!drv->open)
            return nullptr;
        h = drv->open(drv->ctx, path, of, &sf);
    } else {
        drv = zvfile_file_drv();
        void *vh = zvfile_vfs_open(name, of, &drv, &vol);
        if (!vh)
            return nullptr;
        if (vh != (void *)-1)
            h = vh;
        else if (drv->open)
            h = drv->open(drv->ctx, path, of, &sf);
    }
    if (!h)
        return nullptr;
    ZVFILE *f = stream_over(drv, sf, h);
    if (!f) {
        if (vol && !name_is_vol_index(name) && drv->umount)
            drv->umount(vol);
        return nullptr;
    }
    f->vol = vol;
    if (name_is_vol_index(name))
        f->flags |= ZVF_VOL_KEEP;
    if (g_crypt_open) {
        char alg[4096], key[4096];
        zvfile_name_query(name, "alg", alg, sizeof alg);
        zvfile_name_query(name, "key", key, sizeof key);
        if (key[0] && zvfile_crypt_open(f, alg, key) < 0) {
            zvfile_fclose(f);
            return nullptr;
        }
    }
    return f;
}

ZVFILE *zvfopen(const char *name, const char *mode, int share)
{
    return open_by_name(name, mode, share, nullptr);
}

ZVFILE *zvfile_fopen(const char *name, const char *mode)
{
    return open_by_name(name, mode, 48, nullptr);
}

ZVFILE *zvfile_fopen_drv(const char *name, const char *mode, const zvfile_drv *drv)
{
    return open_by_name(name, mode, 48, drv);
}

int zvfile_fclose(ZVFILE *f)
{
    PL_CHECK_FATAL_TXT(f != nullptr, "f!=NULL");
    PL_CHECK_FATAL_TXT(f->magic == VFILE_MAGIC, "f->magic==VFILE_MAGIC");
    // Off the list first: a flush of every stream must never reach a
    // stream whose lock is being torn down.
    if (!(f->flags & ZVF_NO_WRITE))
        zvfile_list_del(f);
    int rc = 0;
    {
        StreamLock lk(f);
        if (f->handle) {
            // Buffered output is written also when the handle belongs to
            // someone else; only the close is left to the owner.
            if (flush_unlocked(f) < 0)
                rc = -1;
            if (f->owns && f->drv.close) {
                int r = f->drv.close(f->handle);
                if (r < 0 && rc == 0)
                    rc = r;
            }
            f->handle = nullptr;
        }
        if (f->vol && !(f->flags & ZVF_VOL_KEEP)) {
            if (f->drv.umount)
                f->drv.umount(f->vol);
            f->vol = nullptr;
        }
    }
    if (f->crypt && g_crypt_close)
        g_crypt_close(f->crypt);
    f->crypt = nullptr;
    mutex_free(f->lock);
    f->lock = nullptr;
    f->magic = 0;
    zvfile_std_forget(f);
    os_free(f);
    return rc;
}

ZVFILE *zvfile_freopen(const char *name, const char *mode, ZVFILE *f)
{
    {
        StreamLock lk(f);
        flush_unlocked(f);
    }
    ZVFILE *nf = name ? zvfile_fopen(name, mode) : nullptr;
    if (!nf) {
        zvfile_fclose(f);
        return nullptr;
    }
    // Both stream objects stay where they are (other code may hold the
    // old pointer); the old handle travels into the new object, which is
    // then closed. The write-list membership follows the new flags.
    bool was_listed = !(f->flags & ZVF_NO_WRITE);
    bool now_listed = !(nf->flags & ZVF_NO_WRITE);
    {
        StreamLock lk(f);
        StreamLock lk2(nf);
        std::swap(f->handle, nf->handle);
        if (f->handle == nf->handle)
            nf->handle = nullptr;
        std::swap(f->vol, nf->vol);
        std::swap(f->spare, nf->spare);
        uint32_t of = f->flags, nfl = nf->flags;
        f->flags = (nfl & ~(uint32_t)ZVF_KEEP) | (of & ZVF_KEEP);
        nf->flags = of;
        std::swap(f->drv, nf->drv);
        uint32_t owns = f->owns;
        f->owns = nf->owns;
        nf->owns = owns;
        drop_read(f);
        drop_write(f);
        f->flags &= ~(uint32_t)(ZVF_EOF | ZVF_ERR);
    }
    zvfile_list_del(nf);
    if (was_listed != now_listed) {
        if (now_listed)
            zvfile_list_add(f);
        else
            zvfile_list_del(f);
    }
    zvfile_fclose(nf);
    return f;
}

// ---- writing ----

static size_t fwrite_unlocked(const void *buf, size_t total, ZVFILE *f)
{
    if (!enter_write(f))
        return 0;
    const uint8_t *p = (const uint8_t *)buf;
    size_t room = (size_t)(f->wend - f->wpos);
    bool failed;
    if (total > room)
        return zvfile_comm_write(f, p, total, &failed);
    if (f->lbf >= 0) {
        const uint8_t *last = nullptr;
        for (size_t i = total; i-- > 0;) {
            if (p[i] == (uint8_t)f->lbf) {
                last = p + i;
                break;
            }
        }
        if (last) {
            size_t head = (size_t)(last - p) + 1;
            size_t w = zvfile_comm_write(f, p, head, &failed);
            if (failed)
                return w;
            memcpy(f->wpos, p + head, total - head);
            f->wpos += total - head;
            return total;
        }
    }
    memcpy(f->wpos, p, total);
    f->wpos += total;
    return total;
}

size_t zvfile_fwrite(const void *buf, size_t size, size_t count, ZVFILE *f)
{
    StreamLock lk(f);
    if (size == 0 || count == 0 || !buf)
        return 0;
    if (count > SIZE_MAX / size) {
        f->flags |= ZVF_ERR;
        return 0;
    }
    size_t w = fwrite_unlocked(buf, size * count, f);
    return w / size;
}

int zvfile_fputc(int c, ZVFILE *f)
{
    uint8_t b = (uint8_t)c;
    StreamLock lk(f);
    return fwrite_unlocked(&b, 1, f) == 1 ? b : -1;
}

int zvfile_fputs(const char *s, ZVFILE *f)
{
    StreamLock lk(f);
    size_t n = strlen(s);
    return fwrite_unlocked(s, n, f) == n ? 0 : -1;
}

int zvfile_fputline(const char *s, ZVFILE *f)
{
    StreamLock lk(f);
    size_t n = strlen(s);
    if (fwrite_unlocked(s, n, f) != n)
        return -1;
    return fwrite_unlocked("\n", 1, f) == 1 ? 0 : -1;
}

int zvfile_vfprintf(ZVFILE *f, const char *fmt, va_list ap)
{
    char local[1024];
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(local, sizeof local, fmt, aq);
    va_end(aq);
    if (n < 0)
        return n;
    char *text = local;
    if ((size_t)n >= sizeof local) {
        if (os_vasprintf(&text, fmt, ap) < 0)
            return -1;
    }
    {
        StreamLock lk(f);
        if (fwrite_unlocked(text, (size_t)n, f) != (size_t)n)
            n = -1;
    }
    if (text != local)
        os_free(text);
    return n;
}

int zvfile_fprintf(ZVFILE *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = zvfile_vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int zvfile_putchar(int c)
{
    return zvfile_fputc(c, zv_stdout);
}

int zvfile_puts(const char *s)
{
    return zvfile_fputline(s, zv_stdout);
}

int zvfile_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = zvfile_vfprintf(zv_stdout, fmt, ap);
    va_end(ap);
    return n;
}

int zvfile_fflush(ZVFILE *f)
{
    if (!f)
        return zvfile_list_flush_all();
    StreamLock lk(f);
    return flush_unlocked(f);
}

int zvfile_flush_locked(ZVFILE *f)
{
    StreamLock lk(f);
    return flush_unlocked(f);
}

// ---- reading ----

static int fgetc_unlocked(ZVFILE *f)
{
    for (;;) {
        int c;
        if (is_reading(f) && f->rpos < f->rend) {
            c = *f->rpos++;
        } else {
            if (!enter_read(f))
                return -1;
            uint8_t b;
            if (zvfile_comm_read(f, &b, 1) != 1)
                return -1;
            c = b;
        }
        if (c == '\r' && !(f->flags & ZVF_BINARY))
            continue;
        return c;
    }
}

int zvfile_fgetc(ZVFILE *f)
{
    StreamLock lk(f);
    return fgetc_unlocked(f);
}

size_t zvfile_fread(void *buf, size_t size, size_t count, ZVFILE *f)
{
    StreamLock lk(f);
    if (size == 0 || count == 0 || !buf)
        return 0;
    if (count > SIZE_MAX / size) {
        f->flags |= ZVF_ERR;
        return 0;
    }
    size_t total = size * count, got = 0;
    uint8_t *d = (uint8_t *)buf;
    if (!(f->flags & ZVF_BINARY)) {
        while (got < total) {
            int c = fgetc_unlocked(f);
            if (c < 0)
                break;
            d[got++] = (uint8_t)c;
        }
        return got / size;
    }
    bool ok = enter_read(f);
    size_t have = unread(f);
    if (!ok && !have)
        return 0;
    if (have) {
        got = have < total ? have : total;
        memcpy(d, f->rpos, got);
        f->rpos += got;
    }
    while (got < total && !(f->flags & (ZVF_EOF | ZVF_ERR))) {
        size_t r = zvfile_comm_read(f, d + got, total - got);
        if (r == 0)
            break;
        got += r;
    }
    return got / size;
}

char *zvfile_fgets(char *buf, int size, ZVFILE *f)
{
    StreamLock lk(f);
    if (size <= 0 || !buf)
        return nullptr;
    if (size == 1) {
        buf[0] = '\0';
        return buf;
    }
    uint32_t err_before = f->flags & ZVF_ERR;
    size_t n = 0, max = (size_t)size - 1;
    while (n < max) {
        size_t have = unread(f);
        if (have) {
            size_t take = have < max - n ? have : max - n;
            const uint8_t *nl = (const uint8_t *)memchr(f->rpos, '\n', take);
            if (nl)
                take = (size_t)(nl - f->rpos) + 1;
            memcpy(buf + n, f->rpos, take);
            f->rpos += take;
            n += take;
            if (nl)
                break;
            continue;
        }
        int c = fgetc_unlocked(f);
        if (c < 0)
            break;
        buf[n++] = (char)c;
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    if (n == 0 || (!err_before && (f->flags & ZVF_ERR)))
        return nullptr;
    return buf;
}

int zvfile_ungetc(int c, ZVFILE *f)
{
    if (c == -1)
        return -1;
    StreamLock lk(f);
    if (!is_reading(f)) {
        if (is_writing(f)) {
            if (flush_write_unlocked(f) < 0)
                return -1;
            drop_write(f);
        }
        f->rpos = f->rend = f->buf;
    }
    if (f->rpos <= f->buf - ZVFILE_UNGET_ROOM)
        return -1;
    *--f->rpos = (uint8_t)c;
    f->flags &= ~(uint32_t)ZVF_EOF;
    return (uint8_t)c;
}

ssize_t zvfile_getline(char **line, size_t *cap, ZVFILE *f)
{
    StreamLock lk(f);
    if (!line || !cap)
        return -1;
    char *b = *line;
    size_t c = b ? *cap : 0, n = 0;
    for (;;) {
        int ch = fgetc_unlocked(f);
        if (ch < 0)
            break;
        if (n + 2 > c) {
            size_t nc = c / 4 + c + 64;
            char *nb = (char *)os_realloc(b, nc);
            if (!nb)
                return -1;  // the caller keeps its (valid) buffer and capacity
            b = nb;
            c = nc;
            *line = b;
            *cap = c;
        }
        b[n++] = (char)ch;
        if (ch == '\n')
            break;
    }
    if (n == 0) {
        if (b)
            b[0] = '\0';
        return -1;
    }
    b[n] = '\0';
    return (ssize_t)n;
}

char *zvfile_gets(char *buf, int size)
{
    return zvfile_fgets(buf, size, zv_stdin);
}

int zvfile_getchar(void)
{
    return zvfile_fgetc(zv_stdin);
}

int zvfile_skip_bom(ZVFILE *f)
{
    uint8_t b[3];
    size_t n = zvfile_fread(b, 3, 1, f);
    bool bom = n == 1 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
    return zvfile_fseek(f, bom ? 3 : 0, SEEK_SET);
}

// ---- position and state ----

int zvfile_fseek(ZVFILE *f, int64_t off, int whence)
{
    StreamLock lk(f);
    if (whence == SEEK_CUR)
        off -= (int64_t)unread(f);
    if (flush_write_unlocked(f) < 0)
        return -1;
    drop_write(f);
    int64_t r = drv_seek(f, off, whence);
    if (r < 0)
        return -1;
    drop_read(f);
    f->flags &= ~(uint32_t)ZVF_EOF;
    return 0;
}

int zvfile_fsetpos(ZVFILE *f, int64_t off)
{
    return zvfile_fseek(f, off, SEEK_SET);
}

void zvfile_rewind(ZVFILE *f)
{
    zvfile_fseek(f, 0, SEEK_SET);
    StreamLock lk(f);
    f->flags &= ~(uint32_t)ZVF_ERR;
}

int64_t zvfile_ftell(ZVFILE *f)
{
    StreamLock lk(f);
    bool pending = is_writing(f) && f->wpos > f->wbase;
    int64_t pos = (pending && (f->flags & ZVF_APPEND)) ? drv_seek(f, 0, SEEK_END) : drv_seek(f, 0, SEEK_CUR);
    if (pos < 0)
        return pos;
    pos -= (int64_t)unread(f);
    if (is_writing(f))
        pos += f->wpos - f->wbase;
    return pos;
}

int zvfile_fgetpos(ZVFILE *f, int64_t *pos)
{
    int64_t p = zvfile_ftell(f);
    if (p < 0)
        return -1;
    if (pos)
        *pos = p;
    return 0;
}

int zvfile_feof(ZVFILE *f)
{
    StreamLock lk(f);
    return (f->flags & ZVF_EOF) ? 1 : 0;
}

int zvfile_ferror(ZVFILE *f)
{
    StreamLock lk(f);
    return (f->flags & ZVF_ERR) ? 1 : 0;
}

void zvfile_clearerr(ZVFILE *f)
{
    StreamLock lk(f);
    f->flags &= ~(uint32_t)(ZVF_EOF | ZVF_ERR);
}

int zvfile_fileno(ZVFILE *f)
{
    StreamLock lk(f);
    if (!f->handle)
        return 0;
    return zvfile_drv_fileno(f);
}

void zvfile_set_rw_bsize(uint32_t size)
{
    if (size < ZVFILE_DEF_BSIZE)
        LOGW("bs=%d error: may too small", (int)size);
    g_bsize = size;
}

// ---- crypt hooks ----

void zvfile_set_crypt_func(zvfile_crypt_open_fn o, zvfile_crypt_close_fn c, zvfile_crypt_do_fn d)
{
    PL_CHECK_FATAL_TXT(o != nullptr, "_o!=NULL");
    PL_CHECK_FATAL_TXT(c != nullptr, "_c!=NULL");
    PL_CHECK_FATAL_TXT(d != nullptr, "_d!=NULL");
    g_crypt_open = o;
    g_crypt_close = c;
    g_crypt_do = d;
}

int zvfile_crypt_open(ZVFILE *f, const char *alg, const char *key)
{
    if (!g_crypt_open)
        return -1;
    void *ctx = g_crypt_open(alg ? alg : "", key ? key : "");
    if (!ctx)
        return -1;
    StreamLock lk(f);
    if (f->crypt)
        g_crypt_close(f->crypt);
    f->crypt = ctx;
    return 0;
}
