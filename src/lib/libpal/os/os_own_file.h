// Files the program writes by a name it was given: the log file of -o and of
// the "log" section, capture files, a module's own log. The program runs as
// root, and such a name may lie in a directory that other users can write
// to: a link planted at the name would have root write, empty or remove
// whatever it points to, and a file planted there beforehand would receive
// root's lines. Every open and every removal of such a file goes through
// here, and decides on the file it actually got (the open descriptor), never
// on the name looked at beforehand:
//  - a symbolic link at the name is never followed (O_NOFOLLOW);
//  - a new file is created with mode 0600, whatever the creation mask;
//  - an existing file is taken only when it is a regular file owned by the
//    effective user with one link; anything else is refused;
//  - emptying ("w" modes) happens after that check, never through O_TRUNC.
// Descriptors are close-on-exec. The directories on the way count too: the
// name is reached through os_trust_walk (os_trust_walk.h) with every
// directory checked, and opened, removed or made below the directory that
// walk reached, never by the name again. A directory that root and the
// effective user do not alone control (another user's, or one others may
// write to that is not sticky), or a link of another user on the way,
// refuses the name (OS_OWN_PATH).
#pragma once

#include "libpal/os/os_file.h"

// Why a file was refused.
enum {
    OS_OWN_LINK = 1,        // a symbolic link
    OS_OWN_NOT_REGULAR = 2, // a directory, device, FIFO or socket
    OS_OWN_FOREIGN = 3,     // owned by another user than the effective one
    OS_OWN_LINKED = 4,      // a regular file of more than one (hard) link
    OS_OWN_PATH = 5,        // a directory or link on the way that is not trusted
};

// 0 when the open descriptor is a regular file of the effective user with
// one link, its OS_OWN_* refusal otherwise, -1 when fstat fails (errno).
int os_own_check(int fd);
// The refusal as a sentence part ("a symbolic link", "not a regular file",
// "owned by another user", "a file of more than one link"; for OS_OWN_PATH
// the calling thread's last such refusal, naming the directory or link:
// "directory [/x] owned by uid 1000, neither root nor the effective user");
// "" for others.
const char *os_own_text(int refusal);
// Opens path with oflags: the access mode (O_RDONLY, O_WRONLY, O_RDWR) with
// O_CREAT, O_APPEND and O_TRUNC; O_NOFOLLOW, O_CLOEXEC and O_NOCTTY are
// added, O_EXCL is implied for creation and otherwise ignored. The
// descriptor, or -1 with errno: a refused file gives ELOOP (link), EINVAL
// (not regular), EPERM (foreign or a path not trusted) or EMLINK (linked), and os_own_refusal()
// says which. Opening never blocks on a FIFO and never makes a terminal the
// controlling one.
int os_own_open(const char *path, int oflags);
// The same as an os_file handle of the local backend (path kept as given);
// NULL with errno and os_own_refusal() as above.
os_file *os_file_open_own(const char *path, int oflags);
// Removes path only when the file there passes the same check (a link is
// refused, not removed): 0, or -1 with errno and os_own_refusal() as above.
// The check and the removal name the entry through one descriptor of its
// (trusted) directory; unlinking never reaches through a link.
int os_own_remove(const char *path);
// Makes the directory dir, or the directory that holds path, with their
// missing parents (mode 0755), walking as os_own_open does: nothing is made
// below a directory that is not trusted. 0, or -1 with errno and
// os_own_refusal() (OS_OWN_PATH) as above.
int os_own_mkdirs(const char *dir);
int os_own_mkdirs_parent(const char *path);
// The refusal of the calling thread's last os_own_open, os_file_open_own,
// os_own_remove or os_own_mkdirs*: an OS_OWN_* value when it refused the file, 0 when it
// succeeded or failed for another reason (errno tells).
int os_own_refusal(void);
