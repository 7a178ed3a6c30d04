// The virtual file system's own logic against a fake driver: registry and
// probing, bad objects, empty driver slots, cache use, coherence of several
// handles of one file, and no acknowledged byte lost on a failing volume.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libvfs/libvfs.h"
#include "support/log_capture.h"
#include "fake_drv.h"

namespace {

class VfsFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::st() = fake::state{};
        ASSERT_EQ(libvfs_init(), 0);
        ASSERT_EQ(vfs_drv_register(fake::drv_with_statfs()), 0);
        m = vfs_mount("fake://vol", nullptr);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        if (m)
            vfs_umount(m);
        libvfs_exit();
    }
    void put(const std::string &name, const std::string &data)
    {
        fake::st().files[name] = std::make_shared<fake::file>(fake::file{data});
    }
    std::string data(const std::string &name) { return fake::st().files.at(name)->data; }
    vfs_ctx *m = nullptr;
};

TEST_F(VfsFake, LaterDriverIsProbedFirstAndFileTakesTheRest)
{
    EXPECT_STREQ(m->drv->name(), "fake");
    EXPECT_EQ(fake::st().probes, 1);
    vfs_ctx *other = vfs_mount("/tmp", nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->drv->name(), "file");
    EXPECT_EQ(fake::st().probes, 2);
    vfs_umount(other);
}

TEST(VfsRegistry, DriverRegisteredBeforeTheFirstMountIsKept)
{
    fake::st() = fake::state{};
    ASSERT_EQ(vfs_drv_register(fake::drv()), 0);
    vfs_ctx *m = vfs_mount("fake://early", nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->drv->name(), "fake");
    vfs_umount(m);
    m = vfs_mount("/tmp", nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->drv->name(), "file");
    vfs_umount(m);
    libvfs_exit();
}

TEST_F(VfsFake, CacheSizesComeFromTheQuery)
{
    EXPECT_EQ(m->rcache_size, 2097152u);
    EXPECT_EQ(m->wcache_size, 2097152u);
    vfs_ctx *m2 = vfs_mount("fake://v?rcache_size=0&wcache_size=64k", nullptr);
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(m2->rcache_size, 0u);
    EXPECT_EQ(m2->wcache_size, 65536u);
    vfs_umount(m2);
}

TEST_F(VfsFake, UnreadableCacheSizeIsRefusedNotHung)
{
    for (const char *url : {"fake://v?wcache_size=5x", "fake://v?rcache_size=abc", "fake://v?rcache_size=8g"}) {
        err_info e{};
        EXPECT_EQ(vfs_mount(url, &e), nullptr) << url;
        EXPECT_EQ(e.code, VERR_INVALID_PARAMETER) << url;
    }
}

// A port the URL parser would cut to 16 bits, or whose trailing characters
// it would take for the path, names another server: refused before any
// driver is asked, for every scheme.
TEST_F(VfsFake, PortsTheUrlCannotCarryAreRefusedBeforeTheDriver)
{
    const int probes = fake::st().probes;
    for (const char *url : {"fake://v:99999/", "fake://v:21abc/", "ftp://u:p@127.0.0.1:65536/",
                            "zvp://127.0.0.1:0/x"}) {
        err_info e{};
        EXPECT_EQ(vfs_mount(url, &e), nullptr) << url;
        EXPECT_EQ(e.code, VERR_INVALID_PARAMETER) << url;
        EXPECT_NE(strstr(e.msg, "a port is a number from 1 to 65535"), nullptr) << e.msg;
    }
    EXPECT_EQ(fake::st().probes, probes);
    vfs_ctx *ok = vfs_mount("fake://v:65535/", nullptr);
    EXPECT_NE(ok, nullptr);
    if (ok)
        vfs_umount(ok);
}

TEST_F(VfsFake, FailedDriverMountCopiesItsError)
{
    err_info e{};
    EXPECT_EQ(vfs_mount("fake://refuse", &e), nullptr);
    EXPECT_EQ(e.code, VERR_ACCESS_DENIED);
    EXPECT_STREQ(e.msg, "refused by the fake");
}

