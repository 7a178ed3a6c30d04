#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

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
        {x16, "12345", 0x2345, "overlimit [12345]"},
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

} // namespace
