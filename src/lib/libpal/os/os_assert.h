// The check convention shared by every module: a failed check logs
// "expr[%s]: assert failed\n" with the expression text, then either logs the
// call stack and returns the function's failure value (PL_CHECK) or stops the
// process through the crash path (PL_CHECK_FATAL). The calling file defines
// LOG_TAG and LOG_SRC (see liblog.h).
#pragma once

#include "liblog/liblog.h"

int pl_dump_stack(void);
[[noreturn]] void pl_crash(void);
int os_init(void);
int os_exit(void);

#define PL_ASSERT_LOG(expr_text) \
    log2_printf(nullptr, L_ERR, LOG_TAG, LOG_SRC, __LINE__, __func__, "expr[%s]: assert failed\n", expr_text)

// Ordinary check: PL_CHECK(p != NULL, -1); for void functions PL_CHECK(p, ).
#define PL_CHECK(expr, ...)            \
    do {                               \
        if (!(expr)) {                 \
            PL_ASSERT_LOG(#expr);      \
            pl_dump_stack();           \
            return __VA_ARGS__;        \
        }                              \
    } while (0)

// Ordinary check with the expression text given explicitly.
#define PL_CHECK_TXT(expr, text, ...)  \
    do {                               \
        if (!(expr)) {                 \
            PL_ASSERT_LOG(text);       \
            pl_dump_stack();           \
            return __VA_ARGS__;        \
        }                              \
    } while (0)

// Fatal check: the code cannot go on without it.
#define PL_CHECK_FATAL(expr)           \
    do {                               \
        if (!(expr)) {                 \
            PL_ASSERT_LOG(#expr);      \
            pl_crash();                \
        }                              \
    } while (0)

#define PL_CHECK_FATAL_TXT(expr, text) \
    do {                               \
        if (!(expr)) {                 \
            PL_ASSERT_LOG(text);       \
            pl_crash();                \
        }                              \
    } while (0)
