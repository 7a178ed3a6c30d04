// The commands of the test volume server, one handler each, looked up in the
// tables at the end: a new command or control code is one function and one
// row. Handlers read their request fields by name and type, do the work on
// the served directory and add their reply fields after "errno" and
// "errno_str"; an errno they return becomes the refusal.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "libpwd/libpwd.h"
#include "zvsd/srv_imp.h"

namespace zvsd_test {

namespace {

constexpr uint32_t MAX_CHUNK = 64u << 20;

int root(srv_req &r)
{
    return srv_root_fd(r.srv);
}

// The request's path field as a relative path below the root.
int path_of(srv_req &r, const char *name, std::string *rel)
{
    const char *p;
    if (!r.str(name, &p)) {
        r.fail(EINVAL, "missing %s", name);
        return EINVAL;
    }
    return fs_clean(p, rel);
}

// A text argument of a control call as a relative path.
int arg_path(srv_req &r, const std::vector<std::string> &a, size_t i, std::string *rel)
{
    if (i >= a.size()) {
        r.fail(EINVAL, "missing argument %zu", i + 1);
        return EINVAL;
    }
    return fs_clean(a[i].c_str(), rel);
}

unsigned long long arg_num(const std::vector<std::string> &a, size_t i, int base = 10)
{
    return i < a.size() ? strtoull(a[i].c_str(), nullptr, base) : 0;
}

srv_file *file_of(srv_req &r)
{
    uint64_t fd;
    if (!r.u64("fd", &fd))
        return nullptr;
    auto it = r.ctx->files.find(fd);
    return it == r.ctx->files.end() ? nullptr : &it->second;
}

uint64_t add_file(srv_req &r, int fd)
{
    const uint64_t h = r.ctx->next_fd++;
    r.ctx->files[h].fd = fd;
    return h;
}

// Runs f(dirfd, name) on the directory holding rel; the root itself is "."
// of a copy of the root, so that what a call does to the root (an access
// check, a mode, times) is what the system does, and what it cannot do to
// it (remove, rename, create) fails as the system fails it.
template <class F>
int in_parent(srv_req &r, const std::string &rel, F f)
{
    int dir;
    std::string name;
    if (const int eno = fs_parent(root(r), rel, &dir, &name))
        return eno;
    const int ret = f(dir, name.empty() ? "." : name.c_str());
    close(dir);
    return ret;
}

int errno_of(int ret)
{
    return ret == 0 ? 0 : errno;
}

// The control's first argument as a path: f(arguments, directory, name) runs
// on the directory holding it.
template <class F>
int on_path_arg(srv_req &r, F f)
{
    const auto a = r.args();
    std::string rel;
    if (const int eno = arg_path(r, a, 0, &rel))
        return eno;
    return in_parent(r, rel, [&](int d, const char *n) { return f(a, d, n); });
}

// Adds "data" compressed with the context's codec.
int add_payload(srv_req &r, const void *src, uint32_t n)
{
    const int bound = sdcomp_bound((int)n);
    void *dst = nullptr;
    blob_attr *f = blobmsg_reserve_field(r.out, "data", (unsigned)bound, &dst);
    if (!f)
        return ENOMEM;
    const int m = sdcomp_pack(&r.ctx->codec, src, (int)n, dst, bound);
    if (m < 0) {
        r.fail(EIO, "pack failed");
        return EIO;
    }
    blobmsg_set_data_len(r.out, f, (unsigned)m);
    return 0;
}

// The "data" field decompressed to exactly `len` bytes.
int take_payload(srv_req &r, uint32_t len, const uint8_t **out)
{
    const uint8_t *d;
    uint32_t n;
    if (!r.bin("data", &d, &n))
        return EINVAL;
    if (r.ctx->codec.id == ZCOMP_ID_NONE && n == len) {
        *out = d;
        return 0;
    }
    r.ctx->scratch.resize(std::max<size_t>(len, 1));
    const int m = sdcomp_unpack(&r.ctx->codec, d, (int)n, r.ctx->scratch.data(), (int)len);
    if (m != (int)len) {
        r.fail(EINVAL, "unpack len=%u got=%d", len, m);
        return EINVAL;
    }
    *out = r.ctx->scratch.data();
    return 0;
}

// ---- login ----

int cmd_login(srv_req &r)
{
    const char *user = "", *pwd = "";
    r.str("user", &user);
    r.str("passwd", &pwd);
    const bool probe = strcmp(user, ":") == 0 && !pwd[0];
    bool ok = r.cfg.user.empty();
    if (!ok && !probe && r.cfg.user == user) {
        char sha[LIBPWD_SHA_SIZE];
        ok = r.cfg.pwd == pwd || (pwd[0] && strcmp(libpwd_sha_pwd(r.cfg.pwd.c_str(), sha, sizeof sha), pwd) == 0);
    }
    if (ok)
        r.conn->logged_in = true;
    else
        r.fail(1, probe ? "login needed" : "Wrong user or password");
    r.add_u32("os_type", r.cfg.windows ? 1 : 0);
    return 0;
}

int cmd_cert(srv_req &r)
{
    const char *user = "";
    uint32_t ver = 0;
    if (!r.str("user", &user) || !r.u32("ver", &ver))
        return EINVAL;
    if (r.cfg.user != user) {
        r.fail(1, "Wrong user or password");
        return 0;
    }
    static std::mutex rnd_mu;
    static std::mt19937_64 rnd{std::random_device{}()};
    char cert[LIBPWD_CERT_SIZE];
    {
        std::lock_guard<std::mutex> g(rnd_mu);
        for (int i = 0; i < 256; i += 16)
            snprintf(cert + i, sizeof cert - i, "%016llx", (unsigned long long)rnd());
    }
    char key[LIBPWD_KEY_SIZE];
    libpwd_build_key(user, r.cfg.pwd.c_str(), 1, cert, key, sizeof key);
    r.conn->login_key = key;
    r.add_u32("ver", 1);
    r.add_str("cert", cert);
    return 0;
}

int cmd_lkey(srv_req &r)
{
    const char *key = "";
    r.str("lkey", &key);
    if (r.conn->login_key.empty() || r.conn->login_key != key) {
        r.fail(1, "Wrong user or password");
        return 0;
    }
    r.conn->logged_in = true;
    return 0;
}

int cmd_bye(srv_req &r)
{
    r.no_reply = true;
    return 0;
}

// ---- server information ----

std::string info_text(srv_req &r)
{
    char buf[1024];
    snprintf(buf, sizeof buf,
             "ver=[%s]\nplat=[%s]\narch=[x86_64]\nbit=[64]\norder=[little]\nis_root=[%d]\n"
             "log_file=[/var/log/zvsd_test.log]\nreadonly=[%d]\n",
             r.cfg.ver.c_str(), r.cfg.windows ? "windows" : "linux", geteuid() == 0, r.cfg.readonly ? 1 : 0);
    return buf;
}

int cmd_info(srv_req &r)
{
    r.add_str("info", info_text(r));
    return 0;
}

int cmd_lsblk(srv_req &r)
{
    r.add_str("lsblk", "NAME=[vda] SIZE=[1073741824] TYPE=[disk]\n");
    return 0;
}

int cmd_statfs(srv_req &r)
{
    std::string rel;
    if (const int eno = path_of(r, "path", &rel))
        return eno;
    const int fd = fs_open(root(r), rel, O_PATH, 0);
    if (fd < 0)
        return -fd;
    struct statfs sf;
    const int eno = errno_of(fstatfs(fd, &sf));
    close(fd);
    if (eno)
        return eno;
    r.add_u32("flags", r.cfg.readonly ? 1 : 0);
    r.add_u32("name_len", (uint32_t)sf.f_namelen);
    r.add_u64("avail_bytes", (uint64_t)sf.f_bavail * (uint64_t)sf.f_bsize);
    r.add_u64("free_bytes", (uint64_t)sf.f_bfree * (uint64_t)sf.f_bsize);
    r.add_u64("total_bytes", (uint64_t)sf.f_blocks * (uint64_t)sf.f_bsize);
    r.add_str("fs_name", "zvsdtest");
    r.add_str("vol_name", "test volume");
    return 0;
}

// ---- status ----

int stat_path(srv_req &r, bool follow)
{
    std::string rel;
    if (const int eno = path_of(r, "path", &rel))
        return eno;
    struct stat st;
    if (const int eno = fs_stat(root(r), rel, follow, &st))
        return eno;
    fs_add_stat(r, st);
    return 0;
}

int cmd_stat(srv_req &r)
{
    return stat_path(r, true);
}

int cmd_lstat(srv_req &r)
{
    return stat_path(r, false);
}

int cmd_fstat(srv_req &r)
{
    srv_file *f = file_of(r);
    if (!f)
        return EBADF;
    struct stat st;
    if (fstat(f->fd, &st) != 0)
        return errno;
    fs_add_stat(r, st);
    return 0;
}

// ---- open and close ----

int open_rel(srv_req &r, const std::string &rel, int flags, mode_t mode)
{
    const bool changes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
    if (r.cfg.readonly && changes)
        return EROFS;
    const int fd = fs_open(root(r), rel, flags, mode);
    if (fd < 0)
        return -fd;
    r.add_u64("fd", add_file(r, fd));
    return 0;
}

// File-handle flags of command 10: read 1, write 2, read-write 4 (read
// wins), create 8, append 0x10, truncate 0x20, synchronous 0x800.
int cmd_open(srv_req &r)
{
    std::string rel;
    uint64_t pf;
    if (const int eno = path_of(r, "path", &rel))
        return eno;
    if (!r.u64("mode", &pf))
        return EINVAL;
    if (pf & 0x80000)
        return EOPNOTSUPP; // streams of a file are not served here
    if (((pf & 0x10000) && ver_cmp(r.cfg.ver, "1.6.7") < 0) || ((pf & 0x100000) && ver_cmp(r.cfg.ver, "1.8.2") < 0)) {
        r.fail(ENOSYS, "open flag 0x%llx unsupported", (unsigned long long)pf);
        return 0;
    }
    int flags = (pf & 1) ? O_RDONLY : (pf & 2) ? O_WRONLY : (pf & 4) ? O_RDWR : O_RDONLY;
    flags |= (pf & 0x8 ? O_CREAT : 0) | (pf & 0x10 ? O_APPEND : 0) | (pf & 0x20 ? O_TRUNC : 0) |
             (pf & 0x800 ? O_SYNC : 0);
    return open_rel(r, rel, flags, 0644);
}

// Portable open flags of command 25.
int cmd_open2(srv_req &r)
{
    std::string rel;
    uint32_t pf, mode;
    if (const int eno = path_of(r, "path", &rel))
        return eno;
    if (!r.u32("flag", &pf) || !r.u32("mode", &mode))
        return EINVAL;
    static constexpr int access[4] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDONLY};
    int flags = access[pf & 3];
    static constexpr struct {
        uint32_t bit;
        int flag;
    } bits[] = {{0x4, O_CREAT},     {0x8, O_APPEND},    {0x10, O_TRUNC}, {0x40, O_EXCL},
                {0x80, O_NOFOLLOW}, {0x100, O_NONBLOCK}, {0x200, O_SYNC}, {0x800, O_DIRECTORY}};
    for (const auto &b : bits)
        if (pf & b.bit)
            flags |= b.flag;
    return open_rel(r, rel, flags, mode & 07777);
}

// CreateFile style: generic read/write access and a creation disposition.
int cmd_wopen(srv_req &r)
{
    std::string rel;
    uint32_t access, share, disp, attrib;
    uint64_t tmpl;
    const char *sec;
    if (const int eno = path_of(r, "path", &rel))
        return eno;
    if (!r.u32("desire_access", &access) || !r.u32("share_mode", &share) || !r.str("sec_attrib", &sec) ||
        !r.u32("creat_disp", &disp) || !r.u32("flag_attrib", &attrib) || !r.u64("temp_handle", &tmpl))
        return EINVAL;
    const bool rd = access & (0x80000000u | 0x1);
    const bool wr = access & (0x40000000u | 0x2 | 0x4);
    int flags = rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    switch (disp) {
    case 1: flags |= O_CREAT | O_EXCL; break;
    case 2: flags |= O_CREAT | O_TRUNC; break;
    case 3: break;
    case 4: flags |= O_CREAT; break;
    case 5: flags |= O_TRUNC; break;
    default: return EINVAL;
    }
    return open_rel(r, rel, flags, 0644);
}

int cmd_close(srv_req &r)
{
    srv_file *f = file_of(r);
    if (!f)
        return EBADF;
    uint64_t fd;
    r.u64("fd", &fd);
    close(f->fd);
    r.ctx->files.erase(fd);
    return 0;
}

// ---- data ----

int read_common(srv_req &r, bool at)
{
    srv_file *f = file_of(r);
    uint32_t len;
    uint64_t off = 0;
    if (!f)
        return EBADF;
    if (!r.u32("len", &len) || (at && !r.u64("offset", &off)))
        return EINVAL;
    if (len > MAX_CHUNK)
        return EINVAL;
    std::vector<uint8_t> &buf = r.ctx->scratch;
    buf.resize(std::max<size_t>(len, 1));
    uint32_t got = 0;
    while (got < len) {
        const ssize_t n = at ? pread(f->fd, buf.data() + got, len - got, (off_t)(off + got))
                             : read(f->fd, buf.data() + got, len - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        got += (uint32_t)n;
    }
    r.add_u32("len", got);
    r.add_u32("flags", 0);
    return add_payload(r, buf.data(), got);
}

int cmd_read(srv_req &r)
{
    return read_common(r, false);
}

int cmd_pread(srv_req &r)
{
    return read_common(r, true);
}

int write_common(srv_req &r, bool at)
{
    srv_file *f = file_of(r);
    uint32_t flags, len;
    uint64_t off = 0;
    if (!f)
        return EBADF;
    if (!r.u32("flags", &flags) || !r.u32("len", &len) || (at && !r.u64("offset", &off)))
        return EINVAL;
    const uint8_t *data;
    if (const int eno = take_payload(r, len, &data))
        return eno;
    uint32_t put = 0;
    while (put < len) {
        const ssize_t n = at ? pwrite(f->fd, data + put, len - put, (off_t)(off + put))
                             : write(f->fd, data + put, len - put);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        put += (uint32_t)n;
    }
    r.add_u32("len", put);
    return 0;
}

int cmd_write(srv_req &r)
{
    return write_common(r, false);
}

int cmd_pwrite(srv_req &r)
{
    return write_common(r, true);
}

// Extended write: `len` zero bytes at `offset` (the mode is the server's to
// define; this one has none).
int zero_fill(srv_file *f, uint64_t off, uint32_t len)
{
    static const uint8_t zeros[65536] = {};
    for (uint32_t put = 0; put < len;) {
        const ssize_t n = pwrite(f->fd, zeros, std::min<size_t>(sizeof zeros, len - put), (off_t)(off + put));
        if (n < 0)
            return errno;
        put += (uint32_t)n;
    }
    return 0;
}

int cmd_pwritex(srv_req &r)
{
    srv_file *f = file_of(r);
    uint32_t mode, len;
    uint64_t off;
    if (!f)
        return EBADF;
    if (!r.u32("mode", &mode) || !r.u32("len", &len) || !r.u64("offset", &off))
        return EINVAL;
    if (const int eno = zero_fill(f, off, len))
        return eno;
    r.add_u32("len", len);
    return 0;
}

int cmd_fsync(srv_req &r)
{
    srv_file *f = file_of(r);
    if (!f)
        return EBADF;
    return errno_of(fsync(f->fd));
}

int cmd_seek(srv_req &r)
{
    srv_file *f = file_of(r);
    uint64_t off, whence;
    if (!f)
        return EBADF;
    if (!r.u64("offset", &off) || !r.u64("mode", &whence))
        return EINVAL;
    const off_t pos = lseek(f->fd, (off_t)off, (int)whence);
    if (pos < 0)
        return errno;
    r.add_u64("offset", (uint64_t)pos);
    return 0;
}

int cmd_ftruncate(srv_req &r)
{
    srv_file *f = file_of(r);
    uint64_t len;
    if (!f)
        return EBADF;
    if (!r.u64("len", &len))
        return EINVAL;
    return errno_of(ftruncate(f->fd, (off_t)len));
}

// A time of the protocol: seconds 0 keep the file's time.
timespec wire_time(uint64_t sec, uint32_t nsec)
{
    return sec == 0 ? timespec{0, UTIME_OMIT} : timespec{(time_t)sec, (long)nsec};
}

int cmd_futime(srv_req &r)
{
    srv_file *f = file_of(r);
    uint64_t ta, tw, tc;
    if (!f)
        return EBADF;
    if (!r.u64("time_access", &ta) || !r.u64("time_write", &tw) || !r.u64("time_create", &tc))
        return EINVAL;
    uint32_t na = 0, nw = 0, nc = 0;
    if (r.cmd == ZVSD_CMD_FUTIME_EXT && (!r.u32("time_access_ns", &na) || !r.u32("time_write_ns", &nw) || !r.u32("time_create_ns", &nc)))
        return EINVAL;
    const timespec ts[2] = {wire_time(ta, na), wire_time(tw, nw)};
    return errno_of(futimens(f->fd, ts));
}

// Lock types: 0 read, 1 write, 2 unlock (the fcntl values).
int cmd_lock(srv_req &r)
{
    srv_file *f = file_of(r);
    uint32_t type;
    uint64_t off, len;
    if (!f)
        return EBADF;
    if (!r.u32("type", &type) || !r.u64("offset", &off) || !r.u64("len", &len) || type > 2)
        return EINVAL;
    struct flock fl{};
    fl.l_type = (short)(type == 0 ? F_RDLCK : type == 1 ? F_WRLCK : F_UNLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)off;
    fl.l_len = (off_t)len;
    return errno_of(fcntl(f->fd, F_SETLK, &fl));
}

int cmd_sector(srv_req &r)
{
    srv_file *f = file_of(r);
    if (!f)
        return EBADF;
    struct stat st;
    if (fstat(f->fd, &st) != 0)
        return errno;
    r.add_u32("type", 0);
    r.add_u64("len", (uint64_t)st.st_size);
    r.add_u64("offset", 0);
    r.add_u32("sector_bytes", 512);
    r.add_str("info", "regular file");
    return 0;
}

// ---- extended attributes ----

// The object itself, never opened for reading (a link, a fifo or a device
// node stays what it is): its attributes are reached through the
// descriptor's /proc name, as lgetxattr and friends would reach them.
struct xattr_obj {
    int fd = -1;
    char proc[48] = "";
    ~xattr_obj()
    {
        if (fd >= 0)
            close(fd);
    }
    int open(srv_req &r, const std::string &rel)
    {
        fd = fs_open(root(r), rel, O_PATH | O_NOFOLLOW, 0);
        if (fd < 0)
            return -fd;
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        return 0;
    }
};

int cmd_setxattr(srv_req &r)
{
    std::string rel;
    const char *name;
    uint32_t flags, len;
    if (const int eno = path_of(r, "path", &rel))
        return eno;
    if (!r.str("name", &name) || !r.u32("flags", &flags) || !r.u32("len", &len))
        return EINVAL;
    const uint8_t *value;
    if (const int eno = take_payload(r, len, &value))
        return eno;
    xattr_obj o;
    if (const int eno = o.open(r, rel))
        return eno;
    const int eno = errno_of(setxattr(o.proc, name, value, len, (int)flags));
    if (!eno)
        r.add_u32("len", len);
    return eno;
}

// ---- directories ----

int cmd_opendir(srv_req &r)
{
    std::string rel;
    const char *pattern = "";
    if (const int eno = path_of(r, "path", &rel))
        return eno;
    r.str("pattern", &pattern);
    const int fd = fs_open(root(r), rel, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
        return -fd;
    DIR *d = fdopendir(fd);
    if (!d) {
        const int eno = errno;
        close(fd);
        return eno;
    }
    srv_dir dir;
    dir.rel = rel;
    while (dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        if (pattern[0] && fnmatch(pattern, e->d_name, 0) != 0)
            continue;
        dir.names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(dir.names.begin(), dir.names.end());
    const uint64_t h = r.ctx->next_fd++;
    r.ctx->dirs[h] = std::move(dir);
    r.add_u64("fd", h);
    return 0;
}

srv_dir *dir_of(srv_req &r, uint64_t *h = nullptr)
{
    uint64_t fd;
    if (!r.u64("fd", &fd))
        return nullptr;
    auto it = r.ctx->dirs.find(fd);
    if (h)
        *h = fd;
    return it == r.ctx->dirs.end() ? nullptr : &it->second;
}

// A block of whole listing lines of at most `len` bytes with its NUL; after
// the last entry an empty line, when it fits.
int cmd_readdir(srv_req &r)
{
    srv_dir *d = dir_of(r);
    uint32_t len;
    if (!d)
        return EBADF;
    if (!r.u32("len", &len) || len < 2 || len > MAX_CHUNK)
        return EINVAL;
    const int dfd = fs_open(root(r), d->rel, O_PATH | O_DIRECTORY, 0);
    if (dfd < 0)
        return -dfd;
    std::string block;
    while (d->pos < d->names.size()) {
        const std::string &name = d->names[d->pos];
        struct stat st;
        std::string line;
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            d->pos++; // gone since the open
            continue;
        }
        std::string link;
        if (S_ISLNK(st.st_mode)) {
            char t[4096];
            const ssize_t n = readlinkat(dfd, name.c_str(), t, sizeof t);
            if (n > 0)
                link.assign(t, (size_t)n);
        }
        if (!fs_list_line(name, st, link, r.cmd == ZVSD_CMD_READDIR_EXT, &line)) {
            d->pos++;
            continue;
        }
        if (block.size() + line.size() + 1 + 1 > len)
            break;
        block += line + "\n";
        d->pos++;
    }
    close(dfd);
    if (d->pos >= d->names.size() && block.size() + 2 <= len)
        block += "\n";
    r.add_u32("len", (uint32_t)block.size() + 1);
    return add_payload(r, block.c_str(), (uint32_t)block.size() + 1);
}

int cmd_closedir(srv_req &r)
{
    uint64_t h;
    if (!dir_of(r, &h))
        return EBADF;
    r.ctx->dirs.erase(h);
    return 0;
}

// ---- file control (command 20) ----

int fctl_codec(srv_req &r)
{
    const std::string name = r.text();
    zcomp_t *probe = zcomp_new_by_name0(name.c_str());
    if (!probe || name.size() >= sizeof r.ctx->codec.name) {
        zcomp_free(probe);
        r.fail(EINVAL, "unsupport pack [%s]", name.c_str());
        return 0;
    }
    zcomp_free(probe);
    snprintf(r.ctx->codec.name, sizeof r.ctx->codec.name, "%s", name.c_str());
    return sdcomp_init(&r.ctx->codec) == 0 ? 0 : EINVAL;
}

int fctl_ping(srv_req &r)
{
    if (r.cfg.refuse_ping)
        r.fail(EOPNOTSUPP, "ioctl 10002 unsupported");
    return 0;
}

int fctl_ok(srv_req &)
{
    return 0;
}

// Controls whose meaning belongs to the server and that only need a path
// that exists.
int fctl_path_exists(srv_req &r)
{
    std::string rel;
    struct stat st;
    if (const int eno = arg_path(r, r.args(), 0, &rel))
        return eno;
    return fs_stat(root(r), rel, false, &st);
}

int fctl_chdir(srv_req &r)
{
    std::string rel;
    struct stat st;
    if (const int eno = arg_path(r, r.args(), 0, &rel))
        return eno;
    if (const int eno = fs_stat(root(r), rel, true, &st))
        return eno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    r.ctx->cwd = "/" + rel;
    return 0;
}

int fctl_create_file(srv_req &r)
{
    std::string rel;
    if (const int eno = arg_path(r, r.args(), 0, &rel))
        return eno;
    const int fd = fs_open(root(r), rel, O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return -fd;
    close(fd);
    return 0;
}

int fctl_create_dir(srv_req &r)
{
    std::string rel;
    if (const int eno = arg_path(r, r.args(), 0, &rel))
        return eno;
    const int eno = in_parent(r, rel, [](int d, const char *n) { return errno_of(mkdirat(d, n, 0755)); });
    return eno == EEXIST ? 0 : eno;
}

int remove_common(srv_req &r, int flags)
{
    return on_path_arg(r, [flags](const auto &, int d, const char *n) { return errno_of(unlinkat(d, n, flags)); });
}

int fctl_rmdir(srv_req &r)
{
    return remove_common(r, AT_REMOVEDIR);
}

int fctl_remove(srv_req &r)
{
    return remove_common(r, 0);
}

// Two paths: the first one's parent and name, then the second's.
template <class F>
int two_paths(srv_req &r, const std::string &a, const std::string &b, F f)
{
    return in_parent(r, a, [&](int da, const char *na) {
        return in_parent(r, b, [&](int db, const char *nb) { return f(da, na, db, nb); });
    });
}

// Flag 1 replaces an existing target; without it the target must not exist.
int fctl_rename(srv_req &r)
{
    const auto a = r.args();
    std::string from, to;
    if (int eno = arg_path(r, a, 0, &from); eno || (eno = arg_path(r, a, 1, &to)))
        return eno;
    const unsigned flags = (unsigned)arg_num(a, 2);
    return two_paths(r, from, to, [flags](int da, const char *na, int db, const char *nb) {
        return errno_of(renameat2(da, na, db, nb, (flags & 1) ? 0 : RENAME_NOREPLACE));
    });
}

int fctl_access(srv_req &r)
{
    return on_path_arg(r, [](const auto &a, int d, const char *n) {
        return errno_of(faccessat(d, n, (int)arg_num(a, 1), AT_EACCESS));
    });
}

int fctl_mkdir(srv_req &r)
{
    return on_path_arg(r, [](const auto &a, int d, const char *n) {
        return errno_of(mkdirat(d, n, (mode_t)arg_num(a, 1) & 07777));
    });
}

int fctl_mknod(srv_req &r)
{
    return on_path_arg(r, [](const auto &a, int d, const char *n) {
        return errno_of(mknodat(d, n, (mode_t)arg_num(a, 1), (dev_t)arg_num(a, 2)));
    });
}

int fctl_mkfifo(srv_req &r)
{
    return on_path_arg(r, [](const auto &a, int d, const char *n) {
        return errno_of(mkfifoat(d, n, (mode_t)arg_num(a, 1) & 07777));
    });
}

int fctl_link(srv_req &r)
{
    const auto a = r.args();
    std::string from, to;
    if (int eno = arg_path(r, a, 0, &from); eno || (eno = arg_path(r, a, 1, &to)))
        return eno;
    return two_paths(r, from, to, [](int da, const char *na, int db, const char *nb) {
        return errno_of(linkat(da, na, db, nb, 0));
    });
}

// The target text is stored as given: following it later stays beneath the root.
int fctl_symlink(srv_req &r)
{
    const auto a = r.args();
    std::string rel;
    if (a.empty())
        return EINVAL;
    if (const int eno = arg_path(r, a, 1, &rel))
        return eno;
    const std::string target = a[0];
    return in_parent(r, rel, [&target](int d, const char *n) { return errno_of(symlinkat(target.c_str(), d, n)); });
}

// As on_path_arg for the link itself; with `follow`, g(arguments, path of
// the target) runs instead on what the path leads to beneath the root.
template <class G, class F>
int on_path_arg_follow(srv_req &r, bool follow, G g, F f)
{
    if (!follow)
        return on_path_arg(r, f);
    const auto a = r.args();
    std::string rel;
    if (const int eno = arg_path(r, a, 0, &rel))
        return eno;
    const int fd = fs_open(root(r), rel, O_PATH, 0);
    if (fd < 0)
        return -fd;
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const int eno = g(a, proc);
    close(fd);
    return eno;
}

int chmod_common(srv_req &r, bool follow)
{
    return on_path_arg_follow(
        r, follow,
        [](const auto &a, const char *p) { return errno_of(chmod(p, (mode_t)arg_num(a, 1) & 07777)); },
        [](const auto &a, int d, const char *n) {
            return errno_of(fchmodat(d, n, (mode_t)arg_num(a, 1) & 07777, AT_SYMLINK_NOFOLLOW));
        });
}

int fctl_chmod(srv_req &r)
{
    return chmod_common(r, true);
}

int fctl_lchmod(srv_req &r)
{
    return chmod_common(r, false);
}

int chown_common(srv_req &r, bool follow)
{
    return on_path_arg_follow(
        r, follow,
        [](const auto &a, const char *p) { return errno_of(chown(p, (uid_t)arg_num(a, 1), (gid_t)arg_num(a, 2))); },
        [](const auto &a, int d, const char *n) {
            return errno_of(fchownat(d, n, (uid_t)arg_num(a, 1), (gid_t)arg_num(a, 2), AT_SYMLINK_NOFOLLOW));
        });
}

int fctl_chown(srv_req &r)
{
    return chown_common(r, true);
}

int fctl_lchown(srv_req &r)
{
    return chown_common(r, false);
}

// "path\tatime\tmtime\tctime\tatime_ns\tmtime_ns\tctime_ns"; the change time
// cannot be set; seconds 0 keep a time.
int utimens_common(srv_req &r, bool follow)
{
    auto times = [](const auto &a, timespec ts[2]) {
        ts[0] = wire_time(arg_num(a, 1), (uint32_t)arg_num(a, 4));
        ts[1] = wire_time(arg_num(a, 2), (uint32_t)arg_num(a, 5));
    };
    return on_path_arg_follow(
        r, follow,
        [&](const auto &a, const char *p) {
            timespec ts[2];
            times(a, ts);
            return errno_of(utimensat(AT_FDCWD, p, ts, 0));
        },
        [&](const auto &a, int d, const char *n) {
            timespec ts[2];
            times(a, ts);
            return errno_of(utimensat(d, n, ts, AT_SYMLINK_NOFOLLOW));
        });
}

int fctl_utimens(srv_req &r)
{
    return utimens_common(r, true);
}

int fctl_lutimens(srv_req &r)
{
    return utimens_common(r, false);
}

int fctl_truncate(srv_req &r)
{
    const auto a = r.args();
    std::string rel;
    if (const int eno = arg_path(r, a, 0, &rel))
        return eno;
    const int fd = fs_open(root(r), rel, O_WRONLY, 0);
    if (fd < 0)
        return -fd;
    const int eno = errno_of(ftruncate(fd, (off_t)strtoll(a.size() > 1 ? a[1].c_str() : "0", nullptr, 10)));
    close(fd);
    return eno;
}

int fctl_timeout(srv_req &r)
{
    srv_file *f = file_of(r);
    if (!f)
        return EBADF;
    const int ms = atoi(r.text().c_str());
    (r.ctl == ZVSD_IOCTL_READ_TIMEOUT ? f->read_timeout_ms : f->write_timeout_ms) = ms;
    return 0;
}

// ---- session control (command 8) ----

int sctl_info_text(srv_req &r)
{
    std::string t = "ver=" + r.cfg.ver + "\r\nplat=" + (r.cfg.windows ? "windows" : "linux") +
                    "\r\nallow_set_readonly=" + (r.cfg.readonly ? "1" : "0") + "\r\n";
    r.answer(t);
    return 0;
}

// "user=...\r\npasswd=...": both values scrambled under the login key.
int sctl_set_user_pwd(srv_req &r)
{
    if (r.conn->login_key.empty()) {
        r.fail(EINVAL, "no login key");
        return 0;
    }
    std::string user, pwd;
    const std::string t = r.text();
    size_t pos = 0;
    while (pos < t.size()) {
        size_t end = t.find("\r\n", pos);
        if (end == std::string::npos)
            end = t.size();
        const std::string line = t.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            char plain[256];
            if (libpwd_decrypt(line.substr(eq + 1).c_str(), r.conn->login_key.c_str(), plain, sizeof plain) != 0)
                return EINVAL;
            (line.substr(0, eq) == "user" ? user : pwd) = plain;
        }
        pos = end + 2;
    }
    if (user.empty())
        return EINVAL;
    srv_set_login(r.srv, user, pwd);
    return 0;
}

int sctl_start_recovery(srv_req &r)
{
    r.ctx->persistent = true;
    return 0;
}

int sctl_address(srv_req &r)
{
    r.answer(std::to_string(r.ctx->addr));
    return 0;
}

// The context named by the text: "0" is the connection's own.
std::shared_ptr<srv_ctx> ctx_arg(srv_req &r, bool *own)
{
    const uint64_t addr = strtoull(r.text().c_str(), nullptr, 10);
    *own = addr == 0 || addr == r.ctx->addr;
    std::shared_ptr<srv_ctx> ctx = srv_find_ctx(r.srv, *own ? r.ctx->addr : addr);
    if (!ctx)
        r.fail(ENOENT, "no context %s", r.text().c_str());
    return ctx;
}

// The index of the last command the context received (its commands are
// counted from 1 in the order received). Asked for the connection's own
// context (the address "0" or its own) the asking request itself is left
// out: a client ends its recovery by setting its count to this answer + 1,
// the +1 being that very request, so both sides go on counting alike. Were
// the request counted here too, the two counts would drift one apart with
// each recovery, and the next recovery would send again a command already
// executed (or give up).
int sctl_last_index(srv_req &r)
{
    bool own;
    auto ctx = ctx_arg(r, &own);
    if (ctx)
        r.answer(std::to_string(ctx->count - (own ? 1 : 0)));
    return 0;
}

int sctl_attach(srv_req &r)
{
    bool own;
    auto ctx = ctx_arg(r, &own);
    if (ctx && !own)
        srv_attach(r.srv, r.conn, ctx);
    return 0;
}

int sctl_attach_reply(srv_req &r)
{
    bool own;
    auto ctx = ctx_arg(r, &own);
    if (!ctx)
        return 0;
    r.no_reply = true;
    r.send_stored = ctx;
    return 0;
}

int sctl_run_status(srv_req &r)
{
    bool own;
    auto ctx = ctx_arg(r, &own);
    if (ctx)
        r.answer(!own && ctx->running ? "1" : "0");
    return 0;
}

int sctl_stop(srv_req &r)
{
    bool own;
    auto ctx = ctx_arg(r, &own);
    if (ctx && !own) {
        ctx->stop_req = true;
        srv_wake_all(r.srv);
    }
    return 0;
}

int sctl_statvfs(srv_req &r)
{
    std::string rel;
    if (const int eno = arg_path(r, r.args(), 0, &rel))
        return eno;
    const int fd = fs_open(root(r), rel, O_PATH, 0);
    if (fd < 0)
        return -fd;
    struct statvfs sv;
    const int eno = errno_of(fstatvfs(fd, &sv));
    close(fd);
    if (eno)
        return eno;
    char buf[512];
    snprintf(buf, sizeof buf, "%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu",
             (unsigned long long)sv.f_bsize, (unsigned long long)sv.f_frsize, (unsigned long long)sv.f_blocks,
             (unsigned long long)sv.f_bfree, (unsigned long long)sv.f_bavail, (unsigned long long)sv.f_files,
             (unsigned long long)sv.f_ffree, (unsigned long long)sv.f_favail, (unsigned long long)sv.f_fsid,
             (unsigned long long)sv.f_flag, (unsigned long long)sv.f_namemax);
    r.answer(buf);
    return 0;
}

int sctl_readlink(srv_req &r)
{
    std::string rel, target;
    if (const int eno = arg_path(r, r.args(), 0, &rel))
        return eno;
    const int eno = in_parent(r, rel, [&target](int d, const char *n) {
        char t[4096];
        const ssize_t len = readlinkat(d, n, t, sizeof t);
        if (len < 0)
            return errno;
        target.assign(t, (size_t)len);
        return 0;
    });
    if (!eno)
        r.answer(target);
    return eno;
}

int sctl_listxattr(srv_req &r)
{
    std::string rel;
    if (const int eno = arg_path(r, r.args(), 0, &rel))
        return eno;
    xattr_obj o;
    if (const int eno = o.open(r, rel))
        return eno;
    char list[65536];
    const ssize_t n = listxattr(o.proc, list, sizeof list);
    const int eno = n < 0 ? errno : 0;
    if (!eno)
        r.add_bin("data", list, (size_t)n);
    return eno;
}

int xattr_name_call(srv_req &r, bool get)
{
    const auto a = r.args();
    std::string rel;
    if (const int eno = arg_path(r, a, 0, &rel))
        return eno;
    if (a.size() < 2)
        return EINVAL;
    xattr_obj o;
    if (const int eno = o.open(r, rel))
        return eno;
    int eno = 0;
    if (get) {
        std::vector<char> v(65536);
        const ssize_t n = getxattr(o.proc, a[1].c_str(), v.data(), v.size());
        eno = n < 0 ? errno : 0;
        if (!eno)
            r.add_bin("data", v.data(), (size_t)n);
    } else if (r.cfg.readonly) {
        eno = EROFS;
    } else {
        eno = errno_of(removexattr(o.proc, a[1].c_str()));
    }
    return eno;
}

int sctl_getxattr(srv_req &r)
{
    return xattr_name_call(r, true);
}

int sctl_removexattr(srv_req &r)
{
    return xattr_name_call(r, false);
}

// Joins a directory and a path the way a shell would, without the file system.
std::string join_norm(const std::string &base, const std::string &path)
{
    std::string rel;
    const std::string whole = (!path.empty() && path[0] == '/') ? path : base + "/" + path;
    std::vector<std::string> parts;
    std::stringstream ss(whole);
    std::string p;
    while (std::getline(ss, p, '/')) {
        if (p.empty() || p == ".")
            continue;
        if (p == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(p);
    }
    std::string out;
    for (const auto &s : parts)
        out += "/" + s;
    return out.empty() ? "/" : out;
}

// "base\tpath" joined and answered when it names something (a directory
// when asked for one).
int answer_joined(srv_req &r, bool want_dir)
{
    const auto a = r.args();
    if (a.size() < 2)
        return EINVAL;
    const std::string joined = join_norm(a[0], a[1]);
    std::string rel;
    struct stat st;
    fs_clean(joined.c_str(), &rel);
    if (const int eno = fs_stat(root(r), rel, want_dir, &st))
        return eno;
    if (want_dir && !S_ISDIR(st.st_mode))
        return ENOTDIR;
    r.answer(joined);
    return 0;
}

int sctl_chdir_mt(srv_req &r)
{
    return answer_joined(r, true);
}

int sctl_realpath_mt(srv_req &r)
{
    return answer_joined(r, false);
}

int sctl_umask(srv_req &r)
{
    char prev[16];
    snprintf(prev, sizeof prev, "%x", r.ctx->umask_val);
    r.ctx->umask_val = (unsigned)strtoul(r.text().c_str(), nullptr, 16) & 0777;
    r.answer(prev);
    return 0;
}

int sctl_dir_position(srv_req &r)
{
    srv_dir *d = dir_of(r);
    if (!d)
        return EBADF;
    d->pos = (size_t)strtoull(r.text().c_str(), nullptr, 10);
    return 0;
}

int sctl_disk_tool(srv_req &r)
{
    r.answer("disk tool: " + r.text());
    return 0;
}

int sctl_echo(srv_req &r)
{
    const uint8_t *d = nullptr;
    uint32_t n = 0;
    r.bin("data", &d, &n);
    r.add_bin("data", d, n);
    return 0;
}

int sctl_pwritex(srv_req &r)
{
    srv_file *f = file_of(r);
    if (!f)
        return EBADF;
    const auto a = r.args();
    const uint32_t len = (uint32_t)arg_num(a, 1);
    if (const int eno = zero_fill(f, (uint64_t)strtoll(a.empty() ? "0" : a[0].c_str(), nullptr, 10), len))
        return eno;
    r.answer(std::to_string(len));
    return 0;
}

int sctl_hex_limit(srv_req &r)
{
    r.answer("3ff");
    return 0;
}

int sctl_vss_mount(srv_req &r)
{
    r.answer("/");
    return 0;
}

} // namespace

const srv_row srv_cmds[] = {
    {ZVSD_CMD_LOGIN, nullptr, false, cmd_login},
    {ZVSD_CMD_CERT, nullptr, false, cmd_cert},
    {ZVSD_CMD_LKEY, nullptr, false, cmd_lkey},
    {ZVSD_CMD_BYE, nullptr, false, cmd_bye},
    {ZVSD_CMD_LSBLK, nullptr, false, cmd_lsblk},
    {ZVSD_CMD_INFO, nullptr, false, cmd_info},
    {ZVSD_CMD_STATFS, nullptr, false, cmd_statfs},
    {ZVSD_CMD_STAT, nullptr, false, cmd_stat},
    {ZVSD_CMD_STAT_EXT, "1.5.3", false, cmd_stat},
    {ZVSD_CMD_LSTAT, nullptr, false, cmd_lstat},
    {ZVSD_CMD_SETXATTR, nullptr, true, cmd_setxattr},
    {ZVSD_CMD_OPEN, nullptr, false, cmd_open},
    {ZVSD_CMD_OPEN2, nullptr, false, cmd_open2},
    {ZVSD_CMD_WOPEN, nullptr, false, cmd_wopen},
    {ZVSD_CMD_CLOSE, nullptr, false, cmd_close},
    {ZVSD_CMD_READ, nullptr, false, cmd_read},
    {ZVSD_CMD_PREAD, "1.6.4", false, cmd_pread},
    {ZVSD_CMD_WRITE, nullptr, true, cmd_write},
    {ZVSD_CMD_PWRITE, "1.6.4", true, cmd_pwrite},
    {ZVSD_CMD_PWRITEX, "1.5.2", true, cmd_pwritex},
    {ZVSD_CMD_FSYNC, nullptr, false, cmd_fsync},
    {ZVSD_CMD_SEEK, nullptr, false, cmd_seek},
    {ZVSD_CMD_FTRUNCATE, nullptr, true, cmd_ftruncate},
    {ZVSD_CMD_SECTOR, nullptr, false, cmd_sector},
    {ZVSD_CMD_FSTAT, nullptr, false, cmd_fstat},
    {ZVSD_CMD_FSTAT_EXT, "1.5.3", false, cmd_fstat},
    {ZVSD_CMD_FUTIME, nullptr, true, cmd_futime},
    {ZVSD_CMD_FUTIME_EXT, "1.5.3", true, cmd_futime},
    {ZVSD_CMD_LOCK, nullptr, false, cmd_lock},
    {ZVSD_CMD_OPENDIR, nullptr, false, cmd_opendir},
    {ZVSD_CMD_READDIR, nullptr, false, cmd_readdir},
    {ZVSD_CMD_READDIR_EXT, "1.5.3", false, cmd_readdir},
    {ZVSD_CMD_CLOSEDIR, nullptr, false, cmd_closedir},
    // Control channels: the rows of their own tables below decide.
    {ZVSD_CMD_IOCTL, nullptr, false, fctl_ok},
    {ZVSD_CMD_IOCTL2, nullptr, false, fctl_ok},
    {0, nullptr, false, nullptr},
};

const srv_row srv_file_ctls[] = {
    {ZVSD_IOCTL_PACK, nullptr, false, fctl_codec},
    {ZVSD_IOCTL_PING, nullptr, false, fctl_ping},
    {ZVSD_IOCTL_PWD, nullptr, false, fctl_ok},
    {ZVSD_IOCTL_CHDIR, nullptr, false, fctl_chdir},
    {ZVSD_IOCTL_CREATE_FILE, nullptr, true, fctl_create_file},
    {ZVSD_IOCTL_10013, nullptr, true, fctl_create_dir},
    {ZVSD_IOCTL_RMDIR, nullptr, true, fctl_rmdir},
    {ZVSD_IOCTL_REMOVE, nullptr, true, fctl_remove},
    {ZVSD_IOCTL_RENAME, nullptr, true, fctl_rename},
    {ZVSD_IOCTL_10018, nullptr, false, fctl_path_exists},
    {ZVSD_IOCTL_ACCESS, nullptr, false, fctl_access},
    {ZVSD_IOCTL_MKDIR, nullptr, true, fctl_mkdir},
    {ZVSD_IOCTL_MKNOD, nullptr, true, fctl_mknod},
    {ZVSD_IOCTL_MKFIFO, nullptr, true, fctl_mkfifo},
    {ZVSD_IOCTL_LINK, nullptr, true, fctl_link},
    {ZVSD_IOCTL_SYMLINK, nullptr, true, fctl_symlink},
    {ZVSD_IOCTL_CHMOD, nullptr, true, fctl_chmod},
    {ZVSD_IOCTL_LCHMOD, nullptr, true, fctl_lchmod},
    {ZVSD_IOCTL_CHOWN, nullptr, true, fctl_chown},
    {ZVSD_IOCTL_LCHOWN, nullptr, true, fctl_lchown},
    {ZVSD_IOCTL_UTIMENS, nullptr, true, fctl_utimens},
    {ZVSD_IOCTL_LUTIMENS, nullptr, true, fctl_lutimens},
    {ZVSD_IOCTL_TRUNCATE, nullptr, true, fctl_truncate},
    {ZVSD_IOCTL_RMDIR2, "1.7.8", true, fctl_rmdir},
    {ZVSD_IOCTL_REMOVE2, "1.7.8", true, fctl_remove},
    {ZVSD_IOCTL_10042, nullptr, false, fctl_ok},
    {ZVSD_IOCTL_READ_TIMEOUT, nullptr, false, fctl_timeout},
    {ZVSD_IOCTL_10101, nullptr, false, fctl_ok},
    {ZVSD_IOCTL_10102, nullptr, false, fctl_ok},
    {ZVSD_IOCTL_10103, nullptr, false, fctl_ok},
    {ZVSD_IOCTL_10104, nullptr, false, fctl_ok},
    {ZVSD_IOCTL_WRITE_TIMEOUT, nullptr, false, fctl_timeout},
    {ZVSD_IOCTL_10200, nullptr, false, fctl_ok},
    {0, nullptr, false, nullptr},
};

const srv_row srv_session_ctls[] = {
    {ZVSD_IOCTL2_INFO_TEXT, "1.6.1", false, sctl_info_text},
    {ZVSD_IOCTL2_SET_USER_PWD, nullptr, false, sctl_set_user_pwd},
    {ZVSD_IOCTL2_START_RECOVERY, "1.5.4", false, sctl_start_recovery},
    {ZVSD_IOCTL2_CTX_ADDR, "1.5.4", false, sctl_address},
    {ZVSD_IOCTL2_GET_LAST_CMD_IDX, "1.5.4", false, sctl_last_index},
    {ZVSD_IOCTL2_ATTACH_CTX, "1.5.4", false, sctl_attach},
    {ZVSD_IOCTL2_ATTACH_CTX_REPLY, "1.5.4", false, sctl_attach_reply},
    {ZVSD_IOCTL2_CTX_RUN_STATUS, "1.5.4", false, sctl_run_status},
    {ZVSD_IOCTL2_CTX_REQ_STOP, "1.5.4", false, sctl_stop},
    {ZVSD_IOCTL2_STATVFS, nullptr, false, sctl_statvfs},
    {ZVSD_IOCTL2_READLINK, nullptr, false, sctl_readlink},
    {ZVSD_IOCTL2_LISTXATTR, nullptr, false, sctl_listxattr},
    {ZVSD_IOCTL2_GETXATTR, nullptr, false, sctl_getxattr},
    {ZVSD_IOCTL2_REMOVEXATTR, nullptr, true, sctl_removexattr},
    {ZVSD_IOCTL2_CHDIR_MT, nullptr, false, sctl_chdir_mt},
    {ZVSD_IOCTL2_REALPATH_MT, nullptr, false, sctl_realpath_mt},
    {ZVSD_IOCTL2_UMASK, nullptr, false, sctl_umask},
    {ZVSD_IOCTL2_SEEKDIR, nullptr, false, sctl_dir_position},
    {ZVSD_IOCTL2_DISK, nullptr, false, sctl_disk_tool},
    {ZVSD_IOCTL2_10101, nullptr, false, sctl_echo},
    {ZVSD_IOCTL2_HASH_INIT, "1.5.9", false, sctl_echo},
    {ZVSD_IOCTL2_10104, nullptr, false, sctl_echo},
    {ZVSD_IOCTL2_10105, nullptr, false, sctl_echo},
    {ZVSD_IOCTL2_BCOUNT_INIT, "1.6.2", false, sctl_echo},
    {ZVSD_IOCTL2_10107, nullptr, false, sctl_echo},
    {ZVSD_IOCTL2_PWRITEX, "1.6.2", true, sctl_pwritex},
    {ZVSD_IOCTL2_10109, "1.6.2", false, fctl_ok},
    {ZVSD_IOCTL2_10110, "1.6.3", false, sctl_hex_limit},
    {ZVSD_IOCTL2_VSS_MOUNT, "1.6.7", false, sctl_vss_mount},
    {ZVSD_IOCTL2_VSS_UMOUNT, "1.6.7", false, fctl_ok},
    {ZVSD_IOCTL2_HASH_GET2, "1.6.8", false, sctl_echo},
    {ZVSD_IOCTL2_10114, nullptr, false, sctl_echo},
    {ZVSD_IOCTL2_10115, nullptr, false, sctl_echo},
    {0, nullptr, false, nullptr},
};

} // namespace zvsd_test
