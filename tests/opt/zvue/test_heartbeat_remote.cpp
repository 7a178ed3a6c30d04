// The heartbeat on a real remote volume (the tests' volume server in this
// process), its idle time told by a clock of the test: an idle volume is
// probed and its probe renews the last access; a volume whose server went
// away is unmounted at its probe; one that lost its connection with a file
// open is unmounted within one cycle however recently it was used. A stop
// while the probe waits for a slow server cancels that wait: the closing
// writes that follow find their session in step.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "lib/libzvsd/session_fixture.h"
#include "libnet/net_sock.h"
#include "libpal/basic/pl_time.h"
#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libvfs/libvfs.h"
#include "libvfs/zvsd/vfs_zvsd.h"
#include "opt/zvue/heartbeat.h"
#include "opt/zvue/main.h"
#include "liblog/liblog.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"
#include "zvsd/zvsd_srv.h"

namespace {

// The heartbeat's clock runs this far ahead of the monotonic clock: the
// volume looks idle for that long.
std::atomic<uint64_t> g_idle{0};
std::atomic<int> g_unmounts{0};

uint64_t test_clock() { return os_mono_ms() + g_idle.load(); }
int test_unmount()
{
    g_unmounts++;
    return 0;
}

// The cycle is ten 500 ms sleeps: a bound of two cycles and the probe.
constexpr int kCycleBoundMs = 12000;

class RemoteHeartbeat : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        ASSERT_EQ(libvfs_init(), 0);
        libnet_init();
        sdtest::use_fake_clock(true);
        zvsd_test::srv_config c;
        c.root = dir.path();
        srv = std::make_unique<zvsd_test::server>(c);
        ASSERT_EQ(srv->start(), 0) << srv->error();
        mount("read_timeout=1");
        app_mount_cmd.need_remount = 0;
        g_unmounts = 0;
        g_idle = 0;
        heartbeat_set_seams(test_clock, test_unmount);
    }
    void TearDown() override
    {
        heartbeat_exit();
        heartbeat_set_seams(nullptr, nullptr);
        if (vol)
            vfs_umount(vol);
        if (srv)
            srv->stop();
        libvfs_exit();
        sdtest::use_fake_clock(false);
    }
    void mount(const char *query)
    {
        if (vol)
            vfs_umount(vol);
        url = srv->url("/", query);
        err_info err{};
        vol = vfs_mount(url.c_str(), &err);
        ASSERT_NE(vol, nullptr) << err.msg;
    }
    uint64_t last_access() const
    {
        uint64_t t = 0;
        EXPECT_EQ(vfs_get_last_access(vol, &t), 0);
        return t;
    }
    static bool unmounted() { return g_unmounts.load() > 0; }

    TmpDir dir;
    std::unique_ptr<zvsd_test::server> srv;
    std::string url;
    vfs_ctx *vol = nullptr;
};

TEST_F(RemoteHeartbeat, IdleVolumeIsProbedThenUnmountedOnceItsServerIsGone)
{
    ASSERT_EQ(heartbeat_start(url.c_str(), vol), 1);
    ASSERT_NE(g_hb_thread, nullptr);
    // Used just now: not probed.
    const uint64_t mounted_at = last_access();
    // Idle for the probe's time: probed (statfs, command 5), which renews
    // the last access.
    g_idle = 120000;
    EXPECT_TRUE(wait_for([&] { return srv->count(5) >= 1; }, kCycleBoundMs));
    EXPECT_TRUE(wait_for([&] { return last_access() > mounted_at; }, kCycleBoundMs));
    EXPECT_FALSE(unmounted());

    // The server goes away: the next probe fails and the file system is
    // unmounted, which one line says with its reason, above the level info.
    LogCapture cap;
    srv->stop();
    EXPECT_TRUE(wait_for([] { return unmounted(); }, kCycleBoundMs));
    EXPECT_EQ(app_mount_cmd.need_remount, 0) << "the probe failed; no remount was asked for";
    ASSERT_TRUE(wait_for([&] { return cap.has("volume unmounted from"); }, kCycleBoundMs)) << cap.text();
    EXPECT_EQ(cap.count("volume unmounted from"), 1u);
    for (const auto &l : cap.lines())
        if (l.msg.find("volume unmounted from") != std::string::npos) {
            EXPECT_LE(l.level, L_INFO);
            EXPECT_NE(l.msg.find("idle for 120 s, did not answer its probe ("), std::string::npos) << l.msg;
        }
}

