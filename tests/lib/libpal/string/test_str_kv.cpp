#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_kv.h"
#include "support/log_capture.h"
#include "support/text.h"

namespace {

struct kv_case {
    const char *text;
    const char *seps;
    const char *key;
    int result;
    const char *want; // out after a hit
};

TEST(StrKvGet, ValuesAreTrimmedAndFieldsWithoutSeparatorSkipped)
{
    const kv_case cases[] = {
        {" a = 1 ; b=2 ", ";", "b", 0, "2"},
        {" a = 1 ; b=2 ", ";", "a", 0, "1"},
        {"a=1;b=2", ";", "c", -1, nullptr},
        // A field without '=' used to end the search: the query flag "ro"
        // hid every item behind it.
        {"x;b=2", ";", "b", 0, "2"},
        {"?ro&debug=1", "&", "debug", 0, "1"},
        {"ro&debug", "&", "debug", -1, nullptr},
        {";;a=;", ";", "a", 0, ""},
        {"a=b=c", ";", "a", 0, "b=c"},
        {"", ";", "a", -1, nullptr},
        {"k=v", ";", "k ", -1, nullptr}, // the key given is compared as it is
    };
    for (const auto &c : cases) {
        char out[32] = "untouched";
        EXPECT_EQ(str_kv_get_eq(c.text, c.seps, c.key, out, sizeof out), c.result) << c.text << " " << c.key;
        if (c.want)
            EXPECT_STREQ(out, c.want) << c.text;
    }
}

TEST(StrKvGet, OutputAndFieldBounds)
{
    char out[4];
    EXPECT_EQ(str_kv_get_eq("k=abc", ";", "k", out, sizeof out), 0); // exact fit
    EXPECT_STREQ(out, "abc");
    {
        LogCapture cap;
        EXPECT_EQ(str_kv_get_eq("k=abcd", ";", "k", out, sizeof out), -1); // one byte short
        EXPECT_STREQ(out, "");
    }
    // A field as long as the working buffer cannot be read; the search ends.
    std::string big = "a=" + std::string(KV_FIELD_SIZE, 'x') + ";k=1";
    LogCapture cap;
    char v[8];
    EXPECT_EQ(str_kv_get_eq(big.c_str(), ";", "k", v, sizeof v), -1);
    EXPECT_TRUE(cap.has("need_len=")) << cap.text();
    std::string fits = "a=" + std::string(KV_FIELD_SIZE - 3, 'x') + ";k=1";
    EXPECT_EQ(str_kv_get_eq(fits.c_str(), ";", "k", v, sizeof v), 0);
    EXPECT_STREQ(v, "1");
}

TEST(StrKvGet, Forms)
{
    char out[64];
    EXPECT_EQ(str_kv_get_key("x;a = 1;b= 2 ", ";", '=', "2", out, sizeof out), 0);
    EXPECT_STREQ(out, "b");
    EXPECT_EQ(str_kv_get_key("a=1", ";", '=', "3", out, sizeof out), -1);

    EXPECT_EQ(str_kv_get("a:1,b:2", ",", ':', "b", out, sizeof out), 0);
    EXPECT_STREQ(out, "2");

    EXPECT_EQ(str_kv_get_lines("a=1\r\nb=2\r\n", "b", out, sizeof out), 0);
    EXPECT_STREQ(out, "2");

    EXPECT_EQ(str_kv_get_unescape("u=a%20b&p=x%26y", "p", out, sizeof out), 0);
    EXPECT_STREQ(out, "x&y");
    EXPECT_EQ(str_kv_get_unescape("u=a%20b", "u", out, sizeof out), 0);
    EXPECT_STREQ(out, "a b");

    EXPECT_EQ(str_kv_get_bracket("name=x\nlist = [a, [b]] tail\n", "list", out, sizeof out), 0);
    EXPECT_STREQ(out, "a, [b]");
    EXPECT_EQ(str_kv_get_bracket("list=a", "list", out, sizeof out), -1);

    const struct {
        const char *text;
        const char *want;
    } unwrap[] = {
        {"k='v'", "v"}, {"k=[x]", "x"}, {"k=\"q\"", "q"}, {"k='", "'"}, {"k='v\"", "'v\""}, {"k=''", ""},
    };
    for (const auto &u : unwrap) {
        EXPECT_EQ(str_kv_get_unwrap(u.text, ";", '=', "k", out, sizeof out), 0) << u.text;
        EXPECT_STREQ(out, u.want) << u.text;
    }
    EXPECT_EQ(str_kv_get_lines_unwrap("a=1\nk = [x y]\n", "k", out, sizeof out), 0);
    EXPECT_STREQ(out, "x y");
}

struct list_set_case {
    int mode;
    const char *key;
    const char *value;
    const char *want;
};

TEST(StrKvListSet, ModesTable)
{
    const list_set_case cases[] = {
        {KV_SET_ALWAYS, "b", "3", "a=1;b=3"},
        {KV_SET_NOT_EXIST, "b", "3", "a=1;b=2"},
        {KV_SET_NOT_EXIST, "c", "3", "a=1;b=2;c=3"},
        {KV_SET_EXIST, "c", "3", "a=1;b=2"},
        {KV_SET_EXIST, "a", "9", "a=9;b=2"},
        {KV_DEL_EXIST, "b", nullptr, "a=1"},
        {KV_SET_ALWAYS, "c", "", "a=1;b=2;c="},
        {KV_SET_ALWAYS, "", "x", "a=1;b=2;=x"},
    };
    for (const auto &c : cases) {
        char list[64] = "a=1;b=2";
        EXPECT_EQ(str_kv_list_set(list, sizeof list, ";", c.mode, c.key, c.value), 0) << c.mode << c.key;
        EXPECT_STREQ(list, c.want) << c.mode << " " << c.key;
    }
    char dup[64] = "b=1;;b=2;bb=3";
    EXPECT_EQ(str_kv_list_set(dup, sizeof dup, ";", KV_SET_ALWAYS, "b", "0"), 0);
    EXPECT_STREQ(dup, "b=0;b=0;bb=3"); // every item of the key, empty items dropped
    char empty[16] = "";
    EXPECT_EQ(str_kv_list_set(empty, sizeof empty, "&", KV_SET_NOT_EXIST, "k", "v"), 0);
    EXPECT_STREQ(empty, "k=v");
    EXPECT_EQ(str_kv_list_set(empty, sizeof empty, "&", KV_DEL_EXIST, "k", nullptr), 0);
    EXPECT_STREQ(empty, "");
    LogCapture cap;
    EXPECT_EQ(str_kv_list_set(empty, sizeof empty, "&", 5, "k", "v"), -1);
}

TEST(StrKvListSet, OverflowFailsAndKeepsTheList)
{
    // "a=1;b=2;c=3" needs 12 bytes.
    char exact[12] = "a=1;b=2";
    EXPECT_EQ(str_kv_list_set(exact, sizeof exact, ";", KV_SET_ALWAYS, "c", "3"), 0);
    EXPECT_STREQ(exact, "a=1;b=2;c=3");

    LogCapture cap;
    char short_by_one[11] = "a=1;b=2";
    EXPECT_EQ(str_kv_list_set(short_by_one, sizeof short_by_one, ";", KV_SET_ALWAYS, "c", "3"), -1);
    EXPECT_STREQ(short_by_one, "a=1;b=2"); // nothing dropped, nothing cut
    char grow[8] = "a=1;b=2";
    EXPECT_EQ(str_kv_list_set(grow, sizeof grow, ";", KV_SET_ALWAYS, "b", "22"), -1);
    EXPECT_STREQ(grow, "a=1;b=2");
}

TEST(StrKvListSet, AllocationFailuresKeepTheList)
{
    // Walk a failing allocation over every allocation of the edit: each run
    // either finishes with the new list or fails with the list untouched.
    bool finished = false;
    for (long n = 0; n < 64 && !finished; n++) {
        char list[32] = "a=1;b=2;c=3";
        int rc;
        {
            LogCapture cap;
            AllocFail fail(n);
            rc = str_kv_list_set(list, sizeof list, ";", KV_SET_ALWAYS, "b", "9");
        }
        if (rc == 0) {
            EXPECT_STREQ(list, "a=1;b=9;c=3");
            finished = true;
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(list, "a=1;b=2;c=3") << n;
        }
        char del[16] = "a,b,a";
        {
            LogCapture cap;
            AllocFail fail(n);
            rc = str_list_del(del, sizeof del, ",", "b");
        }
        EXPECT_STREQ(del, rc == 0 ? "a" : "a,b,a") << n;
    }
    EXPECT_TRUE(finished);
}

TEST(StrKvList, HasDelAdd)
{
    EXPECT_EQ(str_list_has("a,b,c", ",", "b"), 1);
    EXPECT_EQ(str_list_has("a,bb", ",", "b"), 0);
    EXPECT_EQ(str_list_has("", ",", "b"), 0);

    const struct {
        const char *list;
        const char *seps;
        const char *item;
        const char *want;
    } del[] = {
        {"a", ",", "a", ""},       {"a,b,a", ",", "b", "a"}, {"a,,b", ",", "x", "a,b"},
        {"a;b,c", ";,", "b", "a;c"}, {"", ",", "a", ""},
    };
    for (const auto &d : del) {
        char list[32];
        strcpy(list, d.list);
        EXPECT_EQ(str_list_del(list, sizeof list, d.seps, d.item), 0);
        EXPECT_STREQ(list, d.want) << d.list;
    }

    char list[4] = "a";
    EXPECT_EQ(str_list_add(list, sizeof list, ",", "b"), 0);
    EXPECT_STREQ(list, "a,b"); // exact fit
    EXPECT_EQ(str_list_add(list, sizeof list, ",", "a"), 0);
    {
        LogCapture cap;
        EXPECT_EQ(str_list_add(list, sizeof list, ",", "c"), -1); // does not fit: kept
        EXPECT_STREQ(list, "a,b");
    }
    char empty[8] = "";
    EXPECT_EQ(str_list_add(empty, sizeof empty, ",", "b"), 0);
    EXPECT_STREQ(empty, "b");
}

TEST(StrKvList, AddEscape)
{
    char buf[32] = "";
    EXPECT_STREQ(str_kv_add_escape(buf, sizeof buf, "a", "x y"), "a=x%20y");
    EXPECT_STREQ(str_kv_add_escape(buf, sizeof buf, "b", "1&2"), "a=x%20y&b=1%262");
    char small[12] = "a=1";
    LogCapture cap;
    EXPECT_STREQ(str_kv_add_escape(small, sizeof small, "key", "v v"), "a=1"); // kept whole
    EXPECT_STREQ(str_kv_add_escape(small, sizeof small, "k", "vvvvv"), "a=1&k=vvvvv"); // exact fit
}

TEST(StrKvModes, Names)
{
    EXPECT_STREQ(url_query_mode_str(KV_SET_ALWAYS), "set_always");
    EXPECT_STREQ(url_query_mode_str(2), "set_not_exist");
    EXPECT_STREQ(url_query_mode_str(3), "set_exist");
    EXPECT_STREQ(url_query_mode_str(4), "del_exist");
    EXPECT_STREQ(url_query_mode_str(9), "unkown(9)");
}

TEST(StrFields, FieldBuf)
{
    char buf[8];
    EXPECT_STREQ(str_get_field_buf("a,,c", ",", 0, buf, sizeof buf), "a");
    EXPECT_STREQ(str_get_field_buf("a,,c", ",", 1, buf, sizeof buf), "");
    EXPECT_STREQ(str_get_field_buf("a,,c", ",", 2, buf, sizeof buf), "c");
    EXPECT_EQ(str_get_field_buf("a,,c", ",", 3, buf, sizeof buf), nullptr);
    char two[2];
    EXPECT_STREQ(str_get_field_buf("x,yy", ",", 0, two, sizeof two), "x"); // exact fit
    EXPECT_EQ(str_get_field_buf("x,yy", ",", 1, two, sizeof two), nullptr);

    char k[8], v[8];
    EXPECT_EQ(str_split_kv("user:pw", ":", k, sizeof k, v, sizeof v), 0);
    EXPECT_STREQ(k, "user");
    EXPECT_STREQ(v, "pw");
    EXPECT_EQ(str_split_kv("user", ":", k, sizeof k, v, sizeof v), -1);
}

TEST(StrFields, TokenFields)
{
    char text[] = "  a  b,,c ";
    EXPECT_STREQ(str_get_field(text, " ,", 2), "c");
    char text2[] = ",,a";
    EXPECT_STREQ(str_get_field(text2, ",", 0), "a");
    char text3[] = "a b";
    EXPECT_EQ(str_get_field(text3, " ", 2), nullptr);
    EXPECT_EQ(take_text(str_get_field_dup("x y  z", " ", 2)), "z");
    EXPECT_EQ(take_text(str_get_field_dup("x y", " ", 5)), "(null)");

    const char *lines = "eth0 up  10\n eth1 down 20 \nlo up 30";
    EXPECT_EQ(take_text(str_lines_get_field(lines, " ", "eth1", 0, 2)), "20");
    EXPECT_EQ(take_text(str_lines_get_field(lines, " ", "lo", 0, 1)), "up");
    EXPECT_EQ(take_text(str_lines_get_field(lines, " ", "wlan", 0, 1)), "(null)");
    EXPECT_EQ(take_text(str_lines_find_field("Name: a\nModel : disk x \n", "Model", ":", 1)), "disk x");
    EXPECT_EQ(take_text(str_lines_find_field("a\nb\n", "zz", ":", 0)), "(null)");

    EXPECT_EQ(str_tok_has("a, b ,c", ",", "b"), 0);
    EXPECT_EQ(str_tok_has("a,,c", ",", ""), -1);
    EXPECT_EQ(str_tok_has("ab", ",", "b"), -1);
}

TEST(StrFields, Substrings)
{
    char buf[4];
    EXPECT_STREQ(str_substr_buf("abcdef", 1, 2, buf, sizeof buf), "bc");
    EXPECT_STREQ(str_substr_buf("abcdef", 1, 10, buf, sizeof buf), "bcd"); // cut to the buffer
    EXPECT_STREQ(str_substr_buf("abc", 3, 1, buf, sizeof buf), "");
    EXPECT_EQ(take_text(str_substr("abcdef", 2, 3)), "cde");
    EXPECT_EQ(take_text(str_substr("abc", 1, 99)), "bc");
    EXPECT_EQ(take_text(str_substr("abc", 3, 1)), "(null)");

    char b5[5];
    EXPECT_STREQ(str_get_sep_max_substr_buf("ab,cd,ef", ',', b5, sizeof b5), "ab");
    EXPECT_STREQ(str_get_sep_max_substr_buf("abcdefg", ',', b5, sizeof b5), "abcd");
    EXPECT_STREQ(str_get_sep_max_substr_buf("ab,c", ',', b5, sizeof b5), "ab,c"); // fits whole
}

TEST(StrFieldsDeathTest, ContractFaultsStop)
{
    char buf[4];
    EXPECT_DEATH(str_substr_buf("abc", 0, 0, buf, sizeof buf), "length > 0");
    EXPECT_DEATH(str_substr_buf(nullptr, 0, 1, buf, sizeof buf), "srcstr != NULL");
    EXPECT_DEATH(str_substr(nullptr, 0, 1), "srcstr != NULL");
    EXPECT_DEATH(str_get_sep_max_substr_buf("abc", ',', buf, 1), "blen>=2");
}

TEST(StrToBool, Words)
{
    const struct {
        const char *text;
        int want;
    } cases[] = {
        {"Yes", 1},      {"OFF", 0},         {"maybe", -1},        {"t", 1},  {"available", 1},
        {"UNUSED", 0},   {"", -1},           {"yes ", -1},         {"y,", -1}, {"unavailable", 0},
        {"running", 1},  {"enabledenabled", -1}, {"aaaaaaaaaaaaaaaaaaaa", -1},
    };
    LogCapture cap;
    for (const auto &c : cases)
        EXPECT_EQ(str_to_bool(c.text), c.want) << c.text;
    EXPECT_EQ(str_to_bool(nullptr), -1);
}

} // namespace
