// The FUSE adapter and the mount of one volume. Every callback turns one
// kernel request into one call of the virtual file system on g_vol, logs one
// line and answers 0 or a count, or -errno of the mount's last error.
#define FUSE_USE_VERSION 27
#include "opt/zvue/fuse/myfuse.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <initializer_list>
#include <mutex>

#include "libpal/basic/pl_mutex.h"
#include "libpal/basic/pl_thread_name.h"
#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_env.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_stat.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_daemon.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "liblog/liblog.h"
#include "libzvcli/client.h"
#include "opt/zvue/fuse/daemon_word.h"
#include "opt/zvue/fuse/help.h"
#include "opt/zvue/fuse/mount_items.h"
#include "opt/zvue/fuse/mount_point.h"
#include "opt/zvue/heartbeat.h"

#define LOG_TAG "zvue"
#define LOG_SRC "src/opt/zvue/fuse/myfuse"

vfs_ctx *g_vol;
uint32_t g_debug;

namespace {

// An open directory: the entry read but not yet taken by the kernel's
// buffer, and the offset the kernel is expected to ask for next. From its
// open to its release every cursor is on the list of open cursors, so that
// the end of serving closes those the kernel never released.
struct xmp_dir_cursor {
    vfs_handle *dir;
    pl_dir_entry *entry;
    int64_t off;
    int err;  // -errno of a listing failure met after entries were handed over
    xmp_dir_cursor *prev;
    xmp_dir_cursor *next;
};

std::mutex g_cursor_lock;
xmp_dir_cursor *g_cursors;  // the open cursors, under g_cursor_lock

void cursor_link(xmp_dir_cursor *d)
{
    std::lock_guard<std::mutex> lock(g_cursor_lock);
    d->prev = nullptr;
    d->next = g_cursors;
    if (g_cursors)
        g_cursors->prev = d;
    g_cursors = d;
}

// Takes the cursor off the list, closes its listing and frees it; the
// result of the close.
int cursor_close(xmp_dir_cursor *d)
{
    {
        std::lock_guard<std::mutex> lock(g_cursor_lock);
        if (d->prev)
            d->prev->next = d->next;
        else
            g_cursors = d->next;
        if (d->next)
            d->next->prev = d->prev;
    }
    const int r = vfs_closedir(d->dir);
    os_free(d);
    return r;
}

xmp_dir_cursor *first_cursor()
{
    std::lock_guard<std::mutex> lock(g_cursor_lock);
    return g_cursors;
}

constexpr uint64_t kUntimed = UINT64_MAX;

// The start of every request: its time (when timed), and the calling
// thread's last failure cleared, so that a failure is answered with its own
// errno, or EIO when it recorded none.
inline uint64_t call_start()
{
    vfs_clear_last_error(g_vol);
    return (g_debug & 1) ? os_mono_ms() : kUntimed;
}

inline vfs_handle *file_of(const struct fuse_file_info *fi)
{
    return reinterpret_cast<vfs_handle *>(static_cast<uintptr_t>(fi->fh));
}

int xmp_err()
{
    return myfuse_errno_ret(vfs_get_errno(g_vol));
}

// The caller of the request being served, for a volume that acts as it.
int request_caller(vfs_caller *out)
{
    uid_t uid;
    gid_t gid;
    pid_t pid;
    if (fuse_caller(&uid, &gid, &pid) != 0)
        return -1;
    *out = {static_cast<uint32_t>(uid), static_cast<uint32_t>(gid), static_cast<int32_t>(pid)};
    return 0;
}

// A new object of a caller that is not root is given to the caller (the
// FUSE context of the request, as the kernel's own file systems do); its
// group stays the directory's where the directory hands down its group
// (set-group-ID). Not following a link. 0, or -1 with the mount's error.
// A volume that acts as the caller made it the caller's from birth; on a
// remote volume the server is trusted with the name between the two calls.
int give_to_caller(const char *path)
{
    if (vfs_acts_as_caller(g_vol))
        return 0;
    uid_t uid;
    gid_t cgid;
    if (fuse_caller(&uid, &cgid, nullptr) != 0 || uid == 0)
        return 0;
    uint32_t gid = cgid;
    char parent[PL_MAX_PATH];
    str_safecopy_trunc(parent, sizeof parent, path);
    char *slash = strrchr(parent, '/');
    if (slash) {
        slash[slash == parent ? 1 : 0] = '\0';
        pl_stat_rec st;
        if (vfs_lstat(g_vol, parent, &st) == 0 && (st.mode & S_ISGID))
            gid = static_cast<uint32_t>(-1);
    }
    return vfs_lchown(g_vol, path, uid, gid);
}

// A created object that cannot be given to its caller is taken away again:
// the caller must not get an object owned by root. dir: made by mkdir.
int owned_or_removed(const char *path, bool dir)
{
    if (give_to_caller(path) == 0)
        return 0;
    const int ret = xmp_err();
    if (dir)
        vfs_rmdir(g_vol, path);
    else
        vfs_unlink(g_vol, path);
    return ret;
}

} // namespace

