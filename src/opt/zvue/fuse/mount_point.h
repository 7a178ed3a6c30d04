// Where and how the volume is mounted: the kernel's mount options, the mount
// table read for a directory, the directory made the mount point, the unmount
// entries used by the stop handler, the panic callback, the shell and the
// heartbeat, and the abort of a FUSE connection that no longer answers.
#pragma once

#include <stddef.h>

// The local mount directory (absolute); empty when nothing is mounted.
extern char g_mnt_dir[4096];

// Asks the kernel to detach the mount (lazily); 0. err may be NULL.
int myfuse_unmount(char *err);
int myfuse_remove_mount_point(void);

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
// Aborts the FUSE connection of this process's mount at the absolute dir
// through the kernel's control file system: every request waiting on the
// connection fails, so that a serving thread waiting for its own mount comes
// back. 0, or -1 when that cannot be done.
int myfuse_conn_abort(const char *dir);