TEST_F(RemoteHeartbeat, LostConnectionWithAFileOpenIsUnmountedWithinOneCycle)
{
    write_file(dir / "f", "data");
    vfs_handle *h = vfs_open2(vol, "/f", 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(heartbeat_start(url.c_str(), vol), 1);
    srv->stop();
    char buf[4];
    EXPECT_EQ(vfs_read(h, buf, 2, 1), -1);
    // Used just now (never idle here), still unmounted at the next cycle.
    EXPECT_TRUE(wait_for([] { return unmounted(); }, kCycleBoundMs));
    EXPECT_EQ(app_mount_cmd.need_remount, 1);
    vfs_close(h);
}

// The stop path while the probe waits for a statfs reply the server holds
// back past the heartbeat's 2000 ms: heartbeat_exit returns, and the writes
// gathered for a file still open meet a session in step (no stale reply
// read as theirs, no lock left held): with automatic recovery they reach
// the server at the close; without it the close reports their loss.
struct StopCase {
    const char *ver;
    bool recovers;
};

class RemoteHeartbeatStop : public RemoteHeartbeat, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RemoteHeartbeatStop, StopDuringASlowProbeLeavesTheClosingWritesInStep)
{
    srv->set_ver(GetParam().ver);
    // The reply time-out outlasts the delay: only the stop ends the wait.
    mount("read_timeout=30");
    srv->add_fault({.cmd = 5, .action = zvsd_test::FAULT_DELAY, .arg = 8000});
    vfs_handle *h = vfs_open2(vol, "/f", PL_O_WRONLY | PL_O_CREAT, 0644);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(vol);
    const std::string data = pattern(50000, 3);
    ASSERT_EQ(vfs_write(h, data.data(), data.size(), 0), ssize_t(data.size()));
    ASSERT_EQ(srv->count(30) + srv->count(13), 0) << "the data is still gathered";

    ASSERT_EQ(heartbeat_start(url.c_str(), vol), 1);
    g_idle = 120000;
    ASSERT_TRUE(wait_for([&] { return srv->count(5) >= 1; }, kCycleBoundMs));
    const uint64_t t0 = os_mono_ms();
    heartbeat_exit();
    EXPECT_EQ(g_hb_thread, nullptr);
    EXPECT_LT(os_mono_ms() - t0, 6000u) << "the stop waits 2000 ms, then cancels the probe's wait";
    EXPECT_FALSE(unmounted()) << "a probe cut by the stop is no failure of the volume";

    uint32_t lost = 9;
    if (GetParam().recovers) {
        EXPECT_EQ(vfs_close(h), 0) << vfs_get_last_error_str(vol);
        EXPECT_EQ(read_file(dir / "f"), data);
        EXPECT_EQ(vfs_get_conn_lost(vol, &lost), 0);
        EXPECT_EQ(lost, 0u);
        // The volume goes on answering in step.
        os_volume_info info;
        srv->clear_faults();
        EXPECT_EQ(vfs_statfs(vol, &info), 0) << vfs_get_last_error_str(vol);
    } else {
        EXPECT_EQ(vfs_close(h), -1);
        EXPECT_EQ(vfs_get_errno(vol), EIO);
        EXPECT_EQ(read_file(dir / "f"), "") << "nothing written out of step";
        EXPECT_EQ(vfs_get_conn_lost(vol, &lost), 0);
        EXPECT_EQ(lost, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, RemoteHeartbeatStop,
                         ::testing::Values(StopCase{"1.5.4", true}, StopCase{"1.5.3", false}));

// A probe whose connection drops and whose recovery then waits for a login
// the server never answers: the stop cuts that wait too, and the volume,
// with nothing open, answers again once the server does.
TEST_F(RemoteHeartbeat, StopDuringAHangingRecoveryEndsTheProbe)
{
    mount("read_timeout=30");
    srv->add_fault({.cmd = 5, .action = zvsd_test::FAULT_DROP_BEFORE});
    srv->add_fault({.cmd = 1, .times = -1, .action = zvsd_test::FAULT_HANG_LOGIN});
    const int logins = srv->count(1);
    ASSERT_EQ(heartbeat_start(url.c_str(), vol), 1);
    g_idle = 120000;
    ASSERT_TRUE(wait_for([&] { return srv->count(1) > logins; }, kCycleBoundMs)) << "the recovery logs in";
    const uint64_t t0 = os_mono_ms();
    heartbeat_exit();
    EXPECT_LT(os_mono_ms() - t0, 6000u);
    EXPECT_FALSE(unmounted());

    srv->clear_faults();
    os_volume_info info;
    EXPECT_EQ(vfs_statfs(vol, &info), 0) << vfs_get_last_error_str(vol);
}

TEST_F(RemoteHeartbeat, ALocalMountHasNoCheckThread)
{
    EXPECT_EQ(heartbeat_start(dir.path().c_str(), vol), 0);
    EXPECT_EQ(heartbeat_start(("file://" + dir.path()).c_str(), vol), 0);
    EXPECT_EQ(g_hb_thread, nullptr);
}

} // namespace
