// A volume driver over files held in memory, counting the calls it gets, for
// the tests of the virtual file system's own logic.
#pragma once

#include <errno.h>
#include <string.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libpal/comm/err_info.h"
#include "libpal/os/os_file.h"
#include "libvfs/libvfs.h"

namespace fake {

struct file {
    std::string data;
};

struct state {
    std::map<std::string, std::shared_ptr<file>> files;
    err_info *err = nullptr;
    int reads = 0, writes = 0, fstats = 0, closes = 0, mounts = 0, probes = 0;
    // Writes fail with this status code while it is not 0.
    int write_fail = 0;
    // A write takes at most this many bytes (0: all).
    size_t short_write = 0;
    int fstat_fail = 0;
    int statfs_code = 0;
    // Reads fail with this status code and errno while the code is not 0;
    // with read_mute they fail without recording anything.
    int read_fail = 0;
    int read_errno = 0;
    bool read_mute = false;
    // The listing fails (status, errno EIO) after this many entries (-1: never).
    int readdir_fail_after = -1;
    size_t read_bytes = 0;
    vfs_ctx *mnt = nullptr;
};

inline state &st()
{
    static state s;
    return s;
}

struct handle {
    std::shared_ptr<file> f;
    int64_t pos = 0;
};

inline void fail(int code)
{
    ERR_SET(st().err, code, "fake failure %d", code);
}

inline uint32_t id() { return 99; }
inline const char *name() { return "fake"; }
inline int probe(const char *url)
{
    st().probes++;
    return strncmp(url, "fake://", 7) == 0 ? 0 : 1;
}
inline void *mount(const char *url, uintptr_t, err_info *err, vfs_ctx *mnt)
{
    st().mounts++;
    st().err = err;
    st().mnt = mnt;
    if (strstr(url, "refuse")) {
        ERR_SET(err, VERR_ACCESS_DENIED, "refused by the fake");
        return nullptr;
    }
    return &st();
}
inline int umount(void *) { return 7; }
inline int get_readonly(void *, int *ro)
{
    *ro = 0;
    return 0;
}
inline int statfs(void *, os_volume_info *)
{
    if (st().statfs_code) {
        fail(st().statfs_code);
        return -1;
    }
    return 0;
}
inline void *open(void *, const char *path, uint32_t pflags)
{
    auto &fs = st().files;
    auto it = fs.find(path);
    if (it == fs.end()) {
        if (!(pflags & OS_PF_CREATE)) {
            fail(VERR_FILE_NOT_FOUND);
            return nullptr;
        }
        it = fs.emplace(path, std::make_shared<file>()).first;
    }
    if (pflags & OS_PF_TRUNC)
        it->second->data.clear();
    return new handle{it->second};
}
inline int close(void *h)
{
    st().closes++;
    delete static_cast<handle *>(h);
    return 0;
}
inline ssize_t read(void *hv, void *buf, size_t len, int64_t off)
{
    st().reads++;
    if (st().read_fail || st().read_mute) {
        if (!st().read_mute) {
            fail(st().read_fail);
            vfs_set_errno(st().mnt, st().read_errno);
        }
        return -1;
    }
    auto *h = static_cast<handle *>(hv);
    const int64_t at = off == -1 ? h->pos : off;
    const auto &d = h->f->data;
    if (at >= static_cast<int64_t>(d.size()))
        return 0;
    const size_t n = std::min(len, d.size() - static_cast<size_t>(at));
    memcpy(buf, d.data() + at, n);
    if (off == -1)
        h->pos += static_cast<int64_t>(n);
    st().read_bytes += n;
    return static_cast<ssize_t>(n);
}
inline ssize_t write(void *hv, const void *buf, size_t len, int64_t off)
{
    st().writes++;
    if (st().write_fail) {
        fail(st().write_fail);
        return -1;
    }
    if (st().short_write && len > st().short_write)
        len = st().short_write;
    auto *h = static_cast<handle *>(hv);
    const int64_t at = off == -1 ? h->pos : off;
    auto &d = h->f->data;
    if (d.size() < static_cast<size_t>(at) + len)
        d.resize(static_cast<size_t>(at) + len);
    memcpy(d.data() + at, buf, len);
    if (off == -1)
        h->pos += static_cast<int64_t>(len);
    return static_cast<ssize_t>(len);
}
inline int64_t lseek(void *hv, int64_t off, int)
{
    return static_cast<handle *>(hv)->pos = off;
}
inline int fstat(void *hv, pl_stat_rec *s)
{
    st().fstats++;
    if (st().fstat_fail) {
        fail(st().fstat_fail);
        return -1;
    }
    memset(s, 0, sizeof(*s));
    s->kind = PL_KIND_FILE;
    s->size = static_cast<handle *>(hv)->f->data.size();
    return 0;
}
inline vfs_times &last_times()
{
    static vfs_times t;
    return t;
}
inline int ioctl(void *, int code, void *arg, ssize_t)
{
    if (code == VFS_IOC_STAT || code == VFS_IOC_LSTAT) {
        auto *a = static_cast<vfs_arg_stat *>(arg);
        auto it = st().files.find(a->path);
        if (it == st().files.end()) {
            fail(VERR_FILE_NOT_FOUND);
            return -1;
        }
        memset(a->out, 0, sizeof(*a->out));
        a->out->kind = PL_KIND_FILE;
        a->out->size = it->second->data.size();
        a->out->atime = {11, 1};
        a->out->mtime = {22, 2};
        a->out->ctime = {33, 3};
        return 0;
    }
    if (code == VFS_IOC_RENAME) {
        auto *a = static_cast<vfs_arg_rename *>(arg);
        auto &fs = st().files;
        auto it = fs.find(a->from);
        if (it == fs.end()) {
            fail(VERR_FILE_NOT_FOUND);
            return -1;
        }
        fs[a->to] = it->second;
        fs.erase(a->from);
        return 0;
    }
    if (code == VFS_IOC_UTIMENS || code == VFS_IOC_LUTIMENS) {
        last_times() = *static_cast<vfs_arg_times *>(arg)->times;
        return 0;
    }
    fail(VERR_INVALID_PARAMETER);
    return -1;
}

// A listing of the volume's names, without positions (no seekdir/telldir).
struct dir {
    std::vector<std::string> names;
    size_t next = 0;
    pl_dir_entry e;
};
inline void *opendir(void *, const char *, const char *)
{
    auto *d = new dir;
    for (auto &kv : st().files)
        d->names.push_back(kv.first.substr(1));
    return d;
}
inline pl_dir_entry *readdir(void *dv)
{
    auto *d = static_cast<dir *>(dv);
    if (st().readdir_fail_after >= 0 && d->next >= static_cast<size_t>(st().readdir_fail_after)) {
        fail(-250);
        vfs_set_errno(st().mnt, EIO);
        return nullptr;
    }
    if (d->next >= d->names.size()) {
        ERR_SET(st().err, 0, "%s", "ok");  // the end, as the local driver records it
        return nullptr;
    }
    memset(&d->e.st, 0, sizeof(d->e.st));
    d->e.st.kind = PL_KIND_FILE;
    d->e.st.mode = S_IFREG | 0644;
    snprintf(d->e.name, sizeof(d->e.name), "%s", d->names[d->next++].c_str());
    return &d->e;
}
inline int closedir(void *dv)
{
    delete static_cast<dir *>(dv);
    return 0;
}

// Fills every slot the FTP and archive drivers fill, and leaves the others
// empty, as they do.
inline const vfs_drv *drv()
{
    static vfs_drv d = [] {
        vfs_drv x{};
        x.id = id;
        x.name = name;
        x.probe = probe;
        x.mount = mount;
        x.umount = umount;
        x.get_readonly = get_readonly;
        x.open = open;
        x.close = close;
        x.read = read;
        x.write = write;
        x.lseek = lseek;
        x.fstat = fstat;
        x.ioctl = ioctl;
        x.opendir = opendir;
        x.readdir = readdir;
        x.closedir = closedir;
        return x;
    }();
    return &d;
}

// The same with a statfs slot, as the local and remote drivers have.
inline const vfs_drv *drv_with_statfs()
{
    static vfs_drv d = [] {
        vfs_drv x = *drv();
        x.statfs = statfs;
        return x;
    }();
    return &d;
}

} // namespace fake
