// File, directory and path operations of a mount, with the read-ahead and
// write-behind caches between the caller and the driver.
//
// Coherence of one file opened through several handles: a handle opened
// read-only may keep a read-ahead window and one opened write-only may gather
// writes. Before a name is read, looked at, opened, changed or written through
// another handle, the gathered writes of that name's handles go to the driver,
// and a write drops the read windows of the name's other handles. So what a
// write returned is what every later read and stat through the mount sees.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>

#include "liblog/liblog.h"
#include "libpal/basic/pl_time.h"
#include "libpal/hash/crc.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_file.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/zvfile.h"
#include "libvfs/libvfs.h"
#include "libvfs/vfs_imp.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/libvfs"

using lock_t = std::lock_guard<std::recursive_mutex>;

// ---- cache bookkeeping ----
//
// All of it runs under the mount's call lock, which every change of the
// handle lists and rings holds too; the list mutex is never held across
// driver I/O.

static bool has_gathered(const vfs_handle *h)
{
    return h->wcache && h->wcache->length;
}

// Runs one step on the write-behind cache and keeps the mount's count of
// handles with gathered data.
template <class F> static ssize_t with_wcache(vfs_handle *h, F &&f)
{
    const bool before = has_gathered(h);
    const ssize_t r = f();
    const bool after = has_gathered(h);
    if (before != after)
        h->mnt->state->dirty += after ? 1 : -1;
    return r;
}

static bool alone(const vfs_handle *h)
{
    return h->same_next == h;
}

void vfs_ring_join(vfs_ctx *m, vfs_handle *h)
{
    h->same_next = h->same_prev = h;
    for (uint32_t i = 0; i < m->files.count; i++) {
        auto *o = static_cast<vfs_handle *>(m->files.items[i]);
        if (o != h && strcmp(o->name, h->name) == 0) {
            h->same_next = o->same_next;
            h->same_prev = o;
            o->same_next->same_prev = h;
            o->same_next = h;
            return;
        }
    }
}

void vfs_ring_leave(vfs_handle *h)
{
    if (!h->same_next)
        return;
    h->same_prev->same_next = h->same_next;
    h->same_next->same_prev = h->same_prev;
    h->same_next = h->same_prev = h;
}

// Writes out the gathered writes of one handle other than the caller's. A
// handle whose data cannot be written keeps it and reports it at its own
// flush or close; the caller goes on with what the volume holds.
static void settle_one(vfs_ctx *m, vfs_handle *o)
{
    if (!has_gathered(o))
        return;
    vfs_drv_scope s(m, "vfs_settle_name");
    if (with_wcache(o, [&] { return cache_pwrite_fflush(o->wcache); }) < 0)
        LOGE("file_name=%s: write-behind flush failed: %s\n", o->name, err_msg(&m->err));
    // Someone else's failure is not the caller's.
    s.ok();
}

// The other handles of h's name: gathered writes out first; with `changed`
// their read windows dropped (h's data changed).
static void settle_ring(vfs_handle *h, bool changed)
{
    for (vfs_handle *o = h->same_next; o != h; o = o->same_next) {
        settle_one(h->mnt, o);
        if (changed && o->rcache)
            cache_pread_clear(o->rcache);
    }
}

// A handle of `path`, or NULL when none is open (a path operation).
static vfs_handle *open_handle_of(vfs_ctx *m, const char *path)
{
    for (uint32_t i = 0; i < m->files.count; i++) {
        auto *o = static_cast<vfs_handle *>(m->files.items[i]);
        if (strcmp(o->name, path) == 0)
            return o;
    }
    return nullptr;
}

ssize_t vfs_file_cache_flush(vfs_handle *h)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    if (!h->wcache)
        return 0;
    vfs_ctx *m = h->mnt;
    lock_t g(m->state->call_lock);
    if (!has_gathered(h))
        return 0;
    vfs_drv_scope s(m, __func__);
    const ssize_t r = with_wcache(h, [&] { return cache_pwrite_fflush(h->wcache); });
    if (r < 0) {
        s.failed();
        return r;
    }
    s.ok();
    if (r > 0 && h->rcache)
        cache_pread_clear(h->rcache);
    return r;
}

// Writes out the gathered writes of the handles of `path` other than
// `except`; nothing to do (and no look at the handles) while no handle of
// the mount holds gathered writes.
int vfs_settle_name(vfs_ctx *m, const char *path, const vfs_handle *except)
{
    if (!path || m->state->dirty.load() == 0)
        return 0;
    lock_t g(m->state->call_lock);
    vfs_handle *first = open_handle_of(m, path);
    if (!first)
        return 0;
    vfs_handle *o = first;
    do {
        if (o != except)
            settle_one(m, o);
        o = o->same_next;
    } while (o != first);
    return 0;
}

