#include "libvfs/physfs/vfs_phy.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <physfs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <mutex>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_stat.h"
#include "libpal/string/path.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/url.h"
#include "libvfs/physfs/phy_iso.h"
#include "libvfs/physfs/sz_index.h"
#include "libvfs/physfs/zip_index.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/physfs/vfs_phy"

namespace {

// Mount numbers and the memory areas the program registered.
std::mutex g_lock;
int g_counter;
struct mem_area {
    const void *ptr;
    size_t size;
};
mem_area *g_areas;
size_t g_area_count;

// ---- errors ----

// The errno a refusal of the library stands for.
int errno_of(PHYSFS_ErrorCode code)
{
    switch (code) {
    case PHYSFS_ERR_OUT_OF_MEMORY: return ENOMEM;
    case PHYSFS_ERR_NOT_FOUND:
    case PHYSFS_ERR_NOT_MOUNTED:
    case PHYSFS_ERR_SYMLINK_FORBIDDEN: return ENOENT;
    case PHYSFS_ERR_NOT_A_FILE: return EISDIR;
    case PHYSFS_ERR_READ_ONLY:
    case PHYSFS_ERR_OPEN_FOR_READING:
    case PHYSFS_ERR_NO_WRITE_DIR: return EROFS;
    case PHYSFS_ERR_UNSUPPORTED: return EOPNOTSUPP;
    case PHYSFS_ERR_PAST_EOF:
    case PHYSFS_ERR_INVALID_ARGUMENT:
    case PHYSFS_ERR_BAD_FILENAME: return EINVAL;
    case PHYSFS_ERR_SYMLINK_LOOP: return ELOOP;
    case PHYSFS_ERR_PERMISSION:
    case PHYSFS_ERR_BAD_PASSWORD: return EACCES;
    case PHYSFS_ERR_NO_SPACE: return ENOSPC;
    case PHYSFS_ERR_BUSY:
    case PHYSFS_ERR_FILES_STILL_OPEN: return EBUSY;
    case PHYSFS_ERR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case PHYSFS_ERR_DUPLICATE: return EEXIST;
    default: return EIO;  // corrupt data, i/o and every unnamed failure
    }
}

// Records a refusal: the text, the status code of the errno and, beside it
// for the kernel, the errno itself (mnt NULL: a mount that does not exist
// yet, whose caller reads the status code).
void fail_eno(err_info *err, vfs_ctx *mnt, int line, const char *func, int eno, const char *text)
{
    err_set(err, LOG_SRC, line, func, os_verr_get(eno), "%s", text);
    if (mnt)
        vfs_set_errno(mnt, eno);
}

// The library's last refusal: status -1 with the library's own text, and
// beside it for the kernel the errno the refusal stands for.
void lib_fail(err_info *err, vfs_ctx *mnt, int line, const char *func)
{
    PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
    if (code == PHYSFS_ERR_OK)
        code = PHYSFS_ERR_OTHER_ERROR;
    err_set(err, LOG_SRC, line, func, VERR_GENERAL_FAILURE, "%s", PHYSFS_getErrorByCode(code));
    if (mnt)
        vfs_set_errno(mnt, errno_of(code));
}
#define LIB_FAIL(v) lib_fail((v)->err, (v)->mnt, __LINE__, __func__)
#define OWN_FAIL(v, eno, text) fail_eno((v)->err, (v)->mnt, __LINE__, __func__, (eno), (text))
#define READ_ONLY(v) OWN_FAIL(v, EROFS, PHYSFS_getErrorByCode(PHYSFS_ERR_READ_ONLY))

// ---- allocation through the program's hooks ----
//
// Every block the library takes carries a header. While a member is opened
// the blocks are counted against its volume's bound (the 7z reader unpacks
// a whole block and copies the member at open) and chained to the open
// file, so that what the library fails to give back at close can be given
// back by the driver: the 3.0.2 7z reader's copy of a member is never freed
// by its own close.

struct lib_scope;

struct lib_block {
    lib_block *prev, *next;  // in the scope's chain
    lib_scope *owner;        // NULL: not counted
    size_t size;
};
static_assert(sizeof(lib_block) % 16 == 0, "blocks stay aligned for any type");

struct lib_scope {
    lib_block head;          // the chain's anchor
    vfs_phy_vol *vol;
    uint64_t bytes;          // held by this scope
    uint64_t reserve;        // kept for one block of this size (0: none)
    bool over;               // a block was refused for the bound...
    bool alone;              // ...which this scope alone would pass
};

std::mutex g_alloc_lock;
uint64_t g_lib_bytes;
thread_local lib_scope *t_scope;

void chain(lib_scope *s, lib_block *b)
{
    b->owner = s;
    b->next = s->head.next;
    b->prev = &s->head;
    s->head.next->prev = b;
    s->head.next = b;
}

void unchain(lib_block *b)
{
    b->prev->next = b->next;
    b->next->prev = b->prev;
}

// May a scope take n more bytes? Counted when it may (under the lock). The
// reserve is room kept for one block of its size, which is never refused:
// the 3.0.2 7z reader writes through a NULL copy of the member when that
// block is refused.
bool take(lib_scope *s, uint64_t n)
{
    vfs_phy_vol *v = s->vol;
    if (s->reserve && n == s->reserve) {
        s->reserve = 0;
    } else if (v->held + n + s->reserve > v->unpack_max || v->held + n < n) {
        s->over = true;
        s->alone = s->bytes + n + s->reserve > v->unpack_max;
        return false;
    }
    v->held += n;
    s->bytes += n;
    return true;
}

void give(lib_scope *s, uint64_t n)
{
    s->vol->held -= n;
    s->bytes -= n;
}

void *lib_malloc(PHYSFS_uint64 n)
{
    if (n > SIZE_MAX - sizeof(lib_block))
        return nullptr;
    lib_scope *s = t_scope;
    if (s) {
        std::lock_guard<std::mutex> g(g_alloc_lock);
        if (!take(s, n))
            return nullptr;
    }
    auto *b = static_cast<lib_block *>(os_malloc(sizeof(lib_block) + size_t(n)));
    std::lock_guard<std::mutex> g(g_alloc_lock);
    if (!b) {
        if (s)
            give(s, n);
        return nullptr;
    }
    b->size = size_t(n);
    b->owner = nullptr;
    if (s)
        chain(s, b);
    g_lib_bytes += n;
    return b + 1;
}

void lib_free(void *p)
{
    if (!p)
        return;
    lib_block *b = static_cast<lib_block *>(p) - 1;
    {
        std::lock_guard<std::mutex> g(g_alloc_lock);
        if (b->owner) {
            give(b->owner, b->size);
            unchain(b);
        }
        g_lib_bytes -= b->size;
    }
    os_free(b);
}

void *lib_realloc(void *p, PHYSFS_uint64 n)
{
    if (!p)
        return lib_malloc(n);
    if (n > SIZE_MAX - sizeof(lib_block))
        return nullptr;
    lib_block *b = static_cast<lib_block *>(p) - 1;
    std::unique_lock<std::mutex> g(g_alloc_lock);
    lib_scope *s = b->owner;
    const size_t old = b->size;
    if (s && n > old && !take(s, n - old))
        return nullptr;
    if (s)
        unchain(b);
    g.unlock();
    auto *nb = static_cast<lib_block *>(os_realloc(b, sizeof(lib_block) + size_t(n)));
    g.lock();
    if (!nb) {
        if (s) {
            if (n > old)
                give(s, n - old);
            chain(s, b);
        }
        return nullptr;
    }
    nb->size = size_t(n);
    g_lib_bytes = g_lib_bytes - old + n;
    if (s) {
        if (n < old)
            give(s, old - n);
        chain(s, nb);
    }
    return nb + 1;
}

// Counts what the library takes on this thread against v's bound until
// scope_end.
void scope_begin(lib_scope *s, vfs_phy_vol *v)
{
    // The library keeps one error record per thread, made at the thread's
    // first failure: made here, it is never one of the scope's blocks.
    PHYSFS_setErrorCode(PHYSFS_ERR_OTHER_ERROR);
    PHYSFS_getLastErrorCode();
    memset(s, 0, sizeof(*s));
    s->head.next = s->head.prev = &s->head;
    s->vol = v;
    t_scope = s;
}

void scope_end() { t_scope = nullptr; }

// Ends the accounting of a scope once the library is done with what it
// took: what it still holds is given back (free_left, for a reader known to
// forget it) or no longer counted.
void scope_release(lib_scope *s, bool free_left)
{
    lib_block *left = nullptr;
    {
        std::lock_guard<std::mutex> g(g_alloc_lock);
        while (s->head.next != &s->head) {
            lib_block *b = s->head.next;
            unchain(b);
            give(s, b->size);
            b->owner = nullptr;
            if (free_left) {
                g_lib_bytes -= b->size;
                b->next = left;
                left = b;
            }
        }
    }
    while (left) {
        lib_block *b = left;
        left = b->next;
        os_free(b);
    }
}

// ---- the archive file as the library's stream ----
//
// The archive is opened once; every stream the library makes of it (one per
// open file of the archive) reads the same descriptor with pread at a
// position of its own. So the archive stays what was mounted even when its
// path is removed or replaced, and the working directory does not matter.
// An archive in memory is read the same way. A zip is followed by the
// driver's own central directory (the tail), which the library reads in
// place of the archive's. The stream of a zip member ends where the
// member's own data ends (the next record): the library never reads
// another record's bytes as the member's.

struct fd_shared {
    int fd;                 // -1: the archive is in memory at mem
    const uint8_t *mem;
    int refs;
    uint64_t size;          // the archive's bytes
    uint8_t *tail;          // read at size, tail_len bytes (owned)
    size_t tail_len;
    bool tail_read;         // the library has read the tail: its zip reader took it
    PHYSFS_Io *mounted;     // the stream handed to the library, until destroyed
};

struct fd_stream {
    fd_shared *sh;
    uint64_t pos;
    uint64_t end;           // reads stop here
};

// The end of the next stream a member's open makes (0: the whole archive).
thread_local uint64_t t_window_end;

PHYSFS_Io *fd_io_new(fd_shared *sh, uint64_t end);

fd_stream *S(PHYSFS_Io *io) { return static_cast<fd_stream *>(io->opaque); }

uint64_t fd_total(const fd_shared *sh) { return sh->size + sh->tail_len; }

// Reads up to len bytes of the archive (with its tail) at off; the count, or
// -1 when the file cannot be read.
int64_t src_read(const fd_shared *sh, void *buf, uint64_t len, uint64_t off)
{
    auto *p = static_cast<uint8_t *>(buf);
    uint64_t done = 0;
    while (done < len && off + done < sh->size) {
        const uint64_t at = off + done;
        size_t want = size_t(std::min(len - done, sh->size - at));
        if (sh->fd < 0) {
            memcpy(p + done, sh->mem + at, want);
            done += want;
            continue;
        }
        if (want > (1u << 30))
            want = 1u << 30;
        const ssize_t n = pread(sh->fd, p + done, want, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done ? int64_t(done) : -1;
        if (n == 0)
            return int64_t(done);
        done += uint64_t(n);
    }
    while (done < len && off + done < fd_total(sh)) {
        const uint64_t at = off + done - sh->size;
        const size_t want = size_t(std::min<uint64_t>(len - done, sh->tail_len - at));
        memcpy(p + done, sh->tail + at, want);
        done += want;
    }
    return int64_t(done);
}

// src_read of exactly len bytes for the zip index: 0, or -1.
int src_read_all(void *ctx, uint64_t off, void *buf, size_t len)
{
    return src_read(static_cast<fd_shared *>(ctx), buf, len, off) == int64_t(len) ? 0 : -1;
}

PHYSFS_sint64 fd_read(PHYSFS_Io *io, void *buf, PHYSFS_uint64 len)
{
    fd_stream *s = S(io);
    const uint64_t end = std::min(s->end, fd_total(s->sh));
    if (s->pos >= end)
        return 0;
    const int64_t n = src_read(s->sh, buf, std::min<uint64_t>(len, end - s->pos), s->pos);
    if (n > 0 && s->pos + uint64_t(n) > s->sh->size)
        s->sh->tail_read = true;
    if (n < 0) {
        PHYSFS_setErrorCode(PHYSFS_ERR_IO);
        return -1;
    }
    s->pos += uint64_t(n);
    return PHYSFS_sint64(n);
}

PHYSFS_sint64 fd_write(PHYSFS_Io *, const void *, PHYSFS_uint64)
{
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return -1;
}

int fd_seek(PHYSFS_Io *io, PHYSFS_uint64 off)
{
    fd_stream *s = S(io);
    if (off > fd_total(s->sh)) {
        PHYSFS_setErrorCode(PHYSFS_ERR_PAST_EOF);
        return 0;
    }
    s->pos = off;
    return 1;
}

PHYSFS_sint64 fd_tell(PHYSFS_Io *io) { return PHYSFS_sint64(S(io)->pos); }
PHYSFS_sint64 fd_length(PHYSFS_Io *io) { return PHYSFS_sint64(fd_total(S(io)->sh)); }
PHYSFS_Io *fd_duplicate(PHYSFS_Io *io) { return fd_io_new(S(io)->sh, t_window_end); }
int fd_flush(PHYSFS_Io *) { return 1; }

void fd_release(fd_shared *sh)
{
    if (__atomic_sub_fetch(&sh->refs, 1, __ATOMIC_ACQ_REL) == 0) {
        if (sh->fd >= 0)
            close(sh->fd);
        os_free(sh->tail);
        os_free(sh);
    }
}

void fd_destroy(PHYSFS_Io *io)
{
    if (S(io)->sh->mounted == io)
        S(io)->sh->mounted = nullptr;
    fd_release(S(io)->sh);
    os_free(io->opaque);
    os_free(io);
}

// A new stream at position 0 that holds a reference to sh and ends at end
// (0: the archive's end).
PHYSFS_Io *fd_io_new(fd_shared *sh, uint64_t end)
{
    auto *io = static_cast<PHYSFS_Io *>(os_zalloc(sizeof(PHYSFS_Io)));
    auto *s = static_cast<fd_stream *>(os_zalloc(sizeof(fd_stream)));
    if (!io || !s) {
        os_free(io);
        os_free(s);
        PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    __atomic_add_fetch(&sh->refs, 1, __ATOMIC_ACQ_REL);
    s->sh = sh;
    s->end = end ? end : UINT64_MAX;
    io->opaque = s;
    io->read = fd_read;
    io->write = fd_write;
    io->seek = fd_seek;
    io->tell = fd_tell;
    io->length = fd_length;
    io->duplicate = fd_duplicate;
    io->flush = fd_flush;
    io->destroy = fd_destroy;
    return io;
}

// ---- paths ----

// "/n" followed by the volume path, in the library's notation.
bool lib_path(const vfs_phy_vol *v, const char *path, char *out, size_t size)
{
    const int n = snprintf(out, size, "/%d/%s", v->n, path ? path : "");
    if (n < 0 || size_t(n) >= size)
        return false;
    path_portable(out);
    return true;
}

// The extension after the last '.' of the path's last part, or NULL.
const char *extension_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    const char *dot = strrchr(base, '.');
    return dot && dot[1] ? dot + 1 : nullptr;
}

bool supported_extension(const char *ext)
{
    for (const PHYSFS_ArchiveInfo **i = PHYSFS_supportedArchiveTypes(); i && *i; i++)
        if (strcasecmp((*i)->extension, ext) == 0)
            return true;
    return false;
}

bool mem_registered(const void *ptr, size_t size)
{
    for (size_t i = 0; i < g_area_count; i++)
        if (g_areas[i].ptr == ptr && g_areas[i].size == size)
            return true;
    return false;
}

// A file type word of the "ftype" item: letters and digits only, so that
// the memory archive's name has exactly that extension.
bool ftype_ok(const char *t)
{
    size_t n = 0;
    for (; t[n]; n++)
        if (!((t[n] >= 'a' && t[n] <= 'z') || (t[n] >= 'A' && t[n] <= 'Z') || (t[n] >= '0' && t[n] <= '9')))
            return false;
    return n > 0 && n <= 15;
}

// ---- records ----

// The mount serves inode numbers of its own (FUSE "use_ino"): every name
// needs a stable one that is neither 0 (which listings skip) nor another
// name's, or tools would take files for hard links of each other.
uint64_t ino_of(const char *full)
{
    return vfs_path_ino(full);
}

// full: the name in the library's tree. A member is the archive file's
// owner's and grants at most what the archive file grants: read where the
// file grants read, and for a directory search with it.
void fill_stat(const vfs_phy_vol *v, const PHYSFS_Stat &ps, const char *full, pl_stat_rec *st)
{
    memset(st, 0, sizeof(*st));
    st->ino = ino_of(full);
    const bool dir = ps.filetype == PHYSFS_FILETYPE_DIRECTORY;
    st->kind = dir ? PL_KIND_DIR : PL_KIND_FILE;
    const uint32_t read = v->mode & 0444;
    st->mode = dir ? (S_IFDIR | read | (read >> 2)) : (S_IFREG | read);
    st->nlink = dir ? 2 : 1;
    st->uid = v->uid;
    st->gid = v->gid;
    st->size = !dir && ps.filesize > 0 ? uint64_t(ps.filesize) : 0;
    const int64_t t = ps.modtime > 0 ? ps.modtime : v->mtime;
    st->mtime.sec = st->atime.sec = st->ctime.sec = t;
    st->blksize = 4096;
    st->blocks = (st->size + 511) / 512;
}

// Whether a name of the library's tree ("/n/...") is a 7z link left out.
bool left_out(const vfs_phy_vol *v, const char *full)
{
    if (!v->links || !v->links->count)
        return false;
    const char *rel = strchr(full + 1, '/');
    return rel && sz_links_has(v->links, rel + 1);
}

// PHYSFS_stat of a volume path; false with the refusal recorded.
bool stat_path(vfs_phy_vol *v, const char *path, PHYSFS_Stat *ps, char *full, size_t size, int line,
               const char *func)
{
    if (!lib_path(v, path, full, size)) {
        fail_eno(v->err, v->mnt, line, func, ENAMETOOLONG, os_errno_text(ENAMETOOLONG));
        return false;
    }
    if (left_out(v, full)) {
        fail_eno(v->err, v->mnt, line, func, ENOENT, PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND));
        return false;
    }
    if (!PHYSFS_stat(full, ps)) {
        lib_fail(v->err, v->mnt, line, func);
        return false;
    }
    return true;
}
#define STAT_PATH(v, path, ps, full) stat_path((v), (path), (ps), (full), sizeof(full), __LINE__, __func__)

// ---- the driver ----

uint32_t phy_id(void) { return VFS_DRV_PHYSFS; }
const char *phy_name(void) { return "physfs"; }

int phy_probe(const char *url)
{
    char store[URL_STORE_SIZE];
    str_url u;
    url_parser(&u, store, url);
    if (strcasecmp(u.protocol, "mem") == 0)
        return 0;
    if (strcasecmp(u.protocol, "file") != 0)
        return -1;  // a remote or other volume is never read as a local file
    char fs[64];
    url_query_val(url, "mount_fs", "", fs, sizeof(fs));
    if (strcmp(fs, "physfs") == 0)
        return 0;
    char path[URL_PART_SIZE];
    if (url_get_path(url, path) < 0)
        return -1;
    const char *ext = extension_of(path);
    if (!ext || !supported_extension(ext))
        return -1;
    // A directory named like an archive is a directory.
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? -1 : 0;
}

// Opens the local archive; its bytes, or NULL with the refusal recorded.
fd_shared *open_archive(const char *path, err_info *err, vfs_phy_vol *v)
{
    // Non-blocking, so that a FIFO named like an archive cannot hang the
    // mount before it is refused.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        const int eno = errno;
        if (fd >= 0)
            close(fd);
        LOGE("archive [%s] error: %s\n", path, os_errno_text(eno));
        err_set(err, LOG_SRC, __LINE__, __func__, os_verr_get(eno), "archive [%s]: %s", path, os_errno_text(eno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        const int eno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        LOGE("archive [%s] error: not a regular file\n", path);
        err_set(err, LOG_SRC, __LINE__, __func__, os_verr_get(eno), "archive [%s]: not a regular file", path);
        return nullptr;
    }
    auto *sh = static_cast<fd_shared *>(os_zalloc(sizeof(fd_shared)));
    if (!sh) {
        close(fd);
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    sh->fd = fd;
    sh->size = uint64_t(st.st_size);
    sh->refs = 1;
    v->size = uint64_t(st.st_size);
    v->mtime = st.st_mtim.tv_sec;
    // The opened file's own: a link that named it, or a file put in its
    // place after the name was looked up, count for nothing.
    v->uid = st.st_uid;
    v->gid = st.st_gid;
    v->mode = st.st_mode & 07777;
    return sh;
}

void warn_member(void *ctx, const char *name, const char *why)
{
    LOGW("archive [%s] member [%s] left out: %s\n", static_cast<const char *>(ctx), name, why);
}

// Reads the archive's first bytes to tell a zip or a 7z from the others.
// A zip starts as one or is named so; any other archive but a 7z may be a
// zip with data before it, which the library's zip reader finds by its end
// record whatever the name (after the reader the name points to has
// refused it).
void archive_kind(vfs_phy_vol *v, fd_shared *sh, const char *name, bool *zip, bool *maybe_zip)
{
    uint8_t head[6] = {};
    const bool got = src_read(sh, head, sizeof(head), 0) == int64_t(sizeof(head));
    const char *ext = extension_of(name);
    v->seven_zip = got && memcmp(head, "7z\xBC\xAF\x27\x1C", 6) == 0;
    const bool pk = got && head[0] == 'P' && head[1] == 'K' &&
                    ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
    *zip = pk || (ext && strcasecmp(ext, "zip") == 0);
    *maybe_zip = !pk && !v->seven_zip;
}

// Checks a zip's directory and hands the library the driver's own in its
// place; false with the refusal recorded. maybe: a directory that is not
// found, or broken, leaves the archive to the library's readers.
bool index_zip(vfs_phy_vol *v, fd_shared *sh, const char *name, err_info *err, bool maybe, char *kept,
               size_t kept_size)
{
    auto *z = static_cast<zip_index *>(os_zalloc(sizeof(zip_index)));
    if (!z) {
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return false;
    }
    char why[512];
    const int rc = zip_index_build(src_read_all, sh, sh->size, z, why, sizeof(why), warn_member,
                                   const_cast<char *>(name));
    if (rc != ZIP_OK && maybe) {
        // Kept: when no reader takes the file, this says why it is no zip.
        str_safecopy_trunc(kept, kept_size, why);
        os_free(z);
        return true;
    }
    if (rc != ZIP_OK) {
        os_free(z);
        LOGD("mount [%s] error: %s\n", name, why);
        err_set(err, LOG_SRC, __LINE__, __func__, rc == ZIP_ERR_NO_MEMORY ? VERR_NO_MEMORY : VERR_GENERAL_FAILURE,
                "%s", why);
        return false;
    }
    sh->tail = z->tail;
    sh->tail_len = z->tail_len;
    z->tail = nullptr;
    v->zip = z;
    return true;
}

// The library answers "unsupported" when none of its readers takes the
// file. The type comes from the name: adds what the reader of that type
// (zip_why: the zip directory's check) found wrong.
void add_unsupported_why(err_info *err, const vfs_phy_vol &v, const char *name, const char *zip_why)
{
    static constexpr uint64_t kIsoFirstDescriptorEnd = 16 * 2048 + 2048;
    const char *ext = extension_of(name);
    if (ext && strcasecmp(ext, "zip") == 0 && zip_why[0])
        err_add(err, ": %s", zip_why);
    else if (ext && strcasecmp(ext, "iso") == 0 && v.size < kIsoFirstDescriptorEnd)
        err_add(err, ": not an ISO 9660 image: its %llu bytes end before the volume descriptor at 32 KiB (cut short?)",
                static_cast<unsigned long long>(v.size));
    else if (ext && strcasecmp(ext, "iso") == 0)
        err_add(err, ": not an ISO 9660 image: no volume descriptor at 32 KiB");
    else if (ext && strcasecmp(ext, "7z") == 0 && !v.seven_zip)
        err_add(err, ": not a 7z archive: it does not start with the 7z signature");
    else
        err_add(err, ": no archive reader (zip, 7z, ISO 9660, GRP, HOG, MVL, WAD, PAK, VDF, SLB) recognises the file");
}

// Reads which members of a 7z are symbolic links: the library would serve
// each as a file holding its target. A header this reader cannot read
// leaves the archive to the library as it is.
void find_links(vfs_phy_vol *v, fd_shared *sh, const char *name)
{
    auto *l = static_cast<sz_links *>(os_zalloc(sizeof(sz_links)));
    char why[128];
    if (!l)
        return;
    if (sz_links_read(src_read_all, sh, sh->size, l, why, sizeof(why)) != 0) {
        LOGW("archive [%s]: its symbolic links cannot be told: %s\n", name, why);
        os_free(l);
        return;
    }
    for (size_t i = 0; i < l->count; i++)
        LOGW("archive [%s] member [%s] left out: symbolic links are not shown\n", name, l->names[i]);
    v->links = l;
}

void free_vol_parts(vfs_phy_vol *v)
{
    if (v->links) {
        sz_links_free(v->links);
        os_free(v->links);
        v->links = nullptr;
    }
    if (v->zip) {
        zip_index_free(v->zip);
        os_free(v->zip);
        v->zip = nullptr;
    }
    if (v->src) {
        fd_release(static_cast<fd_shared *>(v->src));
        v->src = nullptr;
    }
}

// The URL item "unpack_max_mb": bytes one mount's open members may hold.
uint64_t unpack_max_of(const char *url)
{
    char text[32];
    url_query_val(url, "unpack_max_mb", "", text, sizeof(text));
    // Digits without a leading zero: "010" is not taken for ten.
    uint64_t mb = 0;
    if (text[0] == '0' || !str_dec_u64(text, &mb) || !mb || mb > (1ull << 24)) {
        if (text[0])
            LOGW("query item unpack_max_mb=[%s] is not a number from 1 to %llu: %d is used\n", text,
                 1ull << 24, VFS_PHY_UNPACK_MAX_MB);
        return uint64_t(VFS_PHY_UNPACK_MAX_MB) << 20;
    }
    return uint64_t(mb) << 20;
}

void *phy_mount(const char *url, uintptr_t, err_info *err, vfs_ctx *mnt)
{
    std::lock_guard<std::mutex> g(g_lock);
    const int n = g_counter;
    char mp[32];
    snprintf(mp, sizeof(mp), "/%d", n);
    char store[URL_STORE_SIZE];
    str_url u;
    url_parser(&u, store, url);
    vfs_phy_vol v{};
    v.err = err;
    v.mnt = mnt;
    v.n = n;
    v.mtime = time(nullptr);
    v.unpack_max = unpack_max_of(url);
    char name[PL_MAX_PATH + 32];
    fd_shared *sh = nullptr;
    if (strcasecmp(u.protocol, "mem") == 0) {
        void *ptr = nullptr;
        size_t size = 0;
        char ftype[64];
        url_query_val(url, "ftype", "zip", ftype, sizeof(ftype));
        if (url_mem_parse(url, &ptr, &size) != 0 || !mem_registered(ptr, size) || !ftype_ok(ftype)) {
            err_set(err, LOG_SRC, __LINE__, __func__, VERR_INVALID_PARAMETER, "url [%s] invalid", url);
            return nullptr;
        }
        snprintf(name, sizeof(name), "%d.%s", n, ftype);
        sh = static_cast<fd_shared *>(os_zalloc(sizeof(fd_shared)));
        if (!sh) {
            err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
            return nullptr;
        }
        sh->fd = -1;
        sh->mem = static_cast<const uint8_t *>(ptr);
        sh->size = size;
        sh->refs = 1;
        v.size = size;
        v.uid = getuid();
        v.gid = getgid();
        v.mode = 0444;
    } else {
        char path[URL_PART_SIZE], abs[PATH_MAX];
        if (url_get_path(url, path) < 0) {
            err_set(err, LOG_SRC, __LINE__, __func__, VERR_INVALID_PARAMETER, "url [%s] invalid", url);
            return nullptr;
        }
        if (!realpath(path, abs))
            str_safecopy_trunc(abs, sizeof(abs), path);
        if (!(sh = open_archive(abs, err, &v)))
            return nullptr;
        // The number makes the name unique, so that one archive can be
        // mounted twice; the name still ends with the archive's extension,
        // which tells the library which reader to try first.
        snprintf(name, sizeof(name), "%d:%s", n, abs);
    }
    v.src = sh;
    bool zip = false, maybe_zip = false;
    archive_kind(&v, sh, name, &zip, &maybe_zip);
    char zip_why[512] = "";
    if ((zip || maybe_zip) && !index_zip(&v, sh, name, err, maybe_zip, zip_why, sizeof(zip_why))) {
        free_vol_parts(&v);
        return nullptr;
    }
    if (v.seven_zip)
        find_links(&v, sh, name);
    PHYSFS_Io *io = fd_io_new(sh, 0);
    int ok = 0;
    lib_scope scope;
    if (io) {
        // A refused stream is the caller's to destroy, except where a reader
        // of the library destroys it itself while failing: the shared
        // record, held by the volume across the call, tells which. What the
        // reader takes to load the archive counts against the bound too.
        sh->mounted = io;
        scope_begin(&scope, &v);
        phy_iso_refusal_reset();
        ok = PHYSFS_mountIo(io, name, mp, 1);
        scope_end();
        if (!ok) {
            const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
            if (sh->mounted)
                io->destroy(io);
            PHYSFS_setErrorCode(code);
        }
        scope_release(&scope, false);
    } else {
        PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    }
    if (!ok) {
        const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
        PHYSFS_setErrorCode(code);
        if (io && scope.over) {
            err_set(err, LOG_SRC, __LINE__, __func__, os_verr_get(EFBIG),
                    "loading the archive takes more than %llu MiB", (unsigned long long)(v.unpack_max >> 20));
        } else {
            lib_fail(err, nullptr, __LINE__, __func__);
            if (code == PHYSFS_ERR_UNSUPPORTED)
                add_unsupported_why(err, v, name, zip_why);
            else if (phy_iso_refusal()[0])
                err_add(err, ": %s", phy_iso_refusal());
        }
        LOGD("mount [%s] error: %s\n", name, err_msg(err));
        free_vol_parts(&v);
        return nullptr;
    }
    if (v.zip && !sh->tail_read) {
        // Another reader took the archive: the zip index is not its.
        zip_index_free(v.zip);
        os_free(v.zip);
        v.zip = nullptr;
    }
    auto *vol = static_cast<vfs_phy_vol *>(os_malloc(sizeof(vfs_phy_vol)));
    v.name = os_strdup(name);
    if (!vol || !v.name) {
        os_free(vol);
        os_free(v.name);
        PHYSFS_unmount(name);
        free_vol_parts(&v);
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    *vol = v;
    g_counter++;
    LOGV("mount [%s] at [%s]\n", name, mp);
    return vol;
}

int phy_umount(void *ctx)
{
    auto *v = static_cast<vfs_phy_vol *>(ctx);
    if (!PHYSFS_unmount(v->name))
        LOGE("unmount2 [%s] error: %s", v->name, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
    free_vol_parts(v);
    os_free(v->name);
    os_free(v);
    return 0;
}

int phy_get_readonly(void *, int *ro)
{
    *ro = 1;
    return 0;
}

constexpr uint32_t kChangeFlags = OS_PF_WRITE | OS_PF_RDWR | OS_PF_CREATE | OS_PF_APPEND | OS_PF_TRUNC;

// The library keeps a zip member's position in 32 bits: it cannot inflate
// past this many bytes of a member.
constexpr uint64_t kInflateReach = 0xFFFFFFFFu;

// An open file: the driver's record and the scope its opening took.
struct phy_handle {
    vfs_phy_file f;
    lib_scope scope;
};

vfs_phy_file *F(void *h) { return static_cast<vfs_phy_file *>(h); }

// The bytes of a zip member the library can serve: a stored member's own
// data ends where the next record starts, and a compressed one is inflated
// no further than the library's positions reach.
uint64_t zip_reach(const vfs_phy_vol *v, const zip_member *zm)
{
    if (zm->method != 0)
        return std::min(zm->usize, kInflateReach);
    uint8_t lh[30];
    if (src_read_all(v->src, zm->lho, lh, sizeof(lh)) != 0)
        return 0;
    const uint64_t data = zm->lho + sizeof(lh) + (lh[26] | lh[27] << 8) + (lh[28] | lh[29] << 8);
    const uint64_t room = zm->next > data ? zm->next - data : 0;
    return std::min({zm->usize, zm->csize, room});
}

// Records why the unpacking of an open was refused for the bound.
void unpack_fail(vfs_phy_vol *v, const lib_scope &s, const char *path, int line)
{
    char text[PL_MAX_PATH + 160];
    const unsigned long long mb = v->unpack_max >> 20;
    const int eno = s.alone ? EFBIG : ENOMEM;
    if (s.alone)
        snprintf(text, sizeof(text), "unpacking [%s] takes more than the %llu MiB one member may hold", path, mb);
    else
        snprintf(text, sizeof(text), "unpacking [%s] would pass the %llu MiB the open members may hold at once",
                 path, mb);
    LOGE("%s\n", text);
    fail_eno(v->err, v->mnt, line, __func__, eno, text);
}

void *phy_open(void *ctx, const char *path, uint32_t pflags)
{
    auto *v = static_cast<vfs_phy_vol *>(ctx);
    if (pflags & kChangeFlags) {
        READ_ONLY(v);
        return nullptr;
    }
    char full[PL_MAX_PATH];
    if (!lib_path(v, path, full, sizeof(full))) {
        OWN_FAIL(v, ENAMETOOLONG, os_errno_text(ENAMETOOLONG));
        return nullptr;
    }
    if (left_out(v, full)) {
        OWN_FAIL(v, ENOENT, PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND));
        return nullptr;
    }
    auto *h = static_cast<phy_handle *>(os_zalloc(sizeof(phy_handle)));
    char *copy = os_strdup(full);
    if (!h || !copy) {
        os_free(h);
        os_free(copy);
        OWN_FAIL(v, ENOMEM, verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    const char *rel = strchr(full + 1, '/');
    const zip_member *zm = v->zip && rel ? zip_index_find(v->zip, rel + 1) : nullptr;
    if (zm && zm->dir)
        zm = nullptr;
    t_window_end = zm ? zm->next : 0;
    // A 7z member is unpacked with its block (at least as large) and then
    // copied: both must fit, or the open is refused before it starts.
    PHYSFS_Stat ps;
    const uint64_t unpacked = v->seven_zip && PHYSFS_stat(full, &ps) && ps.filesize >= 0
                                  ? std::max<uint64_t>(uint64_t(ps.filesize), 1) : 0;
    scope_begin(&h->scope, v);
    h->scope.reserve = unpacked;
    if (unpacked) {
        std::lock_guard<std::mutex> g(g_alloc_lock);
        if (v->held + 2 * unpacked > v->unpack_max) {
            h->scope.over = true;
            h->scope.alone = 2 * unpacked > v->unpack_max;
        }
    }
    PHYSFS_File *f = h->scope.over ? nullptr : PHYSFS_openRead(full);
    scope_end();
    t_window_end = 0;
    if (!f) {
        if (h->scope.over)
            unpack_fail(v, h->scope, rel ? rel + 1 : full, __LINE__);
        else
            LIB_FAIL(v);
        scope_release(&h->scope, false);
        os_free(copy);
        os_free(h);
        return nullptr;
    }
    vfs_phy_file *hf = &h->f;
    hf->vol = v;
    hf->file = f;
    hf->size = PHYSFS_fileLength(f);
    hf->path = copy;
    hf->zm = zm;
    if (zm)
        hf->reach = zip_reach(v, zm);
    return h;
}

int phy_close(void *h)
{
    auto *ph = static_cast<phy_handle *>(h);
    PHYSFS_close(ph->f.file);
    scope_release(&ph->scope, ph->f.vol->seven_zip);
    os_free(ph->f.path);
    os_free(ph);
    return 0;
}

// A zip member's read that cannot be served: EIO with the reason logged.
ssize_t zip_fail(vfs_phy_file *f, const char *why, int line)
{
    char text[PL_MAX_PATH + 120];
    const char *rel = strchr(f->path + 1, '/');  // the volume's path, without "/n"
    snprintf(text, sizeof(text), "member [%s] %s", rel ? rel : f->path, why);
    LOGE("%s\n", text);
    fail_eno(f->vol->err, f->vol->mnt, line, __func__, EIO, text);
    return -1;
}
#define ZIP_FAIL(f, why) zip_fail((f), (why), __LINE__)

constexpr const char *kShort = "ends before its declared size (cut short or damaged)";

// Reads len bytes of a zip member at its position, carrying on the CRC of
// what was read in order from the start; -1 (recorded) when the member ends
// early or, read whole, fails its CRC.
ssize_t zip_read_at_pos(vfs_phy_file *f, void *buf, size_t len)
{
    const PHYSFS_sint64 n = PHYSFS_readBytes(f->file, buf, len);
    if (n < 0) {
        LIB_FAIL(f->vol);
        f->pos = -1;
        return -1;
    }
    if (uint64_t(n) < len) {
        f->pos = -1;
        return ZIP_FAIL(f, kShort);
    }
    if (f->crc_pos == uint64_t(f->pos)) {
        f->crc = uint32_t(crc32(f->crc, static_cast<const Bytef *>(buf), uInt(n)));
        f->crc_pos += uint64_t(n);
        if (f->crc_pos == f->zm->usize && f->crc != f->zm->crc)
            f->crc_bad = true;
    }
    f->pos += n;
    if (f->crc_bad && uint64_t(f->pos) == f->zm->usize)
        return ZIP_FAIL(f, "fails its CRC check");
    return ssize_t(n);
}

// Moves a compressed member's position to off by inflating up to it: from
// the start for a jump backwards, in large pieces (the library's own seek
// inflates 512 bytes per call and keeps no CRC).
bool zip_skip_to(vfs_phy_file *f, uint64_t off)
{
    if (f->pos < 0 || uint64_t(f->pos) > off) {
        if (!PHYSFS_seek(f->file, 0)) {
            LIB_FAIL(f->vol);
            f->pos = -1;
            return false;
        }
        f->pos = 0;
        f->crc_pos = 0;
        f->crc = 0;
    }
    if (uint64_t(f->pos) == off)
        return true;
    constexpr size_t kPiece = 256 << 10;
    void *scratch = os_malloc(kPiece);
    if (!scratch) {
        OWN_FAIL(f->vol, ENOMEM, verr2str(VERR_NO_MEMORY));
        return false;
    }
    bool ok = true;
    while (ok && uint64_t(f->pos) < off)
        ok = zip_read_at_pos(f, scratch, size_t(std::min<uint64_t>(kPiece, off - uint64_t(f->pos)))) >= 0;
    os_free(scratch);
    return ok;
}

ssize_t zip_read(vfs_phy_file *f, void *buf, size_t len, int64_t off)
{
    const zip_member *zm = f->zm;
    if (uint64_t(off) >= zm->usize || len == 0)
        return 0;
    len = size_t(std::min<uint64_t>(len, zm->usize - uint64_t(off)));
    if (uint64_t(off) + len > f->reach)
        return ZIP_FAIL(f, zm->method != 0 && f->reach == kInflateReach
                               ? "cannot be inflated beyond 4 GiB by the archive library"
                               : kShort);
    if (off != f->pos) {
        if (zm->method != 0) {
            if (!zip_skip_to(f, uint64_t(off)))
                return -1;
        } else if (!PHYSFS_seek(f->file, PHYSFS_uint64(off))) {
            LIB_FAIL(f->vol);
            f->pos = -1;
            return -1;
        } else {
            f->pos = off;
        }
    }
    return zip_read_at_pos(f, buf, len);
}

ssize_t phy_read(void *h, void *buf, size_t len, int64_t off)
{
    vfs_phy_file *f = F(h);
    if (off == -1)
        off = f->pos;
    // Past the end there is nothing to read, which is no failure.
    if (off < 0) {
        OWN_FAIL(f->vol, EINVAL, os_errno_text(EINVAL));
        return -1;
    }
    if (f->zm)
        return zip_read(f, buf, len, off);
    if (f->size >= 0 && off >= f->size)
        return 0;
    // Only a jump costs a seek: a compressed member would be inflated
    // again from its start for every backward one.
    if (off != f->pos && !PHYSFS_seek(f->file, PHYSFS_uint64(off))) {
        LIB_FAIL(f->vol);
        f->pos = -1;
        return -1;
    }
    f->pos = off;
    const PHYSFS_sint64 n = PHYSFS_readBytes(f->file, buf, len);
    if (n < 0) {
        LIB_FAIL(f->vol);
        f->pos = -1;
        return -1;
    }
    f->pos += n;
    return ssize_t(n);
}

ssize_t phy_write(void *h, const void *buf, size_t len, int64_t)
{
    vfs_phy_file *f = F(h);
    const PHYSFS_sint64 n = PHYSFS_writeBytes(f->file, buf, len);
    if (n < 0) {
        LIB_FAIL(f->vol);
        return -1;
    }
    return ssize_t(n);
}

int64_t phy_lseek(void *h, int64_t off, int whence)
{
    vfs_phy_file *f = F(h);
    if (whence != 0) {
        err_set(f->vol->err, LOG_SRC, __LINE__, __func__, VERR_GENERAL_FAILURE, "ony support whence==0");
        vfs_set_errno(f->vol->mnt, EINVAL);
        return -1;
    }
    if (f->zm && off >= 0 && uint64_t(off) <= f->zm->usize) {
        // Never the library's own seek, which cannot pass 4 GiB.
        if (uint64_t(off) > f->reach)
            return ZIP_FAIL(f, kShort);
        if (f->zm->method != 0)
            return zip_skip_to(f, uint64_t(off)) ? off : -1;
    }
    if (off < 0 || !PHYSFS_seek(f->file, PHYSFS_uint64(off))) {
        if (off < 0)
            PHYSFS_setErrorCode(PHYSFS_ERR_INVALID_ARGUMENT);
        LIB_FAIL(f->vol);
        f->pos = -1;
        return -1;
    }
    f->pos = off;
    return off;
}

int phy_fstat(void *h, pl_stat_rec *st)
{
    vfs_phy_file *f = F(h);
    PHYSFS_Stat ps{};
    ps.filetype = PHYSFS_FILETYPE_REGULAR;
    ps.modtime = -1;
    PHYSFS_stat(f->path, &ps);
    ps.filesize = f->size;
    fill_stat(f->vol, ps, f->path, st);
    return 0;
}

// An open directory: the names listed at opendir, then handed out one by one.
struct phy_dir {
    vfs_phy_vol *vol;
    char *path;         // the directory in the library's tree
    const char *pattern;
    char **names;
    size_t count, cap, next;
    bool oom;
    pl_dir_entry entry;
};

PHYSFS_EnumerateCallbackResult collect(void *data, const char *, const char *name)
{
    auto *d = static_cast<phy_dir *>(data);
    if (d->pattern && !pl_glob_match(d->pattern, name, 0, 0))
        return PHYSFS_ENUM_OK;
    if (d->count == d->cap) {
        const size_t ncap = d->cap ? d->cap * 2 : 32;
        auto *n = static_cast<char **>(os_realloc(d->names, ncap * sizeof(char *)));
        if (!n) {
            d->oom = true;
            return PHYSFS_ENUM_ERROR;
        }
        d->names = n;
        d->cap = ncap;
    }
    if (!(d->names[d->count] = os_strdup(name))) {
        d->oom = true;
        return PHYSFS_ENUM_ERROR;
    }
    d->count++;
    return PHYSFS_ENUM_OK;
}

void free_dir(phy_dir *d)
{
    for (size_t i = 0; i < d->count; i++)
        os_free(d->names[i]);
    os_free(d->names);
    os_free(d->path);
    os_free(d);
}

void *phy_opendir(void *ctx, const char *path, const char *pattern)
{
    auto *v = static_cast<vfs_phy_vol *>(ctx);
    char full[PL_MAX_PATH];
    PHYSFS_Stat ps;
    if (!STAT_PATH(v, path, &ps, full))
        return nullptr;
    if (ps.filetype != PHYSFS_FILETYPE_DIRECTORY) {
        OWN_FAIL(v, ENOTDIR, os_errno_text(ENOTDIR));
        return nullptr;
    }
    auto *d = static_cast<phy_dir *>(os_zalloc(sizeof(phy_dir)));
    if (!d || !(d->path = os_strdup(full))) {
        os_free(d);
        OWN_FAIL(v, ENOMEM, verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    d->vol = v;
    d->pattern = pattern;
    const int ok = PHYSFS_enumerate(full, collect, d);
    d->pattern = nullptr;
    if (!ok) {
        if (d->oom)
            OWN_FAIL(v, ENOMEM, verr2str(VERR_NO_MEMORY));
        else
            LIB_FAIL(v);
        free_dir(d);
        return nullptr;
    }
    return d;
}

// The next entry: "." and "..", then the listed names. A name the library
// cannot look up (a symbolic link, which it does not follow, or a name its
// paths cannot spell) is left out: it could not be opened either; so is a
// name no directory may hold ("", ".", "..", one holding '/' or longer than
// 255 bytes), which a reader of the library may make of a hostile archive.
pl_dir_entry *phy_readdir(void *dh)
{
    auto *d = static_cast<phy_dir *>(dh);
    pl_dir_entry *e = &d->entry;
    for (;;) {
        const size_t i = d->next;
        if (i >= d->count + 2)
            return nullptr;
        d->next++;
        const char *name = i == 0 ? "." : i == 1 ? ".." : d->names[i - 2];
        char full[PL_MAX_PATH];
        PHYSFS_Stat ps;
        if (i < 2) {
            str_safecopy_trunc(full, sizeof(full), d->path);
            char *slash = strrchr(full, '/');
            // ".." of the volume's root is the root itself.
            if (i == 1 && slash && slash != full && strchr(full + 1, '/'))
                *slash = 0;
        } else if (!name[0] || !strcmp(name, ".") || !strcmp(name, "..") || strchr(name, '/') ||
                   strlen(name) > ZIP_MAX_NAME ||
                   snprintf(full, sizeof(full), "%s/%s", d->path, name) >= int(sizeof(full))) {
            continue;
        }
        if (left_out(d->vol, full) || !PHYSFS_stat(full, &ps) || str_safecopy(e->name, sizeof(e->name), name) != 0)
            continue;
        fill_stat(d->vol, ps, full, &e->st);
        e->xattr = nullptr;
        e->link[0] = 0;
        return e;
    }
}

int phy_closedir(void *d)
{
    free_dir(static_cast<phy_dir *>(d));
    return 0;
}

// Controls of the mount (codes below 100): status and access checks from the
// library's records; every change refused as on a read-only file system.
int phy_ioctl(void *ctx_or_h, int code, void *arg, ssize_t)
{
    if (code >= VFS_IOC_F100) {
        vfs_phy_file *f = F(ctx_or_h);
        OWN_FAIL(f->vol, EOPNOTSUPP, verr2str(VERR_NOT_SUPPORTED));
        return -1;
    }
    auto *v = static_cast<vfs_phy_vol *>(ctx_or_h);
    char full[PL_MAX_PATH];
    PHYSFS_Stat ps;
    switch (code) {
    case VFS_IOC_LAST_ACCESS:
    case VFS_IOC_CONN_LOST:
        return -1;  // no remote side: the callers' zero stands
    case VFS_IOC_OS_TYPE:
        *static_cast<uint32_t *>(arg) = 1;
        return 0;
    case VFS_IOC_STAT:
    case VFS_IOC_LSTAT: {
        auto *a = static_cast<vfs_arg_stat *>(arg);
        if (!STAT_PATH(v, a->path, &ps, full))
            return -1;
        fill_stat(v, ps, full, a->out);
        return 0;
    }
    case VFS_IOC_ACCESS: {
        auto *a = static_cast<vfs_arg_access *>(arg);
        if (!STAT_PATH(v, a->path, &ps, full))
            return -1;
        if (a->mask & W_OK) {
            READ_ONLY(v);
            return -1;
        }
        if ((a->mask & X_OK) && ps.filetype != PHYSFS_FILETYPE_DIRECTORY) {
            OWN_FAIL(v, EACCES, os_errno_text(EACCES));
            return -1;
        }
        return 0;
    }
    case VFS_IOC_READLINK: {
        auto *a = static_cast<vfs_arg_readlink *>(arg);
        if (!STAT_PATH(v, a->path, &ps, full))
            return -1;
        OWN_FAIL(v, EINVAL, os_errno_text(EINVAL));  // nothing here is a link
        return -1;
    }
    case VFS_IOC_STATFS_PATH: {
        auto *a = static_cast<vfs_arg_statfs_path *>(arg);
        if (!STAT_PATH(v, a->path, &ps, full))
            return -1;
        memset(a->out, 0, sizeof(*a->out));
        a->out->bsize = a->out->frsize = 4096;
        a->out->blocks = (v->size + 4095) / 4096;
        a->out->flag = 1;  // ST_RDONLY
        a->out->namemax = PL_DIR_NAME_SIZE - 1;
        return 0;
    }
    case VFS_IOC_GETXATTR:
    case VFS_IOC_LISTXATTR: {
        const char *path = code == VFS_IOC_GETXATTR ? static_cast<vfs_arg_getxattr *>(arg)->path
                                                    : static_cast<vfs_arg_listxattr *>(arg)->path;
        if (!STAT_PATH(v, path, &ps, full))
            return -1;
        if (code == VFS_IOC_LISTXATTR)
            return 0;  // no attributes: an empty list
        OWN_FAIL(v, ENODATA, os_errno_text(ENODATA));
        return -1;
    }
    case VFS_IOC_CREATE_FILE:
    case VFS_IOC_CREATE_DIR:
    case VFS_IOC_MKDIR:
    case VFS_IOC_MKNOD:
    case VFS_IOC_MKFIFO:
    case VFS_IOC_LINK:
    case VFS_IOC_SYMLINK:
    case VFS_IOC_RMDIR:
    case VFS_IOC_UNLINK:
    case VFS_IOC_RENAME:
    case VFS_IOC_RMDIR2:
    case VFS_IOC_REMOVE2:
    case VFS_IOC_TRUNCATE:
    case VFS_IOC_CHMOD:
    case VFS_IOC_LCHMOD:
    case VFS_IOC_CHOWN:
    case VFS_IOC_LCHOWN:
    case VFS_IOC_UTIMENS:
    case VFS_IOC_LUTIMENS:
    case VFS_IOC_SETXATTR:
    case VFS_IOC_REMOVEXATTR:
        READ_ONLY(v);
        return -1;
    }
    OWN_FAIL(v, EOPNOTSUPP, verr2str(VERR_NOT_SUPPORTED));
    return -1;
}

constexpr vfs_drv g_phy_drv = {
    phy_id,       phy_name,     vfs_phy_init, vfs_phy_exit, phy_probe,   phy_mount,  phy_umount,
    nullptr,      phy_get_readonly, phy_open, nullptr,      nullptr,     phy_close,  phy_read,
    phy_write,    nullptr,      phy_lseek,    phy_fstat,    nullptr,     nullptr,    nullptr,
    phy_opendir,  phy_readdir,  nullptr,      nullptr,      phy_closedir, phy_ioctl,
};

} // namespace

const vfs_drv *vfs_phy_drv(void)
{
    return &g_phy_drv;
}

int vfs_phy_init(void)
{
    if (PHYSFS_isInit())
        return 0;
    PHYSFS_Allocator a = {nullptr, nullptr, lib_malloc, lib_realloc, lib_free};
    PHYSFS_setAllocator(&a);
    if (!PHYSFS_init(nullptr)) {
        LOGE("error: %s", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return -1;
    }
    if (!phy_iso_register()) {
        LOGE("error: %s", PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        PHYSFS_deinit();
        return -1;
    }
    return 0;
}

int vfs_phy_exit(void)
{
    PHYSFS_deinit();
    return 0;
}

uint64_t vfs_phy_lib_bytes(void)
{
    std::lock_guard<std::mutex> g(g_alloc_lock);
    return g_lib_bytes;
}

char *vfs_phy_mem_url(char *out, const void *ptr, size_t size, const char *ftype)
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!mem_registered(ptr, size)) {
            auto *n = static_cast<mem_area *>(os_realloc(g_areas, (g_area_count + 1) * sizeof(mem_area)));
            if (!n)
                return nullptr;
            g_areas = n;
            g_areas[g_area_count++] = mem_area{ptr, size};
        }
    }
    url_mem_fmt(out, ptr, size);
    if (ftype && url_set_query_always(out, "ftype", ftype) != 0)
        return nullptr;
    return out;
}

void vfs_phy_mem_forget(const void *ptr, size_t size)
{
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_area_count; i++) {
        if (g_areas[i].ptr == ptr && g_areas[i].size == size) {
            g_areas[i] = g_areas[--g_area_count];
            break;
        }
    }
    if (!g_area_count) {
        os_free(g_areas);
        g_areas = nullptr;
    }
}

