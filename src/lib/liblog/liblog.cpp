// Least form of the logger until its core lands: every message goes to the
// redirect hook when one is set, otherwise to standard error as
// "LEVEL [tag] func(): message". errno is preserved across a call.
#include "liblog/liblog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

namespace {
std::atomic<log2_hook_fn> g_hook{nullptr};

const char *level_word(int lv)
{
    switch (lv & 0xff) {
    case L_CRIT: return "CRIT";
    case L_ERR: return "ERROR";
    case L_WARN: return "WARN";
    case L_NOTI: return "NOTI";
    case L_INFO: return "INFO";
    case L_DBG: return "DEBUG";
    default: return "VERB";
    }
}
} // namespace

int log2_vprintf(log2_t *h, int level, const char *tag, const char *file, int line,
                 const char *func, const char *fmt, va_list ap)
{
    (void)h;
    int saved = errno;
    if (log2_hook_fn hook = g_hook.load()) {
        va_list cp;
        va_copy(cp, ap);
        hook(level, tag, file, line, func, saved, fmt, cp);
        va_end(cp);
        errno = saved;
        return 0;
    }
    if (level & L_F_BSV_ONLY) {
        errno = saved;
        return 0;
    }
    char msg[8192];
    va_list cp;
    va_copy(cp, ap);
    vsnprintf(msg, sizeof msg, fmt, cp);
    va_end(cp);
    fprintf(stderr, "%-5s [%s] %s(): %s", level_word(level), tag && *tag ? tag : "tag",
            func ? func : "", msg);
    if ((level & 0xff) == L_CRIT && !(level & (L_F_NO_EXIT | L_F_BSV_ONLY)))
        exit(1);
    errno = saved;
    return 0;
}

int log2_printf(log2_t *h, int level, const char *tag, const char *file, int line,
                const char *func, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = log2_vprintf(h, level, tag, file, line, func, fmt, ap);
    va_end(ap);
    return r;
}

int log2_set_hook(log2_t *h, log2_hook_fn hook)
{
    (void)h;
    g_hook.store(hook);
    return 0;
}
