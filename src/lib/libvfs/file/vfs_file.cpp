#include "libvfs/file/vfs_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_dir.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_util.h"
#include "libpal/os/os_stat.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/url.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/file/vfs_file"

namespace {

// Records the current errno in the volume's error record, and the errno
// itself beside its status code, for the kernel.
void fail_errno(vfs_file_vol *v, int line, const char *func)
{
    const int eno = errno;
    err_set(v->err, LOG_SRC, line, func, os_verr_get(eno), "%s", os_errno_text(eno));
    vfs_set_errno(v->mnt, eno);
    errno = eno;
}
#define FAIL(v) fail_errno((v), __LINE__, __func__)

void fail_code(vfs_file_vol *v, int line, const char *func, int code)
{
    err_set(v->err, LOG_SRC, line, func, code, "%s", "");
}

// A volume path joined to the root, in a path buffer of its own.
struct joined {
    char p[PL_MAX_PATH];
    bool ok;
    joined(vfs_file_vol *v, const char *path, int line, const char *func)
    {
        ok = path && vfs_file_join(v->root, path, p, sizeof(p)) == 0;
        if (!ok) {
            errno = path ? ENAMETOOLONG : EINVAL;
            fail_errno(v, line, func);
        }
    }
};
#define JOIN(var, v, path)                      \
    joined var((v), (path), __LINE__, __func__); \
    if (!var.ok)                                 \
        return -1;

// The os_file control calls answer 1 or 0.
int ok1(vfs_file_vol *v, int r, int line, const char *func)
{
    if (r == 1)
        return 0;
    fail_errno(v, line, func);
    return -1;
}
#define OK1(v, call) ok1((v), (call), __LINE__, __func__)

// Path calls answer 0 (or a count) or -1 with errno.
template <class R> R neg(vfs_file_vol *v, R r, int line, const char *func)
{
    if (r < 0)
        fail_errno(v, line, func);
    return r;
}
#define NEG(v, call) neg((v), (call), __LINE__, __func__)

vfs_file_h *new_h(vfs_file_vol *v, uint32_t type, void *h)
{
    auto *fh = static_cast<vfs_file_h *>(os_malloc(sizeof(vfs_file_h)));
    if (!fh) {
        errno = ENOMEM;
        return nullptr;
    }
    fh->type = type;
    fh->h = h;
    fh->vol = v;
    return fh;
}

os_file *F(void *h) { return static_cast<os_file *>(static_cast<vfs_file_h *>(h)->h); }
vfs_file_vol *V(void *h) { return static_cast<vfs_file_h *>(h)->vol; }

uint32_t vfs_file_id(void) { return VFS_DRV_FILE; }
const char *vfs_file_name(void) { return "file"; }

int vfs_file_init(void)
{
    LOGV("==>\n");
    return 0;
}

int vfs_file_exit(void) { return 0; }
// Plain paths and "file" URLs only: a URL of a scheme that no driver serves
// (a remote volume before its driver exists, a mistyped scheme) must never
// be served as a directory of this machine.
int vfs_file_probe(const char *url)
{
    return url_get_type(url) == URL_TYPE_FILE ? 0 : 1;
}

void *vfs_file_mount(const char *url, uintptr_t, err_info *err, vfs_ctx *mnt)
{
    char path[PL_MAX_PATH];
    if (url_get_path(url, path) < 0 || !path[0]) {
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_INVALID_PARAMETER, "%s", "");
        return nullptr;
    }
    url_query_int(url, "flags", 0);
    auto *v = static_cast<vfs_file_vol *>(os_zalloc(sizeof(vfs_file_vol)));
    if (!v)
        return nullptr;
    v->type = 1;
    v->err = err;
    v->mnt = mnt;
    v->read_timeout = static_cast<uint32_t>(url_query_int(url, "read_timeout", 15)) * 1000u;
    v->write_timeout = static_cast<uint32_t>(url_query_int(url, "write_timeout", 8)) * 1000u;
    path_fix(path);
    const size_t n = strlen(path);
    v->root = static_cast<char *>(os_malloc(n + 2));
    if (!v->root) {
        os_free(v);
        return nullptr;
    }
    memcpy(v->root, path, n + 1);
    if (n == 0 || path[n - 1] != '/') {
        v->root[n] = '/';
        v->root[n + 1] = 0;
    }
    // A source that is missing or no directory would "mount" and fail every
    // request inside: the mount fails instead.
    struct stat st;
    int eno = 0;
    if (stat(v->root, &st) != 0)
        eno = errno;
    else if (!S_ISDIR(st.st_mode))
        eno = ENOTDIR;
    if (eno) {
        err_set(err, LOG_SRC, __LINE__, __func__, os_verr_get(eno), "source [%s] %s", path,
                eno == ENOENT ? "does not exist" : eno == ENOTDIR ? "is not a directory" : os_errno_text(eno));
        os_free(v->root);
        os_free(v);
        return nullptr;
    }
    LOGV("root_dir=[%s]\n", v->root);
    return v;
}

