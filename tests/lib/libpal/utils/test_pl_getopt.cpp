#include <getopt.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "libpal/utils/pl_getopt.h"
#include "support/env_var.h"

namespace {

// An argument vector that owns its texts; the parser may reorder `ptrs`.
struct Argv {
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> v) : store(std::move(v))
    {
        for (auto &s : store)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store.size()); }
    char **argv() { return ptrs.data(); }
    std::vector<std::string> order() const
    {
        std::vector<std::string> o;
        for (int i = 0; i < argc(); i++)
            o.emplace_back(ptrs[i]);
        return o;
    }
};

struct Step {
    int r;
    int optind;
    std::string optarg;  // "(null)" when NULL
    int optopt;          // only meaningful after '?' or ':'
    int longind;
    bool operator==(const Step &o) const
    {
        bool err = r == '?' || r == ':';
        return r == o.r && optind == o.optind && optarg == o.optarg && (!err || optopt == o.optopt) &&
               longind == o.longind;
    }
};

std::ostream &operator<<(std::ostream &os, const Step &s)
{
    return os << "{r=" << s.r << " optind=" << s.optind << " optarg=" << s.optarg << " optopt=" << s.optopt
              << " longind=" << s.longind << "}";
}

enum Mode { SHORT, LONG, LONG_ONLY };

int g_flag;

const pl_option kLong[] = {
    {"verbose", pl_no_argument, nullptr, 'v'},
    {"value", pl_required_argument, nullptr, 'V'},
    {"vertical", pl_optional_argument, nullptr, 't'},
    {"output", pl_required_argument, nullptr, 'o'},
    {"out", pl_no_argument, nullptr, 'O'},
    {"flag", pl_no_argument, &g_flag, 7},
    {"color", pl_optional_argument, nullptr, 'C'},
    {"colour", pl_optional_argument, nullptr, 'C'},
    {nullptr, 0, nullptr, 0},
};

std::vector<option> glibc_table(const pl_option *t)
{
    std::vector<option> v;
    for (; t->name; t++)
        v.push_back(option{t->name, t->has_arg, t->flag, t->val});
    v.push_back(option{nullptr, 0, nullptr, 0});
    return v;
}

std::string arg_text(const char *p) { return p ? p : "(null)"; }

std::vector<Step> run_pl(Mode mode, const char *opts, Argv &a, pl_getopt_state *st = nullptr)
{
    pl_getopt_state local;
    if (!st) {
        pl_getopt_init(&local);
        local.opterr = 0;
        st = &local;
    }
    std::vector<Step> out;
    for (int guard = 0; guard < 64; guard++) {
        int li = -1;
        int r = mode == SHORT  ? pl_getopt(st, a.argc(), a.argv(), opts)
                : mode == LONG ? pl_getopt_long(st, a.argc(), a.argv(), opts, kLong, &li)
                               : pl_getopt_long_only(st, a.argc(), a.argv(), opts, kLong, &li);
        out.push_back({r, st->optind, arg_text(st->optarg), st->optopt, li});
        if (r == -1)
            break;
    }
    return out;
}

std::vector<Step> run_glibc(Mode mode, const char *opts, Argv &a)
{
    auto table = glibc_table(kLong);
    optind = 0;
    opterr = 0;
    std::vector<Step> out;
    for (int guard = 0; guard < 64; guard++) {
        int li = -1;
        int r = mode == SHORT  ? getopt(a.argc(), a.argv(), opts)
                : mode == LONG ? getopt_long(a.argc(), a.argv(), opts, table.data(), &li)
                               : getopt_long_only(a.argc(), a.argv(), opts, table.data(), &li);
        out.push_back({r, optind, arg_text(optarg), optopt, li});
        if (r == -1)
            break;
    }
    return out;
}

struct OracleCase {
    Mode mode;
    const char *opts;
    std::vector<std::string> args;
    bool posix;
};

}  // namespace