// The file `path` changed: the read windows of its handles other than
// `except` no longer hold its bytes.
static void drop_windows(vfs_ctx *m, const char *path, const vfs_handle *except)
{
    if (!path || m->state->readers.load() == 0)
        return;
    lock_t g(m->state->call_lock);
    vfs_handle *first = open_handle_of(m, path);
    if (!first)
        return;
    vfs_handle *o = first;
    do {
        if (o != except && o->rcache)
            cache_pread_clear(o->rcache);
        o = o->same_next;
    } while (o != first);
}

static void rename_one(vfs_handle *h, const char *from, size_t flen, const char *to)
{
    const char *name = h->name;
    if (strncmp(name, from, flen) != 0 || (name[flen] != 0 && name[flen] != '/'))
        return;
    const size_t tlen = strlen(to), rest = strlen(name + flen);
    char *n = static_cast<char *>(os_malloc(tlen + rest + 1));
    if (!n)
        return;
    memcpy(n, to, tlen);
    memcpy(n + tlen, name + flen, rest + 1);
    vfs_handle_set_name(h, n);
}

// Handles opened under a renamed name (or under a renamed directory) follow
// it, and file handles join the ring of their new name.
void vfs_handle_renamed(vfs_ctx *m, const char *from, const char *to)
{
    const size_t flen = strlen(from);
    lock_t g(m->state->call_lock);
    mutex_lock(m->mutex);
    for (mem_ptrvec *v : {&m->files, &m->dirs})
        for (uint32_t i = 0; i < v->count; i++)
            rename_one(static_cast<vfs_handle *>(v->items[i]), from, flen, to);
    mutex_unlock(m->mutex);
    for (uint32_t i = 0; i < m->files.count; i++)
        vfs_ring_leave(static_cast<vfs_handle *>(m->files.items[i]));
    for (uint32_t i = 0; i < m->files.count; i++) {
        auto *h = static_cast<vfs_handle *>(m->files.items[i]);
        if (alone(h))
            vfs_ring_join(m, h);
    }
}

// A volume its driver lost: the read or write fails with EIO.
static bool volume_lost(vfs_ctx *m, const char *what)
{
    if (!m->state->lost.load(std::memory_order_relaxed))
        return false;
    vfs_fail(m, VERR_NET_NOT_CONNECTED, EIO, what);
    return true;
}

// Set up once per handle, at its first read or write.
static int vfs_cache_init(vfs_handle *h)
{
    if (h->cache_ready)
        return 0;
    h->cache_ready = 1;
    vfs_ctx *m = h->mnt;
    // A handle opened for direct I/O asked for its data to go to and come
    // from the file as it is read and written: no window, nothing gathered.
    if (h->pflags & OS_PF_DIRECT)
        return 0;
    if (h->pflags & OS_PF_READ) {
        if (m->rcache_size == 0)
            return 0;
        // An unknown size only costs the window its end hint. A small file
        // gets a window of its own size (in 64 KiB steps), not the whole
        // configured one.
        const int64_t size = vfs_get_fsize(h);
        size_t window = m->rcache_size;
        constexpr uint64_t step = 65536;
        if (size > 0 && static_cast<uint64_t>(size) + step < window)
            window = static_cast<size_t>((static_cast<uint64_t>(size) / step + 1) * step);
        cache_pread_conf c{window, size > 0 ? static_cast<uint64_t>(size) : 0, h->drv_handle, m->drv->read};
        if (!m->drv->read || !(h->rcache = cache_pread_create(&c)))
            return 0;
        m->state->readers++;
    } else if (h->pflags & OS_PF_WRITE) {
        if (m->wcache_size == 0 || !m->drv->write)
            return 0;
        cache_pwrite_conf c{m->wcache_size, h->drv_handle, m->drv->write};
        h->wcache = cache_pwrite_create(&c);
    }
    return 0;
}

// ---- opening ----

template <class S, class F>
static vfs_handle *open_with(vfs_ctx *m, uint32_t kind, const char *path, uint32_t pflags, S vfs_drv::*slot,
                             const char *what, F &&drv_open)
{
    if (!vfs_mount_ok(m) || !path)
        return NULL;
    lock_t g(m->state->call_lock);
    vfs_settle_name(m, path, nullptr);
    if (!(m->drv->*slot)) {
        vfs_not_supported(m, what);
        return NULL;
    }
    vfs_handle *h = vfs_handle_new_named(m, kind, path);
    if (!h) {
        vfs_fail(m, VERR_NO_MEMORY, ENOMEM, what);
        return NULL;
    }
    h->pflags = pflags;
    {
        vfs_drv_scope s(m, what);
        h->drv_handle = drv_open();
        if (h->drv_handle)
            s.ok();
        else
            s.failed();
    }
    h = vfs_handle_add(m, h, path);
    if (h && kind == VFS_KIND_FILE && !alone(h) && (pflags & (OS_PF_TRUNC | OS_PF_WRITE | OS_PF_RDWR)))
        settle_ring(h, true);
    return h;
}