int vfs_file_umount(void *ctx)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    os_free(v->root);
    os_free(v);
    return 0;
}

int vfs_file_statfs(void *ctx, os_volume_info *info)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    return NEG(v, os_get_volume_info(v->root, info));
}

int vfs_file_get_readonly(void *, int *ro)
{
    *ro = 0;
    return 0;
}

template <class Open> void *open_file(vfs_file_vol *v, const char *path, int line, const char *func, Open &&op)
{
    joined j(v, path, line, func);
    if (!j.ok)
        return nullptr;
    os_file *f = op(j.p);
    vfs_file_h *fh = f ? new_h(v, 2, f) : nullptr;
    if (!fh) {
        fail_errno(v, line, func);
        if (f)
            os_file_close(f);
    }
    return fh;
}

// Direct I/O asks for aligned buffers, offsets and lengths, which the
// requests served here do not keep (FUSE hands its own buffers, the caller's
// offsets and lengths): the file is opened without it. What the caller asked
// for (no cache of ours in between) is the virtual file system's part.
void *vfs_file_open(void *ctx, const char *path, uint32_t pflags)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    return open_file(v, path, __LINE__, __func__, [&](const char *p) {
        os_file *f = os_file_open(p, pflags & ~OS_PF_DIRECT);
        if (f) {
            os_file_read_timeout(f, static_cast<int>(v->read_timeout));
            os_file_write_timeout(f, static_cast<int>(v->write_timeout));
        }
        return f;
    });
}

void *vfs_file_wopen(void *ctx, const char *path, uint32_t access, uint32_t share, void *security,
                 uint32_t disposition, uint32_t attrs, void *)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    return open_file(v, path, __LINE__, __func__, [&](const char *p) {
        os_file *f = os_file_open2(p, access, share, security, disposition, attrs);
        if (f)
            os_file_read_timeout(f, static_cast<int>(v->read_timeout));
        return f;
    });
}

void *vfs_file_open2(void *ctx, const char *path, int flags, int mode)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    return open_file(v, path, __LINE__, __func__,
                     [&](const char *p) { return os_file_open3(p, flags & ~PL_O_DIRECT, mode); });
}

int vfs_file_close(void *h)
{
    vfs_file_vol *v = V(h);
    const int r = os_file_close(F(h));
    os_free(h);
    return OK1(v, r);
}

ssize_t vfs_file_read(void *h, void *buf, size_t len, int64_t off)
{
    const ssize_t r = off == -1 ? os_file_read(F(h), buf, len) : os_file_pread(F(h), buf, len, off);
    return NEG(V(h), r);
}

// A large write goes to the file in pieces of at most 1 MiB: the page cache
// takes a write of 2 MiB (the write-behind buffer's default) into folios as
// large as the write, which costs several times the copy itself (measured
// here: 128 MiB in 2 MiB writes took ten times as long as in 1 MiB writes).
// The count written; a failure after some pieces ends the write short.
constexpr size_t kWritePiece = 1u << 20;

