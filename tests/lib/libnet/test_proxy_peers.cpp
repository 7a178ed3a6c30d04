// Connections through real proxies (tinyproxy, dante-server, microsocks) to
// a socat echo target, with and without credentials.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "libnet/net_sock.h"
#include "libpal/comm/err_info.h"
#include "proxy_peers.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/text.h"
#include "support/wait_for.h"

namespace {

using proxytest::ProxyPeer;

class ThroughProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init();
        if (find_tool("socat").empty())
            GTEST_SKIP() << "socat is not installed";
        ASSERT_TRUE(echo_.start(dir_));
    }
    void TearDown() override { net_close(&nc_); }
    // Opens the echo target through the proxy URL; 0 or -1 (reason in err_).
    int open_via(const std::string &proxy_url, const std::string &host = "127.0.0.1")
    {
        const std::string url = "tcp://" + host + ":" + std::to_string(echo_.port()) +
                                "/?read_timeout=10&connect_timeout=10&proxy_url=" + percent_encoded(proxy_url);
        err_ = {};
        return net_open3(&nc_, url.c_str(), nullptr, &err_);
    }
    // Bytes go through the tunnel unchanged, both ways.
    void expect_echo()
    {
        std::string data(200000, '\0');
        for (size_t i = 0; i < data.size(); i++)
            data[i] = (char)(i * 7 ^ (i >> 8));
        ASSERT_EQ(net_write(&nc_, data.data(), data.size()), (ssize_t)data.size());
        std::string back(data.size(), '\0');
        ASSERT_EQ(net_read(&nc_, &back[0], back.size()), (ssize_t)back.size());
        EXPECT_TRUE(back == data);
    }
    // The refusal's text begins with text and holds fact.
    ::testing::AssertionResult refused_with(const std::string &text, const std::string &fact = "") const
    {
        const std::string msg = err_.msg;
        if (msg.rfind(text, 0) != 0 || msg.find(fact) == std::string::npos)
            return ::testing::AssertionFailure() << "[" << msg << "] is not [" << text << "..." << fact << "...]";
        return ::testing::AssertionSuccess();
    }
    TmpDir dir_;
    proxytest::EchoTarget echo_;
    net_conn nc_ = {};
    err_info err_ = {};
};

std::string local(const char *scheme, int port, const std::string &cred = "")
{
    return std::string(scheme) + "://" + cred + (cred.empty() ? "" : "@") + "127.0.0.1:" + std::to_string(port);
}

TEST_F(ThroughProxy, HttpConnect)
{
    ProxyPeer p;
    if (!p.tinyproxy(dir_, echo_.port()))
        GTEST_SKIP() << "tinyproxy is not installed or did not start";
    ASSERT_EQ(open_via(local("http", p.port())), 0) << err_msg(&err_) << p.log();
    expect_echo();
}

TEST_F(ThroughProxy, HttpConnectWithBasicAuth)
{
    ProxyPeer p;
    if (!p.tinyproxy(dir_, echo_.port(), "ann", "s3cret"))
        GTEST_SKIP() << "tinyproxy is not installed or did not start";
    LogCapture log;
    ASSERT_EQ(open_via(local("http", p.port(), "ann:s3cret")), 0) << err_msg(&err_) << p.log();
    expect_echo();
    EXPECT_FALSE(log.has("s3cret"));
    EXPECT_FALSE(log.has("YW5uOnMzY3JldA==")); // base64 of ann:s3cret
}

TEST_F(ThroughProxy, HttpConnectWrongPasswordIsRefused)
{
    ProxyPeer p;
    if (!p.tinyproxy(dir_, echo_.port(), "ann", "s3cret"))
        GTEST_SKIP() << "tinyproxy is not installed or did not start";
    const std::string names = " (http proxy 127.0.0.1:" + std::to_string(p.port()) + ", target 127.0.0.1:" +
                              std::to_string(echo_.port()) + ")";
    EXPECT_EQ(open_via(local("http", p.port(), "ann:wrong")), -1);
    EXPECT_TRUE(refused_with("proxy user or pwd error" + names));
    EXPECT_EQ(open_via(local("http", p.port())), -1);
    EXPECT_TRUE(refused_with("proxy user or pwd error" + names));
}

TEST_F(ThroughProxy, HttpConnectToAPortTheProxyForbids)
{
    ProxyPeer p;
    if (!p.tinyproxy(dir_, echo_.port() == 1 ? 2 : 1))
        GTEST_SKIP() << "tinyproxy is not installed or did not start";
    // tinyproxy answers 403: its status line is the reason, not the
    // credentials (there are none).
    EXPECT_EQ(open_via(local("http", p.port())), -1);
    EXPECT_TRUE(refused_with("proxy refused: HTTP/1.1 403 Access violation (http proxy"));
}

