// Local transports of the handle: the two named-pipe ends, standard
// input/output, and a serial line (any descriptor that polls).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "libnet/net_sock.h"
#include "libpal/os/os_pipe.h"
#include "net_test_util.h"
#include "support/fork_child.h"

namespace {

using nettest::steady;
using std::chrono::milliseconds;

// A pipe pair private to this test, its FIFOs removed at the end.
class PipeConn : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init();
        name_ = "zvtest_netpipe_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        srv_rec_ = os_name_pipe_names(name_.c_str());
        ASSERT_NE(srv_rec_, nullptr);
        srv_.type = NET_PIPE_SRV_TYPE;
        srv_.handle = reinterpret_cast<uintptr_t>(srv_rec_);
        srv_.read_timeout = 5000;
    }
    void TearDown() override
    {
        if (client_.joinable())
            client_.join();
        EXPECT_EQ(net_close(&srv_), 0);
        if (cli_rec_)
            os_name_pipe_cli_close(cli_rec_);
        os_name_pipe_srv_close(srv_rec_);
        unlink(("/tmp/" + name_ + "_0").c_str());
        unlink(("/tmp/" + name_ + "_1").c_str());
    }
    // Opens the client end on a thread (the server's first read connects).
    void open_client()
    {
        client_ = std::thread([this] {
            cli_rec_ = os_name_pipe_cli_open(name_.c_str());
            cli_.type = NET_PIPE_CLI_TYPE;
            cli_.handle = reinterpret_cast<uintptr_t>(cli_rec_);
            cli_.read_timeout = 5000;
        });
    }
    std::string name_;
    os_name_pipe *srv_rec_ = nullptr;
    os_name_pipe_cli *cli_rec_ = nullptr;
    net_conn srv_ = {};
    net_conn cli_ = {};
    std::thread client_;
};

TEST_F(PipeConn, LinesAndRepliesBothWays)
{
    open_client();
    ASSERT_EQ(os_name_pipe_srv_wait(srv_rec_), 1);
    client_.join();
    ASSERT_NE(cli_rec_, nullptr);
    EXPECT_EQ(net_printf(&cli_, "help me\r\n"), 9);
    char line[64];
    EXPECT_EQ(net_gets(&srv_, line, sizeof line), 7);
    EXPECT_STREQ(line, "help me");
    EXPECT_EQ(net_write(&srv_, "done", 4), 4);
    EXPECT_EQ(net_put_nul(&srv_), 1);
    EXPECT_EQ(net_gets0(&cli_, line, sizeof line), 4);
    EXPECT_STREQ(line, "done");
}

TEST_F(PipeConn, ReadTimeOutAndPeerClose)
{
    open_client();
    ASSERT_EQ(os_name_pipe_srv_wait(srv_rec_), 1);
    client_.join();
    cli_.read_timeout = 200;
    char b[4];
    auto t0 = steady::now();
    EXPECT_EQ(net_read(&cli_, b, sizeof b), 0);
    EXPECT_GE(ms_since(t0), 190);
    EXPECT_EQ(cli_.disconnected, 0);
    // The client goes away: the server's read ends at once.
    os_name_pipe_cli_close(cli_rec_);
    cli_rec_ = nullptr;
    t0 = steady::now();
    EXPECT_EQ(net_read(&srv_, b, sizeof b), 0);
    EXPECT_LT(ms_since(t0), 4000);
    EXPECT_EQ(srv_.disconnected, 1);
}

// A read that fails on the server end is a failure (-1), not "nothing
// came" (0): a line reader told 0 would wait on and ask the broken end
// again for ever. A directory stands in for the broken end: poll calls it
// readable, read fails (EISDIR).
TEST_F(PipeConn, AFailedServerReadIsAnError)
{
    open_client();
    ASSERT_EQ(os_name_pipe_srv_wait(srv_rec_), 1);
    client_.join();
    const int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_GE(dup2(dir, srv_rec_->rfd), 0);
    close(dir);
    char b[4];
    EXPECT_EQ(net_read(&srv_, b, sizeof b), -1);
    char line[32];
    const auto t0 = steady::now();
    EXPECT_EQ(net_gets(&srv_, line, sizeof line), -1);
    EXPECT_LT(ms_since(t0), 4000);
}

TEST_F(PipeConn, SignalsDoNotShortenAWaitingPipeRead)
{
    open_client();
    ASSERT_EQ(os_name_pipe_srv_wait(srv_rec_), 1);
    client_.join();
    srv_.read_timeout = 20000;
    ssize_t got = -2;
    char b[3];
    nettest::under_signals(
        SIGUSR2, [&] { got = net_read(&srv_, b, sizeof b); }, [&] { EXPECT_EQ(net_write(&cli_, "sig", 3), 3); });
    EXPECT_EQ(got, 3);
}