// One line per call, under the callback's name: the level first, and only
// when it is on is anything formatted. lvl_fail: the call counts as failed
// for the level; fail: it failed (the mount's last error is shown).
#define XMP_LOG_AS(func, lvl_fail, fail, start, fmt, ...)                                          \
    do {                                                                                           \
        uint64_t t_ = (start);                                                                     \
        int lv_ = log_level_pick(g_debug & 1, (lvl_fail), &t_, L_DBG, L_VERB);                     \
        if (log2_level_on(nullptr, lv_)) {                                                         \
            char cost_[128];                                                                       \
            str_time_cost(t_, cost_, sizeof cost_);                                                \
            log2_printf(nullptr, lv_, LOG_TAG, LOG_SRC, __LINE__, (func),                          \
                        fmt " time=[%s] eno=%d [%s]", __VA_ARGS__, cost_,                          \
                        (fail) ? vfs_get_last_errno(g_vol) : 0,                                    \
                        (fail) ? vfs_get_last_error_str(g_vol) : "ok");                            \
        }                                                                                          \
    } while (0)
#define XMP_LOG(lvl_fail, fail, start, fmt, ...) XMP_LOG_AS(__func__, lvl_fail, fail, start, fmt, __VA_ARGS__)

int myfuse_errno_ret(int eno)
{
    return eno > 0 ? -eno : -EIO;
}

void xmp_times_from_kernel(const struct timespec tv[2], vfs_times *out)
{
    // The creation time is none of the kernel's to set. "Now" stays a
    // mark: a volume that acts as the caller sets it as the caller's own
    // call would (a user who may write a file may set its times to now,
    // only its owner to others); the virtual file system reads the clock
    // for any other.
    out->ctime = {0, OS_TIME_OMIT};
    os_timespec *dst[2] = {&out->atime, &out->mtime};
    for (int i = 0; i < 2; i++) {
        const long nsec = tv ? tv[i].tv_nsec : UTIME_NOW;
        if (nsec == UTIME_OMIT)
            *dst[i] = {0, OS_TIME_OMIT};
        else if (nsec == UTIME_NOW)
            *dst[i] = {0, OS_TIME_NOW};
        else
            *dst[i] = {tv[i].tv_sec, static_cast<uint32_t>(nsec)};
    }
}

// Slow-call check of release, readdir and releasedir.
static void fuse_time_use_check(const char *name, const char *path, uint64_t start)
{
    uint64_t ms = os_mono_ms() - start;
    double s = static_cast<double>(ms) / 1000.0;
    if (s <= 3.0)
        return;
    char cost[128];
    str_time_cost(ms, cost, sizeof cost);
    ZV_LOG(s < 15.0 ? L_WARN : L_ERR, "%s (%s) time=[%s] warn: more time use\n", name, path ? path : "",
           cost);
}

// Closes an open file; a handle whose gathered writes cannot be written out
// any more (the error went to flush or fsync) is still closed and freed.
static int close_file(vfs_handle *h)
{
    if (vfs_file_cache_flush(h) < 0) {
        LOGE("name=[%s] gathered writes lost: %s\n", h->name ? h->name : "", vfs_get_last_error_str(g_vol));
        vfs_file_close_imp(h, 1);
        return -1;
    }
    return vfs_close(h);
}

