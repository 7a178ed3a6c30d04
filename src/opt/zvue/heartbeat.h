// The heartbeat: a thread that watches a mounted network volume and unmounts
// the FUSE file system when the volume is lost, so that a broken remote
// volume does not stay mounted and hanging.
#pragma once

#include <stdint.h>

#include "libvfs/libvfs.h"

struct os_thread;

extern os_thread *g_hb_thread;

// 1 when the thread "check" was started; 0 when the volume needs none (a
// local path or "file" URL, or a driver without statfs to probe with).
int heartbeat_start(const char *url, vfs_ctx *vol);
// The thread procedure; 0.
int32_t check_heartbeat_thread(void *vol);
// Stops and releases the thread; 0.
int heartbeat_exit(void);
// The clock (monotonic milliseconds) and the unmount the thread uses; NULL
// restores os_mono_ms and myfuse_remove_mount_point. Set before the start.
void heartbeat_set_seams(uint64_t (*clock_ms)(void), int (*unmount)(void));
