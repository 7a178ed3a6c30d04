#include "libpal/os/os_trust_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/os/os_file.h"

namespace {

// As the kernel's bound on the links of one look-up.
constexpr int kMaxLinks = 40;
constexpr int kRetries = 8;

bool fits(int r, size_t size)
{
    return r >= 0 && static_cast<size_t>(r) < size;
}

int open_at(int dir, const char *name, int flags)
{
    int fd;
    int tries = 0;
    do
        fd = openat(dir, name, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR && ++tries < kRetries);
    return fd;
}

// Nothing here logs or formats through the strict helpers (which log): the
// logger opens its files through this walk, under its own lock.

// path + "/" + name into path (PL_MAX_PATH bytes); false when it does not fit.
bool path_push(char *path, const char *name)
{
    const size_t n = strlen(path);
    const bool root = n == 1 && path[0] == '/';
    const int r = snprintf(path + n, PL_MAX_PATH - n, "%s%s", root ? "" : "/", name);
    return r >= 0 && static_cast<size_t>(r) < PL_MAX_PATH - n;
}

// The parent of an absolute path ("/" stays).
void path_pop(char *path)
{
    char *slash = strrchr(path, '/');
    if (slash == path)
        path[1] = '\0';
    else if (slash)
        *slash = '\0';
}

struct walker {
    int flags;
    os_walk *w;
    int cur = -1;          // the directory reached
    bool refused = false;  // a directory on the way is not trusted (OS_TRUST_PROBE goes on)

