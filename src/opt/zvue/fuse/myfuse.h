// The FUSE front end: the mount of one volume as a FUSE file system (the
// adapter in myfuse, the mount glue in help) and the unmount entries used by
// the stop handler, the panic callback, the shell and the heartbeat.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include "libvfs/libvfs.h"

#define MYFUSE_ERR_SIZE 4096

// The mounted volume; every FUSE callback works on it.
extern vfs_ctx *g_vol;
// Query item "debug": bit 0 times every call, bit 1 dumps records.
extern uint32_t g_debug;
// The local mount directory (absolute); empty when nothing is mounted.
extern char g_mnt_dir[4096];

// Mounts the text (URL with its query) and serves it until it is unmounted:
// 0 then; -1 when mounting failed, with the reason in err (MYFUSE_ERR_SIZE
// bytes).
int myfuse_mount(const char *text, char *err);
// Asks the kernel to detach the mount (lazily); 0. err may be NULL.
int myfuse_unmount(char *err);
int myfuse_remove_mount_point(void);
// Heap text of the open files and directories (show item "openfile").
char *myfuse_show_openfile(void);
// The end of serving (the loop has ended, no callback runs any more): the
// heartbeat ends, the directories and files the kernel left open are closed
// (gathered writes reach the volume) and the volume is released (g_vol
// NULL). The count of directories the kernel had not released.
int myfuse_serving_ended(void);

// ---- the mount glue ----

struct fuse_operations;

// The adapter's callbacks (handed to the FUSE library by the mount).
extern const struct fuse_operations myfuse_ops;

struct fuse_mount_args {
    const char *prog;       // program name of the mount
    const char *mnt_dir;
    const char *options;    // the kernel mount options
    int timeouts;           // 1: attribute and entry time-outs of 15 s, else attribute time-out 0
    int debug;              // 1: the FUSE library's own debug output
    // Run on the serving thread once the loop has ended, before the kernel
    // unmount (the adapter closes what is still open there and releases the
    // volume).
    void (*after_loop)(void);
    // Run once the file system is mounted, before the loop starts (NULL: none).
    void (*mounted)(void);
    // 1: the kernel keeps a file's pages from one open to the next while its
    // size and time stay the same; 0: every open drops them (a volume whose
    // times cannot tell a rewritten file).
    int keep_cache;
};

// Mounts, runs the FUSE loop on the calling thread until the file system is
// unmounted, then unmounts and destroys it: 0; -1 when the mount failed.
int try_fuse_mount(const struct fuse_operations *ops, const fuse_mount_args *args);
// The user and group of the request being served on the calling thread: 0,
// or -1 outside a serving loop.
int fuse_caller(uid_t *uid, gid_t *gid);
// 3 "fuseblk" listed in /proc/filesystems, 2 only "fuse", 0 neither, 1 the
// file cannot be read.
int fuse_fstype_probe(void);
int fuse_fstype_probe_file(const char *path);
// Ends a serving loop for a stop signal: asks the loop to end (again every
// 50 ms until it has), then waits until the serving thread has closed the
// open files, unmounted and destroyed the file system. The serving thread
// then stays parked so that the caller can end the process. 0 when no mount
// is being served, 1 when it ended, -1 when it did not end in time. A loop
// whose thread does not come back within stuck_ms (it waits for something
// that never answers, its own mount for one) has its FUSE connection
// aborted, which fails every request waiting on it.
int fuse_loop_stop(int timeout_ms, int stuck_ms);

// ---- steps of the mount, open for tests ----

// The kernel mount options: "options" with "ro" unless "rw" is given and the
// volume is writable ("rw" itself is then taken out), "default_permissions"
// with "allow_other", plus the subtype and the largest read. 0, or -1 when
// the list does not fit.
int myfuse_build_options(const char *options, int readonly, char *out, size_t size);

enum {
    MYFUSE_MNT_NONE = 0,   // nothing is mounted on the directory
    MYFUSE_MNT_ZVUE = 1,   // a zvue FUSE mount ("fuse.zvue")
    MYFUSE_MNT_OTHER = 2,  // something else
};
// Looks the absolute directory up in a mountinfo file (the last mount on it
// counts); the type into fstype. A MYFUSE_MNT_* value, or -1 when the file
// cannot be read.
int myfuse_mount_kind(const char *mountinfo, const char *dir, char *fstype, size_t size);
// The FUSE connection number of the FUSE mount at the absolute dir (its
// device minor: the name of its directory below /sys/fs/fuse/connections),
// the last one listed; -1 when there is none.
int myfuse_conn_id(const char *mountinfo, const char *dir);
// Makes the directory usable as the mount point: the absolute path with
// links resolved into out (PL_MAX_PATH bytes), a stale zvue mount on it (the
// kernel answers ENOTCONN) detached, the directory created with its parents.
// Refused: a mount dir equal to, inside or around the served local directory
// `served` (NULL: none), a live zvue mount, another file system mounted
// there. 0, or -1 with the reason in err.
int myfuse_prepare_mount_dir(const char *dir, const char *served, const char *mountinfo, char *out, char *err,
                             size_t err_size);

// Gives the calling (serving) thread a file-system context of its own with
// the file-creation mask 0; the old mask.
mode_t myfuse_serve_own_umask(void);
// The times record for the kernel's two times (access, modification):
// UTIME_OMIT keeps the value (seconds 0), UTIME_NOW is the current time.
void xmp_times_from_kernel(const struct timespec tv[2], vfs_times *out);
// The FUSE result of a failure with this errno: -errno, or -EIO when the
// failure recorded no errno.
int myfuse_errno_ret(int eno);