// The files and directories the kernel left open when the loop ended (a stop
// signal, or a lazy unmount): their gathered writes must reach the volume.
static void close_open_handles(void)
{
    vfs_ctx *vol = g_vol;
    if (!vol)
        return;
    for (mem_ptrvec *v : {&vol->files, &vol->dirs}) {
        void *last = nullptr;
        for (;;) {
            mutex_lock(vol->mutex);
            void *p = v->count ? v->items[v->count - 1] : nullptr;
            mutex_unlock(vol->mutex);
            if (!p || p == last)
                break;  // a handle that did not leave its list is not tried twice
            last = p;
            vfs_handle *h = static_cast<vfs_handle *>(p);
            LOGD("close name=[%s] kind=%u\n", h->name ? h->name : "", h->kind);
            if (h->kind == VFS_KIND_FILE)
                close_file(h);
            else
                vfs_closedir(h);
        }
    }
}

// ---- callbacks ----

static int xmp_getattr(const char *path, struct stat *st)
{
    uint64_t t = call_start();
    pl_stat_rec rec;
    int r = vfs_lstat(g_vol, path, &rec);
    int ret = 0;
    if (r == 0)
        pl_stat_2_os(&rec, st);
    else
        ret = xmp_err();
    XMP_LOG(r != 0 && ret != -ENOENT, r != 0, t, "path=[%s]", path);
    if (r == 0 && (g_debug & 2)) {
        LOGD("st_dev=%u st_ino=%llu mode=0x%x sd_nlink=%llu\n", (unsigned)st->st_dev,
             (unsigned long long)st->st_ino, (unsigned)st->st_mode, (unsigned long long)st->st_nlink);
        LOGD("uid=%u gid=%u st_rdev=%llu st_size=%llu\n", (unsigned)st->st_uid, (unsigned)st->st_gid,
             (unsigned long long)st->st_rdev, (unsigned long long)st->st_size);
        LOGD("st_blksize=%llu st_blocks=%llu\n", (unsigned long long)st->st_blksize,
             (unsigned long long)st->st_blocks);
    }
    return ret;
}

static int xmp_readlink(const char *path, char *buf, size_t size)
{
    uint64_t t = call_start();
    if (size < 2)
        return -ERANGE;
    buf[0] = '\0';
    int r = vfs_readlink(g_vol, path, buf, size - 1);
    int ret = 0;
    if (r < 0) {
        ret = xmp_err();
        buf[0] = '\0';
    } else {
        buf[size - 1] = '\0';
    }
    XMP_LOG(r < 0, r < 0, t, "path=[%s] link=[%s]", path, buf);
    return ret;
}

static int xmp_mknod(const char *path, mode_t mode, dev_t rdev)
{
    uint64_t t = call_start();
    const bool fifo = S_ISFIFO(mode);
    int r = fifo ? vfs_mkfifo(g_vol, path, mode) : vfs_mknod(g_vol, path, mode, rdev);
    int ret = r < 0 ? xmp_err() : owned_or_removed(path, false);
    r = ret;
    if (fifo)
        XMP_LOG(r < 0, r < 0, t, "mkfifo path=[%s] mode=[0%o]", path, (unsigned)mode);
    else
        XMP_LOG(r < 0, r < 0, t, "mknod path=[%s] mode=[0%o] rdev=%u", path, (unsigned)mode, (unsigned)rdev);
    return ret;
}

static int xmp_mkdir(const char *path, mode_t mode)
{
    uint64_t t = call_start();
    int r = vfs_mkdir(g_vol, path, mode);
    int ret = r < 0 ? xmp_err() : owned_or_removed(path, true);
    r = ret;
    XMP_LOG(r < 0, r < 0, t, "path=[%s] mode=[0%o]", path, (unsigned)mode);
    return ret;
}

static int xmp_unlink(const char *path)
{
    uint64_t t = call_start();
    int r = vfs_unlink(g_vol, path);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=[%s]", path);
    return ret;
}

static int xmp_rmdir(const char *path)
{
    uint64_t t = call_start();
    int r = vfs_rmdir(g_vol, path);
    int ret = r < 0 ? xmp_err() : 0;
    // A directory that still holds files is a normal answer to rm -r probes.
    bool lvl_fail = r < 0 && (vfs_get_last_errno(g_vol) != VERR_DIR_NOT_EMPTY || (g_debug & 1));
    XMP_LOG(lvl_fail, r < 0, t, "path=[%s]", path);
    return ret;
}