// A signal while the server end waits for its client neither ends the wait
// nor makes the line read look like "nothing came".
TEST_F(PipeConn, SignalsDoNotEndTheWaitForAClient)
{
    int got = -2;
    char line[32] = {};
    nettest::under_signals(
        SIGUSR2, [&] { got = net_gets(&srv_, line, sizeof line); },
        [&] {
            // The client end, opened without waiting for ever: the write end
            // opens only once the server reads.
            const std::string p0 = "/tmp/" + name_ + "_0";
            int w = -1;
            ASSERT_TRUE(wait_for([&] { return (w = open(p0.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10000))
                << "the server stopped waiting";
            fcntl(w, F_SETFL, 0);
            int r = open(("/tmp/" + name_ + "_1").c_str(), O_RDONLY);
            EXPECT_GE(r, 0);
            EXPECT_TRUE(nettest::write_all(w, "hello\n"));
            close(w);
            if (r >= 0)
                close(r);
        });
    EXPECT_EQ(got, 5);
    EXPECT_STREQ(line, "hello");
}

TEST(NetStdio, LineInReplyOut)
{
    nettest::init();
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_TRUE(nettest::write_all(in[1], "show conf\n"));
    close(in[1]);
    int st = zvtest::run_child([&] {
        dup2(in[0], 0);
        dup2(out[1], 1);
        net_conn nc = {};
        nc.type = NET_STDIO_TYPE;
        nc.read_timeout = 1000;
        char line[32];
        if (net_gets(&nc, line, sizeof line) != 9 || strcmp(line, "show conf") != 0)
            return 1;
        if (net_printf(&nc, "ok:%s", line) != 12 || net_put_nul(&nc) != 1)
            return 2;
        return net_close(&nc) == 0 ? 0 : 3;
    });
    close(in[0]);
    close(out[1]);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(nettest::read_n(out[0], 13), std::string("ok:show conf\0", 13));
    close(out[0]);
}

// A signal that interrupts the console's read or write is no end of input
// and no failure, and loses no byte. Runs in a child whose standard input
// and output are pipes of its own; the write waits on a full pipe.
TEST(NetStdio, SignalsNeitherEndAReadNorLoseAWrite)
{
    nettest::init();
    int st = zvtest::run_child([] {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0 || dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0)
            return 10;
        net_conn nc = {};
        nc.type = NET_STDIO_TYPE;
        char b[6] = {};
        ssize_t got = -2;
        nettest::under_signals(
            SIGUSR1, [&] { got = net_read(&nc, b, sizeof b); }, [&] { nettest::write_all(in[1], "signal"); });
        if (got != 6 || std::string(b, 6) != "signal")
            return 1;
        // Fill the output pipe, so that the next write waits for room.
        fcntl(out[1], F_SETFL, O_NONBLOCK);
        size_t filled = 0;
        char fill[4096] = {};
        for (ssize_t n; (n = write(out[1], fill, sizeof fill)) > 0;)
            filled += (size_t)n;
        fcntl(out[1], F_SETFL, 0);
        const std::string msg(100, 'm');
        ssize_t put = -2;
        std::string drained;
        nettest::under_signals(
            SIGUSR1, [&] { put = net_write(&nc, msg.data(), msg.size()); },
            [&] {
                // Take everything out, within a bound: a lost write never comes.
                char rb[8192];
                pollfd p = {out[0], POLLIN, 0};
                while (drained.size() < filled + msg.size() && poll(&p, 1, 5000) == 1) {
                    ssize_t n = read(out[0], rb, sizeof rb);
                    if (n <= 0)
                        break;
                    drained.append(rb, (size_t)n);
                }
            });
        if (put != (ssize_t)msg.size())
            return 2;
        if (drained.size() != filled + msg.size() || drained.substr(filled) != msg)
            return 3;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(NetSerial, ReadsWithTheTimeOutAndWritesAll)
{
    nettest::init();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    net_conn nc = {};
    nc.type = NET_SERIAL_TYPE;
    nc.handle = (uintptr_t)sv[0];
    nc.read_timeout = 150;
    char b[8];
    auto t0 = steady::now();
    EXPECT_EQ(net_read(&nc, b, sizeof b), 0);
    EXPECT_GE(ms_since(t0), 140);
    ASSERT_TRUE(nettest::write_all(sv[1], "AT\r"));
    EXPECT_EQ(net_read(&nc, b, 3), 3);
    EXPECT_EQ(std::string(b, 3), "AT\r");
    EXPECT_EQ(net_write(&nc, "OK\r\n", 4), 4);
    EXPECT_EQ(nettest::read_n(sv[1], 4), "OK\r\n");
    EXPECT_EQ(net_close(&nc), -1); // the line is its owner's to close
    close(sv[0]);
    close(sv[1]);
}

} // namespace
