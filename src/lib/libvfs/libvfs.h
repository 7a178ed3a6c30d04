// The virtual file system: one interface to a volume named by a URL, whatever
// driver serves it. A driver is a table of operations (vfs_drv); a mount is a
// vfs_ctx; open files and directories are vfs_handle records listed in their
// mount. Every driver failure is kept in the mount's error record and read
// back through the last-error functions.
//
// Results: 0 or a non-negative count on success; -1 (or NULL) on failure,
// with the reason in the mount's error record. An operation whose driver slot
// is empty answers -1 (or NULL) with status -37 ("Not supported.") recorded;
// a driver failure that records no reason is an I/O error (-250, EIO).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "libpal/basic/pl_mutex.h"
#include "libpal/comm/err_info.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_stat.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/tframe/cache.h"

#define VFS_MAGIC 0x55aa55aau

enum {
    VFS_KIND_MOUNT = 1,
    VFS_KIND_FILE = 2,
    VFS_KIND_DIR = 3,
};

// Driver ids.
enum {
    VFS_DRV_FILE = 1,
    VFS_DRV_ZVSD = 2,
    VFS_DRV_FTP = 3,
    VFS_DRV_PHYSFS = 4,
};

struct vfs_drv;
struct vfs_mnt_state;

typedef struct vfs_ctx {
    uint32_t magic;          // VFS_MAGIC while valid
    uint32_t kind;           // VFS_KIND_MOUNT
    void *drv_ctx;           // the driver's volume context
    mem_ptrvec files;        // open file handles, in opening order
    mem_ptrvec dirs;         // open directory handles
    const struct vfs_drv *drv;
    err_info err;            // the mount's last error; the driver writes it
    pl_mutex *mutex;         // guards files and dirs
    uint32_t wcache_size;    // write-behind cache size in bytes
    uint32_t rcache_size;    // read-ahead cache size in bytes
    char *mnt_dir;           // local directory where the volume is mounted
    uint32_t mnt_dir_len;
    struct vfs_mnt_state *state;  // serializes driver calls, keeps cache bookkeeping
    // Set by the driver at mount when the volume's times and sizes cannot
    // tell a file rewritten since it was read (FTP gives times to the
    // second): a front end keeps nothing of a file's contents between opens.
    uint32_t fresh_opens;
} vfs_ctx;

typedef struct vfs_handle {
    uint32_t magic;          // VFS_MAGIC while valid
    uint32_t kind;           // VFS_KIND_FILE or VFS_KIND_DIR
    uint32_t pflags;         // OS_PF_* access flags of an open file
    void *drv_handle;
    vfs_ctx *mnt;
    char *name;              // the path given at open
    cache_pwrite_ctx *wcache;
    cache_pread_ctx *rcache;
    uint32_t cache_ready;
    // Bookkeeping of the virtual file system: the other open file handles of
    // the same name (a ring; the handle itself when it is alone), and the
    // offset behind the last read (a read there continues a sequential run).
    struct vfs_handle *same_next;
    struct vfs_handle *same_prev;
    int64_t read_next;
} vfs_handle;

// Access, modification, creation; each entry is applied as given (seconds 0
// included), except one whose nanoseconds are OS_TIME_OMIT (that one keeps
// the current value) or OS_TIME_NOW (the current time).
typedef os_file_times vfs_times;

