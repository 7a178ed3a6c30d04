#include "libpal/hash/crc.h"

#include <stdio.h>

#include <array>

#include "libpal/hash/hash_file.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/hash/crc"

namespace {

template <typename T>
constexpr std::array<T, 256> msb_first_table(T poly)
{
    constexpr int bits = 8 * sizeof(T);
    constexpr T top = (T)((T)1 << (bits - 1));
    std::array<T, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        T r = (T)((T)i << (bits - 8));
        for (int k = 0; k < 8; k++)
            r = (r & top) ? (T)((T)(r << 1) ^ poly) : (T)(r << 1);
        t[i] = r;
    }
    return t;
}

template <typename T>
constexpr std::array<T, 256> reflected_table(T rpoly)
{
    std::array<T, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
        T r = (T)i;
        for (int k = 0; k < 8; k++)
            r = (r & 1) ? (T)((r >> 1) ^ rpoly) : (T)(r >> 1);
        t[i] = r;
    }
    return t;
}

constexpr uint64_t reflect64(uint64_t v)
{
    uint64_t r = 0;
    for (int i = 0; i < 64; i++)
        if (v & (1ull << i))
            r |= 1ull << (63 - i);
    return r;
}

constexpr std::array<uint16_t, 256> swapped16(std::array<uint16_t, 256> t)
{
    for (auto &e : t)
        e = (uint16_t)((e >> 8) | (e << 8));
    return t;
}

constexpr auto k_crc8 = msb_first_table<uint8_t>(0x07);
constexpr auto k_crc16 = swapped16(msb_first_table<uint16_t>(0x8005));
constexpr auto k_crc32 = reflected_table<uint32_t>(0xEDB88320u);
constexpr auto k_crc64 = reflected_table<uint64_t>(reflect64(0xad93d23594c935a9ull));

static_assert(k_crc32[1] == 0x77073096u);
static_assert(k_crc8[1] == 0x07);

char g_crc32_text[9];

} // namespace

uint8_t hash_crc8(const void *data, size_t len, uint8_t init)
{
    PL_CHECK(data, 0);
    auto *p = (const uint8_t *)data;
    uint8_t crc = init;
    for (size_t i = 0; i < len; i++)
        crc = k_crc8[crc ^ p[i]];
    return crc;
}

uint16_t hash_crc16(const void *data, size_t len, uint16_t init)
{
    auto *p = (const uint8_t *)data;
    uint16_t crc = init;
    for (size_t i = 0; i < len; i++)
        crc = (uint16_t)((crc >> 8) ^ k_crc16[(crc ^ p[i]) & 0xff]);
    return crc;
}

uint32_t hash_crc32(const void *data, size_t len, uint32_t init)
{
    auto *p = (const uint8_t *)data;
    uint32_t crc = ~init;
    for (size_t i = 0; i < len; i++)
        crc = (crc >> 8) ^ k_crc32[(crc ^ p[i]) & 0xff];
    return ~crc;
}

uint64_t hash_crc64(const void *data, size_t len, uint64_t init)
{
    auto *p = (const uint8_t *)data;
    uint64_t crc = init;
    for (size_t i = 0; i < len; i++)
        crc = (crc >> 8) ^ k_crc64[(crc ^ p[i]) & 0xff];
    return crc;
}

const char *hash_crc32_str(const void *data, size_t len)
{
    snprintf(g_crc32_text, sizeof g_crc32_text, "%08x", hash_crc32(data, len, 0));
    return g_crc32_text;
}

int hash_crc32_file(const char *path, uint32_t *out)
{
    uint32_t crc = 0;
    int r = hash_file_feed(path, [&](const uint8_t *p, size_t n) { crc = hash_crc32(p, n, crc); });
    if (r == 0 && out)
        *out = crc;
    return r;
}