TEST_F(VfsFake, UmountReturnsTheDriverResultAndClosesWhatIsOpen)
{
    put("/a", "x");
    ASSERT_NE(vfs_open(m, "/a", OS_PF_READ), nullptr);
    vfs_handle *b = vfs_open(m, "/b", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(vfs_write(b, "kept", 4, 0), 4);
    EXPECT_EQ(vfs_umount(m), 7);
    m = nullptr;
    EXPECT_EQ(fake::st().closes, 2);
    // What the open file had gathered reached the volume first.
    EXPECT_EQ(data("/b"), "kept");
}

TEST_F(VfsFake, BadObjectsAreRefusedWithoutTouchingTheErrorRecord)
{
    put("/a", "x");
    vfs_handle *h = vfs_open(m, "/a", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    vfs_handle *d = h;  // a file handle is no directory handle
    char buf[4];
    EXPECT_EQ(vfs_read(nullptr, buf, 1, 0), -1);
    EXPECT_EQ(vfs_readdir(d), nullptr);
    EXPECT_EQ(vfs_telldir(d), -1);
    EXPECT_EQ(vfs_closedir(d), -1);
    EXPECT_EQ(vfs_stat(reinterpret_cast<vfs_ctx *>(h), "/a", nullptr), -1);
    EXPECT_EQ(vfs_get_last_errno(nullptr), -1);
    EXPECT_STREQ(vfs_get_last_error_str(nullptr), "invalid handle error");
    EXPECT_EQ(vfs_get_mnt(h), m);
    EXPECT_EQ(vfs_get_mnt(m), m);
    uint64_t ms = 5;
    EXPECT_EQ(vfs_get_last_access(nullptr, &ms), -1);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(vfs_get_last_errno(m), 0);
}

// A driver that opens by file-handle flags alone is reached through open,
// with the open flags converted: the kernel's open and create go that way.
TEST_F(VfsFake, AnEmptyOpen2SlotOpensThroughOpen)
{
    put("/a", "abc");
    vfs_handle *h = vfs_open2(m, "/a", PL_O_RDONLY, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->pflags & (OS_PF_READ | OS_PF_WRITE | OS_PF_RDWR), uint32_t(OS_PF_READ));
    char buf[8] = {0};
    EXPECT_EQ(vfs_read(h, buf, sizeof(buf), 0), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(vfs_close(h), 0);
    vfs_handle *c = vfs_open2(m, "/new", PL_O_WRONLY | PL_O_CREAT | PL_O_TRUNC, 0644);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(vfs_write(c, "xy", 2, 0), 2);
    EXPECT_EQ(vfs_close(c), 0);
    EXPECT_EQ(data("/new"), "xy");
}

TEST_F(VfsFake, EmptySlotsAnswerNotSupported)
{
    put("/a", "x");
    vfs_handle *h = vfs_open(m, "/a", OS_PF_RDWR);
    ASSERT_NE(h, nullptr);
    struct row {
        const char *what;
        int result;
    } rows[] = {
        {"fsync", vfs_fsync(h)},
        {"ftruncate", vfs_ftruncate(h, 0)},
        {"fallocate", vfs_fallocate(h, 0, 0, 10)},
        {"futime", vfs_futime(h, nullptr)},
        {"flock", vfs_flock(h, 2)},
        {"wopen", vfs_wopen(m, "/a", 0x80000000u, 0, nullptr, 3, 0, nullptr) ? 0 : -1},
    };
    for (const row &r : rows) {
        EXPECT_EQ(r.result, -1) << r.what;
    }
    EXPECT_EQ(vfs_get_last_errno(m), VERR_NOT_SUPPORTED);
    EXPECT_EQ(vfs_get_errno(m), ENOTSUP);
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(vfs_telldir(d), -1);
    EXPECT_EQ(vfs_seekdir(d, 0), -1);
    EXPECT_EQ(vfs_get_last_errno(m), VERR_NOT_SUPPORTED);
    ASSERT_NE(vfs_readdir(d), nullptr);
    EXPECT_EQ(vfs_closedir(d), 0);
    EXPECT_EQ(data("/a"), "x");
    vfs_close(h);
}

TEST_F(VfsFake, EmptyStatfsSlotOfAnFtpLikeVolume)
{
    ASSERT_EQ(vfs_drv_register(fake::drv()), 0);
    vfs_ctx *ftp = vfs_mount("fake://ftp-like", nullptr);
    ASSERT_NE(ftp, nullptr);
    ASSERT_EQ(ftp->drv, fake::drv());
    os_volume_info vi;
    EXPECT_EQ(vfs_statfs(ftp, &vi), -1);
    EXPECT_EQ(vfs_get_last_errno(ftp), VERR_NOT_SUPPORTED);
    vfs_umount(ftp);
}

TEST_F(VfsFake, ReadOnlyHandleReadsThroughTheWindow)
{
    put("/big", std::string(1 << 20, 'r'));
    vfs_handle *h = vfs_open(m, "/big", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    char buf[4096];
    for (int64_t off = 0; off < (1 << 20); off += sizeof(buf))
        ASSERT_EQ(vfs_read(h, buf, sizeof(buf), off), (ssize_t)sizeof(buf));
    EXPECT_LE(fake::st().reads, 2);
    // At the current position the window is bypassed.
    const int before = fake::st().reads;
    vfs_read(h, buf, 10, -1);
    EXPECT_EQ(fake::st().reads, before + 1);
    vfs_close(h);
}

TEST_F(VfsFake, SmallFileGetsASmallWindowThatStillSeesGrowth)
{
    put("/small", "tiny");
    vfs_handle *h = vfs_open(m, "/small", OS_PF_READ);
    char buf[8] = {0};
    ASSERT_EQ(vfs_read(h, buf, 4, 0), 4);
    ASSERT_NE(h->rcache, nullptr);
    EXPECT_EQ(h->rcache->capacity, 65536u);
    // The file grows through another handle: the reader sees all of it.
    vfs_handle *w = vfs_open(m, "/small", OS_PF_RDWR);
    std::string more(200000, 'm');
    ASSERT_EQ(vfs_write(w, more.data(), more.size(), 4), (ssize_t)more.size());
    std::string got;
    for (int64_t off = 0;;) {
        char chunk[4096];
        ssize_t n = vfs_read(h, chunk, sizeof(chunk), off);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        got.append(chunk, static_cast<size_t>(n));
        off += n;
    }
    EXPECT_EQ(got, "tiny" + more);
    vfs_close(w);
    vfs_close(h);
}

// A handle opened read-write, or for direct I/O, is never cached: every
// read and write reaches the driver when it is made.
TEST_F(VfsFake, ReadWriteAndDirectHandlesAreNeverCached)
{
    put("/f", std::string(65536, 'a'));
    struct Case {
        const char *name;
        uint32_t pflags;
        bool read, write;
    } cases[] = {
        {"read-write", OS_PF_RDWR, true, true},
        {"direct read-only", OS_PF_READ | OS_PF_DIRECT, true, false},
        {"direct write-only", OS_PF_WRITE | OS_PF_DIRECT, false, true},
        {"direct read-write", OS_PF_RDWR | OS_PF_DIRECT, true, true},
    };
    for (const Case &c : cases) {
        fake::st().reads = fake::st().writes = 0;
        vfs_handle *h = vfs_open(m, "/f", c.pflags);
        ASSERT_NE(h, nullptr) << c.name;
        char buf[512] = {0};
        for (int i = 0; i < 8; i++) {
            if (c.read)
                EXPECT_EQ(vfs_read(h, buf, sizeof(buf), i * 512), ssize_t(sizeof(buf))) << c.name;
            if (c.write)
                EXPECT_EQ(vfs_write(h, buf, sizeof(buf), i * 512), ssize_t(sizeof(buf))) << c.name;
        }
        EXPECT_EQ(fake::st().reads, c.read ? 8 : 0) << c.name;
        EXPECT_EQ(fake::st().writes, c.write ? 8 : 0) << c.name;
        EXPECT_EQ(vfs_close(h), 0) << c.name;
    }
}

TEST_F(VfsFake, UnknownSizeDoesNotFailTheRead)
{
    put("/f", "hello");
    vfs_handle *h = vfs_open(m, "/f", OS_PF_READ);
    fake::st().fstat_fail = VERR_GENERAL_FAILURE;
    char buf[16] = {0};
    EXPECT_EQ(vfs_read(h, buf, sizeof(buf), 0), 5);
    EXPECT_STREQ(buf, "hello");
    fake::st().fstat_fail = 0;
    vfs_close(h);
}

TEST_F(VfsFake, WriteOnlyHandleGathersUntilClose)
{
    vfs_handle *h = vfs_open(m, "/w", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(h, nullptr);
    std::string chunk(4096, 'w');
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(vfs_write(h, chunk.data(), chunk.size(), i * 4096), 4096);
    EXPECT_EQ(fake::st().writes, 0);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(fake::st().writes, 1);
    EXPECT_EQ(data("/w").size(), 409600u);
}

// A write-behind failure reaches the closer, which may retry; nothing that
// vfs_write accepted is dropped in between.
TEST_F(VfsFake, FailedFlushKeepsTheHandleAndItsData)
{
    vfs_handle *h = vfs_open(m, "/w", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_EQ(vfs_write(h, "abcdef", 6, 0), 6);
    fake::st().write_fail = VERR_DISK_FULL;
    EXPECT_EQ(vfs_close(h), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOSPC);
    EXPECT_EQ(vfs_fsync(h), -1);
    char *dump = vfs_dump_handles(m);
    ASSERT_NE(dump, nullptr);
    EXPECT_NE(strstr(dump, "file_name=/w h="), nullptr);
    os_free(dump);
    fake::st().write_fail = 0;
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(data("/w"), "abcdef");
}

// A handle given up with unwritable data (unmount, forced close) reports it
// and never writes into the driver handle it has just closed.
TEST_F(VfsFake, GivingUpUnwritableDataTouchesNoClosedHandle)
{
    LogCapture log;
    vfs_handle *a = vfs_open(m, "/a", OS_PF_WRITE | OS_PF_CREATE);
    vfs_handle *b = vfs_open(m, "/b", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_EQ(vfs_write(a, "aaa", 3, 0), 3);
    ASSERT_EQ(vfs_write(b, "bbb", 3, 0), 3);
    fake::st().write_fail = VERR_DISK_FULL;
    EXPECT_EQ(vfs_file_close_imp(a, 1), 0);
    const int writes = fake::st().writes;
    EXPECT_EQ(vfs_umount(m), 7);
    m = nullptr;
    EXPECT_EQ(fake::st().writes, writes + 1);  // b's one failed try at unmount
    EXPECT_TRUE(log.has("gathered bytes at 0 dropped"));
    EXPECT_TRUE(log.has("pending writes lost"));
}

TEST_F(VfsFake, ShortDriverWritesAreCompletedByTheFlush)
{
    fake::st().short_write = 3;
    vfs_handle *h = vfs_open(m, "/w", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_EQ(vfs_write(h, "0123456789", 10, 0), 10);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(data("/w"), "0123456789");
}

TEST_F(VfsFake, GatheredWritesAreSeenThroughAnotherHandle)
{
    put("/f", "");
    vfs_handle *w = vfs_open(m, "/f", OS_PF_WRITE);
    vfs_handle *r = vfs_open(m, "/f", OS_PF_READ);
    ASSERT_EQ(vfs_write(w, "new data", 8, 0), 8);
    pl_stat_rec st;
    ASSERT_EQ(vfs_stat(m, "/f", &st), 0);
    EXPECT_EQ(st.size, 8u);
    char buf[16] = {0};
    EXPECT_EQ(vfs_read(r, buf, sizeof(buf), 0), 8);
    EXPECT_STREQ(buf, "new data");
    // Another write drops the reader's window.
    ASSERT_EQ(vfs_write(w, "NEW", 3, 0), 3);
    memset(buf, 0, sizeof(buf));
    EXPECT_EQ(vfs_read(r, buf, sizeof(buf), 0), 8);
    EXPECT_STREQ(buf, "NEW data");
    EXPECT_EQ(vfs_fstat(r, &st), 0);
    EXPECT_EQ(st.size, 8u);
    vfs_close(r);
    vfs_close(w);
}

TEST_F(VfsFake, LaterWriteWinsOverEarlierGatheredWrite)
{
    put("/f", "");
    vfs_handle *w = vfs_open(m, "/f", OS_PF_WRITE);
    vfs_handle *rw = vfs_open(m, "/f", OS_PF_RDWR);
    ASSERT_EQ(vfs_write(w, "aaaa", 4, 0), 4);
    ASSERT_EQ(vfs_write(rw, "bb", 2, 0), 2);
    vfs_close(w);
    vfs_close(rw);
    EXPECT_EQ(data("/f"), "bbaa");
}

TEST_F(VfsFake, TruncatingOpenComesAfterEarlierWrites)
{
    vfs_handle *w = vfs_open(m, "/f", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_EQ(vfs_write(w, "old", 3, 0), 3);
    vfs_handle *t = vfs_open(m, "/f", OS_PF_WRITE | OS_PF_TRUNC);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(data("/f"), "");
    vfs_close(t);
    vfs_close(w);
    EXPECT_EQ(data("/f"), "");
}

TEST_F(VfsFake, RenamedFileKeepsItsHandlesCoherent)
{
    vfs_handle *w = vfs_open(m, "/f", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_EQ(vfs_rename(m, "/f", "/g", 1), 0);
    EXPECT_STREQ(w->name, "/g");
    ASSERT_EQ(vfs_write(w, "abc", 3, 0), 3);
    pl_stat_rec st;
    ASSERT_EQ(vfs_stat(m, "/g", &st), 0);
    EXPECT_EQ(st.size, 3u);
    vfs_close(w);
}

TEST_F(VfsFake, DumpHandlesListsOpenFilesAndForgetsClosedOnes)
{
    put("/a", "1");
    put("/b", "2");
    vfs_handle *a = vfs_open(m, "/a", OS_PF_READ);
    vfs_handle *b = vfs_open(m, "/b", OS_PF_READ);
    char *t = vfs_dump_handles(m);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(strstr(t, "file_name=/a"), nullptr);
    EXPECT_LT(strstr(t, "file_name=/a"), strstr(t, "file_name=/b"));
    os_free(t);
    vfs_close(a);
    t = vfs_dump_handles(m);
    EXPECT_EQ(strstr(t, "file_name=/a"), nullptr);
    os_free(t);
    vfs_close(b);
    EXPECT_EQ(vfs_dump_handles(m), nullptr);
}

TEST_F(VfsFake, TimeMarksAreFilledUnlessTheDriverActsAsTheCaller)
{
    put("/f", "x");
    vfs_times t{{100, 5}, {0, 6}, {0, OS_TIME_OMIT}};
    ASSERT_EQ(vfs_lutimens(m, "/f", &t), 0);
    EXPECT_EQ(fake::last_times().atime.sec, 100);
    EXPECT_EQ(fake::last_times().mtime.sec, 0);
    EXPECT_EQ(fake::last_times().mtime.nsec, 6u);
    EXPECT_EQ(fake::last_times().ctime.sec, 33);
    EXPECT_EQ(fake::last_times().ctime.nsec, 3u);
    ASSERT_EQ(vfs_utimens(m, "/f", nullptr), 0);
    EXPECT_GT(fake::last_times().atime.sec, 1600000000);
    EXPECT_EQ(fake::last_times().atime.sec, fake::last_times().mtime.sec);
    EXPECT_EQ(vfs_utimens(m, "/missing", &t), -1);
    // "Now" is the clock's.
    const vfs_times now_given{{0, OS_TIME_NOW}, {7, 8}, {0, OS_TIME_OMIT}};
    ASSERT_EQ(vfs_lutimens(m, "/f", &now_given), 0);
    EXPECT_GT(fake::last_times().atime.sec, 1600000000);
    EXPECT_LT(fake::last_times().atime.nsec, 1000000000u);
    EXPECT_EQ(fake::last_times().mtime.sec, 7);
    // A driver that acts as the caller gets the marks as they are, for the
    // backing kernel to judge as the caller's own call: nothing is looked
    // up for them.
    vfs_drv acting = *m->drv;
    acting.acts_as_caller = 1;
    const vfs_drv *was = m->drv;
    m->drv = &acting;
    EXPECT_EQ(vfs_lutimens(m, "/missing", &now_given), 0);
    EXPECT_EQ(fake::last_times().atime.nsec, OS_TIME_NOW);
    EXPECT_EQ(fake::last_times().ctime.nsec, OS_TIME_OMIT);
    EXPECT_EQ(vfs_utimens(m, "/f", nullptr), 0);
    EXPECT_EQ(fake::last_times().mtime.nsec, OS_TIME_NOW);
    m->drv = was;
}

TEST_F(VfsFake, SymlinkNeedsTheMountDirectory)
{
    LogCapture log;
    EXPECT_EQ(vfs_symlink(m, "t", "/l"), -1);
    EXPECT_TRUE(log.has("error:mnt_dir not set\n"));
}

TEST_F(VfsFake, UnansweredControlsReportZero)
{
    uint64_t ms = 99;
    uint32_t lost = 99;
    vfs_get_last_access(m, &ms);
    vfs_get_conn_lost(m, &lost);
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(lost, 0u);
}

// The control that cancels a volume's waits comes from another thread while
// a call holds the mount's lock, so it goes straight to the driver, and only
// to one whose table says that its control slot answers it there.
int g_cancels = 0;
uint32_t g_cancel_on = 99;
int cancel_ioctl(void *ctx, int code, void *arg, ssize_t size)
{
    if (code != VFS_IOC_CANCEL_WAIT)
        return fake::ioctl(ctx, code, arg, size);
    g_cancels++;
    g_cancel_on = *static_cast<uint32_t *>(arg);
    return 0;
}

TEST_F(VfsFake, CancelWaitReachesOnlyADriverThatAnswersItUnlocked)
{
    static const vfs_drv plain = [] {
        vfs_drv x = *fake::drv();
        x.ioctl = cancel_ioctl;
        return x;
    }();
    static const vfs_drv unlocked = [] {
        vfs_drv x = plain;
        x.cancel_wait_unlocked = 1;
        return x;
    }();
    struct Row {
        const vfs_drv *drv;
        int ret;
        int cancels;
    };
    for (const Row &r : {Row{&plain, -1, 0}, Row{&unlocked, 0, 1}}) {
        g_cancels = 0;
        ASSERT_EQ(vfs_drv_register(r.drv), 0);
        vfs_ctx *v = vfs_mount("fake://cancel", nullptr);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->drv, r.drv);
        EXPECT_EQ(vfs_cancel_wait(v, 1), r.ret);
        EXPECT_EQ(g_cancels, r.cancels);
        if (r.cancels) {
            EXPECT_EQ(g_cancel_on, 1u);
        }
        // Refused or answered, the volume records no failure for it.
        EXPECT_EQ(vfs_get_last_errno(v), 0);
        vfs_umount(v);
    }
}

// The heartbeat thread and the serving thread fail on one mount at the same
// time; each reads back its own failure.
TEST_F(VfsFake, EachThreadReadsItsOwnLastFailure)
{
    fake::st().statfs_code = VERR_TIMEOUT;
    std::thread hb([&] {
        os_volume_info vi;
        for (int i = 0; i < 2000; i++) {
            ASSERT_EQ(vfs_statfs(m, &vi), -1);
            ASSERT_EQ(vfs_get_last_errno(m), VERR_TIMEOUT);
        }
    });
    pl_stat_rec st;
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(vfs_stat(m, "/missing", &st), -1);
        ASSERT_EQ(vfs_get_last_errno(m), VERR_FILE_NOT_FOUND);
        ASSERT_EQ(vfs_get_errno(m), ENOENT);
    }
    hb.join();
}

} // namespace

namespace {

// The errno a driver gives travels beside its status code, unbent by the
// status table (ERANGE would read back as EINVAL through it); a failure
// without a reason is an I/O error, never the errno of an earlier request.
TEST_F(VfsFake, TheDriversErrnoTravelsBesideTheStatus)
{
    put("/f", "data");
    vfs_handle *h = vfs_open(m, "/f", OS_PF_RDWR);
    ASSERT_NE(h, nullptr);
    char buf[8];
    struct Case {
        const char *name;
        int code, eno;
        bool mute;
        int want_code, want_eno;
    } cases[] = {
        {"ERANGE", VERR_INVALID_PARAMETER, ERANGE, false, VERR_INVALID_PARAMETER, ERANGE},
        {"EMLINK", VERR_INVALID_PARAMETER, EMLINK, false, VERR_INVALID_PARAMETER, EMLINK},
        {"status only", VERR_FILE_NOT_FOUND, 0, false, VERR_FILE_NOT_FOUND, verr_2_posix(VERR_FILE_NOT_FOUND)},
        {"no reason", 0, 0, true, -250, EIO},
    };
    for (const auto &c : cases) {
        LogCapture log;
        vfs_clear_last_error(m);
        fake::st().read_fail = c.code;
        fake::st().read_errno = c.eno;
        fake::st().read_mute = c.mute;
        EXPECT_EQ(vfs_read(h, buf, sizeof buf, 0), -1) << c.name;
        EXPECT_EQ(vfs_get_last_errno(m), c.want_code) << c.name;
        EXPECT_EQ(vfs_get_errno(m), c.want_eno) << c.name;
    }
    fake::st().read_fail = 0;
    fake::st().read_mute = false;
    // A request that starts afresh reads no failure.
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_get_last_errno(m), 0);
    EXPECT_EQ(vfs_get_errno(m), 0);
    EXPECT_EQ(vfs_read(h, buf, 4, 0), 4);
    EXPECT_EQ(vfs_get_errno(m), 0);
    vfs_close(h);
}

// Random reads take just what was asked; the window serves sequential runs.
TEST_F(VfsFake, RandomReadsDoNotRefillTheWindow)
{
    put("/big", std::string(8 << 20, 'r'));
    vfs_handle *h = vfs_open(m, "/big", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    char buf[4096];
    ASSERT_EQ(vfs_read(h, buf, sizeof buf, 0), 4096);  // a run starts at 0: the window
    const size_t window = fake::st().read_bytes;
    EXPECT_EQ(window, 2u << 20);
    for (int64_t off : {5 << 20, 1 << 20, 7 << 20, 3 << 20})
        ASSERT_EQ(vfs_read(h, buf, sizeof buf, off + 123), 4096);
    EXPECT_EQ(fake::st().read_bytes, window + 4 * 4096u);
    // A run that goes on from a random read is served by a new window.
    const int reads = fake::st().reads;
    for (int64_t off = (3 << 20) + 123 + 4096; off < (3 << 20) + 123 + 40 * 4096; off += 4096)
        ASSERT_EQ(vfs_read(h, buf, sizeof buf, off), 4096);
    EXPECT_EQ(fake::st().reads, reads + 1);
    vfs_close(h);
}

// Attribute calls read and change no file data: gathered writes stay
// gathered; a stat of the name writes them out.
TEST_F(VfsFake, AttributeCallsDoNotFlushGatheredWrites)
{
    LogCapture log;  // the fake answers no attribute
    vfs_handle *w = vfs_open(m, "/f", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(vfs_write(w, "abc", 3, 0), 3);
    char buf[16];
    vfs_getxattr(m, "/f", "security.capability", buf, sizeof buf);
    vfs_listxattr(m, "/f", buf, sizeof buf);
    EXPECT_EQ(fake::st().writes, 0);
    pl_stat_rec st;
    ASSERT_EQ(vfs_stat(m, "/f", &st), 0);
    EXPECT_EQ(fake::st().writes, 1);
    EXPECT_EQ(st.size, 3u);
    vfs_close(w);
}

// A handle alone with its name looks at no other handle; handles of one
// name form a ring that follows renames and closes.
TEST_F(VfsFake, HandlesOfOneNameFormARing)
{
    put("/a", "aaaa");
    put("/b", "bbbb");
    vfs_handle *a1 = vfs_open(m, "/a", OS_PF_WRITE);
    vfs_handle *b1 = vfs_open(m, "/b", OS_PF_READ);
    ASSERT_TRUE(a1 && b1);
    EXPECT_EQ(a1->same_next, a1);
    EXPECT_EQ(b1->same_next, b1);
    vfs_handle *a2 = vfs_open(m, "/a", OS_PF_READ);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(a1->same_next, a2);
    EXPECT_EQ(a2->same_next, a1);
    ASSERT_EQ(vfs_rename(m, "/b", "/a", 1), 0);  // b1 now has a1's name
    EXPECT_STREQ(b1->name, "/a");
    int ring = 1;
    for (vfs_handle *o = a1->same_next; o != a1; o = o->same_next)
        ring++;
    EXPECT_EQ(ring, 3);
    vfs_close(a2);
    EXPECT_EQ(a1->same_next->same_next, a1);
    vfs_close(b1);
    EXPECT_EQ(a1->same_next, a1);
    vfs_close(a1);
}

// The end of a listing is no failure; an error while listing is one.
TEST_F(VfsFake, AListingErrorIsAFailureTheEndIsNot)
{
    put("/1", "");
    put("/2", "");
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr);
    vfs_clear_last_error(m);
    int n = 0;
    while (vfs_readdir(d))
        n++;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(vfs_get_last_errno(m), 0);
    vfs_closedir(d);

    LogCapture log;
    fake::st().readdir_fail_after = 1;
    d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(vfs_readdir(d), nullptr);
    EXPECT_EQ(vfs_readdir(d), nullptr);
    EXPECT_EQ(vfs_get_last_errno(m), -250);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    vfs_closedir(d);
}

// A URL whose scheme no driver serves is refused, never mounted as a local
// directory; the message names the scheme.
TEST(VfsSchemes, OnlyPlainPathsAndFileUrlsAreLocal)
{
    LogCapture log;
    // ("zvp" and "zvps" belong to the remote-volume driver: test_vfs_zvsd.)
    for (const char *url : {"ftps://host/", "zpv://server/", "http://x/"}) {
        err_info e{};
        vfs_ctx *m = vfs_mount(url, &e);
        EXPECT_EQ(m, nullptr) << url;
        if (m)
            vfs_umount(m);
        const std::string scheme = std::string(url).substr(0, std::string(url).find(':'));
        EXPECT_NE(std::string(err_msg(&e)).find("\"" + scheme + "\""), std::string::npos) << err_msg(&e);
    }
    for (const char *url : {"/tmp", "file:///tmp", "file:///tmp/"}) {
        vfs_ctx *m = vfs_mount(url, nullptr);
        EXPECT_NE(m, nullptr) << url;
        if (m) {
            EXPECT_STREQ(m->drv->name(), "file");
            vfs_umount(m);
        }
    }
    libvfs_exit();
}

} // namespace
