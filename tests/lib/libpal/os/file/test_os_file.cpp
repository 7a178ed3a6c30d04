// The os_file front end: backend selection, open forms, empty slots,
// pseudo-devices, standard streams, control-code calls and flag conversions.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_test_util.h"
#include "libpal/os/os_file.h"
#include "support/log_capture.h"

namespace {

struct Handle {
    os_file *f;
    explicit Handle(os_file *h) : f(h) {}
    ~Handle()
    {
        if (f)
            os_file_close(f);
    }
    operator os_file *() const { return f; }
};

TEST(OsFileSelect, DevicePrefixIgnoresCaseNamesDoNot)
{
    struct Case {
        const char *path;
        const char *backend;
    } cases[] = {
        {"/dev/null", "null"},     {"/DEV/null", "null"},   {"\\dev\\zero", "zero"},
        {"/dev/random", "random"}, {"/dev/stdin", "stdin"}, {"/dev/stdout", "stdout"},
        {"/dev/stderr", "stderr"}, {"/dev/urandom", "file"},
    };
    for (const auto &c : cases) {
        Handle h(os_file_open(c.path, OS_PF_READ));
        ASSERT_NE(h.f, nullptr) << c.path;
        EXPECT_STREQ(h.f->ops->name, c.backend) << c.path;
        EXPECT_STREQ(os_file_path(h), c.path) << "the caller's path is kept";
    }
    // Names compare exactly: this one goes to the file backend, which finds
    // no such node.
    errno = 0;
    EXPECT_EQ(os_file_open("/dev/NULL", OS_PF_READ), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(OsFileSelect, ProvidersAskedFirstAtMostFour)
{
    static int asked;
    auto provider = [](const char *path) -> const os_file_ops * {
        asked++;
        return strstr(path, "via-provider") ? &os_file_ops_zero : nullptr;
    };
    ASSERT_EQ(os_file_provider_add(provider), 0);
    Handle h(os_file_open("/x/via-provider", OS_PF_READ));
    ASSERT_NE(h.f, nullptr);
    EXPECT_STREQ(h.f->ops->name, "zero");
    EXPECT_GE(asked, 1);
    EXPECT_EQ(os_file_provider_add(provider), 0);
    EXPECT_EQ(os_file_provider_add(provider), 0);
    EXPECT_EQ(os_file_provider_add(provider), 0);
    EXPECT_EQ(os_file_provider_add(provider), -1) << "a fifth is refused";
}

TEST(OsFileVdev, ZeroFillsAndHasNoSyncSlot)
{
    LogCapture log;
    Handle h(os_file_open("/dev/zero", OS_PF_READ));
    ASSERT_NE(h.f, nullptr);
    char buf[64];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(os_file_read(h, buf, sizeof buf), 64);
    EXPECT_EQ(std::string(buf, 64), std::string(64, '\0'));
    EXPECT_EQ(os_file_pread(h, buf, 0, 123), 0);
    EXPECT_EQ(os_file_fsync(h), 0);
    EXPECT_TRUE(log.has("ctx->ops->sync"));
    EXPECT_EQ(os_file_write(h, "a", 1), -1);
    EXPECT_TRUE(log.has("ctx->ops->writ"));
    EXPECT_EQ(os_file_read(h, nullptr, 4), -1);
    EXPECT_TRUE(log.has("file && data"));
    EXPECT_EQ(os_file_seek(h, 100, SEEK_SET), 0);
    EXPECT_EQ(os_file_offset(h), 0);
    EXPECT_EQ(os_file_size(h), 0u);
}

TEST(OsFileVdev, NullDiscardsRandomFillsAndInfoIsADevice)
{
    Handle n(os_file_open("/dev/null", OS_PF_WRITE));
    ASSERT_NE(n.f, nullptr);
    EXPECT_EQ(os_file_write(n, "abc", 3), 3);
    EXPECT_EQ(os_file_fsync(n), 1);
    EXPECT_EQ(os_file_ftruncate(n, 10), 1);

    Handle r(os_file_open("/dev/random", OS_PF_READ));
    ASSERT_NE(r.f, nullptr);
    unsigned char a[32] = {}, b[32] = {};
    EXPECT_EQ(os_file_read(r, a, sizeof a), 32);
    EXPECT_EQ(os_file_read(r, b, sizeof b), 32);
    EXPECT_NE(memcmp(a, b, sizeof a), 0);

    struct os_file_info info;
    memset(&info, 0x55, sizeof info);
    EXPECT_EQ(os_file_ioctl(r, OS_FILE_GET_INFO, &info, sizeof info), 1);
    EXPECT_EQ(info.type, (uint32_t)OS_FILE_TYPE_DEV);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.blksize, 512u);
    uint32_t cls = 7;
    EXPECT_EQ(os_file_ioctl(r, OS_FILE_GET_ERR_CLASS, &cls, sizeof cls), 1);
    EXPECT_EQ(cls, 0u);
    EXPECT_EQ(os_file_ioctl(r, OS_FILE_FLOCK, nullptr, 0), 0);
    EXPECT_EQ(os_file_ioctl(nullptr, OS_FILE_GET_INFO, &info, sizeof info), 0);
}

TEST(OsFileStd, WritesGoToTheDescriptorAndCanBeRepointed)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Handle out(os_file_open("/dev/stdout", OS_PF_WRITE));
    ASSERT_NE(out.f, nullptr);
    EXPECT_EQ(os_file_fd(out), 1);
    static std::string seen;
    auto capture = [](os_priv_t priv, const void *buf, size_t n) -> ssize_t {
        seen.append(static_cast<const char *>(buf), n);
        return static_cast<ssize_t>(n);
    };
    ASSERT_EQ(os_file_set_std_fd_proc(out, static_cast<os_priv_t>(p[1]) + 1, nullptr, nullptr), 1);
    EXPECT_EQ(os_file_write(out, "pipe", 4), 4);
    char buf[8] = {};
    EXPECT_EQ(read(p[0], buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "pipe");

    ASSERT_EQ(os_file_set_std_fd_proc(out, 2, nullptr, capture), 1);
    EXPECT_EQ(os_file_write(out, "hook", 4), 4);
    EXPECT_EQ(seen, "hook");
    // Put the default procedure back for the other tests of this process.
    os_file_set_std_fd_proc(out, 2, nullptr, os_std_fd_write);
    close(p[0]);
    close(p[1]);

    LogCapture log;
    Handle z(os_file_open("/dev/zero", OS_PF_READ));
    EXPECT_EQ(os_file_set_std_fd_proc(z, 1, nullptr, nullptr), 0);
    EXPECT_TRUE(log.has("error: only support stdin|stdout|stderr"));
}

TEST(OsFileOpen, RemoveOnCloseAndCloseWithoutExitSlot)
{
    TmpDir d;
    const std::string path = d / "gone";
    os_file *f = os_file_open(path.c_str(), OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(os_file_set_remove_on_close(f, 1), 1);
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(os_file_close(f), 1);
    EXPECT_FALSE(exists(path));

    // A handle whose backend has no exit slot stays alive.
    static os_file_ops no_exit = os_file_ops_null;
    no_exit.exit = nullptr;
    os_file fake = {1, &no_exit, nullptr, 0};
    LogCapture log;
    EXPECT_EQ(os_file_close(&fake), 0);
    EXPECT_TRUE(log.has("ctx->ops->exit"));
}

TEST(OsFileOpen, Open2AndOpen3MapTheirFlags)
{
    TmpDir d;
    const std::string path = d / "sub/file";
    // create always, read and write: parents are made, the file is emptied
    write_file(d / "plain", "old");
    Handle a(os_file_open2((d / "plain").c_str(), 0xC0000000u, 0, nullptr, 2, 0));
    ASSERT_NE(a.f, nullptr);
    EXPECT_EQ(os_file_size(a), 0u);
    EXPECT_EQ(os_file_write(a, "xy", 2), 2);

    // create new on an existing directory
    errno = 0;
    EXPECT_EQ(os_file_open2(d.path().c_str(), 0x80000000u, 0, nullptr, 1, 0), nullptr);
    EXPECT_EQ(errno, EEXIST);

    Handle b(os_file_open3(path.c_str(), PL_O_WRONLY | PL_O_CREAT | PL_O_EXCL, 0600));
    EXPECT_EQ(b.f, nullptr) << "open3 passes the flags unchanged: no parent creation";
    Handle c(os_file_open3((d / "f3").c_str(), PL_O_RDWR | PL_O_CREAT | PL_O_EXCL, 0600));
    ASSERT_NE(c.f, nullptr);
    EXPECT_EQ(os_file_open3((d / "f3").c_str(), PL_O_RDWR | PL_O_CREAT | PL_O_EXCL, 0600), nullptr);
    EXPECT_EQ(errno, EEXIST);
}

TEST(OsFileOpen, ZzPathsSelectTheAttributeBackendOrAreRefused)
{
    TmpDir d;
    const std::string f = d / "f";
    write_file(f, "body");
    const std::string plain = f + std::string("\0", 1) + std::string("\0", 1);
    Handle p(os_file_open(plain.c_str(), OS_PF_READ | OS_PF_STREAM));
    ASSERT_NE(p.f, nullptr) << "one part opens the file itself";
    EXPECT_STREQ(p.f->ops->name, "file");

    const std::string s = f + std::string("\0S\0name\0\0", 9);
    errno = 0;
    EXPECT_EQ(os_file_open(s.c_str(), OS_PF_READ | OS_PF_STREAM), nullptr);
    EXPECT_EQ(errno, verr_2_posix(VERR_NOT_SUPPORTED));
    errno = 0;
    EXPECT_EQ(os_file_open(std::string("\0\0", 2).c_str(), OS_PF_READ | OS_PF_STREAM), nullptr);
    EXPECT_EQ(errno, verr_2_posix(VERR_INVALID_PARAMETER));

    struct Kind {
        std::string zz;
        int kind;
    } kinds[] = {
        {std::string("a\0\0", 3), 0},       {std::string("a\0S\0n\0\0", 7), 1},
        {std::string("a\0A\0n\0\0", 7), 2}, {std::string("a\0X\0n\0\0", 7), 3},
        {std::string("a\0Q\0\0", 5), -1},   {std::string("\0\0", 2), -1},
    };
    for (const auto &k : kinds)
        EXPECT_EQ(os_file_zz_kind(k.zz.c_str()), k.kind) << k.zz.size();
}

TEST(OsFileControl, TimeoutsAreClampedWithAWarning)
{
    TmpDir d;
    Handle h(os_file_open((d / "t").c_str(), OS_PF_WRITE | OS_PF_CREATE));
    ASSERT_NE(h.f, nullptr);
    LogCapture log;
    EXPECT_EQ(os_file_read_timeout(h, 500), 1);
    EXPECT_TRUE(log.has("timeout=0s fix=1s error: too short"));
    EXPECT_EQ(os_file_write_timeout(h, 700000), 1);
    EXPECT_TRUE(log.has("timeout=700s fix=600s error: too long"));
    log.clear();
    EXPECT_EQ(os_file_read_write_timeout(h, 1, 5000), 1);
    EXPECT_EQ(log.lines().size(), 0u);
}

TEST(OsFileErrors, ErrnoClassesAndTheErrorRecord)
{
    struct Case {
        int kind, eno, cls;
    } cases[] = {
        {2, 0, 0}, {2, ENXIO, 2}, {2, EIO, 1}, {2, ENOENT, 3}, {1, 2, 2}, {1, 55, 2},
        {1, 23, 1}, {1, 1117, 1}, {1, 5, 3},   {7, EIO, 1},    {7, ENXIO, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(os_file_errno_map(c.kind, c.eno), c.cls) << c.kind << " " << c.eno;

    errno = ENOENT;
    EXPECT_EQ(os_file_last_verr(), os_verr_get(ENOENT));
    err_info e = {};
    errno = EACCES;
    EXPECT_EQ(os_file_last_vperror(nullptr, &e), 0);
    EXPECT_EQ(e.code, os_verr_get(EACCES));
}

TEST(OsFileFlags, AccessAndDisposition)
{
    struct Case {
        uint32_t access, disp, pf;
    } cases[] = {
        {0xC0000000u, 2, 0x2C}, {0x80000000u, 3, 0x1}, {0x20000000u, 1, 0x9},
        {0x40000000u, 4, 0xA},  {0x60000000u, 5, 0x24}, {0, 9, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(os_file_access2pf(c.access, c.disp), c.pf) << std::hex << c.access << " " << c.disp;
}

TEST(OsFileFlags, OpenStyleConversions)
{
    EXPECT_EQ(os_file_oflag2pf(PL_O_RDONLY), 0x81u);
    EXPECT_EQ(os_file_oflag2pf(PL_O_WRONLY | PL_O_CREAT | PL_O_TRUNC), 0xAAu);
    EXPECT_EQ(os_file_oflag2pf(PL_O_RDWR | PL_O_APPEND | PL_O_DIRECT | PL_O_SYNC | PL_O_EXCL), 0x8D4u);
    EXPECT_EQ(os_file_oflag2pf(3), 0x80u);

    const int all = PL_O_CREAT | PL_O_APPEND | PL_O_TRUNC | PL_O_DIRECT | PL_O_EXCL | PL_O_NOFOLLOW |
                    PL_O_NONBLOCK | PL_O_SYNC | PL_O_DIRECTORY | PL_O_CLOEXEC;
    for (int acc : {PL_O_RDONLY, PL_O_WRONLY, PL_O_RDWR})
        EXPECT_EQ(os_oflag2pf(os_pf2oflag(acc | all)), acc | all);
    EXPECT_EQ(os_pf2oflag(PL_O_WRONLY | PL_O_CREAT | PL_O_EXCL), O_WRONLY | O_CREAT | O_EXCL);
    EXPECT_EQ(os_oflag2pf(O_RDWR | O_DSYNC), PL_O_RDWR | PL_O_SYNC);
    EXPECT_EQ(os_oflag2pf(O_ACCMODE), PL_O_RDONLY);
    EXPECT_EQ(os_oflag2pf(O_NOATIME), 0) << "other bits are dropped";
}

TEST(OsFileFlags, OptionWords)
{
    LogCapture log;
    char a[] = "readonly,direct";
    EXPECT_EQ(os_sflag2pf(a), 0x41u);
    char b[] = "rw-sync-foo";
    EXPECT_EQ(os_sflag2pf(b), 0x804u);
    EXPECT_EQ(log.count("flags=[foo] not support"), 1u);
    char c[] = "RW.readonly.VSS";
    EXPECT_EQ(os_sflag2pf(c), 0x10001u) << "the last access word wins";
}

} // namespace
