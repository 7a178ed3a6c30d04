#include <gtest/gtest.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/regex/pl_regex.h"
#include "support/log_capture.h"

namespace {

std::string repl(const char *text, const char *pat, const char *with)
{
    char *r = cns_reg(text, pat, with);
    std::string s = r ? r : "<null>";
    os_free(r);
    return s;
}

TEST(Regex, MatchAndCaseFolding)
{
    EXPECT_EQ(regex_match("line one\nline two", "^line two$"), 1);
    EXPECT_EQ(regex_match("ABC", "abc"), 0);
    EXPECT_EQ(regex_match_icase("ABC", "abc"), 1);
    LogCapture cap;
    EXPECT_EQ(regex_match("abc", "a(b"), 0);
    EXPECT_TRUE(cap.has("regcomp"));
}

TEST(Regex, ReplaceAll)
{
    EXPECT_EQ(repl("a1b22c", "[0-9]+", "#"), "a#b#c");
    EXPECT_EQ(repl("aaa", "a", "aa"), "aaaaaa"); // the search goes on behind each replacement
    EXPECT_EQ(repl("abc", "x", "y"), "abc");
    EXPECT_EQ(repl("abc", "b", "b"), "abc");
    EXPECT_EQ(repl("", "a", "b"), "");
}

TEST(Regex, EmptyMatchesStillMoveOn)
{
    EXPECT_EQ(repl("abc", "x*", ""), "abc");
    EXPECT_EQ(repl("abc", "x*", "-"), "-a-b-c");
}

TEST(Regex, ABadPatternIsNoResult)
{
    LogCapture cap;
    EXPECT_EQ(repl("abc", "(", "x"), "<null>");
    EXPECT_TRUE(cap.has("regex '('"));
}

} // namespace
