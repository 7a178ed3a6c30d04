#include "libpal/basic/pl_sysinfo.h"

#include "libpal/basic/pl_time.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/tframe/app.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/pl_sysinfo"

// The names and codes of the platform the program is built for.
#define PL_OS_NAME "linux"
#define PL_ARCH_NAME "mipsel"
enum { PL_OS_ID = 2, PL_ARCH_ID = 21 };

int os_sysinfo_init(void)
{
    g_app.os_name = PL_OS_NAME;
    g_app.arch_name = PL_ARCH_NAME;
    g_app.os_id = PL_OS_ID;
    g_app.arch_id = PL_ARCH_ID;
    g_app.mac_id = os_info_get_mac_id();
    os_get_hostname(g_app.host_name, sizeof g_app.host_name);
    g_app.boot_time = os_get_boot_time();
    os_timespec now;
    os_time_now(&now);
    g_app.start_time.sec = (uint32_t)now.sec;
    g_app.start_time.nsec = now.nsec;
    g_app.start_ms = os_mono_ms();
    g_app.sysinfo_ok = 1;
    return 1;
}
