// The local-file volume driver: serves a directory of the local file system.
// Every volume path is joined to the volume's root; ".." never climbs above
// the root.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/comm/err_info.h"
#include "libvfs/libvfs.h"

typedef struct vfs_file_vol {
    uint32_t type;          // 1
    char *root;             // normalised, ends with '/'
    err_info *err;          // the mount's error record
    vfs_ctx *mnt;
    uint32_t read_timeout;  // ms
    uint32_t write_timeout; // ms
} vfs_file_vol;

typedef struct vfs_file_h {
    uint32_t type;          // 2 file, 3 directory
    void *h;                // os_file or os_dir
    vfs_file_vol *vol;
} vfs_file_h;

const vfs_drv *vfs_file_drv(void);
int vfs_file_ioctl(void *ctx_or_h, int code, void *arg, ssize_t size);
// root + the volume path, with "." and ".." taken out so that the result
// stays below the root; 0, or -1 when it does not fit in size bytes.
int vfs_file_join(const char *root, const char *path, char *out, size_t size);