// Results, indexes, arguments and the final order of the vector agree with the
// C library's getopt family on the behaviour both share.
TEST(PlGetopt, AgreesWithGlibc)
{
    const std::vector<OracleCase> cases = {
        {SHORT, "h", {"cmd", "-h", "x"}, false},
        {SHORT, "a:", {"cmd", "x", "-a", "1", "y"}, false},
        {SHORT, "a:", {"cmd", "x", "-a", "1", "y"}, true},
        {SHORT, "a:b", {"cmd", "x", "-ba1", "y", "-b", "--", "-a", "z"}, false},
        {SHORT, "a:b", {"cmd", "p", "q", "-b", "r", "-a", "s", "t", "u", "-b", "v"}, false},
        {SHORT, "ab::c:", {"cmd", "-b", "-bval", "-c", "x", "-cy"}, false},
        {SHORT, "ab::c:", {"cmd", "-b", "val", "-c"}, false},
        {SHORT, ":a:", {"cmd", "-a"}, false},
        {SHORT, "+a", {"cmd", "x", "-a"}, false},
        {SHORT, "+a", {"cmd", "-a", "x", "-a"}, false},
        {SHORT, "-a", {"cmd", "x", "-a", "y"}, false},
        {SHORT, "-:a:", {"cmd", "x", "-a"}, false},
        {SHORT, "ab", {"cmd", "-z", "-a", "-:"}, false},
        {SHORT, "abc", {"cmd", "-abc", "x", "-cab", "-", "-a"}, false},
        {SHORT, "h", {"cmd", "--", "-h"}, false},
        {SHORT, "h", {"cmd", "x", "--", "-h"}, false},
        {SHORT, "h", {"cmd", "x", "y", "-h", "--", "-h", "z"}, false},
        {SHORT, "h", {"cmd"}, false},
        {LONG, "v", {"cmd", "--verb", "x", "--value=3", "--value", "4", "--out", "--outp", "f"}, false},
        {LONG, "", {"cmd", "--ve", "--verbose=1", "--value"}, false},
        {LONG, "", {"cmd", "--nope", "--nope=1", "--flag", "--vertical", "x", "--vertical=y"}, false},
        {LONG, "", {"cmd", "--col", "--col=r", "--", "--verbose"}, false},
        {LONG, ":", {"cmd", "--value"}, false},
        {LONG, "ab", {"cmd", "x", "-ab", "--verbose", "y"}, true},
        {LONG_ONLY, "abv", {"cmd", "-verbose", "-v", "-out", "-ab", "-verb=2", "-col"}, false},
        {LONG_ONLY, "o:", {"cmd", "-o", "f", "-output", "g", "-nope", "--nope"}, false},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + " opts=" + c.opts);
        EnvVar env("POSIXLY_CORRECT", c.posix ? "1" : nullptr);
        Argv mine(c.args), theirs(c.args);
        g_flag = 0;
        auto a = run_pl(c.mode, c.opts, mine);
        int flag_mine = g_flag;
        g_flag = 0;
        auto b = run_glibc(c.mode, c.opts, theirs);
        EXPECT_EQ(a, b);
        EXPECT_EQ(mine.order(), theirs.order());
        EXPECT_EQ(flag_mine, g_flag);
    }
}

TEST(PlGetopt, DescribedExamples)
{
    EnvVar env("POSIXLY_CORRECT", nullptr);
    {
        Argv a({"cmd", "-h", "x"});
        auto s = run_pl(SHORT, "h", a);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].r, 'h');
        EXPECT_EQ(s[1].r, -1);
        EXPECT_EQ(s[1].optind, 2);
    }
    {
        Argv a({"cmd", "x", "-a", "1", "y"});
        auto s = run_pl(SHORT, "a:", a);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].r, 'a');
        EXPECT_EQ(s[0].optarg, "1");
        EXPECT_EQ(s[1].r, -1);
        EXPECT_EQ(s[1].optind, 3);
        EXPECT_EQ(a.order(), (std::vector<std::string>{"cmd", "-a", "1", "x", "y"}));
    }
    {
        EnvVar posix("POSIXLY_CORRECT", "1");
        Argv a({"cmd", "x", "-a", "1", "y"});
        auto s = run_pl(SHORT, "a:", a);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].r, -1);
        EXPECT_EQ(s[0].optind, 1);
    }
    {
        Argv a({"cmd", "--", "-h"});
        auto s = run_pl(SHORT, "h", a);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].optind, 2);
    }
    {
        Argv a({"cmd", "x", "-a", "y"});
        auto s = run_pl(SHORT, "-a", a);
        std::vector<std::pair<int, std::string>> got;
        for (auto &st : s)
            got.emplace_back(st.r, st.optarg);
        EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                           {1, "x"}, {'a', "(null)"}, {1, "y"}, {-1, "(null)"}}));
    }
    pl_getopt_state st;
    pl_getopt_init(&st);
    char *none[] = {nullptr};
    EXPECT_EQ(pl_getopt(&st, 0, none, "h"), -1);
}

