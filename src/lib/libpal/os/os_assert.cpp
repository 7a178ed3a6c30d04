#include "libpal/os/os_assert.h"

#include <execinfo.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "libpal/hash/pl_random.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/os/posix/os_system.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_assert"

int pl_dump_stack(void)
{
    void *frames[48];
    int n = backtrace(frames, 48);
    char **names = backtrace_symbols(frames, n);
    char text[4096];
    size_t len = 0;
    text[0] = '\0';
    // Frame 0 is this function.
    for (int i = 1; names && i < n && len + 2 < sizeof text; i++) {
        size_t l = strlen(names[i]);
        if (len + l + 2 >= sizeof text)
            break;
        if (len)
            text[len++] = '\n';
        memcpy(text + len, names[i], l);
        len += l;
        text[len] = '\0';
    }
    free(names);
    return LOGE("[%s]\n", text);
}

void pl_crash(void)
{
    // Until the panic handlers are installed the crash path is an abort.
    abort();
}

int os_init(void)
{
    os_limits_init();
    srand((unsigned)time(nullptr));
    pl_xorshift_seed((uint32_t)time(nullptr));
    os_panic_init();
    return 0;
}

int os_exit(void)
{
    return 0;
}
