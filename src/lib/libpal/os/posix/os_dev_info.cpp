// Volumes and devices: nearest existing path, mount directories and entries,
// volume sizes, type and label, and disk models.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <linux/hdreg.h>
#include <mntent.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_dev_info"

namespace {

char g_root[1024];

// "<root><path>" into out.
const char *rooted(const char *path, char *out, size_t size)
{
    str_sprintf_s(out, size, "%s%s", g_root, path);
    return out;
}

// Opens /etc/mtab, or /proc/mounts when that cannot be opened.
FILE *open_mounts(void)
{
    FILE *f = setmntent("/etc/mtab", "r");
    return f ? f : setmntent("/proc/mounts", "r");
}

// Copies at most n characters, then trims blanks at both ends.
void copy_trim(char *dst, size_t size, const char *src, size_t n)
{
    size_t k = n < size - 1 ? n : size - 1;
    memcpy(dst, src, k);
    dst[k] = '\0';
    char *t = str_trim(dst);
    if (t != dst)
        memmove(dst, t, strlen(t) + 1);
}

void model_ata(int fd, char *buf, size_t size, const char *dev)
{
    LOGV("fd=%d name=%s\n", fd, dev);
    struct hd_driveid id;
    memset(&id, 0, sizeof id);
    int r = ioctl(fd, HDIO_GET_IDENTITY, &id);
    LOGV("HDIO_GET_IDENTITY ret=%d [%s]\n", r, dev);
    if (r != 0)
        return;
    char model[41], serial[20];
    copy_trim(model, sizeof model, reinterpret_cast<const char *>(id.model), 40);
    copy_trim(serial, sizeof serial, reinterpret_cast<const char *>(id.serial_no), 19);
    bool alnum = serial[0] != '\0';
    for (const char *c = serial; *c; c++)
        if (!isalnum((unsigned char)*c))
            alnum = false;
    char tmp1[64];
    if (alnum)
        str_sprintf_s(tmp1, sizeof tmp1, "%s|%s", model, serial);
    else
        str_safecopy_trunc(tmp1, sizeof tmp1, model);
    LOGV("tmp1=%s\n", tmp1);
    str_safecopy_trunc(buf, size, tmp1);
}

void model_scsi(int fd, char *buf, size_t size, const char *dev)
{
    int ver = 0;
    int r = ioctl(fd, SG_GET_VERSION_NUM, &ver);
    LOGV("SG_GET_VERSION_NUM ret=%d [%s]\n", r, dev);
    if (r != 0 || ver < 30000)
        return;
    unsigned char cdb[6] = {0x12, 0, 0, 0, 96, 0};
    unsigned char data[96] = {};
    unsigned char sense[32] = {};
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.mx_sb_len = sizeof sense;
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.dxfer_len = sizeof data;
    io.dxferp = data;
    io.cmdp = cdb;
    io.sbp = sense;
    io.timeout = 20000;
    if (ioctl(fd, SG_IO, &io) != 0 || (io.info & SG_INFO_OK_MASK) != SG_INFO_OK)
        return;
    char vendor[9], product[17], rev[5];
    copy_trim(vendor, sizeof vendor, reinterpret_cast<const char *>(data + 8), 8);
    copy_trim(product, sizeof product, reinterpret_cast<const char *>(data + 16), 16);
    copy_trim(rev, sizeof rev, reinterpret_cast<const char *>(data + 32), 4);
    LOGV("1: %s\n", vendor);
    LOGV("2: %s\n", product);
    LOGV("3: %s\n", rev);
    str_sprintf_s(buf, size, "%s-%s", vendor, product);
}

// First line (at most 254 characters) of a sysfs attribute, trimmed.
void read_device_sysfs_file(const char *base, const char *attr, char *out, size_t size)
{
    LOGV("read_device_sysfs_file ==>\n");
    out[0] = '\0';
    char rel[512], path[1600];
    str_sprintf_s(rel, sizeof rel, "/sys/block/%s/device/%s", base, attr);
    FILE *f = fopen(rooted(rel, path, sizeof path), "r");
    if (!f)
        return;
    char line[256];
    if (fgets(line, 255, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        copy_trim(out, size, line, strlen(line));
    }
    fclose(f);
}

void model_sysfs(char *buf, size_t size, const char *dev)
{
    const char *base = strrchr(dev, '/');
    base = base ? base + 1 : dev;
    char vendor[256], model[256], rev[256];
    read_device_sysfs_file(base, "vendor", vendor, sizeof vendor);
    read_device_sysfs_file(base, "model", model, sizeof model);
    read_device_sysfs_file(base, "rev", rev, sizeof rev);
    str_safecopy_trunc(buf, size, model);
}

void model_mtd(char *buf, size_t size, const char *dev)
{
    const char *p = strstr(dev, "mtdblock");
    if (!p)
        return;
    LOGV("/proc/mtd ==>\n");
    char want[64];
    str_sprintf_s(want, sizeof want, "mtd%s:", p + 8);
    LOGV("/dev/mtd dev_name=[%s]\n", want);
    char path[1100];
    FILE *f = fopen(rooted("/proc/mtd", path, sizeof path), "r");
    if (!f) {
        LOGV("open /proc/mtd failed\n");
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, want, strlen(want)) != 0)
            continue;
        // "mtdN: size erasesize "name"": the third field after the label.
        char *save = nullptr;
        strtok_r(line, " \t\r\n", &save);
        char *field = nullptr;
        for (int i = 0; i < 3; i++)
            field = strtok_r(nullptr, i == 2 ? "\r\n" : " \t\r\n", &save);
        if (field) {
            str_del_chr(field, '"');
            copy_trim(buf, size, field, strlen(field));
        }
        break;
    }
    fclose(f);
}

