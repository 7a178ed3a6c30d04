// Path operations: status queries in the portable stat record, directories,
// removal, renaming, links, attributes by path and creation with attributes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_util.h"
#include "libpal/os/os_stat.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file"

namespace {

// A strict, normalised copy of a path; false (ENAMETOOLONG) when it does not
// fit.
bool fixed_copy(const char *path, char (&out)[PL_MAX_PATH])
{
    if (!path || str_safecopy(out, sizeof out, path) != 0) {
        errno = path ? ENAMETOOLONG : EINVAL;
        out[0] = '\0';
        return false;
    }
    path_fix(out);
    return true;
}

bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

struct timespec ts_of(const os_timespec &t)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(t.sec);
    ts.tv_nsec = static_cast<long>(t.nsec);
    return ts;
}

int set_times_at(const char *path, const os_file_times *t, int flags)
{
    PL_CHECK(path != NULL && t != NULL, -1);
    const struct timespec ts[2] = {ts_of(t->atime), ts_of(t->mtime)};
    return utimensat(AT_FDCWD, path, ts, flags);
}

// The times of an attribute record: its three seconds with nanoseconds 0;
// a time of 0 is one the record does not give, and is left as it is.
os_timespec attr_time(uint64_t sec)
{
    return {static_cast<int64_t>(sec), sec ? 0u : OS_TIME_OMIT};
}

os_file_times attr_times(const pl_file_attr *a)
{
    return {attr_time(a->atime), attr_time(a->mtime), attr_time(a->ctime)};
}

// Mode and owner an attribute record asks for.
void attr_mode_owner(const pl_file_attr *a, mode_t *mode, uid_t *uid, gid_t *gid)
{
    const bool alt = a->kind & PL_KIND_NO_MODE;
    *mode = static_cast<mode_t>((alt ? a->alt_mode : a->mode) & 07777);
    *uid = a->uid;
    *gid = a->gid;
    if (alt && a->uid == 0 && a->gid == 0) {
        *uid = geteuid();
        *gid = getegid();
    }
}

} // namespace

// ---- status and conversion ----

void os_stat_2_pl(const struct stat *s, pl_stat_rec *st)
{
    st->kind = S_ISDIR(s->st_mode) ? PL_KIND_DIR : PL_KIND_FILE;
    if (S_ISLNK(s->st_mode))
        st->kind |= PL_KIND_LINK;
    st->mode = s->st_mode;
    st->uid = s->st_uid;
    st->gid = s->st_gid;
    st->size = static_cast<uint64_t>(s->st_size);
    st->atime = {static_cast<int64_t>(s->st_atim.tv_sec), static_cast<uint32_t>(s->st_atim.tv_nsec)};
    st->mtime = {static_cast<int64_t>(s->st_mtim.tv_sec), static_cast<uint32_t>(s->st_mtim.tv_nsec)};
    st->ctime = {static_cast<int64_t>(s->st_ctim.tv_sec), static_cast<uint32_t>(s->st_ctim.tv_nsec)};
    st->nlink = s->st_nlink;
    st->dev = s->st_dev;
    st->rdev = s->st_rdev;
    st->ino = s->st_ino;
    st->blksize = static_cast<int64_t>(s->st_blksize);
    st->blocks = static_cast<uint64_t>(s->st_blocks);
}

void pl_stat_2_os(const pl_stat_rec *st, struct stat *s)
{
    memset(s, 0, sizeof *s);
    if (st->kind & PL_KIND_NO_MODE)
        s->st_mode = (st->kind & 0xff) == PL_KIND_DIR ? 16893 : 33277;
    else
        s->st_mode = st->mode;
    s->st_uid = st->uid;
    s->st_gid = st->gid;
    s->st_size = static_cast<off_t>(st->size);
    s->st_atim = ts_of(st->atime);
    s->st_mtim = ts_of(st->mtime);
    s->st_ctim = ts_of(st->ctime);
    s->st_nlink = static_cast<nlink_t>(st->nlink);
    s->st_dev = st->dev;
    s->st_rdev = st->rdev;
    s->st_ino = st->ino;
    s->st_blksize = static_cast<blksize_t>(st->blksize);
    s->st_blocks = static_cast<blkcnt_t>(st->blocks);
}

void pl_statfs_2_os(const pl_statfs_rec *fs, struct statvfs *s)
{
    memset(s, 0, sizeof *s);
    s->f_bsize = fs->bsize;
    s->f_frsize = fs->frsize;
    s->f_blocks = fs->blocks;
    s->f_bfree = fs->bfree;
    s->f_bavail = fs->bavail;
    s->f_files = fs->files;
    s->f_ffree = fs->ffree;
    s->f_favail = fs->favail;
    s->f_fsid = fs->fsid;
    s->f_flag = fs->flag;
    s->f_namemax = fs->namemax;
}

