// The local-file volume driver: serves a directory of the local file system.
// The root is opened once at mount; every volume path is looked up below
// that descriptor, never through a symbolic link (a link swapped in for a
// directory while a name is used cannot lead outside the root), and acted
// on with the *at calls on its directory and last name, a link in the last
// place never followed either. ".." never climbs above the root. The calls
// of a front end's request are made as the request's caller
// (vfs_act_as_caller), so that the kernel checks them against the objects
// they reach and what they create is the caller's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/comm/err_info.h"
#include "libvfs/libvfs.h"

typedef struct vfs_file_vol {
    uint32_t type;          // 1
    char *root;             // normalised, ends with '/'
    int root_fd;            // the root, opened at mount (O_PATH)
    err_info *err;          // the mount's error record
    vfs_ctx *mnt;
    uint32_t read_timeout;  // ms
    uint32_t write_timeout; // ms
    // The directory of the request being served (vfs_in_request): the
    // first parent that a call of the request looked up, kept for its other
    // calls and closed at its end. -1 when none.
    int req_dir_fd;
    size_t req_dir_len;
    char req_dir[4096];     // its volume path (req_dir_len bytes)
} vfs_file_vol;

typedef struct vfs_file_h {
    uint32_t type;          // 2 file, 3 directory
    void *h;                // os_file or os_dir
    vfs_file_vol *vol;
    uint8_t remove_on_close; // files: the name is removed after the close
} vfs_file_h;

const vfs_drv *vfs_file_drv(void);
int vfs_file_ioctl(void *ctx_or_h, int code, void *arg, ssize_t size);
// root + the volume path, with "." and ".." taken out so that the result
// stays below the root; 0, or -1 when it does not fit in size bytes.
int vfs_file_join(const char *root, const char *path, char *out, size_t size);
