#include "libvfs/file/vfs_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_beneath.h"
#include "libpal/os/os_dir.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_util.h"
#include "libpal/os/os_fsid.h"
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
    // A name that is no longer what the kernel looked up (opened_node).
    const int code = eno == ESTALE ? VERR_STATE_CHANGED : os_verr_get(eno);
    err_set(v->err, LOG_SRC, line, func, code, "%s", os_errno_text(eno));
    vfs_set_errno(v->mnt, eno);
    errno = eno;
}
#define FAIL(v) fail_errno((v), __LINE__, __func__)

void fail_code(vfs_file_vol *v, int line, const char *func, int code)
{
    err_set(v->err, LOG_SRC, line, func, code, "%s", "");
}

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

// The backing calls of a front end's request are made as its caller
// (vfs_act_as_caller): false, with the failure recorded, where the thread
// cannot become the caller, which then must not act.
bool as_caller(vfs_file_vol *v, int line, const char *func)
{
    if (vfs_act_as_caller(v->mnt) == 0)
        return true;
    fail_errno(v, line, func);
    return false;
}
#define AS_CALLER(v) as_caller((v), __LINE__, __func__)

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
    fh->remove_on_close = 0;
    return fh;
}

os_file *F(void *h) { return static_cast<os_file *>(static_cast<vfs_file_h *>(h)->h); }
vfs_file_vol *V(void *h) { return static_cast<vfs_file_h *>(h)->vol; }

// A descriptor this code opened, closed at the end of its scope (the
// failure being reported keeps its errno).
class own_fd {
public:
    own_fd() = default;
    ~own_fd()
    {
        if (fd_ >= 0)
            os_close_keep_errno(fd_);
    }
    own_fd(const own_fd &) = delete;
    own_fd &operator=(const own_fd &) = delete;
    int take(int fd) { return fd_ = fd; }

private:
    int fd_ = -1;
};

// ---- names below the root ----

// Whether a volume path is already as the *at calls take it: parts joined
// by single separators, none of them ".", "..", and nothing behind the last
// part; a leading '/' is allowed. The kernel's paths always are.
bool clean_path(const char *p)
{
    if (*p == '/')
        p++;
    if (!*p)
        return true;
    for (;;) {
        const char *s = p;
        while (*p && *p != '/')
            p++;
        const size_t n = static_cast<size_t>(p - s);
        if (n == 0 || (s[0] == '.' && (n == 1 || (n == 2 && s[1] == '.'))))
            return false;
        if (!*p)
            return true;
        if (!*++p)
            return false;
    }
}

// A volume path relative to the root ("" for the root itself): the
// caller's own text when it is clean, else a cleaned copy (".." stops at
// the root).
class rel_path {
public:
    explicit rel_path(const char *path)
    {
        if (!path) {
            errno = EINVAL;
            return;
        }
        if (clean_path(path)) {
            p_ = path + (path[0] == '/');
            n_ = strlen(p_);
            return;
        }
        // "/" + the parts, each with its separator, and the end.
        const size_t size = strlen(path) + 3;
        own_ = static_cast<char *>(os_malloc(size));
        if (!own_) {
            errno = ENOMEM;
            return;
        }
        vfs_file_join("/", path, own_, size);
        p_ = own_ + 1;
        n_ = strlen(p_);
    }
    ~rel_path() { os_free(own_); }
    rel_path(const rel_path &) = delete;
    rel_path &operator=(const rel_path &) = delete;
    bool ok() const { return p_ != nullptr; }
    const char *str() const { return p_; }
    size_t len() const { return n_; }

private:
    const char *p_ = nullptr;
    size_t n_ = 0;
    char *own_ = nullptr;
};

// The directory of the request, closed (it names nothing any more once a
// call of the request renamed or removed a directory).
void drop_req_dir(vfs_file_vol *v)
{
    if (v->req_dir_fd >= 0)
        os_close_keep_errno(v->req_dir_fd);
    v->req_dir_fd = -1;
    v->req_dir_len = 0;
}