    // The walk ends with errno (its descriptors closed).
    int fail(int eno)
    {
        if (cur >= 0)
            close(cur);
        cur = -1;
        w->dir = -1;
        errno = eno;
        return -1;
    }
    // Checks the directory just reached; false when the walk ends there.
    bool check()
    {
        if (!(flags & OS_TRUST_DIRS) || refused)
            return true;
        struct stat st;
        if (fstat(cur, &st) != 0)
            return false;
        if (os_trust_dir_check(&st, w->path, w->why, sizeof w->why) == 0)
            return true;
        refused = true;
        errno = EPERM;
        return (flags & OS_TRUST_PROBE) != 0;
    }
    bool at_root()
    {
        if (cur >= 0)
            close(cur);
        cur = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
        snprintf(w->path, sizeof w->path, "/");
        return cur >= 0 && check();
    }
    int done()
    {
        w->dir = cur;
        if (refused) {
            errno = EPERM;
            return -1;
        }
        return 0;
    }
    int last_name(const char *part)
    {
        snprintf(w->name, sizeof w->name, "%s", part);
        return done();
    }
    int run(const char *path);
};

int walker::run(const char *path)
{
    // What is still to be walked: the path, made absolute, and the targets
    // of the links met spliced in.
    char rest[2 * PL_MAX_PATH];
    if (path[0] == '/') {
        if (!fits(snprintf(rest, sizeof rest, "%s", path), sizeof rest))
            return fail(ENAMETOOLONG);
    } else {
        char cwd[PL_MAX_PATH];
        if (!getcwd(cwd, sizeof cwd))
            return fail(errno);
        if (!fits(snprintf(rest, sizeof rest, "%s/%s", cwd, path), sizeof rest))
            return fail(ENAMETOOLONG);
    }
    if (!at_root())
        return fail(errno);
    int links = 0;
    size_t at = 0;
    for (;;) {
        while (rest[at] == '/')
            at++;
        if (!rest[at]) {
            if (flags & OS_TRUST_WHOLE)
                return done();
            return fail(EISDIR);
        }
        size_t end = at;
        while (rest[end] && rest[end] != '/')
            end++;
        if (end - at > NAME_MAX)
            return fail(ENAMETOOLONG);
        char part[NAME_MAX + 1];
        memcpy(part, rest + at, end - at);
        part[end - at] = '\0';
        at = end;
        while (rest[at] == '/')
            at++;
        const bool last = !rest[at] && !(flags & OS_TRUST_WHOLE);
        const bool dots = strcmp(part, "..") == 0;
        if (dots || strcmp(part, ".") == 0) {
            if (last)
                return fail(EISDIR);
            if (dots) {
                const int up = open_at(cur, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW);
                if (up < 0)
                    return fail(errno);
                close(cur);
                cur = up;
                path_pop(w->path);
                if (!check())
                    return fail(errno);
            }
            continue;
        }
        if (last && !(flags & OS_TRUST_FOLLOW))
            return last_name(part);
        // O_PATH with O_NOFOLLOW opens a link itself, so that it is seen.
        int fd = open_at(cur, part, O_PATH | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            if (last)
                return last_name(part);  // an absent file: the caller's open tells
            if ((flags & OS_TRUST_MAKE) && !refused) {
                if (mkdirat(cur, part, 0755) != 0 && errno != EEXIST)
                    return fail(errno);
                fd = open_at(cur, part, O_PATH | O_NOFOLLOW);
            }
        }
        if (fd < 0)
            return fail(errno);
        struct stat st;
        if (fstat(fd, &st) != 0) {
            os_close_keep_errno(fd);
            return fail(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if (!os_trust_owner(st.st_uid)) {
                close(fd);
                char what[PL_MAX_PATH + 32];
                if (last)
                    snprintf(what, sizeof what, "a symbolic link");
                else
                    snprintf(what, sizeof what, "symbolic link [%s%s%s]", w->path, strcmp(w->path, "/") ? "/" : "",
                             part);
                os_trust_owner_why(w->why, sizeof w->why, what, st.st_uid);
                return fail(EPERM);
            }
            char target[PL_MAX_PATH];
            const ssize_t n = readlinkat(fd, "", target, sizeof target);
            close(fd);
            if (n <= 0)
                return fail(n == 0 ? ENOENT : errno);
            if (n >= static_cast<ssize_t>(sizeof target))
                return fail(ENAMETOOLONG);
            if (++links > kMaxLinks)
                return fail(ELOOP);
            target[n] = '\0';
            char spliced[2 * PL_MAX_PATH];
            if (!fits(snprintf(spliced, sizeof spliced, "%s%s%s", target, rest[at] ? "/" : "", rest + at),
                      sizeof spliced))
                return fail(ENAMETOOLONG);
            memcpy(rest, spliced, sizeof rest);
            at = 0;
            if (target[0] == '/' && !at_root())
                return fail(errno);
            continue;
        }
        if (last || !S_ISDIR(st.st_mode)) {
            close(fd);
            if (!last)
                return fail(ENOTDIR);
            return last_name(part);  // the caller opens it and judges what it is
        }
        close(cur);
        cur = fd;
        if (!path_push(w->path, part))
            return fail(ENAMETOOLONG);
        if (!check())
            return fail(errno);
    }
}

} // namespace

bool os_trust_owner(unsigned uid)
{
    return uid == 0 || uid == geteuid();
}

void os_trust_owner_why(char *why, size_t size, const char *what, unsigned uid)
{
    if (why && size)
        snprintf(why, size, "%s owned by uid %u, neither root nor the effective user", what, uid);
}

int os_trust_dir_check(const struct stat *st, const char *path, char *why, size_t size)
{
    char what[PL_MAX_PATH + 16];
    snprintf(what, sizeof what, "directory [%s]", path ? path : "");
    if (!os_trust_owner(st->st_uid)) {
        os_trust_owner_why(why, size, what, st->st_uid);
        return -1;
    }
    if ((st->st_mode & (S_IWGRP | S_IWOTH)) && !(st->st_mode & S_ISVTX)) {
        if (why && size)
            snprintf(why, size, "%s writable by group or others, not sticky (mode %04o)", what,
                     (unsigned)(st->st_mode & 07777));
        return -1;
    }
    return 0;
}

int os_trust_walk(const char *path, int flags, os_walk *w)
{
    w->dir = -1;
    w->name[0] = '\0';
    w->path[0] = '\0';
    w->why[0] = '\0';
    if (!path || !path[0]) {
        errno = ENOENT;
        return -1;
    }
    walker k{flags, w};
    return k.run(path);
}

void os_walk_close(os_walk *w)
{
    if (w && w->dir >= 0) {
        os_close_keep_errno(w->dir);
        w->dir = -1;
    }
}
