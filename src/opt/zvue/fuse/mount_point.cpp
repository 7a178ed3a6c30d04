// Where and how the volume is mounted: the kernel's mount options, the
// mount table read for a directory, the checks and clean-up that make a
// directory the mount point, the unmount, and the abort of a connection that
// no longer answers. The lines logged are the mount's own (myfuse_mount).
#include "opt/zvue/fuse/mount_point.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>

#include "libpal/os/os_file.h"
#include "libpal/os/os_trust_walk.h"
#include "libpal/string/path.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

#define LOG_TAG "zvue"
#define LOG_SRC "src/opt/zvue/fuse/myfuse"

char g_mnt_dir[4096];

namespace {

// "key" or "key=..." as an item of a ","-list.
bool list_has_key(const char *list, const char *key)
{
    const size_t n = strlen(key);
    for (const char *p = list; *p;) {
        const char *end = strchr(p, ',');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len >= n && strncmp(p, key, n) == 0 && (len == n || p[n] == '='))
            return true;
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

// Decodes the octal escapes of a mountinfo field (\040 blank, \011 tab,
// \012 newline, \134 backslash) in place.
void mountinfo_unescape(char *s)
{
    char *w = s;
    for (char *r = s; *r;) {
        if (r[0] == '\\' && r[1] >= '0' && r[1] <= '3' && r[2] >= '0' && r[2] <= '7' && r[3] >= '0' &&
            r[3] <= '7') {
            *w++ = static_cast<char>((r[1] - '0') * 64 + (r[2] - '0') * 8 + (r[3] - '0'));
            r += 4;
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
}

// The n-th blank-separated field (from 0) of a line, cut in place; NULL
// when there are fewer.
char *field_at(char **save, char *line, int n)
{
    char *f = strtok_r(line, " \t\n", save);
    for (int i = 0; f && i < n; i++)
        f = strtok_r(nullptr, " \t\n", save);
    return f;
}

} // namespace

int myfuse_build_options(const char *options, int readonly, char *out, size_t size)
{
    if (str_safecopy(out, size, options ? options : "") != 0)
        return -1;
    int r = 0;
    if (str_list_has(out, ",", "rw")) {
        if (!readonly) {
            str_list_del(out, size, ",", "rw");
        } else {
            LOGW("VFS read-only Forced to read-only mount\n");
            r |= str_list_add(out, size, ",", "ro");
        }
    } else {
        r |= str_list_add(out, size, ",", "ro");
    }
    // A mount shared with other users is served by root and checks nothing
    // itself: the kernel must enforce the modes it shows.
    if (str_list_has(out, ",", "allow_other") && !str_list_has(out, ",", "default_permissions"))
        r |= str_list_add(out, size, ",", "default_permissions");
    if (!list_has_key(out, "subtype"))
        r |= str_list_add(out, size, ",", "subtype=zvue");
    if (!list_has_key(out, "max_read"))
        r |= str_list_add(out, size, ",", "max_read=131072");
    return r ? -1 : 0;
}

// The last entry of a mountinfo file whose mount point is dir: its type
// (into a buffer of 256 bytes). 1 found, 0 none, -1 when the file cannot be
// read.
static int mountinfo_last(const char *mountinfo, const char *dir, char *type_out)
{
    FILE *f = fopen(mountinfo, "re");
    if (!f)
        return -1;
    int found = 0;
    char line[8192];
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        if (len && line[len - 1] != '\n' && !feof(f)) {
            // Longer than any path of ours: not the directory; skip its rest.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            continue;
        }
        // "id parent major:minor root mount-point options [optional...] - type source super"
        unsigned dev_major = 0, dev_minor = 0;
        if (sscanf(line, "%*d %*d %u:%u", &dev_major, &dev_minor) != 2)
            continue;
        char *save = nullptr;
        char *mp = field_at(&save, line, 4);
        if (!mp)
            continue;
        mountinfo_unescape(mp);
        if (strcmp(mp, dir) != 0)
            continue;
        char *type = nullptr;
        for (char *p = strtok_r(nullptr, " \t\n", &save); p; p = strtok_r(nullptr, " \t\n", &save)) {
            if (strcmp(p, "-") == 0) {
                type = strtok_r(nullptr, " \t\n", &save);
                break;
            }
        }
        if (!type)
            continue;
        mountinfo_unescape(type);
        str_safecopy_trunc(type_out, 256, type);
        found = 1;
    }
    fclose(f);
    return found;
}

int myfuse_mount_kind(const char *mountinfo, const char *dir, char *fstype, size_t size)
{
    if (fstype && size)
        fstype[0] = '\0';
    char type[256];
    const int r = mountinfo_last(mountinfo, dir, type);
    if (r <= 0)
        return r < 0 ? -1 : MYFUSE_MNT_NONE;
    if (fstype && size)
        str_safecopy_trunc(fstype, size, type);
    return strcmp(type, "fuse.zvue") == 0 ? MYFUSE_MNT_ZVUE : MYFUSE_MNT_OTHER;
}

namespace {

// The mount this process makes: where (the parent of the mount directory,
// opened once, and the directory's name in it) and which (the device number
// of its file system and the FUSE connection's device descriptor). The
// kernel hands a freed device number (a FUSE connection's number) to the
// next mount, so the number tells our mount only while our connection
// lives; the connection is asked for that first.
struct own_mount {
    int parent = -1;           // the mount directory's parent (O_PATH)
    int dir = -1;              // the checked mount directory, from its preparation to the mount
    char name[NAME_MAX + 1] = "";
    char shown[PL_MAX_PATH] = "";  // the mount directory's path, as the kernel shows it
    dev_t dev = 0;             // the mount's device; 0 when there is none to take down
    int fuse_fd = -1;          // the connection's device (the FUSE library's descriptor)
    int ctl_dir = -1;          // the connection's control directory (O_PATH), opened by an abort
};

std::mutex g_own_lock;
own_mount g_own;

void close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// "/proc/self/fd/N[/name]": a descriptor's directory (and a name below it)
// for the calls that have no *at form (mount, umount2).
bool fd_path(char *out, size_t size, int fd, const char *name)
{
    const int n = name ? snprintf(out, size, "/proc/self/fd/%d/%s", fd, name)
                       : snprintf(out, size, "/proc/self/fd/%d", fd);
    return n > 0 && static_cast<size_t>(n) < size;
}

// The device of what the name in the parent shows now (the top mount on it),
// asked without a request to a FUSE file system (which may be our own, no
// longer served): 0 when it cannot be had.
dev_t name_dev(int parent, const char *name)
{
    struct statx stx;
    if (statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, 0, &stx) != 0)
        return 0;
    return makedev(stx.stx_dev_major, stx.stx_dev_minor);
}

// Our connection still exists: the kernel has not ended it (its device
// reports no error), or we aborted it ourselves and its control files still
// answer (they go with its file system, before its device number is
// freed; a file opened again, since they cannot be read twice). While it
// exists, its device number is no other mount's.
bool conn_alive(const own_mount &m)
{
    if (m.fuse_fd >= 0) {
        struct pollfd p = {m.fuse_fd, 0, 0};
        if (poll(&p, 1, 0) >= 0 && !(p.revents & (POLLERR | POLLNVAL)))
            return true;
    }
    if (m.ctl_dir < 0)
        return false;
    const int fd = openat(m.ctl_dir, "waiting", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char b[32];
    const ssize_t n = read(fd, b, sizeof b);
    close(fd);
    return n > 0;
}

// Takes our own mount down (a lazy detach), only while our connection
// exists and the mount directory's name shows it, on that name in the
// parent opened at the start, never through a link. 1 detached, 0 nothing of
// ours is mounted any more, -1 (reason in err) when it is there but cannot
// be taken down.
int detach_own(own_mount &m, char *err, size_t err_size)
{
    if (!m.dev || m.parent < 0)
        return 0;
    // What the name shows is looked at before the connection is asked: a
    // connection alive after the look had our number then, so the device
    // seen there was ours.
    const dev_t shown = name_dev(m.parent, m.name);
    if (!conn_alive(m)) {
        LOGD("the connection of [%s] was ended from outside: nothing to unmount\n", m.shown);
        m.dev = 0;
        return 0;
    }
    char at[64 + NAME_MAX];
    if (shown != m.dev || !fd_path(at, sizeof at, m.parent, m.name)) {
        LOGW("mount dir [%s] no longer shows this mount: not unmounted\n", m.shown);
        if (err)
            str_sprintf_s2(err, err_size, "mount dir [%s] no longer shows this mount", m.shown);
        return -1;
    }
    if (umount2(at, MNT_DETACH | UMOUNT_NOFOLLOW) != 0) {
        const int e = errno;
        ZV_LOG(L_WARN | +L_F_ERRNO, "umount2 [%s] error: ", m.shown);
        if (err)
            str_sprintf_s2(err, err_size, "unmount [%s] failed: %s", m.shown, strerror(e));
        return -1;
    }
    LOGD("detached [%s]\n", m.shown);
    m.dev = 0;
    return 1;
}

// Forgets the mount directory (its descriptors closed).
void forget(own_mount &m)
{
    close_fd(&m.parent);
    close_fd(&m.dir);
    close_fd(&m.ctl_dir);
    m.fuse_fd = -1;
    m.dev = 0;
    m.name[0] = '\0';
    m.shown[0] = '\0';
}

// a is b or below it.
bool path_within(const char *a, const char *b)
{
    const size_t n = strlen(b);
    if (n == 1 && b[0] == '/')
        return true;
    return strncmp(a, b, n) == 0 && (a[n] == '\0' || a[n] == '/');
}

// The served directory's absolute path with its links resolved; false when
// it cannot be had.
bool served_real(const char *served, char *out)
{
    char abs[PL_MAX_PATH];
    if (!path_absolute(served, nullptr, abs) || !abs[0])
        return false;
    char real[PL_MAX_PATH];
    return realpath(abs, real) && str_safecopy(out, PL_MAX_PATH, real) == 0;
}

// The mount directory's parent reached once from "/", following only links
// that root or the effective user made (anyone else's would choose where
// root mounts), the missing directories made on the way. 0 with the parent's
// descriptor and the last name in w, the shown path into out; -1 with err.
int reach_parent(const char *dir, os_walk *w, char *out, char *err, size_t err_size)
{
    char abs[PL_MAX_PATH];
    if (!path_absolute(dir, nullptr, abs) || !abs[0]) {
        str_sprintf_s2(err, err_size, "bad mount dir [%s]", dir);
        return -1;
    }
    path_fix(abs);
    path_del_sep_tail(abs);
    if (os_trust_walk(abs, OS_TRUST_MAKE, w) != 0) {
        const int e = errno;
        if (e == EPERM)
            str_sprintf_s2(err, err_size, "mount dir [%s] refused: %s", abs, w->why);
        else if (e == EISDIR)
            str_sprintf_s2(err, err_size, "bad mount dir [%s]", dir);
        else
            str_sprintf_s2(err, err_size, "%s", strerror(e));
        return -1;
    }
    const bool root = strcmp(w->path, "/") == 0;
    if (str_sprintf_s(out, PL_MAX_PATH, "%s%s%s", w->path, root ? "" : "/", w->name) >= PL_MAX_PATH) {
        os_walk_close(w);
        str_sprintf_s2(err, err_size, "mount dir [%s] too long", dir);
        return -1;
    }
    return 0;
}

// The stale zvue mount on the name (its zvue gone: the kernel answers
// ENOTCONN) detached, on the name in the parent and never through a link;
// any other mount refused. 0, or -1 with err.
int clear_mount_dir(int parent, const char *name, const char *shown, const char *mountinfo, char *err,
                    size_t err_size)
{
    char type[256];
    const int kind = myfuse_mount_kind(mountinfo ? mountinfo : "/proc/self/mountinfo", shown, type, sizeof type);
    if (kind == MYFUSE_MNT_OTHER) {
        str_sprintf_s2(err, err_size,
                       "mount dir [%s] is already a mount point (%s); unmount it or choose another dir", shown,
                       type);
        return -1;
    }
    if (kind != MYFUSE_MNT_ZVUE)
        return 0;
    // Only a mount whose zvue is gone is replaced; a live one is refused
    // like any other mount.
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOTCONN) {
        str_sprintf_s2(err, err_size, "mount dir [%s] is served by a running zvue; unmount it first", shown);
        return -1;
    }
    LOGW("detach stale zvue mount at [%s]\n", shown);
    char at[64 + NAME_MAX];
    if (!fd_path(at, sizeof at, parent, name) || umount2(at, MNT_DETACH | UMOUNT_NOFOLLOW) != 0)
        ZV_LOG(L_WARN | +L_F_ERRNO, "umount2 [%s] error: ", shown);
    return 0;
}

// The last name made a directory when missing and opened: a real directory,
// never a link. The descriptor, or -1 with err.
int open_mount_dir(int parent, const char *name, const char *shown, char *err, size_t err_size)
{
    if (mkdirat(parent, name, 0755) != 0 && errno != EEXIST) {
        str_sprintf_s2(err, err_size, "%s", strerror(errno));
        return -1;
    }
    const int fd = openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        str_sprintf_s2(err, err_size, "mount dir [%s]: %s", shown, strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        str_sprintf_s2(err, err_size, "mount dir [%s] is a symbolic link; give the directory itself", shown);
        close(fd);
        return -1;
    }
    // A file in the way (the archive being served, say) is named as such,
    // not as the refusal to make a directory there.
    if (!S_ISDIR(st.st_mode)) {
        str_sprintf_s2(err, err_size, "mount dir [%s] is not a directory", shown);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int myfuse_prepare_mount_dir(const char *dir, const char *served, const char *mountinfo, char *out, char *err,
                             size_t err_size)
{
    std::lock_guard<std::mutex> hold(g_own_lock);
    forget(g_own);
    os_walk w;
    if (reach_parent(dir, &w, out, err, err_size) != 0)
        return -1;
    int rc = -1;
    char src[PL_MAX_PATH];
    if (served && served_real(served, src) && (path_within(out, src) || path_within(src, out))) {
        // The serving thread would wait for itself: a request for the mount
        // would reach the served directory through the mount again.
        str_sprintf_s2(err, err_size,
                       "mount dir [%s] and the served directory [%s] overlap; choose a mount dir outside it", out,
                       src);
    } else if (clear_mount_dir(w.dir, w.name, out, mountinfo, err, err_size) == 0) {
        const int fd = open_mount_dir(w.dir, w.name, out, err, err_size);
        if (fd >= 0) {
            g_own.parent = w.dir;
            w.dir = -1;
            g_own.dir = fd;
            str_safecopy(g_own.name, sizeof g_own.name, w.name);
            str_safecopy(g_own.shown, sizeof g_own.shown, out);
            rc = 0;
        }
    }
    os_walk_close(&w);
    return rc;
}

int myfuse_mount_target(char *out, size_t size)
{
    std::lock_guard<std::mutex> hold(g_own_lock);
    return g_own.dir >= 0 && fd_path(out, size, g_own.dir, nullptr) ? 0 : -1;
}

void myfuse_mount_made(int fuse_fd)
{
    std::lock_guard<std::mutex> hold(g_own_lock);
    struct stat under;
    const bool have_under = g_own.dir >= 0 && fstat(g_own.dir, &under) == 0;
    close_fd(&g_own.dir);
    g_own.fuse_fd = fuse_fd;
    // What the name shows now is the new mount (the directory below it
    // shows another device); else it is not ours to take down by name.
    const dev_t dev = g_own.parent >= 0 ? name_dev(g_own.parent, g_own.name) : 0;
    if (dev && have_under && dev != under.st_dev && major(dev) == 0) {
        g_own.dev = dev;
    } else {
        g_own.dev = 0;
        LOGW("mount dir [%s] does not show the new mount\n", g_own.shown);
    }
}

void myfuse_mount_ended(void)
{
    std::lock_guard<std::mutex> hold(g_own_lock);
    detach_own(g_own, nullptr, 0);
    forget(g_own);
}

int myfuse_remove_mount_point(void)
{
    LOGD("==>\n");
    std::lock_guard<std::mutex> hold(g_own_lock);
    if (g_mnt_dir[0])
        LOGD("fuse_unmount mnt_dir=%s\n", g_mnt_dir);
    g_mnt_dir[0] = '\0';
    return detach_own(g_own, nullptr, 0) < 0 ? -1 : 0;
}

int myfuse_unmount(char *err)
{
    LOGD("==>\n");
    std::lock_guard<std::mutex> hold(g_own_lock);
    g_mnt_dir[0] = '\0';
    return detach_own(g_own, err, err ? MYFUSE_UNMOUNT_ERR_SIZE : 0) < 0 ? -1 : 0;
}

// The control file system is mounted here when it is not yet. The control
// directory is opened first and used only when the connection still lives
// after that: it is then its own.
int myfuse_conn_abort(void)
{
    std::lock_guard<std::mutex> hold(g_own_lock);
    if (!g_own.dev || !conn_alive(g_own))
        return -1;
    char ctl[128];
    snprintf(ctl, sizeof ctl, "/sys/fs/fuse/connections/%u", minor(g_own.dev));
    if (access(ctl, F_OK) != 0)
        mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);
    const int dir = open(ctl, O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int abort_fd = dir >= 0 ? openat(dir, "abort", O_WRONLY | O_CLOEXEC) : -1;
    if (abort_fd < 0 || !conn_alive(g_own)) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "open [%s/abort] error: ", ctl);
        if (dir >= 0)
            close(dir);
        if (abort_fd >= 0)
            close(abort_fd);
        return -1;
    }
    const bool ok = write(abort_fd, "1", 1) == 1;
    close(abort_fd);
    close_fd(&g_own.ctl_dir);
    g_own.ctl_dir = dir;
    LOGW("FUSE connection %u of [%s] aborted\n", minor(g_own.dev), g_own.shown);
    return ok ? 0 : -1;
}
