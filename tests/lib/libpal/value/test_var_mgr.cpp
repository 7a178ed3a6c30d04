#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/var_mgr.h"
#include "support/log_capture.h"
#include "support/text.h"

namespace {

// A stand-in for the logger's "log.level" variable.
const char *g_level = "info";
int level_set(const char *val, char *err)
{
    static const char *levels[] = {"verb", "dbg", "info", "noti", "warn", "err", "crit"};
    for (const char *l : levels) {
        if (strcmp(val, l) == 0) {
            g_level = l;
            return 0;
        }
    }
    str_sprintf_s(err, DVAR_ERR_SIZE, "bad level %s", val);
    return -2;
}
int level_get(char *out, size_t size)
{
    return str_safecopy(out, size, g_level);
}

dvar_item log_level()
{
    dvar_item it{};
    it.name = "log.level";
    it.type = DVAR_TYPE_ENUM;
    it.range = "verb|dbg|info|noti|warn|err|crit";
    it.desc = "Set log output level";
    it.set = level_set;
    it.get = level_get;
    return it;
}

char *show_hello()
{
    return os_strdup("hello");
}

int g_calls;
int32_t call_count(void *ctx, int argc, char **argv)
{
    g_calls++;
    return argc * 10 + (ctx ? 1 : 0) + (argv ? 2 : 0);
}

}  // namespace

TEST(VarMgr, ShowRegistry)
{
    rvar_mgr *m = rvar_mgr_new();
    ASSERT_NE(m, nullptr);
    rvar_item a{"ver", "show version", show_hello};
    rvar_item dup{"ver", "again", show_hello};
    rvar_item noget{"nog", "no getter", nullptr};
    LogCapture cap;
    EXPECT_EQ(rvar_mgr_add(m, &a), 0);
    EXPECT_EQ(rvar_mgr_add(m, &dup), -1);
    EXPECT_TRUE(cap.has("error: var=ver already exists\n"));
    EXPECT_EQ(rvar_mgr_add(m, &noget), -1);
    EXPECT_TRUE(cap.has("var=nog init error\n"));
    EXPECT_EQ(rvar_mgr_find(m, "ver"), &a);  // the first entry stays
    EXPECT_EQ(rvar_mgr_exist(m, "ver"), 1);
    EXPECT_EQ(rvar_mgr_exist(m, "nog"), 0);
    EXPECT_EQ(take_text(rvar_mgr_get(m, "ver")), "hello");
    EXPECT_EQ(rvar_mgr_get(m, "zz"), nullptr);
    EXPECT_EQ(take_text(rvar_mgr_show(m)), "show ver -- show version\n");
    str_array *names = rvar_mgr_names(m);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->count, 1);
    EXPECT_EQ(names->items[0], a.name);  // not copied
    str_array_free(names);
    EXPECT_EQ(rvar_mgr_free(m), 0);
}

TEST(VarMgr, CallRegistry)
{
    fvar_mgr *m = fvar_mgr_new();
    ASSERT_NE(m, nullptr);
    fvar_item f{"count", "count calls", call_count};
    fvar_item g{"other", "second", call_count};
    fvar_item nofn{"nofn", "none", nullptr};
    LogCapture cap;
    EXPECT_EQ(fvar_mgr_add(m, &f), 0);
    EXPECT_EQ(fvar_mgr_add(m, &g), 0);
    EXPECT_EQ(fvar_mgr_add(m, &nofn), -1);
    EXPECT_TRUE(cap.has("var=nofn init error\n"));
    g_calls = 0;
    char *argv[] = {(char *)"x", nullptr};
    int ctx;
    EXPECT_EQ(fvar_mgr_call(m, "count", &ctx, 1, argv), 13);
    EXPECT_EQ(fvar_mgr_call(m, "zz", &ctx, 1, argv), -12);
    EXPECT_EQ(g_calls, 1);  // nothing called for the unknown name
    EXPECT_EQ(take_text(fvar_mgr_show(m, "call")), "call count -- count calls\ncall other -- second\n");
    str_array *names = fvar_mgr_names(m);
    ASSERT_EQ(names->count, 2);
    EXPECT_STREQ(names->items[1], "other");
    str_array_free(names);
    fvar_mgr_free(m);
}

TEST(VarMgr, SetRegistryWithSetter)
{
    dvar_mgr *m = dvar_mgr_new();
    ASSERT_NE(m, nullptr);
    dvar_item lv = log_level();
    LogCapture cap;
    EXPECT_EQ(dvar_mgr_add(m, &lv), 0);
    dvar_item again = log_level();
    EXPECT_EQ(dvar_mgr_add(m, &again), -1);
    EXPECT_TRUE(cap.has("error: var=log.level already exists\n"));
    EXPECT_EQ(dvar_mgr_find(m, "log.level"), &lv);

    EXPECT_EQ(take_text(dvar_mgr_show(m)),
              "set log.level [verb|dbg|info|noti|warn|err|crit] -- Set log output level\n");
    char err[DVAR_ERR_SIZE] = "";
    EXPECT_EQ(dvar_mgr_set(m, "log.level", "warn", err), 0);
    EXPECT_STREQ(g_level, "warn");
    EXPECT_EQ(dvar_mgr_set(m, "log.level", "loud", err), -2);
    EXPECT_STREQ(err, "bad level loud");
    EXPECT_EQ(dvar_mgr_set(m, "no.such", "1", err), -12);
    EXPECT_STREQ(err, "The set variable 'no.such' does not exist");
    char out[DVAR_VALUE_SIZE];
    EXPECT_EQ(dvar_mgr_get(&lv, out), 0);
    EXPECT_STREQ(out, "warn");

    str_array *range = dvar_mgr_range(m, "log.level");
    ASSERT_NE(range, nullptr);
    ASSERT_EQ(range->count, 7);
    EXPECT_STREQ(range->items[0], "verb");
    EXPECT_STREQ(range->items[6], "crit");
    str_array_free(range);
    EXPECT_EQ(dvar_mgr_range(m, "zz"), nullptr);

    EXPECT_EQ(take_text(dvar_mgr_json(m)),
              "[{\"desc\":\"Set log output level\",\"name\":\"log.level\",\"value\":\"warn\","
              "\"type\":\"enum\",\"range\":\"verb/dbg/info/noti/warn/err/crit\"} ]");
    dvar_mgr_free(m);
}

