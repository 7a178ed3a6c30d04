#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_env.h"
#include "libpal/os/os_stat.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/text.h"

namespace {

std::string exe_path()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0)
        return "";
    buf[n] = '\0';
    return buf;
}

// Standard input replaced by a pipe holding `data` while alive.
class StdinPipe {
public:
    explicit StdinPipe(const std::string &data)
    {
        saved_ = dup(STDIN_FILENO);
        int p[2];
        if (pipe(p) == 0) {
            if (write(p[1], data.data(), data.size()) < 0)
                perror("write");
            close(p[1]);
            dup2(p[0], STDIN_FILENO);
            close(p[0]);
        }
        clearerr(stdin);
    }
    ~StdinPipe()
    {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        clearerr(stdin);
    }

private:
    int saved_;
};

}  // namespace

TEST(OsEnv, Variables)
{
    EnvVar a("ZV_TEST_SIZE", "512k");
    EnvVar b("ZV_TEST_INT", " 42 ");
    EnvVar c("ZV_TEST_UNSET", nullptr);
    EXPECT_EQ(os_getenv_size("ZV_TEST_SIZE"), 524288u);
    EXPECT_EQ(os_getenv_size("ZV_TEST_UNSET"), 0u);
    EXPECT_EQ(os_getenv_int("ZV_TEST_INT"), 42);
    EXPECT_EQ(os_getenv_int("ZV_TEST_UNSET"), 0);
    EXPECT_EQ(os_getenv("ZV_TEST_UNSET"), nullptr);

    EnvVar d("ZV_TEST_FMT", nullptr);
    EXPECT_EQ(os_setenv_fmt("ZV_TEST_FMT", "%s-%d", "pid", 7), 0);
    EXPECT_STREQ(os_getenv("ZV_TEST_FMT"), "pid-7");
    {
        // A value beyond 256 bytes is not set cut: the old value stays.
        LogCapture cap;
        EXPECT_EQ(os_setenv_fmt("ZV_TEST_FMT", "%s", std::string(300, 'x').c_str()), -1);
        EXPECT_STREQ(os_getenv("ZV_TEST_FMT"), "pid-7");
    }
    EXPECT_EQ(os_setenv("ZV_TEST_FMT", "x", 0), 0);
    EXPECT_STREQ(os_getenv("ZV_TEST_FMT"), "pid-7");  // not overwritten
    EXPECT_EQ(os_unsetenv("ZV_TEST_FMT"), 0);
    EXPECT_EQ(os_getenv("ZV_TEST_FMT"), nullptr);
}

TEST(OsEnv, Cmdline)
{
    char *argv[] = {(char *)"zvue", (char *)"-u", (char *)"a b", nullptr};
    char buf[64];
    EXPECT_EQ(os_argv_2_cmdline(3, argv, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "zvue -u \"a b\" ");
    LogCapture cap;
    char small[8];
    EXPECT_EQ(os_argv_2_cmdline(3, argv, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

TEST(OsExe, PathAndDir)
{
    std::string want = exe_path();
    ASSERT_FALSE(want.empty());
    char buf[PATH_MAX];
    EXPECT_EQ(os_exe_get_path(buf, sizeof buf), 0);
    EXPECT_EQ(want, buf);
    EXPECT_EQ(os_exe_get_dir(buf, sizeof buf), 0);
    EXPECT_EQ(want.substr(0, want.rfind('/') + 1), buf);

    // Exactly sized heap buffers: any write behind them is caught.
    LogCapture cap;
    std::vector<char> exact(want.size() + 1);
    EXPECT_EQ(os_exe_get_path(exact.data(), exact.size()), 0);
    EXPECT_EQ(want, exact.data());
    std::vector<char> small(want.size());
    EXPECT_EQ(os_exe_get_path(small.data(), small.size()), -1);
    EXPECT_STREQ(small.data(), "");
}

// os_exe_get_name works from the first word of the command line. A copy of
// this binary started with a relative program name prints what it finds, and
// checks that a buffer one byte too small is refused without a write behind it.
TEST(OsExe, NameFromRelativeStart)
{
    if (getenv("ZV_EXE_NAME_CHILD")) {
        LogCapture cap;
        char full[PATH_MAX];
        int r = os_exe_get_name(full, sizeof full);
        printf("NAME=%d[%s]\n", r, full);
        size_t need = strlen(full) + 1;
        std::vector<char> exact(need), small(need - 1);
        printf("EXACT=%d SMALL=%d\n", os_exe_get_name(exact.data(), exact.size()),
               os_exe_get_name(small.data(), small.size()));
        printf("LOGGED=%d\n", cap.has("readlink /proc/self/exe error: ") ? 1 : 0);
        fflush(stdout);
        return;
    }
    std::string path = exe_path();
    std::string dir = path.substr(0, path.rfind('/'));
    std::string base = "./" + path.substr(path.rfind('/') + 1);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        close(p[0]);
        close(p[1]);
        setenv("ZV_EXE_NAME_CHILD", "1", 1);
        if (chdir(dir.c_str()) == 0)
            execl(path.c_str(), base.c_str(), "--gtest_filter=OsExe.NameFromRelativeStart",
                  (char *)nullptr);
        _exit(127);
    }
    close(p[1]);
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(p[0], chunk, sizeof chunk)) > 0)
        out.append(chunk, (size_t)n);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find("NAME=0[" + path + "]"), std::string::npos) << out;
    EXPECT_NE(out.find("EXACT=0 SMALL=-1"), std::string::npos) << out;
    EXPECT_NE(out.find("LOGGED=1"), std::string::npos) << out;
}

