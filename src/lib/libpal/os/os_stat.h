// Path operations and the portable records that go with them: the stat
// record shared by the local file layer, the remote-volume client, the
// virtual file system and the FUSE adapter; the file-system statistics
// record; the directory entry record; the times and attribute records.
//
// Every call reports failure by -1 (or NULL, or an empty text where stated)
// with errno set by the system or from a status code; none logs unless its
// comment says so.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "libpal/basic/pl_time.h"

struct stat;
struct statvfs;
struct os_file;

// Kind word of pl_stat_rec and of the attribute record.
enum {
    PL_KIND_DIR = 1,          // low byte: a directory
    PL_KIND_FILE = 2,         // low byte: anything else
    PL_KIND_LINK = 0x100,     // symbolic link (listings: a directory on another device too)
    PL_KIND_JUNCTION = 0x200, // attribute record only; refused on this platform
    PL_KIND_SPARSE = 0x400,   // listings: fewer blocks allocated than the size
    PL_KIND_NO_MODE = 0x800,  // the mode word is not filled (records of other sources)
};

typedef struct pl_stat_rec {
    uint32_t kind;
    uint32_t mode;      // st_mode, type bits included
    uint32_t uid;
    uint32_t gid;
    uint64_t size;
    os_timespec atime;
    os_timespec mtime;
    os_timespec ctime;
    uint64_t nlink;
    uint64_t dev;
    uint64_t rdev;
    uint64_t ino;
    uint64_t reserved;  // never written by the conversions
    int64_t blksize;
    uint64_t blocks;    // 512-byte blocks allocated
} pl_stat_rec;

typedef struct pl_statfs_rec {
    uint64_t bsize;
    uint64_t frsize;
    uint64_t blocks;
    uint64_t bfree;
    uint64_t bavail;
    uint64_t files;
    uint64_t ffree;
    uint64_t favail;
    uint64_t fsid;
    uint64_t flag;
    uint64_t namemax;
} pl_statfs_rec;

#define PL_DIR_LINK_SIZE 4096
#define PL_DIR_NAME_SIZE 512

// What directory iteration returns (and os_lstat_info fills).
typedef struct pl_dir_entry {
    pl_stat_rec st;
    char *xattr;                    // listing of os_get_file_xattr_info, or NULL
    char link[PL_DIR_LINK_SIZE];    // link target, when asked
    char name[PL_DIR_NAME_SIZE];    // the entry's own name
} pl_dir_entry;

// Access, modification and change. Every time point is set as given, the
// seconds 0 (1970) included; one whose nanoseconds are OS_TIME_OMIT is left
// unchanged, one whose nanoseconds are OS_TIME_NOW becomes the current time
// (the kernel's UTIME_OMIT and UTIME_NOW). The change entry is never
// applied.
#define OS_TIME_OMIT 0x3ffffffeu
#define OS_TIME_NOW 0x3fffffffu
typedef struct os_file_times {
    os_timespec atime;
    os_timespec mtime;
    os_timespec ctime;
} os_file_times;

// Attribute record of the creation calls.
typedef struct pl_file_attr {
    const char *link;   // symbolic-link target (kind with PL_KIND_LINK)
    uint32_t kind;      // PL_KIND_* (low byte 1: directory)
    uint32_t mode;
    uint32_t alt_mode;  // taken instead of mode with PL_KIND_NO_MODE
    uint32_t uid;
    uint32_t gid;
    uint64_t atime;     // seconds
    uint64_t mtime;
    uint64_t ctime;
} pl_file_attr;

// ---- status and conversion ----

int os_stat2(const char *path, pl_stat_rec *st);
int os_lstat2(const char *path, pl_stat_rec *st);
void os_stat_2_pl(const struct stat *s, pl_stat_rec *st);
void pl_stat_2_os(const pl_stat_rec *st, struct stat *s);
void pl_statfs_2_os(const pl_statfs_rec *fs, struct statvfs *s);
// Link flags: 1 stores the raw target of a link, 2 the full target.
int os_lstat_info(const char *path, int link_flags, pl_dir_entry *e);
// 1 directory, 0 something else, -1 stat fails.
int os_is_dir(const char *path);
int os_is_same_file(const char *a, const char *b);

