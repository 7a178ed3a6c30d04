// Where and how the volume is mounted: the kernel's mount options, the
// mount table read for a directory, the checks and clean-up that make a
// directory the mount point, the unmount, and the abort of a connection that
// no longer answers. The lines logged are the mount's own (myfuse_mount).
#define FUSE_USE_VERSION 27
#include "opt/zvue/fuse/mount_point.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/os/os_file.h"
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
// (into a buffer of 256 bytes) and its device. 1 found, 0 none, -1 when the
// file cannot be read.
static int mountinfo_last(const char *mountinfo, const char *dir, char *type_out, unsigned *major_out,
                          unsigned *minor_out)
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
        unsigned major = 0, minor = 0;
        if (sscanf(line, "%*d %*d %u:%u", &major, &minor) != 2)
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
        *major_out = major;
        *minor_out = minor;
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
    unsigned major, minor;
    const int r = mountinfo_last(mountinfo, dir, type, &major, &minor);
    if (r <= 0)
        return r < 0 ? -1 : MYFUSE_MNT_NONE;
    if (fstype && size)
        str_safecopy_trunc(fstype, size, type);
    return strcmp(type, "fuse.zvue") == 0 ? MYFUSE_MNT_ZVUE : MYFUSE_MNT_OTHER;
}

int myfuse_conn_id(const char *mountinfo, const char *dir)
{
    char type[256];
    unsigned major, minor;
    if (mountinfo_last(mountinfo, dir, type, &major, &minor) != 1 || strncmp(type, "fuse", 4) != 0 || major != 0)
        return -1;
    return static_cast<int>(minor);
}

// The absolute form of the directory with links resolved as far as the
// file system lets us: a dead FUSE mount cannot be resolved itself, so then
// only its parent is.
static int mount_dir_absolute(const char *dir, char *out)
{
    char abs[PL_MAX_PATH];
    if (!path_absolute(dir, nullptr, abs) || !abs[0])
        return -1;
    path_fix(abs);
    path_del_sep_tail(abs);
    char real[PL_MAX_PATH];
    if (realpath(abs, real)) {
        str_safecopy(out, PL_MAX_PATH, real);
        return 0;
    }
    char parent[PL_MAX_PATH];
    str_safecopy(parent, sizeof parent, abs);
    const char *base = path_basename(abs);
    path_dirname(parent);
    if (!parent[0])
        str_safecopy(parent, sizeof parent, "/");
    if (realpath(parent, real) && path_build2(out, PL_MAX_PATH, real, base)[0])
        return 0;
    return str_safecopy(out, PL_MAX_PATH, abs) == 0 ? 0 : -1;
}

// a is b or below it.
static bool path_within(const char *a, const char *b)
{
    const size_t n = strlen(b);
    if (n == 1 && b[0] == '/')
        return true;
    return strncmp(a, b, n) == 0 && (a[n] == '\0' || a[n] == '/');
}

int myfuse_prepare_mount_dir(const char *dir, const char *served, const char *mountinfo, char *out, char *err,
                             size_t err_size)
{
    if (mount_dir_absolute(dir, out) != 0) {
        str_sprintf_s2(err, err_size, "bad mount dir [%s]", dir);
        return -1;
    }
    if (served) {
        // The serving thread would wait for itself: a request for the mount
        // would reach the served directory through the mount again.
        char src[PL_MAX_PATH];
        if (mount_dir_absolute(served, src) == 0 && (path_within(out, src) || path_within(src, out))) {
            str_sprintf_s2(err, err_size,
                           "mount dir [%s] and the served directory [%s] overlap; choose a mount dir outside it",
                           out, src);
            return -1;
        }
    }
    char type[256];
    int kind = myfuse_mount_kind(mountinfo ? mountinfo : "/proc/self/mountinfo", out, type, sizeof type);
    if (kind == MYFUSE_MNT_OTHER) {
        str_sprintf_s2(err, err_size,
                       "mount dir [%s] is already a mount point (%s); unmount it or choose another dir", out,
                       type);
        return -1;
    }
    if (kind == MYFUSE_MNT_ZVUE) {
        // Only a mount whose zvue is gone (the kernel answers ENOTCONN) is
        // replaced; a live one is refused like any other mount.
        struct stat st;
        if (stat(out, &st) == 0 || errno != ENOTCONN) {
            str_sprintf_s2(err, err_size, "mount dir [%s] is served by a running zvue; unmount it first", out);
            return -1;
        }
        LOGW("detach stale zvue mount at [%s]\n", out);
        if (umount2(out, MNT_DETACH) != 0)
            ZV_LOG(L_WARN | +L_F_ERRNO, "umount2 [%s] error: ", out);
    }
    // A file in the way (the archive being served, say) is named as such,
    // not as the refusal to make a directory there.
    struct stat st;
    if (lstat(out, &st) == 0 && !S_ISDIR(st.st_mode)) {
        str_sprintf_s2(err, err_size, "mount dir [%s] is not a directory", out);
        return -1;
    }
    if (os_mkdirs(out) != 0) {
        str_sprintf_s2(err, err_size, "%s", strerror(errno));
        return -1;
    }
    return 0;
}

int myfuse_remove_mount_point(void)
{
    LOGD("==>\n");
    if (g_mnt_dir[0]) {
        char dir[sizeof g_mnt_dir];
        str_safecopy(dir, sizeof dir, g_mnt_dir);
        g_mnt_dir[0] = '\0';
        LOGD("fuse_unmount mnt_dir=%s\n", dir);
        fuse_unmount(dir, nullptr);
    }
    return 0;
}

int myfuse_unmount(char *err)
{
    LOGD("==>\n");
    return myfuse_remove_mount_point();
}

// The control file system is mounted here when it is not yet.
int myfuse_conn_abort(const char *dir)
{
    const int id = myfuse_conn_id("/proc/self/mountinfo", dir);
    if (id < 0)
        return -1;
    char ctl[128];
    snprintf(ctl, sizeof ctl, "/sys/fs/fuse/connections/%d/abort", id);
    if (access(ctl, W_OK) != 0)
        mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);
    int fd = open(ctl, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "open [%s] error: ", ctl);
        return -1;
    }
    const bool ok = write(fd, "1", 1) == 1;
    close(fd);
    LOGW("FUSE connection %d of [%s] aborted\n", id, dir);
    return ok ? 0 : -1;
}