static int xmp_symlink(const char *from, const char *to)
{
    uint64_t t = call_start();
    int r = vfs_symlink(g_vol, from, to);
    int ret = r < 0 ? xmp_err() : owned_or_removed(to, false);
    r = ret;
    XMP_LOG(r < 0, r < 0, t, "from=[%s] to=[%s]", from, to);
    return ret;
}

static int xmp_rename(const char *from, const char *to)
{
    uint64_t t = call_start();
    int r = vfs_rename(g_vol, from, to, 1);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "from=[%s] to=[%s]", from, to);
    return ret;
}

static int xmp_link(const char *from, const char *to)
{
    uint64_t t = call_start();
    int r = vfs_link(g_vol, from, to);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "from=[%s] to=[%s]", from, to);
    return ret;
}

static int xmp_chmod(const char *path, mode_t mode)
{
    uint64_t t = call_start();
    int r = vfs_chmod(g_vol, path, mode);
    // A volume that cannot change modes ("Not supported.") is not an error.
    if (r < 0 && vfs_get_last_errno(g_vol) == VERR_NOT_SUPPORTED)
        r = 0;
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=[%s] mode=[0%o]", path, (unsigned)mode);
    return ret;
}

static int xmp_chown(const char *path, uid_t uid, gid_t gid)
{
    uint64_t t = call_start();
    int r = vfs_lchown(g_vol, path, uid, gid);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=[%s] uid=%u gid=%u", path, (unsigned)uid, (unsigned)gid);
    return ret;
}

static int xmp_truncate(const char *path, off_t size)
{
    uint64_t t = call_start();
    int r = vfs_truncate(g_vol, path, size);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=[%s] len=%lli", path, (long long)size);
    return ret;
}

// xmp_open and xmp_create; func: the callback's name for its log line.
static int open_common(const char *func, const char *path, int mode, struct fuse_file_info *fi, bool create)
{
    uint64_t t = call_start();
    const int pflag = os_oflag2pf(fi->flags);
    vfs_handle *h = vfs_open2(g_vol, path, pflag, create ? mode : 0);
    int ret = 0;
    if (h && create && (ret = owned_or_removed(path, false)) != 0) {
        vfs_file_close_imp(h, 1);
        h = nullptr;
    }
    if (h)
        fi->fh = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    else if (ret == 0)
        ret = xmp_err();
    XMP_LOG_AS(func, !h, !h, t, "path=%s flag=0x%x pflag=0x%x", path, (unsigned)fi->flags, (unsigned)pflag);
    return ret;
}

static int xmp_open(const char *path, struct fuse_file_info *fi)
{
    return open_common(__func__, path, 0, fi, false);
}

static int xmp_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    return open_common(__func__, path, static_cast<int>(mode), fi, true);
}

static int xmp_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *fi)
{
    uint64_t t = call_start();
    ssize_t r = vfs_read(file_of(fi), buf, size, offset);
    int ret = r < 0 ? xmp_err() : static_cast<int>(r);
    XMP_LOG(r < 0, r < 0, t, "path=%s off=%lld len=%zux ret=%d", path, (long long)offset, size, (int)r);
    return ret;
}

static int xmp_write(const char *path, const char *buf, size_t size, off_t offset,
                     struct fuse_file_info *fi)
{
    uint64_t t = call_start();
    ssize_t r = vfs_write(file_of(fi), buf, size, offset);
    int ret = r < 0 ? xmp_err() : static_cast<int>(r);
    XMP_LOG(r < 0, r < 0, t, "path=%s off=%lld len=%zux ret=%d", path, (long long)offset, size, (int)r);
    return ret;
}

static int xmp_statfs(const char *path, struct statvfs *out)
{
    uint64_t t = call_start();
    pl_statfs_rec rec;
    int r = vfs_statfs_path(g_vol, path, &rec);
    int ret = 0;
    if (r == 0)
        pl_statfs_2_os(&rec, out);
    else
        ret = xmp_err();
    XMP_LOG(r != 0, r != 0, t, "path=%s", path);
    return ret;
}

// Every close(2) of a descriptor: what was gathered is written out here, and
// what the driver has in transit is ended (an FTP upload's final reply), so
// that a failed write (a full disk, a refused upload) is reported by close.
static int xmp_flush(const char *path, struct fuse_file_info *fi)
{
    if (g_debug & 1)
        LOGD("==>\n");
    vfs_handle *h = file_of(fi);
    if (!h || !(h->pflags & (OS_PF_WRITE | OS_PF_RDWR)))
        return 0;
    uint64_t t = call_start();
    int r = vfs_fioctl_104(h);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=%s", path);
    return ret;
}

