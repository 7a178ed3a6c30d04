// Leaks of third-party libraries that this program cannot free, set aside
// for LeakSanitizer by the code that knows of them, when it knows of them:
// the sanitizer reads the rules only when its leak check runs at exit.
#include "libpal/env/os_mem.h"

#include <string.h>

#include <atomic>

namespace {

constexpr int kRules = 8;
std::atomic<const char *> g_rules[kRules];

} // namespace

void os_mem_leak_set_aside(const char *rule)
{
    for (auto &slot : g_rules) {
        const char *cur = nullptr;
        if (slot.compare_exchange_strong(cur, rule) || cur == rule)
            return;
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define PL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PL_ASAN 1
#endif
#endif
#ifdef PL_ASAN
extern "C" const char *__lsan_default_suppressions(void)
{
    static char text[2048];
    size_t n = 0;
    for (auto &slot : g_rules) {
        const char *r = slot.load();
        if (!r)
            break;
        const size_t len = strlen(r);
        if (n + len + 2 > sizeof text)
            break;
        memcpy(text + n, r, len);
        n += len;
        text[n++] = '\n';
    }
    text[n] = '\0';
    return text;
}
#endif
