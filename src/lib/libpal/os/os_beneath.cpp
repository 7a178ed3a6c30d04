#include "libpal/os/os_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "libpal/os/os_file.h"

namespace {

std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_no_openat2{false};  // the kernel answered ENOSYS

constexpr int kRetries = 8;  // EINTR, and EAGAIN of a lookup raced by a rename

int open_at(int dir, const char *name, int flags, mode_t mode)
{
    int fd;
    int tries = 0;
    do
        fd = openat(dir, name, flags, mode);
    while (fd < 0 && errno == EINTR && ++tries < kRetries);
    return fd;
}

// The name part by part: each inner part opened as a directory without
// following a link, the last with the caller's flags.
int walk(int dir, const char *rel, size_t len, int flags, mode_t mode)
{
    int cur = dir;  // ours to close once it is not dir
    size_t i = 0;
    char part[NAME_MAX + 1];
    for (;;) {
        size_t j = i;
        while (j < len && rel[j] != '/')
            j++;
        const size_t n = j - i;
        if (n == 0 || n > NAME_MAX) {
            if (cur != dir)
                close(cur);
            errno = n ? ENAMETOOLONG : ENOENT;
            return -1;
        }
        memcpy(part, rel + i, n);
        part[n] = '\0';
        const bool last = j >= len;
        const int how = last ? flags : O_PATH | O_DIRECTORY;
        const int fd = open_at(cur, part, how | O_NOFOLLOW | O_CLOEXEC, last && (flags & O_CREAT) ? mode : 0);
        // A link where a directory is asked for: ELOOP, as openat2 says it
        // of the inner parts.
        struct stat st;
        if (fd < 0 && errno == ENOTDIR && (how & O_DIRECTORY) && fstatat(cur, part, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            errno = ELOOP;
        if (cur != dir)
            os_close_keep_errno(cur);
        if (fd < 0 || last)
            return fd;
        cur = fd;
        i = j + 1;
    }
}

// Whether the name a directory open failed on (ENOTDIR) ends in a link.
bool last_is_link(int dir, const char *p, const struct open_how *asked)
{
    struct open_how how = *asked;
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.mode = 0;
    const int eno = errno;
    const long fd = syscall(SYS_openat2, dir, p, &how, sizeof how);
    struct stat st;
    const bool link = fd >= 0 && fstat(static_cast<int>(fd), &st) == 0 && S_ISLNK(st.st_mode);
    if (fd >= 0)
        close(static_cast<int>(fd));
    errno = eno;
    return link;
}

} // namespace

int os_open_beneath(int dir, const char *rel, size_t len, int flags, mode_t mode)
{
    if (len == 0) {
        rel = ".";
        len = 1;
    }
    if (!g_force_walk.load(std::memory_order_relaxed) && !g_no_openat2.load(std::memory_order_relaxed) &&
        len < PATH_MAX) {
        char copy[PATH_MAX];
        const char *p = rel;
        if (rel[len] != '\0') {
            memcpy(copy, rel, len);
            copy[len] = '\0';
            p = copy;
        }
        struct open_how how;
        memset(&how, 0, sizeof how);
        how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        // open(2) ignores type bits in the mode (FUSE's create sends them);
        // openat2 refuses them.
        how.mode = (flags & O_CREAT) ? (mode & 07777) : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        int tries = 0;
        do
            fd = syscall(SYS_openat2, dir, p, &how, sizeof how);
        while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < kRetries);
        if (fd >= 0 || errno != ENOSYS) {
            // A link in the last place where a directory is asked for:
            // ELOOP, as for the inner parts.
            if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY) && last_is_link(dir, p, &how))
                errno = ELOOP;
            return static_cast<int>(fd);
        }
        g_no_openat2.store(true, std::memory_order_relaxed);
    }
    return walk(dir, rel, len, flags, mode);
}

void os_beneath_force_walk(int on)
{
    g_force_walk.store(on != 0);
}
