// Sessions end to end: the console loop on redirected standard streams, a
// named-pipe pair driven like a client does, and a TCP connection.
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libpal/libpal.h"
#include "libpal/os/os_pipe.h"
#include "libpal/os/posix/os_system.h"
#include "libsh/libsh.h"
#include "support/fork_child.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

namespace {

using namespace std::chrono_literals;

// ---- The console ------------------------------------------------------------

int g_hook_calls;
int count_hook(void)
{
    g_hook_calls++;
    // Seen by the parent in the child's output file.
    fputs("<hook>", stdout);
    fflush(stdout);
    return 0;
}

// Runs fn in a child whose standard input reads `input` and whose standard
// output goes to a file; the child's wait status and what it wrote.
struct ConsoleRun {
    int status;
    std::string out;
};

ConsoleRun run_console(const std::string &input, const std::function<int()> &fn, int timeout_ms = 20000)
{
    TmpDir tmp;
    write_file(tmp / "in", input);
    const std::string out_path = tmp / "out";
    const int st = zvtest::run_child(
        [&] {
            int in = open((tmp / "in").c_str(), O_RDONLY);
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
                return 90;
            if (pl_init() != 0 || libsh_init(nullptr) != 0)
                return 91;
            libsh_set_exit_hook(count_hook);
            return fn();
        },
        timeout_ms);
    return {st, read_file(out_path)};
}

const std::string k_greeting = "\nType `help` to learn how to use prompt\n";

TEST(ConsoleLoop, GreetsOnceRunsLinesAndQBecomesExit)
{
    ConsoleRun r = run_console("echo hi\n\n  \nq\necho never\n", [] {
        libsh_stdio_loop();
        return 7;
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 7);
    const std::string mark(1, '\0');
    EXPECT_EQ(r.out, k_greeting + "hi\r\n" + mark + "hi\r\n" + mark + "hi\r\n" + mark + mark + "<hook>" + mark);
}

TEST(ConsoleLoop, EndOfInputEndsTheSessionAsExitDoes)
{
    // A standard input that is not a terminal and ends without "exit": the
    // loop must not ask again for ever.
    for (const char *input : {"", "echo last\n", "echo no-newline"}) {
        ConsoleRun r = run_console(input, [] {
            libsh_stdio_loop();
            return g_hook_calls == 1 ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(r.status)) << "killed after the time-out: the loop spun (" << input << ")";
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << "the exit hook runs once";
        EXPECT_EQ(r.out.find(k_greeting), 0u);
        EXPECT_EQ(r.out.rfind("<hook>"), r.out.size() - 6);
    }
}

// A line of standard input (no terminal) that fits the session's line
// buffer but not a command is refused and the next runs; one that does not
// fit the buffer (8190 bytes) may never end (as from /dev/zero): the input
// ends there with an error, as at the end of input, and the loop reports it.
TEST(ConsoleLoop, OverlongLines)
{
    const std::string too_long_for_buffer = "error: standard input: a line is longer than 8190 bytes, the input is "
                                            "not read further\r\n";
    struct Case {
        const char *name;
        std::string line;
        bool ends;
    } cases[] = {
        {"over the command limit", "echo " + std::string(6000, 'x'), false},
        {"the buffer full, carriage returns behind", "echo " + std::string(8185, 'x') + "\r\r", false},
        {"over the buffer", "echo " + std::string(9000, 'x'), true},
        {"a byte over the buffer", "echo " + std::string(8186, 'x'), true},
        {"a run of carriage returns", "echo a" + std::string(9000, '\r') + "b", true},
    };
    for (const Case &c : cases) {
        ConsoleRun r = run_console(c.line + "\necho next\n", [] {
            const int ret = libsh_stdio_loop();
            return g_hook_calls == 1 ? ret : 9;
        });
        ASSERT_TRUE(WIFEXITED(r.status)) << c.name;
        EXPECT_EQ(r.out.find("xxx"), std::string::npos) << c.name << ": no piece of the line runs";
        if (c.ends) {
            EXPECT_EQ(WEXITSTATUS(r.status), 1) << c.name;
            EXPECT_NE(r.out.find(too_long_for_buffer), std::string::npos) << c.name << ": " << r.out.substr(0, 200);
            EXPECT_EQ(r.out.find("next"), std::string::npos) << c.name << ": nothing after it runs";
        } else {
            EXPECT_EQ(WEXITSTATUS(r.status), 0) << c.name;
            EXPECT_NE(r.out.find("at most 4095 are allowed"), std::string::npos) << c.name << ": " << r.out.substr(0, 200);
            EXPECT_NE(r.out.find("next\r\n"), std::string::npos) << c.name;
        }
    }
}

TEST(ConsoleLoop, ZeroByteDoesNotCutALineIntoCommands)
{
    // Read as a C text the line ends at its zero byte: the long rest behind
    // it must not come back as a line of its own.
    const std::string line = "echo a" + std::string(1, '\0') + "; echo " + std::string(6000, 'x');
    ConsoleRun r = run_console(line + "\necho next\n", [] {
        libsh_stdio_loop();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(r.out.find("xxx"), std::string::npos) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("a\r\n"), std::string::npos) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("next\r\n"), std::string::npos);
}

TEST(ConsoleLoop, ReadlineResults)
{
    ConsoleRun r = run_console("abc\r\n\nlast", [] {
        char buf[16];
        if (libsh_readline(">", buf, sizeof buf) != 3 || strcmp(buf, "abc") != 0)
            return 1;
        if (libsh_readline(">", buf, sizeof buf) != 1 || buf[0])
            return 2;
        if (libsh_readline(">", buf, sizeof buf) != 4 || strcmp(buf, "last") != 0)
            return 3;
        if (libsh_readline(">", buf, sizeof buf) != -1)
            return 4;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_EQ(r.out, "") << "no prompt when standard input is not a terminal";
}

TEST(ConsoleLoop, CommandStringRunsItsFieldsThenEndsTheProcess)
{
    ConsoleRun r = run_console("echo from-input\n", [] {
        libsh_stdio_loop_cmds("echo a;echo b");
        return 5;
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    const std::string mark(1, '\0');
    EXPECT_EQ(r.out, "a\r\n" + mark + "b\r\n" + mark + "<hook>") << "no greeting, no line of the input";
}

TEST(ScriptField, FieldsByIndex)
{
    char buf[8];
    EXPECT_EQ(libsh_script_get_cmd("ab;cd;e", 0, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(libsh_script_get_cmd("ab;cd;e", 2, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "e");
    EXPECT_EQ(libsh_script_get_cmd("ab;cd;e", 3, buf, sizeof buf), 0);
    EXPECT_EQ(libsh_script_get_cmd("abcdefghij", 0, buf, sizeof buf), 0) << "does not fit";
    EXPECT_EQ(libsh_script_get_cmd(nullptr, 0, buf, sizeof buf), 0);
}

// ---- A client of the pipe and TCP sessions ------------------------------------

// Reads from fd until `marks` end-of-reply marks came, or timeout_ms passed.
std::string read_reply(int fd, int marks, int timeout_ms = 10000)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int seen = 0;
    while (seen < marks) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)left.count()) <= 0)
            continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            break;
        got.push_back(c);
        if (c == '\0')
            seen++;
    }
    return got;
}

// Nothing more arrives within ms.
bool quiet_for(int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

bool send_text(int fd, const std::string &text)
{
    return os_write_all(fd, text.data(), text.size()) == (ssize_t)text.size();
}

const std::string k_mark(1, '\0');

// The shell set up around each session test; the session runs on its own
// thread and must end within a bounded time.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pl_init(), 0);
        ASSERT_EQ(libsh_init(nullptr), 0);
        g_hook_calls = 0;
        libsh_set_exit_hook([] { return ++g_hook_calls; });
    }
    void TearDown() override
    {
        if (loop_.valid())
            EXPECT_EQ(loop_.wait_for(10s), std::future_status::ready) << "the session did not end";
        libsh_exit();
    }
    bool session_ended() { return loop_.valid() && loop_.wait_for(10s) == std::future_status::ready; }
    std::future<int> loop_;
};

class PipeSession : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        name_ = "zvtest_sh_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        p0_ = "/tmp/" + name_ + "_0";
        p1_ = "/tmp/" + name_ + "_1";
        unlink(p0_.c_str());
        unlink(p1_.c_str());
        loop_ = std::async(std::launch::async, [this] { return libsh_pipe_loop(name_.c_str()); });
        // The server makes the FIFOs; the client opens them in the server's order.
        ASSERT_TRUE(wait_for([&] { return access(p1_.c_str(), F_OK) == 0; }, 10000));
        cli_ = os_name_pipe_cli_open(name_.c_str());
        ASSERT_NE(cli_, nullptr);
    }
    void TearDown() override
    {
        if (cli_)
            os_name_pipe_cli_close(cli_);
        else if (loop_.valid() && loop_.wait_for(0s) != std::future_status::ready)
            unblock_server();
        SessionTest::TearDown();
        unlink(p0_.c_str());
        unlink(p1_.c_str());
    }
    std::string ask(const std::string &lines, int marks) { return send_text(cli_->wfd, lines) ? read_reply(cli_->rfd, marks) : "<send failed>"; }

    // A server still waiting for its client gets one that leaves at once.
    void unblock_server()
    {
        int w = -1;
        wait_for([&] { return (w = open(p0_.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 5000);
        int r = open(p1_.c_str(), O_RDONLY | O_NONBLOCK);
        loop_.wait_for(2s);
        if (w >= 0)
            close(w);
        if (r >= 0)
            close(r);
    }

    std::string name_, p0_, p1_;
    os_name_pipe_cli *cli_ = nullptr;
};

TEST_F(PipeSession, RepliesUseCrLfAndEndWithOneMarkPerCommand)
{
    const std::string help = ask("help\n", 1);
    EXPECT_EQ(help.rfind("show      \tShow the status of the program\r\n", 0), 0u) << help.substr(0, 80);
    EXPECT_EQ(help.find("\n\n"), std::string::npos);
    EXPECT_EQ(help.back(), '\0');

    EXPECT_EQ(ask("echo a; echo b\n", 2), "a\r\n" + k_mark + "b\r\n" + k_mark);
    EXPECT_EQ(ask("echo -n 'c  '\r\n", 1), "c" + k_mark) << "trailing blanks are trimmed, the CR dropped";
    EXPECT_EQ(ask("nosuch\n", 1), "command not found: [nosuch]\r\nType `help` to learn how to use prompt\r\n" + k_mark);
    EXPECT_EQ(ask("echo 'open\n", 1).back(), '\0') << "a failed line ends its reply too";
}

// The lines a session logs of its input show the URLs in it without their
// passwords (a volume's and a proxy's).
TEST_F(PipeSession, LoggedInputShowsNoPassword)
{
    LogCapture cap;
    EXPECT_EQ(ask("echo zvp://bob:S1@h/?proxy_url=http%3A%2F%2Fu%3AS2%40p%3A1\n", 1).back(), '\0');
    for (const char *func : {"libsh_loop_imp", "exec_command2"}) {
        size_t seen = 0;
        for (const auto &l : cap.lines())
            if (l.func == func && l.msg.find("cmd=[echo zvp://bob:***@h/?proxy_url=http://u:***@p:1/]") != std::string::npos)
                seen++;
        EXPECT_EQ(seen, 1u) << func << "\n" << cap.text();
    }
    EXPECT_FALSE(cap.has("S1")) << cap.text();
    EXPECT_FALSE(cap.has("S2")) << cap.text();
}

TEST_F(PipeSession, AssignmentsAndCommentsSendNothing)
{
    ASSERT_TRUE(send_text(cli_->wfd, "ZV_PIPE_X=1\n# only a comment\n"));
    EXPECT_TRUE(quiet_for(cli_->rfd, 300));
    EXPECT_EQ(ask("env\n", 1).find("ZV_PIPE_X=1\r\n") != std::string::npos, true);
}

TEST_F(PipeSession, EmptyLineRepeatsAndQQuitsOnlyTheSession)
{
    EXPECT_EQ(ask("echo r\n", 1), "r\r\n" + k_mark);
    EXPECT_EQ(ask("\n", 1), "r\r\n" + k_mark);
    EXPECT_EQ(ask("call tlog\n", 1), k_mark) << "one mark, not one more from the function";
    EXPECT_EQ(ask("q\n", 2), k_mark + k_mark) << "quit: two marks";
    EXPECT_TRUE(session_ended());
    EXPECT_EQ(loop_.get(), 0);
    EXPECT_EQ(g_hook_calls, 0) << "quit ends the session, not the program";
}

TEST_F(PipeSession, ExitEndsTheSessionWithTheHook)
{
    EXPECT_EQ(ask("exit\n", 2), k_mark + k_mark);
    EXPECT_TRUE(session_ended());
    EXPECT_EQ(g_hook_calls, 1);
}

TEST_F(PipeSession, ClientGoneEndsTheSession)
{
    EXPECT_EQ(ask("echo x\n", 1), "x\r\n" + k_mark);
    os_name_pipe_cli_close(cli_);
    cli_ = nullptr;
    EXPECT_TRUE(session_ended()) << "the session must not spin on a closed pipe";
}

using PipeConnect = SessionTest;

TEST_F(PipeConnect, AReplyPipeThatCannotBeOpenedEndsTheSession)
{
    // The reply FIFO disappears before a client comes: every try to connect
    // fails at once, and the session must end rather than try for ever.
    const std::string name = "zvtest_sh_conn_" + std::to_string(getpid());
    const std::string p0 = "/tmp/" + name + "_0", p1 = "/tmp/" + name + "_1";
    unlink(p0.c_str());
    unlink(p1.c_str());
    loop_ = std::async(std::launch::async, [name] { return libsh_pipe_loop(name.c_str()); });
    ASSERT_TRUE(wait_for([&] { return access(p1.c_str(), F_OK) == 0; }, 10000));
    ASSERT_EQ(unlink(p1.c_str()), 0);
    // A reader-writer end of the request FIFO lets the server's open pass.
    const int w = open(p0.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(w, 0);
    const bool ended = session_ended();
    EXPECT_TRUE(ended) << "the session spins on a pipe it cannot open";
    int r = -1;
    if (ended) {
        EXPECT_EQ(loop_.get(), 0);
    } else if (mkfifo(p1.c_str(), 0600) == 0) {
        // Lets a spinning session connect, then leaves it: it ends.
        r = open(p1.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        wait_for([&] { return loop_.wait_for(0s) == std::future_status::ready; }, 2000);
    }
    close(w);
    if (r >= 0)
        close(r);
    unlink(p0.c_str());
    unlink(p1.c_str());
}

TEST(PipeLoop, UnusableNameFails)
{
    ASSERT_EQ(pl_init(), 0);
    EXPECT_EQ(libsh_pipe_loop("../x"), -1);
    EXPECT_EQ(libsh_pipe_loop(""), -1);
    EXPECT_EQ(libsh_pipe_close(), 0);
}

class TcpSession : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LoopbackListener lsn(true, 1);
        ASSERT_TRUE(lsn.ok());
        cli_ = loopback_connect(lsn.port());
        ASSERT_GE(cli_, 0);
        int srv = lsn.accept_one();
        lsn.close_fd();
        ASSERT_GE(srv, 0);
        // os_socket handles are descriptor + 1; the session closes it.
        loop_ = std::async(std::launch::async, [srv] { return libsh_loop(NET_MODE, srv + 1); });
    }
    void TearDown() override
    {
        if (cli_ >= 0)
            close(cli_);
        SessionTest::TearDown();
    }
    std::string ask(const std::string &lines, int marks) { return send_text(cli_, lines) ? read_reply(cli_, marks) : "<send failed>"; }
    int cli_ = -1;
};

TEST_F(TcpSession, RunsCommandsAndClosesAfterQuit)
{
    EXPECT_EQ(ask("echo a;echo b\r\n", 2), "a\r\n" + k_mark + "b\r\n" + k_mark);
    EXPECT_EQ(ask("show nosuch\n", 1), "error: The show variable 'nosuch' does not exist\r\n" + k_mark);
    EXPECT_EQ(ask("q\n", 2), k_mark + k_mark);
    EXPECT_TRUE(session_ended());
    char c;
    EXPECT_EQ(read(cli_, &c, 1), 0) << "the session closed the connection";
}

TEST_F(TcpSession, PeerCloseEndsTheSession)
{
    EXPECT_EQ(ask("echo x\n", 1), "x\r\n" + k_mark);
    shutdown(cli_, SHUT_WR);
    EXPECT_TRUE(session_ended());
    EXPECT_EQ(g_hook_calls, 0);
}

TEST(Loop, UnknownModeFails)
{
    EXPECT_EQ(libsh_loop(7, 0), -1);
}

} // namespace
