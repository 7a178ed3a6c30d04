// The FUSE front end: the mount of one volume as a FUSE file system and the
// adapter whose callbacks serve it. Below it: the mount glue (help.h), the
// mount point and the unmount (mount_point.h), the daemon's word
// (daemon_word.h) and the heartbeat.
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

// Mounts the text (URL with its query) and serves it until it is unmounted:
// 0 then; -1 when mounting failed, with the reason in err (MYFUSE_ERR_SIZE
// bytes).
int myfuse_mount(const char *text, char *err);
// Heap text of the open files and directories (show item "openfile").
char *myfuse_show_openfile(void);
// The end of serving (the loop has ended, no callback runs any more): the
// heartbeat ends, the directories and files the kernel left open are closed
// (gathered writes reach the volume) and the volume is released (g_vol
// NULL). The count of directories the kernel had not released.
int myfuse_serving_ended(void);

// ---- the adapter ----

struct fuse_operations;

// The adapter's callbacks (handed to the FUSE library by the mount).
extern const struct fuse_operations &myfuse_ops;

// ---- steps of the mount, open for tests ----

// Gives the calling (serving) thread a file-system context of its own with
// the file-creation mask 0; the old mask.
mode_t myfuse_serve_own_umask(void);
// The times record for the kernel's two times (access, modification):
// UTIME_OMIT keeps the value (nanoseconds OS_TIME_OMIT), UTIME_NOW is the
// current time (nanoseconds OS_TIME_NOW), every other time is passed as
// given (seconds 0 included).
void xmp_times_from_kernel(const struct timespec tv[2], vfs_times *out);
// The FUSE result of a failure with this errno: -errno, or -EIO when the
// failure recorded no errno.
int myfuse_errno_ret(int eno);