TEST(OsExe, ConfPath)
{
    std::string path = exe_path();
    std::string dir = path.substr(0, path.rfind('/') + 1);
    std::string conf = dir + "/conf";
    struct stat st;
    ASSERT_NE(stat(conf.c_str(), &st), 0) << conf << " must not exist for this test";
    char buf[OS_CONF_PATH_SIZE];
    EXPECT_EQ(dir + "/zvue.ini", os_conf_path(buf, "zvue.ini"));
    ASSERT_EQ(mkdir(conf.c_str(), 0755), 0);
    EXPECT_EQ(conf + "/zvue.ini", os_conf_path(buf, "zvue.ini"));
    rmdir(conf.c_str());
}

TEST(OsConsole, ColorPrintf)
{
    struct {
        int code;
        const char *want;
    } cases[] = {
        {0, "hi"},
        {4, "\x1b[37mhi\x1b[0m"},
        {1, "\x1b[37mhi\x1b[0m"},
        {2, "\x1b[07;37mhi\x1b[0m"},
        {3, "\x1b[32mhi\x1b[0m"},
        {5, "\x1b[36mhi\x1b[0m"},
        {7, "\x1b[01;33mhi\x1b[0m"},
        {8, "\x1b[01;31mhi\x1b[0m"},
        {9, "\x1b[01;07;31mhi\x1b[0m"},
    };
    for (auto &c : cases) {
        char *text = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&text, &len);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(os_color_printf(f, c.code, "hi"), 0);
        fclose(f);
        EXPECT_EQ(std::string(text, len), c.want) << c.code;
        free(text);
    }
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    os_color_fprintf(f, 3, "%s=%d", "n", 5);
    fclose(f);
    EXPECT_EQ(std::string(text, len), "\x1b[32mn=5\x1b[0m");
    free(text);
}

