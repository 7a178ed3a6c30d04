// The "file" backend of os_file: regular files, directories opened for
// reading and device nodes through the POSIX descriptor calls. The private
// value is the descriptor plus 1.
#include <errno.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_util.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_file2"

namespace {

constexpr uint64_t k_probe_block = 4096;
constexpr int k_probe_max_reads = 102401;

int fd_of(os_priv_t file)
{
    return static_cast<int>(file) - 1;
}

os_priv_t priv_of(int fd)
{
    return fd < 0 ? 0 : static_cast<os_priv_t>(fd) + 1;
}

int open_retry(const char *path, int flags, mode_t perm)
{
    int fd;
    do
        fd = open(path, flags, perm);
    while (fd < 0 && errno == EINTR);
    return fd;
}

os_priv_t local_init2(const char *path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t attributes)
{
    if (disposition == 1 && path && os_is_file(path) >= 0) {
        errno = EEXIST;
        return 0;
    }
    return os_local_file_init(path, os_file_access2pf(access, disposition));
}

os_priv_t local_init3(const char *path, int oflags, int mode)
{
    PL_CHECK(path, 0);
    return priv_of(open_retry(path, oflags, static_cast<mode_t>(mode)));
}

int local_exit(os_priv_t file)
{
    PL_CHECK(file, 0);
    return close(fd_of(file)) == 0 ? 1 : 0;
}

ssize_t local_read(os_priv_t file, void *data, size_t size)
{
    PL_CHECK(file && data, -1);
    return read(fd_of(file), data, size);
}

ssize_t local_writ(os_priv_t file, const void *data, size_t size)
{
    PL_CHECK(file && data, -1);
    return write(fd_of(file), data, size);
}

ssize_t local_pread(os_priv_t file, void *data, size_t size, int64_t off)
{
    PL_CHECK(file && data, -1);
    return pread(fd_of(file), data, size, off);
}

ssize_t local_pwrit(os_priv_t file, const void *data, size_t size, int64_t off)
{
    PL_CHECK(file && data, -1);
    return pwrite(fd_of(file), data, size, off);
}

ssize_t local_readv(os_priv_t file, const struct iovec *list, int size)
{
    PL_CHECK(file && list && size, -1);
    return readv(fd_of(file), list, size);
}

ssize_t local_writv(os_priv_t file, const struct iovec *list, int size)
{
    PL_CHECK(file && list && size, -1);
    return writev(fd_of(file), list, size);
}

// Vectored transfer at an offset: move to it, transfer, move back. A
// transfer whose offset cannot be put back is reported as failed.
template <typename Xfer>
ssize_t at_offset(os_priv_t file, const struct iovec *list, int size, int64_t off, Xfer xfer)
{
    PL_CHECK(file && list && size, -1);
    const int fd = fd_of(file);
    const off_t current = lseek(fd, 0, SEEK_CUR);
    PL_CHECK(current >= 0, -1);
    const bool moved = current != off;
    if (moved && lseek(fd, off, SEEK_SET) != off)
        return -1;
    const ssize_t r = xfer(fd, list, size);
    if (moved && lseek(fd, current, SEEK_SET) != current)
        return -1;
    return r;
}

ssize_t local_preadv(os_priv_t file, const struct iovec *list, int size, int64_t off)
{
    return at_offset(file, list, size, off, [](int fd, const struct iovec *v, int n) { return readv(fd, v, n); });
}

ssize_t local_pwritv(os_priv_t file, const struct iovec *list, int size, int64_t off)
{
    return at_offset(file, list, size, off, [](int fd, const struct iovec *v, int n) { return writev(fd, v, n); });
}

int local_sync(os_priv_t file)
{
    PL_CHECK(file, 0);
    return fsync(fd_of(file)) == 0 ? 1 : 0;
}

int local_truncate(os_priv_t file, uint64_t len)
{
    PL_CHECK(file, 0);
    PL_CHECK(len <= static_cast<uint64_t>(INT64_MAX), (errno = EINVAL, 0));
    return ftruncate(fd_of(file), static_cast<off_t>(len)) == 0 ? 1 : 0;
}

int64_t local_seek(os_priv_t file, int64_t off, int whence)
{
    PL_CHECK(file, -1);
    return lseek(fd_of(file), off, whence);
}

int64_t local_offset(os_priv_t file)
{
    PL_CHECK(file, -1);
    return lseek(fd_of(file), 0, SEEK_CUR);
}

ssize_t pread_fd(void *ctx, void *buf, size_t size, int64_t off)
{
    ssize_t n;
    do
        n = pread(*static_cast<int *>(ctx), buf, size, off);
    while (n < 0 && errno == EINTR);
    return n;
}

// Size of a block device; all bits set when the device answers neither the
// 64-bit request nor the older sector count (in 512-byte units).
uint64_t block_dev_size(int fd)
{
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0)
        return bytes;
    unsigned long sectors = 0;
    if (ioctl(fd, BLKGETSIZE, &sectors) == 0)
        return static_cast<uint64_t>(sectors) * 512;
    return UINT64_MAX;
}

