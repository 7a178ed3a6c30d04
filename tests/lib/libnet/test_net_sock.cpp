// TCP handles against a listening socket of the test's own: reads and
// writes, peer close, time-outs, cancellation, signals, and the connect.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "libnet/net_imp.h"
#include "libnet/net_sock.h"
#include "libnet/sock_cli.h"
#include "libpal/comm/err_info.h"
#include "net_test_util.h"
#include "support/log_capture.h"
#include "support/peer_proc.h"

namespace {

using nettest::steady;
using std::chrono::milliseconds;

// A handle opened by net_open3 and the accepted peer descriptor.
class TcpConn : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init();
        ASSERT_GT(lis_.port(), 0);
    }
    void TearDown() override
    {
        net_close(&nc_);
        if (peer_ >= 0)
            close(peer_);
    }
    void open_conn(const std::string &query = "")
    {
        err_info e = {};
        ASSERT_EQ(net_open3(&nc_, nettest::local_url(lis_.port(), "tcp", query).c_str(), nullptr, &e), 0)
            << err_msg(&e);
        peer_ = lis_.accept_one();
        ASSERT_GE(peer_, 0);
    }
    nettest::Listener lis_;
    net_conn nc_ = {};
    int peer_ = -1;
};

TEST_F(TcpConn, BytesBothWays)
{
    open_conn();
    EXPECT_EQ(nc_.type, NET_SOCK_TYPE);
    EXPECT_EQ(nc_.ssl, nullptr);
    EXPECT_EQ(net_write(&nc_, "ping", 4), 4);
    EXPECT_EQ(nettest::read_n(peer_, 4), "ping");
    ASSERT_TRUE(nettest::write_all(peer_, "pong!"));
    char b[5];
    EXPECT_EQ(net_read(&nc_, b, 5), 5);
    EXPECT_EQ(std::string(b, 5), "pong!");
}

TEST_F(TcpConn, LargeTransferIsWhole)
{
    open_conn();
    std::string data(8 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 131 + (i >> 11));
    std::string echoed;
    std::thread peer([&] {
        // Echo everything back.
        std::string got = nettest::read_n(peer_, data.size());
        nettest::write_all(peer_, got);
    });
    EXPECT_EQ(net_write(&nc_, data.data(), data.size()), (ssize_t)data.size());
    std::string back(data.size(), '\0');
    EXPECT_EQ(net_read(&nc_, &back[0], back.size()), (ssize_t)back.size());
    peer.join();
    EXPECT_TRUE(back == data);
}

TEST_F(TcpConn, PeerCloseGivesTheBytesSoFarThenFailsUntilReset)
{
    open_conn();
    ASSERT_TRUE(nettest::write_all(peer_, "abc"));
    close(peer_);
    peer_ = -1;
    char b[10];
    const auto t0 = steady::now();
    EXPECT_EQ(net_read(&nc_, b, sizeof b), 3);
    EXPECT_LT(ms_since(t0), 5000); // at once, not at the read time-out
    EXPECT_EQ(nc_.disconnected, 1);
    EXPECT_EQ(net_read(&nc_, b, sizeof b), -1);
    EXPECT_EQ(net_write(&nc_, "x", 1), -1);
    net_reset(&nc_);
    EXPECT_EQ(nc_.disconnected, 0);
    EXPECT_EQ(net_read(&nc_, b, sizeof b), 0);
    EXPECT_EQ(nc_.disconnected, 1);
}

TEST_F(TcpConn, ReadTimeOutGivesTheShortCount)
{
    open_conn();
    nc_.read_timeout = 300;
    char b[8];
    auto t0 = steady::now();
    EXPECT_EQ(net_read(&nc_, b, sizeof b), 0);
    EXPECT_GE(ms_since(t0), 290);
    EXPECT_EQ(nc_.disconnected, 0);
    ASSERT_TRUE(nettest::write_all(peer_, "xyz"));
    t0 = steady::now();
    EXPECT_EQ(net_read(&nc_, b, sizeof b), 3);
    EXPECT_GE(ms_since(t0), 290);
}

// The write time-out, not the read time-out, bounds a write the peer does
// not take.
TEST_F(TcpConn, WritesEndAtTheWriteTimeOut)
{
    open_conn("write_timeout=1");
    EXPECT_EQ(nc_.write_timeout, 1000);
    nc_.read_timeout = 600000;
    std::string big(64 << 20, 'w');
    const auto t0 = steady::now();
    ssize_t n = net_write(&nc_, big.data(), big.size());
    const long took = ms_since(t0);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, (ssize_t)big.size());
    EXPECT_GE(took, 990);
    EXPECT_LT(took, 30000);
}