// The directory that holds a path's last part, and that part: the root's
// descriptor for a name at the top ("." for the root itself), else the
// parent opened below the root. The first parent a request looks up is
// kept to the request's end, so that its other calls (the status after a
// create, a time change between two status calls) do not look it up again;
// nothing is kept from one request to the next, where the backing side may
// have renamed the directory meanwhile.
class at_name {
public:
    at_name(vfs_file_vol *v, const rel_path &r)
    {
        if (!r.ok())
            return;
        const char *s = r.str();
        if (r.len() == 0) {
            dir_ = v->root_fd;
            name_ = ".";
            return;
        }
        const auto *slash = static_cast<const char *>(memrchr(s, '/', r.len()));
        if (!slash) {
            dir_ = v->root_fd;
            name_ = s;
            return;
        }
        name_ = slash + 1;
        const auto n = static_cast<size_t>(slash - s);
        // Only the thread serving the request, as its caller, uses it.
        const bool serving = vfs_in_request(v->mnt) != 0;
        if (serving && v->req_dir_fd >= 0 && v->req_dir_len == n && memcmp(v->req_dir, s, n) == 0) {
            dir_ = v->req_dir_fd;
            return;
        }
        const int fd = os_open_beneath(v->root_fd, s, n, O_PATH | O_DIRECTORY, 0);
        if (fd >= 0 && serving && v->req_dir_fd < 0 && n < sizeof v->req_dir) {
            memcpy(v->req_dir, s, n);
            v->req_dir_len = n;
            v->req_dir_fd = dir_ = fd;
            return;
        }
        dir_ = own_.take(fd);
    }
    bool ok() const { return dir_ >= 0; }
    int dir() const { return dir_; }
    const char *name() const { return name_; }

private:
    int dir_ = -1;
    own_fd own_;
    const char *name_ = "";
};