// ---- directories ----

// 0 when the directory exists afterwards; EACCES when something else is in
// the way.
int os_mkdir(const char *path, mode_t mode);
int os_mkdir2(const char *path);
int os_mkdirs(const char *path);
int os_mkdirs_parent(const char *path);
int os_rmdir(const char *path);
int os_rmdir2(const char *path, int flag);

// ---- removal and renaming ----

int os_remove(const char *path);
int os_remove2(const char *path, int flag);
// One part: remove the path; kind "X": remove the attribute named by the
// third part; another kind: status -37; no part: status -2.
int os_remove_zz(const char *zz);
int os_unlink(const char *path);
int os_rename(const char *from, const char *to);
// replace 0: EEXIST when anything is at `to`.
int os_rename2(const char *from, const char *to, int replace);

// ---- links and nodes ----

int os_link(const char *existing, const char *path);
int os_symlink(const char *target, const char *path);
int os_symlink_attr(const char *target, const char *path, int is_dir, const pl_file_attr *attr);
int os_mknod(const char *path, mode_t mode, dev_t dev);
int os_mkfifo(const char *path, mode_t mode);

// ---- attributes by path ----

int os_chmod(const char *path, mode_t mode);
int os_lchmod(const char *path, mode_t mode);
int os_chown(const char *path, uid_t uid, gid_t gid);
int os_lchown(const char *path, uid_t uid, gid_t gid);
int os_truncate(const char *path, uint64_t len);
// Access and modification with nanoseconds; the change entry is ignored.
int os_utimes(const char *path, const os_file_times *t);
int os_lutimes(const char *path, const os_file_times *t);
mode_t os_umask(mode_t mask);
int os_path_nop(const void *a, const void *b);

// ---- creation with attributes ----

int os_create_file_or_dir(const char *path, const pl_file_attr *attr);
int os_create_zz(const char *zz, const pl_file_attr *attr);
int os_file_set_attr(struct os_file *f, const pl_file_attr *attr);
// Never follows a final symbolic link: a link gets its owner and times, its
// target is left alone.
int os_path_set_attr(const char *path, const pl_file_attr *attr);

// ---- links read back ----

// At most size - 1 bytes of the target, NUL-terminated; its length or -1.
ssize_t os_readlink(const char *path, char *buf, size_t size);
// The target, joined to the link's directory when relative; 0 or -1.
int os_readlink_full(const char *path, char *buf, size_t size);
int os_path_resolve_link(const char *path, char *buf, size_t size);
// buf holds PL_MAX_PATH bytes; empty on failure.
char *os_realpath(const char *path, char *buf, size_t size);
char *os_realpath2(const char *path, char *buf);

// ---- extended attributes (never following a final link) ----

ssize_t os_lgetxattr(const char *path, const char *name, void *buf, size_t size);
// flags: 0, 1 create only, 2 replace only.
int os_lsetxattr(const char *path, const char *name, const void *value, size_t size, int flags);
int os_lremovexattr(const char *path, const char *name);
ssize_t os_llistxattr(const char *path, char *buf, size_t size);
// Prints "name: value" lines to standard output; 0, or -1.
int os_llistxattr2(const char *path);
// "%s\tX\t%lld\n" per attribute (heap text), or NULL when there is none.
char *os_get_file_xattr_info(const char *path);
int os_setxattr_flag_2_pl(int flags);
int pl_setxattr_flag_2_os(int flags);

// ---- current directory of a caller ----

char *os_chdir_resolve(const char *base, const char *arg, char *out, size_t size);
// cwd holds PL_MAX_PATH bytes (size is not read); the process's own
// directory is never changed.
int os_chdir_mt(char *cwd, size_t size, const char *arg);
