#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <optional>
#include <string>

#include "libpal/os/os_time.h"
#include "support/log_capture.h"

namespace {

// Runs with TZ=UTC so local and UTC texts are the same and fixed.
class TimeUtc : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char *tz = getenv("TZ"))
            old_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// 2001-02-03 04:05:06 UTC
constexpr int64_t kT = 981173106;

}  // namespace

TEST_F(TimeUtc, AllLayouts)
{
    struct Case {
        int type;
        uint32_t ns;
        const char *want;
    } cases[] = {
        {0, 123456789, "2001-02-03 04:05:06"},
        {1, 123456789, "2001-02-03 04:05:06.123"},
        {2, 123456789, "2001-02-03 04:05:06.123456"},
        {3, 123456789, "2001-02-03 04:05:06.123456789"},
        {4, 123456789, "04:05:06"},
        {5, 123456789, "04:05:06.123"},
        {6, 123456789, "20010203040506"},
        {7, 123456789, "20010203040506123"},
        {8, 123456789, "20010203040506123456"},
        {1, 999999999, "2001-02-03 04:05:06.999"},  // cut, never raised
        {5, 999999999, "04:05:06.999"},
    };
    for (auto &c : cases) {
        os_timespec ts{kT, c.ns};
        char buf[64];
        EXPECT_STREQ(os_time_cstr_utc(&ts, c.type, buf, sizeof buf), c.want) << c.type;
        EXPECT_STREQ(os_time_cstr_local(&ts, c.type, buf, sizeof buf), c.want) << c.type;
        EXPECT_STREQ(os_time_cstr_static(&ts, c.type), c.want) << c.type;
    }
}

TEST_F(TimeUtc, InvalidTypeLeavesBuffer)
{
    LogCapture cap;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    char buf[16] = "keep";
    for (int type : {-1, 9, 100}) {
        EXPECT_STREQ(os_get_time_type2(&tm, 0, type, buf, sizeof buf), "keep");
        EXPECT_TRUE(cap.has("invalid type=" + std::to_string(type))) << type;
    }
}

// Every layout stays inside the caller's buffer; a text that does not fit
// leaves it empty, never cut.
TEST_F(TimeUtc, BoundedByCallerBuffer)
{
    LogCapture cap;
    os_timespec ts{kT, 5};
    for (int type = 0; type <= 8; type++) {
        char full[64];
        os_time_cstr_utc(&ts, type, full, sizeof full);
        size_t need = strlen(full) + 1;
        char buf[64];
        memset(buf, 'x', sizeof buf);
        EXPECT_STREQ(os_time_cstr_utc(&ts, type, buf, need), full);
        memset(buf, 'x', sizeof buf);
        EXPECT_STREQ(os_time_cstr_utc(&ts, type, buf, need - 1), "");
        EXPECT_EQ(buf[need - 1], 'x') << type;
    }
    char small[8];
    memset(small, 'x', sizeof small);
    EXPECT_STREQ(os_time_sec_cstr(kT, small, 4), "");
    EXPECT_EQ(small[4], 'x');
    char one[1] = {'x'};
    os_time_now_cstr(0, one, 0);  // a zero size writes nothing
    EXPECT_EQ(one[0], 'x');
}

TEST_F(TimeUtc, SecondsText)
{
    char buf[32];
    EXPECT_STREQ(os_time_sec_cstr(kT, buf, sizeof buf), "2001-02-03 04:05:06");
    EXPECT_STREQ(os_time_sec_cstr(4102444800, buf, sizeof buf), "2100-01-01 00:00:00");
    EXPECT_STREQ(os_time_sec_cstr_static(-1), "1969-12-31 23:59:59");
    // Seconds whose year does not fit: the zero text, also in the 24-byte static.
    EXPECT_STREQ(os_time_sec_cstr(INT64_MAX, buf, sizeof buf), "0000-00-00 00:00:00");
    EXPECT_STREQ(os_time_sec_cstr_static(INT64_MIN), "0000-00-00 00:00:00");
    // Year 10000 and beyond: longer texts, still bounded.
    EXPECT_STREQ(os_time_sec_cstr(253402300800, buf, sizeof buf), "10000-01-01 00:00:00");
    EXPECT_STREQ(os_time_sec_cstr_static(32503680000000), "1031970-08-14 00:00:00");
    EXPECT_STREQ(os_time_sec_cstr_static(3250368000000000), "0000-00-00 00:00:00");  // needs 25 bytes
}

