#include <gtest/gtest.h>

#include <string>

#include "libpal/basic/code_table.h"

// Row i holds code i: the direct path.
static const code_table_t k_levels[] = {
    {0, "none"}, {1, "one"}, {2, "crit"}, {3, "err"}, {4, "warn"},
};
// Unsorted, with a gap, a negative code, a NULL value and a repeated text.
static code_table_t k_mixed[] = {
    {40, "forty"}, {-3, "minus"}, {7, nullptr}, {12, "twelve"}, {99, "twelve"}, {5, "five"},
};
#define N(t) (sizeof(t) / sizeof((t)[0]))

TEST(CodeTable, HitsByDirectIndexAndScan)
{
    for (int i = 0; i < (int)N(k_levels); i++)
        EXPECT_STREQ(code_to_str(i, k_levels, N(k_levels)), k_levels[i].value);
    EXPECT_STREQ(code_to_str(40, k_mixed, N(k_mixed)), "forty");
    EXPECT_STREQ(code_to_str(-3, k_mixed, N(k_mixed)), "minus");
    EXPECT_STREQ(code_to_str(5, k_mixed, N(k_mixed)), "five");
    // Code 12 sits at index 3: found by the scan, not the direct index.
    EXPECT_STREQ(code_to_str(12, k_mixed, N(k_mixed)), "twelve");
}

TEST(CodeTable, MissGivesUnkownTextInOneSharedBuffer)
{
    const char *a = code_to_str(7000, k_levels, N(k_levels));
    EXPECT_STREQ(a, "unkown(7000)");
    const char *b = code_to_str(-1, k_levels, N(k_levels));
    EXPECT_EQ(a, b);
    EXPECT_STREQ(b, "unkown(-1)");
    // Code 7 is beyond the table: a miss, never NULL.
    EXPECT_STREQ(code_to_str(7, k_levels, N(k_levels)), "unkown(7)");
    EXPECT_STREQ(code_to_str(INT32_MIN, k_levels, N(k_levels)), "unkown(-2147483648)");
    EXPECT_STREQ(code_to_str(3, nullptr, 0), "unkown(3)");
}

TEST(CodeTable, SortedLookup)
{
    code_table_t t[N(k_mixed)];
    std::copy(std::begin(k_mixed), std::end(k_mixed), t);
    code_table_sort(t, N(t));
    for (size_t i = 1; i < N(t); i++)
        EXPECT_LT(t[i - 1].code, t[i].code);
    EXPECT_STREQ(code_to_str_sorted(99, t, N(t)), "twelve");
    EXPECT_STREQ(code_to_str_sorted(-3, t, N(t)), "minus");
    EXPECT_STREQ(code_to_str_sorted(40, t, N(t)), "forty");
    EXPECT_STREQ(code_to_str_sorted(41, t, N(t)), "unkown(41)");
    EXPECT_STREQ(code_to_str_sorted(-100, t, N(t)), "unkown(-100)");
}

TEST(CodeTable, TextToCode)
{
    EXPECT_EQ(str_to_code("warn", k_levels, N(k_levels)), 4);
    // The second row of an unsorted table.
    EXPECT_EQ(str_to_code("minus", k_mixed, N(k_mixed)), -3);
    // First of two rows with the same text; the NULL row is skipped.
    EXPECT_EQ(str_to_code("twelve", k_mixed, N(k_mixed)), 12);
    EXPECT_EQ(str_to_code("absent", k_mixed, N(k_mixed)), -1);
    EXPECT_EQ(str_to_code("", k_mixed, N(k_mixed)), -1);
    EXPECT_EQ(str_to_code(nullptr, k_mixed, N(k_mixed)), -1);
}

TEST(CodeTable, ByValuePointer)
{
    std::string copy = "five";
    EXPECT_EQ(code_by_name_ptr(k_mixed[5].value, k_mixed, N(k_mixed)), 5);
    EXPECT_EQ(code_by_name_ptr(copy.c_str(), k_mixed, N(k_mixed)), -1);
    EXPECT_EQ(code_by_name_ptr(nullptr, k_mixed, N(k_mixed)), 7);
}

TEST(CodeTable, SetReplacesValue)
{
    code_table_t t[] = {{0, "a"}, {9, "b"}, {2, "c"}};
    EXPECT_EQ(code_table_set(9, t, N(t), "B"), 0);
    EXPECT_STREQ(code_to_str(9, t, N(t)), "B");
    EXPECT_EQ(code_table_set(0, t, N(t), "A"), 0);
    EXPECT_STREQ(t[0].value, "A");
    EXPECT_EQ(code_table_set(5, t, N(t), "x"), -1);
    EXPECT_STREQ(t[2].value, "c");
}
