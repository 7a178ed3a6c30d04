// The builtin commands, their help texts and error texts.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/value/var_mgr.h"
#include "libsh/libsh.h"
#include "libsh/libsh_imp.h"
#include "libsh/unsetenv.h"
#include "liblog/liblog.h"
#include "sh_fixture.h"
#include "support/fork_child.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

using BuiltinTest = ShellTest;

TEST_F(BuiltinTest, TableHoldsTheSixteenRowsInOrder)
{
    const char *names[] = {"show", "set",    "call",    "pwd",     "alias", "unalias", "unset", "echo",
                           "env",  "source", "system2", "system3", "exit",  "quit",    "help",  "?"};
    int i = 0;
    for (const libsh_cmd *c = libsh_builtin_cmds; c->name; c++, i++) {
        ASSERT_LT(i, 16);
        EXPECT_STREQ(c->name, names[i]);
        EXPECT_EQ(c->complete != nullptr, i < 3) << c->name;
    }
    EXPECT_EQ(i, 16);
    EXPECT_EQ(libsh_cmd_find("cd"), nullptr) << "cd stands in no table";
}

TEST_F(BuiltinTest, HelpOfACommandRunsItsHelpOption)
{
    EXPECT_EQ(s.run("help pwd"), 0);
    EXPECT_EQ(s.text(), "pwd\nPrint working directory\n\t-h Display this help\n");
    EXPECT_EQ(s.run("help show"), 0);
    EXPECT_EQ(s.text(), "error: The show variable '-h' does not exist\n");
    EXPECT_EQ(s.run("? nosuch"), 0);
    EXPECT_EQ(s.text().rfind("show      \tShow the status of the program\n", 0), 0u) << "the general listing";
    EXPECT_NE(s.text().find("\nFor more information, type 'help command' for each command.\ne.g. help pwd\n"),
              std::string::npos);
}

int g_hook_calls;
int count_hook(void)
{
    g_hook_calls++;
    return 0;
}

TEST_F(BuiltinTest, HelpOfExitAndQuitShowsTheirTextAndEndsNothing)
{
    libsh_set_exit_hook(count_hook);
    g_hook_calls = 0;
    EXPECT_EQ(s.run("help exit"), 0);
    EXPECT_EQ(s.text(), "exit\nExit the service program\n");
    EXPECT_EQ(s.run("help quit"), 0);
    EXPECT_EQ(s.text(), "quit\nQuit the current session\n");
    EXPECT_EQ(s.ctx.exit_flag, 0);
    EXPECT_EQ(g_hook_calls, 0);
    EXPECT_EQ(s.marks(), 1u);
}

TEST_F(BuiltinTest, ExitRunsTheHookAndQuitDoesNot)
{
    libsh_set_exit_hook(count_hook);
    g_hook_calls = 0;
    EXPECT_EQ(s.run("quit"), 0);
    EXPECT_EQ(s.out, std::string(2, '\0')) << "two marks";
    EXPECT_EQ(s.ctx.exit_flag, 1);
    EXPECT_EQ(g_hook_calls, 0);
    s.ctx.exit_flag = 0;
    EXPECT_EQ(s.run("exit"), 0);
    EXPECT_EQ(s.out, std::string(2, '\0'));
    EXPECT_EQ(s.ctx.exit_flag, 1);
    EXPECT_EQ(g_hook_calls, 1);
}

TEST_F(BuiltinTest, ShowListsItemsAndPrintsOne)
{
    ASSERT_EQ(s.run("show"), 0);
    EXPECT_EQ(s.text(), "Show the status of the program\n"
                        "show info -- View program running global info\n"
                        "show memory -- View program memory stats\n"
                        "show llog -- show last log\n"
                        "show dvar -- View program Dynamic variable\n");
    EXPECT_EQ(s.run("show nosuch"), -12);
    EXPECT_EQ(s.text(), "error: The show variable 'nosuch' does not exist\n");
    EXPECT_EQ(s.run("show memory"), 0);
    EXPECT_EQ(s.text(), "");
    EXPECT_EQ(s.run("show dvar"), 0);
    EXPECT_EQ(s.text().rfind("log.level=", 0), 0u) << s.text();
}

