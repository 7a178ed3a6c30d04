// The local file backend on real files: creation and flags, positional and
// vectored I/O, size determination, control codes, locks against a forked
// child, holes, and a loop device where one can be attached.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "libpal/os/os_file.h"
#include "support/log_capture.h"
#include "support/needs_root.h"

namespace {

struct Local : ::testing::Test {
    TmpDir dir;
    os_file *f = nullptr;
    void TearDown() override
    {
        if (f)
            os_file_close(f);
    }
    os_file *open(const std::string &name, uint32_t pf)
    {
        if (f)
            os_file_close(f);
        f = os_file_open((dir / name).c_str(), pf);
        return f;
    }
};

struct stat stat_of(const std::string &path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

TEST_F(Local, CreateMakesMissingParentsWithMode0644)
{
    const mode_t old = umask(022);
    ASSERT_NE(open("a/b/c/new", OS_PF_WRITE | OS_PF_CREATE), nullptr);
    umask(old);
    EXPECT_EQ(os_file_write(f, "data", 4), 4);
    struct stat st = stat_of(dir / "a/b/c/new");
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(read_file(dir / "a/b/c/new"), "data");

    // Without create nothing is made.
    EXPECT_EQ(open("x/y", OS_PF_READ), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(exists(dir / "x"));
}

TEST_F(Local, CreateInAReadOnlyDirectoryFailsAtOnce)
{
    ZV_SKIP_UNLESS_ROOT("acting as user nobody");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "ro").c_str(), 0555), 0);
    const std::string target = dir / "ro/file";
    const int r = in_child_as_nobody([&] {
        errno = 0;
        os_file *h = os_file_open(target.c_str(), OS_PF_WRITE | OS_PF_CREATE);
        if (h)
            return 1;
        return errno == EACCES ? 0 : 2;
    });
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(exists(target));
}

TEST_F(Local, FlagsAppendTruncateAndAccess)
{
    write_file(dir / "f", "0123456789");
    ASSERT_NE(open("f", OS_PF_WRITE | OS_PF_APPEND), nullptr);
    EXPECT_EQ(os_file_write(f, "ab", 2), 2);
    EXPECT_EQ(read_file(dir / "f"), "0123456789ab");
    char c;
    EXPECT_EQ(os_file_read(f, &c, 1), -1) << "write-only";

    ASSERT_NE(open("f", OS_PF_RDWR | OS_PF_TRUNC), nullptr);
    EXPECT_EQ(os_file_size(f), 0u);
    ASSERT_NE(open("f", OS_PF_READ | OS_PF_WRITE), nullptr);
    EXPECT_EQ(os_file_write(f, "z", 1), -1) << "the read bit wins";
}

TEST_F(Local, PositionalAndVectoredIoKeepTheOffset)
{
    ASSERT_NE(open("v", OS_PF_RDWR | OS_PF_CREATE), nullptr);
    EXPECT_EQ(os_file_write(f, "0123456789", 10), 10);
    EXPECT_EQ(os_file_seek(f, 2, SEEK_SET), 2);

    char a[3] = {}, b[4] = {};
    struct iovec rv[2] = {{a, 3}, {b, 4}};
    EXPECT_EQ(os_file_preadv(f, rv, 2, 5), 5);
    EXPECT_EQ(std::string(a, 3), "567");
    EXPECT_EQ(std::string(b, 2), "89");
    EXPECT_EQ(os_file_offset(f), 2);

    struct iovec wv[2] = {{(void *)"AB", 2}, {(void *)"CD", 2}};
    EXPECT_EQ(os_file_pwritv(f, wv, 2, 12), 4);
    EXPECT_EQ(os_file_offset(f), 2);
    EXPECT_EQ(os_file_size(f), 16u);
    EXPECT_EQ(os_file_offset(f), 2) << "the size probe puts the offset back";

    EXPECT_EQ(os_file_pwrit(f, "xy", 2, 0), 2);
    char p[4] = {};
    EXPECT_EQ(os_file_pread(f, p, 4, 0), 4);
    EXPECT_EQ(std::string(p, 4), "xy23");
    EXPECT_EQ(os_file_readv(f, rv, 2), 7);
    EXPECT_EQ(std::string(a, 3), "234");
    EXPECT_EQ(os_file_writv(f, wv, 2), 4);
    EXPECT_EQ(os_file_offset(f), 13);

    LogCapture log;
    EXPECT_EQ(os_file_preadv(f, rv, 0, 0), -1);
    EXPECT_TRUE(log.has("file && list && size"));
    EXPECT_EQ(os_file_ftruncate(f, 3), 1);
    EXPECT_EQ(os_file_size(f), 3u);
    EXPECT_EQ(os_file_fsync(f), 1);
}