static int xmp_release_i(const char *path, struct fuse_file_info *fi)
{
    uint64_t start = os_mono_ms();
    if (g_debug & 1)
        LOGD("==>\n");
    vfs_handle *h = file_of(fi);
    if (h) {
        close_file(h);
        fi->fh = 0;
    }
    fuse_time_use_check("xmp_release", path, start);
    return 0;
}

static int xmp_fsync(const char *path, int isdatasync, struct fuse_file_info *fi)
{
    uint64_t t = call_start();
    int r = vfs_fsync(file_of(fi));
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=%s", path);
    return ret;
}

// posix_fallocate and fallocate(1): a volume without such a call answers
// EOPNOTSUPP, on which the C library writes the range itself.
static int xmp_fallocate(const char *path, int mode, off_t off, off_t len, struct fuse_file_info *fi)
{
    uint64_t t = call_start();
    int r = vfs_fallocate(file_of(fi), mode, off, len);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0 && ret != -EOPNOTSUPP, r < 0, t, "path=%s mode=0x%x off=%lld len=%lld", path, (unsigned)mode,
            (long long)off, (long long)len);
    return ret;
}

static int xmp_setxattr(const char *path, const char *name, const char *value, size_t size, int flags)
{
    uint64_t t = call_start();
    int r = vfs_setxattr(g_vol, path, name, value, size, os_setxattr_flag_2_pl(flags));
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=%s name=[%s] oflags=0x%x", path, name, (unsigned)flags);
    return ret;
}

// Answers that callers probe for and meet every day: no such attribute (the
// kernel asks for security attributes before every write), a buffer too
// small for the value (the caller asks again with the size), no attributes
// on this file system. They are logged at the level of a success.
static bool xattr_normal(int ret)
{
    return ret == -ENODATA || ret == -ENOENT || ret == -ERANGE || ret == -EOPNOTSUPP;
}

static int xmp_getxattr(const char *path, const char *name, char *value, size_t size)
{
    uint64_t t = call_start();
    int r = vfs_getxattr(g_vol, path, name, size ? value : nullptr, size);
    int ret = r < 0 ? xmp_err() : r;
    XMP_LOG(r < 0 && !xattr_normal(ret), r < 0, t, "path=%s name=[%s]", path, name);
    return ret;
}

static int xmp_listxattr(const char *path, char *list, size_t size)
{
    uint64_t t = call_start();
    int r = vfs_listxattr(g_vol, path, size ? list : nullptr, size);
    int ret = r < 0 ? xmp_err() : r;
    XMP_LOG(r < 0 && !xattr_normal(ret), r < 0, t, "path=[%s]", path);
    // A volume that answers "no data" has no attributes there: an empty list.
    // A missing file stays ENOENT.
    if (ret == -ENODATA)
        ret = 0;
    return ret;
}

static int xmp_removexattr(const char *path, const char *name)
{
    uint64_t t = call_start();
    if (g_debug & 1)
        LOGD("path=[%s] name=[%s]", path, name);
    int r = vfs_removexattr(g_vol, path, name);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=%s name=[%s]", path, name);
    return ret;
}

static int xmp_opendir(const char *path, struct fuse_file_info *fi)
{
    uint64_t t = call_start();
    auto *d = static_cast<xmp_dir_cursor *>(os_zalloc(sizeof(xmp_dir_cursor)));
    if (!d)
        return -ENOMEM;
    d->dir = vfs_opendir(g_vol, path);
    int ret = 0;
    if (d->dir) {
        d->entry = nullptr;
        d->off = 0;
        cursor_link(d);
        fi->fh = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(d));
    } else {
        ret = xmp_err();
        os_free(d);
    }
    XMP_LOG(ret != 0, ret != 0, t, "path=[%s]", path);
    return ret;
}