ssize_t vfs_file_write(void *h, const void *buf, size_t len, int64_t off)
{
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    do {
        const size_t n = len - done < kWritePiece ? len - done : kWritePiece;
        const ssize_t r = off == -1 ? os_file_write(F(h), p + done, n)
                                    : os_file_pwrit(F(h), p + done, n, off + static_cast<int64_t>(done));
        if (r < 0)
            return done ? static_cast<ssize_t>(done) : NEG(V(h), r);
        done += static_cast<size_t>(r);
        if (static_cast<size_t>(r) < n)
            break;
    } while (done < len);
    return static_cast<ssize_t>(done);
}

int vfs_file_fsync(void *h) { return OK1(V(h), os_file_fsync(F(h))); }
int64_t vfs_file_lseek(void *h, int64_t off, int whence) { return NEG(V(h), os_file_seek(F(h), off, whence)); }
int vfs_file_fstat(void *h, pl_stat_rec *st) { return OK1(V(h), os_file_stat(F(h), st)); }

int vfs_file_ftruncate(void *h, int64_t len)
{
    if (len < 0) {
        errno = EINVAL;
        FAIL(V(h));
        return -1;
    }
    return OK1(V(h), os_file_ftruncate(F(h), static_cast<uint64_t>(len)));
}

int vfs_file_futime(void *h, const vfs_times *t) { return OK1(V(h), os_file_set_times(F(h), t)); }

int vfs_file_fallocate(void *h, int mode, int64_t off, int64_t len)
{
    if (off < 0 || len <= 0) {
        errno = EINVAL;
        FAIL(V(h));
        return -1;
    }
    return OK1(V(h), os_file_allocate(F(h), static_cast<uint32_t>(mode), static_cast<uint64_t>(off),
                                      static_cast<uint64_t>(len)));
}

// A length of -1 is the whole rest of the file, which a byte-range lock
// spells as length 0.
int vfs_file_flock(void *h, int op, int64_t off, int64_t len)
{
    return OK1(V(h), os_file_flock(F(h), static_cast<uint32_t>(op), static_cast<uint64_t>(off),
                                   len < 0 ? 0 : static_cast<uint64_t>(len)));
}

void *vfs_file_opendir(void *ctx, const char *path, const char *pattern)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    joined j(v, path, __LINE__, __func__);
    if (!j.ok)
        return nullptr;
    os_dir *d = os_dir_open2(j.p, pattern);
    vfs_file_h *fh = d ? new_h(v, 3, d) : nullptr;
    if (!fh) {
        FAIL(v);
        if (d)
            os_dir_close(d);
    }
    return fh;
}

os_dir *D(void *d) { return static_cast<os_dir *>(static_cast<vfs_file_h *>(d)->h); }

