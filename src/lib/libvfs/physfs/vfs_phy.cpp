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

#include <mutex>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_stat.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/url.h"
#include "libvfs/physfs/phy_iso.h"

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

void *lib_malloc(PHYSFS_uint64 n) { return n > SIZE_MAX ? nullptr : os_malloc(size_t(n ? n : 1)); }
void *lib_realloc(void *p, PHYSFS_uint64 n) { return n > SIZE_MAX ? nullptr : os_realloc(p, size_t(n ? n : 1)); }
void lib_free(void *p) { os_free(p); }

// ---- the archive file as the library's stream ----
//
// The archive is opened once; every stream the library makes of it (one per
// open file of the archive) reads the same descriptor with pread at a
// position of its own. So the archive stays what was mounted even when its
// path is removed or replaced, and the working directory does not matter.

struct fd_shared {
    int fd;
    int refs;
    uint64_t size;
    PHYSFS_Io *mounted;  // the stream handed to the library, until destroyed
};

struct fd_stream {
    fd_shared *sh;
    uint64_t pos;
};

PHYSFS_Io *fd_io_new(fd_shared *sh);

fd_stream *S(PHYSFS_Io *io) { return static_cast<fd_stream *>(io->opaque); }

PHYSFS_sint64 fd_read(PHYSFS_Io *io, void *buf, PHYSFS_uint64 len)
{
    fd_stream *s = S(io);
    auto *p = static_cast<char *>(buf);
    PHYSFS_uint64 done = 0;
    while (done < len && s->pos < s->sh->size) {
        const uint64_t left = s->sh->size - s->pos;
        size_t want = size_t(len - done < left ? len - done : left);
        if (want > (1u << 30))
            want = 1u << 30;
        const ssize_t n = pread(s->sh->fd, p + done, want, off_t(s->pos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            PHYSFS_setErrorCode(PHYSFS_ERR_IO);
            return done ? PHYSFS_sint64(done) : -1;
        }
        if (n == 0)
            break;
        done += uint64_t(n);
        s->pos += uint64_t(n);
    }
    return PHYSFS_sint64(done);
}

PHYSFS_sint64 fd_write(PHYSFS_Io *, const void *, PHYSFS_uint64)
{
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return -1;
}

int fd_seek(PHYSFS_Io *io, PHYSFS_uint64 off)
{
    fd_stream *s = S(io);
    if (off > s->sh->size) {
        PHYSFS_setErrorCode(PHYSFS_ERR_PAST_EOF);
        return 0;
    }
    s->pos = off;
    return 1;
}

PHYSFS_sint64 fd_tell(PHYSFS_Io *io) { return PHYSFS_sint64(S(io)->pos); }
PHYSFS_sint64 fd_length(PHYSFS_Io *io) { return PHYSFS_sint64(S(io)->sh->size); }
PHYSFS_Io *fd_duplicate(PHYSFS_Io *io) { return fd_io_new(S(io)->sh); }
int fd_flush(PHYSFS_Io *) { return 1; }

void fd_release(fd_shared *sh)
{
    if (__atomic_sub_fetch(&sh->refs, 1, __ATOMIC_ACQ_REL) == 0) {
        close(sh->fd);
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

// A new stream at position 0 that holds a reference to sh.
PHYSFS_Io *fd_io_new(fd_shared *sh)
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

// full: the name in the library's tree.
void fill_stat(const vfs_phy_vol *v, const PHYSFS_Stat &ps, const char *full, pl_stat_rec *st)
{
    memset(st, 0, sizeof(*st));
    st->ino = ino_of(full);
    const bool dir = ps.filetype == PHYSFS_FILETYPE_DIRECTORY;
    st->kind = dir ? PL_KIND_DIR : PL_KIND_FILE;
    st->mode = dir ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st->nlink = dir ? 2 : 1;
    st->uid = v->uid;
    st->gid = v->gid;
    st->size = !dir && ps.filesize > 0 ? uint64_t(ps.filesize) : 0;
    const int64_t t = ps.modtime > 0 ? ps.modtime : v->mtime;
    st->mtime.sec = st->atime.sec = st->ctime.sec = t;
    st->blksize = 4096;
    st->blocks = (st->size + 511) / 512;
}

// PHYSFS_stat of a volume path; false with the refusal recorded.
bool stat_path(vfs_phy_vol *v, const char *path, PHYSFS_Stat *ps, char *full, size_t size, int line,
               const char *func)
{
    if (!lib_path(v, path, full, size)) {
        fail_eno(v->err, v->mnt, line, func, ENAMETOOLONG, os_errno_text(ENAMETOOLONG));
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

// Opens the local archive; the stream, or NULL with the refusal recorded.
PHYSFS_Io *open_archive(const char *path, err_info *err, vfs_phy_vol *v)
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
    PHYSFS_Io *io = sh ? (sh->fd = fd, sh->size = uint64_t(st.st_size), fd_io_new(sh)) : nullptr;
    if (!io) {
        os_free(sh);
        close(fd);
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    v->size = uint64_t(st.st_size);
    v->mtime = st.st_mtim.tv_sec;
    v->uid = st.st_uid;
    v->gid = st.st_gid;
    return io;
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
    char name[PL_MAX_PATH + 32];
    int ok;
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
        v.size = size;
        v.uid = getuid();
        v.gid = getgid();
        ok = PHYSFS_mountMemory(ptr, size, nullptr, name, mp, 1);
    } else {
        char path[URL_PART_SIZE], abs[PATH_MAX];
        if (url_get_path(url, path) < 0) {
            err_set(err, LOG_SRC, __LINE__, __func__, VERR_INVALID_PARAMETER, "url [%s] invalid", url);
            return nullptr;
        }
        if (!realpath(path, abs))
            str_safecopy_trunc(abs, sizeof(abs), path);
        PHYSFS_Io *io = open_archive(abs, err, &v);
        if (!io)
            return nullptr;
        // The number makes the name unique, so that one archive can be
        // mounted twice; the name still ends with the archive's extension,
        // which tells the library which reader to try first.
        snprintf(name, sizeof(name), "%d:%s", n, abs);
        // A refused stream is the caller's to destroy, except where a reader
        // of the library destroys it itself while failing: the shared record,
        // held across the call, tells which.
        fd_shared *sh = S(io)->sh;
        __atomic_add_fetch(&sh->refs, 1, __ATOMIC_ACQ_REL);
        sh->mounted = io;
        ok = PHYSFS_mountIo(io, name, mp, 1);
        if (!ok) {
            const PHYSFS_ErrorCode code = PHYSFS_getLastErrorCode();
            if (sh->mounted)
                io->destroy(io);
            PHYSFS_setErrorCode(code);
        }
        fd_release(sh);
    }
    if (!ok) {
        lib_fail(err, nullptr, __LINE__, __func__);
        LOGE("mount [%s] error: %s\n", name, err_msg(err));
        return nullptr;
    }
    auto *vol = static_cast<vfs_phy_vol *>(os_malloc(sizeof(vfs_phy_vol)));
    v.name = os_strdup(name);
    if (!vol || !v.name) {
        os_free(vol);
        os_free(v.name);
        PHYSFS_unmount(name);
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
    PHYSFS_File *f = PHYSFS_openRead(full);
    if (!f) {
        LIB_FAIL(v);
        return nullptr;
    }
    auto *h = static_cast<vfs_phy_file *>(os_zalloc(sizeof(vfs_phy_file)));
    char *copy = os_strdup(full);
    if (!h || !copy) {
        os_free(h);
        os_free(copy);
        PHYSFS_close(f);
        OWN_FAIL(v, ENOMEM, verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    h->vol = v;
    h->file = f;
    h->size = PHYSFS_fileLength(f);
    h->path = copy;
    return h;
}

vfs_phy_file *F(void *h) { return static_cast<vfs_phy_file *>(h); }

int phy_close(void *h)
{
    PHYSFS_close(F(h)->file);
    os_free(F(h)->path);
    os_free(h);
    return 0;
}

ssize_t phy_read(void *h, void *buf, size_t len, int64_t off)
{
    vfs_phy_file *f = F(h);
    if (off != -1) {
        // Past the end there is nothing to read, which is no failure.
        if (off < 0) {
            OWN_FAIL(f->vol, EINVAL, os_errno_text(EINVAL));
            return -1;
        }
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
    }
    const PHYSFS_sint64 n = PHYSFS_readBytes(f->file, buf, len);
    f->pos = PHYSFS_tell(f->file);
    if (n < 0) {
        LIB_FAIL(f->vol);
        return -1;
    }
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
// paths cannot spell) is left out: it could not be opened either.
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
        } else if (snprintf(full, sizeof(full), "%s/%s", d->path, name) >= int(sizeof(full))) {
            continue;
        }
        if (!PHYSFS_stat(full, &ps) || str_safecopy(e->name, sizeof(e->name), name) != 0)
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

