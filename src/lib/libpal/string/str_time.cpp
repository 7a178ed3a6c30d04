// Duration texts and size texts (declared in libpal/os/os_time.h).
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_time"

// Pieces are gathered in a local text and stored into the caller's buffer in
// one strict copy, so a caller never sees half a text.
namespace {
class Pieces {
public:
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len_ >= sizeof text_)
            return;
        va_list ap;
        va_start(ap, fmt);
        int r = vsnprintf(text_ + len_, sizeof text_ - len_, fmt, ap);
        va_end(ap);
        len_ = r < 0 ? sizeof text_ : len_ + static_cast<size_t>(r);
    }
    char *store(char *buf, size_t size)
    {
        if (len_ >= sizeof text_) {
            buf[0] = '\0';
            return buf;
        }
        str_safecopy(buf, size, text_);
        return buf;
    }

private:
    char text_[192] = "";
    size_t len_ = 0;
};
}  // namespace

static const char *plural(long long n)
{
    return n >= 2 ? "s" : "";
}

char *str_time_cost(uint64_t ms, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, buf);
    if (ms == UINT64_MAX)
        str_safecopy(buf, size, "N/A");
    else if (ms < 1000)
        str_sprintf_s(buf, size, "%u ms", static_cast<unsigned>(ms));
    else
        str_sprintf_s(buf, size, "%0.3f s", static_cast<double>(ms) / 1000);
    return buf;
}

// Whole seconds of a duration; false for a negative value, NaN, or one beyond
// the signed 64-bit range.
static bool whole_seconds(double seconds, long long *s)
{
    if (!(seconds >= 0) || seconds >= 9223372036854775807.0)
        return false;
    *s = static_cast<long long>(seconds);
    return true;
}

struct span {
    long long days, hours, minutes, rest;
};

// The whole seconds split into days, hours and minutes (each only when
// reached); *v is the seconds left plus the input's fraction. False for a
// negative value, NaN or one beyond the signed 64-bit range.
static bool split_span(double seconds, span *out, double *v)
{
    long long s;
    if (!whole_seconds(seconds, &s))
        return false;
    span sp{0, 0, 0, s};
    if (sp.rest >= 86400) {
        sp.days = sp.rest / 86400;
        sp.rest %= 86400;
    }
    if (sp.rest >= 3600) {
        sp.hours = sp.rest / 3600;
        sp.rest %= 3600;
    }
    if (sp.rest >= 60) {
        sp.minutes = sp.rest / 60;
        sp.rest %= 60;
    }
    *out = sp;
    *v = seconds - static_cast<double>(s) + static_cast<double>(sp.rest);
    return true;
}

char *str_time_span_words(double seconds, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, buf);
    span sp;
    double v;
    if (!split_span(seconds, &sp, &v))
        return buf;
    Pieces p;
    if (sp.days)
        p.add("%lld day%s ", sp.days, plural(sp.days));
    if (sp.hours)
        p.add("%lld hour%s ", sp.hours, plural(sp.hours));
    if (sp.minutes) {
        p.add("%lld minute%s", sp.minutes, plural(sp.minutes));
    } else {
        p.add("%0.3f second%s", v, v > 1.0 ? "s" : "");
    }
    return p.store(buf, size);
}

char *str_time_span_clock(double seconds, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, buf);
    span sp;
    double v;
    if (!split_span(seconds, &sp, &v))
        return buf;
    char frac[32];
    snprintf(frac, sizeof frac, "%.3f", v);
    const char *suffix = strchr(frac, '.');
    if (!suffix)
        suffix = "";
    int secs = static_cast<int>(v);
    Pieces p;
    if (sp.days)
        p.add("%lld_%02lld:%02lld:%02d%s", sp.days, sp.hours, sp.minutes, secs, suffix);
    else if (sp.hours)
        p.add("%02lld:%02lld:%02d%s", sp.hours, sp.minutes, secs, suffix);
    else
        p.add("%02lld:%02d%s", sp.minutes, secs, suffix);
    return p.store(buf, size);
}