// The next entry with what the directory itself tells: name, inode and kind
// (the mode's type bits). Nothing is stat'ed and no link is followed: a
// listing costs one getdents per buffer, and a link pointing back into the
// mount cannot make the serving thread wait for itself. At the end the
// current errno is recorded (0 for a plain end, the error otherwise).
pl_dir_entry *vfs_file_readdir(void *d)
{
    os_dir *od = D(d);
    pl_dir_entry *e = &od->entry;
    os_free(e->xattr);
    e->xattr = nullptr;
    e->link[0] = '\0';
    struct dirent *de;
    for (;;) {
        errno = 0;
        de = readdir(od->stream);
        if (!de) {
            FAIL(V(d));
            return nullptr;
        }
        od->position++;
        if (!od->pattern || pl_glob_match_list_case(de->d_name, od->pattern))
            break;
    }
    memset(&e->st, 0, sizeof e->st);
    str_safecopy_trunc(e->name, sizeof e->name, de->d_name);
    unsigned type = de->d_type;
    if (type == DT_UNKNOWN) {  // file systems that do not report the type
        struct stat st;
        if (fstatat(dirfd(od->stream), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            type = IFTODT(st.st_mode);
    }
    e->st.ino = de->d_ino;
    e->st.mode = DTTOIF(type);
    e->st.kind = type == DT_DIR ? PL_KIND_DIR : type == DT_LNK ? (PL_KIND_FILE | PL_KIND_LINK) : PL_KIND_FILE;
    return e;
}

int vfs_file_seekdir(void *d, int64_t pos) { return NEG(V(d), os_dir_seek(D(d), static_cast<uint64_t>(pos))); }
int64_t vfs_file_telldir(void *d) { return static_cast<int64_t>(os_dir_tell(D(d))); }

int vfs_file_closedir(void *d)
{
    vfs_file_vol *v = V(d);
    const int r = os_dir_close(D(d));
    os_free(d);
    return NEG(v, r);
}

// Controls on an open file (codes 100 to 103).
int vfs_file_fioctl(void *h, int code, void *arg)
{
    vfs_file_vol *v = V(h);
    switch (code) {
    case VFS_IOC_F100: {
        auto *a = static_cast<vfs_arg_f100 *>(arg);
        return OK1(v, os_file_ioctl10(F(h), a->text, a->flag));
    }
    case VFS_IOC_FCHMOD:
        return OK1(v, os_file_chmod(F(h), *static_cast<uint32_t *>(arg)));
    case VFS_IOC_FCHOWN: {
        auto *a = static_cast<vfs_arg_fchown *>(arg);
        return OK1(v, os_file_chown(F(h), a->uid, a->gid));
    }
    case VFS_IOC_REMOVE_ON_CLOSE:
        os_file_set_remove_on_close(F(h), *static_cast<uint8_t *>(arg));
        return 0;
    case VFS_IOC_FINISH:
        return 0;  // every write reached the file when it returned
    }
    fail_code(v, __LINE__, __func__, VERR_INVALID_PARAMETER);
    return -1;
}

// A volume path with "." and ".." taken out, never above "/".
int clamp_volume_path(const char *in, char *out, size_t size)
{
    char tmp[PL_MAX_PATH];
    if (vfs_file_join("/", in, tmp, sizeof(tmp)) < 0)
        return -1;
    return str_safecopy(out, size, tmp) == 0 ? 0 : -1;
}

constexpr vfs_drv g_file_drv = {
    .id = vfs_file_id,
    .name = vfs_file_name,
    .init = vfs_file_init,
    .exit = vfs_file_exit,
    .probe = vfs_file_probe,
    .mount = vfs_file_mount,
    .umount = vfs_file_umount,
    .statfs = vfs_file_statfs,
    .get_readonly = vfs_file_get_readonly,
    .open = vfs_file_open,
    .wopen = vfs_file_wopen,
    .open2 = vfs_file_open2,
    .close = vfs_file_close,
    .read = vfs_file_read,
    .write = vfs_file_write,
    .fsync = vfs_file_fsync,
    .lseek = vfs_file_lseek,
    .fstat = vfs_file_fstat,
    .ftruncate = vfs_file_ftruncate,
    .futime = vfs_file_futime,
    .flock = vfs_file_flock,
    .opendir = vfs_file_opendir,
    .readdir = vfs_file_readdir,
    .seekdir = vfs_file_seekdir,
    .telldir = vfs_file_telldir,
    .closedir = vfs_file_closedir,
    .ioctl = vfs_file_ioctl,
    .fallocate = vfs_file_fallocate,
    .local_dir = 1,
};

} // namespace

int vfs_file_join(const char *root, const char *path, char *out, size_t size)
{
    size_t n = strlen(root);
    if (n + 1 > size)
        return -1;
    memcpy(out, root, n + 1);
    if (n == 0 || out[n - 1] != '/') {
        if (n + 2 > size)
            return -1;
        out[n++] = '/';
        out[n] = 0;
    }
    const size_t floor = n;
    const char *p = path;
    while (*p) {
        while (*p == '/')
            p++;
        const char *e = p;
        while (*e && *e != '/')
            e++;
        const size_t len = static_cast<size_t>(e - p);
        if (len == 0)
            break;
        if (len == 1 && p[0] == '.') {
            // nothing
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            // Up one part, but not above the root.
            if (n > floor) {
                n--;  // the '/' behind the last part
                while (n > floor && out[n - 1] != '/')
                    n--;
                out[n] = 0;
            }
        } else {
            if (n + len + 2 > size)
                return -1;
            memcpy(out + n, p, len);
            n += len;
            out[n++] = '/';
            out[n] = 0;
        }
        p = e;
    }
    // No separator behind the last part, unless the result is the root itself.
    if (n > floor && out[n - 1] == '/')
        out[--n] = 0;
    return 0;
}

const vfs_drv *vfs_file_drv(void)
{
    return &g_file_drv;
}

int vfs_file_ioctl(void *ctx_or_h, int code, void *arg, ssize_t size)
{
    if (code >= VFS_IOC_F100)
        return vfs_file_fioctl(ctx_or_h, code, arg);
    auto *v = static_cast<vfs_file_vol *>(ctx_or_h);
    switch (code) {
    case VFS_IOC_CONN_LOST:
        *static_cast<uint32_t *>(arg) = 0;
        return -1;
    case VFS_IOC_STATFS_PATH: {
        auto *a = static_cast<vfs_arg_statfs_path *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_statvfs(j.p, a->out));
    }
    case VFS_IOC_GETCWD:
        if (!getcwd(static_cast<char *>(arg), static_cast<size_t>(size)))
            return -1;
        return 0;
    case VFS_IOC_CHDIR: {
        JOIN(j, v, static_cast<const char *>(arg));
        return NEG(v, chdir(j.p));
    }
    case VFS_IOC_OS_TYPE:
        *static_cast<uint32_t *>(arg) = 2;
        return 0;
    case VFS_IOC_VOLUME_INFO: {
        auto *a = static_cast<vfs_arg_volume_info *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_get_volume_info(j.p, a->out));
    }
    case VFS_IOC_UMASK: {
        auto *a = static_cast<vfs_arg_umask *>(arg);
        const mode_t old = os_umask(a->mask);
        if (a->old)
            *a->old = old;
        return 0;
    }
    case VFS_IOC_ACCESS: {
        auto *a = static_cast<vfs_arg_access *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, access(j.p, a->mask));
    }
    case VFS_IOC_CREATE_FILE: {
        JOIN(j, v, static_cast<const char *>(arg));
        return NEG(v, os_file_touch(j.p));
    }
    case VFS_IOC_CREATE_DIR: {
        JOIN(j, v, static_cast<const char *>(arg));
        return NEG(v, os_mkdir2(j.p));
    }
    case VFS_IOC_MKDIR: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_mkdir(j.p, a->mode));
    }
    case VFS_IOC_MKNOD: {
        auto *a = static_cast<vfs_arg_mknod *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_mknod(j.p, a->mode, static_cast<dev_t>(a->dev)));
    }
    case VFS_IOC_MKFIFO: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_mkfifo(j.p, a->mode));
    }
    case VFS_IOC_LINK: {
        auto *a = static_cast<vfs_arg_2path *>(arg);
        JOIN(from, v, a->from);
        JOIN(to, v, a->to);
        return NEG(v, os_link(from.p, to.p));
    }
    case VFS_IOC_SYMLINK: {
        // The target text is stored as given; only the link is placed.
        auto *a = static_cast<vfs_arg_2path *>(arg);
        JOIN(to, v, a->to);
        return NEG(v, os_symlink(a->from, to.p));
    }
    case VFS_IOC_RMDIR: {
        JOIN(j, v, static_cast<const char *>(arg));
        return NEG(v, os_rmdir(j.p));
    }
    case VFS_IOC_UNLINK: {
        JOIN(j, v, static_cast<const char *>(arg));
        return NEG(v, os_remove(j.p));
    }
    case VFS_IOC_RENAME: {
        auto *a = static_cast<vfs_arg_rename *>(arg);
        JOIN(from, v, a->from);
        JOIN(to, v, a->to);
        return NEG(v, os_rename2(from.p, to.p, a->replace));
    }
    case VFS_IOC_READLINK: {
        auto *a = static_cast<vfs_arg_readlink *>(arg);
        JOIN(j, v, a->path);
        return static_cast<int>(NEG(v, os_readlink(j.p, a->buf, a->size)));
    }
    case VFS_IOC_STAT:
    case VFS_IOC_LSTAT: {
        auto *a = static_cast<vfs_arg_stat *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, code == VFS_IOC_STAT ? os_stat2(j.p, a->out) : os_lstat2(j.p, a->out));
    }
    case VFS_IOC_RMDIR2: {
        auto *a = static_cast<vfs_arg_flag *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_rmdir2(j.p, a->flag));
    }
    case VFS_IOC_REMOVE2: {
        auto *a = static_cast<vfs_arg_flag *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_remove2(j.p, a->flag));
    }
    case VFS_IOC_50:
        return os_path_nop(nullptr, nullptr);
    case VFS_IOC_TRUNCATE: {
        auto *a = static_cast<vfs_arg_truncate *>(arg);
        JOIN(j, v, a->path);
        if (a->len < 0) {
            errno = EINVAL;
            FAIL(v);
            return -1;
        }
        return NEG(v, os_truncate(j.p, static_cast<uint64_t>(a->len)));
    }
    case VFS_IOC_CHMOD:
    case VFS_IOC_LCHMOD: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, code == VFS_IOC_CHMOD ? os_chmod(j.p, a->mode) : os_lchmod(j.p, a->mode));
    }
    case VFS_IOC_CHOWN:
    case VFS_IOC_LCHOWN: {
        auto *a = static_cast<vfs_arg_chown *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, code == VFS_IOC_CHOWN ? os_chown(j.p, a->uid, a->gid) : os_lchown(j.p, a->uid, a->gid));
    }
    case VFS_IOC_UTIMENS:
    case VFS_IOC_LUTIMENS: {
        auto *a = static_cast<vfs_arg_times *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, code == VFS_IOC_UTIMENS ? os_utimes(j.p, a->times) : os_lutimes(j.p, a->times));
    }
    case VFS_IOC_STAT_EX: {
        auto *a = static_cast<vfs_arg_stat_ex *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_lstat_info(j.p, a->link, a->out));
    }
    case VFS_IOC_CHDIR_MT: {
        // The directory buffer holds a volume path; the result stays one,
        // checked on the volume.
        auto *a = static_cast<vfs_arg_chdir_mt *>(arg);
        char r[PL_MAX_PATH], cur[PL_MAX_PATH];
        if (clamp_volume_path(a->dir, cur, sizeof(cur)) < 0 ||
            clamp_volume_path(os_chdir_resolve(cur, a->target, r, sizeof(r)), r, sizeof(r)) < 0) {
            errno = ENAMETOOLONG;
            FAIL(v);
            return -1;
        }
        JOIN(j, v, r);
        if (os_is_dir(j.p) != 1) {
            errno = ENOTDIR;
            FAIL(v);
            return -1;
        }
        if (str_safecopy(a->dir, a->size, r) != 0) {
            errno = ENAMETOOLONG;
            FAIL(v);
            return -1;
        }
        return 0;
    }
    case VFS_IOC_REALPATH_MT: {
        auto *a = static_cast<vfs_arg_realpath *>(arg);
        char r[PL_MAX_PATH];
        os_chdir_resolve(a->base, a->path, r, sizeof(r));
        if (clamp_volume_path(r, a->out, a->size) < 0) {
            errno = ENAMETOOLONG;
            FAIL(v);
            return -1;
        }
        return 0;
    }
    case VFS_IOC_GETXATTR: {
        auto *a = static_cast<vfs_arg_getxattr *>(arg);
        JOIN(j, v, a->path);
        return static_cast<int>(NEG(v, os_lgetxattr(j.p, a->name, a->buf, a->size)));
    }
    case VFS_IOC_SETXATTR: {
        auto *a = static_cast<vfs_arg_setxattr *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_lsetxattr(j.p, a->name, a->value, a->size, a->flags));
    }
    case VFS_IOC_REMOVEXATTR: {
        auto *a = static_cast<vfs_arg_xname *>(arg);
        JOIN(j, v, a->path);
        return NEG(v, os_lremovexattr(j.p, a->name));
    }
    case VFS_IOC_LISTXATTR: {
        auto *a = static_cast<vfs_arg_listxattr *>(arg);
        JOIN(j, v, a->path);
        return static_cast<int>(NEG(v, os_llistxattr(j.p, a->buf, a->size)));
    }
    }
    fail_code(v, __LINE__, __func__, VERR_INVALID_PARAMETER);
    return -1;
}