TEST_F(TcpConn, WriteTimeOutFallsBackToTheReadTimeOut)
{
    net_conn nc = {};
    nc.read_timeout = 4000;
    EXPECT_EQ(net_write_timeout(&nc), 4000);
}

// A signal that interrupts a wait neither ends the read early nor turns into
// a short count.
TEST_F(TcpConn, SignalsDoNotShortenAWaitingRead)
{
    open_conn();
    nc_.read_timeout = 20000;
    ssize_t got = -2;
    char b[6];
    nettest::under_signals(
        SIGUSR1, [&] { got = net_read(&nc_, b, sizeof b); },
        [&] { ASSERT_TRUE(nettest::write_all(peer_, "signal")); });
    EXPECT_EQ(got, 6);
    EXPECT_EQ(std::string(b, 6), "signal");
}

TEST_F(TcpConn, AbortWordCancelsAWaitingRead)
{
    open_conn();
    nc_.read_timeout = 60000;
    ssize_t got = 0;
    int eno = 0;
    std::thread reader([&] {
        char b[4];
        got = net_read(&nc_, b, sizeof b);
        eno = errno;
    });
    const auto t0 = steady::now();
    __atomic_store_n(&nc_.abort, 1, __ATOMIC_RELAXED);
    reader.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(eno, -70);
    EXPECT_LT(ms_since(t0), 10000);
}

int hook_says_stop(void *arg, int timeout_ms)
{
    auto *seen = static_cast<std::atomic<int> *>(arg);
    seen->store(timeout_ms);
    return 1;
}

TEST_F(TcpConn, AbortHookCancelsAWaitingRead)
{
    open_conn();
    nc_.read_timeout = 7000;
    std::atomic<int> seen{0};
    net_abort_hook hook = {0, hook_says_stop, &seen};
    nc_.abort_hook = &hook;
    char b[4];
    EXPECT_EQ(net_read(&nc_, b, sizeof b), -1);
    EXPECT_EQ(errno, -70);
    EXPECT_EQ(seen.load(), 7000);
    // The hook's flag alone cancels too.
    net_abort_hook flag_only = {1, nullptr, nullptr};
    nc_.abort_hook = &flag_only;
    EXPECT_EQ(net_read(&nc_, b, sizeof b), -1);
    nc_.abort_hook = nullptr;
}

TEST_F(TcpConn, CloseKeepsTypeAndTimeOuts)
{
    open_conn("read_timeout=3&write_timeout=4");
    EXPECT_EQ(nc_.read_timeout, 3000);
    EXPECT_EQ(nc_.write_timeout, 4000);
    nc_.disconnected = 1;
    nc_.abort = 1;
    EXPECT_EQ(net_close(&nc_), 0);
    EXPECT_EQ(nc_.handle, 0u);
    EXPECT_EQ(nc_.type, NET_SOCK_TYPE);
    EXPECT_EQ(nc_.read_timeout, 3000);
    EXPECT_EQ(nc_.disconnected, 0);
    EXPECT_EQ(nc_.abort, 0);
    // The peer sees the close.
    char c;
    EXPECT_EQ(read(peer_, &c, 1), 0);
}

// ---- time-outs from the URL ----------------------------------------------------------

struct timeout_case {
    const char *query;
    int read_ms;
    int write_ms;
};

class UrlTimeouts : public ::testing::TestWithParam<timeout_case> {};

TEST_P(UrlTimeouts, OutsideOneTo600TakesTheDefault)
{
    nettest::init();
    nettest::Listener lis;
    net_conn nc = {};
    err_info e = {};
    ASSERT_EQ(net_open3(&nc, nettest::local_url(lis.port(), "zvp", GetParam().query).c_str(), nullptr, &e), 0)
        << err_msg(&e);
    EXPECT_EQ(nc.read_timeout, GetParam().read_ms);
    EXPECT_EQ(nc.write_timeout, GetParam().write_ms);
    net_close(&nc);
}

INSTANTIATE_TEST_SUITE_P(Query, UrlTimeouts,
                         ::testing::Values(timeout_case{"", 15000, 8000},
                                           timeout_case{"read_timeout=0", 15000, 8000},
                                           timeout_case{"read_timeout=601&write_timeout=0", 15000, 8000},
                                           timeout_case{"read_timeout=600&write_timeout=1", 600000, 1000},
                                           timeout_case{"read_timeout=-5&write_timeout=700", 15000, 8000}));

