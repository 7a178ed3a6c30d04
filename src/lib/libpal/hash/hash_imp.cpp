#include "libpal/hash/hash_imp.h"

#include <stdio.h>
#include <string.h>

#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/hash/hash_imp"

enum { MAX_FIELDS = 5 + 2 + 64 };

int hash_ctx_to_str(const uint32_t *state, size_t nstate, const uint32_t count[2],
                    const uint8_t buffer[64], char *buf, size_t size)
{
    if (!buf || !size)
        return -1;
    // Each field with its comma takes at most 9 characters.
    char text[MAX_FIELDS * 9 + 1];
    size_t len = 0;
    auto put = [&](uint32_t v) {
        len += (size_t)snprintf(text + len, sizeof text - len, len ? ",%x" : "%x", v);
    };
    for (size_t i = 0; i < nstate; i++)
        put(state[i]);
    put(count[0]);
    put(count[1]);
    for (size_t i = 0; i < 64; i++)
        put(buffer[i]);
    if (len >= size) {
        buf[0] = '\0';
        return -1;
    }
    memcpy(buf, text, len + 1);
    return 0;
}

// One hex field of 1..max_digits digits ending at ',' or the end of text.
static bool parse_field(const char *&p, int max_digits, uint32_t *out)
{
    uint32_t v = 0;
    int n = 0;
    for (;; p++, n++) {
        char c = *p;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (n == max_digits)
            return false;
        v = (v << 4) | (uint32_t)d;
    }
    if (n == 0)
        return false;
    *out = v;
    return true;
}

int hash_ctx_from_str(const char *text, uint32_t *state, size_t nstate, uint32_t count[2],
                      uint8_t buffer[64])
{
    if (!text)
        return -1;
    size_t nfields = nstate + 2 + 64;
    uint32_t v[MAX_FIELDS];
    const char *p = text;
    for (size_t i = 0; i < nfields; i++) {
        if (i && *p++ != ',')
            return -1;
        if (!parse_field(p, i < nstate + 2 ? 8 : 2, &v[i]))
            return -1;
    }
    if (*p != '\0')
        return -1;
    memcpy(state, v, nstate * sizeof(uint32_t));
    count[0] = v[nstate];
    count[1] = v[nstate + 1];
    for (size_t i = 0; i < 64; i++)
        buffer[i] = (uint8_t)v[nstate + 2 + i];
    return 0;
}

void hash_block_update(uint32_t *state, uint32_t count[2], uint8_t buffer[64],
                       hash_transform_fn transform, const void *data, size_t len)
{
    auto *p = (const uint8_t *)data;
    size_t used = (count[0] >> 3) & 63;
    uint64_t bits = ((uint64_t)count[1] << 32 | count[0]) + ((uint64_t)len << 3);
    count[0] = (uint32_t)bits;
    count[1] = (uint32_t)(bits >> 32);
    if (used) {
        size_t take = 64 - used;
        if (len < take) {
            memcpy(buffer + used, p, len);
            return;
        }
        memcpy(buffer + used, p, take);
        transform(state, buffer);
        p += take;
        len -= take;
    }
    for (; len >= 64; p += 64, len -= 64)
        transform(state, p);
    memcpy(buffer, p, len);
}

void hash_block_pad(uint32_t *state, uint32_t count[2], uint8_t buffer[64],
                    hash_transform_fn transform, bool big_endian)
{
    uint8_t length[8];
    uint64_t bits = (uint64_t)count[1] << 32 | count[0];
    for (int i = 0; i < 8; i++)
        length[big_endian ? 7 - i : i] = (uint8_t)(bits >> (8 * i));
    size_t used = (count[0] >> 3) & 63;
    static const uint8_t k_pad[64] = {0x80};
    size_t padlen = used < 56 ? 56 - used : 120 - used;
    hash_block_update(state, count, buffer, transform, k_pad, padlen);
    hash_block_update(state, count, buffer, transform, length, 8);
}
