#include <gtest/gtest.h>

#include <string>

#include "libpal/qexpr/qexpr.h"

namespace {

long bmh(const std::string &d, const std::string &p)
{
    return memmem_bmh(d.data(), d.size(), p.data(), p.size());
}

TEST(Memmem, MatchesAtTheStartAreFound)
{
    EXPECT_EQ(bmh("abcdef", "abc"), 0);
    EXPECT_EQ(memmem_naive("abcdef", 6, "ab", 2), 0);
    EXPECT_EQ(memmem_mask("abcdef", 6, "a?c", 3, "_?_"), 0);
    EXPECT_EQ(qexpr_find_hex("abc", 3, "61"), 0);
    EXPECT_EQ(memmem_str("abc", 3, "abc"), 0);
}

TEST(Memmem, TheEndOfTheDataIsSearchedButNotBeyond)
{
    EXPECT_EQ(bmh("xxxxabc", "abc"), 4);
    // The byte after the window lies outside the data here; a search that
    // read it would be caught by the address sanitizer on a heap copy.
    std::string *heap = new std::string("xxxxab");
    EXPECT_EQ(memmem_bmh(heap->data(), 5, "ab", 2), -1);
    EXPECT_EQ(memmem_bmh(heap->data(), 6, "ab", 2), 4);
    delete heap;
    EXPECT_EQ(bmh("ab", "abc"), -1);
    EXPECT_EQ(bmh("abc", ""), -1);
}

TEST(Memmem, AgreesWithTheNaiveSearch)
{
    const std::string data = "aabaabaaabaaaabcabaabaab";
    for (size_t from = 0; from < data.size(); from++)
        for (size_t n = 1; from + n <= data.size() && n < 6; n++) {
            std::string pat = data.substr(from, n);
            EXPECT_EQ(bmh(data, pat), memmem_naive(data.data(), data.size(), pat.data(), pat.size())) << pat;
        }
}

TEST(Memmem, HexPatternsWithWildcards)
{
    const char data[] = "\x01\x02\x03\x02\x03\x04";
    EXPECT_EQ(qexpr_find_hex(data, 6, "020304"), 3); // overlaps an earlier partial match
    EXPECT_EQ(qexpr_find_hex(data, 6, "02?04"), 3);
    EXPECT_EQ(qexpr_find_hex(data, 6, "??03"), 0);
    EXPECT_EQ(qexpr_find_hex(data, 6, "??04"), 3);
    EXPECT_EQ(qexpr_find_hex(data, 6, "0"), -1);     // odd digit count
    EXPECT_EQ(qexpr_find_hex(data, 6, "0x02"), -1);  // not a hex digit
    EXPECT_EQ(qexpr_find_hex(data, 6, "0?2"), -1);   // a wildcard inside a pair
    EXPECT_EQ(qexpr_find_hex(data, 6, ""), -1);
    EXPECT_EQ(memmem_mask(data, 6, "\x02\x00", 2, "_"), -1); // mask shorter than the pattern
}

} // namespace
