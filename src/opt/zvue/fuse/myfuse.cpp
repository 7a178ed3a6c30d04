// The FUSE adapter and the mount of one volume. Every callback turns one
// kernel request into one call of the virtual file system on g_vol, logs one
// line and answers 0 or a count, or -errno of the mount's last error.
#define FUSE_USE_VERSION 27
#include "opt/zvue/fuse/myfuse.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "libpal/string/str_kv.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "liblog/liblog.h"
#include "libzvcli/client.h"
#include "opt/zvue/heartbeat.h"

#define LOG_TAG "zvue"
#define LOG_SRC "src/opt/zvue/fuse/myfuse"

vfs_ctx *g_vol;
uint32_t g_debug;
char g_mnt_dir[4096];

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

// A new object of a caller that is not root is given to the caller (the
// FUSE context of the request, as the kernel's own file systems do); its
// group stays the directory's where the directory hands down its group
// (set-group-ID). Not following a link. 0, or -1 with the mount's error.
int give_to_caller(const char *path)
{
    uid_t uid;
    gid_t cgid;
    if (fuse_caller(&uid, &cgid) != 0 || uid == 0)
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
    // The creation time is none of the kernel's to set.
    out->ctime = {0, OS_TIME_OMIT};
    struct timespec now = {0, 0};
    bool have_now = false;
    os_timespec *dst[2] = {&out->atime, &out->mtime};
    for (int i = 0; i < 2; i++) {
        long nsec = tv ? tv[i].tv_nsec : UTIME_NOW;
        if (nsec == UTIME_OMIT) {
            *dst[i] = {0, OS_TIME_OMIT};
            continue;
        }
        if (nsec == UTIME_NOW) {
            if (!have_now) {
                clock_gettime(CLOCK_REALTIME, &now);
                have_now = true;
            }
            dst[i]->sec = now.tv_sec;
            dst[i]->nsec = static_cast<uint32_t>(now.tv_nsec);
        } else {
            dst[i]->sec = tv[i].tv_sec;
            dst[i]->nsec = static_cast<uint32_t>(nsec);
        }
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

static struct fuse_operations make_ops()
{
    struct fuse_operations o;
    memset(&o, 0, sizeof o);
    o.getattr = xmp_getattr;
    o.readlink = xmp_readlink;
    o.mknod = xmp_mknod;
    o.mkdir = xmp_mkdir;
    o.unlink = xmp_unlink;
    o.rmdir = xmp_rmdir;
    o.symlink = xmp_symlink;
    o.rename = xmp_rename;
    o.link = xmp_link;
    o.chmod = xmp_chmod;
    o.chown = xmp_chown;
    o.truncate = xmp_truncate;
    o.open = xmp_open;
    o.read = xmp_read;
    o.write = xmp_write;
    o.statfs = xmp_statfs;
    o.flush = xmp_flush;
    o.release = xmp_release_i;
    o.fsync = xmp_fsync;
    o.setxattr = xmp_setxattr;
    o.getxattr = xmp_getxattr;
    o.listxattr = xmp_listxattr;
    o.removexattr = xmp_removexattr;
    o.opendir = xmp_opendir;
    o.readdir = xmp_readdir_i;
    o.releasedir = xmp_releasedir_i;
    o.access = xmp_access;
    o.create = xmp_create;
    o.utimens = xmp_utimens;
    o.fallocate = xmp_fallocate;
    // One-sided times (touch -a, touch -m) reach utimens with UTIME_OMIT,
    // which the adapter keeps.
    o.flag_utime_omit_ok = 1;
    return o;
}

const struct fuse_operations myfuse_ops = make_ops();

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

namespace {

// "key" or "key=..." as an item of a ","-list.
bool list_has_key(const char *list, const char *key)
{
    const size_t n = strlen(key);
    for (const char *p = list; *p;) {
        const char *end = strchr(p, ',');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len >= n && strncmp(p, key, n) == 0 && (len == n || p[n] == '='))
            return true;
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

// Decodes the octal escapes of a mountinfo field (\040 blank, \011 tab,
// \012 newline, \134 backslash) in place.
void mountinfo_unescape(char *s)
{
    char *w = s;
    for (char *r = s; *r;) {
        if (r[0] == '\\' && r[1] >= '0' && r[1] <= '3' && r[2] >= '0' && r[2] <= '7' && r[3] >= '0' &&
            r[3] <= '7') {
            *w++ = static_cast<char>((r[1] - '0') * 64 + (r[2] - '0') * 8 + (r[3] - '0'));
            r += 4;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
}

// The n-th blank-separated field (from 0) of a line, cut in place; NULL
// when there are fewer.
char *field_at(char **save, char *line, int n)
{
    char *f = strtok_r(line, " \t\n", save);
    for (int i = 0; f && i < n; i++)
        f = strtok_r(nullptr, " \t\n", save);
    return f;
}

} // namespace

int myfuse_build_options(const char *options, int readonly, char *out, size_t size)
{
    if (str_safecopy(out, size, options ? options : "") != 0)
        return -1;
    int r = 0;
    if (str_list_has(out, ",", "rw")) {
        if (!readonly) {
            str_list_del(out, size, ",", "rw");
        } else {
            LOGW("VFS read-only Forced to read-only mount\n");
            r |= str_list_add(out, size, ",", "ro");
        }
    } else {
        r |= str_list_add(out, size, ",", "ro");
    }
    // A mount shared with other users is served by root and checks nothing
    // itself: the kernel must enforce the modes it shows.
    if (str_list_has(out, ",", "allow_other") && !str_list_has(out, ",", "default_permissions"))
        r |= str_list_add(out, size, ",", "default_permissions");
    if (!list_has_key(out, "subtype"))
        r |= str_list_add(out, size, ",", "subtype=zvue");
    if (!list_has_key(out, "max_read"))
        r |= str_list_add(out, size, ",", "max_read=131072");
    return r ? -1 : 0;
}

// The last entry of a mountinfo file whose mount point is dir: its type
// (into a buffer of 256 bytes) and its device. 1 found, 0 none, -1 when the
// file cannot be read.
static int mountinfo_last(const char *mountinfo, const char *dir, char *type_out, unsigned *major_out,
                          unsigned *minor_out)
{
    FILE *f = fopen(mountinfo, "re");
    if (!f)
        return -1;
    int found = 0;
    char line[8192];
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        if (len && line[len - 1] != '\n' && !feof(f)) {
            // Longer than any path of ours: not the directory; skip its rest.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        // "id parent major:minor root mount-point options [optional...] - type source super"
        unsigned major = 0, minor = 0;
        if (sscanf(line, "%*d %*d %u:%u", &major, &minor) != 2)
            continue;
        char *save = nullptr;
        char *mp = field_at(&save, line, 4);
        if (!mp)
            continue;
        mountinfo_unescape(mp);
        if (strcmp(mp, dir) != 0)
            continue;
        char *type = nullptr;
        for (char *p = strtok_r(nullptr, " \t\n", &save); p; p = strtok_r(nullptr, " \t\n", &save)) {
            if (strcmp(p, "-") == 0) {
                type = strtok_r(nullptr, " \t\n", &save);
                break;
            }
        }
        if (!type)
            continue;
        mountinfo_unescape(type);
        str_safecopy_trunc(type_out, 256, type);
        *major_out = major;
        *minor_out = minor;
        found = 1;
    }
    fclose(f);
    return found;
}

int myfuse_mount_kind(const char *mountinfo, const char *dir, char *fstype, size_t size)
{
    if (fstype && size)
        fstype[0] = '\0';
    char type[256];
    unsigned major, minor;
    const int r = mountinfo_last(mountinfo, dir, type, &major, &minor);
    if (r <= 0)
        return r < 0 ? -1 : MYFUSE_MNT_NONE;
    if (fstype && size)
        str_safecopy_trunc(fstype, size, type);
    return strcmp(type, "fuse.zvue") == 0 ? MYFUSE_MNT_ZVUE : MYFUSE_MNT_OTHER;
}

int myfuse_conn_id(const char *mountinfo, const char *dir)
{
    char type[256];
    unsigned major, minor;
    if (mountinfo_last(mountinfo, dir, type, &major, &minor) != 1 || strncmp(type, "fuse", 4) != 0 || major != 0)
        return -1;
    return static_cast<int>(minor);
}

// The absolute form of the directory with links resolved as far as the
// file system lets us: a dead FUSE mount cannot be resolved itself, so then
// only its parent is.
static int mount_dir_absolute(const char *dir, char *out)
{
    char abs[PL_MAX_PATH];
    if (!path_absolute(dir, nullptr, abs) || !abs[0])
        return -1;
    path_fix(abs);
    path_del_sep_tail(abs);
    char real[PL_MAX_PATH];
    if (realpath(abs, real)) {
        str_safecopy(out, PL_MAX_PATH, real);
        return 0;
    }
    char parent[PL_MAX_PATH];
    str_safecopy(parent, sizeof parent, abs);
    const char *base = path_basename(abs);
    path_dirname(parent);
    if (!parent[0])
        str_safecopy(parent, sizeof parent, "/");
    if (realpath(parent, real) && path_build2(out, PL_MAX_PATH, real, base)[0])
        return 0;
    return str_safecopy(out, PL_MAX_PATH, abs) == 0 ? 0 : -1;
}

// a is b or below it.
static bool path_within(const char *a, const char *b)
{
    const size_t n = strlen(b);
    if (n == 1 && b[0] == '/')
        return true;
    return strncmp(a, b, n) == 0 && (a[n] == '\0' || a[n] == '/');
}

int myfuse_prepare_mount_dir(const char *dir, const char *served, const char *mountinfo, char *out, char *err,
                             size_t err_size)
{
    if (mount_dir_absolute(dir, out) != 0) {
        str_sprintf_s2(err, err_size, "bad mount dir [%s]", dir);
        return -1;
    }
    if (served) {
        // The serving thread would wait for itself: a request for the mount
        // would reach the served directory through the mount again.
        char src[PL_MAX_PATH];
        if (mount_dir_absolute(served, src) == 0 && (path_within(out, src) || path_within(src, out))) {
            str_sprintf_s2(err, err_size,
                           "mount dir [%s] and the served directory [%s] overlap; choose a mount dir outside it",
                           out, src);
            return -1;
        }
    }
    char type[256];
    int kind = myfuse_mount_kind(mountinfo ? mountinfo : "/proc/self/mountinfo", out, type, sizeof type);
    if (kind == MYFUSE_MNT_OTHER) {
        str_sprintf_s2(err, err_size,
                       "mount dir [%s] is already a mount point (%s); unmount it or choose another dir", out,
                       type);
        return -1;
    }
    if (kind == MYFUSE_MNT_ZVUE) {
        // Only a mount whose zvue is gone (the kernel answers ENOTCONN) is
        // replaced; a live one is refused like any other mount.
        struct stat st;
        if (stat(out, &st) == 0 || errno != ENOTCONN) {
            str_sprintf_s2(err, err_size, "mount dir [%s] is served by a running zvue; unmount it first", out);
            return -1;
        }
        LOGW("detach stale zvue mount at [%s]\n", out);
        if (umount2(out, MNT_DETACH) != 0)
            ZV_LOG(L_WARN | +L_F_ERRNO, "umount2 [%s] error: ", out);
    }
    // A file in the way (the archive being served, say) is named as such,
    // not as the refusal to make a directory there.
    struct stat st;
    if (lstat(out, &st) == 0 && !S_ISDIR(st.st_mode)) {
        str_sprintf_s2(err, err_size, "mount dir [%s] is not a directory", out);
        return -1;
    }
    if (os_mkdirs(out) != 0) {
        str_sprintf_s2(err, err_size, "%s", strerror(errno));
        return -1;
    }
    return 0;
}

int myfuse_remove_mount_point(void)
{
    LOGD("==>\n");
    if (g_mnt_dir[0]) {
        char dir[sizeof g_mnt_dir];
        str_safecopy(dir, sizeof dir, g_mnt_dir);
        g_mnt_dir[0] = '\0';
        LOGD("fuse_unmount mnt_dir=%s\n", dir);
        fuse_unmount(dir, nullptr);
    }
    return 0;
}

int myfuse_unmount(char *err)
{
    LOGD("==>\n");
    return myfuse_remove_mount_point();
}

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

namespace {

// With -d the foreground process waits for the daemon's word: '0' once the
// file system is mounted, or '1' and the reason when mounting failed. The
// write end, in the daemon; -1 when nobody waits.
int g_word_fd = -1;

void tell_foreground(const char *err)
{
    if (g_word_fd < 0)
        return;
    char msg[MYFUSE_ERR_SIZE + 1];
    const int n = snprintf(msg, sizeof msg, "%s%s", err ? "1" : "0", err ? err : "");
    ssize_t w = write(g_word_fd, msg, static_cast<size_t>(n < 0 ? 0 : std::min<int>(n, sizeof msg - 1)));
    (void)w;
    close(g_word_fd);
    g_word_fd = -1;
}

void tell_mounted(void)
{
    tell_foreground(nullptr);
}

// The foreground side: the daemon's word, within the bound; 0 when it
// mounted, -1 with its reason in err otherwise.
int await_daemon(int fd, pid_t child, char *err)
{
    constexpr int kWordMs = 60000;
    char buf[MYFUSE_ERR_SIZE + 1];
    size_t got = 0;
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        const int pr = poll(&p, 1, kWordMs);
        if (pr == 0) {
            str_safecopy(err, MYFUSE_ERR_SIZE, "the daemon did not report its mount in time");
            break;
        }
        if (pr < 0 && errno == EINTR)
            continue;
        const ssize_t r = pr < 0 ? -1 : read(fd, buf + got, sizeof buf - 1 - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0) {
            got += static_cast<size_t>(r);
            if (got < sizeof buf - 1)
                continue;
        }
        break;
    }
    close(fd);
    waitpid(child, nullptr, 0);  // the first fork of the daemon ends at once
    buf[got] = '\0';
    if (got > 0 && buf[0] == '0')
        return 0;
    if (got > 1)
        str_safecopy_trunc(err, MYFUSE_ERR_SIZE, buf + 1);
    else if (!err[0])
        str_safecopy(err, MYFUSE_ERR_SIZE, "the daemon ended before it mounted");
    return -1;
}

} // namespace

// Undoes what myfuse_mount set up before it failed: the volume is released,
// a daemon's foreground process hears why. -1.
static int mount_failed(const char *err)
{
    g_mnt_dir[0] = '\0';
    if (g_vol) {
        vfs_umount(g_vol);
        g_vol = nullptr;
    }
    tell_foreground(err[0] ? err : "mount failed");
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
    if (url_conf_2_real(text, url, nullptr) != 0) {
        char hidden[URL_BUF_SIZE];
        str_sprintf_s2(err, MYFUSE_ERR_SIZE, "url_conf_2_real [%s] failed", url_safe_hide_fmt(text, hidden));
        return -1;
    }
    char mdir[PL_MAX_PATH];
    url_query_val(url, "fuse_mount_point", "", mdir, sizeof mdir);
    if (!mdir[0]) {
        str_safecopy(err, MYFUSE_ERR_SIZE, "need mount dir");
        return -1;
    }
    const int run_daemon = url_query_int(url, "run_daemon", 0);
    const uint32_t debug = static_cast<uint32_t>(url_query_int(url, "debug", 0));
    char options[PL_MAX_PATH];
    url_query_val(url, "options", "", options, sizeof options);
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
    const bool local = vol->drv && vol->drv->id() == VFS_DRV_FILE && url_get_type(url) == URL_TYPE_FILE &&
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
        int word[2];
        if (pipe2(word, O_CLOEXEC) != 0) {
            str_sprintf_s2(err, MYFUSE_ERR_SIZE, "pipe: %s", strerror(errno));
            return mount_failed(err);
        }
        fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            close(word[0]);
            close(word[1]);
            str_sprintf_s2(err, MYFUSE_ERR_SIZE, "fork: %s", strerror(errno));
            return mount_failed(err);
        }
        if (child > 0) {
            close(word[1]);
            g_mnt_dir[0] = '\0';
            return await_daemon(word[0], child, err);
        }
        close(word[0]);
        g_word_fd = word[1];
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

    fuse_mount_args args = {"zvue", g_mnt_dir, opts, 0, 0, [] { myfuse_serving_ended(); }, tell_mounted,
                            vol->fresh_opens ? 0 : 1};
    // A daemon's standard error is gone: the reason must be in the text.
    int r = try_fuse_mount(&myfuse_ops, &args);
    umask(mask);
    if (r < 0) {
        str_sprintf_s2(err, MYFUSE_ERR_SIZE, "fuse mount at [%s] failed", dir);
        heartbeat_exit();
        return mount_failed(err);
    }
    heartbeat_exit();
    g_mnt_dir[0] = '\0';
    LOGD("<== ret=%d\n", r);
    return r;
}