vfs_handle *vfs_open(vfs_ctx *m, const char *path, uint32_t pflags)
{
    return open_with(m, VFS_KIND_FILE, path, pflags, &vfs_drv::open, __func__,
                     [&] { return m->drv->open(m->drv_ctx, path, pflags); });
}

vfs_handle *vfs_open2(vfs_ctx *m, const char *path, int flags, int mode)
{
    // A driver that opens by file-handle flags alone (FTP, archives) is
    // reached through its open; the mode has no use there.
    if (vfs_mount_ok(m) && !m->drv->open2 && m->drv->open)
        return vfs_open(m, path, os_file_oflag2pf(flags));
    return open_with(m, VFS_KIND_FILE, path, os_file_oflag2pf(flags), &vfs_drv::open2,
                     __func__, [&] { return m->drv->open2(m->drv_ctx, path, flags, mode); });
}

vfs_handle *vfs_wopen(vfs_ctx *m, const char *path, uint32_t access, uint32_t share, void *security,
                      uint32_t disposition, uint32_t attrs, void *templ)
{
    return open_with(m, VFS_KIND_FILE, path, os_file_access2pf(access, disposition),
                     &vfs_drv::wopen, __func__, [&] {
                         return m->drv->wopen(m->drv_ctx, path, access, share, security, disposition, attrs,
                                              templ);
                     });
}

vfs_handle *vfs_opendir2(vfs_ctx *m, const char *path, const char *pattern)
{
    return open_with(m, VFS_KIND_DIR, path, 0, &vfs_drv::opendir, __func__,
                     [&] { return m->drv->opendir(m->drv_ctx, path, pattern); });
}

vfs_handle *vfs_opendir(vfs_ctx *m, const char *path)
{
    return vfs_opendir2(m, path, NULL);
}

// ---- files ----

int vfs_close(vfs_handle *h)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    // A failed flush keeps the handle open, so that the caller may retry.
    if (vfs_file_cache_flush(h) < 0)
        return -1;
    return vfs_file_close_imp(h, 1);
}

// A read of a read-only handle goes through the read-ahead window when it
// continues the previous read (a sequential run, the first read at 0
// included); any other read takes just what was asked from the driver, so
// that random reads do not refill the whole window each.
ssize_t vfs_read(vfs_handle *h, void *buf, size_t len, int64_t off)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_ctx *m = h->mnt;
    lock_t g(m->state->call_lock);
    if (volume_lost(m, __func__) || vfs_cache_init(h) < 0 || vfs_file_cache_flush(h) < 0)
        return -1;
    if (!alone(h))
        settle_ring(h, false);
    const ssize_t r = vfs_drv_call(m, m->drv->read, ssize_t(-1), __func__, [&]() -> ssize_t {
        if (h->rcache && off != -1 && off == h->read_next) {
            const ssize_t n = cache_pread(h->rcache, buf, len, off);
            // The window's bytes and then a failed refill: a short count
            // would read as the end of the file (FUSE takes a short read
            // for it), so the failure is the answer.
            if (n >= 0 && static_cast<size_t>(n) < len && m->err.code != 0)
                return -1;
            return n;
        }
        return m->drv->read(h->drv_handle, buf, len, off);
    });
    if (r >= 0 && off != -1)
        h->read_next = off + r;
    return r;
}

ssize_t vfs_write(vfs_handle *h, const void *buf, size_t len, int64_t off)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_ctx *m = h->mnt;
    lock_t g(m->state->call_lock);
    if (volume_lost(m, __func__) || vfs_cache_init(h) < 0)
        return -1;
    // Writes of other handles of the name that were accepted earlier land
    // first; their read windows no longer hold the file's bytes.
    if (!alone(h))
        settle_ring(h, true);
    return vfs_drv_call(m, m->drv->write, ssize_t(-1), __func__, [&] {
        if (h->wcache && off != -1)
            return with_wcache(h, [&] { return cache_pwrite(h->wcache, buf, len, off); });
        return m->drv->write(h->drv_handle, buf, len, off);
    });
}

// Flush, then one driver slot on the handle.
template <class S, class R, class F>
static R after_flush(vfs_handle *h, S vfs_drv::*slot, R fail, const char *what, F &&f)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return fail;
    if (vfs_file_cache_flush(h) < 0)
        return fail;
    return vfs_drv_call(h->mnt, h->mnt->drv->*slot, fail, what, f);
}