static int xmp_readdir_i(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset,
                         struct fuse_file_info *fi)
{
    uint64_t start = os_mono_ms();
    vfs_clear_last_error(g_vol);
    if (g_debug & 2)
        LOGD("path=%s offset=%u fi=%p\n", path, (unsigned)offset, (void *)fi);
    auto *d = fi ? reinterpret_cast<xmp_dir_cursor *>(static_cast<uintptr_t>(fi->fh)) : nullptr;
    int ret = 0;
    if (!d) {
        ret = -EBADF;
    } else if (d->err && offset == d->off) {
        // The listing failed after the entries of the previous call.
        ret = d->err;
        d->err = 0;
    } else {
        if (offset != d->off) {
            if (g_debug & 2)
                LOGD("d->offset=%u\n", (unsigned)d->off);
            d->entry = nullptr;
            d->err = 0;
            d->off = offset;
            if (vfs_seekdir(d->dir, offset) < 0)
                ret = xmp_err();
        }
        int given = 0;
        while (ret == 0) {
            if (!d->entry) {
                d->entry = vfs_readdir(d->dir);
                if (!d->entry) {
                    // The end, or an error: one that comes after entries of
                    // this call is answered at the next call.
                    if (vfs_get_last_errno(g_vol) != 0) {
                        const int e = xmp_err();
                        if (given)
                            d->err = e;
                        else
                            ret = e;
                    }
                    break;
                }
            }
            // A driver without positions (no telldir) is listed in one go:
            // offset 0 makes the FUSE library collect the whole listing.
            int64_t nextoff = d->dir->mnt->drv->telldir ? vfs_telldir(d->dir) : 0;
            struct stat st;
            pl_stat_2_os(&d->entry->st, &st);
            if (g_debug & 2) {
                LOGD("nextoff=%lld\n", (long long)nextoff);
                LOGD("name=%s\n", d->entry->name);
                LOGD("dev=%u ino=%u mode=%u nlink=%u uid=%u gid=%u rdev=%u size=%lld blksize=%u "
                     "st_blocks=%u\n",
                     (unsigned)st.st_dev, (unsigned)st.st_ino, (unsigned)st.st_mode, (unsigned)st.st_nlink,
                     (unsigned)st.st_uid, (unsigned)st.st_gid, (unsigned)st.st_rdev, (long long)st.st_size,
                     (unsigned)st.st_blksize, (unsigned)st.st_blocks);
            }
            if (filler(buf, d->entry->name, &st, nextoff))
                break;  // the kernel's buffer is full: the entry stays pending
            given++;
            d->entry = nullptr;
            d->off = nextoff;
        }
    }
    if (ret < 0)
        LOGE("path=[%s] offset=%lld eno=%d [%s]\n", path, (long long)offset, vfs_get_last_errno(g_vol),
             vfs_get_last_error_str(g_vol));
    fuse_time_use_check("xmp_readdir", path, start);
    return ret;
}

static int xmp_releasedir_i(const char *path, struct fuse_file_info *fi)
{
    uint64_t start = os_mono_ms();
    vfs_clear_last_error(g_vol);
    if (g_debug & 2)
        LOGD("path=%s fi=%p\n", path, (void *)fi);
    int ret = -EBADF;
    if (fi) {
        auto *d = reinterpret_cast<xmp_dir_cursor *>(static_cast<uintptr_t>(fi->fh));
        ret = 0;
        if (d) {
            if (cursor_close(d) < 0)
                ret = xmp_err();
            fi->fh = 0;
        }
    }
    fuse_time_use_check("xmp_releasedir", path, start);
    return ret;
}

static int xmp_access(const char *path, int mask)
{
    uint64_t t = call_start();
    int r = vfs_access(g_vol, path, mask);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=[%s] mask=0%o", path, (unsigned)mask);
    return ret;
}

static int xmp_utimens(const char *path, const struct timespec tv[2])
{
    uint64_t t = call_start();
    vfs_times times;
    xmp_times_from_kernel(tv, &times);
    int r = vfs_lutimens(g_vol, path, &times);
    int ret = r < 0 ? xmp_err() : 0;
    XMP_LOG(r < 0, r < 0, t, "path=[%s]", path);
    return ret;
}

