// The heartbeat thread against a volume driver that reports what the test
// wants: a volume asking to be remounted, and an idle volume whose probe
// fails, each ends in the unmount of the mount directory.
#include <gtest/gtest.h>

#include <atomic>

#include "libpal/basic/pl_time.h"
#include "lib/libvfs/fake_drv.h"
#include "opt/zvue/fuse/myfuse.h"
#include "opt/zvue/heartbeat.h"
#include "opt/zvue/main.h"
#include "support/wait_for.h"

namespace {

std::atomic<int> g_statfs_calls{0};
std::atomic<int> g_statfs_fails{0};
std::atomic<uint32_t> g_conn_lost{0};
std::atomic<bool> g_recent_access{true};
std::atomic<int> g_unmounts{0};

// The heartbeat's clock: far past the idle limit of a volume whose last
// access is 0, and at the access time of a busy one.
constexpr uint64_t kNow = 1000000000;
uint64_t test_clock() { return kNow; }
int test_unmount()
{
    g_unmounts++;
    return 0;
}

int hb_statfs(void *, os_volume_info *)
{
    g_statfs_calls++;
    if (g_statfs_fails.load()) {
        ERR_SET(fake::st().err, VERR_TIMEOUT, "probe timed out");
        return -1;
    }
    return 0;
}

int hb_ioctl(void *ctx, int code, void *arg, ssize_t size)
{
    if (code == VFS_IOC_LAST_ACCESS) {
        *static_cast<uint64_t *>(arg) = g_recent_access.load() ? kNow : 0;
        return 0;
    }
    if (code == VFS_IOC_CONN_LOST) {
        *static_cast<uint32_t *>(arg) = g_conn_lost.load();
        return 0;
    }
    return fake::ioctl(ctx, code, arg, size);
}

const vfs_drv *hb_drv()
{
    static vfs_drv d = [] {
        vfs_drv x = *fake::drv();
        x.statfs = hb_statfs;
        x.ioctl = hb_ioctl;
        return x;
    }();
    return &d;
}

class Heartbeat : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::st() = fake::state{};
        ASSERT_EQ(libvfs_init(), 0);
        ASSERT_EQ(vfs_drv_register(hb_drv()), 0);
        vol = vfs_mount("fake://vol", nullptr);
        ASSERT_NE(vol, nullptr);
        app_mount_cmd.need_remount = 0;
        g_statfs_calls = 0;
        g_statfs_fails = 0;
        g_conn_lost = 0;
        g_unmounts = 0;
        heartbeat_set_seams(test_clock, test_unmount);
    }
    void TearDown() override
    {
        heartbeat_exit();
        heartbeat_set_seams(nullptr, nullptr);
        vfs_umount(vol);
        libvfs_exit();
    }
    static bool unmounted() { return g_unmounts.load() > 0; }
    vfs_ctx *vol = nullptr;
};

TEST_F(Heartbeat, NoThreadForALocalVolume)
{
    EXPECT_EQ(heartbeat_start("/srv/data", vol), 0);
    EXPECT_EQ(heartbeat_start("file:///srv/data", vol), 0);
    EXPECT_EQ(g_hb_thread, nullptr);
}

TEST_F(Heartbeat, AVolumeAskingForRemountIsUnmounted)
{
    g_conn_lost = 1;
    g_recent_access = true;
    ASSERT_EQ(heartbeat_start("zvp://127.0.0.1/vol", vol), 1);
    EXPECT_TRUE(wait_for([] { return unmounted(); }, 3000));
    EXPECT_EQ(app_mount_cmd.need_remount, 1);
    EXPECT_EQ(g_statfs_calls.load(), 0);  // busy volumes are not probed
}

TEST_F(Heartbeat, AnIdleVolumeFailingItsProbeIsUnmounted)
{
    g_conn_lost = 0;
    g_recent_access = false;
    g_statfs_fails = 1;
    ASSERT_EQ(heartbeat_start("zvp://127.0.0.1/vol", vol), 1);
    EXPECT_TRUE(wait_for([] { return unmounted(); }, 3000));
    EXPECT_GE(g_statfs_calls.load(), 1);
    EXPECT_EQ(app_mount_cmd.need_remount, 0);
}

TEST_F(Heartbeat, AHealthyVolumeStaysMountedUntilStopped)
{
    g_conn_lost = 0;
    g_recent_access = false;
    g_statfs_fails = 0;
    ASSERT_EQ(heartbeat_start("zvp://127.0.0.1/vol", vol), 1);
    EXPECT_TRUE(wait_for([] { return g_statfs_calls.load() >= 1; }, 3000));
    EXPECT_FALSE(unmounted());
    EXPECT_EQ(heartbeat_exit(), 0);
    EXPECT_FALSE(unmounted());
}

} // namespace