typedef struct vfs_drv {
    uint32_t (*id)(void);
    const char *(*name)(void);
    int (*init)(void);
    int (*exit)(void);
    int (*probe)(const char *url);
    void *(*mount)(const char *url, uintptr_t hook, err_info *err, vfs_ctx *mnt);
    int (*umount)(void *ctx);
    int (*statfs)(void *ctx, os_volume_info *info);
    int (*get_readonly)(void *ctx, int *ro);
    void *(*open)(void *ctx, const char *path, uint32_t pflags);
    void *(*wopen)(void *ctx, const char *path, uint32_t access, uint32_t share, void *security,
                   uint32_t disposition, uint32_t attrs, void *templ);
    void *(*open2)(void *ctx, const char *path, int flags, int mode);
    int (*close)(void *h);
    ssize_t (*read)(void *h, void *buf, size_t len, int64_t off);
    ssize_t (*write)(void *h, const void *buf, size_t len, int64_t off);
    int (*fsync)(void *h);
    int64_t (*lseek)(void *h, int64_t off, int whence);
    int (*fstat)(void *h, pl_stat_rec *st);
    int (*ftruncate)(void *h, int64_t len);
    int (*futime)(void *h, const vfs_times *t);
    int (*flock)(void *h, int op, int64_t off, int64_t len);
    void *(*opendir)(void *ctx, const char *path, const char *pattern);
    pl_dir_entry *(*readdir)(void *d);
    int (*seekdir)(void *d, int64_t pos);
    int64_t (*telldir)(void *d);
    int (*closedir)(void *d);
    int (*ioctl)(void *ctx_or_h, int code, void *arg, ssize_t size);
    // Space of a file (mode: the FALLOC_FL_* bits of fallocate(2)); empty
    // where the volume has no such call.
    int (*fallocate)(void *h, int mode, int64_t off, int64_t len);
    // What differs by volume, told to the front ends (0 where a table leaves
    // it out). 1: the volume is a directory of the local file system reached
    // by its path at every call, so that a mount inside or around it would
    // serve itself.
    uint32_t local_dir;
    // 1: the ioctl slot answers VFS_IOC_CANCEL_WAIT without the mount's call
    // lock, from any thread while another call of the volume waits.
    uint32_t cancel_wait_unlocked;
    // 1: the driver makes the backing calls of a front end's request as the
    // request's caller (vfs_act_as_caller), so that what a request creates
    // is the caller's from birth and every call is checked against the
    // caller; a volume that cannot (a remote one: its protocol carries no
    // caller) leaves it 0, and the front end gives a new object away itself.
    uint32_t acts_as_caller;
    // The end of a front end's request (vfs_request_end), under the mount's
    // call lock: what the driver kept for that one request goes. Empty
    // where it keeps nothing.
    void (*request_end)(void *ctx);
} vfs_drv;

// ---- control codes of the ioctl slot and their argument records ----
enum {
    VFS_IOC_LAST_ACCESS = 1,
    VFS_IOC_CONN_LOST = 2,
    VFS_IOC_STATFS_PATH = 3,
    VFS_IOC_GETCWD = 4,
    VFS_IOC_CHDIR = 5,
    VFS_IOC_OS_TYPE = 6,
    VFS_IOC_VOLUME_INFO = 7,
    VFS_IOC_UMASK = 8,
    VFS_IOC_CANCEL_WAIT = 9,
    VFS_IOC_ACCESS = 30,
    VFS_IOC_CREATE_FILE = 31,
    VFS_IOC_CREATE_DIR = 32,
    VFS_IOC_MKDIR = 33,
    VFS_IOC_MKNOD = 34,
    VFS_IOC_MKFIFO = 35,
    VFS_IOC_LINK = 36,
    VFS_IOC_SYMLINK = 37,
    VFS_IOC_RMDIR = 40,
    VFS_IOC_UNLINK = 41,
    VFS_IOC_RENAME = 42,
    VFS_IOC_READLINK = 43,
    VFS_IOC_STAT = 44,
    VFS_IOC_LSTAT = 45,
    VFS_IOC_RMDIR2 = 46,
    VFS_IOC_REMOVE2 = 47,
    VFS_IOC_50 = 50,
    VFS_IOC_TRUNCATE = 51,
    VFS_IOC_CHMOD = 52,
    VFS_IOC_LCHMOD = 53,
    VFS_IOC_CHOWN = 54,
    VFS_IOC_LCHOWN = 55,
    VFS_IOC_UTIMENS = 56,
    VFS_IOC_LUTIMENS = 57,
    VFS_IOC_STAT_EX = 58,
    VFS_IOC_CHDIR_MT = 59,
    VFS_IOC_REALPATH_MT = 60,
    VFS_IOC_GETXATTR = 70,
    VFS_IOC_SETXATTR = 71,
    VFS_IOC_REMOVEXATTR = 72,
    VFS_IOC_LISTXATTR = 73,
    VFS_IOC_F100 = 100,
    VFS_IOC_FCHMOD = 101,
    VFS_IOC_FCHOWN = 102,
    VFS_IOC_REMOVE_ON_CLOSE = 103,
    VFS_IOC_FINISH = 104,
};

