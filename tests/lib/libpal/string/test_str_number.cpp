#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/string/str_number.h"
#include "support/log_capture.h"

namespace {

struct signed_case {
    const char *text;
    int64_t want;
    const char *log; // expected log text, or nullptr for none
};

TEST(StrAtoi, AcceptsAndRefuses)
{
    const signed_case cases[] = {
        {" -42 ", -42, nullptr},
        {"+7", 7, nullptr},
        {"0", 0, nullptr},
        {"007", 7, nullptr},
        {"-2147483648", INT32_MIN, nullptr},
        {"2147483647", INT32_MAX, nullptr},
        {"2147483648", 0, "overflow [2147483648]"},
        {"2147483649", 0, "overflow [2147483649]"},
        {"-2147483649", 0, "overflow [-2147483649]"},
        {"99999999999999999999", 0, "overflow ["},
        {"12a", 0, "illegal char [12a]"},
        {"1 2", 0, "illegal char [1 2]"},
        {"--1", 0, "illegal char [--1]"},
        {"", 0, "null str []"},
        {" \t\n", 0, "null str [ \t\n]"},
        {"-", 0, nullptr},
        {"+", 0, nullptr},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        EXPECT_EQ(str_atoi(c.text), c.want) << c.text;
        if (c.log)
            EXPECT_TRUE(cap.has(c.log)) << c.text << ": " << cap.text();
        else
            EXPECT_TRUE(cap.lines().empty()) << c.text << ": " << cap.text();
    }
}

TEST(StrAtoi, LongLimits)
{
    const signed_case cases[] = {
        {"-9223372036854775808", INT64_MIN, nullptr},
        {"9223372036854775807", INT64_MAX, nullptr},
        {"9223372036854775808", 0, "overflow [9223372036854775808]"},
        {"-9223372036854775809", 0, "overflow [-9223372036854775809]"},
        {" +5000000000 ", 5000000000LL, nullptr},
        {"x", 0, "illegal char [x]"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        EXPECT_EQ(str_atoll(c.text), c.want) << c.text;
        if (c.log)
            EXPECT_TRUE(cap.has(c.log)) << c.text << ": " << cap.text();
        else
            EXPECT_TRUE(cap.lines().empty()) << c.text;
    }
}

TEST(StrAtoi, TextLongerThanWorkingBufferReadsAsEmpty)
{
    LogCapture cap;
    std::string big(5000, '1');
    EXPECT_EQ(str_atoi(big.c_str()), 0);
    EXPECT_TRUE(cap.has("null str ["));
}

TEST(StrAtoiDeath, NullTextStops)
{
    EXPECT_DEATH(str_atoi(nullptr), "");
    EXPECT_DEATH(str_ato32u(nullptr), "");
}

struct unsigned_case {
    uint64_t (*fn)(const char *);
    const char *text;
    uint64_t want;
    const char *log;
};

uint64_t u64(const char *s) { return str_ato64u(s); }
uint64_t u32(const char *s) { return str_ato32u(s); }
uint64_t u16(const char *s) { return str_ato16u(s); }
uint64_t u8(const char *s) { return str_ato8u(s); }
uint64_t x64(const char *s) { return str_ato64x(s); }
uint64_t x32(const char *s) { return str_ato32x(s); }
uint64_t x16(const char *s) { return str_ato16x(s); }
uint64_t x8(const char *s) { return str_ato8x(s); }

TEST(StrAtoUnsigned, DecimalAndHex)
{
    const unsigned_case cases[] = {
        {u8, "255", 255, nullptr},
        {u8, "256", 0, "overflow [256]"},
        {u16, "65535", 65535, nullptr},
        {u16, "65536", 0, "overflow [65536]"},
        {u32, "4294967295", UINT32_MAX, nullptr},
        {u32, "4294967296", 0, "overflow [4294967296]"},
        {u32, " 0004294967295 ", UINT32_MAX, nullptr},
        {u64, "18446744073709551615", UINT64_MAX, nullptr},
        {u64, "18446744073709551616", 0, "overflow [18446744073709551616]"},
        {u64, "-1", 0, "illegal char [-1]"},
        {u64, "+1", 0, "illegal char [+1]"},
        {u32, "", 0, "null str []"},
        {x32, "FF", 255, nullptr},
        {x32, "ff", 255, nullptr},
        {x32, "1FFFFFFFF", 0xFFFFFFFFu, "overlimit [1ffffffff]"},
        {x32, "0000FFFFFFFF", 0xFFFFFFFFu, nullptr},
        {x32, "0x10", 0, "illegal char [0x10]"},
        {x64, "FFFFFFFFFFFFFFFF", UINT64_MAX, nullptr},
        {x64, "1FFFFFFFFFFFFFFFF", UINT64_MAX, "overlimit ["},
        // Over-long hex numbers give the type's maximum, never their low
        // digits (which would read 0x100000000 as 0).
        {x16, "12345", 0xFFFF, "overlimit [12345]"},
        {x32, "100000000", 0xFFFFFFFFu, "overlimit [100000000]"},
        {x8, "100", 0xFF, "overlimit [100]"},
        {x8, "00ff", 0xFF, nullptr},
        {x8, "aB", 0xAB, nullptr},
        {x8, "g", 0, "illegal char [g]"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        EXPECT_EQ(c.fn(c.text), c.want) << c.text;
        if (c.log)
            EXPECT_TRUE(cap.has(c.log)) << c.text << ": " << cap.text();
        else
            EXPECT_TRUE(cap.lines().empty()) << c.text << ": " << cap.text();
    }
}

// The strict reader: digits only, the whole text or the given length, no
// value beyond 64 bits; a refusal leaves the value alone and logs nothing.
TEST(StrDecU64, TakesPlainDigitsOnly)
{
    struct dec_case {
        const char *text;
        size_t n; // SIZE_MAX: the whole text (str_dec_u64)
        bool ok;
        uint64_t want;
    };
    const dec_case cases[] = {
        {"0", SIZE_MAX, true, 0},
        {"42", SIZE_MAX, true, 42},
        {"000000000000000000000000042", SIZE_MAX, true, 42},
        {"18446744073709551615", SIZE_MAX, true, UINT64_MAX},
        {"18446744073709551616", SIZE_MAX, false, 0},
        {"18446744073709551620", SIZE_MAX, false, 0},
        {"99999999999999999999", SIZE_MAX, false, 0},
        {"184467440737095516150", SIZE_MAX, false, 0},
        {"", SIZE_MAX, false, 0},
        {"-1", SIZE_MAX, false, 0},
        {"+1", SIZE_MAX, false, 0},
        {" 1", SIZE_MAX, false, 0},
        {"1 ", SIZE_MAX, false, 0},
        {"1\n", SIZE_MAX, false, 0},
        {"12a", SIZE_MAX, false, 0},
        {"0x10", SIZE_MAX, false, 0},
        {"1.5", SIZE_MAX, false, 0},
        // The length form reads exactly n bytes, whatever follows them.
        {"123junk", 3, true, 123},
        {"123junk", 4, false, 0},
        {"123", 0, false, 0},
        {"12\0" "3", 3, false, 0},
        {"184467440737095516159", 20, true, UINT64_MAX},
        {"184467440737095516169", 20, false, 0},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        uint64_t v = 777;
        const bool ok = c.n == SIZE_MAX ? str_dec_u64(c.text, &v) : str_dec_u64n(c.text, c.n, &v);
        EXPECT_EQ(ok, c.ok) << c.text << " n=" << c.n;
        EXPECT_EQ(v, c.ok ? c.want : 777u) << c.text << " n=" << c.n;
        EXPECT_TRUE(cap.lines().empty()) << c.text << ": " << cap.text();
    }
}

TEST(VarIntCheck, ClampsToFixValue)
{
    LogCapture cap;
    EXPECT_EQ(var_int_check(700, "conn_timeout", 1, 600, 600), 600);
    EXPECT_TRUE(cap.has("[conn_timeout]=700 > max=600 fix=600"));
    EXPECT_EQ(var_int_check(700, "x", 1, 0, 600), 700);
    EXPECT_EQ(var_int_check(0, "read_timeout", 1, 600, 15), 15);
    EXPECT_TRUE(cap.has("[read_timeout]=0 < min=1 fix=15"));
    EXPECT_EQ(var_int_check(1, "x", 1, 600, 15), 1);
    EXPECT_EQ(var_int_check(600, "x", 1, 600, 15), 600);
    cap.clear();
    EXPECT_EQ(var_int_check(-5, nullptr, 1, 600, 8), 8);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(var_chk_none(nullptr, "anything"), 0);
}

// ---- typed value lists ----

TEST(StrScanfSepVal, ReadsRowInCopyAndInPlaceModes)
{
    uint64_t a = 0;
    uint32_t b = 0;
    char *name = nullptr;
    const char row[] = "10\tff\tname";
    EXPECT_EQ(str_scanf_sep_val(row, "\t", 0, "u64|x32|str", &a, &b, &name), 3);
    EXPECT_EQ(a, 10u);
    EXPECT_EQ(b, 255u);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "name");
    EXPECT_NE(name, row + 6); // a copy
    os_free(name);

    char text[] = "-5\t7\ta\\tb\tx\\x41";
    int i = 0;
    uint64_t x = 0;
    char *s1 = nullptr, *s2 = nullptr;
    EXPECT_EQ(str_scanf_sep_val_inplace(text, "\t", 1, "int|x64|estr|str", &i, sizeof i, &x, sizeof x,
                                        &s1, sizeof s1, &s2, sizeof s2),
              4);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(x, 7u);
    EXPECT_STREQ(s1, "a\tb");
    EXPECT_STREQ(s2, "x\\x41"); // "str" takes the text as it is
    EXPECT_GE(s1, text);        // pointers into the caller's text
    EXPECT_LT(s1, text + sizeof text);

    // More values than types and more types than values are both fine.
    uint32_t only = 0;
    EXPECT_EQ(str_scanf_sep_val("1,2,3", ",", 0, "u32", &only), 1);
    EXPECT_EQ(only, 1u);
    char *e = nullptr;
    EXPECT_EQ(str_scanf_sep_val("", ",", 0, "estr|u32", &e), 1);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    os_free(e);
}

TEST(StrScanfSepVal, RefusesUnknownTypesSizesAndMissingDestinations)
{
    LogCapture cap;
    uint64_t a = 0;
    uint32_t b = 0;
    errno = 0;
    EXPECT_EQ(str_scanf_sep_val("10\tff", "\t", 0, "u64|bad", &a, &b), -1);
    EXPECT_EQ(a, 10u); // values before the bad word are stored
    EXPECT_TRUE(cap.has("invalid param [bad]"));
    EXPECT_EQ(errno, verr_2_posix(VERR_INVALID_PARAMETER));

    cap.clear();
    EXPECT_EQ(str_scanf_sep_val("10", "\t", 1, "u64", &b, sizeof b), -1);
    EXPECT_TRUE(cap.has("expr[vlen==sizeof(uint64_t)]: assert failed"));
    EXPECT_EQ(str_scanf_sep_val("10", "\t", 1, "x32", &a, sizeof a), -1);
    EXPECT_TRUE(cap.has("expr[vlen==sizeof(uint32_t)]"));
    EXPECT_EQ(str_scanf_sep_val("10", "\t", 1, "int", &a, sizeof a), -1);
    EXPECT_TRUE(cap.has("expr[vlen==sizeof(int)]"));

    errno = 0;
    EXPECT_EQ(str_scanf_sep_val("1\t2", "\t", 0, "u32|u32", &b, (uint32_t *)nullptr), -1);
    EXPECT_EQ(errno, verr_2_posix(VERR_INVALID_PARAMETER));
}

struct sprintf_case {
    const char *types;
    size_t size;
    const char *want; // nullptr: fails and leaves out unchanged
    int result;
};

TEST(StrSprintfSepVal, WritesRowOrNothing)
{
    // "5\tab" needs 5 bytes.
    const sprintf_case cases[] = {
        {"u32|str", 64, "5\tab", 2},
        {"u32|str", 5, "5\tab", 2},  // exact fit
        {"u32|str", 4, nullptr, -1}, // one byte short: no half row, no success
        {"u32", 64, "5", 1},
        {"u32|estr", 64, nullptr, -1},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        char out[64];
        strcpy(out, "keep");
        EXPECT_EQ(str_sprintf_sep_val(out, c.size, "\t", c.types, 5u, "ab"), c.result) << c.types << " " << c.size;
        EXPECT_STREQ(out, c.want ? c.want : "keep") << c.types << " " << c.size;
    }
    char out[128];
    EXPECT_EQ(str_sprintf_sep_val(out, sizeof out, ", ", "u64|x64|x32|int|str", (uint64_t)UINT64_MAX,
                                  (uint64_t)0xABCDEF0123ull, 0xffu, -3, "end"),
              5);
    EXPECT_STREQ(out, "18446744073709551615, abcdef0123, ff, -3, end");
    LogCapture cap;
    EXPECT_EQ(str_sprintf_sep_val(out, sizeof out, "\t", "u32|nope", 1u, 2u), -1);
    EXPECT_TRUE(cap.has("invalid param [nope]"));
}

TEST(StrSprintfSepVal, AllocationFailuresLeaveOutUnchanged)
{
    bool finished = false;
    for (long n = 0; n < 64 && !finished; n++) {
        char out[32] = "keep";
        int rc;
        {
            LogCapture cap;
            AllocFail fail(n);
            rc = str_sprintf_sep_val(out, sizeof out, "\t", "u32|str|int", 5u, "ab", -1);
        }
        if (rc == 3) {
            EXPECT_STREQ(out, "5\tab\t-1");
            finished = true;
        } else {
            EXPECT_EQ(rc, -1) << n;
            EXPECT_STREQ(out, "keep") << n;
        }
    }
    EXPECT_TRUE(finished);
}

TEST(StrScanfSepVal, AllocationFailuresFailWholeOrStoreAll)
{
    bool finished = false;
    for (long n = 0; n < 64 && !finished; n++) {
        uint32_t a = 0;
        char *s1 = nullptr, *s2 = nullptr;
        int rc;
        {
            LogCapture cap;
            AllocFail fail(n);
            rc = str_scanf_sep_val("7,x\\ty,z", ",", 0, "u32|estr|str", &a, &s1, &s2);
        }
        if (rc == 3) {
            EXPECT_EQ(a, 7u);
            EXPECT_STREQ(s1, "x\ty");
            EXPECT_STREQ(s2, "z");
            finished = true;
        } else {
            EXPECT_EQ(rc, -1) << n;
        }
        os_free(s1); // values stored before a failure belong to the caller
        os_free(s2);
    }
    EXPECT_TRUE(finished);
}

// ---- C-literal numbers ----

struct literal_case {
    const char *text;
    int base;
    uint32_t type;
    uint64_t bits; // the payload (for doubles: compared as double below)
    double d;
};

TEST(StrParseNumber, LiteralTable)
{
    const literal_case cases[] = {
        {"0x10", 10, VALUE2_I32, 16, 0},
        {"010", 10, VALUE2_I32, 8, 0},
        {"10", 10, VALUE2_I32, 10, 0},
        {" 42 ", 0, VALUE2_I32, 42, 0},
        {"0b101", 0, VALUE2_I32, 5, 0},
        {"0", 0, VALUE2_I32, 0, 0},
        {"ff", 16, VALUE2_I32, 255, 0},
        {"2147483647", 10, VALUE2_I32, 0x7FFFFFFF, 0},
        {"2147483648", 10, VALUE2_U32, 0x80000000u, 0},
        {"4294967295u", 10, VALUE2_U32, 0xFFFFFFFFu, 0},
        {"4294967296", 10, VALUE2_I64, 0x100000000ull, 0},
        {"18446744073709551615", 10, VALUE2_U64, UINT64_MAX, 0},
        {"5U", 10, VALUE2_U32, 5, 0},
        {"5LL", 10, VALUE2_I64, 5, 0},
        {"5ull", 10, VALUE2_U64, 5, 0},
        {"5L", 10, VALUE2_I32, 5, 0},
        {"7 apples", 10, VALUE2_I32, 7, 0},
        {"1e3", 10, VALUE2_DOUBLE, 0, 1000.0},
        {"2.5", 10, VALUE2_DOUBLE, 0, 2.5},
        {".5", 10, VALUE2_DOUBLE, 0, 0.5},
        {"3.", 10, VALUE2_DOUBLE, 0, 3.0},
        {"0.5", 0, VALUE2_DOUBLE, 0, 0.5},
        {"-2.5e-1", 10, VALUE2_DOUBLE, 0, -0.25},
        {"0x1.8p1", 0, VALUE2_DOUBLE, 0, 3.0},
        {"0x10p-4", 0, VALUE2_DOUBLE, 0, 1.0},
        {"0b1.1p2", 0, VALUE2_DOUBLE, 0, 6.0},
        {"-7", 10, VALUE2_I32, (uint64_t)(int64_t)-7, 0},
    };
    for (const auto &c : cases) {
        value2 v{};
        EXPECT_EQ(str_parse_all_number_imp(&v, c.text, c.base, 1), &v);
        EXPECT_EQ(v.type, c.type) << c.text;
        if (c.type == VALUE2_DOUBLE)
            EXPECT_DOUBLE_EQ(v.v.d, c.d) << c.text;
        else if (c.type == VALUE2_I32 || c.type == VALUE2_U32)
            EXPECT_EQ(v.v.u32, (uint32_t)c.bits) << c.text;
        else
            EXPECT_EQ(v.v.u64, c.bits) << c.text;
    }
}

TEST(StrParseNumber, FailuresGiveUnsignedZeroAndLogOnlyWithFlag)
{
    const struct {
        const char *text;
        int base;
        const char *log;
    } cases[] = {
        {"089", 10, "[089] invalid digit"},
        {"12ab", 10, "[12ab] invalid digit"},
        {"0b102", 0, "[0b102] invalid digit"},
        {"1e", 10, "[1e] exponent digits"},
        {"1e+", 10, "[1e+] exponent digits"},
        {"0x1.8", 0, "[0x1.8] exponent"},
        {"0x1p", 0, "[0x1p] exponent digits"},
        {"5UU", 10, "[5UU]"},
        {"5LLL", 10, "[5LLL]"},
        // Beyond 64 bits: refused, not wrapped to the low bits.
        {"18446744073709551616", 10, "[18446744073709551616] integer constant overflow"},
        {"0x10000000000000000", 0, "integer constant overflow"},
        {"", 10, "invalid digit"},
        {"-", 10, "invalid digit"},
        {".", 10, "[.] invalid digit"},
        {"e5", 10, "[e5] invalid digit"},
        {"1a.5", 10, "[1a.5] invalid digit"},
    };
    for (const auto &c : cases) {
        value2 v{};
        {
            LogCapture cap;
            str_parse_all_number_imp(&v, c.text, c.base, 1);
            EXPECT_EQ(v.type, (uint32_t)VALUE2_U64) << c.text;
            EXPECT_EQ(v.v.u64, 0u) << c.text;
            EXPECT_TRUE(cap.has(c.log)) << c.text << ": " << cap.text();
        }
        LogCapture quiet;
        str_parse_all_number_imp(&v, c.text, c.base, 0);
        EXPECT_EQ(v.v.u64, 0u) << c.text;
        EXPECT_TRUE(quiet.lines().empty()) << c.text << ": " << quiet.text();
    }
    std::string long_run(1100, '1');
    LogCapture cap;
    value2 v{};
    str_parse_all_number_imp(&v, long_run.c_str(), 10, 1);
    EXPECT_EQ(v.type, (uint32_t)VALUE2_U64);
    EXPECT_TRUE(cap.has("number too long"));
    std::string huge(9000, '1');
    str_parse_all_number_imp(&v, huge.c_str(), 10, 1);
    EXPECT_EQ(v.v.u64, 0u);
}

TEST(StrParseNumber, NegativeValuesStaySignedOrOverflow)
{
    const struct {
        const char *text;
        uint32_t type;
        int64_t want;
    } cases[] = {
        {"-2147483648", VALUE2_I32, INT32_MIN},
        {"-2147483649", VALUE2_I64, -2147483649LL},
        // Magnitudes that need 32 or 64 unsigned bits were negated as
        // unsigned numbers: -4294967295 read as 1.
        {"-4294967295", VALUE2_I64, -4294967295LL},
        {"-0xFFFFFFFF", VALUE2_I64, -4294967295LL},
        {"-9223372036854775808", VALUE2_I64, INT64_MIN},
        {"-5u", VALUE2_I32, -5},
    };
    for (const auto &c : cases) {
        value2 v{};
        str_parse_all_number_imp(&v, c.text, 0, 1);
        EXPECT_EQ(v.type, c.type) << c.text;
        EXPECT_EQ(value2_get_i64(&v), c.want) << c.text;
    }
    LogCapture cap;
    value2 v{};
    str_parse_all_number_imp(&v, "-9223372036854775809", 0, 1);
    EXPECT_EQ(v.type, (uint32_t)VALUE2_U64);
    EXPECT_EQ(v.v.u64, 0u);
    EXPECT_TRUE(cap.has("overflow [-9223372036854775809]"));
}

TEST(StrParseNumber, FrontFunctions)
{
    LogCapture cap;
    EXPECT_EQ(str_parse_number_u64("0x10"), 16u);
    EXPECT_EQ(str_parse_number_u64("010"), 8u);
    EXPECT_EQ(str_parse_number_u64("10"), 10u);
    EXPECT_EQ(str_parse_number_u64("1e3"), 1000u);
    EXPECT_EQ(str_parse_number_u64("4294967295u"), 4294967295u);
    EXPECT_EQ(str_parse_number_i64("-12"), -12);
    EXPECT_DOUBLE_EQ(str_parse_number_double("1.25"), 1.25);
    EXPECT_DOUBLE_EQ(str_parse_number_double("3"), 3.0);
    EXPECT_EQ(str_parse_hex_u64("ff"), 255u);
    EXPECT_EQ(str_parse_hex_u64("0x1e"), 30u);
    EXPECT_EQ(str_parse_number_u64("bad"), 0u);
    EXPECT_TRUE(cap.lines().empty()) << cap.text(); // the front functions never log
}

} // namespace
