#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_tools.h"
#include "support/log_capture.h"

// ---- Wildcards --------------------------------------------------------------

struct GlobCase {
    const char *pattern;
    const char *text;
    int icase;
    int want;
};

TEST(StrGlob, MatchTable)
{
    const GlobCase cases[] = {
        {"*.log", "app.log", 0, 1},
        {"*.log", "app.log.1", 0, 0},
        {"a?c", "abc", 0, 1},
        {"a?c", "ac", 0, 0},
        {"[!0-9]*", "x1", 0, 1},
        {"[!0-9]*", "1x", 0, 0},
        {"[a-c]", "B", 1, 1},
        {"[a-c]", "B", 0, 0},
        {"a\\*b", "a*b", 0, 1},
        {"a\\*b", "axxb", 0, 0},
        {"a[", "a[", 0, 1},
        {"a[b", "a[b", 0, 1},
        {"a[b", "ab", 0, 0},
        {"[]]", "]", 0, 1},
        {"[!]]", "]", 0, 0},
        {"[!]]", "x", 0, 1},
        {"[a-]", "-", 0, 1},
        {"*", "", 0, 1},
        {"", "", 0, 1},
        {"", "a", 0, 0},
        {"?", "", 0, 0},
        {"[a]", "", 0, 0},
        {"*a*b*c", "xaybzc", 0, 1},
        {"*a*b*c", "xaybz", 0, 0},
        {"*.TXT", "read.txt", 1, 1},
        {"*.TXT", "read.txt", 0, 0},
        {"a\\", "a\\", 0, 1}, // a trailing backslash stands for itself
        {"a\\", "a", 0, 0},
        {"**x", "abx", 0, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pl_glob_match(c.pattern, c.text, c.icase, 0), c.want)
            << c.pattern << " vs " << c.text << " icase=" << c.icase;
}

TEST(StrGlob, DebugLinesOnlyWithFlag)
{
    LogCapture cap;
    EXPECT_EQ(pl_glob_match("a?", "a", 0, 0), 0);
    EXPECT_EQ(cap.lines().size(), 0u);
    EXPECT_EQ(pl_glob_match("a?", "a", 0, 1), 0);
    EXPECT_TRUE(cap.has("Wildcard: anything but nul"));
    EXPECT_EQ(pl_glob_match("[a]", "", 0, 1), 0);
    EXPECT_TRUE(cap.has("Character class: No possible match"));
    EXPECT_EQ(pl_glob_match("ab", "ac", 0, 1), 0);
    EXPECT_TRUE(cap.has("d=[b] c=[c] back_pat=0 return false")) << cap.text();
}

TEST(StrGlob, Lists)
{
    EXPECT_EQ(pl_glob_match_list_icase("README", "*.txt|readme"), 1);
    EXPECT_EQ(pl_glob_match_list_case("README", "*.txt|readme"), 0);
    EXPECT_EQ(pl_glob_match_list_case("a.txt", "*.txt|readme"), 1);
    EXPECT_EQ(pl_glob_match_list_case("", "x||y"), 1); // the empty pattern
    EXPECT_EQ(pl_glob_match_list_case("b", "a|"), 0);
    // A class running into the '|' is not closed within its own pattern.
    EXPECT_EQ(pl_glob_match_list_case("[a", "[a|]"), 1);
    LogCapture cap;
    EXPECT_EQ(pl_glob_match_list_icase_dbg("x", "y"), 0);
    EXPECT_EQ(pl_glob_match_list_case_dbg("x", "y"), 0);
    EXPECT_EQ(cap.count("return false"), 2u);
}

// ---- Versions ---------------------------------------------------------------

TEST(StrVersion, ParseAndCompare)
{
    LogCapture cap;
    EXPECT_EQ(str_version_parse("1.2.3.4"), 0x0001000200030004ull);
    EXPECT_EQ(str_version_parse("1.5"), 0x0001000500000000ull);
    EXPECT_EQ(str_version_parse("0.9"), 0u);
    EXPECT_EQ(str_version_parse("1.2.3.4.5"), 0u);
    EXPECT_EQ(str_version_parse(""), 0u);
    EXPECT_EQ(str_version_parse("1..2"), 0x0001000000020000ull);
    // A part above 16 bits overlaps the field above it.
    EXPECT_EQ(str_version_parse("1.65537"), 0x0001000100000000ull);
    EXPECT_EQ(str_version_parse("2.65536"), str_version_parse("3"));

    struct { const char *a, *b; int want; } cases[] = {
        {"1.5.4", "1.5.10", -1}, {"1.5", "1.5.0", 0}, {"2", "1.9.9.9", 1},
        {"0.9", "0.1", 0},       {"0.9", "1", -1},    {"1.2.3.4.5", "1", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(str_version_cmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// ---- Trimming and deleting --------------------------------------------------

static std::string run(char *(*fn)(char *), std::string s)
{
    std::vector<char> b(s.begin(), s.end());
    b.push_back('\0');
    return fn(b.data());
}

TEST(StrTrim, InPlaceTable)
{
    EXPECT_EQ(run(str_trim, " \t a b \r\n"), "a b");
    EXPECT_EQ(run(str_trim, "x \xC3"), "x \xC3");
    EXPECT_EQ(run(str_trim, "  \xC3  "), "\xC3");
    EXPECT_EQ(run(str_trim, ""), "");
    EXPECT_EQ(run(str_trim, "   "), "");
    EXPECT_EQ(run(str_trim_quotes, "'\"a'\""), "a");
    EXPECT_EQ(run(str_rtrim_blank, "a \t\v\f\n"), "a \t\v\f\n");
    EXPECT_EQ(run(str_rtrim_blank, "a \t\v\f"), "a");
    EXPECT_EQ(run(str_strip_ends, "[ab]"), "ab");
    EXPECT_EQ(run(str_strip_ends, "ab"), "");
    EXPECT_EQ(run(str_strip_ends, "abc"), "b");
    EXPECT_EQ(run(str_reverse, "abc"), "cba");
    EXPECT_EQ(run(str_reverse, ""), "");
    EXPECT_EQ(run(str_tolower, "AbC1\xC3"), "abc1\xC3");
    EXPECT_EQ(run(str_toupper, "aBc1"), "ABC1");
    EXPECT_EQ(run([](char *s) { return str_trim_chr(s, '/'); }, "//a/b//"), "a/b");
    EXPECT_EQ(run([](char *s) { return str_rtrim_chr(s, '/'); }, "/a//"), "/a");
    EXPECT_EQ(run([](char *s) { return str_rtrim_set(s, ",;"); }, "a;,"), "a");
    EXPECT_EQ(run([](char *s) { return str_del_chr_set(s, "ab"); }, "abcab"), "c");
    EXPECT_EQ(run([](char *s) { return str_del_chr(s, 'a'); }, "banana"), "bnn");
    EXPECT_EQ(run([](char *s) { return str_del_chr_list(s, "an"); }, "banana"), "b");
    EXPECT_EQ(run([](char *s) { return str_rdelchar(s, 'a'); }, "banana"), "banan");
    EXPECT_EQ(run([](char *s) { return str_rdelchar(s, 'z'); }, "ab"), "ab");
    EXPECT_EQ(run([](char *s) { return str_squeeze_chr(s, '/'); }, "//a///b/"), "/a/b/");
    EXPECT_EQ(run([](char *s) { return str_unwrap(s, '(', ')'); }, "(x)"), "x");
    EXPECT_EQ(run([](char *s) { return str_unwrap(s, '(', ')'); }, "()"), "");
    EXPECT_EQ(run([](char *s) { return str_unwrap(s, '(', ')'); }, "(x"), "(x");
    EXPECT_EQ(run([](char *s) { return str_del_suffix(s, ".gz"); }, "a.tar.gz"), "a.tar");
    EXPECT_EQ(run([](char *s) { return str_del_suffix(s, ".gz"); }, "gz"), "gz");
    EXPECT_EQ(run([](char *s) { return str_del_range(s, 1, 2); }, "abcd"), "ad");
    EXPECT_EQ(run([](char *s) { return str_del_range(s, 2, 99); }, "abcd"), "ab");
    EXPECT_EQ(run([](char *s) { return str_del_range(s, 4, 1); }, "abcd"), "abcd");
    EXPECT_EQ(run([](char *s) { return str_replace_chr(s, 'a', 'o'); }, "banana"), "bonono");
    EXPECT_EQ(run([](char *s) { return str_replace_chr_n(s, 2, 'a', 'o'); }, "banana"), "bonona");
    EXPECT_EQ(run([](char *s) { return str_set_last_chr(s, '!'); }, "hi?"), "hi!");
    EXPECT_EQ(run([](char *s) { return str_set_last_chr(s, '!'); }, ""), "");
    // Joining with the whole separators text only fits when nothing grows.
    EXPECT_EQ(run([](char *s) { return str_rejoin(s, ", "); }, "a,,b c"), "a,,b c");
    EXPECT_EQ(run([](char *s) { return str_rejoin(s, ", "); }, "abc"), "abc");
    EXPECT_EQ(run([](char *s) { return str_rejoin(s, ","); }, "a,,b"), "a,,b");
}

TEST(StrTrim, DeleteRangeToAndSubstr)
{
    char out[8];
    EXPECT_STREQ(str_del_range_to(out, "abcdef", 1, 3), "aef");
    EXPECT_STREQ(str_del_range_to(out, "abc", 5, 3), "abc");
    char s[] = "abcabc";
    EXPECT_EQ(str_del_substr(s, "bc"), 1);
    EXPECT_STREQ(s, "aabc");
    EXPECT_EQ(str_del_substr(s, "zz"), 0);
    EXPECT_EQ(str_del_substr(s, ""), 1);
    EXPECT_STREQ(s, "aabc");
    char w[] = "secret";
    str_wipe(w);
    EXPECT_EQ(memcmp(w, "\0\0\0\0\0\0\0", 7), 0);
    EXPECT_EQ(str_wipe(nullptr), nullptr);
    wchar_t ws[] = L"a/b/c";
    EXPECT_EQ(std::wstring(str_wreplace_chr(ws, L'/', L'\\')), L"a\\b\\c");
}

TEST(StrTrimDeath, NullTextsStopTheProcess)
{
    EXPECT_DEATH(str_rdelchar(nullptr, 'a'), "");
    EXPECT_DEATH(str_istr(nullptr, "a"), "");
    EXPECT_DEATH(str_istr("a", nullptr), "");
    EXPECT_DEATH(str_rstr(nullptr, "a"), "");
    EXPECT_DEATH(str_split_zz(nullptr, nullptr, 0, nullptr), "");
    char b[4];
    EXPECT_DEATH(str_get_head("a", b, 0), "");
}

// ---- Replacing --------------------------------------------------------------

TEST(StrReplace, Table)
{
    struct { const char *s, *o, *n; size_t max; const char *want; } cases[] = {
        {"aXbXc", "X", "--", 0, "a--b--c"},
        {"aXbXc", "X", "", 0, "abc"},
        {"aXbXc", "X", "YY", 1, "aYYbXc"},
        {"aaaa", "aa", "b", 0, "bb"},    // non-overlapping, left to right
        {"aaa", "aa", "b", 0, "ba"},
        {"", "a", "b", 0, ""},
        {"abc", "abc", "", 0, ""},
        {"abc", "zz", "y", 0, "abc"},
    };
    for (auto &c : cases) {
        char *r = str_replace_imp(c.s, c.o, c.n, c.max, nullptr, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.want) << c.s;
        os_free(r);
    }
}

TEST(StrReplace, CallerBufferExactFitAndOneShort)
{
    char out[8];
    memset(out, 'Z', sizeof out);
    // "a--b--c" plus NUL is exactly 8 bytes.
    EXPECT_EQ(str_replace_buf("aXbXc", "X", "--", out, 8), out);
    EXPECT_STREQ(out, "a--b--c");
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(str_replace_buf("aXbXc", "X", "--", out, 7), nullptr);
    for (char ch : out)
        EXPECT_EQ(ch, 'Z'); // nothing written when it does not fit
}

TEST(StrReplace, EmptyOldTextIsRefusedNotLooped)
{
    LogCapture cap;
    char out[16];
    EXPECT_EQ(str_replace_all("abc", "", "x"), nullptr);
    EXPECT_EQ(str_replace_buf("abc", "", "x", out, sizeof out), nullptr);
    EXPECT_TRUE(cap.has("assert failed"));
}

TEST(StrReplace, AddChrNotExistTail)
{
    struct { const char *in; size_t size; int c; const char *want; int rc; } cases[] = {
        {"abc", 8, '/', "abc/", 0},
        {"abc/", 8, '/', "abc/", 0},
        {"", 8, '/', "/", 0},
        {"abcdefg", 8, '\n', "abcdef\n", 0}, // full: the last character replaced
        {"abcdef", 8, '\n', "abcdef\n", 0},  // exact fit
        {"", 2, 'x', "x", 0},
    };
    for (auto &c : cases) {
        std::vector<char> b(c.size, '\0');
        memcpy(b.data(), c.in, strlen(c.in) + 1);
        EXPECT_EQ(str_add_chr_not_exist_tail(b.data(), c.size, c.c), c.rc);
        EXPECT_STREQ(b.data(), c.want) << c.in;
    }
    LogCapture cap;
    char one[1] = {'\0'};
    EXPECT_EQ(str_add_chr_not_exist_tail(one, 1, 'x'), -1);
    EXPECT_TRUE(cap.has("expr[len+1 <= slen || slen >= 2]: assert failed\n"));
    EXPECT_EQ(one[0], '\0');
    // An unterminated buffer is cut inside its bounds, never read beyond.
    char raw[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(str_add_chr_not_exist_tail(raw, 4, '/'), 0);
    EXPECT_EQ(std::string(raw, 3), "ab/");
    EXPECT_EQ(raw[3], '\0');
}

TEST(StrReplace, Prepend)
{
    char b[8] = "def";
    EXPECT_EQ(str_prepend(b, sizeof b, "abc"), 0);
    EXPECT_STREQ(b, "abcdef");
    EXPECT_EQ(str_prepend(b, sizeof b, "x"), 0); // exact fit
    EXPECT_STREQ(b, "xabcdef");
    LogCapture cap;
    EXPECT_NE(str_prepend(b, sizeof b, "y"), 0); // one byte short
    EXPECT_STREQ(b, "");
}

// ---- Tests and searches -----------------------------------------------------

TEST(StrSearch, Affixes)
{
    EXPECT_EQ(str_has_prefix("abc", "ab"), 1);
    EXPECT_EQ(str_has_prefix("abc", ""), 1);
    EXPECT_EQ(str_has_prefix("a", "ab"), 0);
    EXPECT_EQ(str_has_suffix("abc", "bc"), 1);
    EXPECT_EQ(str_has_suffix("abc", ""), 1);
    EXPECT_EQ(str_has_suffix("c", "bc"), 0);
    EXPECT_EQ(str_has_prefix_icase("Foo Bar", "foo b"), 1);
    EXPECT_EQ(str_has_prefix_icase("Foo_Bar", "foo b"), 0);
    EXPECT_EQ(str_has_suffix_icase("x.TXT", ".txt"), 1);
    EXPECT_EQ(str_is_wrapped("(a)", '(', ')'), 1);
    EXPECT_EQ(str_is_wrapped("()", '(', ')'), 1);
    EXPECT_EQ(str_is_wrapped("'", '\'', '\''), 0);
    EXPECT_EQ(str_is_all_chr("---", '-'), 1);
    EXPECT_EQ(str_is_all_chr("", '-'), 0);
    EXPECT_EQ(str_is_digits(""), 1);
    EXPECT_EQ(str_is_digits("0123"), 1);
    EXPECT_EQ(str_is_digits("12a"), 0);
    EXPECT_EQ(str_is_ipv6_like("::1"), 1);
    EXPECT_EQ(str_is_ipv6_like("a:1"), 0);
    EXPECT_EQ(str_is_space_chr('\v'), 1);
    EXPECT_EQ(str_is_space_chr('x'), 0);
    EXPECT_EQ(str_is_quote_chr('"'), 1);
    EXPECT_EQ(str_is_quote_chr('`'), 0);
}

TEST(StrSearch, Finders)
{
    const char *s = "Hello hello";
    EXPECT_EQ(str_istr(s, "HELLO"), s);
    EXPECT_EQ(str_istr(s, "lo h"), s + 3);
    EXPECT_EQ(str_istr(s, "xyz"), nullptr);
    EXPECT_EQ(str_istr(s, ""), s);
    EXPECT_EQ(str_rstr(s, "llo"), s + 8);
    EXPECT_EQ(str_rstr(s, "Hello hello!"), nullptr);
    const char *w = "cat concat cat1 (cat)";
    EXPECT_EQ(str_find_word(w, "cat"), w);
    EXPECT_EQ(str_find_word(w + 1, "cat"), w + 17);
    EXPECT_EQ(str_find_word("concat", "cat"), nullptr);
    const char *up = "x CAT";
    EXPECT_EQ(str_find_word_icase(up, "cat"), up + 2);
    EXPECT_EQ(str_find_word(up, "cat"), nullptr);
    const char *next = nullptr;
    EXPECT_NE(str_find_word_imp("a.b", "b", &next, 0), nullptr);
    EXPECT_STREQ(next, "");
    const char *p = "a/b\\c";
    EXPECT_EQ(str_chr_set(p, "\\/"), p + 3); // set order, not leftmost
    EXPECT_EQ(str_chr_set(p, "xy"), nullptr);
    EXPECT_EQ(str_rchr_set(p, "/\\"), p + 3);
    EXPECT_EQ(str_rchr_set(p, "xy"), nullptr);
    const char *d = "a.b.c";
    EXPECT_EQ(str_chr_nth(d, '.', 2), d + 3);
    EXPECT_EQ(str_chr_nth(d, '.', 3), nullptr);
    EXPECT_EQ(str_chr_nth(d, '.', 0), nullptr);
    EXPECT_EQ(str_chr_count(d, '.'), 2);
    EXPECT_EQ(str_chr_set_count(d, ".c"), 3);
    EXPECT_EQ(str_in_list("yes", "true,yes", ','), 0);
    EXPECT_EQ(str_in_list("ye", "true,yes", ','), -1);
    EXPECT_EQ(str_in_list("", "a,,b", ','), 0);
    EXPECT_EQ(str_skip_bom("\xEF\xBB\xBFx"), std::string("x"));
    const char *nb = "\xEF\xBBx";
    EXPECT_EQ(str_skip_bom(nb), nb);
    EXPECT_STREQ(str_skip_word("word rest"), " rest");
    EXPECT_STREQ(str_skip_word("word"), "");
}

// ---- Texts and tokens -------------------------------------------------------

TEST(StrTok, CtokFitsExactlyAndOneShort)
{
    char b[4];
    const char *s = "abc,def";
    EXPECT_EQ(str_ctok(s, ",;", b, sizeof b), s + 3);
    EXPECT_STREQ(b, "abc");
    const char *empty = "";
    EXPECT_EQ(str_ctok(empty, ",", b, sizeof b), empty);
    EXPECT_STREQ(b, "");
    LogCapture cap;
    char small[3];
    EXPECT_EQ(str_ctok(s, ",", small, sizeof small), nullptr);
    EXPECT_TRUE(cap.has("need_len=4 req_len=3 head=[abc,def]\n")) << cap.text();
    char head[6];
    EXPECT_STREQ(str_get_head("ab\r\ncdefgh", head, sizeof head), "abc");
}

TEST(StrTok, Builders)
{
    char *r = str_concat_new("ab", "cd");
    EXPECT_STREQ(r, "abcd");
    os_free(r);
    r = str_concat_new("ab", nullptr);
    EXPECT_STREQ(r, "ab");
    os_free(r);
    EXPECT_EQ(str_concat_new(nullptr, "x"), nullptr);
    r = str_dup_add_chr("ab", '/');
    EXPECT_STREQ(r, "ab/");
    os_free(r);
    EXPECT_EQ(str_dup_add_chr("ab", 0), nullptr);
    EXPECT_EQ(str_dup_add_chr(nullptr, 'x'), nullptr);
    LogCapture cap;
    str_cmp_show_dbg("abcd", "axcz9");
    EXPECT_TRUE(cap.has("off=1 b=x\n"));
    EXPECT_TRUE(cap.has("off=3 d=z\n"));
    EXPECT_EQ(cap.lines().size(), 2u);
}

// ---- zz lists ---------------------------------------------------------------

TEST(StrZz, SplitDupEndFind)
{
    static const char zz[] = "ab\0c\0def\0\0";
    const char *ptrs[3];
    size_t total = 0;
    EXPECT_EQ(str_split_zz(zz, ptrs, 3, &total), 3);
    EXPECT_EQ(total, sizeof zz - 1); // through the final empty string
    EXPECT_STREQ(ptrs[2], "def");
    EXPECT_EQ(str_split_zz(zz, nullptr, 0, &total), 3);

    LogCapture cap;
    EXPECT_EQ(str_split_zz(zz, ptrs, 2, nullptr), -1); // never writes ptrs[2]
    EXPECT_TRUE(cap.has("[ab] error: more '0' sep, max_sep=2\n")) << cap.text();

    EXPECT_EQ(str_split_zz("", nullptr, 0, &total), 0);
    EXPECT_EQ(total, 1u);

    char *dup = str_zz_dup(zz, 8);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(memcmp(dup, zz, sizeof zz - 1), 0);
    os_free(dup);
    EXPECT_EQ(str_zz_dup(zz, 2), nullptr);

    EXPECT_EQ(str_zz_end(zz, 0), 8);
    EXPECT_EQ(str_zz_end(zz, 10), 8);
    EXPECT_EQ(str_zz_end(zz, 9), -1); // the second NUL lies beyond the bound
    EXPECT_EQ(str_zz_find(zz, "c"), 1);
    EXPECT_EQ(str_zz_find(zz, "x"), -1);
}