TEST(PlGetopt, InitAndNew)
{
    pl_getopt_state st;
    memset(&st, 0x5a, sizeof st);
    pl_getopt_init(&st);
    EXPECT_EQ(st.optarg, nullptr);
    EXPECT_EQ(st.optind, 1);
    EXPECT_EQ(st.opterr, 1);
    EXPECT_EQ(st.optopt, '?');
    EXPECT_EQ(st.nextchar, nullptr);
    EXPECT_EQ(st.initialized, 0);
    pl_getopt_state *h = pl_getopt_new();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->optind, 1);
    EXPECT_EQ(h->optopt, '?');
    pl_getopt_free(h);
}

// optind 0 re-initialises, so one state parses several vectors one after the
// other, and the ordering is chosen anew each time.
TEST(PlGetopt, ResetReusesState)
{
    EnvVar env("POSIXLY_CORRECT", nullptr);
    pl_getopt_state st;
    pl_getopt_init(&st);
    Argv a({"cmd", "-abc", "x"});
    EXPECT_EQ(pl_getopt(&st, a.argc(), a.argv(), "abc"), 'a');  // stop mid-cluster
    st.optind = 0;
    Argv b({"cmd", "x", "-b"});
    auto s = run_pl(SHORT, "+b", b, &st);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].r, -1);
    EXPECT_EQ(s[0].optind, 1);
    st.optind = 0;
    s = run_pl(SHORT, "b", b, &st);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].r, 'b');
}

// Mode markers are not options even after the first call.
TEST(PlGetopt, ModeMarkersAreNotOptions)
{
    EnvVar env("POSIXLY_CORRECT", nullptr);
    Argv a({"cmd", "-a", "-+", "--"});
    pl_getopt_state st;
    pl_getopt_init(&st);
    st.opterr = 0;
    EXPECT_EQ(pl_getopt(&st, a.argc(), a.argv(), "+a"), 'a');
    EXPECT_EQ(pl_getopt(&st, a.argc(), a.argv(), "+a"), '?');
    EXPECT_EQ(st.optopt, '+');
}

// An index moved behind the vector by the caller ends the parse instead of
// reading past the vector.
TEST(PlGetopt, IndexOutsideVectorEnds)
{
    Argv a({"cmd", "-h"});
    pl_getopt_state st;
    pl_getopt_init(&st);
    st.optind = 7;
    EXPECT_EQ(pl_getopt(&st, a.argc(), a.argv(), "h"), -1);
    st.optind = -3;
    st.initialized = 1;
    EXPECT_EQ(pl_getopt(&st, a.argc(), a.argv(), "h"), -1);
}

// Without a long table "W;" cannot look words up: -W is a plain option.
TEST(PlGetopt, WordOptionWithoutLongTableIsPlain)
{
    Argv a({"cmd", "-W", "x"});
    pl_getopt_state st;
    pl_getopt_init(&st);
    EXPECT_EQ(pl_getopt(&st, a.argc(), a.argv(), "W;"), 'W');
    EXPECT_EQ(st.optarg, nullptr);
}

