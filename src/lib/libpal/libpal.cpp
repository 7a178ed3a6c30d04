#include "libpal/libpal.h"

#include <stdlib.h>

#include "libpal/basic/pl_sysinfo.h"
#include "libpal/basic/pl_thread_name.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_fd.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/vfile/zvfile.h"
#include "liblog/liblog.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/libpal"

static bool g_started;

// Start order: log level from ZV_LOG_LEVEL, operating-system layer, SIGPIPE
// ignored, memory module, descriptor table, stream layer, system information.
int pl_init(void)
{
    LOGV("==>");
    if (g_started)
        return 0;
    g_started = true;
    if (const char *level = getenv("ZV_LOG_LEVEL"))
        log2_set_level_str(nullptr, level);
    os_init();
    if (!os_socket_init_env())
        LOGE("os_socket_init_env failed\n");
    mem_init();
    pl_fd_init();
    zvfile_init();
    os_sysinfo_init();
    return 0;
}

// Stop order: operating-system layer, thread-name table, process-wide log
// handle, streams, descriptor table. The log handle is closed once, at its
// place here; the allocation module has nothing to stop and leaves it alone.
int pl_exit(void)
{
    if (!g_started)
        return 0;
    g_started = false;
    os_exit();
    os_thread_name_exit();
    log_exit(nullptr);
    zvfile_exit();
    pl_fd_exit();
    return 0;
}