// The callbacks in the order of the library's record; the other operations
// stay empty.
static const struct fuse_operations k_myfuse_ops = {
    .getattr = xmp_getattr,
    .readlink = xmp_readlink,
    .mknod = xmp_mknod,
    .mkdir = xmp_mkdir,
    .unlink = xmp_unlink,
    .rmdir = xmp_rmdir,
    .symlink = xmp_symlink,
    .rename = xmp_rename,
    .link = xmp_link,
    .chmod = xmp_chmod,
    .chown = xmp_chown,
    .truncate = xmp_truncate,
    .open = xmp_open,
    .read = xmp_read,
    .write = xmp_write,
    .statfs = xmp_statfs,
    .flush = xmp_flush,
    .release = xmp_release_i,
    .fsync = xmp_fsync,
    .setxattr = xmp_setxattr,
    .getxattr = xmp_getxattr,
    .listxattr = xmp_listxattr,
    .removexattr = xmp_removexattr,
    .opendir = xmp_opendir,
    .readdir = xmp_readdir_i,
    .releasedir = xmp_releasedir_i,
    .access = xmp_access,
    .create = xmp_create,
    .utimens = xmp_utimens,
    // One-sided times (touch -a, touch -m) reach utimens with UTIME_OMIT,
    // which the adapter keeps.
    .flag_utime_omit_ok = 1,
    .fallocate = xmp_fallocate,
};

const struct fuse_operations &myfuse_ops = k_myfuse_ops;

int myfuse_serving_ended(void)
{
    // The heartbeat probes the volume: it ends before the volume does.
    heartbeat_exit();
    int unreleased = 0;
    while (xmp_dir_cursor *d = first_cursor()) {
        LOGD("closedir name=[%s]\n", d->dir && d->dir->name ? d->dir->name : "");
        cursor_close(d);
        unreleased++;
    }
    if (unreleased) {
        LOGI("%d open directories had no release from the kernel: closed at the end of serving\n", unreleased);
        // The FUSE library frees its own handle of an open directory only
        // at the kernel's release, so these handles are lost at exit. Its
        // frames carry no symbol names (and stop the unwinder), so only the
        // module names them; the rule is set only in this case, where the
        // program's own objects have just been released above.
        os_mem_leak_set_aside("leak:libfuse.so");
    }
    close_open_handles();
    vfs_ctx *vol = g_vol;
    g_vol = nullptr;
    if (vol)
        vfs_umount(vol);
    return unreleased;
}

char *myfuse_show_openfile(void)
{
    char *text = g_vol ? vfs_dump_handles(g_vol) : nullptr;
    return text ? text : os_strdup("");
}

// ---- mount ----

// The serving thread gets a file-system context of its own whose
// file-creation mask is 0, so that the modes the kernel sends are applied as
// they are without a mask pair around every call that creates; the
// process's other threads keep theirs. The old mask, to restore.
mode_t myfuse_serve_own_umask(void)
{
    if (unshare(CLONE_FS) != 0)
        ZV_LOG(L_WARN | +L_F_ERRNO, "unshare(CLONE_FS) error: ");
    return umask(0);
}

// Undoes what myfuse_mount set up before it failed: the volume is released,
// a daemon's foreground process hears why. -1.
static int mount_failed(const char *err)
{
    g_mnt_dir[0] = '\0';
    myfuse_mount_ended();
    if (g_vol) {
        vfs_umount(g_vol);
        g_vol = nullptr;
    }
    daemon_word_tell(err[0] ? err : "mount failed");
    return -1;
}

