#include "libpal/os/os_assert.h"

#include <execinfo.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "libpal/hash/pl_random.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/os/posix/os_system.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_assert"

namespace {

enum { STACK_FRAMES = 48, STACK_TEXT_SIZE = 4096 };

// The caller's frames, one "module(function+offset) [address]" per line,
// cut at whole frames when the text is full.
void stack_text(char *text, size_t size, int skip)
{
    void *frames[STACK_FRAMES];
    int n = backtrace(frames, STACK_FRAMES);
    char **names = backtrace_symbols(frames, n);
    size_t len = 0;
    text[0] = '\0';
    for (int i = skip; names && i < n; i++) {
        size_t l = strlen(names[i]);
        if (len + (len ? 1 : 0) + l + 1 > size)
            break;
        if (len)
            text[len++] = '\n';
        memcpy(text + len, names[i], l + 1);
        len += l;
    }
    free(names);
}

// Read through a volatile so that the compiler keeps a plain store to
// address 0 (a constant null store may be turned into a trap or dropped).
volatile uintptr_t g_null_address = 0;

} // namespace

int pl_dump_stack(void)
{
    char text[STACK_TEXT_SIZE];
    stack_text(text, sizeof text, 1); // frame 0 is this function
    return LOGE("[%s]\n", text);
}

// The store must reach the hardware: no sanitizer may stop it first.
__attribute__((no_sanitize("address", "undefined"))) void pl_crash(void)
{
    *reinterpret_cast<volatile int *>(g_null_address) = 0;
    __builtin_trap();
}

int os_init(void)
{
    os_limits_init();
    time_t now = time(nullptr);
    srand((unsigned)now);
    pl_xorshift_seed((uint32_t)(uint64_t)now);
    os_panic_init();
    return 0;
}

int os_exit(void)
{
    return 0;
}