TEST(OsConsole, StdinLineAndWaitKey)
{
    StdinPipe in("k\nline two\n");
    os_wait_key();  // a byte is ready: returns at once, the byte stays
    char buf[16];
    ASSERT_NE(os_stdin_gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "k\n");
    ASSERT_NE(os_stdin_gets(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "line two\n");
    EXPECT_EQ(os_stdin_gets(buf, sizeof buf), nullptr);
    os_wait_key();  // at the end of the input: nothing more will come, no wait
}

TEST(OsConsole, WaitKeyOnClosedInputReturns)
{
    int saved = dup(STDIN_FILENO);
    close(STDIN_FILENO);
    os_wait_key();
    dup2(saved, STDIN_FILENO);
    close(saved);
}

TEST(OsSystem, Results)
{
    EXPECT_EQ(os_system_exec("exit 0"), 0);
    EXPECT_EQ(os_system_exec("exit 3"), 3);
    EXPECT_EQ(os_system_fmt("exit %d", 5), 5);
    EXPECT_EQ(os_system_run("exit 3"), 3 << 8);
    LogCapture cap;
    EXPECT_EQ(os_system_exec("kill -9 $$"), 9);
    EXPECT_TRUE(cap.has("killed by the 9 signal")) << cap.text();
    EXPECT_EQ(os_system_fmt("%s", std::string(9000, 'x').c_str()), -1);
}

TEST(OsSystem, CaptureOutput)
{
    char *out = nullptr, *err = nullptr;
    EXPECT_EQ(os_system_get_output("echo hello", 0, &out, &err), 0);
    EXPECT_EQ(take_text(out), "hello\n");
    EXPECT_EQ(err, nullptr);  // no error text
    EXPECT_EQ(os_system_get_output("echo oops >&2; exit 2", 0, &out, &err), 2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(take_text(err), "oops\n");

    // Both pipes filled beyond their capacity at once: no stall.
    EXPECT_EQ(os_system_get_output("head -c 300000 /dev/zero | tr '\\0' b >&2; "
                                   "head -c 300000 /dev/zero | tr '\\0' a",
                                   0, &out, &err),
              0);
    EXPECT_EQ(take_text(out), std::string(300000, 'a'));
    EXPECT_EQ(take_text(err), std::string(300000, 'b'));

    char buf[64];
    char ebuf[OS_SYSTEM_ERR_SIZE];
    size_t size = sizeof buf;
    EXPECT_EQ(os_system_output_buf("echo hello; echo '  warn  ' >&2", 0, buf, &size, ebuf), 0);
    EXPECT_STREQ(buf, "hello\n");
    EXPECT_EQ(size, 7u);
    EXPECT_STREQ(ebuf, "warn");
    // An output that does not fit is not stored cut.
    LogCapture cap;
    char small[4];
    size = sizeof small;
    EXPECT_EQ(os_system_output_buf("echo hello", 0, small, &size, ebuf), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(size, 1u);
    EXPECT_STREQ(ebuf, "");
}

TEST(OsSystem, DebugRun)
{
    LogCapture cap;
    EXPECT_EQ(os_system_dbg("echo out; echo bad >&2; exit 4", 0), 4);
    EXPECT_TRUE(cap.has("cmd=[echo out; echo bad >&2; exit 4] ret=4\n")) << cap.text();
    EXPECT_TRUE(cap.has("info=[out\n]\n"));
    EXPECT_TRUE(cap.has("err=[bad\n]\n"));
    cap.clear();
    EXPECT_EQ(os_system_dbg("true", 0), 0);
    EXPECT_FALSE(cap.has("info="));
    EXPECT_FALSE(cap.has("err="));
}

TEST(OsUdp, SendsToConnectedPeer)
{
    LoopbackListener rx(false);
    ASSERT_TRUE(rx.ok());

    int s = os_udp_open("127.0.0.1", rx.port());
    ASSERT_GT(s, 0);
    EXPECT_EQ(os_udp_send(s, "abc", 3), 3);
    const std::string got = rx.datagram(5000);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got, "abc");
    os_udp_close(s);

    // A port that does not resolve: 0 and one verb line.
    LogCapture cap;
    EXPECT_EQ(os_udp_open("localhost", -1), 0);
    EXPECT_EQ(cap.count("failed to resolve name localhost port -1 error: "), 1u) << cap.text();
}

TEST(OsHelpers, CounterAndClosure)
{
    os_counter c{50, 200};
    EXPECT_DOUBLE_EQ(os_counter_percent(&c), 75.0);
    c = {10, 0};
    EXPECT_EQ(os_counter_percent(&c), 0.0);
    c = {300, 200};  // the counter restarted
    EXPECT_EQ(os_counter_percent(&c), 0.0);
    EXPECT_EQ(c.ref, 200u);

    struct Sub {
        static int fn(const void *x, const void *y, void *arg)
        {
            return *(const int *)x - *(const int *)y + *(int *)arg;
        }
    };
    int bias = 100, x = 7, y = 2;
    os_closure cl{&bias, Sub::fn};
    EXPECT_EQ(os_closure_call(&cl, &x, &y), 105);
    os_nop();
}

TEST(OsExe, ChdirAndExit)
{
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(os_chdir_exe_dir(), 0);
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    std::string path = exe_path();
    EXPECT_EQ(path.substr(0, path.rfind('/')), now);
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EXIT(os_exit_process(3), ::testing::ExitedWithCode(3), "");
}

// The resolved path goes into the caller's buffer within its size: one byte
// too small leaves it empty instead of writing behind it.
TEST(OsExe, RealpathBoundedByBuffer)
{
    std::string want = exe_path();
    LogCapture cap;
    std::vector<char> exact(want.size() + 1), small(want.size());
    EXPECT_EQ(want, os_realpath(want.c_str(), exact.data(), exact.size()));
    EXPECT_STREQ(os_realpath(want.c_str(), small.data(), small.size()), "");
}

TEST(OsSocketAll, WholeBuffersBothWays)
{
    os_socket_init_env();
    os_socket pair[2];
    ASSERT_EQ(os_socket_pair(OS_SOCK_STREAM, pair), 1);
    // More than the socket buffers hold: both sides wait for each other.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + 3);
    int sent = 0;
    std::thread writer([&] { sent = os_socket_send_all(pair[1], data.data(), data.size()); });
    std::string got(data.size(), '\0');
    EXPECT_EQ(os_socket_recv_all(pair[0], got.data(), got.size()), 1);
    writer.join();
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(got == data);
    EXPECT_EQ(os_socket_wait(pair[1], OS_SOCK_EV_WRITE, 0), OS_SOCK_EV_WRITE);
    os_socket_exit(pair[0]);
    os_socket_exit(pair[1]);
}

TEST(OsSocketAll, PeerClosesHalfWay)
{
    os_socket_init_env();
    os_socket pair[2];
    ASSERT_EQ(os_socket_pair(OS_SOCK_STREAM, pair), 1);
    char half[50] = "half";
    ASSERT_EQ(os_socket_send_all(pair[1], half, sizeof half), 1);
    os_socket_exit(pair[1]);
    char buf[100];
    EXPECT_EQ(os_socket_recv_all(pair[0], buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "half");
    // Sending to a closed peer fails instead of waiting for ever.
    ASSERT_EQ(os_socket_pair(OS_SOCK_STREAM, pair), 1);
    os_socket_exit(pair[0]);
    EXPECT_EQ(os_socket_send_all(pair[1], buf, sizeof buf), 0);
    os_socket_exit(pair[1]);
}
