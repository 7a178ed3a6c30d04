// Opening and removing files written by a name the program was given, with
// the check of the file actually reached (see os_own_file.h).
#include "libpal/os/os_own_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/os/os_trust_walk.h"

namespace {

constexpr mode_t k_private_mode = 0600;
// An existing name that vanishes between the exclusive creation and the
// opening (someone removing it each time) is tried this often.
constexpr int k_open_tries = 4;

thread_local int t_refusal;
// The reason of the last OS_OWN_PATH refusal: the directory or link named.
thread_local char t_why[sizeof(os_walk::why)];

int refuse(int refusal)
{
    static const int k_errno[] = {0, ELOOP, EINVAL, EPERM, EMLINK, EPERM};
    t_refusal = refusal;
    errno = k_errno[refusal];
    return -1;
}

// A failure that is no refusal of the check: errno as the system gave it.
int fail()
{
    t_refusal = 0;
    return -1;
}

// The directory that holds the name, reached through trusted directories
// only; a refusal names the directory or link that is not.
bool reach(const char *path, int flags, os_walk *w)
{
    if (os_trust_walk(path, OS_TRUST_DIRS | flags, w) == 0)
        return true;
    if (errno == EPERM) {
        memcpy(t_why, w->why, sizeof t_why);
        refuse(OS_OWN_PATH);
    } else {
        fail();
    }
    os_walk_close(w);
    return false;
}

// An open that the kernel refused: named for what stands at the name when
// that is a link or a node the check would refuse (O_NOFOLLOW answers a link
// with ELOOP, a directory opened for writing answers EISDIR, a FIFO opened
// for writing alone ENXIO), otherwise as the kernel said.
int open_failed(int dir, const char *name)
{
    const int eno = errno;
    struct stat st;
    if (eno != ENOENT && eno != ENOTDIR && eno != ENAMETOOLONG && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return refuse(OS_OWN_LINK);
        if (!S_ISREG(st.st_mode))
            return refuse(OS_OWN_NOT_REGULAR);
    }
    errno = eno;
    return fail();
}

int open_retry(int dir, const char *path, int flags, mode_t mode)
{
    int fd;
    do
        fd = openat(dir, path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The descriptor after the check: refused files are closed, an emptying
// open empties only now, and the non-blocking mode of the open is dropped.
int take(int fd, int oflags)
{
    const int r = os_own_check(fd);
    if (r != 0) {
        os_close_keep_errno(fd);
        return r < 0 ? fail() : refuse(r);
    }
    if ((oflags & O_TRUNC) && (oflags & O_ACCMODE) != O_RDONLY && ftruncate(fd, 0) != 0) {
        os_close_keep_errno(fd);
        return fail();
    }
    return fd;
}

int drop_nonblock(int fd, int oflags)
{
    if (fd >= 0 && !(oflags & O_NONBLOCK)) {
        const int fl = fcntl(fd, F_GETFL);
        if (fl >= 0)
            fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

// The name below the checked directory, opened as os_own_open says.
int open_below(int dir, const char *name, int oflags)
{
    // Non-blocking for the open itself: a FIFO or a device at the name is
    // refused by the check, not waited on.
    const int base = (oflags & (O_ACCMODE | O_APPEND | O_NONBLOCK)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                     O_NONBLOCK | O_LARGEFILE;
    for (int i = 0; i < k_open_tries; i++) {
        if (oflags & O_CREAT) {
            // A file made here is the effective user's, of one link; the
            // mask may have taken bits from the mode, never added any.
            int fd = open_retry(dir, name, base | O_CREAT | O_EXCL, k_private_mode);
            if (fd >= 0) {
                fchmod(fd, k_private_mode);
                return drop_nonblock(fd, oflags);
            }
            if (errno != EEXIST)
                return open_failed(dir, name);
        }
        int fd = open_retry(dir, name, base, 0);
        if (fd >= 0)
            return drop_nonblock(take(fd, oflags), oflags);
        if (errno != ENOENT || !(oflags & O_CREAT))
            return open_failed(dir, name);
    }
    return fail();
}

} // namespace

int os_own_check(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (S_ISLNK(st.st_mode))
        return OS_OWN_LINK;
    if (!S_ISREG(st.st_mode))
        return OS_OWN_NOT_REGULAR;
    if (st.st_uid != geteuid())
        return OS_OWN_FOREIGN;
    if (st.st_nlink != 1)
        return OS_OWN_LINKED;
    return 0;
}

const char *os_own_text(int refusal)
{
    switch (refusal) {
    case OS_OWN_LINK: return "a symbolic link";
    case OS_OWN_NOT_REGULAR: return "not a regular file";
    case OS_OWN_FOREIGN: return "owned by another user";
    case OS_OWN_LINKED: return "a file of more than one link";
    case OS_OWN_PATH: return t_why;
    default: return "";
    }
}

int os_own_open(const char *path, int oflags)
{
    t_refusal = 0;
    if (!path || !path[0]) {
        errno = ENOENT;
        return fail();
    }
    os_walk w;
    if (!reach(path, 0, &w))
        return -1;
    const int fd = open_below(w.dir, w.name, oflags);
    os_walk_close(&w);
    return fd;
}

os_file *os_file_open_own(const char *path, int oflags)
{
    const int fd = os_own_open(path, oflags);
    if (fd < 0)
        return nullptr;
    os_file *f = os_file_from_fd(fd, path);
    if (!f)
        fail();
    return f;
}

int os_own_remove(const char *path)
{
    t_refusal = 0;
    if (!path || !path[0]) {
        errno = ENOENT;
        return fail();
    }
    os_walk w;
    if (!reach(path, 0, &w))
        return -1;
    const char *name = w.name;
    int r = -1;
    // O_PATH with O_NOFOLLOW opens a link itself, so the check sees it.
    const int fd = open_retry(w.dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) {
        const int why = os_own_check(fd);
        close(fd);
        if (why > 0)
            refuse(why);
        else if (why < 0)
            fail();
        else if (unlinkat(w.dir, name, 0) == 0)
            r = 0;
        else
            fail();
    } else {
        fail();
    }
    os_walk_close(&w);
    return r;
}

int os_own_mkdirs(const char *dir)
{
    t_refusal = 0;
    os_walk w;
    if (!reach(dir, OS_TRUST_MAKE | OS_TRUST_WHOLE, &w))
        return -1;
    os_walk_close(&w);
    return 0;
}

int os_own_mkdirs_parent(const char *path)
{
    t_refusal = 0;
    os_walk w;
    if (!reach(path, OS_TRUST_MAKE, &w))
        return -1;
    os_walk_close(&w);
    return 0;
}

int os_own_refusal(void)
{
    return t_refusal;
}