typedef struct vfs_arg_statfs_path { const char *path; pl_statfs_rec *out; } vfs_arg_statfs_path;
typedef struct vfs_arg_volume_info { const char *path; os_volume_info *out; } vfs_arg_volume_info;
typedef struct vfs_arg_umask { uint32_t mask; uint32_t *old; } vfs_arg_umask;
typedef struct vfs_arg_access { const char *path; int mask; } vfs_arg_access;
typedef struct vfs_arg_mode { const char *path; uint32_t mode; } vfs_arg_mode;
typedef struct vfs_arg_mknod { const char *path; uint32_t mode; uint64_t dev; } vfs_arg_mknod;
typedef struct vfs_arg_2path { const char *from; const char *to; } vfs_arg_2path;
typedef struct vfs_arg_rename { const char *from; const char *to; uint8_t replace; } vfs_arg_rename;
typedef struct vfs_arg_readlink { const char *path; char *buf; size_t size; } vfs_arg_readlink;
typedef struct vfs_arg_stat { const char *path; pl_stat_rec *out; } vfs_arg_stat;
typedef struct vfs_arg_flag { const char *path; uint8_t flag; } vfs_arg_flag;
typedef struct vfs_arg_u32 { const char *path; uint32_t value; } vfs_arg_u32;
typedef struct vfs_arg_truncate { const char *path; int64_t len; } vfs_arg_truncate;
typedef struct vfs_arg_chown { const char *path; uint32_t uid; uint32_t gid; } vfs_arg_chown;
typedef struct vfs_arg_times { const char *path; vfs_times *times; } vfs_arg_times;
typedef struct vfs_arg_stat_ex { const char *path; pl_dir_entry *out; int link; } vfs_arg_stat_ex;
typedef struct vfs_arg_chdir_mt { char *dir; size_t size; const char *target; } vfs_arg_chdir_mt;
typedef struct vfs_arg_realpath { const char *base; const char *path; char *out; size_t size; } vfs_arg_realpath;
typedef struct vfs_arg_getxattr { const char *path; const char *name; void *buf; size_t size; } vfs_arg_getxattr;
typedef struct vfs_arg_setxattr {
    const char *path; const char *name; const void *value; size_t size; int flags;
} vfs_arg_setxattr;
typedef struct vfs_arg_xname { const char *path; const char *name; } vfs_arg_xname;
typedef struct vfs_arg_listxattr { const char *path; char *buf; size_t size; } vfs_arg_listxattr;
typedef struct vfs_arg_f100 { const char *text; uint8_t flag; } vfs_arg_f100;
typedef struct vfs_arg_fchown { uint32_t uid; uint32_t gid; } vfs_arg_fchown;

// ---- registry, mount, last error ----
int libvfs_init(void);
int libvfs_exit(void);
// Adds a driver to the registry (probed before those registered earlier).
int vfs_drv_register(const vfs_drv *drv);
vfs_ctx *vfs_mount2(const char *url, uintptr_t hook, err_info *err);
vfs_ctx *vfs_mount(const char *url, err_info *err);
int vfs_umount(vfs_ctx *mnt);
int vfs_statfs(vfs_ctx *mnt, os_volume_info *info);
int vfs_get_readonly(vfs_ctx *mnt, int *ro);
int vfs_set_mnt_dir(vfs_ctx *mnt, const char *dir);
vfs_ctx *vfs_get_mnt(void *obj);
// A driver that failed because of a POSIX errno records it beside the status
// code of its failure (after err_set): the status codes serve the system's
// callers, the errno is what the kernel is told, unbent by the status table.
void vfs_set_errno(vfs_ctx *mnt, int eno);
// A driver whose volume is lost for good (it needs a remount) says so here:
// from then on reads and writes fail with EIO before they reach the caches,
// so that nothing is answered from data the volume may no longer hold and
// no write is taken into a cache that can never be written out.
void vfs_set_conn_lost(vfs_ctx *mnt);
// Starts a request: the calling thread's last failure on the mount is
// cleared, so that a failure that recorded nothing reads as status 0 (which
// the FUSE adapter answers with EIO), never as an earlier request's errno.
void vfs_clear_last_error(void *obj);
int vfs_get_last_errno(void *obj);
// The errno the driver gave with the calling thread's last failure, else
// the status code turned into an errno; 0 when there is none.
int vfs_get_errno(void *obj);
const char *vfs_get_last_error_str(void *obj);
void vfs_copy_last_error(void *obj, err_info *out);
char *vfs_dump_handles(vfs_ctx *mnt);

vfs_handle *vfs_handle_new(vfs_ctx *mnt, uint32_t kind);
vfs_handle *vfs_handle_add(vfs_ctx *mnt, vfs_handle *h, const char *path);
void vfs_handle_free(vfs_ctx *mnt, vfs_handle *h, int unlink);
int vfs_file_close_imp(vfs_handle *h, int unlink);
int vfs_dir_close_imp(vfs_handle *h, int unlink);

