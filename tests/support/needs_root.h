// Skips a test that needs root (mounts, loop devices, another user's
// identity) with a message saying so, as the end-to-end tests do.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#define ZV_SKIP_UNLESS_ROOT(what)                                           \
    do {                                                                    \
        if (geteuid() != 0)                                                 \
            GTEST_SKIP() << (what) << " needs root";                        \
    } while (0)
