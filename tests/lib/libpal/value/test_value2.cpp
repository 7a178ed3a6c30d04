#include <gtest/gtest.h>

#include "libpal/value/value.h"
#include "support/log_capture.h"

namespace {
value2 make(uint32_t type)
{
    value2 v{};
    v.type = type;
    return v;
}
}  // namespace

TEST(Value2, Conversions)
{
    value2 v = make(VALUE2_I32);
    v.v.i32 = -1;
    EXPECT_EQ(value2_get_u64(&v), UINT64_MAX);  // sign-extended
    EXPECT_EQ(value2_get_i64(&v), -1);
    EXPECT_EQ(value2_get_double(&v), -1.0);

    v = make(VALUE2_U32);
    v.v.u32 = 0xFFFFFFFFu;
    EXPECT_EQ(value2_get_u64(&v), 0xFFFFFFFFull);  // zero-extended
    EXPECT_EQ(value2_get_i64(&v), 0xFFFFFFFFll);
    EXPECT_EQ(value2_get_double(&v), 4294967295.0);

    v = make(VALUE2_I64);
    v.v.i64 = -5;
    EXPECT_EQ(value2_get_i64(&v), -5);
    EXPECT_EQ(value2_get_double(&v), -5.0);

    v = make(VALUE2_U64);
    v.v.u64 = UINT64_MAX;
    EXPECT_EQ(value2_get_u64(&v), UINT64_MAX);
    EXPECT_EQ(value2_get_double(&v), 18446744073709551615.0);

    v = make(VALUE2_DOUBLE);
    v.v.d = 2.9;
    EXPECT_EQ(value2_get_u64(&v), 2u);  // truncated toward zero
    EXPECT_EQ(value2_get_i64(&v), 2);
    v.v.d = -2.9;
    EXPECT_EQ(value2_get_i64(&v), -2);
}

TEST(Value2, Minus)
{
    struct {
        uint32_t type;
        int64_t in;
        int ret;
        uint64_t out;  // the payload's low 32 bits for the 32-bit types
    } cases[] = {
        {VALUE2_I32, 5, 0, (uint32_t)-5},
        {VALUE2_I32, -5, -2, 5},
        {VALUE2_U32, 1, 0, 0xFFFFFFFFu},
        {VALUE2_U32, 0, 0, 0},
        {VALUE2_I64, 7, 0, (uint64_t)-7},
        {VALUE2_I64, -7, -2, 7},
        {VALUE2_U64, 1, 0, UINT64_MAX},
    };
    for (auto &c : cases) {
        value2 v = make(c.type);
        if (c.type == VALUE2_I32 || c.type == VALUE2_U32)
            v.v.i32 = (int32_t)c.in;
        else
            v.v.i64 = c.in;
        EXPECT_EQ(value2_minus(&v), c.ret) << c.type << " " << c.in;
        uint64_t got = (c.type == VALUE2_I32 || c.type == VALUE2_U32) ? v.v.u32 : v.v.u64;
        EXPECT_EQ(got, c.out) << c.type << " " << c.in;
    }
    value2 d = make(VALUE2_DOUBLE);
    d.v.d = 1.5;
    EXPECT_EQ(value2_minus(&d), 0);
    EXPECT_EQ(d.v.d, -1.5);
    EXPECT_EQ(value2_minus(&d), -2);
    EXPECT_EQ(d.v.d, 1.5);
}

TEST(Value2, TextForms)
{
    char buf[32];
    value2 v = make(VALUE2_INT);
    EXPECT_EQ(value2_set_str(&v, "-42"), 0);
    EXPECT_EQ(v.v.i32, -42);
    EXPECT_EQ(value2_get_str(&v, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-42");

    int target = 3;
    value2 p = make(VALUE2_INT_PTR);
    p.v.pint = &target;
    EXPECT_EQ(value2_set_str(&p, "17"), 0);
    EXPECT_EQ(target, 17);
    EXPECT_EQ(value2_get_str(&p, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "17");

    // A result that does not fit is not stored half (strict formatter).
    LogCapture cap;
    target = 123456;
    char small[4];
    value2_get_str(&p, small, sizeof small);
    EXPECT_STREQ(small, "");
}

TEST(Value2, UnsupportedTypes)
{
    LogCapture cap;
    char buf[16] = "keep";
    value2 v = make(VALUE2_I64);
    EXPECT_EQ(value2_set_str(&v, "1"), -1);
    EXPECT_EQ(value2_get_str(&v, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(cap.count("unsupport type=12"), 2u);
    value2 bad = make(99);
    EXPECT_EQ(value2_get_u64(&bad), UINT64_MAX);
    EXPECT_EQ(value2_get_i64(&bad), -1);
    EXPECT_EQ(value2_get_double(&bad), -1.0);
    EXPECT_EQ(value2_minus(&bad), -1);
    EXPECT_EQ(cap.count("unsupport type=99"), 4u);
}
