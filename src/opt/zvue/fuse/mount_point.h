// Where and how the volume is mounted: the kernel's mount options, the mount
// table read for a directory, the directory made the mount point, the unmount
// entries used by the stop handler, the panic callback, the shell and the
// heartbeat, and the abort of a FUSE connection that no longer answers.
//
// The mount is this process's own from the moment it is made, as libfuse's
// fusermount makes it: the mount directory's parent is reached once and kept
// open, the directory is checked to be a real directory (no link) and the
// file system is mounted on that very directory. It is taken down only while
// its FUSE connection still exists (its device number cannot be another
// mount's then), on the name in that parent, never through a link, and only
// when the name still shows it; once the kernel ended the connection from
// outside (umount, fusermount -u) nothing is unmounted.
#pragma once

#include <stddef.h>

// The local mount directory (absolute); empty when nothing is mounted.
extern char g_mnt_dir[4096];

#define MYFUSE_UNMOUNT_ERR_SIZE 4096
// Takes this process's mount down (a lazy detach) as said above; a second
// call does nothing. 0, also when nothing of ours is mounted any more; -1
// when the mount is there but cannot be taken down (the mount directory no
// longer shows it, the kernel refused), with the reason in err
// (MYFUSE_UNMOUNT_ERR_SIZE bytes; err may be NULL).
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
// Makes the directory usable as the mount point and the one this process
// mounts on: its parent reached from "/" once (links followed only when root
// or the effective user made them, missing directories made) and kept open,
// the absolute path as the kernel will show it into out (PL_MAX_PATH
// bytes), a stale zvue mount on it (the kernel answers ENOTCONN) detached,
// the directory made when missing and opened without following a link.
// Refused: a mount dir that is a symbolic link or no directory, one equal
// to, inside or around the served local directory `served` (NULL: none), a
// live zvue mount, another file system mounted there. 0, or -1 with the
// reason in err.
int myfuse_prepare_mount_dir(const char *dir, const char *served, const char *mountinfo, char *out, char *err,
                             size_t err_size);
// The name to hand to the kernel mount: the prepared directory itself
// ("/proc/self/fd/N"). 0, or -1 when none is prepared.
int myfuse_mount_target(char *out, size_t size);
// The FUSE library mounted on the prepared directory; fuse_fd is the
// connection's device (the library's, still open until myfuse_mount_ended).
void myfuse_mount_made(int fuse_fd);
// The end of serving, before the connection's device is closed: the mount
// is taken down when it is still ours (as myfuse_unmount), and the mount
// directory forgotten. Also after a failed mount.
void myfuse_mount_ended(void);
// Aborts this process's FUSE connection through the kernel's control file
// system while it exists: every request waiting on the connection fails, so
// that a serving thread waiting for its own mount comes back. 0, or -1 when
// that cannot be done.
int myfuse_conn_abort(void);