// A relay without TCP_NODELAY (tinyproxy) passes a large reply on in two
// pieces and holds the second back until this side acknowledges the first;
// on a connection of requests and replies Linux delays that acknowledgement
// by 40 ms or more, once per reply. The reader acknowledges before it waits
// for the rest: 50 replies of 64 KiB take nowhere near 50 such delays (2 s).
TEST_F(ThroughProxy, RepliesAProxyHoldsBackForTheirAcknowledgementAreNotDelayed)
{
    LoopbackListener target(true);
    ASSERT_TRUE(target.ok());
    ProxyPeer p;
    if (!p.tinyproxy(dir_, target.port()))
        GTEST_SKIP() << "tinyproxy is not installed or did not start";
    constexpr int kRounds = 50;
    const std::string reply(65536, 'r');
    // The target: a one-byte request, a 64 KiB reply in one write.
    std::thread srv([&] {
        pollfd pf = {target.fd(), POLLIN, 0};
        if (poll(&pf, 1, 10000) != 1)
            return;
        const int fd = target.accept_one();
        if (fd < 0)
            return;
        const timeval tv = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        char c;
        for (int i = 0; i < kRounds && read(fd, &c, 1) == 1; i++)
            if (write(fd, reply.data(), reply.size()) != (ssize_t)reply.size())
                break;
        close(fd);
    });
    const std::string url = "tcp://127.0.0.1:" + std::to_string(target.port()) +
                            "/?read_timeout=10&connect_timeout=10&proxy_url=" +
                            percent_encoded(local("http", p.port()));
    ASSERT_EQ(net_open3(&nc_, url.c_str(), nullptr, &err_), 0) << err_msg(&err_) << p.log();
    std::string got(reply.size(), '\0');
    const auto t0 = std::chrono::steady_clock::now();
    int rounds = 0;
    for (; rounds < kRounds; rounds++)
        if (net_write(&nc_, "q", 1) != 1 || net_read(&nc_, &got[0], got.size()) != (ssize_t)got.size())
            break;
    const long ms = ms_since(t0);
    srv.join();
    EXPECT_EQ(rounds, kRounds);
    EXPECT_TRUE(got == reply);
    EXPECT_LT(ms, 1000) << "a delayed acknowledgement per reply";
}

TEST_F(ThroughProxy, Socks4)
{
    ProxyPeer p;
    if (!p.dante(dir_))
        GTEST_SKIP() << "dante-server is not installed or did not start";
    ASSERT_EQ(open_via(local("socks4", p.port())), 0) << err_msg(&err_) << p.log();
    expect_echo();
}

TEST_F(ThroughProxy, Socks5)
{
    ProxyPeer p;
    if (!p.dante(dir_))
        GTEST_SKIP() << "dante-server is not installed or did not start";
    ASSERT_EQ(open_via(local("socks5", p.port())), 0) << err_msg(&err_) << p.log();
    expect_echo();
}

// The target's name is sent to the proxy (domain form), which alone knows it.
TEST_F(ThroughProxy, Socks5NameOnlyTheProxyResolves)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a proxy with a hosts file of its own needs root";
    ProxyPeer p;
    if (!p.dante(dir_, true))
        GTEST_SKIP() << "dante-server could not run in a mount namespace of its own: " << p.log();
    ASSERT_EQ(open_via(local("socks5", p.port()), proxytest::proxy_only_name()), 0) << err_msg(&err_) << p.log();
    expect_echo();
}

// A name the client cannot resolve goes to a SOCKS4 proxy by name
// (SOCKS4a). dante-server 1.4 does not implement SOCKS4a: it tries the
// placeholder address and refuses; the request's form is checked against a
// scripted proxy in test_proxy_replies.
TEST_F(ThroughProxy, Socks4NameTheClientCannotResolveGoesByName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a proxy with a hosts file of its own needs root";
    ProxyPeer p;
    if (!p.dante(dir_, true))
        GTEST_SKIP() << "dante-server could not run in a mount namespace of its own: " << p.log();
    EXPECT_EQ(open_via(local("socks4", p.port()), proxytest::proxy_only_name()), -1);
    EXPECT_TRUE(
        refused_with("proxy read return error", ": the proxy refused the request, or could not connect to the target"));
    // The proxy logs the refusal after answering.
    EXPECT_TRUE(wait_for([&] { return p.log().find("0.0.0.1") != std::string::npos; }, 10000)) << p.log();
}

TEST_F(ThroughProxy, Socks5WithUserAndPassword)
{
    ProxyPeer p;
    if (!p.microsocks(dir_, "bob", "pr0xypw"))
        GTEST_SKIP() << "microsocks is not installed or did not start";
    LogCapture log;
    ASSERT_EQ(open_via(local("socks5", p.port(), "bob:pr0xypw")), 0) << err_msg(&err_) << p.log();
    expect_echo();
    EXPECT_FALSE(log.has("pr0xypw"));
}

TEST_F(ThroughProxy, Socks5WrongPasswordIsRefused)
{
    ProxyPeer p;
    if (!p.microsocks(dir_, "bob", "pr0xypw"))
        GTEST_SKIP() << "microsocks is not installed or did not start";
    EXPECT_EQ(open_via(local("socks5", p.port(), "bob:nope")), -1);
    EXPECT_TRUE(refused_with("Proxy password or user name error (socks5 proxy"));
    // Without credentials the proxy accepts none of the methods offered:
    // the user is told to give them.
    EXPECT_EQ(open_via(local("socks5", p.port())), -1);
    EXPECT_TRUE(refused_with("Proxy read return error", ": the proxy wants a user and password"));
}

// Without "proxy" and "proxy_url" the environment's http_proxy applies,
// whatever the target's protocol.
TEST_F(ThroughProxy, HttpProxyFromTheEnvironment)
{
    ProxyPeer p;
    if (!p.microsocks(dir_))
        GTEST_SKIP() << "microsocks is not installed or did not start";
    EnvVar env("http_proxy", local("socks5", p.port()).c_str());
    err_info e = {};
    const std::string url = "zvp://127.0.0.1:" + std::to_string(echo_.port()) + "/vol?read_timeout=10";
    ASSERT_EQ(net_open3(&nc_, url.c_str(), nullptr, &e), 0) << err_msg(&e);
    expect_echo();
}

TEST_F(ThroughProxy, ProxyThatIsNotThere)
{
    const int port = free_tcp_port();
    EXPECT_EQ(open_via(local("socks5", port)), -1);
    EXPECT_EQ(err_.code, -461);
}

} // namespace
