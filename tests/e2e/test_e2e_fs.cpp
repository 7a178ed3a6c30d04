// File-system operations through the kernel on a zvue mount of a local
// directory; each result is checked on the mount and on the backing
// directory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/mount_fixture.h"

namespace e2e {
namespace {

std::string pread_all(int fd, off_t off, size_t len)
{
    std::string s(len, '\0');
    size_t got = 0;
    while (got < len) {
        ssize_t r = pread(fd, &s[got], len - got, off + off_t(got));
        if (r <= 0)
            break;
        got += size_t(r);
    }
    s.resize(got);
    return s;
}

bool pwrite_all(int fd, const std::string &data, off_t off)
{
    return pwrite(fd, data.data(), data.size(), off) == ssize_t(data.size());
}

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class E2eFs : public MountTest {
protected:
    void SetUp() override
    {
        MountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(start_zvue("options=rw"));
    }
};

TEST_F(E2eFs, CreateWriteAppendTruncate)
{
    int fd = open(m("a").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "hello world", 11), 11);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(read_file(m("a")), "hello world");
    EXPECT_EQ(read_file(b("a")), "hello world");

    errno = 0;
    EXPECT_EQ(open(m("a").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(open(m("missing").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);

    fd = open(m("a").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "!!", 2), 2);
    ASSERT_EQ(write(fd, "?", 1), 1);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(read_file(m("a")), "hello world!!?");
    EXPECT_EQ(read_file(b("a")), "hello world!!?");

    ASSERT_EQ(truncate(m("a").c_str(), 5), 0) << strerror(errno);
    EXPECT_EQ(size_of(m("a")), 5);
    EXPECT_EQ(read_file(b("a")), "hello");
    ASSERT_EQ(truncate(m("a").c_str(), 9000), 0) << strerror(errno);
    EXPECT_EQ(size_of(m("a")), 9000);
    EXPECT_EQ(read_file(m("a")), std::string("hello") + std::string(8995, '\0'));

    fd = open(m("a").c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(ftruncate(fd, 3), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(pread_all(fd, 0, 100), "hel");
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(read_file(b("a")), "hel");

    fd = open(m("a").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(size_of(m("a")), 0);
    EXPECT_EQ(size_of(b("a")), 0);

    ASSERT_EQ(unlink(m("a").c_str()), 0);
    EXPECT_EQ(access(b("a").c_str(), F_OK), -1);
    errno = 0;
    EXPECT_EQ(unlink(m("a").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Writes through a write-only handle (gathered by zvue) and a read-write one
// must be seen at once by a read-only handle (read ahead by zvue) and by
// stat, while the writer is still open. posix_fadvise drops the kernel's
// cached pages where a read has to reach zvue itself.
TEST_F(E2eFs, WritesAreSeenThroughOtherHandlesAtOnce)
{
    std::string want = pattern(3000000, 1);
    ASSERT_TRUE(write_file(b("f"), want));
    int r = open(m("f").c_str(), O_RDONLY);
    ASSERT_GE(r, 0) << strerror(errno);
    // The reader's first read-ahead starts at 0; the kernel asked for less.
    EXPECT_TRUE(same_bytes(pread_all(r, 0, 65536), want.substr(0, 65536)));

    int w = open(m("f").c_str(), O_WRONLY);
    ASSERT_GE(w, 0) << strerror(errno);
    // Whole pages just behind what the kernel read, then a few bytes inside.
    std::string a = pattern(8192, 2), a2 = pattern(1000, 3);
    ASSERT_TRUE(pwrite_all(w, a, 131072));
    ASSERT_TRUE(pwrite_all(w, a2, 5000));
    want.replace(131072, a.size(), a);
    want.replace(5000, a2.size(), a2);
    ASSERT_EQ(posix_fadvise(r, 0, 0, POSIX_FADV_DONTNEED), 0);
    EXPECT_TRUE(same_bytes(pread_all(r, 131072, 65536), want.substr(131072, 65536)));
    EXPECT_TRUE(same_bytes(pread_all(r, 4096, 4096), want.substr(4096, 4096)));

    std::string tail = pattern(70000, 4);
    ASSERT_TRUE(pwrite_all(w, tail, 2990000));  // past the end
    want.replace(2990000, std::string::npos, tail);
    struct stat st;
    ASSERT_EQ(fstat(r, &st), 0);
    EXPECT_EQ(st.st_size, 3060000);
    EXPECT_EQ(size_of(m("f")), 3060000);
    EXPECT_TRUE(same_bytes(pread_all(r, 2990000, 70000), tail));

    int rw = open(m("f").c_str(), O_RDWR);
    ASSERT_GE(rw, 0) << strerror(errno);
    std::string c = pattern(4096, 5);
    ASSERT_TRUE(pwrite_all(rw, c, 100000));
    want.replace(100000, c.size(), c);
    EXPECT_TRUE(same_bytes(pread_all(r, 100000, 4096), c));
    EXPECT_TRUE(same_bytes(pread_all(rw, 5000, 1000), a2));

    ASSERT_EQ(ftruncate(rw, 200000), 0) << strerror(errno);
    want.resize(200000);
    ASSERT_EQ(fstat(w, &st), 0);
    EXPECT_EQ(st.st_size, 200000);
    EXPECT_EQ(pread_all(r, 199000, 5000).size(), 1000u);
    ASSERT_EQ(posix_fadvise(r, 0, 0, POSIX_FADV_DONTNEED), 0);
    EXPECT_TRUE(same_bytes(pread_all(r, 0, 300000), want));

    EXPECT_EQ(close(w), 0);
    EXPECT_EQ(close(rw), 0);
    EXPECT_EQ(close(r), 0);
    EXPECT_TRUE(same_bytes(read_file(b("f")), want));
    EXPECT_TRUE(same_bytes(read_file(m("f")), want));
}

// Files larger than the read-ahead and write-behind caches, written through
// a write-only handle in uneven chunks and read through a read-only one.
TEST_F(E2eFs, LargeFileThroughWriteOnlyAndReadOnlyHandles)
{
    const size_t size = 5 * 1024 * 1024 + 12345;
    std::string data = pattern(size, 7);
    int w = open(m("big").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(w, 0) << strerror(errno);
    size_t done = 0;
    for (size_t chunk = 1000; done < size; chunk = chunk * 3 % 300007 + 1) {
        size_t n = std::min(chunk, size - done);
        ASSERT_EQ(write(w, data.data() + done, n), ssize_t(n)) << strerror(errno);
        done += n;
    }
    ASSERT_EQ(fsync(w), 0) << strerror(errno);
    EXPECT_EQ(size_of(b("big")), off_t(size));
    ASSERT_EQ(close(w), 0) << strerror(errno);

    int r = open(m("big").c_str(), O_RDONLY);
    ASSERT_GE(r, 0) << strerror(errno);
    // Forward, then backward, then scattered reads.
    EXPECT_TRUE(same_bytes(pread_all(r, 0, size), data));
    for (off_t off = off_t(size) - 70000; off > 0; off -= 1000003)
        EXPECT_TRUE(same_bytes(pread_all(r, off, 70000), data.substr(size_t(off), 70000))) << off;
    EXPECT_EQ(pread_all(r, off_t(size) - 10, 100), data.substr(size - 10));
    EXPECT_EQ(pread_all(r, off_t(size) + 10, 100), "");
    EXPECT_EQ(close(r), 0);
    EXPECT_TRUE(same_bytes(read_file(b("big")), data));
}

TEST_F(E2eFs, RenameReplacesTarget)
{
    ASSERT_TRUE(write_file(m("from"), "AAAA"));
    ASSERT_TRUE(write_file(m("to"), "BB"));
    ASSERT_EQ(rename(m("from").c_str(), m("to").c_str()), 0) << strerror(errno);
    EXPECT_EQ(read_file(m("to")), "AAAA");
    EXPECT_EQ(read_file(b("to")), "AAAA");
    EXPECT_EQ(access(m("from").c_str(), F_OK), -1);
    EXPECT_EQ(access(b("from").c_str(), F_OK), -1);

    ASSERT_EQ(mkdir(m("d1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(m("d2").c_str(), 0755), 0);
    ASSERT_EQ(rename(m("to").c_str(), m("d1/x").c_str()), 0) << strerror(errno);
    ASSERT_EQ(rename(m("d1").c_str(), m("d2/d1").c_str()), 0) << strerror(errno);
    EXPECT_EQ(read_file(m("d2/d1/x")), "AAAA");
    EXPECT_EQ(read_file(b("d2/d1/x")), "AAAA");
    errno = 0;
    EXPECT_EQ(rename(m("nothing").c_str(), m("d2/y").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(E2eFs, HardLinkAndSymlink)
{
    ASSERT_TRUE(write_file(m("file"), "one"));
    ASSERT_EQ(link(m("file").c_str(), m("hard").c_str()), 0) << strerror(errno);
    struct stat a, h;
    ASSERT_EQ(stat(m("file").c_str(), &a), 0);
    ASSERT_EQ(stat(m("hard").c_str(), &h), 0);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_EQ(a.st_ino, h.st_ino);
    ASSERT_TRUE(write_file(m("hard"), "two"));
    EXPECT_EQ(read_file(m("file")), "two");
    EXPECT_EQ(read_file(b("file")), "two");
    errno = 0;
    EXPECT_EQ(link(m("file").c_str(), m("hard").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);

    ASSERT_EQ(symlink("file", m("soft").c_str()), 0) << strerror(errno);
    ASSERT_EQ(symlink("no/such/target", m("dangling").c_str()), 0) << strerror(errno);
    char buf[256];
    ssize_t n = readlink(m("soft").c_str(), buf, sizeof buf);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(buf, size_t(n)), "file");
    n = readlink(m("dangling").c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "no/such/target");
    n = readlink(b("dangling").c_str(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "no/such/target");
    struct stat l;
    ASSERT_EQ(lstat(m("soft").c_str(), &l), 0);
    EXPECT_TRUE(S_ISLNK(l.st_mode));
    EXPECT_EQ(read_file(m("soft")), "two");
    errno = 0;
    EXPECT_EQ(readlink(m("file").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(E2eFs, Directories)
{
    ASSERT_EQ(mkdir(m("d").c_str(), 0750), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(b("d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    errno = 0;
    EXPECT_EQ(mkdir(m("d").c_str(), 0755), -1);
    EXPECT_EQ(errno, EEXIST);

    ASSERT_EQ(mkdir(m("d/sub").c_str(), 0755), 0) << strerror(errno);
    ASSERT_TRUE(write_file(m("d/sub/f"), "x"));
    errno = 0;
    EXPECT_EQ(rmdir(m("d/sub").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    errno = 0;
    EXPECT_EQ(rmdir(m("d/sub/f").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    ASSERT_EQ(unlink(m("d/sub/f").c_str()), 0);
    ASSERT_EQ(rmdir(m("d/sub").c_str()), 0) << strerror(errno);
    ASSERT_EQ(rmdir(m("d").c_str()), 0) << strerror(errno);
    EXPECT_EQ(access(b("d").c_str(), F_OK), -1);
    errno = 0;
    EXPECT_EQ(rmdir(m("d").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(E2eFs, ModeOwnerAndTimes)
{
    ASSERT_TRUE(write_file(m("f"), "data"));
    ASSERT_EQ(chmod(m("f").c_str(), 0604), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(stat(m("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ASSERT_EQ(stat(b("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    ASSERT_EQ(chown(m("f").c_str(), 1234, 5678), 0) << strerror(errno);
    ASSERT_EQ(stat(m("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    ASSERT_EQ(stat(b("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);

    // The owner of a symbolic link is the link's, not its target's.
    ASSERT_EQ(symlink("f", m("l").c_str()), 0);
    ASSERT_EQ(lchown(m("l").c_str(), 42, 43), 0) << strerror(errno);
    ASSERT_EQ(lstat(b("l").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 42u);
    EXPECT_EQ(st.st_gid, 43u);
    ASSERT_EQ(stat(b("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);

    // Both times in one call: the FUSE library may drop a change of only one.
    struct timespec ts[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, m("f").c_str(), ts, 0), 0) << strerror(errno);
    for (const std::string &p : {m("f"), b("f")}) {
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000) << p;
        EXPECT_EQ(st.st_atim.tv_nsec, 123456789) << p;
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000) << p;
        EXPECT_EQ(st.st_mtim.tv_nsec, 987654321) << p;
    }
}

// The modes asked for are the modes made: under the caller's umask 0 a file
// of 0666 is 0666 and a directory of 0777 is 0777 (the volume adds no mask
// of its own: a remote server's session mask is 022 unless cleared), and
// under 022 the kernel's own masking gives 0644 and 0755.
TEST_F(E2eFs, CreatedModesAreTheCallersUnderItsUmask)
{
    struct {
        mode_t mask;
        std::string tag;
        mode_t file, dir;
    } rows[] = {{0, "open", 0666, 0777}, {022, "masked", 0644, 0755}};
    for (const auto &r : rows) {
        const mode_t old = umask(r.mask);
        const int fd = open(m("f_" + r.tag).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0666);
        const int made_dir = mkdir(m("d_" + r.tag).c_str(), 0777);
        const int made_fifo = mkfifo(m("p_" + r.tag).c_str(), 0666);
        const int made_node = mknod(m("n_" + r.tag).c_str(), S_IFREG | 0666, 0);
        umask(old);
        ASSERT_GE(fd, 0) << strerror(errno);
        close(fd);
        ASSERT_EQ(made_dir, 0) << strerror(errno);
        ASSERT_EQ(made_fifo, 0) << strerror(errno);
        ASSERT_EQ(made_node, 0) << strerror(errno);
        // The kind's own mode first renamed, as pjdfstest's rename cases do.
        ASSERT_EQ(rename(m("n_" + r.tag).c_str(), m("r_" + r.tag).c_str()), 0) << strerror(errno);
        for (const std::string &root : {mnt_, backing_}) {
            struct stat st;
            const std::pair<std::string, mode_t> want[] = {
                {"f_", r.file}, {"d_", r.dir}, {"p_", r.file}, {"r_", r.file}};
            for (const auto &w : want) {
                ASSERT_EQ(lstat((root + "/" + w.first + r.tag).c_str(), &st), 0) << w.first << r.tag;
                EXPECT_EQ(st.st_mode & 07777, w.second) << root << "/" << w.first << r.tag;
            }
        }
    }
}

// touch -a and touch -m: one time given, the other UTIME_OMIT, kept.
TEST_F(E2eFs, OneSidedTimesChangeOnlyTheirTime)
{
    ASSERT_TRUE(write_file(m("f"), "data"));
    struct timespec both[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, m("f").c_str(), both, 0), 0) << strerror(errno);
    struct Case {
        const char *name;
        struct timespec ts[2];
        time_t atime, mtime;
    } cases[] = {
        {"touch -a", {{1200000000, 5}, {0, UTIME_OMIT}}, 1200000000, 1100000000},
        {"touch -m", {{0, UTIME_OMIT}, {1300000000, 7}}, 1200000000, 1300000000},
        {"both omitted", {{0, UTIME_OMIT}, {0, UTIME_OMIT}}, 1200000000, 1300000000},
    };
    for (auto &c : cases) {
        ASSERT_EQ(utimensat(AT_FDCWD, m("f").c_str(), c.ts, 0), 0) << c.name << ": " << strerror(errno);
        for (const std::string &p : {m("f"), b("f")}) {
            struct stat st;
            ASSERT_EQ(stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_atim.tv_sec, c.atime) << c.name << " " << p;
            EXPECT_EQ(st.st_mtim.tv_sec, c.mtime) << c.name << " " << p;
        }
    }
}

// A file rewritten behind the mount (same size) is read anew: the kernel's
// cached pages of the old contents are dropped once the file changed.
TEST_F(E2eFs, ARewriteBehindTheMountIsSeen)
{
    const std::string old_data = pattern(200000, 21), new_data = pattern(200000, 22);
    ASSERT_TRUE(write_file(b("f"), old_data));
    EXPECT_TRUE(same_bytes(read_file(m("f")), old_data));
    EXPECT_TRUE(same_bytes(read_file(m("f")), old_data));  // from the kernel's cache
    ASSERT_TRUE(write_file(b("f"), new_data));
    // Another modification time, whatever the clock's granularity.
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, b("f").c_str(), later, 0), 0);
    EXPECT_TRUE(same_bytes(read_file(m("f")), new_data));
}

// The kernel gets the errno the backing file system gave, not one bent by
// the status codes.
TEST_F(E2eFs, ErrnosOfTheBackingFileSystemReachTheCaller)
{
    ASSERT_EQ(mkdir(b("full").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(b("full/x"), "x"));
    ASSERT_TRUE(write_file(b("f"), "x"));
    ASSERT_EQ(setxattr(b("f").c_str(), "user.v", "value", 5, 0) == 0 || errno == ENOTSUP, true);
    const bool xattrs = getxattr(b("f").c_str(), "user.v", nullptr, 0) == 5;
    ASSERT_EQ(mkdir(b("other").c_str(), 0755), 0);
    const bool tmpfs = mount("tmpfs", b("other").c_str(), "tmpfs", 0, "size=64k") == 0;
    // Hard links up to the backing file system's limit, made directly.
    ASSERT_TRUE(write_file(b("linked"), "l"));
    ASSERT_EQ(mkdir(b("links").c_str(), 0755), 0);
    bool at_limit = false;
    for (int i = 0; i < 70000 && !at_limit; i++) {
        if (link(b("linked").c_str(), (b("links/") + std::to_string(i)).c_str()) != 0) {
            at_limit = errno == EMLINK;
            if (!at_limit)
                break;
        }
    }
    char small[2];
    struct Case {
        const char *name;
        bool possible;
        std::function<int()> call;
        int eno;
    };
    const std::vector<Case> cases = {
        {"ERANGE", xattrs, [&] { return int(getxattr(m("f").c_str(), "user.v", small, sizeof small)); }, ERANGE},
        {"EMLINK", at_limit, [&] { return link(m("linked").c_str(), m("one_more").c_str()); }, EMLINK},
        {"ENAMETOOLONG", true, [&] { return open(m(std::string(300, 'n')).c_str(), O_CREAT | O_WRONLY, 0644); },
         ENAMETOOLONG},
        {"ENOTEMPTY", true, [&] { return rmdir(m("full").c_str()); }, ENOTEMPTY},
        {"EXDEV", tmpfs, [&] { return rename(m("f").c_str(), m("other/f").c_str()); }, EXDEV},
    };
    for (const auto &c : cases) {
        if (!c.possible) {
            // Only where the backing file system has such a limit or feature.
            printf("note: %s cannot be produced by the backing file system here\n", c.name);
            continue;
        }
        errno = 0;
        const int r = c.call();
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_EQ(errno, c.eno) << c.name << ": " << strerror(errno);
        if (r >= 0 && c.eno == ENAMETOOLONG)
            close(r);
    }
    if (tmpfs)
        umount2(b("other").c_str(), MNT_DETACH);
}

TEST_F(E2eFs, MknodFifoAndRegular)
{
    ASSERT_EQ(mkfifo(m("fifo").c_str(), 0640), 0) << strerror(errno);
    struct stat st;
    ASSERT_EQ(lstat(m("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(b("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(mknod(m("reg").c_str(), S_IFREG | 0600, 0), 0) << strerror(errno);
    ASSERT_EQ(lstat(b("reg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    errno = 0;
    EXPECT_EQ(mkfifo(m("fifo").c_str(), 0640), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(E2eFs, ExtendedAttributes)
{
    ASSERT_TRUE(write_file(b("f"), "x"));
    if (setxattr(b("f").c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the backing file system has no user attributes: " << strerror(errno);
    ASSERT_EQ(removexattr(b("f").c_str(), "user.probe"), 0);

    const std::string path = m("f");
    ASSERT_EQ(setxattr(path.c_str(), "user.zv", "value", 5, XATTR_CREATE), 0) << strerror(errno);
    errno = 0;
    EXPECT_EQ(setxattr(path.c_str(), "user.zv", "v", 1, XATTR_CREATE), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(setxattr(path.c_str(), "user.none", "v", 1, XATTR_REPLACE), -1);
    EXPECT_EQ(errno, ENODATA);
    ASSERT_EQ(setxattr(path.c_str(), "user.second", "", 0, 0), 0) << strerror(errno);

    EXPECT_EQ(getxattr(path.c_str(), "user.zv", nullptr, 0), 5);  // size probe
    char buf[256];
    ssize_t n = getxattr(path.c_str(), "user.zv", buf, sizeof buf);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "value");
    errno = 0;
    EXPECT_EQ(getxattr(path.c_str(), "user.zv", buf, 2), -1);
    EXPECT_EQ(errno, ERANGE);
    n = getxattr(b("f").c_str(), "user.zv", buf, sizeof buf);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(buf, 5), "value");

    errno = 0;
    EXPECT_EQ(getxattr(path.c_str(), "user.missing", buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENODATA);
    errno = 0;
    EXPECT_EQ(getxattr(path.c_str(), "user.missing", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA);

    ssize_t len = listxattr(path.c_str(), nullptr, 0);
    ASSERT_GT(len, 0);
    std::string names(size_t(len), '\0');
    ASSERT_EQ(listxattr(path.c_str(), &names[0], names.size()), len);
    std::set<std::string> listed;
    for (size_t p = 0; p < names.size(); p += strlen(&names[p]) + 1)
        listed.insert(&names[p]);
    EXPECT_TRUE(listed.count("user.zv"));
    EXPECT_TRUE(listed.count("user.second"));

    ASSERT_EQ(removexattr(path.c_str(), "user.zv"), 0) << strerror(errno);
    errno = 0;
    EXPECT_EQ(getxattr(b("f").c_str(), "user.zv", buf, sizeof buf), -1);
    EXPECT_EQ(errno, ENODATA);
    errno = 0;
    EXPECT_EQ(removexattr(path.c_str(), "user.zv"), -1);
    EXPECT_EQ(errno, ENODATA);
}

TEST_F(E2eFs, StatfsMatchesBacking)
{
    struct statvfs m_st, b_st;
    ASSERT_EQ(statvfs(mnt_.c_str(), &m_st), 0) << strerror(errno);
    ASSERT_EQ(statvfs(backing_.c_str(), &b_st), 0);
    EXPECT_GT(m_st.f_bsize, 0u);
    EXPECT_GT(m_st.f_namemax, 0u);
    EXPECT_EQ(uint64_t(m_st.f_blocks) * m_st.f_frsize, uint64_t(b_st.f_blocks) * b_st.f_frsize);
    EXPECT_EQ(m_st.f_files, b_st.f_files);
}

TEST_F(E2eFs, ReaddirOf10000Entries)
{
    const int count = 10000;
    ASSERT_EQ(mkdir(b("many").c_str(), 0755), 0);
    std::set<std::string> want;
    for (int i = 0; i < count; ++i) {
        char name[32];
        snprintf(name, sizeof name, "entry_%05d_%s", i, i % 2 ? "odd" : "even");
        int fd = open((b("many/") + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        want.insert(name);
    }
    DIR *d = opendir(m("many").c_str());
    ASSERT_NE(d, nullptr) << strerror(errno);
    std::map<std::string, int> seen;
    long mark = -1;
    std::string after_mark;
    int n = 0;
    errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (++n == count / 2)
            mark = telldir(d);
        else if (n == count / 2 + 1)
            after_mark = e->d_name;
        ++seen[e->d_name];
    }
    EXPECT_EQ(errno, 0);
    seen.erase(".");
    seen.erase("..");
    EXPECT_EQ(seen.size(), want.size());
    for (auto &[name, times] : seen) {
        EXPECT_EQ(times, 1) << name;
        EXPECT_TRUE(want.count(name)) << name;
    }
    // Back to a position inside the listing, then to the start.
    ASSERT_GE(mark, 0);
    seekdir(d, mark);
    struct dirent *e = readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(after_mark, e->d_name);
    rewinddir(d);
    int again = 0;
    while (readdir(d))
        ++again;
    EXPECT_EQ(again, n);
    closedir(d);
}

// Blocks of 4 KiB at a page boundary, as direct I/O asks of its caller.
class AlignedBlocks {
public:
    explicit AlignedBlocks(size_t n) : size_(n * 4096)
    {
        if (posix_memalign(&p_, 4096, size_) != 0)
            p_ = nullptr;
    }
    ~AlignedBlocks() { free(p_); }
    AlignedBlocks(const AlignedBlocks &) = delete;
    AlignedBlocks &operator=(const AlignedBlocks &) = delete;
    char *data() const { return static_cast<char *>(p_); }
    size_t size() const { return size_; }
    std::string str(size_t len) const { return std::string(data(), len); }
    void fill(const std::string &s) { memcpy(p_, s.data(), std::min(s.size(), size_)); }

private:
    void *p_ = nullptr;
    size_t size_;
};

// O_DIRECT as dd (iflag=direct, oflag=direct) and databases use it: every
// read and write of such a handle reaches the file when it returns, nothing
// is gathered and no window of earlier bytes answers a read.
TEST_F(E2eFs, DirectIoReadsAndWritesGoStraightToTheFile)
{
    const std::string data = pattern(1 << 20, 31);
    ASSERT_TRUE(write_file(b("d"), data));
    AlignedBlocks buf(100);
    ASSERT_NE(buf.data(), nullptr);

    // Read-only: a block changed behind the mount after the first read is
    // read as it is now.
    int fd = open(m("d").c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(pread(fd, buf.data(), 4096, 0), 4096) << strerror(errno);
    EXPECT_TRUE(same_bytes(buf.str(4096), data.substr(0, 4096)));
    const std::string changed = pattern(4096, 32);
    {
        int bfd = open(b("d").c_str(), O_WRONLY);
        ASSERT_GE(bfd, 0);
        EXPECT_TRUE(pwrite_all(bfd, changed, 4096));
        close(bfd);
    }
    ASSERT_EQ(pread(fd, buf.data(), 4096, 4096), 4096) << strerror(errno);
    EXPECT_TRUE(same_bytes(buf.str(4096), changed));
    ASSERT_EQ(pread(fd, buf.data(), buf.size(), 0), ssize_t(buf.size())) << strerror(errno);
    EXPECT_EQ(close(fd), 0);

    // Write-only, 100 blocks as one dd run writes them: in the file before
    // the close, and the close reports no failure.
    const std::string written = pattern(buf.size(), 33);
    buf.fill(written);
    fd = open(m("g").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    for (size_t off = 0; off < buf.size(); off += 4096)
        ASSERT_EQ(pwrite(fd, buf.data() + off, 4096, off_t(off)), 4096) << off << ": " << strerror(errno);
    EXPECT_TRUE(same_bytes(read_file(b("g")), written));
    EXPECT_EQ(close(fd), 0) << strerror(errno);
    EXPECT_TRUE(same_bytes(read_file(b("g")), written));

    // Read-write, as fio's direct=1 random jobs open their file.
    fd = open(m("d").c_str(), O_RDWR | O_DIRECT);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string block = pattern(4096, 34);
    buf.fill(block);
    ASSERT_EQ(pwrite(fd, buf.data(), 4096, 8192), 4096) << strerror(errno);
    memset(buf.data(), 0, 4096);
    ASSERT_EQ(pread(fd, buf.data(), 4096, 8192), 4096) << strerror(errno);
    EXPECT_TRUE(same_bytes(buf.str(4096), block));
    EXPECT_EQ(close(fd), 0);
    EXPECT_TRUE(same_bytes(read_file(b("d")).substr(8192, 4096), block));
}

// What only the local volume can do: the remote protocol has no call to
// reserve space, and its wire cannot carry a time in the first second.
class E2eFsLocal : public E2eFs {};

// posix_fallocate (and fallocate(1)) needs write access only: a write-only
// handle serves it, its gathered writes land before the range is touched.
TEST_F(E2eFsLocal, FallocateOnAWriteOnlyHandle)
{
    const std::string head = pattern(10000, 41);
    ASSERT_TRUE(write_file(b("a"), head));
    int fd = open(m("a").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::string tail = pattern(5000, 42);
    ASSERT_TRUE(pwrite_all(fd, tail, 10000));
    ASSERT_EQ(posix_fallocate(fd, 0, 1 << 20), 0);
    EXPECT_EQ(size_of(b("a")), 1 << 20);
    struct stat st;
    ASSERT_EQ(stat(b("a").c_str(), &st), 0);
    EXPECT_GE(st.st_blocks * 512, 1 << 20) << "the space is reserved";
    std::string want = head + tail;
    want.resize(1 << 20, '\0');
    EXPECT_TRUE(same_bytes(read_file(b("a")), want));

    // A range kept in size, then a hole punched over gathered writes: the
    // writes came first, so the hole is what the file holds there.
    ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 1 << 20, 1 << 20), 0) << strerror(errno);
    EXPECT_EQ(size_of(m("a")), 1 << 20);
    ASSERT_TRUE(pwrite_all(fd, pattern(8192, 43), 65536));
    ASSERT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 65536, 8192), 0) << strerror(errno);
    EXPECT_EQ(close(fd), 0);
    EXPECT_TRUE(same_bytes(read_file(b("a")).substr(65536, 8192), std::string(8192, '\0')));
    EXPECT_EQ(size_of(b("a")), 1 << 20);
}

// A time is set as given, whichever road it takes, the first second of 1970
// included; only UTIME_NOW and UTIME_OMIT mean something else.
TEST_F(E2eFsLocal, TimesOfTheFirstSecondAreSetAsGiven)
{
    const struct timespec later[2] = {{1000000000, 0}, {1100000000, 0}};
    const struct timespec first[2] = {{0, 1}, {0, 123456789}};
    struct Case {
        const char *name;
        int flags;  // -1: the file is closed
        bool by_fd;
    } cases[] = {
        {"closed file", -1, false},
        {"file open for writing", O_WRONLY, false},
        {"file open read-write", O_RDWR, false},
        {"futimens of an open file", O_RDWR, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file(m("t"), "data"));
        ASSERT_EQ(utimensat(AT_FDCWD, m("t").c_str(), later, 0), 0) << strerror(errno);
        int fd = -1;
        if (c.flags >= 0) {
            fd = open(m("t").c_str(), c.flags);
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_TRUE(pwrite_all(fd, "more", 4));
        }
        const int r = c.by_fd ? futimens(fd, first) : utimensat(AT_FDCWD, m("t").c_str(), first, 0);
        ASSERT_EQ(r, 0) << strerror(errno);
        if (fd >= 0)
            EXPECT_EQ(close(fd), 0);
        for (const std::string &p : {m("t"), b("t")}) {
            struct stat st;
            ASSERT_EQ(stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_atim.tv_sec, 0) << p;
            EXPECT_EQ(st.st_atim.tv_nsec, 1) << p;
            EXPECT_EQ(st.st_mtim.tv_sec, 0) << p;
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << p;
        }
    }
}

class E2eReadOnly : public MountTest {};

// Without "rw" in "options" the mount is read-only.
TEST_F(E2eReadOnly, ReadOnlyByDefault)
{
    ASSERT_TRUE(write_file(b("f"), "content"));
    ASSERT_EQ(mkdir(b("d").c_str(), 0755), 0);
    ASSERT_TRUE(start_zvue(""));
    EXPECT_EQ(read_file(m("f")), "content");
    struct statvfs sv;
    ASSERT_EQ(statvfs(mnt_.c_str(), &sv), 0);
    EXPECT_TRUE(sv.f_flag & ST_RDONLY);

    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const std::vector<Case> cases = {
        {"create", [&] { return open(m("new").c_str(), O_CREAT | O_WRONLY, 0644); }},
        {"open for writing", [&] { return open(m("f").c_str(), O_WRONLY); }},
        {"open read-write", [&] { return open(m("f").c_str(), O_RDWR); }},
        {"truncate", [&] { return truncate(m("f").c_str(), 0); }},
        {"unlink", [&] { return unlink(m("f").c_str()); }},
        {"mkdir", [&] { return mkdir(m("d2").c_str(), 0755); }},
        {"rmdir", [&] { return rmdir(m("d").c_str()); }},
        {"rename", [&] { return rename(m("f").c_str(), m("g").c_str()); }},
        {"chmod", [&] { return chmod(m("f").c_str(), 0600); }},
        {"symlink", [&] { return symlink("f", m("s").c_str()); }},
        {"setxattr", [&] { return setxattr(m("f").c_str(), "user.a", "1", 1, 0); }},
    };
    for (const auto &c : cases) {
        errno = 0;
        int r = c.call();
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_EQ(errno, EROFS) << c.what << ": " << strerror(errno);
        if (r >= 0 && (strcmp(c.what, "create") == 0 || strncmp(c.what, "open", 4) == 0))
            close(r);
    }
    EXPECT_EQ(read_file(b("f")), "content");
    EXPECT_EQ(access(b("new").c_str(), F_OK), -1);
}

} // namespace
} // namespace e2e