// A variable whose typed value is 0 is still a typed variable: it registers,
// sets and reads like any other.
TEST(VarMgr, TypedValueZero)
{
    dvar_mgr *m = dvar_mgr_new();
    dvar_item zero{};
    zero.name = "n";
    zero.range = "";
    zero.desc = "a number";
    zero.value.type = VALUE2_INT;
    zero.value.v.i32 = 0;
    int target = 0;
    dvar_item ptr{};
    ptr.name = "p";
    ptr.desc = "through a pointer";
    ptr.value.type = VALUE2_INT_PTR;
    ptr.value.v.pint = &target;
    dvar_item none{};
    none.name = "none";
    dvar_item nullptr_int{};
    nullptr_int.name = "nullp";
    nullptr_int.value.type = VALUE2_INT_PTR;

    LogCapture cap;
    EXPECT_EQ(dvar_mgr_add(m, &zero), 0);
    EXPECT_EQ(dvar_mgr_add(m, &ptr), 0);
    EXPECT_EQ(dvar_mgr_add(m, &none), -1);
    EXPECT_TRUE(cap.has("var=none set error\n"));
    EXPECT_EQ(dvar_mgr_add(m, &nullptr_int), -1);

    char out[DVAR_VALUE_SIZE];
    EXPECT_EQ(dvar_mgr_get(&zero, out), 0);
    EXPECT_STREQ(out, "0");
    char err[DVAR_ERR_SIZE];
    EXPECT_EQ(dvar_mgr_set(m, "n", "12", err), 0);
    EXPECT_EQ(zero.value.v.i32, 12);
    EXPECT_EQ(dvar_mgr_set(m, "p", "-3", err), 0);
    EXPECT_EQ(target, -3);
    EXPECT_EQ(dvar_mgr_set(m, "p", "0", err), 0);
    EXPECT_EQ(dvar_mgr_get(&ptr, out), 0);
    EXPECT_STREQ(out, "0");

    // Neither a getter nor a typed value.
    EXPECT_EQ(dvar_mgr_get(&none, out), -1);
    EXPECT_STREQ(out, "error: not support");
    EXPECT_TRUE(cap.has("error: var.name none get=NULL error\n"));
    dvar_mgr_free(m);
}

TEST(VarMgr, DumpAndJsonEscape)
{
    dvar_mgr *m = dvar_mgr_new();
    EXPECT_EQ(take_text(dvar_mgr_json(m)), "[]");
    EXPECT_EQ(take_text(dvar_mgr_dump(m)), "");

    static char text[64];
    struct Text {
        static int set(const char *v, char *) { return str_safecopy(text, sizeof text, v); }
        static int get(char *out, size_t size) { return str_safecopy(out, size, text); }
    };
    dvar_item t{};
    t.name = "motd";
    t.range = "";
    t.desc = "say \"hi\"\\now";
    t.set = Text::set;
    t.get = Text::get;
    dvar_item n{};
    n.name = "n";
    n.range = "";
    n.desc = "number";
    n.value.type = VALUE2_INT;
    n.value.v.i32 = 7;
    ASSERT_EQ(dvar_mgr_add(m, &t), 0);
    ASSERT_EQ(dvar_mgr_add(m, &n), 0);
    char err[DVAR_ERR_SIZE];
    ASSERT_EQ(dvar_mgr_set(m, "motd", "a b\t\"c\"\n", err), 0);

    EXPECT_EQ(take_text(dvar_mgr_dump(m)), "motd='a b\t\"c\"\n'\nn=7\n");
    EXPECT_EQ(take_text(dvar_mgr_json(m)),
              "[{\"desc\":\"say \\\"hi\\\"\\\\now\",\"name\":\"motd\",\"value\":\"a b\\t\\\"c\\\"\\n\","
              "\"type\":\"string\"},"
              "{\"desc\":\"number\",\"name\":\"n\",\"value\":\"7\",\"type\":\"string\"} ]");
    str_array *names = dvar_mgr_names(m);
    ASSERT_EQ(names->count, 2);
    str_array_free(names);
    dvar_mgr_free(m);
}

TEST(VarMgr, AllocationFailures)
{
    for (long n = 0; n < 6; n++) {
        AllocFail fail(n);
        dvar_mgr *m = dvar_mgr_new();
        if (!m)
            continue;
        dvar_item lv = log_level();
        dvar_mgr_add(m, &lv);
        os_free(dvar_mgr_json(m));
        os_free(dvar_mgr_show(m));
        os_free(dvar_mgr_dump(m));
        dvar_mgr_free(m);
    }
}