TEST(PlGetopt, WordOption)
{
    EnvVar env("POSIXLY_CORRECT", nullptr);
    struct Case {
        std::vector<std::string> args;
        int r;
        std::string optarg;
        int optind;
    } cases[] = {
        {{"cmd", "-W", "value=3"}, 'V', "3", 3},
        {{"cmd", "-Wvalue", "4"}, 'V', "4", 3},
        {{"cmd", "-W", "verbose"}, 'v', "(null)", 3},
        {{"cmd", "-W", "zzz", "y"}, 'W', "zzz", 3},
        {{"cmd", "-Wve", "y"}, '?', "ve", 2},    // ambiguous: the next element stays
        {{"cmd", "-W", "ve", "y"}, '?', "ve", 3},
        {{"cmd", "-W", "ve"}, '?', "ve", 3},
        {{"cmd", "-W"}, '?', "(null)", 2},
        {{"cmd", "-W", "value"}, '?', "value", 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        Argv a(c.args);
        pl_getopt_state st;
        pl_getopt_init(&st);
        st.opterr = 0;
        int li = -1;
        EXPECT_EQ(pl_getopt_long(&st, a.argc(), a.argv(), "W;", kLong, &li), c.r);
        EXPECT_EQ(arg_text(st.optarg), c.optarg);
        EXPECT_EQ(st.optind, c.optind);
        // The parse goes on from there without skipping anything.
        int r;
        while ((r = pl_getopt_long(&st, a.argc(), a.argv(), "W;", kLong, &li)) != -1) {
        }
        EXPECT_LE(st.optind, a.argc());
    }
}

TEST(PlGetopt, ExchangeKeepsBlockOrder)
{
    for (int nonopts = 0; nonopts <= 4; nonopts++) {
        for (int opts = 0; opts <= 5; opts++) {
            std::vector<std::string> v{"cmd"};
            for (int i = 0; i < nonopts; i++)
                v.push_back("n" + std::to_string(i));
            for (int i = 0; i < opts; i++)
                v.push_back("o" + std::to_string(i));
            Argv a(v);
            pl_getopt_state st;
            pl_getopt_init(&st);
            st.first_nonopt = 1;
            st.last_nonopt = 1 + nonopts;
            st.optind = 1 + nonopts + opts;
            pl_getopt_exchange(&st, a.argv());
            std::vector<std::string> want{"cmd"};
            for (int i = 0; i < opts; i++)
                want.push_back("o" + std::to_string(i));
            for (int i = 0; i < nonopts; i++)
                want.push_back("n" + std::to_string(i));
            EXPECT_EQ(a.order(), want) << nonopts << " " << opts;
            EXPECT_EQ(st.first_nonopt, 1 + opts);
            EXPECT_EQ(st.last_nonopt, st.optind);
        }
    }
}

TEST(PlGetopt, Messages)
{
    const std::string ind(11, '\t');
    struct Case {
        Mode mode;
        const char *opts;
        std::vector<std::string> args;
        bool posix;
        int opterr;
        int r;
        std::string msg;
    } cases[] = {
        {SHORT, "h", {"cmd", "-x"}, false, 1, '?', "cmd: invalid option -- x\n"},
        {SHORT, "h", {"cmd", "-x"}, true, 1, '?', "cmd: illegal option -- x\n"},
        {SHORT, "h", {"cmd", "-:"}, false, 1, '?', "cmd: invalid option -- :\n"},
        {SHORT, "h", {"cmd", "-x"}, false, 0, '?', ""},
        {SHORT, ":h", {"cmd", "-x"}, false, 1, '?', ""},
        {SHORT, "a:", {"cmd", "-a"}, false, 1, '?', "cmd: option requires an argument -- a\n"},
        {SHORT, ":a:", {"cmd", "-a"}, false, 1, ':', ""},
        {SHORT, "+:a:", {"cmd", "-a"}, false, 1, ':', "cmd: option requires an argument -- a\n"},
        {LONG, "", {"cmd", "--ve"}, false, 1, '?', "cmd: option `--ve' is ambiguous\n"},
        {LONG, "", {"cmd", "--verbose=1"}, false, 1, '?',
         ind + "  cmd: option `--verbose' doesn't allow an argument\n"},
        {LONG_ONLY, "", {"cmd", "-verbose=1"}, false, 1, '?',
         ind + "  cmd: option `-verbose' doesn't allow an argument\n"},
        {LONG, "", {"cmd", "--value"}, false, 1, '?', "cmd: option `--value' requires an argument\n"},
        {LONG, ":", {"cmd", "--value"}, false, 1, ':', ""},
        {LONG, "", {"cmd", "--nope=3"}, false, 1, '?', "cmd: unrecognized option `--nope=3'\n"},
        {LONG_ONLY, "", {"cmd", "-nope"}, false, 1, '?', "cmd: unrecognized option `-nope'\n"},
        {LONG_ONLY, "", {"cmd", "-col"}, false, 1, '?', "cmd: option `-col' is ambiguous\n"},
        {LONG, "W;", {"cmd", "-W", "ve"}, false, 1, '?', "cmd: option `-W ve' is ambiguous\n"},
        {LONG, "W;", {"cmd", "-Wverbose=1"}, false, 1, '?',
         ind + "  cmd: option `-W verbose' doesn't allow an argument\n"},
        {LONG, "W;", {"cmd", "-W", "value"}, false, 1, '?', "cmd: option `value' requires an argument\n"},
        {LONG, "W;", {"cmd", "-W"}, false, 1, '?', "cmd: option requires an argument -- W\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.opts) + " " + c.args[1]);
        EnvVar env("POSIXLY_CORRECT", c.posix ? "1" : nullptr);
        Argv a(c.args);
        pl_getopt_state st;
        pl_getopt_init(&st);
        st.opterr = c.opterr;
        int li;
        testing::internal::CaptureStderr();
        int r = c.mode == SHORT  ? pl_getopt(&st, a.argc(), a.argv(), c.opts)
                : c.mode == LONG ? pl_getopt_long(&st, a.argc(), a.argv(), c.opts, kLong, &li)
                                 : pl_getopt_long_only(&st, a.argc(), a.argv(), c.opts, kLong, &li);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(err, c.msg);
    }
}