int vfs_fsync(vfs_handle *h)
{
    // A driver without a sync of its own (FTP, archives) keeps nothing but
    // what it has in transit: ending that (an FTP upload's final reply) is
    // the sync, and a handle with nothing in transit is in sync.
    if (vfs_handle_ok(h, VFS_KIND_FILE) && vfs_mount_ok(h->mnt) && !h->mnt->drv->fsync)
        return vfs_fioctl_104(h);
    return after_flush(h, &vfs_drv::fsync, -1, __func__, [&] { return h->mnt->drv->fsync(h->drv_handle); });
}

int64_t vfs_lseek(vfs_handle *h, int64_t off, int whence)
{
    return after_flush(h, &vfs_drv::lseek, int64_t(-1), __func__,
                       [&] { return h->mnt->drv->lseek(h->drv_handle, off, whence); });
}

int vfs_fstat(vfs_handle *h, pl_stat_rec *st)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    lock_t g(h->mnt->state->call_lock);
    if (!alone(h))
        settle_ring(h, false);
    return after_flush(h, &vfs_drv::fstat, -1, __func__,
                       [&] { return h->mnt->drv->fstat(h->drv_handle, st); });
}

// A call that changes the file's size or bytes through the handle: the
// writes gathered before it (the handle's own and those of its name's other
// handles) land first, and no read window keeps the old bytes.
template <class S, class F> static int changing_call(vfs_handle *h, S vfs_drv::*slot, const char *what, F &&f)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    lock_t g(h->mnt->state->call_lock);
    if (!alone(h))
        settle_ring(h, true);
    const int r = after_flush(h, slot, -1, what, f);
    if (h->rcache)
        cache_pread_clear(h->rcache);
    return r;
}

int vfs_ftruncate(vfs_handle *h, int64_t len)
{
    return changing_call(h, &vfs_drv::ftruncate, __func__,
                         [&] { return h->mnt->drv->ftruncate(h->drv_handle, len); });
}

int vfs_fallocate(vfs_handle *h, int mode, int64_t off, int64_t len)
{
    return changing_call(h, &vfs_drv::fallocate, __func__,
                         [&] { return h->mnt->drv->fallocate(h->drv_handle, mode, off, len); });
}

int64_t vfs_get_fsize(vfs_handle *h)
{
    pl_stat_rec st;
    if (vfs_fstat(h, &st) < 0)
        return -1;
    return static_cast<int64_t>(st.size);
}

// The times to apply: none given means now for all three; an entry whose
// nanoseconds are OS_TIME_NOW takes the clock's time, one whose nanoseconds
// are OS_TIME_OMIT the current value from `stat_now`. Every other entry is
// applied as given, seconds 0 included. With `marks` (a driver that acts as
// the caller) the marks reach the driver as they are, for the backing
// kernel to judge as it would the caller's own call.
template <class Stat>
static int vfs_fill_times(const vfs_times *in, vfs_times *out, bool marks, Stat &&stat_now)
{
    static const vfs_times all_now = {{0, OS_TIME_NOW}, {0, OS_TIME_NOW}, {0, OS_TIME_NOW}};
    if (!in)
        in = &all_now;
    *out = *in;
    if (marks)
        return 0;
    const auto marked = [](const os_timespec &t, uint32_t mark) { return t.nsec == mark; };
    if (marked(in->atime, OS_TIME_NOW) || marked(in->mtime, OS_TIME_NOW) || marked(in->ctime, OS_TIME_NOW)) {
        os_timespec now;
        os_time_now(&now);
        for (os_timespec *t : {&out->atime, &out->mtime, &out->ctime})
            if (t->nsec == OS_TIME_NOW)
                *t = now;
    }
    const auto omitted = [&](const os_timespec &t) { return marked(t, OS_TIME_OMIT); };
    if (!omitted(in->atime) && !omitted(in->mtime) && !omitted(in->ctime))
        return 0;
    pl_stat_rec st;
    if (stat_now(&st) < 0)
        return -1;
    if (omitted(out->atime))
        out->atime = st.atime;
    if (omitted(out->mtime))
        out->mtime = st.mtime;
    if (omitted(out->ctime))
        out->ctime = st.ctime;
    return 0;
}

int vfs_futime(vfs_handle *h, const vfs_times *t)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_times use;
    if (vfs_fill_times(t, &use, false, [&](pl_stat_rec *st) { return vfs_fstat(h, st); }) < 0)
        return -1;
    return after_flush(h, &vfs_drv::futime, -1, __func__,
                       [&] { return h->mnt->drv->futime(h->drv_handle, &use); });
}