// ---- requests of a front end ----
// The caller of a request: file-system user and group, and its process (a
// thread id of it; 0 when unknown).
typedef struct vfs_caller {
    uint32_t uid;
    uint32_t gid;
    int32_t pid;
} vfs_caller;
// Where a front end finds the caller of the request being served: 0 with
// *out filled, or -1 when it knows none.
typedef int (*vfs_caller_fn)(vfs_caller *out);
// A front end serves one request of the kernel on the calling thread, every
// callback of it, between begin and end. A driver that acts as the caller
// (acts_as_caller) makes the request's backing calls as the caller asked
// by `who`, unless that is root; the end makes the thread itself again and
// drops what the driver kept for the request (vfs_drv.request_end). Calls
// of other threads, and calls outside a request, are the process's own.
void vfs_request_begin(vfs_ctx *mnt, vfs_caller_fn who);
void vfs_request_end(vfs_ctx *mnt);
// 1 when the mount's driver creates what a request creates as the
// request's caller, so that the front end need not give it away; else 0.
int vfs_acts_as_caller(vfs_ctx *mnt);
// For a driver, before the backing calls of a request: the calling thread
// acts, until the request's end, as the caller of the request it serves on
// the mount. 0 (also where there is nothing to do: no request, a root
// caller, a caller unknown); -1 with errno when the thread cannot become
// the caller, which the driver answers without acting.
int vfs_act_as_caller(vfs_ctx *mnt);
// For a driver: 1 while the calling thread serves a request on the mount,
// so that what the driver keeps for the request is dropped at its end.
int vfs_in_request(vfs_ctx *mnt);

// ---- files ----
vfs_handle *vfs_open(vfs_ctx *mnt, const char *path, uint32_t pflags);
vfs_handle *vfs_open2(vfs_ctx *mnt, const char *path, int flags, int mode);
vfs_handle *vfs_wopen(vfs_ctx *mnt, const char *path, uint32_t access, uint32_t share,
                      void *security, uint32_t disposition, uint32_t attrs, void *templ);
int vfs_close(vfs_handle *h);
ssize_t vfs_read(vfs_handle *h, void *buf, size_t len, int64_t off);
ssize_t vfs_write(vfs_handle *h, const void *buf, size_t len, int64_t off);
// Writes out the handle's gathered writes: 0 when none, the count written,
// or a negative result when the driver failed (the data stays gathered).
ssize_t vfs_file_cache_flush(vfs_handle *h);
int vfs_fsync(vfs_handle *h);
int64_t vfs_lseek(vfs_handle *h, int64_t off, int whence);
int vfs_fstat(vfs_handle *h, pl_stat_rec *st);
int vfs_ftruncate(vfs_handle *h, int64_t len);
// Reserves (mode 0), keeps the size while reserving, or frees or zeroes a
// range (the FALLOC_FL_* bits); status -37 (EOPNOTSUPP) where the driver
// has no such call, so that a caller may fall back to writing the range.
int vfs_fallocate(vfs_handle *h, int mode, int64_t off, int64_t len);
int vfs_futime(vfs_handle *h, const vfs_times *t);
int vfs_flock(vfs_handle *h, int op);
int vfs_flock_range(vfs_handle *h, int op, int64_t off, int64_t len);
int vfs_flock_range_op3(vfs_handle *h, int64_t off, int64_t len);
int64_t vfs_get_fsize(vfs_handle *h);
ssize_t vfs_file_read_imp(vfs_handle *h, void *buf, size_t len);
ssize_t vfs_file_write_imp(vfs_handle *h, const void *buf, size_t len);
int vfs_fioctl(vfs_handle *h, int code, void *arg, ssize_t size);
// Fills a stream driver record with file operations over the mount.
struct zvfile_drv;
void vfs_vfile_ops_init(vfs_ctx *mnt, struct zvfile_drv *ops);

// ---- directories ----
vfs_handle *vfs_opendir2(vfs_ctx *mnt, const char *path, const char *pattern);
vfs_handle *vfs_opendir(vfs_ctx *mnt, const char *path);
// The next entry, or NULL at the end of the listing or when reading failed:
// a failure is recorded as such (vfs_get_last_errno of the calling thread is
// then not 0), the end is not.
pl_dir_entry *vfs_readdir(vfs_handle *d);
int vfs_seekdir(vfs_handle *d, int64_t pos);
int64_t vfs_telldir(vfs_handle *d);
int vfs_closedir(vfs_handle *d);
int vfs_dir_is_empty(vfs_ctx *mnt, const char *path);

