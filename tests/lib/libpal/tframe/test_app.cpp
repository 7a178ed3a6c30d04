// The start-up frame is tested through a small application on it, started as
// a child process (tests/progs/app_frame_child.cpp): its callbacks report on
// standard output, the frame's banner and messages come on standard error,
// and its exit status is the frame's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libpal/basic/pl_time.h"
#include "support/text.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// One child: its output is collected while waiting; every wait is bounded.
class Child {
public:
    std::string out, err;
    int status = -1;
    pid_t pid = -1;

    Child(const std::string &callbacks, std::vector<std::string> args,
          std::vector<std::string> env = {}, const std::string &exe = APP_FRAME_CHILD)
    {
        int o[2], e[2];
        EXPECT_EQ(pipe2(o, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(e, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        args.insert(args.begin(), exe);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envs;
        for (char **p = environ; *p; p++) {
            if (strncmp(*p, "ZV_", 3) && strncmp(*p, "APP_", 4))
                envs.emplace_back(*p);
        }
        envs.push_back("APP_CHILD=" + callbacks);
        pattern_file = tmp_ / "core_pattern";
        write_file(pattern_file, "");
        EXPECT_TRUE(exists(pattern_file));
        envs.push_back("APP_CORE_PATTERN=" + pattern_file);
        for (auto &v : env)
            envs.push_back(v);
        std::vector<char *> envp;
        for (auto &v : envs)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(o[1]);
        close(e[1]);
        fd_out = o[0];
        fd_err = e[0];
    }
    ~Child()
    {
        if (status == -1 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (fd_out >= 0)
            close(fd_out);
        if (fd_err >= 0)
            close(fd_err);
    }

    // What the child's panic set-up wrote as the core pattern.
    std::string core_pattern() const { return read_file(pattern_file); }

    // Reads until `text` appears on standard output or the time is up.
    bool await_out(const std::string &text, int ms = 20000)
    {
        const uint64_t end = os_mono_ms() + ms;
        while (out.find(text) == std::string::npos) {
            if (!pump(end))
                return out.find(text) != std::string::npos;
        }
        return true;
    }
    // Reads both outputs to their end and reaps the child: its exit status,
    // 128 + the signal for a killed child, -1 when the time is up.
    int finish(int ms = 20000)
    {
        const uint64_t end = os_mono_ms() + ms;
        while (pump(end)) {
        }
        const uint64_t now = os_mono_ms();
        int st = 0;
        if (now >= end || !wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, static_cast<int>(end - now)))
            return -1;
        status = st;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::string all() const { return "stdout:\n" + out + "stderr:\n" + err; }

private:
    int fd_out = -1, fd_err = -1;
    TmpDir tmp_;
    std::string pattern_file;

    // One read of whatever is ready; false once both outputs ended or the
    // time is up.
    bool pump(uint64_t end)
    {
        struct pollfd p[2] = {{fd_out, POLLIN, 0}, {fd_err, POLLIN, 0}};
        const uint64_t now = os_mono_ms();
        if ((fd_out < 0 && fd_err < 0) || now >= end)
            return false;
        if (poll(p, 2, static_cast<int>(end - now)) <= 0)
            return false;
        int *fds[2] = {&fd_out, &fd_err};
        std::string *bufs[2] = {&out, &err};
        for (int i = 0; i < 2; i++) {
            if (!p[i].revents)
                continue;
            char buf[4096];
            ssize_t n = read(*fds[i], buf, sizeof buf);
            if (n > 0) {
                bufs[i]->append(buf, n);
            } else {
                close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return true;
    }
};

const char kBanner[] = "frame_child-linux-mipsel v1.2.3.4 (2026-1-2) - frame test\n";

// The banner as the frame prints it: a line of its own, not inside a log line.
bool has_banner_line(const std::string &err, const std::string &line)
{
    return err.rfind(line, 0) == 0 || err.find("\n" + line) != std::string::npos;
}

// A private directory holding a copy of the child program, so that a
// configuration file can be put beside it.
class AppDir : public ::testing::Test {
protected:
    TmpDir tmp;
    fs::path dir = tmp.path(), exe;
    void SetUp() override
    {
        exe = dir / "frame_child";
        fs::copy_file(APP_FRAME_CHILD, exe);
    }
    // Mode 0644 whatever the creation mask: a file others may write is not read.
    void put(const std::string &name, const std::string &text, mode_t mode = 0644)
    {
        write_file(dir / name, text);
        ASSERT_EQ(chmod((dir / name).c_str(), mode), 0);
    }
};

TEST(AppFrame, WithoutParserOnlyTheStartRuns)
{
    Child c("init,libexit,conf,notice", {"a b", "c"});
    ASSERT_EQ(c.finish(), 0) << c.all();
    EXPECT_EQ(c.out.find("init\n"), 0u) << c.all();
    EXPECT_EQ(c.out.find("parse"), std::string::npos);
    EXPECT_EQ(c.out.find("conf=["), std::string::npos) << "no option is applied";
    EXPECT_EQ(c.err.find("frame_child-"), std::string::npos) << "no banner";
    EXPECT_NE(c.out.find("main pid=" + std::to_string(c.pid) + " start=2"), std::string::npos) << c.all();
    const size_t start = c.out.find("start=") + 6;
    EXPECT_EQ(c.out.find(' ', start) - start, 14u) << "fourteen digits";
    EXPECT_NE(c.out.find("cmdline=[" APP_FRAME_CHILD " \"a b\" c ]"), std::string::npos) << c.all();
    EXPECT_EQ(count_of(c.out, "lib_exit\n"), 1u) << "two app_exit calls, one library exit";
    EXPECT_NE(c.out.find("exit conf=(nil)"), std::string::npos);
}

TEST(AppFrame, BannerAndQuiet)
{
    {
        Child c("parser,notice", {});
        ASSERT_EQ(c.finish(), 0) << c.all();
        EXPECT_TRUE(has_banner_line(c.err, std::string(kBanner) + "notice line\n")) << c.all();
    }
    {
        Child c("parser,notice", {"-q", "-b", "-l", "dbg"});
        ASSERT_EQ(c.finish(), 0) << c.all();
        EXPECT_FALSE(has_banner_line(c.err, kBanner)) << c.all();
        EXPECT_EQ(c.err.find("notice line"), std::string::npos) << c.all();
        // Quiet, but -b still logs the banner and, with log_cmdline, the command line.
        EXPECT_NE(c.err.find(kBanner), std::string::npos) << c.all();
        EXPECT_NE(c.err.find("cmdline=[" APP_FRAME_CHILD " -q -b -l dbg ] os=["), std::string::npos)
            << c.all();
    }
}

// The banner is formatted strictly: one that does not fit 255 bytes is
// printed as an empty line, never cut.
TEST(AppFrame, OverlongBannerIsAnEmptyLine)
{
    Child c("parser", {}, {"APP_DESC=" + std::string(250, 'd')});
    ASSERT_EQ(c.finish(), 0) << c.all();
    EXPECT_EQ(c.err.find("frame_child-linux"), std::string::npos) << c.all();
    EXPECT_EQ(c.err.find("dddddddddd"), std::string::npos) << c.all();
}

TEST(AppFrame, CallbacksRunInOrderAndOptionTableIsApplied)
{
    Child c("parser,init,conf,pre,run,libexit", {"-s", "port=77", "-c", "/nonexistent/x.ini"});
    ASSERT_EQ(c.finish(), 0) << c.all();
    const std::vector<std::string> order = {"init\n", "parse\n", "conf=[frame_child.ini]\n",
                                            "pre\n", "run\n", "main ", "lib_exit\n"};
    size_t at = 0;
    for (const auto &step : order) {
        const size_t p = c.out.find(step, at);
        ASSERT_NE(p, std::string::npos) << step << " out of order:\n" << c.all();
        at = p;
    }
    EXPECT_NE(c.out.find("port=77"), std::string::npos) << c.all();
}

TEST_F(AppDir, ConfigurationFileSearch)
{
    {
        // Not beside the program: the bare name, taken in the working directory.
        Child c("parser,conf", {"-l", "verb"}, {}, exe);
        ASSERT_EQ(c.finish(), 0) << c.all();
        EXPECT_NE(c.out.find("conf=[frame_child.ini]"), std::string::npos) << c.all();
        EXPECT_NE(c.err.find("Load default frame_child.ini"), std::string::npos) << c.all();
    }
    put("frame_child.ini", "[log]\n");
    put("other.ini", "[log]\n");
    {
        Child c("parser,conf", {}, {}, exe);
        ASSERT_EQ(c.finish(), 0) << c.all();
        EXPECT_NE(c.out.find("conf=[" + (dir / "frame_child.ini").string() + "]"), std::string::npos)
            << c.all();
    }
    {
        const std::string other = (dir / "other.ini").string();
        Child c("parser,conf", {"-c", other}, {}, exe);
        ASSERT_EQ(c.finish(), 0) << c.all();
        EXPECT_NE(c.out.find("conf=[" + other + "]"), std::string::npos) << c.all();
    }
    {
        // Beside the program but writable by others: skipped with one
        // warning, its log section not applied (the banner is logged at
        // dbg), and the bare name taken as for a missing file.
        put("frame_child.ini", "[log]\nlevel=dbg\n", 0666);
        Child c("parser,conf,ini", {"-q", "-b"}, {}, exe);
        ASSERT_EQ(c.finish(), 0) << c.all();
        EXPECT_NE(c.out.find("conf=[frame_child.ini]"), std::string::npos) << c.all();
        EXPECT_EQ(count_of(c.err, "configuration file [" + (dir / "frame_child.ini").string() +
                                      "] not used: writable by group or others (mode 0666)\n"),
                  1u)
            << c.all();
        EXPECT_EQ(c.err.find(kBanner), std::string::npos) << c.all();
    }
}

TEST_F(AppDir, WorkingAndPanicDumpDirectories)
{
    Child c("parser", {"-C", "-P", "dumps"}, {}, exe);
    ASSERT_EQ(c.finish(), 0) << c.all();
    EXPECT_NE(c.out.find("cwd=[" + dir.string() + "]"), std::string::npos) << c.all();
    EXPECT_NE(c.out.find("panic=[" + (dir / "dumps").string() + "]"), std::string::npos) << c.all();
    if (geteuid() == 0)
        EXPECT_EQ(c.core_pattern(), (dir / "dumps").string() + "/%e-%p-%t-%c.core");
    else
        EXPECT_EQ(c.core_pattern(), "") << "core dumps need root";

    Child abs("parser", {"-P", "/var/dumps"}, {}, exe);
    ASSERT_EQ(abs.finish(), 0) << abs.all();
    EXPECT_NE(abs.out.find("panic=[/var/dumps]"), std::string::npos) << abs.all();

    Child none("parser", {}, {}, exe);
    ASSERT_EQ(none.finish(), 0) << none.all();
    EXPECT_EQ(none.core_pattern(), "") << "no directory, no core-dump set-up";
}

// Daemonizing: the foreground process ends with 0 after the notice, the
// daemon goes on with its own stop thread and serves a stop signal.
TEST_F(AppDir, DaemonKeepsServingStopSignals)
{
    const std::string mark = (dir / "mark").string();
    Child c("parser,stop,waitmain", {"-d"}, {"APP_MARK=" + mark});
    ASSERT_EQ(c.finish(), 0) << c.all();
    EXPECT_TRUE(has_banner_line(c.err, kBanner)) << c.all();
    EXPECT_NE(c.err.find("daemon startup is complete, press any key to continue\n"), std::string::npos);

    auto read_mark = [&] { return read_file(mark); };
    wait_for([&] { return read_mark().find("ready\n") != std::string::npos; }, 20000);
    const std::string text = read_mark();
    const size_t at = text.find("main pid=");
    ASSERT_NE(text.find("ready\n"), std::string::npos) << text;
    const pid_t daemon = static_cast<pid_t>(atoi(text.c_str() + at + 9));
    ASSERT_GT(daemon, 1);
    EXPECT_NE(daemon, c.pid);
    ASSERT_EQ(kill(daemon, SIGTERM), 0);
    wait_for([&] { return read_mark().find("stop 15") != std::string::npos; }, 20000);
    EXPECT_NE(read_mark().find("stop 15 main=0\n"), std::string::npos) << read_mark();
    wait_for([&] { return kill(daemon, 0) != 0; }, 20000);
    EXPECT_NE(kill(daemon, 0), 0) << "the daemon ended";
}

// Logging set-up order: "info" first, then the "log" section of the ini
// file beside the program, then the environment's ZV_LOG_LEVEL, then -l; the
// banner is logged at dbg, so it shows whether dbg passes.
struct log_case {
    const char *name;
    const char *ini_level;  // "level" of the ini file's "log" section, or none
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool dbg_passes;
};

class AppLog : public AppDir, public ::testing::WithParamInterface<log_case> {};

TEST_P(AppLog, LevelSetUpOrder)
{
    const auto &t = GetParam();
    if (t.ini_level)
        put("frame_child.ini", std::string("[log]\nlevel=") + t.ini_level + "\n");
    std::vector<std::string> args = {"-q", "-b"};
    args.insert(args.end(), t.args.begin(), t.args.end());
    Child c("parser,ini", args, t.env, exe);
    ASSERT_EQ(c.finish(), 0) << c.all();
    EXPECT_EQ(c.err.find(kBanner) != std::string::npos, t.dbg_passes) << c.all();
}

INSTANTIATE_TEST_SUITE_P(
    Order, AppLog,
    ::testing::Values(log_case{"DefaultIsInfo", nullptr, {}, {}, false},
                      log_case{"IniSection", "dbg", {}, {}, true},
                      log_case{"EnvironmentWinsOverIni", "dbg", {}, {"ZV_LOG_LEVEL=err"}, false},
                      log_case{"Environment", "err", {}, {"ZV_LOG_LEVEL=dbg"}, true},
                      log_case{"UnknownEnvironmentLevelChangesNothing", nullptr, {}, {"ZV_LOG_LEVEL=lots"}, false},
                      log_case{"CommandLineWinsOverEnvironment", nullptr, {"-l", "dbg"}, {"ZV_LOG_LEVEL=err"}, true},
                      log_case{"CommandLineIsAppliedLast", "dbg", {"-l", "err"}, {"ZV_LOG_LEVEL=dbg"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// An unknown level in ZV_LOG_LEVEL is said once, although the start applies
// the variable twice (at the platform start and over the frame's defaults).
TEST_F(AppDir, UnknownEnvironmentLevelIsSaidOnce)
{
    Child c("parser,ini", {"-q", "-b"}, {"ZV_LOG_LEVEL=lots"}, exe);
    ASSERT_EQ(c.finish(), 0) << c.all();
    EXPECT_EQ(count_of(c.err, "error: invalid level [lots]\n"), 1u) << c.all();
}

// The "log" section is read from the first path, before the fallback to the
// bare name: a file named by -c that does not exist configures nothing, even
// when the working directory holds a file of the bare name.
TEST_F(AppDir, LogSectionIsReadBeforeTheFallback)
{
    put("frame_child.ini", "[log]\nlevel=dbg\n");
    const std::string missing = (dir / "missing.ini").string();
    Child c("parser,ini,conf", {"-q", "-b", "-C", "-c", missing}, {}, exe);
    ASSERT_EQ(c.finish(), 0) << c.all();
    EXPECT_NE(c.out.find("conf=[frame_child.ini]"), std::string::npos) << c.all();
    EXPECT_EQ(c.err.find(kBanner), std::string::npos) << c.all();
}

// The shell-connection mode switches the console output off, unless
// ZV_SH_DBG asks to keep it.
TEST(AppFrame, ShellConnectionSilencesTheConsole)
{
    {
        Child c("parser,shell", {"-e", "ls"});
        ASSERT_EQ(c.finish(), 0) << c.all();
        EXPECT_NE(c.out.find("shell_conn"), std::string::npos) << c.all();
        EXPECT_EQ(c.err.find("shell log line"), std::string::npos) << c.all();
    }
    Child c("parser,shell", {"-e", "ls"}, {"ZV_SH_DBG=1"});
    ASSERT_EQ(c.finish(), 0) << c.all();
    EXPECT_NE(c.err.find("shell log line"), std::string::npos) << c.all();
}

struct status_case {
    const char *name;
    const char *callbacks;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char *out;       // expected on standard output
    const char *err;       // expected on standard error, or nullptr
    bool reaches_main;     // app_opt_init returned to the application
};

class AppStatus : public ::testing::TestWithParam<status_case> {};

TEST_P(AppStatus, RunModeAndExitStatus)
{
    const auto &t = GetParam();
    Child c(t.callbacks, t.args, t.env);
    EXPECT_EQ(c.finish(), t.status) << c.all();
    EXPECT_NE(c.out.find(t.out), std::string::npos) << c.all();
    if (t.err) {
        EXPECT_NE(c.err.find(t.err), std::string::npos) << c.all();
    }
    EXPECT_EQ(c.out.find("main ") != std::string::npos, t.reaches_main) << c.all();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AppStatus,
    ::testing::Values(
        status_case{"Dump", "parser,dump,run", {"-p", "-q"}, {}, 0, "dumped\n", nullptr, false},
        status_case{"DumpWithoutCallback", "parser,run", {"-p"}, {}, 0, "parse\n",
                    "g_app.conf_dump_proc = NULL!", false},
        status_case{"ShellStdio", "parser,shell,run", {"-S"}, {}, 0, "shell_stdio 2\n", nullptr, false},
        status_case{"ShellConnection", "parser,shell,run", {"-e", "ls;pwd"}, {}, 0,
                    "shell_conn [] 0 [ls;pwd]\n", nullptr, false},
        // A mode the application has no callback for is refused, not a crash.
        status_case{"ShellStdioMissing", "parser,run", {"-S"}, {}, 1, "parse\n",
                    "the shell on standard input is not supported", false},
        status_case{"ShellConnectionMissing", "parser,run", {"-e", "ls"}, {}, 1, "parse\n",
                    "running shell commands is not supported", false},
        status_case{"RunFails", "parser,pre,run", {}, {"APP_RUN=-1"}, 1, "pre\nrun\n", nullptr, false},
        status_case{"RunSucceeds", "parser,run", {}, {"APP_RUN=3"}, 0, "run\n", nullptr, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppFrame, MissingNameIsAFatalCheck)
{
    Child c("parser,noname", {});
    EXPECT_EQ(c.finish(), 254) << "the crash path, core dumps off\n" << c.all();
    EXPECT_NE(c.err.find("expr[g_app.app_name!=NULL]: assert failed"), std::string::npos) << c.all();
    EXPECT_EQ(c.out.find("main "), std::string::npos);
}

// A stop signal reaches the application's callback on the frame's stop
// thread, outside signal context; without a callback the process ends 253.
struct stop_case {
    const char *name;
    const char *callbacks;
    int signo;
    int status;
    const char *out;
    const char *err;
};

class AppStop : public ::testing::TestWithParam<stop_case> {};

TEST_P(AppStop, StopSignal)
{
    const auto &t = GetParam();
    Child c(t.callbacks, {"-q"});
    ASSERT_TRUE(c.await_out("ready\n")) << c.all();
    ASSERT_EQ(kill(c.pid, t.signo), 0);
    EXPECT_EQ(c.finish(), t.status) << c.all();
    EXPECT_NE(c.out.find(t.out), std::string::npos) << c.all();
    EXPECT_NE(c.err.find(t.err), std::string::npos) << c.all();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, AppStop,
    ::testing::Values(
        stop_case{"TermWithCallback", "parser,wait,stop", SIGTERM, 42, "stop 15 main=0\n",
                  "signo=15 ["},
        stop_case{"IntWithCallback", "parser,wait,stop", SIGINT, 42, "stop 2 main=0\n",
                  "call user_stop_proc"},
        stop_case{"TermWithoutCallback", "parser,wait", SIGTERM, 253, "ready\n",
                  "signo=15 ["},
        stop_case{"QuitWithoutCallback", "parser,wait", SIGQUIT, 253, "ready\n", "now exit!!"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
