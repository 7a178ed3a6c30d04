#include "libpal/hash/pl_random.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <mutex>

#include "libpal/basic/pl_time.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/memory/random"

namespace {

uint32_t g_xorshift = 0x811c9dc5u;

struct additive_state {
    uint32_t r[31];
    int first;  // index that receives the sum
    int second; // index added to it
    bool seeded;
};
additive_state g_additive;

std::once_flag g_rand_seeded;

// Seeds the C library's generator once per process. Reseeding from a clock
// on every call made draws within one clock tick (GUIDs of one second, buffers
// of one millisecond) repeat each other.
void rand_seed_once(void)
{
    std::call_once(g_rand_seeded, [] {
        unsigned seed = 0;
        if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != (ssize_t)sizeof seed)
            seed = (unsigned)(os_mono_ns() ^ ((uint64_t)getpid() << 16) ^ (uint64_t)time(nullptr));
        srand(seed);
    });
}

int rand_str(char *buf, size_t size, const char *alphabet, size_t n)
{
    if (!buf || size < 2)
        return 1;
    for (size_t i = 0; i + 1 < size; i++)
        buf[i] = alphabet[pl_xorshift_next() % n];
    buf[size - 1] = '\0';
    return 0;
}

} // namespace

void pl_xorshift_seed(uint32_t seed)
{
    g_xorshift = seed - 1;
}

uint32_t pl_xorshift_next(void)
{
    uint32_t x = g_xorshift;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_xorshift = x;
    return x;
}

uint32_t pl_rand32(void)
{
    rand_seed_once();
    uint32_t hi = (uint32_t)rand();
    uint32_t lo = (uint32_t)rand();
    return (hi << 16) | (lo & 0xFFFFu);
}

uint32_t pl_rand_range(uint32_t low, uint32_t high)
{
    if (low >= high)
        return low;
    // A draw or its low 16 bits when either falls in the range; a range that
    // neither hits within a few draws (narrow, above 65535) is reduced.
    for (int tries = 0; tries < 16; tries++) {
        uint32_t v = pl_rand32();
        if (v >= low && v < high)
            return v;
        v &= 0xFFFFu;
        if (v >= low && v < high)
            return v;
    }
    return low + pl_rand32() % (high - low);
}

int pl_rand_alnum_str(char *buf, size_t size)
{
    static const char k_alnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return rand_str(buf, size, k_alnum, sizeof k_alnum - 1);
}

int pl_rand_hex_str(char *buf, size_t size)
{
    static const char k_hex[] = "0123456789abcdef";
    return rand_str(buf, size, k_hex, sizeof k_hex - 1);
}

void pl_srandom(uint64_t seed)
{
    uint64_t s = seed;
    for (int i = 0; i < 31; i++) {
        s = s * 6364136223846793005ull + 1;
        g_additive.r[i] = (uint32_t)(s >> 32);
    }
    g_additive.r[0] |= 1;
    g_additive.first = 3;
    g_additive.second = 0;
    g_additive.seeded = true;
}

uint32_t pl_random(void)
{
    // An unseeded all-zero state would only ever give zeros.
    if (!g_additive.seeded)
        pl_srandom(1);
    additive_state &a = g_additive;
    a.r[a.first] += a.r[a.second];
    uint32_t v = a.r[a.first] >> 1;
    a.first = (a.first + 1) % 31;
    a.second = (a.second + 1) % 31;
    return v;
}

ssize_t memory_random_imp(int gen, void *buf, size_t len)
{
    if (len == 0)
        return 0;
    PL_CHECK(buf, -1);
    auto draw = gen == 1 ? pl_rand32 : pl_xorshift_next;
    auto *p = (uint8_t *)buf;
    size_t words = len / 4;
    for (size_t i = 0; i < words; i++) {
        uint32_t v = draw();
        memcpy(p + 4 * i, &v, 4);
    }
    size_t rest = len % 4;
    if (rest) {
        uint32_t v = draw();
        for (size_t i = 0; i < rest; i++)
            p[4 * words + i] = (uint8_t)(v >> (8 * i));
    }
    return (ssize_t)len;
}

ssize_t memory_random(void *buf, size_t len)
{
    return memory_random_imp(0, buf, len);
}

ssize_t memory_random_rand(void *buf, size_t len)
{
    return memory_random_imp(1, buf, len);
}

void guid_get_buf(void *buf, size_t len)
{
    PL_CHECK_FATAL_TXT(len == 16, "len==16");
    uint32_t w[4];
    for (auto &v : w)
        v = pl_rand32();
    memcpy(buf, w, sizeof w);
}

char *guid_fmt_str(const void *guid, char *buf, size_t size)
{
    PL_CHECK_FATAL_TXT(size >= PL_GUID_MAX_STR, "len>=PL_GUID_MAX_STR");
    uint32_t w0;
    uint16_t u[6]; // the six 16-bit units after the first word, in memory order
    memcpy(&w0, guid, 4);
    memcpy(u, (const uint8_t *)guid + 4, sizeof u);
    snprintf(buf, size, "{%08X-%04X-%04X-%04X-%04X%04X%04X}", w0, u[0], u[1], u[2], u[3], u[4], u[5]);
    return buf;
}

char *guid_new_str(char *buf, size_t size)
{
    uint8_t g[16];
    guid_get_buf(g, sizeof g);
    return guid_fmt_str(g, buf, size);
}