// ---- controls (mount) ----
int vfs_ioctl(vfs_ctx *mnt, int code, void *arg, ssize_t size);
int vfs_get_last_access(vfs_ctx *mnt, uint64_t *ms);
int vfs_get_conn_lost(vfs_ctx *mnt, uint32_t *lost);
// For another thread than the one in a driver call: on != 0 makes the waits
// of the remote-volume driver's call in progress (and of any call until it
// is cleared) give up at once, so that the call returns by itself with a
// cancelled status and leaves its session ready to recover; on == 0 clears
// it. Never takes the mount's call lock. 0, or -1 when the mount's driver
// has no waits to cancel.
int vfs_cancel_wait(vfs_ctx *mnt, int on);
int vfs_statfs_path(vfs_ctx *mnt, const char *path, pl_statfs_rec *out);
int vfs_getcwd(vfs_ctx *mnt, char *buf, size_t size);
int vfs_chdir(vfs_ctx *mnt, const char *path);
int vfs_get_os_type(vfs_ctx *mnt, uint32_t *type);
int vfs_volume_info(vfs_ctx *mnt, const char *path, os_volume_info *out);
int vfs_umask(vfs_ctx *mnt, uint32_t mask, uint32_t *old);
int vfs_access(vfs_ctx *mnt, const char *path, int mask);
int vfs_create_file(vfs_ctx *mnt, const char *path);
int vfs_create_dir(vfs_ctx *mnt, const char *path);
int vfs_mkdir(vfs_ctx *mnt, const char *path, uint32_t mode);
int vfs_mknod(vfs_ctx *mnt, const char *path, uint32_t mode, uint64_t dev);
int vfs_mkfifo(vfs_ctx *mnt, const char *path, uint32_t mode);
int vfs_link(vfs_ctx *mnt, const char *existing, const char *path);
int vfs_symlink(vfs_ctx *mnt, const char *target, const char *path);
int vfs_rmdir(vfs_ctx *mnt, const char *path);
int vfs_unlink(vfs_ctx *mnt, const char *path);
int vfs_rename(vfs_ctx *mnt, const char *from, const char *to, int replace);
int vfs_readlink(vfs_ctx *mnt, const char *path, char *buf, size_t size);
int vfs_stat(vfs_ctx *mnt, const char *path, pl_stat_rec *st);
int vfs_lstat(vfs_ctx *mnt, const char *path, pl_stat_rec *st);
int vfs_rmdir2(vfs_ctx *mnt, const char *path, int flag);
int vfs_remove2(vfs_ctx *mnt, const char *path, int flag);
int vfs_ioctl_50(vfs_ctx *mnt, const char *path, uint32_t value);
int vfs_truncate(vfs_ctx *mnt, const char *path, int64_t len);
int vfs_chmod(vfs_ctx *mnt, const char *path, uint32_t mode);
int vfs_lchmod(vfs_ctx *mnt, const char *path, uint32_t mode);
int vfs_chown(vfs_ctx *mnt, const char *path, uint32_t uid, uint32_t gid);
int vfs_lchown(vfs_ctx *mnt, const char *path, uint32_t uid, uint32_t gid);
// times NULL: all three become the current time.
int vfs_utimens(vfs_ctx *mnt, const char *path, const vfs_times *times);
int vfs_lutimens(vfs_ctx *mnt, const char *path, const vfs_times *times);
int vfs_stat_ex(vfs_ctx *mnt, const char *path, pl_dir_entry *out, int link);
int vfs_chdir_mt(vfs_ctx *mnt, char *dir, size_t size, const char *target);
int vfs_realpath_mt(vfs_ctx *mnt, const char *base, const char *path, char *out, size_t size);
// Value length (0-size probe included), or -1.
int vfs_getxattr(vfs_ctx *mnt, const char *path, const char *name, void *buf, size_t size);
int vfs_setxattr(vfs_ctx *mnt, const char *path, const char *name, const void *value,
                 size_t size, int flags);
int vfs_removexattr(vfs_ctx *mnt, const char *path, const char *name);
int vfs_listxattr(vfs_ctx *mnt, const char *path, char *buf, size_t size);
// Type word of the stat record (PL_KIND_*).
int vfs_get_type(vfs_ctx *mnt, const char *path, int *type);

// ---- controls (open file) ----
int vfs_fioctl_100(vfs_handle *h, const char *text, int flag);
int vfs_fioctl_101(vfs_handle *h, uint32_t mode);
int vfs_fioctl_102(vfs_handle *h, uint32_t uid, uint32_t gid);
int vfs_fioctl_103(vfs_handle *h, int flag);
// What the handle wrote is with the volume when this returns: gathered
// writes written out, then file control 104 ends what the driver has in
// transit (an FTP upload's final reply). A driver with nothing in transit
// answers it with status -37 (or has no control slot): 0.
int vfs_fioctl_104(vfs_handle *h);
// The inode number served for a volume path (FUSE "use_ino"): stable, never
// 0 or 1, and another path's only by chance of a 63-bit hash.
uint64_t vfs_path_ino(const char *path);