TEST_F(TimeUtc, Parse)
{
    struct Case {
        const char *text;
        int type;
        int64_t want;
    } cases[] = {
        {"1970-01-02 00:00:00", 0, 86400},
        {"1970-01-02 00:00:00", 3, 0},
        {"1970-01-02 00:00:00", 1, 0},
        {"2001-02-03 04:05:06", 0, kT},
        {"2001-02-03", 0, 981158400},           // missing fields are 0
        {"2001-02-03    04:05:06", 0, kT},      // the blank takes any run
        {"2001-02-03T04:05:06", 0, 981158400},  // stops at the T
        {"20010203040506", 6, kT},
        {"20010203", 6, 981158400},
        {"2001", 6, 975542400},  // month and day 0 normalise to 2000-11-30
        // After 2038: the full 64 bits.
        {"2038-01-19 03:14:08", 0, 2147483648},
        {"2040-01-01 00:00:00", 0, 2208988800},
        {"2106-02-07 06:28:16", 0, 4294967296},
        {"21060207062816", 6, 4294967296},
        {"9999-12-31 23:59:59", 0, 253402300799},
        {"1969-12-31 23:59:59", 0, -1},
        {"1901-12-13 20:45:52", 0, -2147483648LL},
        {"1900-01-01 00:00:00", 0, -2208988800LL},
        // Unreadable or unrepresentable.
        {"", 0, 0},
        {"abc", 0, 0},
        {"99999999999-01-01", 0, 0},
        {"-2147483648-01-01", 0, 0},
        {"2147483647-12-31 23:59:59", 0, 67767976233532799LL},
        {"-2147481749-01-01", 0, 0},  // year - 1900 leaves int
    };
    for (auto &c : cases) {
        EXPECT_EQ(os_time_parse_utc(c.text, c.type), c.want) << c.text << " type " << c.type;
        EXPECT_EQ(os_time_parse_local(c.text, c.type), c.want) << c.text << " type " << c.type;
    }
}

TEST_F(TimeUtc, ParseRoundTripsFormat)
{
    for (int64_t sec : {int64_t(0), kT, int64_t(2147483647), int64_t(2147483648), int64_t(4102444799)}) {
        os_timespec ts{sec, 0};
        char t0[64], t6[64];
        os_time_cstr_utc(&ts, 0, t0, sizeof t0);
        os_time_cstr_utc(&ts, 6, t6, sizeof t6);
        EXPECT_EQ(os_time_parse_utc(t0, 0), sec) << t0;
        EXPECT_EQ(os_time_parse_utc(t6, 6), sec) << t6;
    }
}

TEST_F(TimeUtc, RelativeDate)
{
    char buf[16];
    time_t now = time(nullptr);
    struct {
        const char *word;
        int64_t ago;
    } cases[] = {{"today", 0}, {"last_week", 604800}, {"last_mon", 2592000}, {"last_year", 31536000}};
    for (auto &c : cases) {
        char want[16];
        time_t t = now - c.ago;
        struct tm tm;
        gmtime_r(&t, &tm);
        strftime(want, sizeof want, "%Y-%m-%d", &tm);
        // A date boundary may pass between the two clock reads: try twice.
        os_time_relative_date(c.word, buf, sizeof buf);
        if (strcmp(buf, want) != 0) {
            now = time(nullptr);
            t = now - c.ago;
            gmtime_r(&t, &tm);
            strftime(want, sizeof want, "%Y-%m-%d", &tm);
            os_time_relative_date(c.word, buf, sizeof buf);
        }
        EXPECT_STREQ(buf, want) << c.word;
    }
    strcpy(buf, "keep");
    EXPECT_STREQ(os_time_relative_date("yesterday", buf, sizeof buf), "keep");
    EXPECT_STREQ(os_time_relative_date("Today", buf, sizeof buf), "keep");
}

TEST(OsTime, NowAndElapsed)
{
    char buf[64];
    os_time_now_cstr(0, buf, sizeof buf);
    EXPECT_EQ(strlen(buf), 19u);
    EXPECT_EQ(strlen(os_time_now_cstr_static(8)), 20u);
    uint64_t start = os_mono_us() - 2500000;
    os_time_elapsed_cstr(start, buf, sizeof buf);
    double v = atof(buf);
    EXPECT_GE(v, 2.5);
    EXPECT_LT(v, 60.0);
    EXPECT_EQ(strlen(strchr(buf, '.') + 1), 6u);
    EXPECT_STREQ(os_time_elapsed_cstr(os_mono_us() + 10000000, buf, sizeof buf), "0.000000");
}