// The first of 512, 1024, 2048 and 4096 bytes that reads fully from the
// start; 512 when none does.
uint32_t probe_block_size(int fd)
{
    char buf[4096];
    for (uint32_t n = 512; n <= sizeof buf; n *= 2)
        if (pread_fd(&fd, buf, n, 0) == static_cast<ssize_t>(n))
            return n;
    return 512;
}

int ioctl_info(int fd, struct os_file_info *info)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    uint32_t blksize = 0;
    if (S_ISDIR(st.st_mode)) {
        info->type = OS_FILE_TYPE_DIR;
        blksize = 512;
    } else if (S_ISBLK(st.st_mode)) {
        info->type = OS_FILE_TYPE_BLOCK;
        int ssz = 0;
        if (ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0)
            blksize = static_cast<uint32_t>(ssz);
    } else {
        info->type = OS_FILE_TYPE_FILE;
    }
    // Reading consumes the data of pipes, terminals and serial lines: only
    // files with stable contents are probed.
    if (blksize == 0)
        blksize = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) ? probe_block_size(fd) : 512;
    info->blksize = blksize;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
        size = os_local_file_size(priv_of(fd));
        if (size == UINT64_MAX)
            size = 0;
    }
    info->size = size;
    const off_t cur = lseek(fd, 0, SEEK_CUR);
    info->offset = cur < 0 ? 0 : static_cast<uint64_t>(cur);
    return 1;
}

int ioctl_stat(int fd, pl_stat_rec *rec)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ZV_LOG(L_DBG | +L_F_ERRNO, "fstat error: ");
        return 0;
    }
    os_stat_2_pl(&st, rec);
    return 1;
}

// futimens with the times as given (OS_TIME_OMIT is the kernel's
// UTIME_OMIT). When the kernel refuses it, futimes: its microsecond form
// cannot omit a time, so an omitted one is given its current value.
static_assert(OS_TIME_OMIT == UTIME_OMIT, "the omitted time of os_file_times is the kernel's");
int ioctl_set_times(int fd, const os_file_times *t)
{
    struct timespec ts[2];
    const os_timespec *src[2] = {&t->atime, &t->mtime};
    bool omits = false;
    for (int i = 0; i < 2; i++) {
        ts[i].tv_sec = static_cast<time_t>(src[i]->sec);
        ts[i].tv_nsec = static_cast<long>(src[i]->nsec);
        omits |= src[i]->nsec == OS_TIME_OMIT;
    }
    if (futimens(fd, ts) == 0)
        return 1;
    struct stat st = {};
    if (omits && fstat(fd, &st) != 0)
        return 0;
    struct timeval tv[2];
    const struct timespec cur[2] = {st.st_atim, st.st_mtim};
    for (int i = 0; i < 2; i++) {
        const struct timespec &use = src[i]->nsec == OS_TIME_OMIT ? cur[i] : ts[i];
        tv[i].tv_sec = use.tv_sec;
        tv[i].tv_usec = use.tv_nsec / 1000;
    }
    return futimes(fd, tv) == 0 ? 1 : 0;
}

