#include "libpal/string/str_base64.h"

#include <limits.h>
#include <string.h>

#include <array>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_base64"

static constexpr char b64_std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static constexpr char b64_url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static constexpr char hex_digits[] = "0123456789abcdef";

// Values of the decoder's characters: both alphabets, -1 for the rest.
static constexpr std::array<int8_t, 256> b64_values = [] {
    std::array<int8_t, 256> t{};
    for (auto &v : t)
        v = -1;
    for (int i = 0; i < 64; i++) {
        t[(unsigned char)b64_std[i]] = (int8_t)i;
        t[(unsigned char)b64_url[i]] = (int8_t)i;
    }
    return t;
}();

static constexpr std::array<int8_t, 256> hex_values = [] {
    std::array<int8_t, 256> t{};
    for (auto &v : t)
        v = -1;
    for (int i = 0; i < 10; i++)
        t['0' + i] = (int8_t)i;
    for (int i = 0; i < 6; i++) {
        t['a' + i] = (int8_t)(10 + i);
        t['A' + i] = (int8_t)(10 + i);
    }
    return t;
}();
static_assert(hex_values['f'] == 15 && hex_values['F'] == 15 && hex_values['g'] == -1,
              "the digit table is complete at compile time");

int str_base64_encode_imp(const void *ib, size_t in, char *ob, size_t on, int url_safe)
{
    PL_CHECK_TXT(ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in)),
                 "ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in))", -1);
    const char *alpha = url_safe ? b64_url : b64_std;
    const char pad = url_safe ? ',' : '=';
    const unsigned char *p = (const unsigned char *)ib;
    uint32_t acc = 0;
    int bits = 0;
    size_t o = 0;
    for (size_t i = 0; i < in; i++) {
        acc = (acc << 8) | p[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            ob[o++] = alpha[(acc >> bits) & 0x3F];
        }
    }
    if (bits > 0)
        ob[o++] = alpha[(acc << (6 - bits)) & 0x3F];
    while (o % 4)
        ob[o++] = pad;
    ob[o] = '\0';
    return (int)o;
}

int str_base64_encode(const void *ib, size_t in, char *ob, size_t on)
{
    return str_base64_encode_imp(ib, in, ob, on, 0);
}

int str_base64url_encode(const void *ib, size_t in, char *ob, size_t on)
{
    return str_base64_encode_imp(ib, in, ob, on, 1);
}

static char *encode_new(const void *ib, size_t in, int url_safe)
{
    if (in >= UINT32_MAX / 4) {
        str_base64_encode_imp(ib, in, nullptr, 0, url_safe); // logs the refusal
        return nullptr;
    }
    size_t on = PL_BASE64_ENCODE_LEN(in);
    char *ob = (char *)os_zalloc(on);
    if (!ob)
        return nullptr;
    if (str_base64_encode_imp(ib, in, ob, on, url_safe) < 0) {
        os_free(ob);
        return nullptr;
    }
    return ob;
}

char *str_base64_encode_new(const void *ib, size_t in)
{
    return encode_new(ib, in, 0);
}

char *str_base64url_encode_new(const void *ib, size_t in)
{
    return encode_new(ib, in, 1);
}

char *str_base64_encode_buf_imp(const char *s, char *ob, size_t on, int url_safe)
{
    PL_CHECK(ob != NULL && on > 0, ob);
    ob[0] = '\0';
    if (!s || str_base64_encode_imp(s, strlen(s) + 1, ob, on, url_safe) < 0) {
        LOGE("str_base64_encode ib=[%s] failed", s ? s : "(null)");
        pl_dump_stack();
        ob[0] = '\0';
    }
    return ob;
}

char *str_base64_encode_str(const char *s, char *ob, size_t on)
{
    return str_base64_encode_buf_imp(s, ob, on, 0);
}

char *str_base64url_encode_str(const char *s, char *ob, size_t on)
{
    return str_base64_encode_buf_imp(s, ob, on, 1);
}

char *str_base64_text(const char *s, char *ob, size_t on)
{
    PL_CHECK(s != NULL && ob != NULL && on > 0, ob);
    ob[0] = '\0';
    size_t len = strlen(s);
    for (size_t i = 0; i < len; i += 3) {
        char group[5];
        size_t n = len - i < 3 ? len - i : 3;
        str_base64_encode_imp(s + i, n, group, sizeof group, 0);
        // A strict append that does not fit empties ob; the later groups must
        // not be written into the emptied buffer as if it were the start.
        if (str_safecat(ob, on, group) != 0) {
            ob[0] = '\0';
            break;
        }
    }
    return ob;
}