TEST(StrTime, Cost)
{
    struct Case {
        uint64_t ms;
        const char *want;
    } cases[] = {
        {0, "0 ms"}, {999, "999 ms"}, {1000, "1.000 s"}, {1234, "1.234 s"}, {UINT64_MAX, "N/A"},
        {UINT64_MAX - 1, "18446744073709552.000 s"},
    };
    for (auto &c : cases) {
        char buf[32];
        EXPECT_STREQ(str_time_cost(c.ms, buf, sizeof buf), c.want) << c.ms;
    }
}

TEST(StrTime, SpanWordsAndClock)
{
    struct Case {
        double s;
        const char *words;
        const char *clock;
    } cases[] = {
        {90061.5, "1 day 1 hour 1 minute", "1_01:01:01.500"},
        {59.5, "59.500 seconds", "00:59.500"},
        {3600, "1 hour 0.000 second", "01:00:00.000"},
        {0, "0.000 second", "00:00.000"},
        {1.0, "1.000 second", "00:01.000"},
        {5.25, "5.250 seconds", "00:05.250"},
        {125, "2 minutes", "02:05.000"},
        {2 * 86400 + 7200 + 3.5, "2 days 2 hours 3.500 seconds", "2_02:00:03.500"},
        {86400, "1 day 0.000 second", "1_00:00:00.000"},
    };
    for (auto &c : cases) {
        char buf[64];
        EXPECT_STREQ(str_time_span_words(c.s, buf, sizeof buf), c.words) << c.s;
        EXPECT_STREQ(str_time_span_clock(c.s, buf, sizeof buf), c.clock) << c.s;
    }
    // Negative, NaN and values beyond 64 bits leave the buffer untouched.
    for (double bad : {-1.0, -0.5, double(NAN), 1e30, double(INFINITY)}) {
        char buf[16] = "keep";
        EXPECT_STREQ(str_time_span_words(bad, buf, sizeof buf), "keep") << bad;
        EXPECT_STREQ(str_time_span_clock(bad, buf, sizeof buf), "keep") << bad;
    }
    // The largest values still fit their texts or empty a short buffer.
    char buf[64];
    str_time_span_words(9.2e18, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("106481481481481 days", 0), 0u) << buf;
    LogCapture cap;
    char small[8];
    memset(small, 'x', sizeof small);
    EXPECT_STREQ(str_time_span_words(90061.5, small, 6), "");
    EXPECT_EQ(small[6], 'x');
}

TEST(StrTime, HoursWords)
{
    struct Case {
        uint64_t h;
        const char *want;
    } cases[] = {
        {0, "0 hour "},
        {1, "1 hour "},
        {23, "23 hours "},
        {24, "1 day 0 hour "},
        {49, "2 days 1 hour "},
        {720, "1 month 0 hour "},
        {8760, "1 year 0 hour "},
        {8760 * 2 + 720 * 3 + 24 * 2 + 5, "2 years 3 months 2 days 5 hours "},
    };
    for (auto &c : cases) {
        char buf[64];
        EXPECT_STREQ(str_hours_words(c.h, buf, sizeof buf), c.want) << c.h;
    }
}

