// Running lines: lists, comments, the last-command repeat, aliases,
// assignments, dispatch, and the reply of every command.
#include <string>

#include "libsh/alias.h"
#include "libsh/libsh.h"
#include "libsh/unsetenv.h"
#include "sh_fixture.h"
#include "support/log_capture.h"

namespace {

using ExecTest = ShellTest;

std::string help_listing_start()
{
    return std::string("show      \tShow the status of the program\n");
}

TEST_F(ExecTest, ListRunsEachPartAndEndsEachReply)
{
    EXPECT_EQ(s.run("echo a; echo b"), 0);
    EXPECT_EQ(s.text(), "a\nb\n");
    EXPECT_EQ(s.marks(), 2u);

    EXPECT_EQ(s.run("echo 'a;b'"), 0) << "a ';' inside quotes does not split";
    EXPECT_EQ(s.text(), "a;b\n");
    EXPECT_EQ(s.marks(), 1u);

    EXPECT_EQ(s.run(" ; ;echo c;; "), 0) << "empty parts are dropped";
    EXPECT_EQ(s.text(), "c\n");
    EXPECT_EQ(s.marks(), 1u);
}

TEST_F(ExecTest, ListStopsAtTheFirstNegativeResult)
{
    EXPECT_EQ(s.run("echo a; nosuch; echo b"), -12);
    EXPECT_EQ(s.text(), "a\ncommand not found: [nosuch]\nType `help` to learn how to use prompt\n");
    EXPECT_EQ(s.marks(), 2u);
}

TEST_F(ExecTest, CommentsRunNothingAndSendNoMark)
{
    EXPECT_EQ(s.run("# echo a"), 0);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.run("echo x; # note"), 0);
    EXPECT_EQ(s.text(), "x\n");
    EXPECT_EQ(s.marks(), 1u);
}

TEST_F(ExecTest, OpenQuoteFailsWithAReplyAndForgetsTheLastCommand)
{
    ASSERT_EQ(s.run("echo a"), 0);
    EXPECT_EQ(s.run("echo 'a"), -1);
    EXPECT_NE(s.text().find("quote is not closed"), std::string::npos) << s.text();
    EXPECT_EQ(s.marks(), 1u) << "a pipe or TCP client must not wait for ever";
    EXPECT_EQ(s.run(""), 0);
    EXPECT_EQ(s.out, std::string(1, '\0')) << "nothing left to repeat";
}

TEST_F(ExecTest, EmptyLineRepeatsTheLastCommand)
{
    EXPECT_EQ(s.run(""), 0);
    EXPECT_EQ(s.out, std::string(1, '\0')) << "no last command: the mark alone";

    ASSERT_EQ(s.run("help"), 0);
    const std::string first = s.out;
    EXPECT_EQ(s.run("   "), 0);
    EXPECT_EQ(s.out, first);

    EXPECT_EQ(s.run("nosuch"), -12);
    EXPECT_EQ(s.run(""), 0);
    EXPECT_EQ(s.out, std::string(1, '\0')) << "a command that was not found is not repeated";
}

TEST_F(ExecTest, LineOf4096BytesIsRefusedNotTakenForAnEmptyOne)
{
    ASSERT_EQ(s.run("echo last"), 0);
    const std::string longest = "echo " + std::string(4090, 'x');  // 4095 bytes: allowed
    EXPECT_EQ(s.run(longest), 0);
    EXPECT_EQ(s.text(), std::string(4090, 'x') + "\n");

    for (size_t len : {4096u, 5000u, 9000u}) {
        EXPECT_EQ(s.run("echo " + std::string(len - 5, 'y')), -1) << len;
        EXPECT_EQ(s.text().find("echo"), std::string::npos);
        EXPECT_NE(s.text().find("at most 4095"), std::string::npos) << s.text();
        EXPECT_EQ(s.text().find("yyy"), std::string::npos) << "neither run nor the last command repeated";
        EXPECT_EQ(s.marks(), 1u);
    }
}

TEST_F(ExecTest, AssignmentSetsAVariableAndSendsNoMark)
{
    EXPECT_EQ(s.run("ZV_T1=1"), 0);
    EXPECT_EQ(s.out, "");
    EXPECT_STREQ(envv_get("ZV_T1"), "1");
    EXPECT_EQ(s.run("ZV_T2= 1"), 0);
    EXPECT_STREQ(envv_get("ZV_T2"), " 1");
    ASSERT_EQ(s.run("env"), 0);
    EXPECT_NE(s.text().find("ZV_T1=1\n"), std::string::npos);

    for (const char *line : {"ZV_T3 = 1", "ZV_T3==1", "=1", "ZV_T3="}) {
        EXPECT_EQ(s.run(line), -12) << line;
        EXPECT_EQ(s.text().rfind("command not found: [", 0), 0u) << line;
        EXPECT_EQ(envv_get("ZV_T3"), nullptr);
    }
}

