// Directory iteration: one directory entry record per entry, optionally
// restricted by a '|'-separated wildcard list. The position counts every
// entry read from the stream (matched or not, "." and ".." included), so a
// listing can be resumed with os_dir_seek the way FUSE's directory calls
// need it.
#pragma once

#include <dirent.h>
#include <stdint.h>

#include "libpal/os/os_stat.h"

// Flags of os_dir_open.
enum {
    OS_DIR_LINK_RAW = 1,    // read symbolic-link targets as stored
    OS_DIR_LINK_FULL = 2,   // read them as full paths
    OS_DIR_XATTR = 4,       // collect each entry's extended-attribute listing
};

typedef struct os_dir {
    DIR *stream;
    uint32_t flags;
    int fd;                 // the directory, read-only, for the iteration's lifetime
    char *pattern;          // owned, or NULL
    pl_dir_entry entry;     // the entry of the last read
    char *path;             // owned; after link resolution (NULL: os_dir_open_fd)
    uint64_t dev;           // device of the directory itself
    uint64_t position;
} os_dir;

os_dir *os_dir_open(const char *path, const char *pattern, uint32_t flags);
os_dir *os_dir_open2(const char *path, const char *pattern);
os_dir *os_dir_open_path(const char *path);
// A listing of a directory descriptor the caller opened (for reading); the
// descriptor is the listing's from the call on (closed when it fails too).
// Such a listing has no path: its entries are looked at relative to the
// descriptor, and links are read as stored.
os_dir *os_dir_open_fd(int fd, const char *pattern);
// The next entry (valid until the next read or close), or NULL at the end
// (errno 0) or on error. A directory on another device than the listed one
// (a mount point) comes with PL_KIND_LINK and the link "."; a regular file
// with fewer blocks than its size with PL_KIND_SPARSE.
pl_dir_entry *os_dir_read(os_dir *d);
// 0, or -1 when the directory cannot be reopened for a position behind the
// current one. Positions count raw entries; the pattern is not applied.
int os_dir_seek(os_dir *d, uint64_t position);
uint64_t os_dir_tell(const os_dir *d);
const char *os_dir_path(const os_dir *d);
int os_dir_close(os_dir *d);
// Keeps the `count` matching names that sort last and removes the others;
// 0, or -1 when the directory cannot be opened. Removal is rotation of files
// the program wrote: only a name that os_own_remove accepts (a regular file
// of the effective user with one link, never a link) is removed, the others
// stay.
int os_dir_keep_newest(const char *dir, const char *pattern, int count);
// Whether a matching entry (its full path) takes part: nonzero to count it.
typedef int (*os_dir_take)(const char *path, void *ctx);
// The same over the matching names that take accepts (all when it is NULL);
// the others are neither counted nor removed.
int os_dir_keep_newest_if(const char *dir, const char *pattern, int count, os_dir_take take, void *ctx);
