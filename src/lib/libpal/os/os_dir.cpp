#include "libpal/os/os_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_own_file.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file"

namespace {

// Reads up to n raw entries; stops early at the end.
void skip_entries(DIR *stream, uint64_t n)
{
    for (uint64_t i = 0; i < n; i++)
        if (!readdir(stream))
            break;
}

// A listing record over an open stream; it owns what it is given.
os_dir *fill(os_dir *d, DIR *stream, uint32_t flags, int fd, char *pattern, char *path, dev_t dev)
{
    d->stream = stream;
    d->flags = flags;
    d->fd = fd;
    d->pattern = pattern;
    d->path = path;
    d->dev = dev;
    d->position = 0;
    return d;
}

} // namespace

os_dir *os_dir_open(const char *path, const char *pattern, uint32_t flags)
{
    PL_CHECK(path != NULL, nullptr);
    char p[PL_MAX_PATH];
    if (str_safecopy(p, sizeof p, path) != 0)
        return nullptr;
    path_fix(p);
    struct stat st;
    if (lstat(p, &st) == 0 && S_ISLNK(st.st_mode)) {
        char target[PL_MAX_PATH];
        os_path_resolve_link(p, target, sizeof target);
        str_safecopy(p, sizeof p, target);
    }
    DIR *stream = opendir(p);
    if (!stream)
        return nullptr;
    int fd = -1;
    if (stat(p, &st) != 0 || (fd = open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
        const int eno = errno;
        closedir(stream);
        errno = eno;
        return nullptr;
    }
    auto *d = static_cast<os_dir *>(os_zalloc(sizeof(os_dir)));
    char *pat = pattern ? os_strdup(pattern) : nullptr;
    char *own = os_strdup(p);
    if (!d || !own || (pattern && !pat)) {
        os_free(d);
        os_free(pat);
        os_free(own);
        close(fd);
        closedir(stream);
        errno = ENOMEM;
        return nullptr;
    }
    return fill(d, stream, flags, fd, pat, own, st.st_dev);
}

os_dir *os_dir_open2(const char *path, const char *pattern)
{
    return os_dir_open(path, pattern, OS_DIR_LINK_RAW);
}

os_dir *os_dir_open_path(const char *path)
{
    return os_dir_open(path, nullptr, OS_DIR_LINK_RAW);
}

os_dir *os_dir_open_fd(int fd, const char *pattern)
{
    PL_CHECK(fd >= 0, (errno = EBADF, nullptr));
    struct stat st;
    auto *d = static_cast<os_dir *>(os_zalloc(sizeof(os_dir)));
    char *pat = pattern ? os_strdup(pattern) : nullptr;
    DIR *stream = nullptr;
    if (!d || (pattern && !pat) || fstat(fd, &st) != 0 || !(stream = fdopendir(fd))) {
        const int eno = d && (!pattern || pat) ? errno : ENOMEM;
        os_free(d);
        os_free(pat);
        close(fd);
        errno = eno;
        return nullptr;
    }
    return fill(d, stream, OS_DIR_LINK_RAW, -1, pat, nullptr, st.st_dev);
}

pl_dir_entry *os_dir_read(os_dir *d)
{
    PL_CHECK(d != NULL, nullptr);
    pl_dir_entry *e = &d->entry;
    errno = 0;
    os_free(e->xattr);
    e->xattr = nullptr;
    e->link[0] = '\0';
    struct dirent *de;
    for (;;) {
        de = readdir(d->stream);
        if (!de)
            return nullptr;
        d->position++;
        if (!d->pattern || pl_glob_match_list_case(de->d_name, d->pattern))
            break;
    }
    memset(&e->st, 0, sizeof e->st);
    str_safecopy_trunc(e->name, sizeof e->name, de->d_name);
    uint32_t kind = de->d_type == DT_DIR ? PL_KIND_DIR : PL_KIND_FILE;
    // Entries are looked at relative to the listed directory; the full path
    // is built only for what needs one (links as full paths, attributes).
    const int dfd = dirfd(d->stream);
    char full[PL_MAX_PATH];
    if (d->path)
        path_build(full, d->path, e->name);

    struct stat st;
    bool have_lstat = false;
    unsigned char type = de->d_type;
    if (type == DT_UNKNOWN) { // file systems that do not report the type
        have_lstat = fstatat(dfd, e->name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (have_lstat)
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        kind = type == DT_DIR ? PL_KIND_DIR : PL_KIND_FILE;
    }
    if (type == DT_LNK) {
        if (!(d->flags & OS_DIR_LINK_RAW) && (d->flags & OS_DIR_LINK_FULL) && d->path) {
            os_readlink_full(full, e->link, sizeof e->link);
        } else if (d->flags & (OS_DIR_LINK_RAW | OS_DIR_LINK_FULL)) {
            const ssize_t n = readlinkat(dfd, e->name, e->link, sizeof e->link - 1);
            e->link[n < 0 ? 0 : n] = '\0';
        }
        struct stat target;
        if (fstatat(dfd, e->name, &target, 0) == 0)
            kind = S_ISDIR(target.st_mode) ? PL_KIND_DIR : PL_KIND_FILE;
        kind |= PL_KIND_LINK;
    }
    if ((d->flags & OS_DIR_XATTR) && d->path)
        e->xattr = os_get_file_xattr_info(full);
    if (!have_lstat && fstatat(dfd, e->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        e->st.kind = kind;
        return e;
    }
    if (S_ISDIR(st.st_mode)) {
        if (static_cast<uint64_t>(st.st_dev) != d->dev) {
            kind |= PL_KIND_LINK; // a mount point is shown as a link
            str_safecopy(e->link, sizeof e->link, ".");
        }
    } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size)) {
        kind |= PL_KIND_SPARSE;
    }
    os_stat_2_pl(&st, &e->st);
    e->st.kind = kind;
    return e;
}

int os_dir_seek(os_dir *d, uint64_t position)
{
    PL_CHECK(d != NULL, -1);
    errno = 0;
    if (position == d->position)
        return 0;
    if (position > d->position) {
        skip_entries(d->stream, position - d->position);
    } else {
        rewinddir(d->stream);
        skip_entries(d->stream, position);
    }
    d->position = position;
    return 0;
}

uint64_t os_dir_tell(const os_dir *d)
{
    return d ? d->position : 0;
}

const char *os_dir_path(const os_dir *d)
{
    return d ? d->path : nullptr;
}

int os_dir_close(os_dir *d)
{
    if (!d)
        return 0;
    os_free(d->entry.xattr);
    if (d->fd >= 0)
        close(d->fd);
    if (d->stream)
        closedir(d->stream);
    os_free(d->pattern);
    os_free(d->path);
    os_free(d);
    return 0;
}

int os_dir_keep_newest(const char *dir, const char *pattern, int count)
{
    return os_dir_keep_newest_if(dir, pattern, count, nullptr, nullptr);
}

int os_dir_keep_newest_if(const char *dir, const char *pattern, int count, os_dir_take take, void *ctx)
{
    os_dir *d = os_dir_open2(dir, pattern);
    if (!d)
        return -1;
    str_vector *names = str_vector_new(SV_F_COPY | SV_F_KIND_STR);
    if (!names) {
        os_dir_close(d);
        return -1;
    }
    bool complete = true;
    while (const pl_dir_entry *e = os_dir_read(d)) {
        if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0)
            continue;
        if (take) {
            char full[PL_MAX_PATH];
            path_build(full, dir, e->name);
            if (!full[0] || !take(full, ctx))
                continue;
        }
        if (str_vector_push_back(names, e->name) != 0)
            complete = false;
    }
    os_dir_close(d);
    // Without every name the oldest are not known: remove nothing.
    if (!complete) {
        str_vector_free(names);
        return -1;
    }
    if (count >= 0 && names->count > count) {
        str_vector_sort(names);
        const int drop = names->count - count;
        for (int i = 0; i < drop; i++) {
            char full[PL_MAX_PATH];
            path_build(full, dir, names->items[i]);
            if (full[0])
                os_own_remove(full);
        }
    }
    str_vector_free(names);
    return 0;
}
