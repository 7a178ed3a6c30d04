#include "opt/zvue/heartbeat.h"

#include <atomic>

#include "libpal/basic/pl_time.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "liblog/liblog.h"
#include "opt/zvue/fuse/mount_point.h"
#include "opt/zvue/main.h"

#define LOG_TAG "zvue"
#define LOG_SRC "src/opt/zvue/heartbeat"

os_thread *g_hb_thread;

namespace {

std::atomic<uint32_t> g_hb_stop{0};
// The volume the check thread probes (set with the thread).
vfs_ctx *g_hb_vol;
std::atomic<uint64_t (*)(void)> g_hb_clock{os_mono_ms};
std::atomic<int (*)(void)> g_hb_unmount{myfuse_remove_mount_point};

// Idle time after which the volume is probed.
constexpr uint64_t kIdleProbeMs = 120000;
// How long the stop waits for the thread, first by itself, then once more
// after cancelling the wait of a probe in progress.
constexpr int kStopWaitMs = 2000;

} // namespace

int heartbeat_start(const char *url, vfs_ctx *vol)
{
    if (url_get_type(url) == URL_TYPE_FILE)
        return 0;
    // Without statfs there is nothing to probe an idle volume with, and such
    // a driver reports no remote access either.
    if (!vol || !vol->drv || !vol->drv->statfs) {
        LOGD("no heartbeat: driver [%s] has no statfs\n", vol && vol->drv ? vol->drv->name() : "");
        return 0;
    }
    // Cleared before the start: a stop asked for right after must not be lost.
    g_hb_stop.store(0);
    g_hb_vol = vol;
    g_hb_thread = os_thread_init("check", check_heartbeat_thread, vol, 0);
    return g_hb_thread ? 1 : 0;
}

int32_t check_heartbeat_thread(void *arg)
{
    vfs_ctx *vol = static_cast<vfs_ctx *>(arg);
    LOGD("==>\n");
    // Why the mount ends: said once, at the default level too, since nobody
    // asked for the unmount.
    char why[512] = "";
    for (;;) {
        uint64_t last = 0;
        vfs_get_last_access(vol, &last);
        if (g_hb_clock.load()() - last >= kIdleProbeMs) {
            os_volume_info info;
            if (vfs_statfs(vol, &info) < 0) {
                // A probe cut by the stop says nothing about the volume.
                if (g_hb_stop.load()) {
                    LOGD("<== probe cancelled by the stop\n");
                    return 0;
                }
                const char *e = vfs_get_last_error_str(vol);
                str_sprintf_s2(why, sizeof why, "the volume, idle for %u s, did not answer its probe (%s)",
                               static_cast<unsigned>(kIdleProbeMs / 1000), e && e[0] ? e : "no reason given");
                break;
            }
        }
        uint32_t lost = 0;
        vfs_get_conn_lost(vol, &lost);
        if (lost == 1) {
            LOGD("vfs_error_need_remount...\n");
            app_mount_cmd.need_remount = 1;
            str_safecopy(why, sizeof why,
                         "the connection to the volume was lost while files were open; mount it again");
            break;
        }
        for (int i = 0; i < 10; i++) {
            if (g_hb_stop.load()) {
                LOGD("<==\n");
                return 0;
            }
            os_sleep_ms(500);
        }
    }
    char dir[sizeof g_mnt_dir];
    str_safecopy_trunc(dir, sizeof dir, g_mnt_dir);
    g_hb_unmount.load()();
    LOGW("volume unmounted from [%s]: %s\n", dir, why);
    LOGD("<==\n");
    return 0;
}

void heartbeat_set_seams(uint64_t (*clock_ms)(void), int (*unmount)(void))
{
    g_hb_clock.store(clock_ms ? clock_ms : os_mono_ms);
    g_hb_unmount.store(unmount ? unmount : myfuse_remove_mount_point);
}

int heartbeat_exit(void)
{
    if (!g_hb_thread)
        return 0;
    g_hb_stop.store(1);
    int32_t value = 0;
    int r = os_thread_wait(g_hb_thread, kStopWaitMs, &value);
    // Still running: a probe waits for the server. Killing the thread there
    // would cut the exchange mid-reply and leave the session out of step for
    // the closing writes that follow; the cancelled wait ends the probe by
    // itself, its reply going with the connection, and the thread is joined.
    const bool cancelled = r == -2 && vfs_cancel_wait(g_hb_vol, 1) == 0;
    if (cancelled)
        r = os_thread_wait(g_hb_thread, kStopWaitMs, &value);
    if (r < 0) {
        LOGD("os_thread_wait_kill_exit ret=%d\n", r);
        os_thread_kill(g_hb_thread);
    }
    os_thread_exit(g_hb_thread);
    // Once the probe has returned (or the thread is gone), later calls wait
    // as they should.
    if (cancelled)
        vfs_cancel_wait(g_hb_vol, 0);
    g_hb_thread = nullptr;
    g_hb_vol = nullptr;
    return 0;
}
