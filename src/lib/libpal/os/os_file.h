// os_file: one handle type for regular files, the standard streams, a few
// pseudo-devices and extended attributes. A handle pairs a backend's private
// value with the backend's table of operations; the backend is chosen from
// the path at open time. Front-end calls check the slot and call through it;
// an empty slot is a failed check (logged) answered with the slot's failure
// value.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "libpal/comm/err_info.h"
#include "libpal/os/os_stat.h"

// The backend's value for one open file; 0 never designates an open file
// (the local and standard backends keep the descriptor plus 1).
typedef uintptr_t os_priv_t;

// Portable open flags of os_file_open (pflags).
enum {
    OS_PF_READ = 0x1,
    OS_PF_WRITE = 0x2,
    OS_PF_RDWR = 0x4,
    OS_PF_CREATE = 0x8,
    OS_PF_APPEND = 0x10,
    OS_PF_TRUNC = 0x20,
    OS_PF_DIRECT = 0x40,
    OS_PF_OFLAG = 0x80,      // set in every os_file_oflag2pf result; not read
    OS_PF_SYNC = 0x800,
    OS_PF_VSS = 0x10000,     // not read
    OS_PF_STREAM = 0x80000,  // the path is a zz list {file, kind, attribute}
};

// Open-style portable flags of os_file_open3 (not the kernel's O_ values).
enum {
    PL_O_RDONLY = 0,
    PL_O_WRONLY = 1,
    PL_O_RDWR = 2,
    PL_O_ACCMODE = 3,
    PL_O_CREAT = 0x4,
    PL_O_APPEND = 0x8,
    PL_O_TRUNC = 0x10,
    PL_O_DIRECT = 0x20,
    PL_O_EXCL = 0x40,
    PL_O_NOFOLLOW = 0x80,
    PL_O_NONBLOCK = 0x100,
    PL_O_SYNC = 0x200,
    PL_O_DIRECTORY = 0x800,
    PL_O_CLOEXEC = 0x1000,
    PL_O_LARGEFILE = 0x80000,
};

// Control codes of the ioctl slot.
enum {
    OS_FILE_GET_INFO = 0,
    OS_FILE_GET_ERR_CLASS = 1,
    OS_FILE_GET_STAT = 2,
    OS_FILE_GET_SPARSE_RANGES = 3,
    OS_FILE_IOCTL4 = 4,
    OS_FILE_PUNCH_HOLE = 5,
    OS_FILE_SET_TIMES = 6,
    OS_FILE_FLOCK = 7,
    OS_FILE_READ_TIMEOUT = 8,
    OS_FILE_WRITE_TIMEOUT = 9,
    OS_FILE_IOCTL10 = 10,
    OS_FILE_IOCTL11 = 11,
    OS_FILE_CHMOD = 12,
    OS_FILE_CHOWN = 13,
    OS_FILE_ALLOCATE = 14,
};

// Type word of the info record.
enum {
    OS_FILE_TYPE_DIR = 1,
    OS_FILE_TYPE_FILE = 2,
    OS_FILE_TYPE_DEV = 3,
    OS_FILE_TYPE_BLOCK = 5,
};

// Lock types of OS_FILE_FLOCK (low four bits) and the no-wait bit.
enum {
    OS_FILE_LOCK_SH = 1,
    OS_FILE_LOCK_EX = 2,
    OS_FILE_LOCK_UN = 3,
    OS_FILE_LOCK_NB = 0x10,
};

#define OS_FILE_MODEL_SIZE 128

// Record of OS_FILE_GET_INFO and of the os_file_info call.
struct os_file_info {
    uint32_t type;      // OS_FILE_TYPE_*
    uint64_t size;
    uint64_t offset;
    uint32_t blksize;
    char model[OS_FILE_MODEL_SIZE];
};

typedef struct os_file_range {
    uint32_t word;      // OS_FILE_ALLOCATE: the mode bits of fallocate(2); else not read
    uint64_t start;
    uint64_t len;
} os_file_range;

typedef struct os_file_lock_rec {
    uint32_t type;      // OS_FILE_LOCK_* with OS_FILE_LOCK_NB
    uint64_t start;
    uint64_t len;
} os_file_lock_rec;

typedef struct os_file_ioctl10_rec {
    const char *text;
    uint32_t flag;
} os_file_ioctl10_rec;

typedef struct os_file_owner {
    uint32_t uid;
    uint32_t gid;
} os_file_owner;

typedef ssize_t (*os_file_read_fn)(os_priv_t, void *, size_t);
typedef ssize_t (*os_file_writ_fn)(os_priv_t, const void *, size_t);