void model_mtdparts(char *buf, size_t size, const char *dev)
{
    const char *p = strstr(dev, "/mmcblk1p");
    size_t skip = 9;
    if (!p) {
        p = strstr(dev, "/bml");
        skip = 4;
    }
    if (!p)
        return;
    LOGV("/proc/cmdline ==>\n");
    int idx = atoi(p + skip) - 1;
    LOGV("/proc/cmdline idx=[%d]\n", idx);
    if (idx < 0)
        return;
    char path[1100];
    FILE *f = fopen(rooted("/proc/cmdline", path, sizeof path), "r");
    if (!f) {
        LOGV("open /proc/cmdline failed\n");
        return;
    }
    char line[4096] = "";
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    const char *parts = got ? strstr(line, "mtdparts=") : nullptr;
    if (!parts)
        return;
    LOGV("/proc/cmdline 1==>\n");
    parts += 9;
    size_t len = strcspn(parts, " \t\r\n");
    const char *end = parts + len;
    const char *e = parts;
    for (int i = 0; i < idx && e < end; i++) {
        const char *comma = static_cast<const char *>(memchr(e, ',', (size_t)(end - e)));
        e = comma ? comma + 1 : end;
    }
    if (e >= end)
        return;
    const char *stop = static_cast<const char *>(memchr(e, ',', (size_t)(end - e)));
    if (!stop)
        stop = end;
    const char *open = static_cast<const char *>(memchr(e, '(', (size_t)(stop - e)));
    const char *close_p = open ? static_cast<const char *>(memchr(open, ')', (size_t)(stop - open))) : nullptr;
    if (open && close_p)
        copy_trim(buf, size, open + 1, (size_t)(close_p - open - 1));
}

} // namespace

void os_dev_info_set_root(const char *root)
{
    str_safecopy_trunc(g_root, sizeof g_root, root ? root : "");
}

int os_dev_get_model_imp(int fd, char *buf, size_t size, const char *dev_path)
{
    PL_CHECK(buf && size && dev_path, -1);
    buf[0] = '\0';
    if (fd >= 0) {
        model_ata(fd, buf, size, dev_path);
        if (!buf[0])
            model_scsi(fd, buf, size, dev_path);
    }
    if (!buf[0])
        model_sysfs(buf, size, dev_path);
    if (!buf[0])
        model_mtd(buf, size, dev_path);
    if (!buf[0])
        model_mtdparts(buf, size, dev_path);
    return 0;
}

int os_dev_get_model(int fd, char *buf, size_t size, const char *dev_path)
{
    PL_CHECK(buf && size && dev_path, -1);
    if (strcmp(dev_path, "/dev/mem") == 0 || strcmp(dev_path, "/dev/pmem") == 0 || strcmp(dev_path, "/dev/ram") == 0) {
        str_safecopy_trunc(buf, size, "PhysicalMemory");
        return 0;
    }
    return os_dev_get_model_imp(fd, buf, size, dev_path);
}

int os_path_existing(const char *path, char *buf)
{
    PL_CHECK(path && buf, -1);
    if (str_safecopy(buf, PATH_MAX, path) != 0)
        return -1;
    path_fix(buf);
    size_t n = strlen(buf);
    while (n > 1 && buf[n - 1] == '/')
        buf[--n] = '\0';
    for (;;) {
        struct stat st;
        if (!buf[0]) {
            strcpy(buf, "/");
            return 0;
        }
        if (stat(buf, &st) == 0 || errno != ENOENT)
            return 0;
        char *slash = strrchr(buf, '/');
        if (!slash)
            buf[0] = '\0';
        else if (slash == buf)
            buf[1] = '\0';
        else
            *slash = '\0';
    }
}

int os_path_mount_dir(const char *path, char *buf)
{
    PL_CHECK(path && buf, -1);
    char existing[PATH_MAX];
    os_path_existing(path, existing);
    struct stat want;
    if (stat(existing, &want) != 0)
        return -1;
    FILE *f = open_mounts();
    if (!f)
        return -1;
    int ret = -1;
    struct mntent ent;
    char strings[4096];
    while (getmntent_r(f, &ent, strings, sizeof strings)) {
        struct stat st;
        if (stat(ent.mnt_dir, &st) == 0 && st.st_dev == want.st_dev) {
            ret = str_safecopy(buf, PATH_MAX, ent.mnt_dir) == 0 ? 0 : -1;
            break;
        }
    }
    endmntent(f);
    return ret;
}

