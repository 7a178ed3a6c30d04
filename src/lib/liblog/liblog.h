// The program-wide logger: one call with a handle, a level word, a module tag
// and the call site.
#pragma once

#include <stdarg.h>

// Level word: the low byte is the level, the bits above it are flags.
enum {
    L_CRIT = 2,
    L_ERR = 3,
    L_WARN = 4,
    L_NOTI = 5,
    L_INFO = 6,
    L_DBG = 7,
    L_VERB = 8,
};
enum {
    L_F_ERRNO = 0x100,    // append the text of the errno saved at the call
    L_F_NO_EXIT = 0x200,  // a crit message does not end the process
    L_F_BSV = 0x400,      // also send as a binary log record
    L_F_BSV_ONLY = 0x800, // binary record only, no text output
};

struct log2_t;

// Redirect hook: while installed it receives every log2_printf/log2_vprintf.
typedef void (*log2_hook_fn)(int level, const char *tag, const char *file, int line,
                             const char *func, int eno, const char *fmt, va_list ap);

int log2_printf(log2_t *h, int level, const char *tag, const char *file, int line,
                const char *func, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
int log2_vprintf(log2_t *h, int level, const char *tag, const char *file, int line,
                 const char *func, const char *fmt, va_list ap);
int log2_set_hook(log2_t *h, log2_hook_fn hook);

// Call-site helpers. A source file defines LOG_TAG (module word) and LOG_SRC
// (its source name, e.g. "src/lib/libpal/string/str_safe_inc") before use.
#define ZV_LOG(lv, ...) log2_printf(nullptr, (lv), LOG_TAG, LOG_SRC, __LINE__, __func__, __VA_ARGS__)
#define LOGC(...) ZV_LOG(L_CRIT, __VA_ARGS__)
#define LOGE(...) ZV_LOG(L_ERR, __VA_ARGS__)
#define LOGW(...) ZV_LOG(L_WARN, __VA_ARGS__)
#define LOGN(...) ZV_LOG(L_NOTI, __VA_ARGS__)
#define LOGI(...) ZV_LOG(L_INFO, __VA_ARGS__)
#define LOGD(...) ZV_LOG(L_DBG, __VA_ARGS__)
#define LOGV(...) ZV_LOG(L_VERB, __VA_ARGS__)
