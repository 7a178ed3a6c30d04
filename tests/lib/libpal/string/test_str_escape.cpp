#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_escape.h"
#include "support/log_capture.h"
#include "support/text.h"

namespace {

// ---- Percent-encoding ------------------------------------------------------

TEST(StrEscapeUri, ModeSets)
{
    struct c {
        int mode;
        std::string in;
        const char *want;
    } cases[] = {
        {1, "a=b&c d", "a%3Db%26c%20d"},
        {1, "a/b:c@d,~-._", "a/b:c@d,~-._"},
        {1, "x+y;z?#%", "x%2By%3Bz%3F%23%25"},
        {0, "a&b=c d?", "a&b=c%20d%3F"},
        {2, "a/b:c", "a%2Fb%3Ac"},
        {3, "'a\"b'", "%27a%22b%27"},
        {4, "a#b c", "a#b%20c"},
        {5, "a\x7f\xc3 %", "a\x7f\xc3%20%25"},
        {6, "\t", "%09"},
        {1, std::string("\x01\xff", 2), "%01%FF"},
        {1, "", ""},
    };
    for (const auto &t : cases) {
        size_t need = str_escape_uri_imp(nullptr, t.in.data(), t.in.size(), t.mode);
        EXPECT_EQ(need, strlen(t.want) + 1) << t.want;
        std::vector<char> out(need, 'X');
        EXPECT_EQ(str_escape_uri_imp(out.data(), t.in.data(), t.in.size(), t.mode), strlen(t.want));
        EXPECT_STREQ(out.data(), t.want);
    }
}

TEST(StrEscapeUri, UrlArgsBufferBounds)
{
    LogCapture cap;
    char buf[14]; // "a%3Db%26c%20d" is 13 characters: exact fit
    EXPECT_EQ(str_escape_url_args("a=b&c d", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "a%3Db%26c%20d");
    EXPECT_EQ(str_escape_url_args("a=b&c d", buf, sizeof buf - 1), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(cap.has("expr[rlen<=bsize]: assert failed"));
    EXPECT_EQ(take_text(str_escape_url_args_new("a b")), "a%20b");
}

TEST(StrUnescapeUri, DecodingRules)
{
    struct c {
        const char *in;
        std::string args; // str_unescape_url_args
        std::string uri;  // str_unescape_uri
    } cases[] = {
        {"%41%42", "AB", "AB"},
        {"100%", "100", "100"},
        {"ab%4", "ab", "ab"},
        {"a+b", "a+b", "a+b"},
        {"%%41", "%41", "%41"},
        {"a%4zb", "ab", "ab"},
        {"%zq", "zq", "zq"},
        {"%6a%6A", "jj", "jj"},
        {"a%00b", "a", "a"},
        {"a?b=%41", "a?b=A", "a?"},
        {"a%3Fb", "a?b", "a?"},
        {"", "", ""},
    };
    for (const auto &t : cases) {
        char out[32];
        EXPECT_EQ(str_unescape_url_args(t.in, out, sizeof out), 0);
        EXPECT_EQ(std::string(out), t.args) << t.in;
        EXPECT_EQ(str_unescape_uri(t.in, out, sizeof out), 0);
        EXPECT_EQ(std::string(out), t.uri) << t.in;
    }
}

// Each decoded character comes from the piece of the text its offset and the
// next one's bound; the last offset is where decoding stopped.
TEST(StrUnescapeUri, MapNamesWhereEachCharacterCameFrom)
{
    const struct {
        const char *in;
        int mode;
        std::vector<size_t> from;
    } cases[] = {
        {"a%41%%b", URI_UNESC_ARGS, {0, 1, 4, 6, 7}},
        {"a%4zb%", URI_UNESC_ARGS, {0, 4, 5}},
        {"a%00b", URI_UNESC_ARGS, {0, 1}},
        {"x%3Fy", URI_UNESC_URI, {0, 1, 4}},
        {"", URI_UNESC_ARGS, {0}},
    };
    for (const auto &t : cases) {
        char out[16], alone[16], piece[16];
        size_t from[16];
        ASSERT_EQ(str_unescape_uri_map(t.in, out, sizeof out, t.mode, from), 0);
        str_unescape_uri_imp(t.in, alone, sizeof alone, t.mode);
        EXPECT_STREQ(out, alone) << t.in;
        const size_t n = strlen(out);
        ASSERT_EQ(n + 1, t.from.size()) << t.in;
        EXPECT_EQ(std::vector<size_t>(from, from + n + 1), t.from) << t.in;
        for (size_t i = 0; i < n; i++) {
            snprintf(piece, sizeof piece, "%.*s", (int)(from[i + 1] - from[i]), t.in + from[i]);
            str_unescape_uri_imp(piece, alone, sizeof alone, t.mode);
            EXPECT_EQ(std::string(alone), std::string(1, out[i])) << t.in << " at " << i;
        }
    }
}

TEST(StrUnescapeUri, SizeIsTextLengthPlusOne)
{
    LogCapture cap;
    char out[4];
    EXPECT_EQ(str_unescape_url_args("abc", out, sizeof out), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(str_unescape_url_args("%41%4", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(cap.has("expr[len<=bsize]: assert failed"));
}

// ---- C escapes -------------------------------------------------------------

TEST(StrUnescapeCstr, Escapes)
{
    struct c {
        const char *in;
        std::string want;
        const char *log;
    } cases[] = {
        {"a\\tb\\x41\\101", "a\tbAA", nullptr},
        {"\\a\\b\\e\\f\\n\\r\\t\\v", "\a\b\x1b\f\n\r\t\v", nullptr},
        {"\\\\\\'\\\"\\?", "\\'\"?", nullptr},
        {"\\777", "\xff", nullptr},         // 511: low byte kept
        {"\\1234", "S4", nullptr},           // three octal digits at most
        {"\\x4142", "B", nullptr},           // any number of hex digits
        {"\\u00e9", "\xe9", nullptr},
        {"\\xg", std::string("\0g", 2), nullptr},
        {"a\\q", "aq", "unknown escape sequence: '\\q'\n"},
        {"a\\\x01", "a\x01", "unknown escape sequence: '\\x1'"},
        {"ab\\", "ab", "unknown escape sequence: '\\x0'"},
        {"x\\0y", std::string("x\0y", 3), nullptr},
    };
    for (const auto &t : cases) {
        LogCapture cap;
        size_t n = 0;
        char *s = str_unescape_cstr_new(t.in, &n);
        ASSERT_NE(s, nullptr) << t.in;
        EXPECT_EQ(std::string(s, n - 1), t.want) << t.in;
        os_free(s);
        if (t.log)
            EXPECT_TRUE(cap.has(t.log)) << t.in << ": " << cap.text();
        else
            EXPECT_TRUE(cap.lines().empty()) << t.in << ": " << cap.text();

        char buf[64];
        strcpy(buf, t.in);
        EXPECT_EQ(std::string(str_unescape_cstr(buf, &n), n - 1), t.want);
        EXPECT_EQ(str_unescape_cstr_buf(t.in, buf, sizeof buf, &n), 0);
        EXPECT_EQ(std::string(buf, n - 1), t.want);
    }
}

TEST(StrUnescapeCstr, BufferBoundsAndEmpty)
{
    LogCapture cap;
    char buf[4];
    size_t n = 0;
    EXPECT_EQ(str_unescape_cstr_buf("a\\tc", buf, sizeof buf, &n), 0); // exact fit
    EXPECT_STREQ(buf, "a\tc");
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(str_unescape_cstr_buf("abcd", buf, sizeof buf, &n), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(cap.has("blen=4 error: too small"));
    EXPECT_EQ(str_unescape_cstr_buf(nullptr, buf, sizeof buf, &n), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(str_unescape_cstr_new("", &n), nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(str_unescape_cstr_new("\\", &n), nullptr);
    EXPECT_EQ(take_text(str_unescape_cstr_unquote("\"a\\tb\"")), "a\tb");
    EXPECT_EQ(take_text(str_unescape_cstr_unquote("\"a")), "\"a");
}

TEST(StrUnescapeOct, EchoForm)
{
    struct c {
        const char *in;
        int want;
        size_t used;
    } cases[] = {
        {"101", 'A', 3}, {"777", 077, 2}, {"7", 7, 1}, {"08", 0, 1},
        {"n", '\n', 1},  {"\\", '\\', 1}, {"a", '\a', 1}, {"q", '\\', 0},
        {"", '\\', 0},
    };
    for (const auto &t : cases) {
        const char *p = t.in;
        EXPECT_EQ(str_unescape_oct(&p), t.want) << t.in;
        EXPECT_EQ((size_t)(p - t.in), t.used) << t.in;
    }
}

// ---- Record escaping -------------------------------------------------------

TEST(StrEscapeRecords, JsonCsvTab)
{
    struct c {
        const char *in;
        const char *json;
        const char *csv;
        const char *tab;
    } cases[] = {
        {"\n\"", "\\n\\\"", "\\n\\\"", "\\n\""},
        {"\x01", "\\u0001", "\\u0001", "\\\x01"},
        {"\x1f\b\f\r\t", "\\u001F\\b\\f\\r\\t", "\\u001F\\b\\f\\r\\t", "\\\x1f\\b\\f\\r\\t"},
        {"a,b", "a,b", "\"a,b\"", "a,b"},
        {"ab", "ab", "ab", "ab"},
        {"a\\b\x7f\xe9", "a\\\\b\x7f\xe9", "a\\\\b\x7f\xe9", "a\\\\b\x7f\xe9"},
        {"", "", "", ""},
    };
    for (const auto &t : cases) {
        char buf[64];
        EXPECT_EQ(str_escape_json(t.in, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, t.json);
        EXPECT_EQ(str_escape_json_imp(t.in, strlen(t.in), nullptr, 0), (int)strlen(t.json) + 1);
        EXPECT_EQ(take_text(str_escape_json_new(t.in)), t.json);
        EXPECT_EQ(str_escape_csv(t.in, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, t.csv);
        EXPECT_EQ(take_text(str_escape_csv_new(t.in)), t.csv);
        EXPECT_EQ(str_escape_tab_buf(t.in, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, t.tab);
        EXPECT_EQ(str_escape_tab_imp(t.in, strlen(t.in), nullptr, 0), (int)strlen(t.tab) + 1);
        EXPECT_EQ(take_text(str_escape_tab_new(t.in)), t.tab);
    }
}

TEST(StrEscapeRecords, BufferBounds)
{
    LogCapture cap;
    char buf[5] = "keep";
    EXPECT_EQ(str_escape_json("\n\"", buf, 5), 0); // 4 characters + NUL
    EXPECT_STREQ(buf, "\\n\\\"");
    EXPECT_EQ(str_escape_json("\n\"", buf, 4), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(str_escape_tab_buf("\\\\", buf, 4), -1);
    EXPECT_STREQ(buf, "");
    // CSV needs the counted size + 2 and leaves out untouched otherwise.
    strcpy(buf, "keep");
    EXPECT_EQ(str_escape_csv("a,b", buf, 5), -1);
    EXPECT_STREQ(buf, "keep");
    EXPECT_TRUE(cap.has("expr[dsize >= (nsize + 2)]: assert failed"));
    char fit[6];
    EXPECT_EQ(str_escape_csv("a,b", fit, sizeof fit), 0);
    EXPECT_STREQ(fit, "\"a,b\"");
}

TEST(StrEscapeRecordsDeath, NullDestination)
{
    EXPECT_DEATH(str_escape_json("a", nullptr, 4), "");
    EXPECT_DEATH(str_escape_csv("a", nullptr, 4), "");
    EXPECT_DEATH(str_escape_tab_buf("a", nullptr, 4), "");
}

TEST(StrEscapeRecords, TabZzList)
{
    LogCapture cap;
    char buf[32];
    EXPECT_EQ(str_escape_tab_zz_buf("a\0b\0", 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "a\\0b\\0\\0");
    EXPECT_EQ(str_escape_tab_zz_buf("\0", 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "\\0\\0");
    EXPECT_TRUE(cap.lines().empty());
    const char unended[] = {'a', 0, 'b', 0, 'c'};
    EXPECT_EQ(str_escape_tab_zz_buf(unended, sizeof unended, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "\\0\\0");
    EXPECT_TRUE(cap.has("error: not zz end"));
    char small[8]; // "a\0b\0\0" needs 9 bytes
    EXPECT_EQ(str_escape_tab_zz_buf("a\0b\0", 0, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

// ---- Quoting ---------------------------------------------------------------

TEST(StrQuote, QuoteIf)
{
    struct c {
        int (*fn)(const char *, char *, size_t);
        const char *in;
        const char *want;
    } cases[] = {
        {str_dquote_if, "a b", "\"a b\""},
        {str_dquote_if, "ab", "ab"},
        {str_dquote_if, "", "\"\""},
        {str_dquote_if, nullptr, "\"\""},
        {str_dquote_if, "\"a b", "\"a b"},
        {str_squote_if, "a;b", "'a;b'"},
        {str_squote_if, "a$b", "a$b"},
        {str_squote_if_shell, "a$b", "'a$b'"},
        {str_dquote_if_shell, "50%", "\"50%\""},
        {str_dquote_if_conf, "a#b", "\"a#b\""},
        {str_dquote_if_conf, "a\tb", "a\tb"},
    };
    for (const auto &t : cases) {
        char buf[16];
        EXPECT_EQ(t.fn(t.in, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, t.want);
    }
    LogCapture cap;
    char buf[6]; // "\"a b\"" and its NUL: exact fit
    EXPECT_EQ(str_dquote_if("a b", buf, sizeof buf - 1), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(str_dquote_if("a b", buf, sizeof buf), 0);
}

TEST(StrQuote, InplaceUnquoteAndReplace)
{
    char big[STR_QUOTE_INPLACE_SIZE] = "a b";
    EXPECT_STREQ(str_dquote_if_inplace(big), "\"a b\"");
    strcpy(big, "x;y");
    EXPECT_STREQ(str_squote_if_inplace(big), "'x;y'");

    struct c {
        const char *in;
        const char *want;
    } cases[] = {
        {"  \"'a b'\"  ", "a b"}, {"' \" x \" '", "x"}, {"\"a", "\"a"}, {"\"\"", ""}, {"''\"\"", "''\"\""},
    };
    for (const auto &t : cases) {
        char buf[32];
        strcpy(buf, t.in);
        EXPECT_STREQ(str_unquote_all(buf), t.want) << t.in;
    }
    char line[] = "a b \"c d e\" f";
    EXPECT_STREQ(str_replace_chr_in_quotes(line, '"', ' ', '_'), "a b \"c_d_e\" f");
}

TEST(StrQuote, ShellQuote)
{
    struct c {
        const char *in;
        const char *want;
    } cases[] = {
        {"abc", "'abc'"},
        {"it's", "'it'\\''s'"},
        {"a''b", "'a'\"''\"'b'"},
        {"'", "\\'"},
        {"", ""},
    };
    for (const auto &t : cases) {
        char buf[32];
        EXPECT_STREQ(str_shell_quote(t.in, buf, sizeof buf), t.want);
        // Exact fit works, one byte short fails without writing past the end.
        size_t need = strlen(t.want) + 1;
        std::vector<char> exact(need);
        EXPECT_NE(str_shell_quote(t.in, exact.data(), need), nullptr) << t.in;
        EXPECT_STREQ(exact.data(), t.want);
        if (need > 1) {
            std::vector<char> shorter(need - 1);
            EXPECT_EQ(str_shell_quote(t.in, shorter.data(), need - 1), nullptr) << t.in;
        }
    }
    // Every prefix size of a long mixed text: never a write beyond the
    // buffer (heap buffers of exactly that size, checked by ASan).
    const char *mixed = "ab'c''d'''e";
    char ref[64];
    ASSERT_NE(str_shell_quote(mixed, ref, sizeof ref), nullptr);
    for (size_t n = 1; n <= strlen(ref) + 1; n++) {
        char *b = (char *)os_malloc(n);
        char *r = str_shell_quote(mixed, b, n);
        EXPECT_EQ(r != nullptr, n == strlen(ref) + 1) << n;
        os_free(b);
    }
}

// ---- Command lines ---------------------------------------------------------

TEST(StrCmd, NameAndFirstToken)
{
    char l1[] = "\"my prog\" arg";
    // The token keeps its closing quote; the cut is the blank behind it.
    EXPECT_EQ(str_cmd_first_token(l1), l1 + 9);
    EXPECT_STREQ(l1, "\"my prog\"");
    char l5[] = "\"a\"";
    EXPECT_EQ(str_cmd_first_token(l5), l5 + 3);
    EXPECT_STREQ(l5, "\"a\"");
    char l2[] = "ls -l";
    EXPECT_EQ(str_cmd_first_token(l2), l2 + 2);
    EXPECT_STREQ(l2, "ls");
    char l3[] = "ls";
    EXPECT_EQ(str_cmd_first_token(l3), nullptr);
    char l4[] = "\"open";
    EXPECT_EQ(str_cmd_first_token(l4), nullptr);

    char buf[4];
    EXPECT_EQ(str_cmd_name("ls -l", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ls");
    EXPECT_EQ(str_cmd_name("abcdef -l", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
    LogCapture cap;
    EXPECT_EQ(str_cmd_name("abcdef", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");

    char out[16];
    EXPECT_EQ(str_cmd_replace_name("ls -l x", "dir", out, sizeof out), 0);
    EXPECT_STREQ(out, "dir -l x");
    EXPECT_EQ(str_cmd_replace_name("ls", "dir", out, sizeof out), 0);
    EXPECT_STREQ(out, "dir");
}

TEST(StrCmd, ArgvJoin)
{
    char *argv[] = {(char *)"prog", (char *)"a b", (char *)"c", nullptr};
    char out[32];
    EXPECT_EQ(str_argv_join(3, argv, out, sizeof out), 0);
    EXPECT_STREQ(out, "prog \"a b\" c ");
    LogCapture cap;
    char small[13]; // the result needs 14 bytes
    EXPECT_EQ(str_argv_join(3, argv, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

std::vector<std::string> split(const char *line, int *count = nullptr)
{
    int argc = 0;
    size_t nchars = 0;
    EXPECT_EQ(str_argv_split(line, nullptr, nullptr, &argc, &nchars), 0);
    std::vector<char *> argv((size_t)argc);
    std::vector<char> chars(nchars);
    int argc2 = argc;
    size_t nchars2 = nchars;
    EXPECT_EQ(str_argv_split(line, argv.data(), chars.data(), &argc2, &nchars2), 0);
    EXPECT_EQ(argc2, argc);
    EXPECT_EQ(nchars2, nchars);
    EXPECT_EQ(argv.back(), nullptr);
    if (count)
        *count = argc;
    std::vector<std::string> r;
    for (int i = 0; i + 1 < argc; i++)
        r.emplace_back(argv[(size_t)i]);
    return r;
}

TEST(StrCmd, ArgvSplit)
{
    using V = std::vector<std::string>;
    int count = 0;
    EXPECT_EQ(split("prog \"a b\" c\\\"d e", &count), (V{"prog", "a b", "c\"d", "e"}));
    EXPECT_EQ(count, 5);
    struct c {
        const char *line;
        V want;
    } cases[] = {
        {"", V{""}},
        {"  ", V{""}},
        {"\"my prog\"\tx", V{"my prog", "x"}},
        {"p a\\\\\"b c\"", V{"p", "a\\b c"}},
        {"p a\\\\\\\"b", V{"p", "a\\\"b"}},
        {"p a\\b", V{"p", "a\\b"}},
        {"p \"x\"\"y\"", V{"p", "x\"y"}},
        {"p 'a b' \"c", V{"p", "a b", "c"}},
        {"p \"unclosed arg", V{"p", "unclosed arg"}},
        {"p x\\", V{"p", "x\\"}},
        {"p   a   ", V{"p", "a"}},
    };
    for (const auto &t : cases)
        EXPECT_EQ(split(t.line), t.want) << t.line;
}

// ---- Control characters of texts from peers ----------------------------------

// A terminal's title, bell, screen clearing and cursor moves, CR to
// overwrite a line, the C1 CSI in UTF-8: all come out as visible escapes.
TEST(StrEscapeCtl, EveryControlIsEscapedOthersStay)
{
    const struct {
        std::string in;
        int flags;
        std::string want;
    } rows[] = {
        {"\x1b]0;owned\x07\x1b[2J$ ", STR_CTL_ALL, "\\x1b]0;owned\\x07\\x1b[2J$ "},
        {"a\tb\nc\rd", STR_CTL_ALL, "a\\tb\\nc\\rd"},
        {"a\tb\nc\rd", STR_CTL_KEEP_LF_TAB, "a\tb\nc\\rd"},
        {std::string("x\0y\x7f", 4), STR_CTL_ALL, "x\\x00y\\x7f"},
        {"\xc2\x9b" "31m \xc2\x85", STR_CTL_ALL, "\\u009b31m \\u0085"},
        // UTF-8 text, a lone 0xc2 and a backslash stay as they are.
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xc2\xa0 \\x1b \xc2", STR_CTL_ALL,
         "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xc2\xa0 \\x1b \xc2"},
    };
    for (const auto &r : rows) {
        char out[256];
        EXPECT_EQ(str_escape_ctl(r.in.data(), r.in.size(), out, sizeof out, r.flags), 0) << r.want;
        EXPECT_EQ(std::string(out), r.want);
        EXPECT_EQ(str_ctl_find(r.in.data(), r.in.size(), r.flags), r.want != r.in) << r.want;
    }
}

TEST(StrEscapeCtl, CutNeverSplitsAnEscape)
{
    const std::string in = "ab\x1b" "cd";
    char out[6];
    EXPECT_EQ(str_escape_ctl(in.data(), in.size(), out, sizeof out, STR_CTL_ALL), 1);
    EXPECT_STREQ(out, "ab"); // "\\x1b" does not fit behind it: left out whole
    char one[1];
    EXPECT_EQ(str_escape_ctl(in.data(), in.size(), one, sizeof one, STR_CTL_ALL), 1);
    EXPECT_STREQ(one, "");
    char all[16];
    EXPECT_EQ(str_escape_ctl(in.data(), in.size(), all, sizeof all, STR_CTL_ALL), 0);
    EXPECT_STREQ(all, "ab\\x1bcd");
}

TEST(StrCmd, ArgvSplitNeverWritesPastItsBuffers)
{
    LogCapture cap;
    const char *line = "prog \"a b\" c";
    int argc = 0;
    size_t nchars = 0;
    ASSERT_EQ(str_argv_split(line, nullptr, nullptr, &argc, &nchars), 0);
    // One character short and one argument slot short both fail.
    {
        std::vector<char *> argv((size_t)argc);
        char *chars = (char *)os_malloc(nchars - 1);
        int a = argc;
        size_t n = nchars - 1;
        EXPECT_EQ(str_argv_split(line, argv.data(), chars, &a, &n), -1);
        os_free(chars);
    }
    {
        char **argv = (char **)os_malloc(sizeof(char *) * (size_t)(argc - 1));
        std::vector<char> chars(nchars);
        int a = argc - 1;
        size_t n = nchars;
        EXPECT_EQ(str_argv_split(line, argv, chars.data(), &a, &n), -1);
        os_free(argv);
    }
}

} // namespace