TEST(UrlTimeouts, HandleValuesWin)
{
    nettest::init();
    nettest::Listener lis;
    net_conn nc = {};
    nc.read_timeout = 1234;
    nc.write_timeout = 2345;
    err_info e = {};
    ASSERT_EQ(net_open3(&nc, nettest::local_url(lis.port(), "tcp", "read_timeout=9&write_timeout=9").c_str(), nullptr, &e), 0);
    EXPECT_EQ(nc.read_timeout, 1234);
    EXPECT_EQ(nc.write_timeout, 2345);
    net_close(&nc);
}

// ---- URL refusals -------------------------------------------------------------------------

struct refusal_case {
    const char *name;
    const char *url;
    int code;
    const char *text;
};

class UrlRefusals : public ::testing::TestWithParam<refusal_case> {};

TEST_P(UrlRefusals, RecordedAndLogged)
{
    nettest::init();
    LogCapture log;
    net_conn nc = {};
    err_info e = {};
    EXPECT_EQ(net_open3(&nc, GetParam().url, nullptr, &e), -1);
    EXPECT_EQ(e.code, GetParam().code);
    EXPECT_STREQ(e.msg, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Open, UrlRefusals,
    ::testing::Values(refusal_case{"Ftp", "ftp://127.0.0.1:21/", -37, "unkouwn protocol"},
                      refusal_case{"LocalPath", "/some/dir", -37, "unkouwn protocol"},
                      refusal_case{"ZvpWithoutPort", "zvp://127.0.0.1/vol", -2, "needs to specify the port"},
                      refusal_case{"TcpWithoutPort", "tcp://127.0.0.1", -2, "needs to specify the port"},
                      refusal_case{"UnresolvableHost", "tcp://no-such-host.invalid:1/", -2,
                                   "addrinfo_addr no-such-host.invalid failed: the host name could not be resolved"}),
    [](const ::testing::TestParamInfo<refusal_case> &i) { return std::string(i.param.name); });

TEST(UrlRefusals, UnknownProtocolIsLogged)
{
    nettest::init();
    LogCapture log;
    net_conn nc = {};
    err_info e = {};
    net_open3(&nc, "ftp://127.0.0.1:21/", nullptr, &e);
    EXPECT_TRUE(log.has("unkouwn protocol [ftp]\n"));
}

TEST(UrlRefusals, NullErrorRecordStopsTheProcess)
{
    nettest::init();
    net_conn nc = {};
    EXPECT_DEATH(net_open3(&nc, "net://mem", nullptr, nullptr), "");
}

TEST(UrlRefusals, PasswordStaysOutOfTheLog)
{
    nettest::init();
    LogCapture log;
    const int port = free_tcp_port();
    net_conn nc = {};
    err_info e = {};
    std::string url = "zvp://ann:s3cret@127.0.0.1:" + std::to_string(port) + "/v?proxy_url=socks5://bob:pr0xypw@127.0.0.1:1";
    EXPECT_EQ(net_open3(&nc, url.c_str(), nullptr, &e), -1);
    EXPECT_FALSE(log.has("s3cret"));
    EXPECT_FALSE(log.has("pr0xypw"));
    EXPECT_EQ(std::string(e.msg).find("pr0xypw"), std::string::npos);
}

// ---- connect ---------------------------------------------------------------------------------

// A listener whose accept queue is full: further connects stay in progress.
class FullListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init();
        ASSERT_GT(lis_.port(), 0);
        // Backlog 0 takes one connection; the rest of the SYNs are dropped.
        for (int &fd : fillers_)
            fd = loopback_connect(lis_.port(), true);
    }
    void TearDown() override
    {
        for (int fd : fillers_)
            if (fd >= 0)
                close(fd);
    }
    nettest::Listener lis_{0};
    int fillers_[4] = {-1, -1, -1, -1};
};

TEST_F(FullListener, ConnectTimesOut)
{
    net_conn_opts o = {};
    o.connect_timeout = 500;
    err_info e = {};
    const auto t0 = steady::now();
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", lis_.port(), &o, &e), 0u);
    EXPECT_EQ(e.code, -40);
    EXPECT_STREQ(e.msg, "connection timeout");
    EXPECT_GE(ms_since(t0), 490);
    EXPECT_LT(ms_since(t0), 10000);
}