TEST_F(BuiltinTest, ShowInfoLines)
{
    ASSERT_EQ(s.run("si"), 0);
    const std::string t = "\n" + s.text();
    for (const char *key : {"ver=", "ver_date=", "start_time=", "is_root=", "log_level=", "cpu_endian=little\n",
                            "os_info=", "hw_info=", "os_start_time="})
        EXPECT_NE(t.find(std::string("\n") + key), std::string::npos) << key << " in " << t;
    EXPECT_NE(t.find(std::string("is_root=") + (geteuid() == 0 ? "1" : "0")), std::string::npos);
    // A time in words holds a blank, so it is quoted.
    EXPECT_NE(t.find("os_start_time='"), std::string::npos) << t;
}

TEST_F(BuiltinTest, SetUsageValuesAndRegistryErrors)
{
    EXPECT_EQ(s.run("set -h"), 0);
    EXPECT_EQ(s.text(), "Set public options\nset log.level [verb|dbg|info|noti|warn|err|crit] -- Set log output level\n");
    EXPECT_EQ(s.run("set"), -1);
    EXPECT_EQ(s.run("set a b c"), -1);
    EXPECT_EQ(s.text().rfind("Set public options\n", 0), 0u);

    const std::string before = log2_get_level_name(nullptr);
    EXPECT_EQ(s.run("set log.level dbg"), 0);
    EXPECT_STREQ(log2_get_level_name(nullptr), "dbg");
    EXPECT_EQ(s.run("set log.level loud"), -1);
    EXPECT_EQ(s.text(), "error: invalid param [loud]\n\n");
    EXPECT_EQ(s.run("set nosuch 1"), -12);
    EXPECT_EQ(s.text(), "error: The set variable 'nosuch' does not exist\n");
    log2_set_level_str(nullptr, before.c_str());
}

int32_t call_echo_args(void *ctx, int argc, char **argv)
{
    libsh_ctx *c = static_cast<libsh_ctx *>(ctx);
    for (int i = 0; i < argc; i++)
        c->printf(c->conn, "[%s]", argv[i]);
    return 5;
}

fvar_item g_call_args = {"args", "Print the arguments", call_echo_args};

TEST_F(BuiltinTest, CallListsAndCallsFunctions)
{
    EXPECT_EQ(s.run("call"), -1);
    EXPECT_EQ(s.text(), "call application commands\n"
                        "call kill -- Execute exit() to exit the process\n"
                        "call null -- null memory access exception\n"
                        "call thread_except -- Thread exception handling test\n"
                        "call stack_over -- Test thread stack exceeded limit\n"
                        "call tlog -- Test All log level output\n");
    EXPECT_EQ(s.run("call nosuch"), -12);
    EXPECT_EQ(s.text(), "error: The call func 'nosuch' does not exist\n");
    ASSERT_EQ(libsh_call_add(&g_call_args), 0);
    EXPECT_EQ(s.run("c args x 'y z'"), 5);
    EXPECT_EQ(s.text(), "[args][x][y z]");
}

TEST_F(BuiltinTest, CallTlogLogsEveryLevelAndEndsItsReplyOnce)
{
    LogCapture cap;
    EXPECT_EQ(s.run("call tlog"), 0);
    EXPECT_EQ(s.marks(), 1u) << "one mark per command";
    for (const char *m : {"log_verb\n", "log_debug\n", "log_info\n", "log_notice\n", "log_warn\n", "log_error\n",
                          "log_crit2\n"})
        EXPECT_TRUE(cap.has(m)) << m;
}