TEST(EnvvAssign, NameAndValueBounds)
{
    struct Case {
        std::string text;
        int result;
    };
    const std::string n255(255, 'n'), v255(255, 'v');
    const Case cases[] = {
        {"A=b", 0},          {n255 + "=v", 0},   {"A=" + v255, 0},      {n255 + "n=v", -1},
        {"A=" + v255 + "v", -1}, {"A B=c", -1},  {"A\tB=c", -1},        {"A=b=c", -1},
        {"A", -1},           {"=b", -1},         {"A=", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(envv_assign(c.text.c_str()), c.result) << c.text.substr(0, 20);
    envv_free();
}

TEST(Envv, FindSetGrowAndUnsetKeepOrder)
{
    const char *env[] = {"A=1", "AB=2", "B=3", nullptr};
    ASSERT_EQ(init_envv(const_cast<char **>(env)), 3);
    EXPECT_EQ(envv_find("AB"), 1) << "the entry beginning with the name and '='";
    EXPECT_EQ(envv_find("C"), 3);
    EXPECT_STREQ(envv_get("B"), "3");
    EXPECT_EQ(envv_get("A="), nullptr);
    ASSERT_EQ(envv_set("A", "x"), 0);
    ASSERT_EQ(envv_set("C", nullptr), 0);
    EXPECT_EQ(envv_count(), 4);
    EXPECT_STREQ(envv_list()[0], "A=x");
    EXPECT_STREQ(envv_list()[3], "C=");
    EXPECT_EQ(envv_unset("AB"), 0);
    EXPECT_EQ(envv_unset("AB"), -1);
    EXPECT_STREQ(envv_list()[1], "B=3");
    EXPECT_STREQ(envv_list()[2], "C=");
    EXPECT_EQ(envv_list()[3], nullptr);
    char **grown = envv_grow(5);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(envv_count(), 3);
    EXPECT_EQ(grown[3], nullptr);
    envv_free();
    EXPECT_EQ(envv_list(), nullptr);
}

TEST_F(ExecTest, AliasExpandsOnceAndKeepsTheRest)
{
    EXPECT_EQ(s.run("sc -h"), 0) << "show config -h: show with two arguments lists the items";
    EXPECT_EQ(s.text().rfind("Show the status of the program\n", 0), 0u) << s.text();

    ASSERT_EQ(s.run("alias zz1=zz2 zz2=help"), 0);
    EXPECT_EQ(s.run("zz1"), -12) << "the value's first word is not expanded again";
    EXPECT_EQ(s.text().rfind("command not found: [zz2]", 0), 0u);
    EXPECT_EQ(s.run("zz2"), 0);

    ASSERT_EQ(s.run("alias say='echo said'"), 0);
    EXPECT_EQ(s.run("say more"), 0);
    EXPECT_EQ(s.text(), "said more\n");
}

TEST_F(ExecTest, AliasExpansionTooLongIsRefused)
{
    ASSERT_EQ(alias_set("big", ("echo " + std::string(4000, 'b')).c_str()), 0);
    EXPECT_EQ(s.run("big " + std::string(100, 'c')), -1);
    EXPECT_NE(s.text().find("too long"), std::string::npos) << s.text().substr(0, 80);
    EXPECT_EQ(s.text().find("bbb"), std::string::npos);
    EXPECT_EQ(s.marks(), 1u);
}

TEST_F(ExecTest, DefaultAliasesAndTheBucketOrder)
{
    EXPECT_EQ(alias_hash("a"), ((97u << 4) + 97u) % 39u);
    EXPECT_EQ(alias_hash("sc"), ((115u << 4) + 115u + 99u) % 39u);
    EXPECT_EQ(alias_hash("\xff"), ((255u << 4) + 255u) % 39u) << "bytes are unsigned";
    ASSERT_EQ(s.run("alias"), 0);
    // Buckets in order, each chain from its head.
    struct Row {
        const char *name, *value;
    };
    const Row rows[] = {{"a", "alias"}, {"c", "call"}, {"e", "exit"}, {"s", "show"}, {"q", "quit"},
                        {"sc", "show config"}, {"sd", "show dvar"}, {"si", "show info"},
                        {"sl", "show llog"}, {"sm", "show memory"}};
    std::vector<std::pair<uint32_t, std::string>> want;
    int seq = 0;
    for (const Row &r : rows) {
        std::string v = strchr(r.value, ' ') ? "'" + std::string(r.value) + "'" : r.value;
        want.push_back({alias_hash(r.name) * 100 + seq++, std::string(r.name) + "=" + v + "\n"});
    }
    std::sort(want.begin(), want.end());
    std::string listing;
    for (auto &w : want)
        listing += w.second;
    EXPECT_EQ(s.text(), listing);
}

TEST_F(ExecTest, AliasAndUnaliasCommands)
{
    EXPECT_EQ(s.run("alias ll=help"), 0);
    EXPECT_EQ(s.run("alias ll"), 0);
    EXPECT_EQ(s.text(), "ll=help\n");
    EXPECT_EQ(s.run("ll"), 0);
    EXPECT_EQ(s.text().rfind(help_listing_start(), 0), 0u);
    EXPECT_EQ(s.run("alias nosuch"), 1);
    EXPECT_EQ(s.text(), "nosuch not found\n");
    EXPECT_EQ(s.run("alias -h"), 0);
    EXPECT_EQ(s.text(), "");
    EXPECT_EQ(s.run("unalias ll nosuch"), 1);
    EXPECT_EQ(s.text(), "nosuch not found\n");
    EXPECT_EQ(alias_get("ll"), nullptr);
    EXPECT_EQ(s.run("unalias -a"), 0);
    EXPECT_EQ(s.run("alias"), 0);
    EXPECT_EQ(s.text(), "");
    EXPECT_EQ(s.run("e"), -12) << "the default aliases are gone";
}

int app_echo_calls;
int app_cmd(libsh_ctx *ctx, int argc, char **argv)
{
    app_echo_calls++;
    ctx->printf(ctx->conn, "app %d\n", argc);
    return 7;
}

const libsh_cmd k_app_table[] = {
    {"appcmd", app_cmd, nullptr, "An application command"},
    {"echo", app_cmd, nullptr, "Shadowed by the builtin"},
    {nullptr, nullptr, nullptr, nullptr},
};

TEST_F(ExecTest, ApplicationTableAndABuiltinOfTheSameName)
{
    libsh_set_app_cmds(k_app_table);
    app_echo_calls = 0;
    EXPECT_EQ(s.run("appcmd x y"), 7);
    EXPECT_EQ(s.text(), "app 3\n");
    EXPECT_EQ(s.run("echo hi"), 0);
    EXPECT_EQ(s.text(), "hi\n");
    EXPECT_EQ(app_echo_calls, 1);
    EXPECT_STREQ(libsh_cmd_help("echo"), "Echo the STRING(s) to output");
    EXPECT_STREQ(libsh_cmd_help("appcmd"), "An application command");
    EXPECT_STREQ(libsh_cmd_help("nosuch"), "get cmd help failed");
    EXPECT_EQ(libsh_cmd_func("appcmd"), app_cmd);
    ASSERT_EQ(s.run("help"), 0);
    EXPECT_EQ(s.text().rfind("appcmd    \tAn application command\necho      \tShadowed by the builtin\nshow", 0), 0u);
}

TEST_F(ExecTest, UnknownCommandAndNoSession)
{
    EXPECT_EQ(s.run("nosuch a b"), -12);
    EXPECT_EQ(s.text(), "command not found: [nosuch]\nType `help` to learn how to use prompt\n");
    char name[] = "nosuch";
    char *argv[] = {name, nullptr};
    EXPECT_EQ(libsh_exec_argv(nullptr, 1, argv), -12);
}

TEST_F(ExecTest, QuotesAndEscapesSplitArguments)
{
    EXPECT_EQ(s.run("echo \"a  b\" 'c d' e\\f"), 0);
    EXPECT_EQ(s.text(), "a  b c d e\\f\n");
}

// Every allocation on the way of a line, failed in turn: the command either
// runs or fails, and its reply is always ended.
TEST_F(ExecTest, AllocationFailuresStillEndTheReply)
{
    ASSERT_EQ(alias_set("ec", "echo"), 0);
    long total = 0;
    {
        AllocFail none(1L << 40);
        ASSERT_EQ(s.run("ec a b; echo c"), 0);
        total = none.calls();
    }
    ASSERT_GT(total, 0);
    for (long n = 0; n < total; n++) {
        int r;
        {
            AllocFail fail(n);
            r = s.run("ec a b; echo c");
        }
        EXPECT_GE(s.marks(), 1u) << "failing allocation " << n;
        if (r < 0)
            EXPECT_NE(s.text().find("error:"), std::string::npos) << "failing allocation " << n;
    }
}

} // namespace
