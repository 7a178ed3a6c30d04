#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_time_f"

// Each layout is a date-and-time head and an optional fraction of the
// nanoseconds (divided, so cut and never raised to the next unit).
enum { HEAD_DATETIME, HEAD_TIME, HEAD_DIGITS };
static const struct {
    int head;
    const char *frac_sep;
    int frac_digits;  // 0: no fraction
    uint32_t frac_div;
} g_layouts[] = {
    {HEAD_DATETIME, "", 0, 1},     {HEAD_DATETIME, ".", 3, 1000000}, {HEAD_DATETIME, ".", 6, 1000},
    {HEAD_DATETIME, ".", 9, 1},    {HEAD_TIME, "", 0, 1},            {HEAD_TIME, ".", 3, 1000000},
    {HEAD_DIGITS, "", 0, 1},       {HEAD_DIGITS, "", 3, 1000000},    {HEAD_DIGITS, "", 6, 1000},
};

char *os_get_time_type2(const struct tm *tm, uint32_t nsec, int type, char *buf, size_t size)
{
    PL_CHECK(tm != NULL && buf != NULL && size > 0, buf);
    if (type < 0 || type >= static_cast<int>(sizeof g_layouts / sizeof g_layouts[0])) {
        LOGE("invalid type=%d", type);
        return buf;
    }
    const auto &l = g_layouts[type];
    // Widened: a year near the end of int must not overflow on the way.
    long long y = tm->tm_year + 1900LL, mo = tm->tm_mon + 1LL;
    char head[96];
    if (l.head == HEAD_DATETIME)
        snprintf(head, sizeof head, "%04lld-%02lld-%02d %02d:%02d:%02d", y, mo, tm->tm_mday, tm->tm_hour,
                 tm->tm_min, tm->tm_sec);
    else if (l.head == HEAD_TIME)
        snprintf(head, sizeof head, "%02d:%02d:%02d", tm->tm_hour, tm->tm_min, tm->tm_sec);
    else
        snprintf(head, sizeof head, "%04lld%02lld%02d%02d%02d%02d", y, mo, tm->tm_mday, tm->tm_hour, tm->tm_min,
                 tm->tm_sec);
    if (l.frac_digits)
        str_sprintf_s(buf, size, "%s%s%0*u", head, l.frac_sep, l.frac_digits, nsec / l.frac_div);
    else
        str_sprintf_s(buf, size, "%s", head);
    return buf;
}

// The reentrant conversions: the logger stamps lines from every thread, so no
// shared broken-down record is used here.
static bool to_tm(int64_t sec, bool local, struct tm *out)
{
    time_t t = static_cast<time_t>(sec);
    if (static_cast<int64_t>(t) != sec)
        return false;
    return (local ? localtime_r(&t, out) : gmtime_r(&t, out)) != NULL;
}

static char *time_cstr(const os_timespec *ts, bool local, int type, char *buf, size_t size)
{
    PL_CHECK(ts != NULL && buf != NULL && size > 0, buf);
    buf[0] = '\0';
    struct tm tm;
    if (!to_tm(ts->sec, local, &tm))
        return buf;
    return os_get_time_type2(&tm, ts->nsec, type, buf, size);
}

char *os_time_cstr_local(const os_timespec *ts, int type, char *buf, size_t size)
{
    return time_cstr(ts, true, type, buf, size);
}

char *os_time_cstr_utc(const os_timespec *ts, int type, char *buf, size_t size)
{
    return time_cstr(ts, false, type, buf, size);
}

char *os_time_now_cstr(int type, char *buf, size_t size)
{
    os_timespec now;
    os_time_now(&now);
    return os_time_cstr_local(&now, type, buf, size);
}

static char g_time_cstr[64];

char *os_time_cstr_static(const os_timespec *ts, int type)
{
    return os_time_cstr_local(ts, type, g_time_cstr, sizeof g_time_cstr);
}

char *os_time_now_cstr_static(int type)
{
    return os_time_now_cstr(type, g_time_cstr, sizeof g_time_cstr);
}

char *os_time_sec_cstr(int64_t sec, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, buf);
    os_timespec ts{sec, 0};
    os_time_cstr_local(&ts, OS_TIME_TYPE_DATETIME, buf, size);
    if (buf[0] == '\0')
        str_safecopy(buf, size, "0000-00-00 00:00:00");
    return buf;
}