int os_stat2(const char *path, pl_stat_rec *st)
{
    struct stat s;
    if (!path || stat(path, &s) != 0)
        return -1;
    os_stat_2_pl(&s, st);
    return 0;
}

int os_lstat2(const char *path, pl_stat_rec *st)
{
    struct stat s;
    if (!path || lstat(path, &s) != 0)
        return -1;
    os_stat_2_pl(&s, st);
    return 0;
}

int os_lstat_info(const char *path, int link_flags, pl_dir_entry *e)
{
    char p[PL_MAX_PATH];
    if (!fixed_copy(path, p))
        return -1;
    path_del_sep_tail(p);
    if (os_lstat2(p, &e->st) != 0)
        return -1;
    str_safecopy_trunc(e->name, sizeof e->name, path_basename(p));
    if (e->st.kind & PL_KIND_LINK) {
        if (link_flags & 1)
            os_readlink(p, e->link, sizeof e->link);
        else if (link_flags & 2)
            os_readlink_full(p, e->link, sizeof e->link);
    }
    return 0;
}

int os_is_dir(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int os_is_same_file(const char *a, const char *b)
{
    pl_stat_rec sa, sb;
    if (os_stat2(a, &sa) != 0 || os_stat2(b, &sb) != 0)
        return 0;
    return sa.dev == sb.dev && sa.ino == sb.ino ? 1 : 0;
}

// ---- directories ----

int os_mkdir(const char *path, mode_t mode)
{
    switch (os_is_dir(path)) {
    case 1:
        return 0;
    case 0:
        errno = EACCES;
        return -1;
    default:
        return path ? mkdir(path, mode) : -1;
    }
}

int os_mkdir2(const char *path)
{
    return os_mkdir(path, 0755);
}

int os_mkdirs(const char *path)
{
    char p[PL_MAX_PATH];
    if (!fixed_copy(path, p))
        return -1;
    for (size_t i = 1; p[i]; i++) {
        if (!is_sep(p[i]))
            continue;
        const char sep = p[i];
        p[i] = '\0';
        const bool missing = access(p, F_OK) != 0;
        const int r = missing ? os_mkdir2(p) : 0;
        p[i] = sep;
        if (r != 0)
            return -1;
    }
    return os_mkdir2(p);
}

int os_mkdirs_parent(const char *path)
{
    char p[PL_MAX_PATH];
    if (!fixed_copy(path, p))
        return -1;
    char *last = nullptr;
    for (char *c = p; *c; c++)
        if (is_sep(*c))
            last = c;
    if (!last)
        return -1;
    *last = '\0';
    if (!p[0])
        return 0; // the parent is the root
    return os_mkdirs(p);
}

int os_rmdir(const char *path)
{
    return rmdir(path);
}

int os_rmdir2(const char *path, int flag)
{
    return rmdir(path);
}

// ---- removal and renaming ----

int os_remove(const char *path)
{
    return remove(path);
}

int os_remove2(const char *path, int flag)
{
    return remove(path);
}

int os_remove_zz(const char *zz)
{
    const char *part[3] = {};
    const int n = zz ? str_split_zz(zz, part, 3, nullptr) : -1;
    if (n <= 0) {
        os_errno_set_verr(VERR_INVALID_PARAMETER);
        return -1;
    }
    if (n == 1)
        return os_remove(part[0]);
    if (strcmp(part[1], "X") == 0)
        return os_lremovexattr(part[0], n > 2 ? part[2] : "");
    os_errno_set_verr(VERR_NOT_SUPPORTED);
    return -1;
}

int os_unlink(const char *path)
{
    return unlink(path);
}

int os_rename(const char *from, const char *to)
{
    return rename(from, to);
}

int os_rename2(const char *from, const char *to, int replace)
{
    if (!replace && os_is_file(to) >= 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

// ---- links and nodes ----

int os_link(const char *existing, const char *path)
{
    return link(existing, path);
}

int os_symlink(const char *target, const char *path)
{
    return symlink(target, path);
}

int os_symlink_attr(const char *target, const char *path, int is_dir, const pl_file_attr *attr)
{
    if (symlink(target, path) != 0)
        return -1;
    return attr ? os_path_set_attr(path, attr) : 0;
}

int os_mknod(const char *path, mode_t mode, dev_t dev)
{
    return mknod(path, mode, dev);
}

int os_mkfifo(const char *path, mode_t mode)
{
    return mkfifo(path, mode);
}

// ---- attributes by path ----

int os_chmod(const char *path, mode_t mode)
{
    return chmod(path, mode);
}

int os_lchmod(const char *path, mode_t mode)
{
    return fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW);
}

int os_chown(const char *path, uid_t uid, gid_t gid)
{
    return chown(path, uid, gid);
}

int os_lchown(const char *path, uid_t uid, gid_t gid)
{
    return lchown(path, uid, gid);
}

int os_truncate(const char *path, uint64_t len)
{
    if (len > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    return truncate(path, static_cast<off_t>(len)) == 0 ? 0 : -1;
}

int os_utimes(const char *path, const os_file_times *t)
{
    return set_times_at(path, t, 0);
}

int os_lutimes(const char *path, const os_file_times *t)
{
    return set_times_at(path, t, AT_SYMLINK_NOFOLLOW);
}

mode_t os_umask(mode_t mask)
{
    return umask(mask);
}

int os_path_nop(const void *a, const void *b)
{
    return 0;
}

// ---- creation with attributes ----

int os_file_set_attr(os_file *f, const pl_file_attr *attr)
{
    PL_CHECK(f != NULL && attr != NULL, -1);
    mode_t mode;
    uid_t uid;
    gid_t gid;
    attr_mode_owner(attr, &mode, &uid, &gid);
    os_file_chmod(f, mode);
    os_file_chown(f, uid, gid);
    const os_file_times t = attr_times(attr);
    return os_file_set_times(f, &t) == 1 ? 0 : -1;
}

int os_path_set_attr(const char *path, const pl_file_attr *attr)
{
    PL_CHECK(path != NULL && attr != NULL, -1);
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    attr_mode_owner(attr, &mode, &uid, &gid);
    // chmod and chown would reach through a link to its target, which may
    // lie anywhere: a link keeps its mode and gets only its own owner.
    if (!S_ISLNK(st.st_mode))
        chmod(path, mode);
    lchown(path, uid, gid);
    const os_file_times t = attr_times(attr);
    return os_lutimes(path, &t);
}

int os_create_file_or_dir(const char *path, const pl_file_attr *attr)
{
    PL_CHECK(path != NULL && attr != NULL, -1);
    if ((attr->kind & 0x1ff) == PL_KIND_DIR) {
        if (os_mkdirs(path) != 0)
            return -1;
        os_path_set_attr(path, attr);
        return 0;
    }
    if (attr->kind & PL_KIND_LINK) {
        if ((attr->kind & 0xff) == PL_KIND_DIR)
            rmdir(path);
        else
            os_remove(path);
        if (attr->kind & PL_KIND_JUNCTION) {
            LOGE("os_create_junction [%s]->[%s] error: not supported", path, attr->link ? attr->link : "");
            os_errno_set_verr(VERR_NOT_SUPPORTED);
            return -1;
        }
        PL_CHECK(attr->link != NULL, (errno = EINVAL, -1));
        return os_symlink_attr(attr->link, path, (attr->kind & 0xff) == PL_KIND_DIR, attr);
    }
    // A symbolic link standing at the path is replaced, never opened: opening
    // it with truncation would empty its target, wherever that lies.
    struct stat lst;
    if (lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode) && unlink(path) != 0)
        return -1;
    os_file *f = os_file_open(path, OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC | 0x40000);
    if (!f)
        return -1;
    os_file_set_attr(f, attr);
    os_file_close(f);
    return 0;
}

int os_create_zz(const char *zz, const pl_file_attr *attr)
{
    const char *part[3] = {};
    const int n = zz ? str_split_zz(zz, part, 3, nullptr) : -1;
    if (n == 1)
        return os_create_file_or_dir(part[0], attr);
    if (n >= 2 && strcmp(part[1], "S") == 0) {
        os_errno_set_verr(VERR_NOT_SUPPORTED);
        return -1;
    }
    if (n == 3 && strcmp(part[1], "X") == 0)
        return os_lsetxattr(part[0], part[2], "", 0, 0);
    os_errno_set_verr(VERR_INVALID_PARAMETER);
    return -1;
}

// ---- links read back ----

ssize_t os_readlink(const char *path, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, -1);
    const ssize_t n = readlink(path, buf, size - 1);
    if (n < 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return n;
}

int os_readlink_full(const char *path, char *buf, size_t size)
{
    char target[PL_MAX_PATH];
    if (os_readlink(path, target, sizeof target) < 0)
        return -1;
    if (target[0] == '/')
        return str_safecopy(buf, size, target) == 0 ? 0 : -1;
    char dir[PL_MAX_PATH];
    if (str_safecopy(dir, sizeof dir, path) != 0)
        return -1;
    path_dirname_sep(dir);
    path_build2(buf, size, dir, target);
    return buf[0] ? 0 : -1;
}

int os_path_resolve_link(const char *path, char *buf, size_t size)
{
    if (os_readlink_full(path, buf, size) != 0)
        str_safecopy(buf, size, path);
    return 0;
}

char *os_realpath(const char *path, char *buf, size_t size)
{
    char tmp[PATH_MAX];
    if (!path || !realpath(path, tmp))
        buf[0] = '\0';
    else
        str_safecopy(buf, size, tmp); // strict: a cut path leaves it empty
    return buf;
}

char *os_realpath2(const char *path, char *buf)
{
    return os_realpath(path, buf, PL_MAX_PATH);
}
