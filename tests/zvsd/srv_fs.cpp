// The served directory: every path is resolved beneath the root descriptor,
// never by its text alone.
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zvsd/srv_imp.h"

namespace zvsd_test {

int fs_clean(const char *in, std::string *rel)
{
    rel->clear();
    const char *p = in ? in : "";
    while (*p) {
        while (*p == '/')
            p++;
        const char *e = strchr(p, '/');
        const size_t n = e ? (size_t)(e - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return EACCES;
        if (n > 0 && !(n == 1 && p[0] == '.')) {
            if (!rel->empty())
                *rel += '/';
            rel->append(p, n);
        }
        p += n;
    }
    return 0;
}

// Without openat2: each part opened on its own, no link followed at all.
static int open_walk(int rootfd, const std::string &rel, int flags, mode_t mode)
{
    int dir = dup(rootfd);
    if (dir < 0)
        return -errno;
    size_t pos = 0;
    for (;;) {
        const size_t slash = rel.find('/', pos);
        const std::string part = rel.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        const bool last = slash == std::string::npos;
        const int fd = last ? openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                            : openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int eno = errno;
        close(dir);
        if (fd < 0)
            return -eno;
        if (last)
            return fd;
        dir = fd;
        pos = slash + 1;
    }
}

int fs_open(int rootfd, const std::string &rel, int flags, mode_t mode)
{
    if (rel.empty()) {
        const int fd = openat(rootfd, ".", flags | O_CLOEXEC, mode);
        return fd < 0 ? -errno : fd;
    }
    open_how how{};
    how.flags = (uint64_t)(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootfd, rel.c_str(), &how, sizeof how);
    if (fd >= 0)
        return (int)fd;
    if (errno == ENOSYS)
        return open_walk(rootfd, rel, flags, mode);
    return -errno;
}

int fs_parent(int rootfd, const std::string &rel, int *dirfd, std::string *name)
{
    const size_t slash = rel.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash);
    *name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const int fd = fs_open(rootfd, dir, O_PATH | O_DIRECTORY, 0);
    if (fd < 0)
        return -fd;
    *dirfd = fd;
    return 0;
}

int fs_stat(int rootfd, const std::string &rel, bool follow, struct stat *st)
{
    if (follow) {
        const int fd = fs_open(rootfd, rel, O_PATH, 0);
        if (fd < 0)
            return -fd;
        const int ret = fstat(fd, st) == 0 ? 0 : errno;
        close(fd);
        return ret;
    }
    int dir;
    std::string name;
    if (const int eno = fs_parent(rootfd, rel, &dir, &name))
        return eno;
    const int ret = name.empty() ? fstat(dir, st) : fstatat(dir, name.c_str(), st, AT_SYMLINK_NOFOLLOW);
    const int eno = ret == 0 ? 0 : errno;
    close(dir);
    return eno;
}

// Kind word of the protocol: 1 directory, 2 anything else, + 0x100 for a link.
static uint32_t kind_of(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return 2 | 0x100;
    return S_ISDIR(st.st_mode) ? 1 : 2;
}

bool fs_list_line(const std::string &name, const struct stat &st, const std::string &link, bool ext,
                  std::string *line)
{
    if (name.find_first_of("\t\n") != std::string::npos || link.find_first_of("\t\n") != std::string::npos)
        return false;
    char buf[512];
    int n = snprintf(buf, sizeof buf, "%u\t%u\t%u\t%u\t%llu\t%llu\t%llu\t%llu", kind_of(st), (unsigned)st.st_mode,
                     (unsigned)st.st_uid, (unsigned)st.st_gid, (unsigned long long)st.st_atim.tv_sec,
                     (unsigned long long)st.st_mtim.tv_sec, (unsigned long long)st.st_ctim.tv_sec,
                     (unsigned long long)st.st_size);
    if (ext)
        n += snprintf(buf + n, sizeof buf - n, "\t%u\t%u\t%u\t%llu\t%llu\t%llu\t%llu\t%llu\t%llu",
                      (unsigned)st.st_atim.tv_nsec, (unsigned)st.st_mtim.tv_nsec, (unsigned)st.st_ctim.tv_nsec,
                      (unsigned long long)st.st_nlink, (unsigned long long)st.st_dev,
                      (unsigned long long)st.st_rdev, (unsigned long long)st.st_ino,
                      (unsigned long long)st.st_blksize, (unsigned long long)st.st_blocks);
    *line = std::string(buf, (size_t)n) + "\t" + name + "\t" + link;
    return true;
}

void fs_add_stat(srv_req &r, const struct stat &st)
{
    r.add_u32("type", kind_of(st));
    r.add_u32("attrib_mode", st.st_mode);
    r.add_u32("uid", st.st_uid);
    r.add_u32("gid", st.st_gid);
    r.add_u64("len", (uint64_t)st.st_size);
    r.add_u64("time_access", (uint64_t)st.st_atim.tv_sec);
    r.add_u64("time_write", (uint64_t)st.st_mtim.tv_sec);
    r.add_u64("time_create", (uint64_t)st.st_ctim.tv_sec);
    // The first status commands (6, 21), and lstat on a server before 1.5.3,
    // answer the short form: what follows came with 1.5.3.
    if (r.cmd == ZVSD_CMD_STAT || r.cmd == ZVSD_CMD_FSTAT || (r.cmd == ZVSD_CMD_LSTAT && ver_cmp(r.cfg.ver, "1.5.3") < 0))
        return;
    r.add_u32("time_access_ns", (uint32_t)st.st_atim.tv_nsec);
    r.add_u32("time_write_ns", (uint32_t)st.st_mtim.tv_nsec);
    r.add_u32("time_create_ns", (uint32_t)st.st_ctim.tv_nsec);
    r.add_u64("st_nlink", st.st_nlink);
    r.add_u64("st_dev", st.st_dev);
    r.add_u64("st_rdev", st.st_rdev);
    r.add_u64("st_ino", st.st_ino);
    r.add_u64("st_blksize", (uint64_t)st.st_blksize);
    r.add_u64("st_blocks", (uint64_t)st.st_blocks);
}

} // namespace zvsd_test