TEST_F(Local, ProcFileSizeCountsWholeReadableBlocks)
{
    f = os_file_open("/proc/self/maps", OS_PF_READ);
    ASSERT_NE(f, nullptr);
    std::string all = read_file("/proc/self/maps");
    const uint64_t size = os_file_size(f);
    EXPECT_EQ(size % 4096, 0u);
    EXPECT_LE(size, all.size()) << "only blocks that read fully count";
}

struct ProbeCase {
    uint64_t file_size;
    uint64_t expect;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, FindsWholeBlocks)
{
    struct Ctx {
        uint64_t size;
        int reads;
    } ctx = {GetParam().file_size, 0};
    auto rd = [](void *c, void *buf, size_t n, int64_t off) -> ssize_t {
        auto *x = static_cast<Ctx *>(c);
        x->reads++;
        if (off < 0 || static_cast<uint64_t>(off) >= x->size)
            return 0;
        const uint64_t left = x->size - static_cast<uint64_t>(off);
        return static_cast<ssize_t>(left < n ? left : n);
    };
    EXPECT_EQ(os_file_probe_readable_size(rd, &ctx), GetParam().expect);
    EXPECT_LT(ctx.reads, 200);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Probe,
                         ::testing::Values(ProbeCase{0, 0}, ProbeCase{100, 0}, ProbeCase{4096, 4096},
                                           ProbeCase{5000, 4096}, ProbeCase{12288, 12288},
                                           ProbeCase{10000, 8192}, ProbeCase{1 << 20, 1 << 20},
                                           ProbeCase{(1 << 20) + 4095, 1 << 20},
                                           ProbeCase{3ull << 33, 3ull << 33}),
                         [](const ::testing::TestParamInfo<ProbeCase> &i) {
                             return "size_" + std::to_string(i.param.file_size);
                         });

TEST(ProbeLimits, EndlessDataStaysInsideTheOffsetRange)
{
    struct Ctx {
        int64_t min_off = INT64_MAX;
        int64_t max_off = 0;
        int reads = 0;
    } ctx;
    auto rd = [](void *c, void *buf, size_t n, int64_t off) -> ssize_t {
        auto *x = static_cast<Ctx *>(c);
        x->reads++;
        x->min_off = off < x->min_off ? off : x->min_off;
        x->max_off = off > x->max_off ? off : x->max_off;
        return static_cast<ssize_t>(n);
    };
    EXPECT_EQ(os_file_probe_readable_size(rd, &ctx), 0u);
    EXPECT_GE(ctx.min_off, 4096);
    EXPECT_LE(ctx.max_off, INT64_MAX - 4096);
    EXPECT_LT(ctx.reads, 100);
}

// Probing reads: on a pipe or a terminal that would take bytes away from
// the real reader. The size and info calls must leave them in place.
TEST_F(Local, SizeAndInfoDoNotConsumeAPipe)
{
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_NE(open("fifo", OS_PF_RDWR), nullptr);
    const int fd = os_file_fd(f);
    ASSERT_EQ(write(fd, "queued", 6), 6);
    EXPECT_EQ(os_file_size(f), 0u);
    struct os_file_info info = {};
    EXPECT_EQ(os_file_ioctl(f, OS_FILE_GET_INFO, &info, sizeof info), 1);
    EXPECT_EQ(info.type, (uint32_t)OS_FILE_TYPE_FILE);
    EXPECT_EQ(info.blksize, 512u);
    char buf[16] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "queued");
}

