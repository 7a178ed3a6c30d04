#include "libpal/os/os_conf_trust.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_trust_walk.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_conf_trust"

namespace {

// Flags of every open here: no descriptor for a child, no controlling
// terminal, and no wait at the open of a FIFO someone put in the file's place.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

void set_why(char *why, size_t size, const char *text)
{
    if (why && size)
        str_safecopy(why, size, text);
}

// The reason of a failed call, or nothing when the file is not there.
int open_failed(char *why, size_t size)
{
    const int e = errno;
    set_why(why, size, e == ENOENT || e == ENOTDIR ? "" : strerror(e));
    errno = e;
    return -1;
}

// Checks the open descriptor; the descriptor, or -1 (closed) with the reason.
int checked(int fd, bool writing, char *why, size_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        os_close_keep_errno(fd);
        return open_failed(why, size);
    }
    if (os_conf_stat_check(&st, why, size) != 0) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    if (writing && st.st_nlink != 1) {
        // Another name of the same file may be one that root relies on.
        if (why && size)
            str_sprintf_s(why, size, "it has %lu links", (unsigned long)st.st_nlink);
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

uint64_t fnv1a(uint64_t h, const void *data, size_t len)
{
    for (const unsigned char *p = (const unsigned char *)data; len--; p++)
        h = (h ^ *p) * 1099511628211ull;
    return h;
}

// Which file a refusal is about: its device, inode and change time where it
// can be reached (one file named two ways, by a link or by a relative and an
// absolute path, is one file; a new file on a reused inode is another),
// else its path. The files warned about are kept in a small ring, so that a
// file loaded again is not warned about again.
uint64_t file_key(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return fnv1a(1469598103934665603ull, path, strlen(path));
    const uint64_t id[] = {(uint64_t)st.st_dev, (uint64_t)st.st_ino, (uint64_t)st.st_ctim.tv_sec,
                           (uint64_t)st.st_ctim.tv_nsec};
    return fnv1a(1099511628211ull, id, sizeof id);
}

constexpr int kWarnedMax = 32;
std::mutex g_warned_lock;
uint64_t g_warned[kWarnedMax];
int g_warned_count;
int g_warned_next;

} // namespace

int os_conf_stat_check(const struct stat *st, char *why, size_t size)
{
    PL_CHECK(st != NULL, -1);
    if (!S_ISREG(st->st_mode)) {
        set_why(why, size, "not a regular file");
        return -1;
    }
    if (!os_trust_owner(st->st_uid)) {
        os_trust_owner_why(why, size, "file", st->st_uid);
        return -1;
    }
    if (st->st_mode & (S_IWGRP | S_IWOTH)) {
        if (why && size)
            str_sprintf_s(why, size, "writable by group or others (mode %04o)", (unsigned)(st->st_mode & 07777));
        return -1;
    }
    return 0;
}

// The walk to the file refused it: a name that is not there is absent all
// the same (nothing can be planted by leaving it out), one that is there is
// refused with the reason.
static int walk_refused(os_walk *w, char *why, size_t size)
{
    struct stat st;
    const bool there = w->dir < 0 || fstatat(w->dir, w->name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    os_walk_close(w);
    if (!there) {
        errno = ENOENT;
        return open_failed(why, size);
    }
    set_why(why, size, w->why);
    errno = EPERM;
    return -1;
}

int os_conf_open(const char *path, char *why, size_t size)
{
    set_why(why, size, "");
    if (!path || !path[0]) {
        errno = ENOENT;
        return -1;
    }
    // Links on the way, the name's own too, are followed when root or the
    // effective user made them; the file is then opened below the directory
    // the walk checked, and a name that was no link must not have become
    // one since.
    os_walk w;
    if (os_trust_walk(path, OS_TRUST_DIRS | OS_TRUST_FOLLOW | OS_TRUST_PROBE, &w) != 0)
        return errno == EPERM ? walk_refused(&w, why, size) : open_failed(why, size);
    struct stat lst;
    int fd = -1;
    if (fstatat(w.dir, w.name, &lst, AT_SYMLINK_NOFOLLOW) != 0) {
        fd = -1;
    } else if (os_conf_stat_check(&lst, why, size) != 0) {
        os_walk_close(&w);
        errno = EPERM;
        return -1;
    } else {
        fd = openat(w.dir, w.name, O_RDONLY | O_NOFOLLOW | kOpenFlags);
    }
    os_walk_close(&w);
    if (fd < 0)
        return open_failed(why, size);
    return checked(fd, false, why, size);
}

// Opens the name below its checked directories with the flags (O_CREAT
// with mode 0600 among them).
static int open_for_writing(const char *path, int flags, char *why, size_t size)
{
    set_why(why, size, "");
    if (!path || !path[0]) {
        set_why(why, size, strerror(ENOENT));
        errno = ENOENT;
        return -1;
    }
    os_walk w;
    if (os_trust_walk(path, OS_TRUST_DIRS, &w) != 0) {
        const int e = errno;
        set_why(why, size, e == EPERM ? w.why : strerror(e));
        errno = e;
        return -1;
    }
    const int fd = openat(w.dir, w.name, flags | O_CREAT | O_NOFOLLOW | kOpenFlags, 0600);
    os_walk_close(&w);
    if (fd < 0) {
        const int e = errno;
        set_why(why, size, e == ELOOP ? "a symbolic link is not written through" : strerror(e));
        errno = e;
        return -1;
    }
    return checked(fd, true, why, size);
}

int os_conf_open_write(const char *path, char *why, size_t size)
{
    return open_for_writing(path, O_WRONLY, why, size);
}

int os_conf_create(const char *path, char *why, size_t size)
{
    return open_for_writing(path, O_RDWR | O_EXCL, why, size);
}

int os_conf_check_why(const char *path, char *why, size_t size)
{
    const int fd = os_conf_open(path, why, size);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    if (!why[0])
        return 0;
    os_conf_warn(path, why);
    return -1;
}

int os_conf_check(const char *path)
{
    char why[256];
    return os_conf_check_why(path, why, sizeof why);
}

bool os_conf_first_refusal(const char *path)
{
    const uint64_t h = file_key(path ? path : "");
    std::lock_guard<std::mutex> hold(g_warned_lock);
    for (int i = 0; i < g_warned_count; i++)
        if (g_warned[i] == h)
            return false;
    g_warned[g_warned_next] = h;
    g_warned_next = (g_warned_next + 1) % kWarnedMax;
    if (g_warned_count < kWarnedMax)
        g_warned_count++;
    return true;
}

void os_conf_warn(const char *path, const char *why)
{
    if (os_conf_first_refusal(path))
        LOGW("configuration file [%s] not used: %s\n", path ? path : "", why ? why : "");
}