int ioctl_lock(int fd, const os_file_lock_rec *l)
{
    struct flock fl = {};
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(l->start);
    fl.l_len = static_cast<off_t>(l->len);
    const uint32_t type = l->type & 0xf;
    int cmd = F_SETLKW;
    if (type == OS_FILE_LOCK_UN) {
        fl.l_type = F_UNLCK;
    } else {
        fl.l_type = type == OS_FILE_LOCK_SH ? F_RDLCK : F_WRLCK;
        if (l->type & OS_FILE_LOCK_NB)
            cmd = F_SETLK;
    }
    int r;
    do
        r = fcntl(fd, cmd, &fl);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 1 : 0;
}

} // namespace

int os_file_pf2open(uint32_t pflags, mode_t *perm)
{
    int flags;
    if (pflags & OS_PF_READ)
        flags = O_RDONLY;
    else if (pflags & OS_PF_WRITE)
        flags = O_WRONLY;
    else if (pflags & OS_PF_RDWR)
        flags = O_RDWR;
    else
        flags = O_RDONLY;
    *perm = 0;
    if (pflags & OS_PF_CREATE) {
        flags |= O_CREAT;
        *perm = 0644;
    }
    if (pflags & OS_PF_APPEND)
        flags |= O_APPEND;
    if (pflags & OS_PF_TRUNC)
        flags |= O_TRUNC;
    if (pflags & OS_PF_SYNC)
        flags |= O_SYNC;
    if (pflags & OS_PF_DIRECT)
        flags |= O_DIRECT;
    return flags | O_NONBLOCK | O_LARGEFILE | O_CLOEXEC;
}

os_priv_t os_local_file_init(const char *path, uint32_t pflags)
{
    PL_CHECK(path, 0);
    mode_t perm;
    const int flags = os_file_pf2open(pflags, &perm);
    int fd = open_retry(path, flags, perm);
    if (fd < 0 && (pflags & OS_PF_CREATE) && errno != EPERM && errno != EACCES) {
        os_mkdirs_parent(path);
        fd = open_retry(path, flags, perm);
    }
    return priv_of(fd);
}

uint64_t os_file_probe_readable_size(os_read_at_fn rd, void *ctx)
{
    char buf[k_probe_block];
    auto full = [&](uint64_t pos) {
        return rd(ctx, buf, sizeof buf, static_cast<int64_t>(pos)) == static_cast<ssize_t>(sizeof buf);
    };
    // Doubling: lo is the last position that read fully, hi the first that
    // did not. Positions stay inside the signed 64-bit offset range.
    uint64_t lo = 0;
    uint64_t hi = k_probe_block;
    for (int reads = 1;; reads++) {
        if (!full(hi))
            break;
        lo = hi;
        if (reads >= k_probe_max_reads || hi > (static_cast<uint64_t>(INT64_MAX) - k_probe_block) / 2)
            return 0;
        hi *= 2;
    }
    // Bisection on block boundaries until the bounds cross.
    uint64_t top = hi;
    while (lo <= top) {
        const uint64_t mid = (lo + (top - lo) / 2) & ~(k_probe_block - 1);
        if (full(mid)) {
            lo = mid + k_probe_block;
        } else {
            if (mid < k_probe_block)
                break;
            top = mid - k_probe_block;
        }
    }
    return full(lo) ? lo + k_probe_block : lo;
}