TEST_F(Local, SizeAndInfoDoNotConsumeATerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    f = os_file_open(slave.c_str(), OS_PF_RDWR);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(write(master, "line\n", 5), 5);
    pollfd pfd = {os_file_fd(f), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    os_file_size(f);
    struct os_file_info info = {};
    os_file_ioctl(f, OS_FILE_GET_INFO, &info, sizeof info);
    char buf[16] = {};
    EXPECT_EQ(read(os_file_fd(f), buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "line\n");
    close(master);
}

TEST_F(Local, InfoAndStatCodes)
{
    write_file(dir / "i", std::string(3000, 'x'));
    ASSERT_NE(open("i", OS_PF_READ), nullptr);
    ASSERT_EQ(os_file_seek(f, 100, SEEK_SET), 100);
    struct os_file_info info;
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(os_file_ioctl(f, OS_FILE_GET_INFO, &info, sizeof info), 1);
    EXPECT_EQ(info.type, (uint32_t)OS_FILE_TYPE_FILE);
    EXPECT_EQ(info.size, 3000u);
    EXPECT_EQ(info.offset, 100u);
    EXPECT_EQ(info.blksize, 512u);
    EXPECT_STREQ(info.model, "") << "regular files have no model";
    EXPECT_EQ(os_file_offset(f), 100);

    pl_stat_rec st = {};
    ASSERT_EQ(os_file_stat(f, &st), 1);
    struct stat ref = stat_of(dir / "i");
    EXPECT_EQ(st.kind, (uint32_t)PL_KIND_FILE);
    EXPECT_EQ(st.size, 3000u);
    EXPECT_EQ(st.ino, ref.st_ino);
    EXPECT_EQ(st.mode, ref.st_mode);

    struct os_file_info dinfo = {};
    EXPECT_EQ(os_file_info(dir.path().c_str(), &dinfo), 1);
    EXPECT_EQ(dinfo.type, (uint32_t)OS_FILE_TYPE_DIR);
    EXPECT_EQ(dinfo.blksize, 512u);
    EXPECT_EQ(os_file_info((dir / "missing").c_str(), &dinfo), 0);
}

TEST_F(Local, CodesWithoutMeaningAndClasses)
{
    ASSERT_NE(open("c", OS_PF_RDWR | OS_PF_CREATE), nullptr);
    for (int code : {10, 11, 15, 99}) {
        errno = 0;
        EXPECT_EQ(os_file_ioctl(f, code, nullptr, 0), 0) << code;
        EXPECT_EQ(errno, EPERM) << code;
    }
    EXPECT_EQ(os_file_ioctl4(f), 1);
    EXPECT_EQ(os_file_ioctl10(f, "x", 1), 0);
    EXPECT_EQ(os_file_ioctl11(f, 5), 0);
    EXPECT_EQ(os_file_read_timeout(f, 2000), 1);
    LogCapture log;
    EXPECT_EQ(os_file_sparse_ranges(f), 0);
    EXPECT_TRUE(log.has("OS_FILE_GET_SPARSE_RANGES not imp!"));
    uint32_t cls = 9;
    errno = EIO;
    EXPECT_EQ(os_file_ioctl(f, OS_FILE_GET_ERR_CLASS, &cls, sizeof cls), 1);
    EXPECT_EQ(cls, 1u);
}

TEST_F(Local, ModeAndOwnerThroughTheHandle)
{
    ZV_SKIP_UNLESS_ROOT("giving a file to another owner");
    ASSERT_NE(open("m", OS_PF_RDWR | OS_PF_CREATE), nullptr);
    EXPECT_EQ(os_file_chmod(f, 0640), 1);
    EXPECT_EQ(stat_of(dir / "m").st_mode & 07777, 0640u);
    EXPECT_EQ(os_file_chown(f, 65534, 65534), 1);
    EXPECT_EQ(stat_of(dir / "m").st_uid, 65534u);
    EXPECT_EQ(stat_of(dir / "m").st_gid, 65534u);
}

// An omitted time is kept; every other is set as given, the first second of
// 1970 too.
TEST_F(Local, SetTimesKeepsAnOmittedTimeAndSetsSecondsZero)
{
    write_file(dir / "t", "x");
    const struct timespec before[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "t").c_str(), before, 0), 0);
    ASSERT_NE(open("t", OS_PF_WRITE), nullptr);
    const os_file_times t = {{0, OS_TIME_OMIT}, {1600000000, 250000000}, {0, OS_TIME_OMIT}};
    EXPECT_EQ(os_file_set_times(f, &t), 1);
    struct stat st = stat_of(dir / "t");
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);

    const os_file_times first = {{0, 1}, {0, 123456789}, {0, 0}};
    EXPECT_EQ(os_file_set_times(f, &first), 1);
    st = stat_of(dir / "t");
    EXPECT_EQ(st.st_atim.tv_sec, 0);
    EXPECT_EQ(st.st_atim.tv_nsec, 1);
    EXPECT_EQ(st.st_mtim.tv_sec, 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// When futimens is refused the microsecond call takes over; it cannot omit a
// time, so an omitted one must be given its current value, not 1970.
TEST_F(Local, SetTimesFallbackKeepsAnOmittedTime)
{
    write_file(dir / "t", "x");
    const struct timespec before[2] = {{1000000000, 123456000}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "t").c_str(), before, 0), 0);
    ASSERT_NE(open("t", OS_PF_WRITE), nullptr);
    g_fail_futimens = true;
    const os_file_times t = {{0, OS_TIME_OMIT}, {1600000000, 250999000}, {0, OS_TIME_OMIT}};
    const int r = os_file_set_times(f, &t);
    g_fail_futimens = false;
    EXPECT_EQ(r, 1);
    struct stat st = stat_of(dir / "t");
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250999000);
}