// A path's own descriptor, opened below the root with the given flags
// (O_PATH: a link in the last place is the link itself). The root itself is
// the root's descriptor where an O_PATH one does.
class at_entry {
public:
    at_entry(const vfs_file_vol *v, const rel_path &r, int flags)
    {
        if (!r.ok())
            return;
        if (r.len() == 0 && (flags & ~O_DIRECTORY) == O_PATH) {
            fd_ = v->root_fd;
            return;
        }
        fd_ = own_.take(os_open_beneath(v->root_fd, r.str(), r.len(), flags, 0));
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    own_fd own_;
};

// The resolved names of a control; a failure records errno and returns -1.
#define AT_NAME(var, v, path)        \
    rel_path var##_rel(path);        \
    at_name var((v), var##_rel);     \
    if (!var.ok()) {                 \
        FAIL(v);                     \
        return -1;                   \
    }
#define AT_ENTRY(var, v, path, flags)         \
    rel_path var##_rel(path);                 \
    at_entry var((v), var##_rel, (flags));    \
    if (!var.ok()) {                          \
        FAIL(v);                              \
        return -1;                            \
    }

// The calls that have no *at form reach a descriptor's object through the
// process's descriptor directory: the kernel goes straight to the object
// the descriptor holds, no name is looked up again.
struct fd_path {
    char p[32];
    explicit fd_path(int fd) { snprintf(p, sizeof p, "/proc/self/fd/%d", fd); }
};

// A last part below an open directory, the same way; false (ENAMETOOLONG)
// for a name longer than any the kernel takes.
struct fd_name_path {
    char p[32 + NAME_MAX + 1];
    bool ok;
    fd_name_path(int dir, const char *name)
    {
        const int n = snprintf(p, sizeof p, "/proc/self/fd/%d/%s", dir, name);
        ok = n > 0 && static_cast<size_t>(n) < sizeof p;
        if (!ok)
            errno = ENAMETOOLONG;
    }
};

// The type of an entry's descriptor; for a call that would follow a link:
// a link is ELOOP (never followed, as O_NOFOLLOW), anything else passes.
// -1 with errno, or 0 with *st filled.
int entry_stat(int fd, struct stat *st)
{
    if (fstat(fd, st) != 0)
        return -1;
    if (S_ISLNK(st->st_mode)) {
        errno = ELOOP;
        return -1;
    }
    return 0;
}

// The entry of a call that would follow a link (ELOOP for one).
#define AT_TARGET(var, v, path)                  \
    AT_ENTRY(var, v, path, O_PATH);              \
    struct stat var##_st;                        \
    if (entry_stat(var.fd(), &var##_st) != 0) {  \
        FAIL(v);                                 \
        return -1;                               \
    }

// The marks of the times records are the kernel's own.
static_assert(OS_TIME_NOW == UTIME_NOW && OS_TIME_OMIT == UTIME_OMIT, "time marks");

struct ts_pair {
    struct timespec ts[2];
    explicit ts_pair(const vfs_times *t)
    {
        ts[0] = {static_cast<time_t>(t->atime.sec), static_cast<long>(t->atime.nsec)};
        ts[1] = {static_cast<time_t>(t->mtime.sec), static_cast<long>(t->mtime.nsec)};
    }
};

// The missing directories above a path's last part, made below the root
// (0755) one by one, never through a link. 0, or -1 with errno.
int make_parents(const vfs_file_vol *v, const rel_path &r)
{
    const char *s = r.str();
    const auto *end = static_cast<const char *>(memrchr(s, '/', r.len()));
    int cur = v->root_fd;
    for (const char *p = s; end && p < end;) {
        const char *e = static_cast<const char *>(memchr(p, '/', static_cast<size_t>(end - p) + 1));
        const size_t n = static_cast<size_t>(e - p);
        char part[NAME_MAX + 1];
        int next = -1;
        if (n > NAME_MAX) {
            errno = ENAMETOOLONG;
        } else {
            memcpy(part, p, n);
            part[n] = '\0';
            if (mkdirat(cur, part, 0755) == 0 || errno == EEXIST)
                next = os_open_beneath(cur, part, n, O_PATH | O_DIRECTORY, 0);
        }
        if (cur != v->root_fd)
            os_close_keep_errno(cur);
        if (next < 0)
            return -1;
        cur = next;
        p = e + 1;
    }
    if (cur != v->root_fd)
        close(cur);
    return 0;
}

const char *node_kind(mode_t mode)
{
    return S_ISFIFO(mode) ? "FIFO" : S_ISSOCK(mode) ? "socket" : S_ISCHR(mode) ? "character device"
                                     : S_ISBLK(mode)                       ? "block device"
                                                                           : "special file";
}

// What an open found: a regular file or a directory, else refused. The
// kernel opens a mount's FIFOs, sockets and devices itself and asks for
// files and directories only: anything else is a name swapped since the
// kernel looked it up (ESTALE, on which the kernel looks the name up again
// and opens what it finds itself, in its caller's place). A regular file
// loses the O_NONBLOCK of the open unless the caller asked for it.
int opened_node(int fd, const char *path, int flags, bool nonblock)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISREG(st.st_mode))
        return nonblock || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -1;
    if (S_ISDIR(st.st_mode))
        return 0;
    LOGW("open [%s] refused: a %s where a file or directory was looked up\n", path, node_kind(st.st_mode));
    errno = ESTALE;
    return -1;
}

// A volume path opened with open(2) flags (a link in any place is ELOOP),
// a regular file or a directory only; with `parents`, a file to be created
// gets its missing directories first. The open itself never waits: a FIFO
// swapped in for the name would hold the serving thread until a writer came.
int open_fd(const vfs_file_vol *v, const char *path, int flags, mode_t mode, bool parents)
{
    rel_path r(path);
    if (!r.ok())
        return -1;
    const bool nonblock = (flags & O_NONBLOCK) != 0;
    // A terminal node never becomes the daemon's controlling terminal.
    flags |= O_NOCTTY | O_NONBLOCK;
    int fd = os_open_beneath(v->root_fd, r.str(), r.len(), flags, mode);
    if (fd < 0 && parents && (flags & O_CREAT) && errno == ENOENT && make_parents(v, r) == 0)
        fd = os_open_beneath(v->root_fd, r.str(), r.len(), flags, mode);
    if (fd >= 0 && opened_node(fd, path, flags, nonblock) != 0) {
        os_close_keep_errno(fd);
        return -1;
    }
    return fd;
}

// mkdir where an existing directory is fine and anything else in its
// place is refused (EACCES); a link there is not followed.
int mkdir_at(const at_name &n, mode_t mode)
{
    if (mkdirat(n.dir(), n.name(), mode) == 0)
        return 0;
    if (errno != EEXIST)
        return -1;
    struct stat st;
    if (fstatat(n.dir(), n.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (S_ISDIR(st.st_mode))
        return 0;
    errno = EACCES;
    return -1;
}

// remove(3): a name, or an empty directory.
int remove_at(const at_name &n)
{
    if (unlinkat(n.dir(), n.name(), 0) == 0)
        return 0;
    if (errno != EISDIR)
        return -1;
    return unlinkat(n.dir(), n.name(), AT_REMOVEDIR);
}

int rename_at(const at_name &from, const at_name &to, bool replace)
{
    if (replace)
        return renameat(from.dir(), from.name(), to.dir(), to.name());
    if (renameat2(from.dir(), from.name(), to.dir(), to.name(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return -1;
    // A file system that cannot refuse the replacement itself.
    struct stat st;
    if (fstatat(to.dir(), to.name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(from.dir(), from.name(), to.dir(), to.name());
}

// An empty file made where nothing is (its missing directories too); an
// existing one is fine, an existing directory refused (EACCES).
int create_file(vfs_file_vol *v, const char *path)
{
    const int fd = open_fd(v, path, O_WRONLY | O_CREAT | O_EXCL, 0644, true);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    if (errno != EEXIST)
        return -1;
    rel_path r(path);
    at_name n(v, r);
    struct stat st;
    if (!n.ok() || fstatat(n.dir(), n.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return 0;
    errno = EACCES;
    return -1;
}

uint32_t vfs_file_id(void) { return VFS_DRV_FILE; }
const char *vfs_file_name(void) { return "file"; }

int vfs_file_init(void)
{
    LOGV("==>\n");
    return 0;
}

int vfs_file_exit(void) { return 0; }

void vfs_file_request_end(void *ctx)
{
    drop_req_dir(static_cast<vfs_file_vol *>(ctx));
}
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
    v->root_fd = -1;
    v->req_dir_fd = -1;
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
    // The root is opened once: every name is looked up below it from now
    // on, whatever becomes of the path that named it. A source that is
    // missing or no directory would "mount" and fail every request inside:
    // the mount fails instead.
    v->root_fd = open(v->root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (v->root_fd < 0) {
        const int eno = errno;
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
    drop_req_dir(v);
    if (v->root_fd >= 0)
        close(v->root_fd);
    os_free(v->root);
    os_free(v);
    return 0;
}

int vfs_file_statfs(void *ctx, os_volume_info *info)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    if (!AS_CALLER(v))
        return -1;
    return NEG(v, os_get_volume_info(fd_path(v->root_fd).p, info));
}

int vfs_file_get_readonly(void *, int *ro)
{
    *ro = 0;
    return 0;
}

// A file opened below the root with open(2) flags, in a handle of the
// driver; `done` may set up the new handle.
template <class Done>
void *open_file(vfs_file_vol *v, const char *path, int flags, mode_t mode, bool parents, int line,
                const char *func, Done &&done)
{
    if (!as_caller(v, line, func))
        return nullptr;
    const int fd = open_fd(v, path, flags, mode, parents);
    os_file *f = fd >= 0 ? os_file_from_fd(fd, path) : nullptr;
    vfs_file_h *fh = f ? new_h(v, 2, f) : nullptr;
    if (!fh) {
        fail_errno(v, line, func);
        if (f)
            os_file_close(f);
        return nullptr;
    }
    done(f);
    return fh;
}

// Direct I/O asks for aligned buffers, offsets and lengths, which the
// requests served here do not keep (FUSE hands its own buffers, the caller's
// offsets and lengths): the file is opened without it. What the caller asked
// for (no cache of ours in between) is the virtual file system's part.
// A file created through the portable flags gets its missing directories.
void *vfs_file_open(void *ctx, const char *path, uint32_t pflags)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    mode_t perm;
    const int flags = os_file_pf2open(pflags & ~OS_PF_DIRECT, &perm);
    return open_file(v, path, flags, perm, true, __LINE__, __func__, [&](os_file *f) {
        os_file_read_timeout(f, static_cast<int>(v->read_timeout));
        os_file_write_timeout(f, static_cast<int>(v->write_timeout));
    });
}

// Disposition 1 creates a new file only: an existing one is EEXIST.
void *vfs_file_wopen(void *ctx, const char *path, uint32_t access, uint32_t, void *, uint32_t disposition,
                     uint32_t, void *)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    mode_t perm;
    const int flags = os_file_pf2open(os_file_access2pf(access, disposition), &perm) | (disposition == 1 ? O_EXCL : 0);
    return open_file(v, path, flags, perm, true, __LINE__, __func__,
                     [&](os_file *f) { os_file_read_timeout(f, static_cast<int>(v->read_timeout)); });
}

void *vfs_file_open2(void *ctx, const char *path, int flags, int mode)
{
    auto *v = static_cast<vfs_file_vol *>(ctx);
    return open_file(v, path, os_pf2oflag(flags & ~PL_O_DIRECT), static_cast<mode_t>(mode), false, __LINE__,
                     __func__, [](os_file *) {});
}

int vfs_file_close(void *h)
{
    vfs_file_vol *v = V(h);
    // The name goes first: the open file stays what it is until its close.
    if (static_cast<vfs_file_h *>(h)->remove_on_close && vfs_act_as_caller(v->mnt) == 0) {
        rel_path r(os_file_path(F(h)));
        at_name n(v, r);
        if (n.ok())
            remove_at(n);
    }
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
    if (!AS_CALLER(v))
        return nullptr;
    rel_path r(path);
    const int fd = r.ok() ? os_open_beneath(v->root_fd, r.str(), r.len(), O_RDONLY | O_DIRECTORY, 0) : -1;
    os_dir *d = fd >= 0 ? os_dir_open_fd(fd, pattern) : nullptr;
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
    if (type == DT_UNKNOWN && vfs_act_as_caller(V(d)->mnt) == 0) {  // file systems that do not report the type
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
        static_cast<vfs_file_h *>(h)->remove_on_close = *static_cast<uint8_t *>(arg);
        return 0;
    case VFS_IOC_FINISH:
        return 0;  // every write reached the file when it returned
    }
    fail_code(v, __LINE__, __func__, VERR_INVALID_PARAMETER);
    return -1;
}

// Whether a control of the mount looks names up (every other one answers
// from the process itself).
bool names_a_path(int code)
{
    switch (code) {
    case VFS_IOC_CONN_LOST:
    case VFS_IOC_GETCWD:
    case VFS_IOC_OS_TYPE:
    case VFS_IOC_UMASK:
    case VFS_IOC_50:
    case VFS_IOC_REALPATH_MT:
        return false;
    }
    return true;
}

// Whether a control asks for the status of the root itself, which looks
// no name up (the kernel asks for it at every path it walks): the same for
// every caller.
bool root_status(int code, const void *arg)
{
    if (code != VFS_IOC_STAT && code != VFS_IOC_LSTAT)
        return false;
    const char *p = static_cast<const vfs_arg_stat *>(arg)->path;
    if (!p)
        return false;
    while (*p == '/')
        p++;
    return *p == '\0';
}

// The result of a call that may have renamed or removed a directory, after
// the request's kept directory was dropped.
int dropping(vfs_file_vol *v, int r)
{
    drop_req_dir(v);
    return r;
}

// A volume path with "." and ".." taken out, never above "/".
int clamp_volume_path(const char *in, char *out, size_t size)
{
    char tmp[PL_MAX_PATH];
    if (vfs_file_join("/", in, tmp, sizeof(tmp)) < 0)
        return -1;
    return str_safecopy(out, size, tmp) == 0 ? 0 : -1;
}

// The status record of a name, its own (a link as the link). A caller that
// would follow a link (`follow`) is answered ELOOP for one.
int stat_at(const at_name &n, bool follow, pl_stat_rec *out)
{
    struct stat st;
    if (fstatat(n.dir(), n.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (follow && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    os_stat_2_pl(&st, out);
    return 0;
}

// os_lstat_info below the root: the status record, the name, and a link's
// target (flag 1: as stored; flag 2: as a full path of this machine).
int stat_ex(const vfs_file_vol *v, const rel_path &r, const at_name &n, int link_flags, pl_dir_entry *e)
{
    struct stat st;
    if (fstatat(n.dir(), n.name(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    os_stat_2_pl(&st, &e->st);
    if (r.len() == 0) {
        char top[PL_MAX_PATH];
        str_safecopy_trunc(top, sizeof top, v->root);
        path_del_sep_tail(top);
        str_safecopy_trunc(e->name, sizeof e->name, path_basename(top));
    } else {
        str_safecopy_trunc(e->name, sizeof e->name, n.name());
    }
    if (!S_ISLNK(st.st_mode) || !(link_flags & 3))
        return 0;
    char target[PL_DIR_LINK_SIZE];
    const ssize_t len = readlinkat(n.dir(), n.name(), target, sizeof target - 1);
    target[len < 0 ? 0 : len] = '\0';
    if ((link_flags & 1) || target[0] == '/') {
        str_safecopy_trunc(e->link, sizeof e->link, target);
        return 0;
    }
    const size_t dir_len = static_cast<size_t>(n.name() - r.str());
    str_sprintf_s(e->link, sizeof e->link, "%s%.*s%s", v->root, static_cast<int>(dir_len), r.str(), target);
    return 0;
}

// truncate(2) of a name: a regular file only (a directory EISDIR, a link
// ELOOP, anything else EINVAL), reached through its descriptor.
int truncate_entry(int fd, int64_t len)
{
    struct stat st;
    if (entry_stat(fd, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return truncate(fd_path(fd).p, len);
}

// Whether a new mode only takes away what a write by anyone who may write
// the file takes away: the set-user-ID bit, and the set-group-ID bit of a
// file its group may execute.
bool drops_only_privileges(mode_t cur, mode_t want)
{
    const mode_t c = cur & 07777;
    want &= 07777;  // the kernel's mode holds the type too
    const mode_t dropped = (cur & S_ISUID) | ((cur & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP) ? S_ISGID : 0);
    return S_ISREG(cur) && want != c && (want & ~c) == 0 && ((c ^ want) & ~dropped) == 0;
}

// chmod of a name through its descriptor. A link has no mode of its own to
// change (EOPNOTSUPP, as lchmod), and is never followed (ELOOP). A caller
// who may write a file but does not own it may still drop its set-user-ID
// and set-group-ID bits: the kernel asks for that before it writes or
// truncates the file for them, as a write on the backing side does by
// itself.
int chmod_entry(int fd, mode_t mode, bool follow)
{
    struct stat st;
    if (entry_stat(fd, &st) != 0) {
        if (errno == ELOOP && !follow)
            errno = EOPNOTSUPP;
        return -1;
    }
    if (chmod(fd_path(fd).p, mode) == 0)
        return 0;
    if (errno != EPERM || !os_fsid_acting() || !drops_only_privileges(st.st_mode, mode) ||
        faccessat(fd, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
        errno = EPERM;
        return -1;
    }
    os_fsid_self self;
    return chmod(fd_path(fd).p, mode);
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
    .acts_as_caller = 1,
    .request_end = vfs_file_request_end,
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
    if (names_a_path(code) && !root_status(code, arg) && !AS_CALLER(v))
        return -1;
    switch (code) {
    case VFS_IOC_CONN_LOST:
        *static_cast<uint32_t *>(arg) = 0;
        return -1;
    case VFS_IOC_STATFS_PATH: {
        auto *a = static_cast<vfs_arg_statfs_path *>(arg);
        AT_ENTRY(e, v, a->path, O_PATH);
        return NEG(v, os_statvfs_fd(e.fd(), a->out));
    }
    case VFS_IOC_GETCWD:
        if (!getcwd(static_cast<char *>(arg), static_cast<size_t>(size)))
            return -1;
        return 0;
    case VFS_IOC_CHDIR: {
        AT_ENTRY(e, v, static_cast<const char *>(arg), O_PATH | O_DIRECTORY);
        return NEG(v, fchdir(e.fd()));
    }
    case VFS_IOC_OS_TYPE:
        *static_cast<uint32_t *>(arg) = 2;
        return 0;
    case VFS_IOC_VOLUME_INFO: {
        auto *a = static_cast<vfs_arg_volume_info *>(arg);
        AT_ENTRY(e, v, a->path, O_PATH);
        return NEG(v, os_get_volume_info(fd_path(e.fd()).p, a->out));
    }
    case VFS_IOC_UMASK: {
        auto *a = static_cast<vfs_arg_umask *>(arg);
        const mode_t old = os_umask(a->mask);
        if (a->old)
            *a->old = old;
        return 0;
    }
    case VFS_IOC_ACCESS: {
        // As the thread is (the caller, or the process), not as the real user.
        auto *a = static_cast<vfs_arg_access *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, faccessat(n.dir(), n.name(), a->mask, AT_SYMLINK_NOFOLLOW | AT_EACCESS));
    }
    case VFS_IOC_CREATE_FILE:
        return NEG(v, create_file(v, static_cast<const char *>(arg)));
    case VFS_IOC_CREATE_DIR: {
        AT_NAME(n, v, static_cast<const char *>(arg));
        return NEG(v, mkdir_at(n, 0755));
    }
    case VFS_IOC_MKDIR: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, mkdir_at(n, a->mode));
    }
    case VFS_IOC_MKNOD: {
        auto *a = static_cast<vfs_arg_mknod *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, mknodat(n.dir(), n.name(), a->mode, static_cast<dev_t>(a->dev)));
    }
    case VFS_IOC_MKFIFO: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, mkfifoat(n.dir(), n.name(), a->mode));
    }
    case VFS_IOC_LINK: {
        auto *a = static_cast<vfs_arg_2path *>(arg);
        AT_NAME(from, v, a->from);
        AT_NAME(to, v, a->to);
        return NEG(v, linkat(from.dir(), from.name(), to.dir(), to.name(), 0));
    }
    case VFS_IOC_SYMLINK: {
        // The target text is stored as given; only the link is placed.
        auto *a = static_cast<vfs_arg_2path *>(arg);
        AT_NAME(to, v, a->to);
        return NEG(v, symlinkat(a->from, to.dir(), to.name()));
    }
    // A directory renamed or removed: the request's kept directory may be
    // it, or below it.
    case VFS_IOC_RMDIR: {
        AT_NAME(n, v, static_cast<const char *>(arg));
        return NEG(v, dropping(v, unlinkat(n.dir(), n.name(), AT_REMOVEDIR)));
    }
    case VFS_IOC_UNLINK: {
        AT_NAME(n, v, static_cast<const char *>(arg));
        return NEG(v, dropping(v, remove_at(n)));
    }
    case VFS_IOC_RENAME: {
        auto *a = static_cast<vfs_arg_rename *>(arg);
        AT_NAME(from, v, a->from);
        AT_NAME(to, v, a->to);
        return NEG(v, dropping(v, rename_at(from, to, a->replace != 0)));
    }
    case VFS_IOC_READLINK: {
        auto *a = static_cast<vfs_arg_readlink *>(arg);
        PL_CHECK(a->buf != NULL && a->size > 0, -1);
        a->buf[0] = '\0';
        AT_NAME(n, v, a->path);
        const ssize_t len = readlinkat(n.dir(), n.name(), a->buf, a->size - 1);
        a->buf[len < 0 ? 0 : len] = '\0';
        return static_cast<int>(NEG(v, len));
    }
    case VFS_IOC_STAT:
    case VFS_IOC_LSTAT: {
        auto *a = static_cast<vfs_arg_stat *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, stat_at(n, code == VFS_IOC_STAT, a->out));
    }
    case VFS_IOC_RMDIR2: {
        auto *a = static_cast<vfs_arg_flag *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, dropping(v, unlinkat(n.dir(), n.name(), AT_REMOVEDIR)));
    }
    case VFS_IOC_REMOVE2: {
        auto *a = static_cast<vfs_arg_flag *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, dropping(v, remove_at(n)));
    }
    case VFS_IOC_50:
        return os_path_nop(nullptr, nullptr);
    case VFS_IOC_TRUNCATE: {
        auto *a = static_cast<vfs_arg_truncate *>(arg);
        if (a->len < 0) {
            errno = EINVAL;
            FAIL(v);
            return -1;
        }
        AT_ENTRY(e, v, a->path, O_PATH);
        return NEG(v, truncate_entry(e.fd(), a->len));
    }
    case VFS_IOC_CHMOD:
    case VFS_IOC_LCHMOD: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        AT_ENTRY(e, v, a->path, O_PATH);
        return NEG(v, chmod_entry(e.fd(), a->mode, code == VFS_IOC_CHMOD));
    }
    case VFS_IOC_CHOWN: {
        auto *a = static_cast<vfs_arg_chown *>(arg);
        AT_TARGET(e, v, a->path);
        return NEG(v, fchownat(e.fd(), "", a->uid, a->gid, AT_EMPTY_PATH));
    }
    case VFS_IOC_LCHOWN: {
        auto *a = static_cast<vfs_arg_chown *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, fchownat(n.dir(), n.name(), a->uid, a->gid, AT_SYMLINK_NOFOLLOW));
    }
    case VFS_IOC_UTIMENS: {
        auto *a = static_cast<vfs_arg_times *>(arg);
        AT_TARGET(e, v, a->path);
        return NEG(v, utimensat(AT_FDCWD, fd_path(e.fd()).p, ts_pair(a->times).ts, 0));
    }
    case VFS_IOC_LUTIMENS: {
        auto *a = static_cast<vfs_arg_times *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, utimensat(n.dir(), n.name(), ts_pair(a->times).ts, AT_SYMLINK_NOFOLLOW));
    }
    case VFS_IOC_STAT_EX: {
        auto *a = static_cast<vfs_arg_stat_ex *>(arg);
        AT_NAME(n, v, a->path);
        return NEG(v, stat_ex(v, n_rel, n, a->link, a->out));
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
        {
            AT_ENTRY(e, v, r, O_PATH | O_DIRECTORY);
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
    // Extended attributes of the name itself (a link's own), reached
    // through its directory's descriptor.
    case VFS_IOC_GETXATTR: {
        auto *a = static_cast<vfs_arg_getxattr *>(arg);
        AT_NAME(n, v, a->path);
        fd_name_path p(n.dir(), n.name());
        return static_cast<int>(NEG(v, p.ok ? os_lgetxattr(p.p, a->name, a->buf, a->size) : -1));
    }
    case VFS_IOC_SETXATTR: {
        auto *a = static_cast<vfs_arg_setxattr *>(arg);
        AT_NAME(n, v, a->path);
        fd_name_path p(n.dir(), n.name());
        return NEG(v, p.ok ? os_lsetxattr(p.p, a->name, a->value, a->size, a->flags) : -1);
    }
    case VFS_IOC_REMOVEXATTR: {
        auto *a = static_cast<vfs_arg_xname *>(arg);
        AT_NAME(n, v, a->path);
        fd_name_path p(n.dir(), n.name());
        return NEG(v, p.ok ? os_lremovexattr(p.p, a->name) : -1);
    }
    case VFS_IOC_LISTXATTR: {
        auto *a = static_cast<vfs_arg_listxattr *>(arg);
        AT_NAME(n, v, a->path);
        fd_name_path p(n.dir(), n.name());
        return static_cast<int>(NEG(v, p.ok ? os_llistxattr(p.p, a->buf, a->size) : static_cast<ssize_t>(-1)));
    }
    }
    fail_code(v, __LINE__, __func__, VERR_INVALID_PARAMETER);
    return -1;
}