// The device mounted on dir, from the mount table.
static bool mount_device(const char *dir, char *dev, size_t size)
{
    FILE *f = open_mounts();
    if (!f)
        return false;
    bool found = false;
    struct mntent ent;
    char strings[4096];
    while (getmntent_r(f, &ent, strings, sizeof strings)) {
        if (strcmp(ent.mnt_dir, dir) == 0) {
            found = str_safecopy(dev, size, ent.mnt_fsname) == 0;
            // A later entry over the same directory hides the earlier one.
        }
    }
    endmntent(f);
    return found;
}

// The label of the volume mounted on dir: "blkid -s LABEL" output is keyed
// by device names, so the mount's device is looked up first.
static void volume_label(const char *dir, char *label, size_t size)
{
    label[0] = '\0';
    char dev[PATH_MAX];
    if (!mount_device(dir, dev, sizeof dev))
        return;
    char *out = nullptr;
    if (os_system_capture("blkid -s LABEL", 1, &out, nullptr) < 0) {
        log2_printf(nullptr, L_ERR | +L_F_ERRNO, LOG_TAG, LOG_SRC, __LINE__, "get_popen_val", "os_popen error: ");
        return;
    }
    size_t dl = strlen(dev);
    char *save = nullptr;
    for (char *line = out ? strtok_r(out, "\n", &save) : nullptr; line; line = strtok_r(nullptr, "\n", &save)) {
        if (strncmp(line, dev, dl) != 0 || line[dl] != ':')
            continue;
        char *eq = strchr(line + dl, '=');
        if (eq) {
            char *v = str_trim(eq + 1);
            str_del_chr_set(v, "\"");
            str_safecopy_trunc(label, size, v);
        }
        break;
    }
    os_free(out);
}

int os_get_volume_info(const char *path, os_volume_info *info)
{
    PL_CHECK(path && info, -1);
    memset(info, 0, sizeof *info);
    char dir[PATH_MAX];
    if (os_path_mount_dir(path, dir) != 0)
        return -1;
    struct statfs sf;
    if (statfs(dir, &sf) != 0)
        return -1;
    info->zero = 0;
    info->max_name = sf.f_namelen ? (uint32_t)sf.f_namelen : 255;
    info->avail_bytes = (uint64_t)sf.f_bavail * (uint64_t)sf.f_bsize;
    info->free_bytes = (uint64_t)sf.f_bfree * (uint64_t)sf.f_bsize;
    info->total_bytes = (uint64_t)sf.f_blocks * (uint64_t)sf.f_bsize;
    str_safecopy_trunc(info->type, sizeof info->type, os_fs_type((uint32_t)sf.f_type));
    volume_label(dir, info->label, sizeof info->label);
    return 0;
}

// The record of a statvfs or fstatvfs result r.
static int statvfs_rec(int r, const struct statvfs &sv, os_statvfs_rec *rec)
{
    if (r != 0)
        return r;
    rec->bsize = sv.f_bsize;
    rec->frsize = sv.f_frsize;
    rec->blocks = sv.f_blocks;
    rec->bfree = sv.f_bfree;
    rec->bavail = sv.f_bavail;
    rec->files = sv.f_files;
    rec->ffree = sv.f_ffree;
    rec->favail = sv.f_favail;
    rec->fsid = sv.f_fsid;
    rec->flag = sv.f_flag;
    rec->namemax = sv.f_namemax;
    return 0;
}

int os_statvfs(const char *path, os_statvfs_rec *rec)
{
    PL_CHECK(path && rec, -1);
    struct statvfs sv;
    return statvfs_rec(statvfs(path, &sv), sv, rec);
}

int os_statvfs_fd(int fd, os_statvfs_rec *rec)
{
    PL_CHECK(rec, -1);
    struct statvfs sv;
    return statvfs_rec(fstatvfs(fd, &sv), sv, rec);
}

int os_dev_get_mount(const char *dev, const char *field, char *buf, size_t size)
{
    PL_CHECK(dev && field && buf && size, -1);
    FILE *f = open_mounts();
    if (!f) {
        LOGE("setmntent failed\n");
        return -1;
    }
    int ret = -1;
    struct mntent ent;
    char strings[4096];
    while (getmntent_r(f, &ent, strings, sizeof strings)) {
        if (strcmp(ent.mnt_fsname, dev) != 0)
            continue;
        if (strcmp(field, "mnt_dir") == 0)
            ret = str_safecopy(buf, size, ent.mnt_dir) == 0 ? 0 : -1;
        else if (strcmp(field, "mnt_type") == 0)
            ret = str_safecopy(buf, size, ent.mnt_type) == 0 ? 0 : -1;
        break;
    }
    endmntent(f);
    return ret;
}