int vfs_flock_range(vfs_handle *h, int op, int64_t off, int64_t len)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_ctx *m = h->mnt;
    return vfs_drv_call(m, m->drv->flock, -1, __func__, [&] { return m->drv->flock(h->drv_handle, op, off, len); });
}

int vfs_flock(vfs_handle *h, int op)
{
    return vfs_flock_range(h, op, 0, -1);
}

int vfs_flock_range_op3(vfs_handle *h, int64_t off, int64_t len)
{
    return vfs_flock_range(h, 3, off, len);
}

ssize_t vfs_file_read_imp(vfs_handle *h, void *buf, size_t len)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_ctx *m = h->mnt;
    return vfs_drv_call(m, m->drv->read, ssize_t(-1), __func__,
                        [&] { return m->drv->read(h->drv_handle, buf, len, -1); });
}

ssize_t vfs_file_write_imp(vfs_handle *h, const void *buf, size_t len)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_ctx *m = h->mnt;
    return vfs_drv_call(m, m->drv->write, ssize_t(-1), __func__,
                        [&] { return m->drv->write(h->drv_handle, buf, len, -1); });
}

int vfs_fioctl(vfs_handle *h, int code, void *arg, ssize_t size)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_ctx *m = h->mnt;
    return vfs_drv_call(m, m->drv->ioctl, -1, __func__,
                        [&] { return m->drv->ioctl(h->drv_handle, code, arg, size); });
}

int vfs_fioctl_100(vfs_handle *h, const char *text, int flag)
{
    vfs_arg_f100 a{text, static_cast<uint8_t>(flag)};
    return vfs_fioctl(h, VFS_IOC_F100, &a, sizeof(a));
}

int vfs_fioctl_101(vfs_handle *h, uint32_t mode)
{
    return vfs_fioctl(h, VFS_IOC_FCHMOD, &mode, sizeof(mode));
}

int vfs_fioctl_102(vfs_handle *h, uint32_t uid, uint32_t gid)
{
    vfs_arg_fchown a{uid, gid};
    return vfs_fioctl(h, VFS_IOC_FCHOWN, &a, sizeof(a));
}

int vfs_fioctl_103(vfs_handle *h, int flag)
{
    uint8_t f = static_cast<uint8_t>(flag);
    return vfs_fioctl(h, VFS_IOC_REMOVE_ON_CLOSE, &f, sizeof(f));
}

int vfs_fioctl_104(vfs_handle *h)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_ctx *m = h->mnt;
    lock_t g(m->state->call_lock);
    if (vfs_file_cache_flush(h) < 0)
        return -1;
    if (!m->drv->ioctl)
        return 0;
    vfs_drv_scope s(m, __func__);
    const int r = m->drv->ioctl(h->drv_handle, VFS_IOC_FINISH, nullptr, 0);
    if (r >= 0 || m->err.code == VERR_NOT_SUPPORTED) {
        // Nothing in transit is no failure of this request.
        if (r < 0) {
            m->err.code = 0;
            m->state->call_eno = 0;
        }
        s.ok();
        return 0;
    }
    s.failed();
    return r;
}

uint64_t vfs_path_ino(const char *path)
{
    const uint64_t h = hash_crc64(path, strlen(path), 0) >> 1;
    return h < 2 ? h + 2 : h;
}

// Stream driver over a mount: the stream layer's open flags are the
// file-handle flags.
static void *vfile_open(void *ctx, const char *name, uint32_t oflags, uint32_t *)
{
    return vfs_open(static_cast<vfs_ctx *>(ctx), name, oflags);
}
static int vfile_close(void *h) { return vfs_close(static_cast<vfs_handle *>(h)); }
static int64_t vfile_seek(void *h, int64_t off, int whence) { return vfs_lseek(static_cast<vfs_handle *>(h), off, whence); }
static ssize_t vfile_read(void *h, void *buf, size_t len) { return vfs_file_read_imp(static_cast<vfs_handle *>(h), buf, len); }
static ssize_t vfile_write(void *h, const void *buf, size_t len)
{
    return vfs_file_write_imp(static_cast<vfs_handle *>(h), buf, len);
}
static int vfile_flush(void *h) { return vfs_fsync(static_cast<vfs_handle *>(h)); }

void vfs_vfile_ops_init(vfs_ctx *m, zvfile_drv *ops)
{
    if (!ops)
        return;
    memset(ops, 0, sizeof(*ops));
    ops->open = vfile_open;
    ops->close = vfile_close;
    ops->seek = vfile_seek;
    ops->read = vfile_read;
    ops->write = vfile_write;
    ops->flush = vfile_flush;
    ops->ctx = m;
}

