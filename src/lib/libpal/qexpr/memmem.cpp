// Byte searches of the filter rules ("findhex" and the text operators).
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/string/str_base64.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/qexpr/memmem"

long memmem_bmh(const void *data, size_t len, const void *pat, size_t plen)
{
    if (!data || !pat || plen == 0 || plen > len)
        return -1;
    auto *d = static_cast<const uint8_t *>(data);
    auto *p = static_cast<const uint8_t *>(pat);
    size_t shift[256];
    for (size_t &s : shift)
        s = plen + 1;
    for (size_t i = 0; i < plen; i++)
        shift[p[i]] = plen - i;
    size_t pos = 0;
    for (;;) {
        if (memcmp(d + pos, p, plen) == 0)
            return (long)pos;
        // The byte after the window decides the shift; at the data's end
        // there is none and no later window fits.
        if (pos + plen >= len)
            return -1;
        pos += shift[d[pos + plen]];
        if (pos + plen > len)
            return -1;
    }
}

long memmem_str(const void *data, size_t len, const char *text)
{
    return text ? memmem_bmh(data, len, text, strlen(text)) : -1;
}

long memmem_mask(const void *data, size_t len, const void *pat, size_t plen, const char *mask)
{
    if (!data || !pat || !mask || plen == 0 || plen > len || strnlen(mask, plen) < plen)
        return -1;
    auto *d = static_cast<const uint8_t *>(data);
    auto *p = static_cast<const uint8_t *>(pat);
    for (size_t pos = 0; pos + plen <= len; pos++) {
        size_t i = 0;
        while (i < plen && (mask[i] == '?' || d[pos + i] == p[i]))
            i++;
        if (i == plen)
            return (long)pos;
    }
    return -1;
}

long memmem_naive(const void *data, size_t len, const void *pat, size_t plen)
{
    if (!data || !pat || plen == 0 || plen > len)
        return -1;
    auto *d = static_cast<const uint8_t *>(data);
    for (size_t pos = 0; pos + plen <= len; pos++)
        if (memcmp(d + pos, pat, plen) == 0)
            return (long)pos;
    return -1;
}

long qexpr_find_hex(const void *data, size_t len, const char *hex)
{
    if (!data || !hex)
        return -1;
    size_t n = strlen(hex);
    // At most one byte per character of the text.
    auto *bytes = static_cast<uint8_t *>(os_malloc(n + 1));
    auto *mask = static_cast<char *>(os_malloc(n + 1));
    long pos = -1;
    size_t count = 0;
    bool wild = false, ok = bytes && mask;
    int high = -1; // first digit of a pair
    for (size_t i = 0; ok && i < n; i++) {
        char c = hex[i];
        if (c == '?') {
            if (high >= 0) {
                ok = false;
                break;
            }
            bytes[count] = 0;
            mask[count++] = '?';
            wild = true;
            continue;
        }
        uint8_t v = hex_chr_val((unsigned char)c);
        if (v > 15) {
            ok = false;
        } else if (high < 0) {
            high = v;
        } else {
            bytes[count] = (uint8_t)(high << 4 | v);
            mask[count++] = '_';
            high = -1;
        }
    }
    if (ok && high < 0 && count > 0) {
        mask[count] = '\0';
        pos = wild ? memmem_mask(data, len, bytes, count, mask) : memmem_bmh(data, len, bytes, count);
    }
    os_free(bytes);
    os_free(mask);
    return pos;
}
