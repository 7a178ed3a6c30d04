#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/string/path.h"
#include "support/log_capture.h"
#include "support/text.h"

namespace {

// Getter over a fixed table; counts its calls.
struct table_vars {
    std::map<std::string, std::string> vars;
    int calls = 0;
};

char *table_get(const char *name, void *arg)
{
    auto *t = (table_vars *)arg;
    t->calls++;
    auto it = t->vars.find(name);
    return it == t->vars.end() ? nullptr : os_strdup(it->second.c_str());
}

std::string take(char *s)
{
    EXPECT_NE(s, nullptr);
    return take_text(s);
}

struct expand_case {
    const char *in;
    const char *out;
};

} // namespace

TEST(ExpandVars, DollarForms)
{
    table_vars t{{{"A", "1"}, {"B", "22"}, {"HOME", "/h"}, {"a-b", "dash"}}};
    const expand_case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"${HOME}/x", "/h/x"},
        {"$HOME/x", "/h/x"},
        {"$A$B", "122"},
        {"x$A", "x1"},
        {"${A}${B}", "122"},
        {"${}", ""},
        {"a${}b", "ab"},
        {"$/", "/"},
        {"$", ""},
        {"x$", "x"},
        {"$$A", "1"},
        {"$A-$B:$A=$B\\", "1-22:1=22\\"},
        {"${a-b}", "dash"},
        {"$A.txt", "${A.txt}"},
        {"${NOPE}/x", "${NOPE}/x"},
        {"$A{B}", "122"},
    };
    LogCapture cap;
    for (const auto &c : cases)
        EXPECT_EQ(take(str_expand_vars_imp(c.in, table_get, &t)), c.out) << c.in;
}

TEST(ExpandVars, MissingAndUnclosed)
{
    table_vars t{{{"A", "1"}}};
    LogCapture cap;
    EXPECT_EQ(take(str_expand_vars_imp("${NOPE}/x", table_get, &t)), "${NOPE}/x");
    EXPECT_EQ(cap.count("[${NOPE}/x] var=[NOPE] get_failed"), 1u) << cap.text();
    EXPECT_EQ(cap.lines().at(0).level, 3);
    cap.clear();
    EXPECT_EQ(take(str_expand_vars_imp("a${HOME", table_get, &t)), "a${HOME");
    EXPECT_EQ(cap.count("[a${HOME] syntax error"), 1u) << cap.text();
    EXPECT_EQ(t.calls, 1);
}

TEST(ExpandVars, Environment)
{
    setenv("ZV_TEST_VAR", "/zv/home", 1);
    unsetenv("ZV_TEST_NOPE");
    LogCapture cap;
    EXPECT_EQ(take(str_expand_env("${ZV_TEST_VAR}/x")), "/zv/home/x");
    EXPECT_EQ(take(str_expand_env("$ZV_TEST_VAR/x")), "/zv/home/x");
    EXPECT_EQ(take(str_expand_env("${ZV_TEST_NOPE}/x")), "${ZV_TEST_NOPE}/x");
    EXPECT_EQ(cap.count("get_failed"), 1u);

    char out[16];
    EXPECT_STREQ(str_expand_env_buf("${ZV_TEST_VAR}/x", out, sizeof out), "/zv/home/x");
    char exact[11];
    EXPECT_STREQ(str_expand_env_buf("${ZV_TEST_VAR}/x", exact, sizeof exact), "/zv/home/x");
    char short_by_one[10];
    EXPECT_STREQ(str_expand_env_buf("${ZV_TEST_VAR}/x", short_by_one, sizeof short_by_one), "");
}

TEST(ExpandVars, Wildcard)
{
    EXPECT_EQ(take(str_vars_to_wildcard("log_${date}.txt")), "log_?*.txt");
    EXPECT_EQ(take(str_vars_to_wildcard("$a-$b")), "?*-?*");
    char out[16];
    EXPECT_STREQ(str_vars_to_wildcard_buf("log_${date}.txt", out, sizeof out), "log_?*.txt");
}

TEST(ExpandVars, Percent)
{
    table_vars t{{{"PATH", "/bin"}, {"A", "1"}}};
    const expand_case cases[] = {
        {"%PATH%", "/bin"},
        {"%%", ""},
        {"a%%b", "ab"},
        {"x%A%y%A%", "x1y1"},
        {"%NOPE%", "%NOPE%"},
        {"%A", "%A"},
        {"50%", "50%"},
        {"", ""},
        {"%A%%", "1%"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(take(str_expand_pct_vars(c.in, table_get, &t)), c.out) << c.in;

    setenv("ZV_TEST_PCT", "v", 1);
    EXPECT_EQ(take(str_expand_env_pct("<%ZV_TEST_PCT%>")), "<v>");
    char out[4];
    EXPECT_STREQ(str_expand_env_pct_buf("<%ZV_TEST_PCT%>", out, sizeof out), "<v>");
    LogCapture cap;
    EXPECT_STREQ(str_expand_env_pct_buf("<%ZV_TEST_PCT%>!", out, sizeof out), "");
}

TEST(ExpandVars, RunsAndNamesBeyondTheWorkingSize)
{
    // Plain runs and names of 4096 characters and more are carried whole.
    table_vars t;
    std::string longname(5000, 'N');
    t.vars[longname] = "V";
    t.vars["A"] = "1";
    for (size_t n : {4095u, 4096u, 4097u, 10000u}) {
        std::string run(n, 'r');
        EXPECT_EQ(take(str_expand_vars_imp(run.c_str(), table_get, &t)), run);
        EXPECT_EQ(take(str_expand_vars_imp((run + "$A").c_str(), table_get, &t)), run + "1");
        EXPECT_EQ(take(str_expand_pct_vars((run + "%A%" + run).c_str(), table_get, &t)), run + "1" + run);
    }
    EXPECT_EQ(take(str_expand_vars_imp(("${" + longname + "}!").c_str(), table_get, &t)), "V!");
    EXPECT_EQ(take(str_expand_vars_imp(("$" + longname + "/").c_str(), table_get, &t)), "V/");
    EXPECT_EQ(take(str_expand_pct_vars(("%" + longname + "%").c_str(), table_get, &t)), "V");
    LogCapture cap;
    std::string missing(6000, 'M');
    EXPECT_EQ(take(str_expand_vars_imp(("${" + missing + "}").c_str(), table_get, &t)), "${" + missing + "}");
    EXPECT_EQ(take(str_expand_vars_imp(("${" + missing).c_str(), table_get, &t)), "${" + missing);
    EXPECT_EQ(take(str_expand_pct_vars(("%" + missing + "%").c_str(), table_get, &t)), "%" + missing + "%");
    EXPECT_EQ(take(str_expand_pct_vars(("%" + missing).c_str(), table_get, &t)), "%" + missing);
}

TEST(ExpandVars, MemoryFailureGivesNull)
{
    table_vars t{{{"A", "1"}}};
    AllocFail fail(0, -1);
    EXPECT_EQ(str_expand_vars_imp("x$A", table_get, &t), nullptr);
    EXPECT_EQ(str_expand_pct_vars("x%A%", table_get, &t), nullptr);
}