// ---- directories ----

pl_dir_entry *vfs_readdir(vfs_handle *d)
{
    if (!vfs_handle_ok(d, VFS_KIND_DIR))
        return NULL;
    vfs_ctx *m = d->mnt;
    lock_t g(m->state->call_lock);
    if (!m->drv->readdir) {
        vfs_not_supported(m, __func__);
        return NULL;
    }
    // The end of a listing is no failure (the driver records status 0, or
    // nothing); an error while reading is.
    vfs_drv_scope s(m, __func__);
    pl_dir_entry *e = m->drv->readdir(d->drv_handle);
    if (!e && m->err.code != 0)
        s.failed();
    else
        s.ok();
    return e;
}

int vfs_seekdir(vfs_handle *d, int64_t pos)
{
    if (!vfs_handle_ok(d, VFS_KIND_DIR))
        return -1;
    vfs_ctx *m = d->mnt;
    return vfs_drv_call(m, m->drv->seekdir, -1, __func__, [&] { return m->drv->seekdir(d->drv_handle, pos); });
}

int64_t vfs_telldir(vfs_handle *d)
{
    if (!vfs_handle_ok(d, VFS_KIND_DIR))
        return -1;
    vfs_ctx *m = d->mnt;
    return vfs_drv_call(m, m->drv->telldir, int64_t(-1), __func__, [&] { return m->drv->telldir(d->drv_handle); });
}

int vfs_closedir(vfs_handle *d)
{
    return vfs_dir_close_imp(d, 1);
}

int vfs_dir_is_empty(vfs_ctx *m, const char *path)
{
    vfs_handle *d = vfs_opendir(m, path);
    if (!d)
        return -1;
    int empty = 1;
    while (pl_dir_entry *e = vfs_readdir(d)) {
        if (strcmp(e->name, ".") != 0 && strcmp(e->name, "..") != 0) {
            empty = 0;
            break;
        }
    }
    vfs_closedir(d);
    return empty;
}

// ---- controls ----

int vfs_ioctl(vfs_ctx *m, int code, void *arg, ssize_t size)
{
    if (!vfs_mount_ok(m))
        return -1;
    return vfs_drv_call(m, m->drv->ioctl, -1, __func__, [&] { return m->drv->ioctl(m->drv_ctx, code, arg, size); });
}

// A control on one or two names of the volume: their gathered writes land
// before it.
template <class A> static int path_ioctl(vfs_ctx *m, int code, A &a, const char *p1, const char *p2 = nullptr)
{
    if (!vfs_mount_ok(m) || !p1)
        return -1;
    if (m->state->dirty.load() != 0) {
        lock_t g(m->state->call_lock);
        vfs_settle_name(m, p1, nullptr);
        vfs_settle_name(m, p2, nullptr);
        return vfs_ioctl(m, code, &a, sizeof(a));
    }
    return vfs_ioctl(m, code, &a, sizeof(a));
}

// A control that reads or changes no file data (extended attributes): the
// gathered writes of the name may stay where they are.
template <class A> static int meta_ioctl(vfs_ctx *m, int code, A &a, const char *path)
{
    if (!vfs_mount_ok(m) || !path)
        return -1;
    return vfs_ioctl(m, code, &a, sizeof(a));
}

static int text_ioctl(vfs_ctx *m, int code, const char *path)
{
    if (!vfs_mount_ok(m) || !path)
        return -1;
    vfs_settle_name(m, path, nullptr);
    return vfs_ioctl(m, code, const_cast<char *>(path), -1);
}

int vfs_get_last_access(vfs_ctx *m, uint64_t *ms)
{
    uint64_t v = 0;
    if (!vfs_mount_ok(m))
        return -1;
    const int r = vfs_ioctl(m, VFS_IOC_LAST_ACCESS, &v, sizeof(v));
    if (ms)
        *ms = v;
    return r;
}

int vfs_get_conn_lost(vfs_ctx *m, uint32_t *lost)
{
    uint32_t v = 0;
    if (!vfs_mount_ok(m))
        return -1;
    const int r = vfs_ioctl(m, VFS_IOC_CONN_LOST, &v, sizeof(v));
    if (lost)
        *lost = v;
    return r;
}

int vfs_cancel_wait(vfs_ctx *m, int on)
{
    // Only a driver that says so answers this control without its lock;
    // another driver's would record a failure while its call runs.
    if (!vfs_mount_ok(m) || !m->drv->ioctl || !m->drv->cancel_wait_unlocked)
        return -1;
    uint32_t v = on ? 1 : 0;
    return m->drv->ioctl(m->drv_ctx, VFS_IOC_CANCEL_WAIT, &v, sizeof v);
}