int str_base64_decode(const char *ib, void *ob, size_t on)
{
    PL_CHECK(ib && ob, -1);
    unsigned char *out = (unsigned char *)ob;
    uint32_t acc = 0;
    int bits = 0;
    size_t o = 0;
    for (const char *p = ib; *p && *p != '=' && *p != ','; p++) {
        int v = b64_values[(unsigned char)*p];
        if (v < 0) {
            LOGE("invalid chr=0x%x [%c]", (unsigned char)*p, *p);
            pl_dump_stack();
            return -1;
        }
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        // The 2nd, 3rd and 4th character of a group each complete one byte.
        if (bits >= 8) {
            if (o >= on)
                return -1;
            bits -= 8;
            out[o++] = (unsigned char)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    if (o > INT_MAX)
        return -1;
    return (int)o;
}

void *str_base64_decode_alloc(const char *ib, size_t *on)
{
    PL_CHECK_FATAL_TXT(ib != NULL, "ib!=NULL");
    PL_CHECK_FATAL_TXT(on != NULL, "on!=NULL");
    size_t size = strlen(ib);
    void *ob = os_malloc(size ? size : 1);
    if (!ob)
        return nullptr;
    int n = str_base64_decode(ib, ob, size);
    if (n < 0) {
        os_free(ob);
        return nullptr;
    }
    *on = (size_t)n;
    return ob;
}

char *str_base64_decode_buf(const char *ib, char *ob, size_t on)
{
    PL_CHECK(ob != NULL && on > 0, ob);
    ob[0] = '\0';
    int n = ib ? str_base64_decode(ib, ob, on - 1) : -1;
    if (n < 0) {
        LOGE("str_base64_decode ib=[%s] failed", ib ? ib : "(null)");
        pl_dump_stack();
        ob[0] = '\0';
        return ob;
    }
    ob[n] = '\0';
    return ob;
}

long str_bin2hex(const void *ib, size_t in, char *ob, size_t on)
{
    if (in == PL_HEX_STRLEN)
        in = ib ? strlen((const char *)ib) : 0;
    if (in > (size_t)(LONG_MAX - 1) / 2)
        return -1;
    size_t need = 2 * in + 1;
    if (!ob)
        return (long)need;
    if (on < need || (!ib && in))
        return -1;
    const unsigned char *p = (const unsigned char *)ib;
    for (size_t i = 0; i < in; i++) {
        ob[2 * i] = hex_digits[p[i] >> 4];
        ob[2 * i + 1] = hex_digits[p[i] & 0xF];
    }
    ob[2 * in] = '\0';
    return (long)(2 * in);
}

char *str_bin2hex_new(const void *ib, size_t in)
{
    long need = str_bin2hex(ib, in, nullptr, 0);
    if (need < 0)
        return nullptr;
    char *ob = (char *)os_malloc((size_t)need);
    if (!ob)
        return nullptr;
    if (str_bin2hex(ib, in, ob, (size_t)need) < 0) {
        os_free(ob);
        return nullptr;
    }
    return ob;
}

char *str_to_hex(const char *s)
{
    return str_bin2hex_new(s, PL_HEX_STRLEN);
}

int str_bin2hex_buf(const void *ib, size_t in, char *ob, size_t on)
{
    PL_CHECK(ob != NULL && on > 0, 0);
    if (str_bin2hex(ib, in, ob, on) < 0) {
        ob[0] = '\0';
        return 0;
    }
    return 1;
}

long str_hex2bin(const char *hex, int nul, void *ob, size_t on)
{
    PL_CHECK(hex != NULL, -1);
    size_t len = strlen(hex);
    if (len % 2)
        return -1;
    size_t count = len / 2;
    size_t need = count + (nul ? 1 : 0);
    if (!ob)
        return (long)need;
    if (on < need)
        return -1;
    unsigned char *out = (unsigned char *)ob;
    for (size_t i = 0; i < count; i++) {
        int hi = hex_values[(unsigned char)hex[2 * i]];
        int lo = hex_values[(unsigned char)hex[2 * i + 1]];
        if (hi < 0 || lo < 0)
            return -1;
        out[i] = (unsigned char)(hi << 4 | lo);
    }
    if (nul)
        out[count] = 0;
    return (long)count;
}

void *str_hex2bin_new(const char *hex, size_t *len)
{
    long need = str_hex2bin(hex, 1, nullptr, 0);
    if (need < 0)
        return nullptr;
    void *ob = os_malloc((size_t)need);
    if (!ob)
        return nullptr;
    long n = str_hex2bin(hex, 1, ob, (size_t)need);
    if (n < 0) {
        os_free(ob);
        return nullptr;
    }
    if (len)
        *len = (size_t)n;
    return ob;
}

void *str_hex2bin_new_trim(char *hex, size_t *len)
{
    PL_CHECK(hex != NULL, nullptr);
    size_t j = 0;
    for (size_t i = 0; hex[i]; i++) {
        char c = hex[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            hex[j++] = c;
    }
    hex[j] = '\0';
    return str_hex2bin_new(hex, len);
}

char *str_hex2str_new(const char *hex)
{
    size_t n = 0;
    return (char *)str_hex2bin_new(hex, &n);
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char *str_hex2str_swap(const char *hex, int keep)
{
    size_t n = 0;
    char *s = (char *)str_hex2bin_new(hex, &n);
    if (!s || keep)
        return s;
    if (n == 0 || n % 2) {
        os_free(s);
        return nullptr;
    }
    for (size_t i = 0; i < n; i += 2) {
        if (!is_digit(s[i]) || !is_digit(s[i + 1])) {
            os_free(s);
            return nullptr;
        }
        char c = s[i];
        s[i] = s[i + 1];
        s[i + 1] = c;
    }
    return s;
}

int str_hex2bin_n(const char *hex, size_t len, void *ob, size_t on, size_t *count)
{
    PL_CHECK(hex && ob, 0);
    unsigned char *out = (unsigned char *)ob;
    size_t o = 0;
    size_t i = 0;
    for (; i + 1 < len; i += 2) {
        int hi = hex_values[(unsigned char)hex[i]];
        int lo = hex_values[(unsigned char)hex[i + 1]];
        if (hi < 0 || lo < 0 || o >= on)
            return 0;
        out[o++] = (unsigned char)(hi << 4 | lo);
    }
    if (count)
        *count = o;
    return i == len ? 1 : 0;
}

static bool is_hex_sep(char c)
{
    return c == ' ' || c == '-' || c == '.' || c == ':' || c == '_';
}

int str_hex2bin_sep(const char *s, size_t len, void *ob, size_t on)
{
    if (!s || !ob || len < 2 || on <= len / 3)
        return -1;
    unsigned char *out = (unsigned char *)ob;
    size_t o = 0;
    size_t i = 0;
    while (i < len) {
        if (is_hex_sep(s[i])) {
            i++;
            continue;
        }
        if (i + 1 >= len)
            return -1;
        int hi = hex_values[(unsigned char)s[i]];
        int lo = hex_values[(unsigned char)s[i + 1]];
        if (hi < 0 || lo < 0 || o >= on)
            return -1;
        out[o++] = (unsigned char)(hi << 4 | lo);
        i += 2;
    }
    return o > INT_MAX ? -1 : (int)o;
}

int str_hex_sep_parse(const char *s, const char *sep, uint8_t *ob)
{
    if (!s || !ob)
        return 0;
    const char *p = s;
    size_t o = 0;
    while (*p) {
        int hi = hex_values[(unsigned char)p[0]];
        int lo = hi < 0 ? -1 : hex_values[(unsigned char)p[1]];
        if (hi < 0 || lo < 0)
            return 1;
        ob[o++] = (uint8_t)(hi << 4 | lo);
        p += 2;
        if (!*p || !sep)
            continue;
        // With a separator, a third digit means the field is longer than one
        // byte: reading it would keep only its low digits, so it is refused.
        if (*p != *sep)
            return 1;
        p++;
    }
    return 0;
}

int str_hex_mask_parse(const char *pattern, uint8_t *values, char *mask)
{
    PL_CHECK(pattern != NULL, -1);
    int count = 0;
    const char *p = pattern;
    while (*p) {
        int hi;
        bool wild = false;
        if (*p == '?') {
            wild = true;
            hi = 0;
        } else if ((hi = hex_values[(unsigned char)*p]) < 0) {
            return -1;
        }
        p++;
        // Complete the byte: the high digit is the one that began it, never
        // a character skipped in between.
        int lo = -1;
        for (; *p; p++) {
            if (wild ? *p == '?' : (lo = hex_values[(unsigned char)*p]) >= 0)
                break;
            if (wild && hex_values[(unsigned char)*p] >= 0)
                return -1;
        }
        if (!*p)
            return -1;
        p++;
        if (count == INT_MAX)
            return -1;
        if (values)
            values[count] = wild ? 0 : (uint8_t)(hi << 4 | lo);
        if (mask)
            mask[count] = wild ? '?' : '_';
        count++;
    }
    return count;
}

int str_hex_mask_new(const char *pattern, uint8_t **values, int *count, char **mask)
{
    PL_CHECK(values && count && mask, -1);
    *values = nullptr;
    *mask = nullptr;
    *count = 0;
    int n = str_hex_mask_parse(pattern, nullptr, nullptr);
    if (n < 1)
        return n;
    uint8_t *v = (uint8_t *)os_malloc((size_t)n);
    char *m = (char *)os_malloc((size_t)n);
    if (!v || !m) {
        os_free(v);
        os_free(m);
        return -1;
    }
    str_hex_mask_parse(pattern, v, m);
    *values = v;
    *mask = m;
    *count = n;
    return n;
}

uint8_t hex_chr_val(int c)
{
    if (c < 0 || c > 255)
        return 255;
    int v = hex_values[(unsigned char)c];
    return v < 0 ? 255 : (uint8_t)v;
}

int hex_chr_get(uint8_t *out, int c)
{
    uint8_t v = hex_chr_val(c);
    if (v == 255)
        return 0;
    if (out)
        *out = v;
    return 1;
}

int hex_chr_val_tab(int c)
{
    if (c < 0 || c > 255)
        return -1;
    return hex_values[(unsigned char)c];
}
