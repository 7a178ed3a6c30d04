#include "libpal/libpal.h"

#include "libpal/basic/pl_sysinfo.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/vfile/zvfile.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/libpal"

static bool g_started;

int pl_init(void)
{
    LOGV("==>\n");
    if (g_started)
        return 0;
    g_started = true;
    os_init();
    mem_init();
    zvfile_init();
    os_sysinfo_init();
    return 0;
}

int pl_exit(void)
{
    if (!g_started)
        return 0;
    g_started = false;
    os_exit();
    zvfile_exit();
    return 0;
}
