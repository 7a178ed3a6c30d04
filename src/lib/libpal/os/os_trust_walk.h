// Names the program was given, resolved as the kernel resolves them but on
// descriptors, from "/" down, so that what is checked is what is used: a
// directory or link swapped in after its check can only make a later step
// fail, never lead it elsewhere. The program runs as root, and a name it
// writes, reads as configuration or mounts on may pass through directories
// that others can write to. On the way:
//  - a symbolic link is followed only when it belongs to root or the
//    effective user (anyone else's link would choose where root goes);
//  - with OS_TRUST_DIRS every directory, "/" included, must belong to root
//    or the effective user and be writable by neither its group nor others
//    unless it is sticky (OpenSSH's StrictModes check of a key file's
//    directories): in any other directory someone else could put the name
//    there or swap it.
// The caller acts below the directory reached (openat, unlinkat, mkdirat)
// on the last name, never on the path again.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>

#include "libpal/string/path.h"

enum {
    OS_TRUST_DIRS = 1,    // every directory on the way must be trusted
    OS_TRUST_MAKE = 2,    // missing directories are made (mode 0755), never below a refused one
    OS_TRUST_FOLLOW = 4,  // a link at the last name is followed too (checked as every link)
    OS_TRUST_WHOLE = 8,   // the whole path names the directory to reach: no last name is kept
    // A refused directory does not end the walk: it goes on (making nothing)
    // so that the caller can tell a name that is there from one that is not.
    OS_TRUST_PROBE = 16,
};

struct os_walk {
    int dir;                       // O_PATH descriptor of the directory reached; -1 when none
    char name[NAME_MAX + 1];       // the last name, to be used below dir ("" with OS_TRUST_WHOLE)
    char path[PL_MAX_PATH];        // the path of dir, every link resolved
    char why[PL_MAX_PATH + 128];   // why the walk is not trusted: the directory or link named ("" else)
};

// Walks path (relative to the working directory when not absolute). 0 with
// w->dir open (the caller closes it, os_walk_close). -1 with errno: EPERM
// when something on the way is not trusted (the reason in w->why; with
// OS_TRUST_PROBE w->dir is the directory reached all the same when the rest
// of the way exists), else the system's (ENOENT, ENOTDIR, ELOOP,
// ENAMETOOLONG, EISDIR for a path without a last name) with w->dir -1.
int os_trust_walk(const char *path, int flags, os_walk *w);
void os_walk_close(os_walk *w);
// The reason a directory's status is not trusted, naming it by path: 0, or
// -1 with the reason in why.
int os_trust_dir_check(const struct stat *st, const char *path, char *why, size_t size);
// "what owned by uid N, neither root nor the effective user" into why.
void os_trust_owner_why(char *why, size_t size, const char *what, unsigned uid);
// uid is root or the effective user.
bool os_trust_owner(unsigned uid);