char *str_hours_words(uint64_t hours, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, buf);
    Pieces p;
    uint64_t rest = hours;
    if (rest >= 8760) {
        long long years = static_cast<long long>(rest / 8760);
        p.add("%lld year%s ", years, plural(years));
        rest %= 8760;
    }
    if (rest >= 720) {
        long long months = static_cast<long long>(rest / 720);
        p.add("%lld month%s ", months, plural(months));
        rest %= 720;
    }
    long long r = static_cast<long long>(rest);
    if (r < 24) {
        p.add("%lld hour%s ", r, plural(r));
    } else {
        p.add("%lld day%s ", r / 24, plural(r / 24));
        p.add("%lld hour%s ", r % 24, plural(r % 24));
    }
    return p.store(buf, size);
}

const str_size_suffix str_size_suffix_def[] = {
    {"c", 0, 1ull},
    {"w", 0, 2ull},
    {"b", 0, 512ull},
    {"kB", 0, 1000ull},
    {"kD", 0, 1000ull},
    {"k", 0, 1024ull},
    {"KB", 0, 1000ull},
    {"KD", 0, 1000ull},
    {"K", 0, 1024ull},
    {"MB", 0, 1000000ull},
    {"MD", 0, 1000000ull},
    {"M", 0, 1048576ull},
    {"GB", 0, 1000000000ull},
    {"GD", 0, 1000000000ull},
    {"G", 0, 1073741824ull},
    {"TB", 0, 1000000000000ull},
    {"T", 0, 1ull << 40},
    {"PB", 0, 1000000000000000ull},
    {"P", 0, 1ull << 50},
    {"", 0, 0},
};

static bool is_ascii_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first row whose suffix starts `rest` (case ignored); NULL at the end of
// the table. The end row (empty suffix) would match everything without
// consuming a character, so it is never taken as a match.
static const str_size_suffix *find_suffix(const str_size_suffix *table, const char *rest)
{
    for (const str_size_suffix *row = table; row->suffix && row->suffix[0]; row++)
        if (strncasecmp(rest, row->suffix, strlen(row->suffix)) == 0)
            return row;
    return NULL;
}

uint64_t str_size_parse(const char *text, const str_size_suffix *table)
{
    if (!text || !table)
        return 0;
    unsigned char first = static_cast<unsigned char>(text[0]);
    if (first == '+' || first == '-' || first == ' ' || (first >= '\t' && first <= '\r'))
        return 0;
    size_t len = strnlen(text, 257);
    if (len >= 257)
        return 0;

    size_t letters = 0;
    while (letters < 3 && letters < len && is_ascii_letter(static_cast<unsigned char>(text[len - 1 - letters])))
        letters++;
    if (letters == 3 || letters == len)
        return 0;

    char number[257];
    memcpy(number, text, len - letters);
    number[len - letters] = '\0';
    double value = atof(number);

    const char *rest = text + len - letters;
    while (*rest) {
        const str_size_suffix *row = find_suffix(table, rest);
        if (!row)
            return 0;
        value *= static_cast<double>(row->mult);
        rest += strlen(row->suffix);
    }
    // NaN, negative values and values beyond 64 bits have no unsigned form.
    if (!(value >= 0) || value >= 18446744073709551616.0)
        return 0;
    return static_cast<uint64_t>(value);
}

uint64_t str_size_parse_def(const char *text)
{
    return str_size_parse(text, str_size_suffix_def);
}

char *str_size_text(uint64_t value, uint64_t unit, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, buf);
    if (value == 0) {
        str_safecopy(buf, size, "0");
        return buf;
    }
    if (unit != 0) {
        // (value + unit / 2) / unit without the sum wrapping.
        uint64_t q = value / unit + (value % unit >= unit - unit / 2 ? 1 : 0);
        str_sprintf_s(buf, size, "%llu", static_cast<unsigned long long>(q));
        return buf;
    }
    unsigned tenth = 0;
    int n = 0;
    while (value >= 1024 && n < 8) {
        tenth = static_cast<unsigned>(((value % 1024) * 10 + 512) / 1024);
        value /= 1024;
        n++;
    }
    if (tenth == 10) {
        tenth = 0;
        value++;
    }
    if (n == 0)
        str_sprintf_s(buf, size, "%llu", static_cast<unsigned long long>(value));
    else
        str_sprintf_s(buf, size, "%llu.%u%c", static_cast<unsigned long long>(value), tenth, "KMGTPEZY"[n - 1]);
    return buf;
}

char *str_size_text_static(uint64_t value, uint64_t unit)
{
    static char buf[21];
    return str_size_text(value, unit, buf, sizeof buf);
}