uint64_t os_local_file_size(os_priv_t file)
{
    PL_CHECK(file, UINT64_MAX);
    int fd = fd_of(file);
    const off_t cur = lseek(fd, 0, SEEK_CUR);
    if (cur >= 0) {
        const off_t end = lseek(fd, 0, SEEK_END);
        lseek(fd, cur, SEEK_SET);
        if (end > 0)
            return static_cast<uint64_t>(end);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ZV_LOG(L_DBG | +L_F_ERRNO, "fstat error: ");
        return UINT64_MAX;
    }
    if (S_ISBLK(st.st_mode))
        return block_dev_size(fd);
    // Only a regular file that reports no size is probed: reading a pipe, a
    // terminal or a serial line would take its data from its reader.
    if (st.st_size != 0 || !S_ISREG(st.st_mode))
        return static_cast<uint64_t>(st.st_size);
    return os_file_probe_readable_size(pread_fd, &fd);
}

int os_local_file_ioctl(os_priv_t file, int code, void *buf, size_t len)
{
    PL_CHECK(file, 0);
    const int fd = fd_of(file);
    switch (code) {
    case OS_FILE_GET_INFO:
        PL_CHECK(buf, 0);
        return ioctl_info(fd, static_cast<struct os_file_info *>(buf));
    case OS_FILE_GET_ERR_CLASS:
        PL_CHECK(buf, 0);
        *static_cast<uint32_t *>(buf) = static_cast<uint32_t>(os_file_errno_map(2, errno));
        return 1;
    case OS_FILE_GET_STAT:
        PL_CHECK(buf, 0);
        return ioctl_stat(fd, static_cast<pl_stat_rec *>(buf));
    case OS_FILE_GET_SPARSE_RANGES:
        LOGE("OS_FILE_GET_SPARSE_RANGES not imp!\n");
        return 0;
    case OS_FILE_IOCTL4:
    case OS_FILE_READ_TIMEOUT:
    case OS_FILE_WRITE_TIMEOUT:
        return 1;
    case OS_FILE_PUNCH_HOLE: {
        PL_CHECK(buf, 0);
        const auto *r = static_cast<const os_file_range *>(buf);
        return fallocate(fd, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE, static_cast<off_t>(r->start),
                         static_cast<off_t>(r->len)) == 0
                   ? 1
                   : 0;
    }
    case OS_FILE_ALLOCATE: {
        PL_CHECK(buf, 0);
        const auto *r = static_cast<const os_file_range *>(buf);
        if (r->start > static_cast<uint64_t>(INT64_MAX) || r->len > static_cast<uint64_t>(INT64_MAX)) {
            errno = EINVAL;
            return 0;
        }
        int rc;
        do
            rc = fallocate(fd, static_cast<int>(r->word), static_cast<off_t>(r->start), static_cast<off_t>(r->len));
        while (rc != 0 && errno == EINTR);
        return rc == 0 ? 1 : 0;
    }
    case OS_FILE_SET_TIMES:
        PL_CHECK(buf, 0);
        return ioctl_set_times(fd, static_cast<const os_file_times *>(buf));
    case OS_FILE_FLOCK:
        PL_CHECK(buf, 0);
        return ioctl_lock(fd, static_cast<const os_file_lock_rec *>(buf));
    case OS_FILE_CHMOD:
        return fchmod(fd, static_cast<mode_t>(reinterpret_cast<uintptr_t>(buf))) == 0 ? 1 : 0;
    case OS_FILE_CHOWN: {
        PL_CHECK(buf, 0);
        const auto *o = static_cast<const os_file_owner *>(buf);
        return fchown(fd, o->uid, o->gid) == 0 ? 1 : 0;
    }
    default: // 10, 11 and unknown codes
        errno = EPERM;
        return 0;
    }
}

const os_file_ops os_file_ops_local = {
    "file",        os_local_file_init, local_init2,    local_init3,   nullptr,      local_exit,
    local_read,    local_writ,         local_pread,    local_pwrit,   local_readv,  local_writv,
    local_preadv,  local_pwritv,       local_sync,     local_truncate, local_seek,  local_offset,
    os_local_file_size, os_local_file_ioctl,
};