int vfs_statfs_path(vfs_ctx *m, const char *path, pl_statfs_rec *out)
{
    vfs_arg_statfs_path a{path, out};
    return path_ioctl(m, VFS_IOC_STATFS_PATH, a, path);
}

int vfs_getcwd(vfs_ctx *m, char *buf, size_t size)
{
    return vfs_ioctl(m, VFS_IOC_GETCWD, buf, static_cast<ssize_t>(size));
}

int vfs_chdir(vfs_ctx *m, const char *path)
{
    return text_ioctl(m, VFS_IOC_CHDIR, path);
}

int vfs_get_os_type(vfs_ctx *m, uint32_t *type)
{
    return vfs_ioctl(m, VFS_IOC_OS_TYPE, type, sizeof(*type));
}

int vfs_volume_info(vfs_ctx *m, const char *path, os_volume_info *out)
{
    vfs_arg_volume_info a{path, out};
    return path_ioctl(m, VFS_IOC_VOLUME_INFO, a, path);
}

int vfs_umask(vfs_ctx *m, uint32_t mask, uint32_t *old)
{
    vfs_arg_umask a{mask, old};
    return vfs_ioctl(m, VFS_IOC_UMASK, &a, sizeof(a));
}

int vfs_access(vfs_ctx *m, const char *path, int mask)
{
    vfs_arg_access a{path, mask};
    return path_ioctl(m, VFS_IOC_ACCESS, a, path);
}

int vfs_create_file(vfs_ctx *m, const char *path) { return text_ioctl(m, VFS_IOC_CREATE_FILE, path); }
int vfs_create_dir(vfs_ctx *m, const char *path) { return text_ioctl(m, VFS_IOC_CREATE_DIR, path); }

int vfs_mkdir(vfs_ctx *m, const char *path, uint32_t mode)
{
    vfs_arg_mode a{path, mode};
    return path_ioctl(m, VFS_IOC_MKDIR, a, path);
}

int vfs_mknod(vfs_ctx *m, const char *path, uint32_t mode, uint64_t dev)
{
    vfs_arg_mknod a{path, mode, dev & 0xffffffffu};
    return path_ioctl(m, VFS_IOC_MKNOD, a, path);
}

int vfs_mkfifo(vfs_ctx *m, const char *path, uint32_t mode)
{
    vfs_arg_mode a{path, mode};
    return path_ioctl(m, VFS_IOC_MKFIFO, a, path);
}

int vfs_link(vfs_ctx *m, const char *existing, const char *path)
{
    vfs_arg_2path a{existing, path};
    return path_ioctl(m, VFS_IOC_LINK, a, existing, path);
}

int vfs_symlink(vfs_ctx *m, const char *target, const char *path)
{
    if (!vfs_mount_ok(m))
        return -1;
    if (!m->mnt_dir) {
        LOGE("error:mnt_dir not set\n");
        vfs_fail(m, VERR_INVALID_STATE, EIO, __func__);
        return -1;
    }
    vfs_arg_2path a{target, path};
    return path_ioctl(m, VFS_IOC_SYMLINK, a, path);
}

int vfs_rmdir(vfs_ctx *m, const char *path) { return text_ioctl(m, VFS_IOC_RMDIR, path); }
int vfs_unlink(vfs_ctx *m, const char *path) { return text_ioctl(m, VFS_IOC_UNLINK, path); }

int vfs_rename(vfs_ctx *m, const char *from, const char *to, int replace)
{
    if (!to)
        return -1;
    vfs_arg_rename a{from, to, static_cast<uint8_t>(replace ? 1 : 0)};
    const int r = path_ioctl(m, VFS_IOC_RENAME, a, from, to);
    if (r >= 0)
        vfs_handle_renamed(m, from, to);
    return r;
}

int vfs_readlink(vfs_ctx *m, const char *path, char *buf, size_t size)
{
    vfs_arg_readlink a{path, buf, size};
    return path_ioctl(m, VFS_IOC_READLINK, a, path);
}

int vfs_stat(vfs_ctx *m, const char *path, pl_stat_rec *st)
{
    vfs_arg_stat a{path, st};
    return path_ioctl(m, VFS_IOC_STAT, a, path);
}

int vfs_lstat(vfs_ctx *m, const char *path, pl_stat_rec *st)
{
    vfs_arg_stat a{path, st};
    return path_ioctl(m, VFS_IOC_LSTAT, a, path);
}

int vfs_rmdir2(vfs_ctx *m, const char *path, int flag)
{
    vfs_arg_flag a{path, static_cast<uint8_t>(flag)};
    return path_ioctl(m, VFS_IOC_RMDIR2, a, path);
}

