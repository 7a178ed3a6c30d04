#include "libpal/string/str_number.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <limits>

#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_number"

namespace {

constexpr size_t NUM_TEXT_SIZE = 4096;

// Copies and trims the text into buf; false (logged) when nothing is left.
bool load_text(const char *s, char (&buf)[NUM_TEXT_SIZE])
{
    str_safecopy(buf, sizeof buf, s);
    str_trim(buf);
    if (!buf[0]) {
        LOGW("null str [%s]", s);
        return false;
    }
    return true;
}

// Signed decimal reader shared by str_atoi and str_atoll. Digits accumulate
// as a negative number so that the most negative value can be read.
template <typename T>
T read_signed(const char *s)
{
    char buf[NUM_TEXT_SIZE];
    if (!load_text(s, buf))
        return 0;
    const char *p = buf;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    for (const char *q = p; *q; q++) {
        if (!isdigit((unsigned char)*q)) {
            LOGW("illegal char [%s]", buf);
            return 0;
        }
    }
    constexpr T lo = std::numeric_limits<T>::min();
    T acc = 0;
    for (; *p; p++) {
        int d = *p - '0';
        if (acc < lo / 10 || acc * 10 < lo + d) {
            LOGE("overflow [%s]", buf);
            pl_dump_stack();
            return 0;
        }
        acc = acc * 10 - d;
    }
    if (neg)
        return acc;
    if (acc == lo) {
        LOGE("overflow [%s]", buf);
        pl_dump_stack();
        return 0;
    }
    return -acc;
}

// Unsigned decimal or hex reader; `bits` is the width of the result.
uint64_t read_unsigned(const char *s, int hex, unsigned bits)
{
    PL_CHECK_FATAL_TXT(s != NULL, "s!=NULL");
    char buf[NUM_TEXT_SIZE];
    if (!load_text(s, buf))
        return 0;
    for (char *q = buf; *q; q++) {
        if (hex ? !isxdigit((unsigned char)*q) : !isdigit((unsigned char)*q)) {
            LOGW("illegal char [%s]", buf);
            return 0;
        }
        if (hex)
            *q = (char)tolower((unsigned char)*q);
    }
    const uint64_t max = bits == 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1;
    const char *p = buf;
    while (p[0] == '0' && p[1])
        p++;
    if (hex) {
        size_t width = bits / 4;
        size_t len = strlen(p);
        if (len > width) {
            LOGE("overlimit [%s]", buf);
            pl_dump_stack();
            p += len - width;
        }
        uint64_t v = 0;
        for (; *p; p++)
            v = (v << 4) | (uint64_t)(isdigit((unsigned char)*p) ? *p - '0' : *p - 'a' + 10);
        return v;
    }
    uint64_t v = 0;
    for (; *p; p++) {
        unsigned d = (unsigned)(*p - '0');
        if (v > (max - d) / 10) {
            LOGE("overflow [%s]", buf);
            pl_dump_stack();
            return 0;
        }
        v = v * 10 + d;
    }
    return v;
}

} // namespace

int str_atoi(const char *s)
{
    return read_signed<int32_t>(s);
}

int64_t str_atoll(const char *s)
{
    return read_signed<int64_t>(s);
}

uint64_t str_ato64u(const char *s) { return read_unsigned(s, 0, 64); }
uint32_t str_ato32u(const char *s) { return (uint32_t)read_unsigned(s, 0, 32); }
uint16_t str_ato16u(const char *s) { return (uint16_t)read_unsigned(s, 0, 16); }
uint8_t str_ato8u(const char *s) { return (uint8_t)read_unsigned(s, 0, 8); }
uint64_t str_ato64x(const char *s) { return read_unsigned(s, 1, 64); }
uint32_t str_ato32x(const char *s) { return (uint32_t)read_unsigned(s, 1, 32); }
uint16_t str_ato16x(const char *s) { return (uint16_t)read_unsigned(s, 1, 16); }
uint8_t str_ato8x(const char *s) { return (uint8_t)read_unsigned(s, 1, 8); }

int var_int_check(int value, const char *name, int min, int max, int fix)
{
    if (value < min) {
        if (name)
            LOGW("[%s]=%d < min=%d fix=%d", name, value, min, fix);
        return fix;
    }
    if (max != 0 && value > max) {
        if (name)
            LOGW("[%s]=%d > max=%d fix=%d", name, value, max, fix);
        return fix;
    }
    return value;
}

int var_chk_none(void *, const char *)
{
    return 0;
}