TEST(StrSize, Parse)
{
    struct Case {
        const char *text;
        uint64_t want;
    } cases[] = {
        {"2m", 2097152},
        {"1.5k", 1536},
        {"10", 10},
        {"10B", 5120},
        {"-1k", 0},
        {"+1k", 0},
        {" 1k", 0},
        {"\t1", 0},
        {"5KiB", 0},  // three trailing letters
        {"1KB", 1000},
        {"1Kb", 1000},
        {"1kb", 1000},
        {"1K", 1024},
        {"1kD", 1000},
        {"1c", 1},
        {"3w", 6},
        {"1mb", 1000000},
        {"1M", 1048576},
        {"1g", 1073741824},
        {"1GB", 1000000000},
        {"1T", 1099511627776ULL},
        {"1TB", 1000000000000ULL},
        {"1P", 1125899906842624ULL},
        {"1PB", 1000000000000000ULL},
        {"1kk", 1048576},
        {"1e3", 1000},
        {"1e3k", 1024000},
        {"0.5", 0},
        {"16384P", 0},  // 2^64: beyond 64 bits
        {"16383P", 16383ULL * 1125899906842624ULL},
        {"1e30", 0},
        {"k", 0},
        {"KB", 0},
        {"", 0},
        {"5x", 0},   // no row knows x
        {"5kx", 0},
        {"5xk", 0},
        {"5k ", 5},  // no trailing letters: the number part "5k " reads as 5
    };
    for (auto &c : cases) {
        EXPECT_EQ(str_size_parse_def(c.text), c.want) << c.text;
    }
    EXPECT_EQ(str_size_parse_def(nullptr), 0u);
    EXPECT_EQ(str_size_parse_def(std::string(256, '1').c_str()), 0u);  // beyond 64 bits
    EXPECT_EQ(str_size_parse_def((std::string(254, '0') + "1k").c_str()), 1024u);  // 256 characters
    EXPECT_EQ(str_size_parse_def((std::string(255, '0') + "1k").c_str()), 0u);     // 257 characters
}

// An unknown suffix ends the parse with 0 for every table shape, also for a
// table ending with a NULL suffix or holding only the end row.
TEST(StrSize, UnknownSuffixEnds)
{
    const str_size_suffix null_end[] = {{"x", 0, 3}, {nullptr, 0, 0}};
    const str_size_suffix empty[] = {{"", 0, 0}};
    EXPECT_EQ(str_size_parse("5x", null_end), 15u);
    EXPECT_EQ(str_size_parse("5xx", null_end), 45u);  // two suffixes multiply
    EXPECT_EQ(str_size_parse("5y", null_end), 0u);
    EXPECT_EQ(str_size_parse("5y", empty), 0u);
    EXPECT_EQ(str_size_parse("5", empty), 5u);
    EXPECT_EQ(str_size_parse_def("5x"), 0u);
    EXPECT_EQ(str_size_parse_def("5Z"), 0u);
}

TEST(StrSize, Text)
{
    struct Case {
        uint64_t v;
        uint64_t unit;
        const char *want;
    } cases[] = {
        {0, 0, "0"},
        {0, 1000, "0"},
        {1000, 0, "1000"},
        {1023, 0, "1023"},
        {1024, 0, "1.0K"},
        {1536, 0, "1.5K"},
        {2047, 0, "2.0K"},
        {1048576, 0, "1.0M"},
        {1048575, 0, "1024.0K"},
        {1ULL << 60, 0, "1.0E"},
        {UINT64_MAX, 0, "16.0E"},
        {1500, 1000, "2"},
        {1499, 1000, "1"},
        {UINT64_MAX, 1, "18446744073709551615"},
        {UINT64_MAX, 2, "9223372036854775808"},
        {UINT64_MAX, UINT64_MAX, "1"},
        {UINT64_MAX - 1, UINT64_MAX, "1"},
        {5, 11, "0"},
        {6, 11, "1"},
    };
    for (auto &c : cases) {
        char buf[32];
        EXPECT_STREQ(str_size_text(c.v, c.unit, buf, sizeof buf), c.want) << c.v << "/" << c.unit;
    }
    EXPECT_STREQ(str_size_text_static(UINT64_MAX, 1), "18446744073709551615");
    LogCapture cap;
    char small[8];
    memset(small, 'x', sizeof small);
    EXPECT_STREQ(str_size_text(1536, 0, small, 4), "");
    EXPECT_EQ(small[4], 'x');
}

// Local texts and parsing follow TZ; UTC ones do not.
TEST_F(TimeUtc, LocalFollowsZone)
{
    setenv("TZ", "EST5", 1);
    tzset();
    os_timespec ts{kT, 0};
    char buf[64];
    EXPECT_STREQ(os_time_cstr_local(&ts, 0, buf, sizeof buf), "2001-02-02 23:05:06");
    EXPECT_STREQ(os_time_cstr_utc(&ts, 0, buf, sizeof buf), "2001-02-03 04:05:06");
    EXPECT_EQ(os_time_parse_local("2001-02-02 23:05:06", 0), kT);
    EXPECT_EQ(os_time_parse_local("20400101000000", 6), 2208988800 + 5 * 3600);
    EXPECT_EQ(os_time_parse_utc("2001-02-03 04:05:06", 0), kT);
}