int vfs_remove2(vfs_ctx *m, const char *path, int flag)
{
    vfs_arg_flag a{path, static_cast<uint8_t>(flag)};
    return path_ioctl(m, VFS_IOC_REMOVE2, a, path);
}

int vfs_ioctl_50(vfs_ctx *m, const char *path, uint32_t value)
{
    vfs_arg_u32 a{path, value};
    return path_ioctl(m, VFS_IOC_50, a, path);
}

int vfs_truncate(vfs_ctx *m, const char *path, int64_t len)
{
    vfs_arg_truncate a{path, len};
    const int r = path_ioctl(m, VFS_IOC_TRUNCATE, a, path);
    if (vfs_mount_ok(m))
        drop_windows(m, path, nullptr);
    return r;
}

int vfs_chmod(vfs_ctx *m, const char *path, uint32_t mode)
{
    vfs_arg_mode a{path, mode};
    return path_ioctl(m, VFS_IOC_CHMOD, a, path);
}

int vfs_lchmod(vfs_ctx *m, const char *path, uint32_t mode)
{
    vfs_arg_mode a{path, mode};
    return path_ioctl(m, VFS_IOC_LCHMOD, a, path);
}

int vfs_chown(vfs_ctx *m, const char *path, uint32_t uid, uint32_t gid)
{
    vfs_arg_chown a{path, uid, gid};
    return path_ioctl(m, VFS_IOC_CHOWN, a, path);
}

int vfs_lchown(vfs_ctx *m, const char *path, uint32_t uid, uint32_t gid)
{
    vfs_arg_chown a{path, uid, gid};
    return path_ioctl(m, VFS_IOC_LCHOWN, a, path);
}

// The times of the link itself are filled from the link's own stat: the
// request road never follows a link (one pointing into the mount would
// make the serving thread wait for itself).
static int times_ioctl(vfs_ctx *m, int code, const char *path, const vfs_times *t)
{
    if (!vfs_mount_ok(m) || !path)
        return -1;
    vfs_times use;
    if (vfs_fill_times(t, &use, m->drv->acts_as_caller != 0, [&](pl_stat_rec *st) {
            return code == VFS_IOC_LUTIMENS ? vfs_lstat(m, path, st) : vfs_stat(m, path, st);
        }) < 0)
        return -1;
    vfs_arg_times a{path, &use};
    return path_ioctl(m, code, a, path);
}

int vfs_utimens(vfs_ctx *m, const char *path, const vfs_times *t)
{
    return times_ioctl(m, VFS_IOC_UTIMENS, path, t);
}

int vfs_lutimens(vfs_ctx *m, const char *path, const vfs_times *t)
{
    return times_ioctl(m, VFS_IOC_LUTIMENS, path, t);
}

int vfs_stat_ex(vfs_ctx *m, const char *path, pl_dir_entry *out, int link)
{
    vfs_arg_stat_ex a{path, out, link};
    return path_ioctl(m, VFS_IOC_STAT_EX, a, path);
}

int vfs_chdir_mt(vfs_ctx *m, char *dir, size_t size, const char *target)
{
    vfs_arg_chdir_mt a{dir, size, target};
    return vfs_ioctl(m, VFS_IOC_CHDIR_MT, &a, sizeof(a));
}

int vfs_realpath_mt(vfs_ctx *m, const char *base, const char *path, char *out, size_t size)
{
    vfs_arg_realpath a{base, path, out, size};
    return vfs_ioctl(m, VFS_IOC_REALPATH_MT, &a, sizeof(a));
}

int vfs_getxattr(vfs_ctx *m, const char *path, const char *name, void *buf, size_t size)
{
    vfs_arg_getxattr a{path, name, buf, size};
    return meta_ioctl(m, VFS_IOC_GETXATTR, a, path);
}

int vfs_setxattr(vfs_ctx *m, const char *path, const char *name, const void *value, size_t size, int flags)
{
    vfs_arg_setxattr a{path, name, value, size, flags};
    return meta_ioctl(m, VFS_IOC_SETXATTR, a, path);
}

int vfs_removexattr(vfs_ctx *m, const char *path, const char *name)
{
    vfs_arg_xname a{path, name};
    return meta_ioctl(m, VFS_IOC_REMOVEXATTR, a, path);
}

int vfs_listxattr(vfs_ctx *m, const char *path, char *buf, size_t size)
{
    vfs_arg_listxattr a{path, buf, size};
    return meta_ioctl(m, VFS_IOC_LISTXATTR, a, path);
}

int vfs_get_type(vfs_ctx *m, const char *path, int *type)
{
    pl_stat_rec st;
    const int r = vfs_stat(m, path, &st);
    if (r >= 0 && type)
        *type = static_cast<int>(st.kind);
    return r;
}