// A backend's table; an empty slot is NULL. The opening slots return the new
// private value or 0 with errno set.
typedef struct os_file_ops {
    const char *name;
    os_priv_t (*init)(const char *path, uint32_t pflags);
    os_priv_t (*init2)(const char *path, uint32_t access, uint32_t share, uint32_t disposition,
                          uint32_t attributes);
    os_priv_t (*init3)(const char *path, int oflags, int mode);
    os_priv_t (*init_xattr)(const char *path, const char *kind, const char *name, uint32_t pflags);
    int (*exit)(os_priv_t p);                                   // 1 closed, 0 failed
    os_file_read_fn read;                                          // count or -1
    os_file_writ_fn writ;
    ssize_t (*pread)(os_priv_t p, void *buf, size_t size, int64_t off);
    ssize_t (*pwrit)(os_priv_t p, const void *buf, size_t size, int64_t off);
    ssize_t (*readv)(os_priv_t p, const struct iovec *v, int count);
    ssize_t (*writv)(os_priv_t p, const struct iovec *v, int count);
    ssize_t (*preadv)(os_priv_t p, const struct iovec *v, int count, int64_t off);
    ssize_t (*pwritv)(os_priv_t p, const struct iovec *v, int count, int64_t off);
    int (*sync)(os_priv_t p);                                   // 1 or 0
    int (*truncate)(os_priv_t p, uint64_t len);                 // 1 or 0
    int64_t (*seek)(os_priv_t p, int64_t off, int whence);      // new offset or -1
    int64_t (*offset)(os_priv_t p);                             // offset or -1
    uint64_t (*size)(os_priv_t p);                              // all bits set on failure
    int (*ioctl)(os_priv_t p, int code, void *buf, size_t len); // 1 or 0
} os_file_ops;

typedef struct os_file {
    os_priv_t priv;
    const os_file_ops *ops;
    char *path;             // the caller's path (for an attribute: the whole zz list)
    int remove_on_close;
} os_file;

typedef const os_file_ops *(*os_file_provider_fn)(const char *path);

// ---- opening and closing ----

os_file *os_file_open(const char *path, uint32_t pflags);
// Create-file style: access bits 31 read, 30 write, 29 execute; disposition
// 1 create new, 2 create always, 3 open existing, 4 open always, 5 truncate
// existing.
os_file *os_file_open2(const char *path, uint32_t access, uint32_t share, void *reserved,
                       uint32_t disposition, uint32_t attributes);
os_file *os_file_open3(const char *path, int flags, int mode);
// A handle of the local backend over an open descriptor, which it owns from
// now on (closed here when the handle cannot be made: NULL, errno ENOMEM).
// path is kept as the handle's path.
os_file *os_file_from_fd(int fd, const char *path);
// close(2) on a failure path: the errno of the failure being reported stays.
void os_close_keep_errno(int fd);
// The open(2) flags the local backend opens with for portable flags, and in
// *perm the mode of a file it creates.
int os_file_pf2open(uint32_t pflags, mode_t *perm);
// The exit slot's result; the path is removed afterwards when asked.
int os_file_close(os_file *f);

// ---- I/O (the handle must not be NULL) ----

ssize_t os_file_read(os_file *f, void *buf, size_t size);
ssize_t os_file_write(os_file *f, const void *buf, size_t size);
ssize_t os_file_pread(os_file *f, void *buf, size_t size, int64_t off);
ssize_t os_file_pwrit(os_file *f, const void *buf, size_t size, int64_t off);
ssize_t os_file_readv(os_file *f, const struct iovec *v, int count);
ssize_t os_file_writv(os_file *f, const struct iovec *v, int count);
ssize_t os_file_preadv(os_file *f, const struct iovec *v, int count, int64_t off);
ssize_t os_file_pwritv(os_file *f, const struct iovec *v, int count, int64_t off);
int os_file_fsync(os_file *f);
int os_file_ftruncate(os_file *f, uint64_t len);
int64_t os_file_seek(os_file *f, int64_t off, int whence);
int64_t os_file_offset(os_file *f);
uint64_t os_file_size(os_file *f);

// ---- control codes (1 success, 0 failure; 0 for a NULL handle) ----

