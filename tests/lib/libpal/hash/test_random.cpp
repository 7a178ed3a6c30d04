#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "libpal/hash/pl_random.h"
#include "support/log_capture.h"

TEST(Random, XorshiftSequence)
{
    pl_xorshift_seed(2); // state 1
    EXPECT_EQ(pl_xorshift_next(), 0x42021u);
    uint32_t second = pl_xorshift_next();
    pl_xorshift_seed(2);
    pl_xorshift_next();
    EXPECT_EQ(pl_xorshift_next(), second);
    // Seed 1 leaves the state at 0, from which only zeros follow.
    pl_xorshift_seed(1);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(pl_xorshift_next(), 0u);
}

TEST(Random, MemoryRandomFillsWordsThenTail)
{
    pl_xorshift_seed(12345);
    uint32_t w1 = pl_xorshift_next();
    uint32_t w2 = pl_xorshift_next();
    pl_xorshift_seed(12345);
    uint8_t buf[8];
    memset(buf, 0xee, sizeof buf);
    EXPECT_EQ(memory_random(buf, 6), 6);
    uint32_t first;
    memcpy(&first, buf, 4);
    EXPECT_EQ(first, w1);
    EXPECT_EQ(buf[4], (uint8_t)w2);
    EXPECT_EQ(buf[5], (uint8_t)(w2 >> 8));
    EXPECT_EQ(buf[6], 0xee);
    EXPECT_EQ(memory_random(buf, 0), 0);
    EXPECT_EQ(memory_random_imp(1, buf, 7), 7);
}

TEST(Random, MemoryRandomNullBuffer)
{
    LogCapture cap;
    EXPECT_EQ(memory_random(nullptr, 4), -1);
    EXPECT_TRUE(cap.has("expr[buf]: assert failed\n"));
}

TEST(Random, MemoryRandomRandDiffersWithinOneMillisecond)
{
    // Reseeding from the millisecond clock on every call repeated buffers.
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        char buf[16];
        ASSERT_EQ(memory_random_rand(buf, sizeof buf), 16);
        seen.insert(std::string(buf, sizeof buf));
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, RangeStaysInBoundsAndEnds)
{
    struct {
        uint32_t low, high;
    } ranges[] = {
        {0, 1}, {0, 10}, {100, 200}, {0, 0x10000}, {0x10000000, 0x10000002}, {0xfffffff0u, 0xffffffffu},
        {0, 0xffffffffu},
    };
    for (auto &r : ranges)
        for (int i = 0; i < 300; i++) {
            uint32_t v = pl_rand_range(r.low, r.high);
            ASSERT_GE(v, r.low);
            ASSERT_LT(v, r.high);
        }
    // An empty range used to loop for ever.
    EXPECT_EQ(pl_rand_range(5, 5), 5u);
    EXPECT_EQ(pl_rand_range(9, 3), 9u);
}

TEST(Random, RandomTexts)
{
    char buf[65];
    ASSERT_EQ(pl_rand_alnum_str(buf, sizeof buf), 0);
    EXPECT_EQ(strlen(buf), 64u);
    EXPECT_EQ(strspn(buf, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), 64u);
    ASSERT_EQ(pl_rand_hex_str(buf, 33), 0);
    EXPECT_EQ(strlen(buf), 32u);
    EXPECT_EQ(strspn(buf, "0123456789abcdef"), 32u);
    buf[0] = 'Q';
    EXPECT_EQ(pl_rand_alnum_str(buf, 1), 1);
    EXPECT_EQ(pl_rand_hex_str(buf, 0), 1);
    EXPECT_EQ(buf[0], 'Q');
    ASSERT_EQ(pl_rand_hex_str(buf, 2), 0);
    EXPECT_EQ(strlen(buf), 1u);
}

TEST(Random, AdditiveGenerator)
{
    pl_srandom(2024);
    uint32_t a[100];
    for (auto &v : a) {
        v = pl_random();
        EXPECT_LT(v, 0x80000000u);
    }
    pl_srandom(2024);
    for (auto v : a)
        EXPECT_EQ(pl_random(), v);
    pl_srandom(2025);
    int same = 0;
    for (auto v : a)
        same += pl_random() == v;
    EXPECT_LT(same, 5);
    std::set<uint32_t> distinct(std::begin(a), std::end(a));
    EXPECT_GT(distinct.size(), 95u);
}

TEST(Guid, TextLayout)
{
    uint8_t g[16];
    for (int i = 0; i < 16; i++)
        g[i] = (uint8_t)i;
    char buf[PL_GUID_MAX_STR];
    EXPECT_EQ(guid_fmt_str(g, buf, sizeof buf), buf);
    // The first word and the 16-bit units as stored (this host is little-endian).
    EXPECT_STREQ(buf, "{03020100-0504-0706-0908-0B0A0D0C0F0E}");
    guid_new_str(buf, sizeof buf);
    ASSERT_EQ(strlen(buf), 38u);
    EXPECT_EQ(buf[0], '{');
    EXPECT_EQ(buf[37], '}');
    for (int i = 1; i < 37; i++) {
        if (i == 9 || i == 14 || i == 19 || i == 24)
            EXPECT_EQ(buf[i], '-') << buf;
        else
            EXPECT_TRUE(strchr("0123456789ABCDEF", buf[i])) << buf;
    }
}

TEST(Guid, NewGuidsWithinOneSecondDiffer)
{
    // Reseeding from the seconds clock on every call made them all equal.
    std::set<std::string> seen;
    for (int i = 0; i < 500; i++) {
        char buf[PL_GUID_MAX_STR];
        seen.insert(guid_new_str(buf, sizeof buf));
    }
    EXPECT_EQ(seen.size(), 500u);
}

TEST(GuidDeath, WrongSizesStopTheProcess)
{
    uint8_t g[16] = {};
    char small[39];
    EXPECT_DEATH(guid_fmt_str(g, small, sizeof small), "len>=PL_GUID_MAX_STR");
    EXPECT_DEATH(guid_get_buf(g, 15), "len==16");
}