char *os_time_sec_cstr_static(int64_t sec)
{
    static char buf[24];
    return os_time_sec_cstr(sec, buf, sizeof buf);
}

// One "%d" of scanf: blanks, an optional sign, decimal digits. The value must
// fit an int (a longer digit run is refused instead of overflowing).
static bool scan_int(const char **pp, int *out)
{
    const char *p = *pp;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    v = neg ? -v : v;
    if (v > INT_MAX)
        return false;
    *out = static_cast<int>(v);
    *pp = p;
    return true;
}

// "%d-%d-%d %d:%d:%d" as scanf reads it: fields missing at the end stay 0;
// the blank in the layout takes any run of white space, also none.
static int scan_type0(const char *text, int f[6])
{
    static const char seps[] = "-- ::";
    const char *p = text;
    for (int i = 0; i < 6; i++) {
        if (i > 0) {
            char sep = seps[i - 1];
            if (sep == ' ') {
                while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
                    p++;
            } else if (*p++ != sep) {
                return i;
            }
        }
        if (!scan_int(&p, &f[i]))
            return i;
    }
    return 6;
}

static int scan_type6(const char *text, int f[6])
{
    static const size_t cols[6][2] = {{0, 4}, {4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 2}};
    int n = 0;
    for (int i = 0; i < 6; i++) {
        char col[8];
        str_substr_buf(text, cols[i][0], cols[i][1], col, sizeof col);
        // A column behind a short text is 0 without a complaint.
        if (col[0]) {
            f[i] = str_atoi(col);
            n++;
        }
    }
    return n;
}

static int64_t time_parse(const char *text, int type, bool local)
{
    PL_CHECK(text != NULL, 0);
    int f[6] = {0, 0, 0, 0, 0, 0};
    int fields;
    if (type == OS_TIME_TYPE_DATETIME)
        fields = scan_type0(text, f);
    else if (type == OS_TIME_TYPE_DIGITS)
        fields = scan_type6(text, f);
    else
        return 0;
    // A text without a single field gives no time (not the year 0).
    if (fields == 0)
        return 0;

    long long year = static_cast<long long>(f[0]) - 1900;
    long long mon = static_cast<long long>(f[1]) - 1;
    if (year < INT_MIN || mon < INT_MIN)
        return 0;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = static_cast<int>(year);
    tm.tm_mon = static_cast<int>(mon);
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    tm.tm_isdst = -1;
    // The full width of time_t: dates after 2038 keep their seconds.
    errno = 0;
    time_t t = local ? mktime(&tm) : timegm(&tm);
    if (t == static_cast<time_t>(-1) && errno == EOVERFLOW)
        return 0;
    return static_cast<int64_t>(t);
}

int64_t os_time_parse_local(const char *text, int type)
{
    return time_parse(text, type, true);
}

int64_t os_time_parse_utc(const char *text, int type)
{
    return time_parse(text, type, false);
}

char *os_time_relative_date(const char *word, char *buf, size_t size)
{
    PL_CHECK(word != NULL && buf != NULL && size > 0, buf);
    static const struct {
        const char *word;
        int64_t ago;
    } words[] = {
        {"today", 0},
        {"last_week", 604800},
        {"last_mon", 2592000},
        {"last_year", 31536000},
    };
    for (const auto &w : words) {
        if (strcmp(word, w.word) != 0)
            continue;
        os_timespec now;
        os_time_now(&now);
        struct tm tm;
        if (to_tm(now.sec - w.ago, true, &tm))
            str_sprintf_s(buf, size, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        else
            str_safecopy(buf, size, "0000-00-00");
        return buf;
    }
    return buf;
}

char *os_time_elapsed_cstr(uint64_t start_us, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, buf);
    uint64_t now = os_mono_us();
    // A start in the future counts as no time passed.
    uint64_t elapsed = now > start_us ? now - start_us : 0;
    str_sprintf_s(buf, size, "%llu.%06u", static_cast<unsigned long long>(elapsed / 1000000),
                  static_cast<unsigned>(elapsed % 1000000));
    return buf;
}