TEST_F(BuiltinTest, CallStackOverRunsItsThreadToTheEnd)
{
    LogCapture cap;
    EXPECT_EQ(s.run("call stack_over"), 0);
    EXPECT_EQ(s.marks(), 1u);
    EXPECT_TRUE(cap.has("stack_over pass!\n"));
    auto t0 = std::chrono::steady_clock::now();
    while (!cap.has("<==\n") && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        usleep(1000);
    EXPECT_TRUE(cap.has("stack_size=262144 n_size=221184\n"));
    EXPECT_TRUE(cap.has("<==\n"));
}

TEST_F(BuiltinTest, CallKillEndsTheProcessWithZeroAfterTheMark)
{
    EXPECT_EXIT(
        {
            s.run("call kill");
            _exit(s.marks() == 1 ? 99 : 98);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(BuiltinTest, CallNullAndThreadExceptCrash)
{
    EXPECT_DEATH(s.run("call null"), "");
    EXPECT_DEATH(
        {
            s.run("call thread_except");
            sleep(30);
        },
        "");
}

TEST_F(BuiltinTest, PwdAndCd)
{
    TmpDir tmp;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(s.run("pwd"), 0);
    EXPECT_EQ(s.text(), std::string(old) + "\n");

    char cd[] = "cd";
    std::string dir = tmp.path();
    char *argv[] = {cd, dir.data(), nullptr};
    EXPECT_EQ(cmd_cd(&s.ctx, 2, argv), 0);
    ASSERT_EQ(s.run("pwd"), 0);
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_EQ(s.text(), std::string(now) + "\n");
    EXPECT_STREQ(envv_get("OLDPWD"), old);

    char dash[] = "-";
    char *back[] = {cd, dash, nullptr};
    pl_getopt_init(&s.ctx.opt);
    EXPECT_EQ(cmd_cd(&s.ctx, 2, back), 0);
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, old);

    s.out.clear();
    char *two[] = {cd, dash, dash, nullptr};
    pl_getopt_init(&s.ctx.opt);
    EXPECT_EQ(cmd_cd(&s.ctx, 3, two), -1);
    EXPECT_EQ(s.out, "cd: too many arguments\n");

    s.out.clear();
    std::string missing = tmp / "missing";
    char *bad[] = {cd, missing.data(), nullptr};
    pl_getopt_init(&s.ctx.opt);
    EXPECT_EQ(cmd_cd(&s.ctx, 2, bad), -1);
    EXPECT_EQ(s.out, "cd: " + missing + " err: [No such file or directory]\n");
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(BuiltinTest, UnsetAndEnv)
{
    ASSERT_EQ(envv_set("HOME", "/nowhere"), 0);
    ASSERT_EQ(s.run("env"), 0);
    EXPECT_NE(s.text().find("\nHOME=/nowhere\n"), std::string::npos);
    EXPECT_EQ(s.run("unset HOME NOSUCH"), 0);
    ASSERT_EQ(s.run("env"), 0);
    EXPECT_EQ(("\n" + s.text()).find("\nHOME="), std::string::npos);
    EXPECT_EQ(s.run("unset"), -1);
    EXPECT_EQ(s.text(), "unsetenv: Too few arguments\n");
    EXPECT_EQ(s.run("unset -h"), 0);
    EXPECT_EQ(s.text(), "unset [var ...]\nCancel environment variable\n\t-h Display this help\n");
}

struct EchoCase {
    const char *line;
    const char *out;
    int result;
};

class EchoTest : public ShellTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTest, PrintsItsArguments)
{
    EXPECT_EQ(s.run(GetParam().line), GetParam().result);
    EXPECT_EQ(s.text(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoTest,
    ::testing::Values(EchoCase{"echo", "\n", 0}, EchoCase{"echo -n a b", "a b", 0},
                      EchoCase{"echo -e a\\tb", "a\tb\n", 0}, EchoCase{"echo a\\tb", "a\\tb\n", 0},
                      EchoCase{"echo -x", "-x\n", 0}, EchoCase{"echo -", "-\n", 0},
                      EchoCase{"echo -ne a\\tb", "a\tb", 0}, EchoCase{"echo -e -E a\\tb", "a\\tb\n", 0},
                      EchoCase{"echo -E -e a\\tb", "a\tb\n", 0}, EchoCase{"echo -e a\\cb", "ab", 0},
                      EchoCase{"echo -e \\101\\7771", "A?71\n", 0}, EchoCase{"echo -e a\\", "a\\\n", 0},
                      EchoCase{"echo -e a\\0b\\000c", "abc\n", 0},
                      EchoCase{"echo a -n", "a -n\n", 0},
                      EchoCase{"echo -h", "echo [opt] [string|var]...\nEcho the STRING(s) to output\n\t-h Display this help\n", 1}));

class SourceTest : public ShellTest {
protected:
    TmpDir tmp;
    std::string file(const std::string &name, const std::string &text)
    {
        write_file(tmp / name, text);
        return tmp / name;
    }
};

TEST_F(SourceTest, RunsTheLinesOfNestedFiles)
{
    const std::string inner = file("inner", "echo inner1\necho inner2\n");
    const std::string outer = file("outer", "echo outer1\r\n\n   \nsource " + inner + "\n# a comment\necho outer2");
    ASSERT_EQ(s.run("echo typed"), 0);
    EXPECT_EQ(s.run("source " + outer), 0);
    EXPECT_EQ(s.text(), "outer1\ninner1\ninner2\nouter2\n") << "blank lines run nothing";
    EXPECT_EQ(s.run(""), 0);
    EXPECT_EQ(s.text(), "outer1\ninner1\ninner2\nouter2\n") << "an empty line repeats the source command";
}

TEST_F(SourceTest, AFileThatSourcesItselfEndsWithAClearError)
{
    const std::string self = tmp / "self";
    file("self", "echo level\nsource " + self + "\n");
    EXPECT_EQ(s.run("source " + self), 0);
    const std::string t = s.text();
    size_t levels = 0;
    for (size_t p = 0; (p = t.find("level\n", p)) != std::string::npos; p++)
        levels++;
    EXPECT_EQ(levels, (size_t)LIBSH_SOURCE_DEPTH_MAX);
    EXPECT_NE(t.find("error: source [" + self + "]: files sourced more than 8 deep\n"), std::string::npos) << t;
}

TEST_F(SourceTest, ALongLineEndsTheFile)
{
    // Where a line longer than the limit ends cannot be known (it may never
    // end): no piece of it runs, and nothing behind it either.
    struct {
        const char *name;
        std::string line;
        bool runs;
    } cases[] = {
        {"5005 bytes", "echo " + std::string(5000, 'x'), false},
        {"4096 bytes", "echo " + std::string(4091, 'x'), false},
        {"4096 bytes and a zero byte", "echo a" + std::string(1, '\0') + std::string(4089, 'x'), false},
        {"4095 bytes", "echo " + std::string(4090, 'x'), true},
        {"4095 bytes and CR LF", "echo " + std::string(4090, 'x') + "\r", true},
    };
    for (const auto &c : cases) {
        const std::string f = file("long", "echo before\n" + c.line + "\necho after\n");
        EXPECT_EQ(s.run("source " + f), c.runs ? 0 : -1) << c.name;
        const std::string t = s.text();
        EXPECT_EQ(t.find("before\n"), 0u) << c.name;
        if (c.runs) {
            EXPECT_EQ(t, "before\n" + std::string(4090, 'x') + "\nafter\n") << c.name;
        } else {
            EXPECT_EQ(t, "before\nerror: " + f + ":2: the line is longer than 4095 bytes, the file is not read further\n")
                << c.name;
        }
    }
}

TEST_F(SourceTest, AnEndlessStreamEndsAtTheLimit)
{
    // A device (or a pipe) that never sends a newline: the source ends with
    // its message instead of reading for ever.
    const int st = zvtest::run_child([&] {
        const int r = s.run("source /dev/zero");
        const bool ok = r == -1 && s.text() == "error: /dev/zero:1: the line is longer than 4095 bytes, the file is "
                                               "not read further\n";
        if (!ok)
            fprintf(stderr, "%d [%s]\n", r, s.text().c_str());
        return ok ? 0 : 1;
    });
    ASSERT_NE(st, -1) << "still reading after the time-out";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

    // An endless run of carriage returns is no line end either.
    const std::string crs = file("crs", "echo a" + std::string(5000, '\r') + "\necho b\n");
    EXPECT_EQ(s.run("source " + crs), -1);
    EXPECT_EQ(s.text(), "error: " + crs + ":1: the line is longer than 4095 bytes, the file is not read further\n");
}

TEST_F(SourceTest, ZeroBytesAndLineEndsDoNotCutALine)
{
    // A zero byte ends a C text: read as such, the line behind it would come
    // back in pieces that run as commands of their own.
    const std::string text = "echo b" + std::string(1, '\0') + "; echo c\n" +  //
                             "echo d\r\r\n" +                                  //
                             "echo after\n";
    const std::string f = file("zero", text);
    EXPECT_EQ(s.run("source " + f), -1);
    EXPECT_EQ(s.text(), "error: " + f + ":1: the line holds a zero byte\nd\nafter\n");
}

TEST_F(SourceTest, ADirectoryIsNoCommandFile)
{
    EXPECT_EQ(s.run("source " + tmp.path()), -1);
    EXPECT_EQ(s.text(), "error: source [" + tmp.path() + "]: Is a directory\n");
}

TEST_F(SourceTest, UsageAndOpenFailure)
{
    EXPECT_EQ(s.run("source"), 1);
    EXPECT_EQ(s.text(), "source [opt] [file]...\nExec commands from file\n-h: Display this help\n");
    EXPECT_EQ(s.run("source -h"), 0);
    const std::string missing = tmp / "missing";
    EXPECT_EQ(s.run("source " + missing + " " + missing), -1);
    EXPECT_EQ(s.text(), "open:[" + missing + "] error:No such file or directory\n") << "stops at the first";
}

TEST_F(SourceTest, ExitInAFileEndsTheSession)
{
    const std::string f = file("quit", "echo a\nquit\necho b\n");
    EXPECT_EQ(s.run("source " + f), 0);
    EXPECT_EQ(s.text(), "a\n");
    EXPECT_EQ(s.ctx.exit_flag, 1);
}

TEST_F(BuiltinTest, System2RepliesThroughTheSession)
{
    EXPECT_EQ(s.run("system2 'printf hi | tr a-z A-Z'"), 0);
    EXPECT_EQ(s.text(), "HI");
    EXPECT_EQ(s.run("system2 'printf oops >&2; exit 3'"), 3);
    EXPECT_EQ(s.text(), "oops");
    EXPECT_EQ(s.run("system2"), 1);
    EXPECT_EQ(s.text(), "system2 \"cmd|cmd2|cmd3\"\nExecute a shell command\n-h: Display this help\n");
    EXPECT_EQ(s.run("system3 -h"), 0);
    EXPECT_EQ(s.text(), "system2 \"cmd|cmd2|cmd3\"\nExecute a shell command\n-h: Display this help\n");
}

TEST_F(BuiltinTest, System2PrefixesShellCommandsAndRefusesOpenQuotes)
{
    LogCapture cap;
    log2_set_level_str(nullptr, "verb");
    char *out = nullptr, *err = nullptr;
    libsh_system2("help x | tr a b", &out, &err);
    os_free(out);
    os_free(err);
    EXPECT_TRUE(cap.has("cmd=[zvsh help x |tr a b ]")) << cap.text();
    log2_set_level_str(nullptr, "info");
    EXPECT_EQ(libsh_system2("echo 'a | b", &out, &err), -1);
    EXPECT_TRUE(cap.has("synatx error"));
}

TEST_F(BuiltinTest, System3RunsShellCommandsAndHandsOutTheLastOutput)
{
    EXPECT_EQ(s.run("system3 'echo a | echo b c'"), 0);
    EXPECT_EQ(s.text(), "b c\n");
    EXPECT_EQ(s.marks(), 1u) << "the parts' marks stay inside the pipeline";
    LogCapture cap;
    EXPECT_EQ(s.run("system3 'echo a | ls'"), -1);
    EXPECT_TRUE(cap.has("func=[ls] not imp!"));
    EXPECT_EQ(s.run("system3 'echo a | nosuch'"), -1);
    char *out = nullptr, *err = nullptr;
    EXPECT_EQ(libsh_system3(&s.ctx, "show nosuch | echo z", nullptr, &out, &err), -12) << "stops at a failure";
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "error: The show variable 'nosuch' does not exist\n");
    os_free(out);
    os_free(err);
}

int g_starts, g_stops;
TEST_F(BuiltinTest, System3RunsThePipeHooksOnEveryPath)
{
    g_starts = g_stops = 0;
    libsh_set_pipe_hooks([] { g_starts++; }, [] { g_stops++; });
    char *out = nullptr, *err = nullptr;
    libsh_system3(&s.ctx, "echo a", nullptr, &out, &err);
    os_free(out);
    libsh_system3(&s.ctx, "ls", nullptr, &out, &err);
    os_free(out);
    EXPECT_EQ(g_starts, 2);
    EXPECT_EQ(g_stops, 2);
    libsh_set_pipe_hooks(nullptr, nullptr);
}

TEST_F(BuiltinTest, ExecOnceRunsOneCommandWithoutGreeting)
{
    testing::internal::CaptureStdout();
    char echo[] = "echo", word[] = "once";
    char *argv[] = {echo, word, nullptr};
    int r = libsh_exec_once(2, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "once\r\n");
}

} // namespace