TEST_F(FullListener, SignalsDoNotShortenAConnect)
{
    net_conn_opts o = {};
    o.connect_timeout = 1500;
    err_info e = {};
    os_socket s = 1;
    long took = 0;
    nettest::under_signals(
        SIGUSR1,
        [&] {
            const auto t0 = steady::now();
            s = sock_tcp_connect("127.0.0.1", lis_.port(), &o, &e);
            took = ms_since(t0);
        },
        [] {});
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e.code, -40);
    EXPECT_GE(took, 1490);
}

// A blocking connect that a signal interrupts goes on to its end: here the
// listener makes room after the signals, and the connect succeeds.
TEST_F(FullListener, SignalsDoNotFailABlockingConnect)
{
    net_conn_opts o = {};
    o.connect_timeout = 500;
    o.block_connect = 1;
    err_info e = {};
    os_socket s = 0;
    std::atomic<bool> done{false};
    nettest::under_signals(
        SIGUSR1,
        [&] {
            s = sock_tcp_connect("127.0.0.1", lis_.port(), &o, &e);
            done = true;
        },
        [&] {
            // Room in the accept queue: the fillers go, the queued ones are
            // taken; the connect's next SYN then gets through.
            for (int &fd : fillers_) {
                close(fd);
                fd = -1;
            }
            const auto t0 = steady::now();
            while (!done && ms_since(t0) < 20000) {
                pollfd p = {lis_.fd(), POLLIN, 0};
                if (poll(&p, 1, 50) == 1) {
                    int fd = lis_.accept_one();
                    if (fd >= 0)
                        close(fd);
                }
            }
        });
    EXPECT_NE(s, 0u) << err_msg(&e);
    sock_close(s);
}

TEST_F(FullListener, AbortHookCancelsTheConnectWithItsTimeOut)
{
    // net_open's time-out (ms) becomes the query's seconds; a value outside
    // 1..600 s would be replaced by 6 s.
    std::atomic<int> seen{0};
    net_abort_hook hook = {0, hook_says_stop, &seen};
    net_conn nc = {};
    nc.abort_hook = &hook;
    EXPECT_EQ(net_open(&nc, nettest::local_url(lis_.port()).c_str(), 3000), -1);
    EXPECT_EQ(seen.load(), 3000);
    err_info e = {};
    seen = 0;
    std::string url = nettest::local_url(lis_.port(), "tcp", "connect_timeout=700");
    EXPECT_EQ(net_open3(&nc, url.c_str(), nullptr, &e), -1);
    EXPECT_EQ(e.code, -14);
    EXPECT_STREQ(e.msg, "connection aborted");
    EXPECT_EQ(seen.load(), 6000);
}

TEST(Connect, RefusedPort)
{
    nettest::init();
    const int port = free_tcp_port();
    net_conn_opts o = {};
    o.connect_timeout = 5000;
    err_info e = {};
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", port, &o, &e), 0u);
    EXPECT_EQ(e.code, -461);
    o.block_connect = 1;
    e = {};
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", port, &o, &e), 0u);
    EXPECT_EQ(e.code, -461);
}

TEST(Connect, BufferSizesAndNoDelay)
{
    nettest::init();
    nettest::Listener lis;
    net_conn_opts o = {};
    o.connect_timeout = 5000;
    o.buf_size = 256 * 1024;
    err_info e = {};
    os_socket s = sock_tcp_connect("127.0.0.1", lis.port(), &o, &e);
    ASSERT_NE(s, 0u);
    int rcv = 0, snd = 0;
    uint8_t nodelay = 0;
    os_socket_ctrl(s, OS_SOCK_CTRL_GET_RCVBUF, (uintptr_t)&rcv);
    os_socket_ctrl(s, OS_SOCK_CTRL_GET_SNDBUF, (uintptr_t)&snd);
    os_socket_ctrl(s, OS_SOCK_CTRL_GET_NODELAY, (uintptr_t)&nodelay);
    EXPECT_GE(rcv, 256 * 1024); // the kernel doubles what it is given
    EXPECT_GE(snd, 256 * 1024);
    EXPECT_EQ(nodelay, 1);
    sock_close(s);
}

TEST(Connect, UdpSocketIsConnected)
{
    nettest::init();
    LoopbackListener rx(false);
    ASSERT_TRUE(rx.ok());
    err_info e = {};
    os_socket s = sock_udp_open("127.0.0.1", rx.port(), &e);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(sock_send(s, "dgram", 5), 5);
    const std::string got = rx.datagram(10000);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(got, "dgram");
    EXPECT_EQ(sock_close(s), 0);
    e = {};
    EXPECT_EQ(sock_udp_open("no-such-host.invalid", 9, &e), 0u);
    EXPECT_EQ(e.code, -2);
}

} // namespace