int os_file_ioctl(os_file *f, int code, void *buf, size_t len);
int os_file_stat(os_file *f, pl_stat_rec *st);
int os_file_sparse_ranges(os_file *f);
int os_file_ioctl4(os_file *f);
int os_file_punch_hole(os_file *f, uint64_t start, uint64_t len);
// fallocate(2) of the range with its mode bits (0: reserve the space, the
// size grows to the range's end); 1 or 0 with errno.
int os_file_allocate(os_file *f, uint32_t mode, uint64_t start, uint64_t len);
int os_file_set_times(os_file *f, const os_file_times *t);
int os_file_flock(os_file *f, uint32_t type, uint64_t start, uint64_t len);
int os_file_read_timeout(os_file *f, int ms);
int os_file_write_timeout(os_file *f, int ms);
// ms is raised to 1000 or lowered to 600000 with a warning.
int os_file_read_write_timeout(os_file *f, int read, int ms);
int os_file_ioctl10(os_file *f, const char *text, uint32_t flag);
int os_file_ioctl11(os_file *f, uintptr_t value);
int os_file_chmod(os_file *f, mode_t mode);
int os_file_chown(os_file *f, uid_t uid, gid_t gid);
// Opens the path for reading, asks OS_FILE_GET_INFO, closes; 1 or 0.
int os_file_info(const char *path, struct os_file_info *info);

// ---- handle fields and errors ----

int os_file_set_remove_on_close(os_file *f, int flag);
const char *os_file_path(const os_file *f);
os_priv_t os_file_priv(const os_file *f);
int os_file_fd(const os_file *f);
// Only for a handle of "stdin", "stdout" or "stderr": its priv becomes `priv`
// and a given function replaces the read / write slot of that backend's
// table (shared by every handle of the backend); 1, else 0 (logged).
int os_file_set_std_fd_proc(os_file *f, os_priv_t priv, os_file_read_fn rd, os_file_writ_fn wr);
int os_file_last_verr(void);
int os_file_last_vperror(os_file *f, err_info *e);
// Error class: 0 none, 1 I/O error, 2 device gone, 3 other. kind 2 is this
// platform (POSIX numbers); kind 1 the codes of a remote side.
int os_file_errno_map(int kind, int eno);
int os_file_provider_add(os_file_provider_fn fn);
// 0 a plain path (one part), 1 "S", 2 "A", 3 "X"; -1 empty or another kind.
int os_file_zz_kind(const char *zz);

// ---- flag conversions ----

uint32_t os_file_access2pf(uint32_t access, uint32_t disposition);
uint32_t os_file_oflag2pf(int flags);
int os_oflag2pf(int oflags);
int os_pf2oflag(int flags);
// Cuts the text in place at ',', '.' and '-'; words rw, readonly, direct,
// sync, vss.
uint32_t os_sflag2pf(char *text);

// ---- backends ----

extern const os_file_ops os_file_ops_local;
extern os_file_ops os_file_ops_stdin;
extern os_file_ops os_file_ops_stdout;
extern os_file_ops os_file_ops_stderr;
extern const os_file_ops os_file_ops_null;
extern const os_file_ops os_file_ops_zero;
extern const os_file_ops os_file_ops_random;
extern const os_file_ops os_file_ops_xattr;

// Shared pseudo-device operations: sync / truncate 1; seek / offset / size 0;
// ioctl 0 (info: type 3, block size 512) and 1 (class 0).
int os_vdev_common_sync(os_priv_t p);
int os_vdev_common_truncate(os_priv_t p, uint64_t len);
int64_t os_vdev_common_seek(os_priv_t p, int64_t off, int whence);
int64_t os_vdev_common_offset(os_priv_t p);
uint64_t os_vdev_common_size(os_priv_t p);
int os_vdev_common_ioctl(os_priv_t p, int code, void *buf, size_t len);
int os_vdev_exit(os_priv_t p);
// Standard-stream procedures on descriptor priv - 1.
ssize_t os_std_fd_read(os_priv_t p, void *buf, size_t size);
ssize_t os_std_fd_pread(os_priv_t p, void *buf, size_t size, int64_t off);
ssize_t os_std_fd_write(os_priv_t p, const void *buf, size_t size);
ssize_t os_std_fd_pwrit(os_priv_t p, const void *buf, size_t size, int64_t off);
int os_std_fd_sync(os_priv_t p);

// ---- the local backend ----

os_priv_t os_local_file_init(const char *path, uint32_t pflags);
uint64_t os_local_file_size(os_priv_t p);
int os_local_file_ioctl(os_priv_t p, int code, void *buf, size_t len);

// Readable size of a file that reports none (regular files of st_size 0,
// such as those under /proc): whole 4096-byte blocks found by doubling the
// position, then bisecting; 0 when every probe up to the largest offset
// reads fully. `rd` reads at an offset without moving any position.
typedef ssize_t (*os_read_at_fn)(void *ctx, void *buf, size_t size, int64_t off);
uint64_t os_file_probe_readable_size(os_read_at_fn rd, void *ctx);