TEST_F(Local, PunchHoleFreesBlocksAndReadsZero)
{
    const std::string path = dir / "h";
    write_file(path, std::string(1 << 20, 'd'));
    ASSERT_NE(open("h", OS_PF_RDWR), nullptr);
    ASSERT_EQ(os_file_fsync(f), 1);
    const blkcnt_t full = stat_of(path).st_blocks;
    if (os_file_punch_hole(f, 4096, (1 << 20) - 8192) != 1)
        GTEST_SKIP() << "the file system does not punch holes";
    struct stat st = stat_of(path);
    EXPECT_EQ(st.st_size, 1 << 20);
    EXPECT_LT(st.st_blocks, full);
    char buf[8];
    EXPECT_EQ(os_file_pread(f, buf, 8, 8192), 8);
    EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
    EXPECT_EQ(os_file_pread(f, buf, 1, (1 << 20) - 1), 1);
    EXPECT_EQ(buf[0], 'd');
}

// Locks are per process: a forked child competes with this one.
struct Locks : Local {
    void SetUp() override
    {
        write_file(dir / "l", std::string(100, 'l'));
        ASSERT_NE(open("l", OS_PF_RDWR), nullptr);
    }
    int child_lock(uint32_t type, uint64_t start, uint64_t len)
    {
        const std::string path = dir / "l";
        return in_child([&] {
            os_file *h = os_file_open(path.c_str(), OS_PF_RDWR);
            if (!h)
                return 3;
            const int r = os_file_flock(h, type, start, len);
            return r == 1 ? 0 : (errno == EAGAIN || errno == EACCES ? 1 : 2);
        });
    }
};

