// The remote-volume driver: serves a volume of a zvsd volume server, named
// by a "zvp" or "zvps" URL, through one session of the remote-volume client.
//
// Every call into the session runs under the volume's mutex (the FUSE thread
// and the heartbeat share it), stamps the time of the last remote operation
// and looks at the session's last status afterwards: a lost connection with
// nothing open lets the next operation connect anew (set up exactly like the
// first session); with files or directories open the volume needs a remount,
// refuses further work and the heartbeat unmounts it.
//
// Failures keep the client's status and text in the mount's error record;
// the POSIX errno for the kernel goes beside it (vfs_set_errno): the server's
// own errno for its refusals, ERANGE for a buffer too small, EIO for a lost
// connection.
#pragma once

#include <stdint.h>

#include "libpal/basic/pl_mutex.h"
#include "libpal/comm/err_info.h"
#include "libnet/net_sock.h"
#include "libvfs/libvfs.h"
#include "libvfs/zvsd/zvsd_acache.h"
#include "libzvsd/sd_client.h"

typedef struct vfs_zvsd_file vfs_zvsd_file;

typedef struct vfs_zvsd_vol {
    uint8_t tag;             // 'V'
    char *url;               // the URL given to mount; every new session is made from it
    char *root;              // the remote root: the URL's path, or below a shadow-copy root
    zvsd_cli_ctx *sess;      // none after a failed reconnection
    err_info *err;           // the mount's error record
    uint32_t readonly;       // the server's information says "readonly" is "1"
    vfs_ctx *mnt;
    pl_mutex *mutex;         // serializes every call into sess; guards the fields below
    uint32_t fcount;         // open files
    uint32_t dcount;         // open directories
    uint64_t last_access;    // os_mono_ms of the last remote operation
    uint8_t need_reopen;     // connection lost with something open: a remount is needed
    uint8_t vss;             // a shadow-copy root is mounted on the server
    char *cwd;               // what control 5 last made the server's current directory
    uint32_t mask;           // the file-creation mask of the last session (a new one gets it)
    net_abort_hook cancel;   // every session's abort hook: its flag cancels the waits
                             // of the call in progress (control 9, without the mutex)
    // Stat records and "no data" answers (see zvsd_acache.h); NULL: none kept.
    zvsd_acache *cache;
    uint32_t reconnects;     // the session's count of reconnections the cache has seen
    uint32_t renames;        // renames made: listings opened before one stop feeding the cache
    uint32_t changes;        // changes made: listing blocks fetched before one stop feeding it
    vfs_zvsd_file *files;    // open files, by the names they are known by now
    uint32_t writers;        // open files with write access
    uint32_t unnamed;        // open files whose new name could not be kept: nothing is answered
    uint8_t names_refused;   // the session's server refused listxattr: probes ask getxattr
} vfs_zvsd_vol;

struct vfs_zvsd_file {
    uint8_t tag;             // 'F'
    uint8_t writing;         // opened with write access
    uint8_t own_path;        // path is a heap text of its own (it follows a rename)
    uint8_t touched;         // a change was made through it (the close settles it)
    cli_file_ctx *fh;
    vfs_zvsd_vol *vol;
    char *path;              // the volume path; NULL after a rename it could not follow
    vfs_zvsd_file *next;     // the volume's open files
    vfs_zvsd_file *prev;
};

typedef struct vfs_zvsd_dir {
    cli_dir_ctx *dh;
    vfs_zvsd_vol *vol;
    const char *path;        // the volume path (stored behind the object)
    uint32_t renames;        // the volume's renames at the open
    uint32_t changes;        // the volume's changes when the block in hand was asked for
    uint64_t block_at;       // the time the block in hand was asked for
} vfs_zvsd_dir;

const vfs_drv *vfs_zvsd_drv(void);

// The slots (also called by tests).
int vfs_zvsd_probe(const char *url);
void *vfs_zvsd_mount(const char *url, uintptr_t hook, err_info *err, vfs_ctx *mnt);
int vfs_zvsd_umount(void *ctx);
int vfs_zvsd_ioctl(void *ctx_or_h, int code, void *arg, ssize_t size);

// -1 when the session's last status is no lost connection, or when it is
// and something is open (the volume then needs a remount); -2 when it is
// and nothing is open (a new session may be made). Called with the mutex held.
int zvsd_check_set_error(vfs_zvsd_vol *v);
// zvsd_check_set_error, then, when allowed, the old session ended and a new
// one made like the first; 0 or -1 (after a failed connect the volume has
// no session, and the next call connects anew).
// Called with the mutex held.
int zvsd_check_and_connect(vfs_zvsd_vol *v);
