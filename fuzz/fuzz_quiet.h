// Silences the logger for a fuzz target: every line goes to a hook that
// drops it, so the runs measure the code and not the log output.
#pragma once

#include <stdarg.h>

#include "liblog/liblog.h"

static void fuzz_quiet_hook(int, const char *, const char *, int, const char *, int, const char *, va_list) {}

static inline void fuzz_quiet_log(void)
{
    static bool once = (log2_set_hook(nullptr, fuzz_quiet_hook), true);
    (void)once;
}