TEST_F(Locks, NoWaitFailsAtOnceOnAConflict)
{
    ASSERT_EQ(os_file_flock(f, OS_FILE_LOCK_EX, 0, 10), 1);
    EXPECT_EQ(child_lock(OS_FILE_LOCK_EX | OS_FILE_LOCK_NB, 5, 10), 1);
    EXPECT_EQ(child_lock(OS_FILE_LOCK_SH | OS_FILE_LOCK_NB, 0, 1), 1);
    EXPECT_EQ(child_lock(OS_FILE_LOCK_EX | OS_FILE_LOCK_NB, 10, 10), 0) << "outside the range";
    ASSERT_EQ(os_file_flock(f, OS_FILE_LOCK_UN, 0, 10), 1);
    EXPECT_EQ(child_lock(OS_FILE_LOCK_EX | OS_FILE_LOCK_NB, 0, 10), 0);

    ASSERT_EQ(os_file_flock(f, OS_FILE_LOCK_SH, 0, 10), 1);
    EXPECT_EQ(child_lock(OS_FILE_LOCK_SH | OS_FILE_LOCK_NB, 0, 10), 0) << "shared with shared";
    EXPECT_EQ(child_lock(0x12, 0, 10), 1) << "type 0x12: exclusive, no wait";
}

TEST_F(Locks, WaitingFormWaitsForTheRelease)
{
    ASSERT_EQ(os_file_flock(f, OS_FILE_LOCK_EX, 0, 10), 1);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string path = dir / "l";
    pid_t pid = fork();
    if (pid == 0) {
        os_file *h = os_file_open(path.c_str(), OS_PF_RDWR);
        (void)!write(ready[1], "w", 1);
        _exit(h && os_file_flock(h, OS_FILE_LOCK_EX, 0, 10) == 1 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // The child must still be waiting a while later.
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    pid_t done = 0;
    while (std::chrono::steady_clock::now() < until && (done = waitpid(pid, &status, WNOHANG)) == 0)
        poll(nullptr, 0, 10);
    EXPECT_EQ(done, 0) << "the waiting lock returned while the range was held";
    ASSERT_EQ(os_file_flock(f, OS_FILE_LOCK_UN, 0, 10), 1);
    if (done == 0) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(ready[1]);
}

// A loop device gives a real block device: the size comes from the device
// request and the info record says so.
TEST(LocalBlock, LoopDeviceSizeAndInfo)
{
    ZV_SKIP_UNLESS_ROOT("a loop device");
    TmpDir dir;
    const std::string img = dir / "img";
    write_file(img, std::string(1 << 20, 'b'));
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0)
        GTEST_SKIP() << "no loop devices";
    const int n = ioctl(ctl, LOOP_CTL_GET_FREE);
    close(ctl);
    if (n < 0)
        GTEST_SKIP() << "no free loop device";
    const std::string dev = "/dev/loop" + std::to_string(n);
    int lfd = open(dev.c_str(), O_RDWR | O_CLOEXEC);
    int ifd = open(img.c_str(), O_RDWR | O_CLOEXEC);
    if (lfd < 0 || ifd < 0 || ioctl(lfd, LOOP_SET_FD, ifd) != 0) {
        if (lfd >= 0)
            close(lfd);
        if (ifd >= 0)
            close(ifd);
        GTEST_SKIP() << "cannot attach " << dev;
    }
    os_file *f = os_file_open(dev.c_str(), OS_PF_READ);
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_STREQ(f->ops->name, "file");
        EXPECT_EQ(os_file_size(f), 1u << 20);
        struct os_file_info info = {};
        EXPECT_EQ(os_file_ioctl(f, OS_FILE_GET_INFO, &info, sizeof info), 1);
        EXPECT_EQ(info.type, (uint32_t)OS_FILE_TYPE_BLOCK);
        EXPECT_EQ(info.size, 1u << 20);
        EXPECT_GE(info.blksize, 512u);
        char buf[4] = {};
        EXPECT_EQ(os_file_pread(f, buf, 4, 4096), 4);
        EXPECT_EQ(std::string(buf, 4), "bbbb");
        os_file_close(f);
    }
    ioctl(lfd, LOOP_CLR_FD, 0);
    close(lfd);
    close(ifd);
}

} // namespace
