#include "libpal/hash/pl_random.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/hash/pl_random"

char *guid_new_str(char *buf, size_t size)
{
    PL_CHECK_FATAL_TXT(buf != NULL && size >= PL_GUID_MAX_STR, "len>=PL_GUID_MAX_STR");
    srand((unsigned)time(nullptr));
    uint32_t w[4];
    for (auto &v : w)
        v = ((uint32_t)rand() << 16) ^ (uint32_t)rand();
    uint16_t u[6];
    memcpy(u, w + 1, sizeof u);
    snprintf(buf, size, "{%08X-%04X-%04X-%04X-%04X%04X%04X}", (unsigned)w[0], u[0], u[1], u[2], u[3],
             u[4], u[5]);
    return buf;
}