int myfuse_mount(const char *text, char *err)
{
    LOGD("==>\n");
    char local_err[MYFUSE_ERR_SIZE];
    if (!err)
        err = local_err;
    err[0] = '\0';
    if (!text)
        text = "";

    char url[URL_BUF_SIZE];
    err_info conf_err;
    memset(&conf_err, 0, sizeof conf_err);
    if (url_conf_2_real(text, url, &conf_err) != 0) {
        char hidden[URL_BUF_SIZE];
        str_sprintf_s2(err, MYFUSE_ERR_SIZE, "url_conf_2_real [%s] failed: %s", url_safe_hide_fmt(text, hidden),
                       err_msg(&conf_err));
        return -1;
    }
    char mdir[PL_MAX_PATH];
    url_query_val(url, "fuse_mount_point", "", mdir, sizeof mdir);
    if (!mdir[0]) {
        str_safecopy(err, MYFUSE_ERR_SIZE, "need mount dir");
        return -1;
    }
    // Items nothing reads, and numbers that are none, are said before
    // anything is connected; an option word FUSE's mount would drop is
    // refused.
    mount_query_check(url);
    const int run_daemon = url_query_int(url, "run_daemon", 0);
    const uint32_t debug = static_cast<uint32_t>(url_query_int(url, "debug", 0));
    char options[PL_MAX_PATH];
    url_query_val(url, "options", "", options, sizeof options);
    if (mount_options_check(options, err, MYFUSE_ERR_SIZE) != 0)
        return -1;
    zv_conf_timeouts_to_url(url);
    {
        char hidden[URL_BUF_SIZE];
        log2_printf(nullptr, L_DBG, LOG_TAG, LOG_SRC, __LINE__, "my_fuse_main", "url=%s opts=%s mdir=%s\n",
                    url_safe_hide_fmt(url, hidden), options, mdir);
    }

    // A mount made earlier by the shell in this process is released first.
    if (g_vol) {
        vfs_umount(g_vol);
        g_vol = nullptr;
    }
    err_info e;
    memset(&e, 0, sizeof e);
    vfs_ctx *vol = vfs_mount(url, &e);
    if (!vol) {
        str_sprintf_s2(err, MYFUSE_ERR_SIZE, "%s", err_msg(&e));
        return -1;
    }
    g_vol = vol;
    int readonly = 0;
    vfs_get_readonly(vol, &readonly);

    // A served local directory must not hold the mount point, nor lie below
    // it. An archive is read through the descriptor opened at mount, so a
    // mount dir beside it (or around it) is no loop.
    char served[PL_MAX_PATH];
    const bool local = vol->drv && vol->drv->local_dir && url_get_type(url) == URL_TYPE_FILE &&
                       url_get_path(url, served) == 0;
    char dir[PL_MAX_PATH];
    if (myfuse_prepare_mount_dir(mdir, local ? served : nullptr, nullptr, dir, err, MYFUSE_ERR_SIZE) != 0)
        return mount_failed(err);
    if (str_safecopy(g_mnt_dir, sizeof g_mnt_dir, dir) != 0) {
        str_safecopy(err, MYFUSE_ERR_SIZE, "mount dir too long");
        return mount_failed(err);
    }
    vfs_set_mnt_dir(vol, g_mnt_dir);
    g_debug = debug;

    char opts[URL_BUF_SIZE];
    if (myfuse_build_options(options, readonly, opts, sizeof opts) != 0) {
        str_safecopy(err, MYFUSE_ERR_SIZE, "mount options too long");
        return mount_failed(err);
    }
    LOGD("opts.options=%s\n", opts);

    if (run_daemon) {
        // The foreground process stays until the daemon has mounted (status
        // 0) or failed (its reason, status 255).
        int word = -1;
        const int side = daemon_word_fork(&word, err, MYFUSE_ERR_SIZE);
        if (side < 0)
            return mount_failed(err);
        if (side > 0) {
            g_mnt_dir[0] = '\0';
            myfuse_mount_ended();  // the daemon's to mount
            return word;
        }
        // The daemon keeps the file-creation mask it was started with.
        mode_t mask = umask(0);
        if (os_daemonize() != 0) {
            umask(mask);
            str_safecopy(err, MYFUSE_ERR_SIZE, "daemonize failed");
            return mount_failed(err);
        }
        umask(mask);
        os_thread_name_set("main");
        os_setenv_fmt("pid", "%u", static_cast<unsigned>(getpid()));
    }
    const mode_t mask = myfuse_serve_own_umask();
    heartbeat_start(url, vol);

    // A daemon's standard error is gone: the reason must be in the text.
    // Each request is served as its caller where the volume can act as it.
    char why[1024] = "";
    fuse_mount_args args = {"zvue", g_mnt_dir, opts, 0, 0, [] { myfuse_serving_ended(); },
                            [] { daemon_word_tell(nullptr); },
                            vol->fresh_opens ? 0 : 1, why, sizeof why,
                            [] { vfs_request_begin(g_vol, request_caller); },
                            [] { vfs_request_end(g_vol); }};
    int r = try_fuse_mount(&myfuse_ops, &args);
    umask(mask);
    if (r < 0) {
        str_sprintf_s2(err, MYFUSE_ERR_SIZE, "fuse mount at [%s] failed%s%s", dir, why[0] ? ": " : "", why);
        heartbeat_exit();
        return mount_failed(err);
    }
    heartbeat_exit();
    g_mnt_dir[0] = '\0';
    LOGD("<== ret=%d\n", r);
    return r;
}
