// Handshakes against a scripted proxy: the exact requests, every reply
// check, and the replies no real proxy sends (malformed, truncated,
// endless, a method never offered).
#include <gtest/gtest.h>

#include <string>

#include "libnet/net_sock.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_proxy.h"
#include "libpal/comm/err_info.h"
#include "proxy_peers.h"
#include "support/log_capture.h"

namespace {

using proxytest::script_step;
using proxytest::ScriptedProxy;

std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s += (char)c;
    return s;
}

std::string be16(int v)
{
    return bytes({(v >> 8) & 0xFF, v & 0xFF});
}

// Connects to host:port through the scripted proxy of the given type.
class Handshake : public ::testing::Test {
protected:
    void SetUp() override { nettest::init(); }
    void TearDown() override
    {
        if (sock_)
            sock_close(sock_);
    }
    os_socket connect(ScriptedProxy &p, int type, const char *host, int port, const char *user = "",
                      const char *pwd = "", int timeout_ms = 5000)
    {
        net_conn_opts o = {};
        o.connect_timeout = timeout_ms;
        o.proxy.type = type;
        snprintf(o.proxy.ip, sizeof o.proxy.ip, "127.0.0.1");
        o.proxy.port = p.port();
        snprintf(o.proxy.user, sizeof o.proxy.user, "%s", user);
        snprintf(o.proxy.pwd, sizeof o.proxy.pwd, "%s", pwd);
        err_ = {};
        sock_ = sock_tcp_connect(host, port, &o, &err_);
        return sock_;
    }
    // The tunnel's first bytes after the handshake.
    std::string tunnel_read(size_t n)
    {
        net_conn nc = {};
        nc.type = NET_SOCK_TYPE;
        nc.handle = sock_;
        nc.read_timeout = 5000;
        std::string out(n, '\0');
        ssize_t r = net_read(&nc, &out[0], n);
        out.resize(r > 0 ? (size_t)r : 0);
        return out;
    }
    // The refusal keeps the handshake's own text first, adds what it means
    // (fact, when one is given), and names the proxy and the target.
    ::testing::AssertionResult refused_with(const std::string &text, const std::string &fact, const char *kind,
                                            const ScriptedProxy &p, const std::string &target) const
    {
        const std::string msg = err_.msg;
        const std::string tail =
            " (" + std::string(kind) + " proxy 127.0.0.1:" + std::to_string(p.port()) + ", target " + target + ")";
        if (msg.rfind(text, 0) != 0 || msg.find(fact) == std::string::npos || msg.size() < tail.size() ||
            msg.compare(msg.size() - tail.size(), tail.size(), tail) != 0)
            return ::testing::AssertionFailure() << "[" << msg << "] is not [" << text << "...: " << fact << "..."
                                                 << tail << "]";
        return ::testing::AssertionSuccess();
    }
    err_info err_ = {};
    os_socket sock_ = 0;
};

// ---- HTTP CONNECT --------------------------------------------------------------------------

TEST_F(Handshake, HttpRequestWithCredentialsIsMaskedInTheLog)
{
    ScriptedProxy p({{0, "\r\n\r\n", "HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\nDATA"}});
    LogCapture log;
    ASSERT_NE(connect(p, PROXY_TYPE_HTTP, "target.example", 8443, "ann", "s3cret"), 0u) << err_msg(&err_);
    EXPECT_EQ(p.received(), "CONNECT target.example:8443 HTTP/1.1\r\nHost: target.example:8443\r\n"
                            "Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n\r\n");
    EXPECT_EQ(tunnel_read(4), "DATA"); // nothing beyond the header was taken
    EXPECT_FALSE(log.has("s3cret"));
    EXPECT_FALSE(log.has("YW5uOnMzY3JldA=="));
}

TEST_F(Handshake, HttpIpv6TargetInBrackets)
{
    ScriptedProxy p({{0, "\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"}});
    ASSERT_NE(connect(p, PROXY_TYPE_HTTP, "fe80::1", 22), 0u) << err_msg(&err_);
    EXPECT_EQ(p.received(), "CONNECT [fe80::1]:22 HTTP/1.1\r\nHost: [fe80::1]:22\r\n\r\n");
}

TEST_F(Handshake, HttpHeaderEndingInCrLfLf)
{
    ScriptedProxy p({{0, "\r\n\r\n", "HTTP/1.1 200 OK\r\nX: y\r\n\nDATA"}});
    ASSERT_NE(connect(p, PROXY_TYPE_HTTP, "h", 1), 0u) << err_msg(&err_);
    EXPECT_EQ(tunnel_read(4), "DATA");
}

struct http_case {
    const char *name;
    std::string reply;
    bool close_after;
    std::string text;
    std::string fact;  // what the reply means, added to the text
};

class HttpReplies : public Handshake, public ::testing::WithParamInterface<http_case> {};

TEST_P(HttpReplies, Refused)
{
    ScriptedProxy p({{0, "\r\n\r\n", GetParam().reply, GetParam().close_after}});
    LogCapture log;
    const auto t0 = nettest::steady::now();
    EXPECT_EQ(connect(p, PROXY_TYPE_HTTP, "h", 1, "", "", 1000), 0u);
    EXPECT_TRUE(refused_with(GetParam().text, GetParam().fact, "http", p, "h:1"));
    EXPECT_EQ(err_.code, -1);
    EXPECT_LT(ms_since(t0), 8000); // never long past the time-out
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpReplies,
    ::testing::Values(http_case{"AuthRequired", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false,
                                "proxy user or pwd error"},
                      http_case{"Unauthorized", "HTTP/1.0 401 Unauthorized\r\n\r\n", false,
                                "proxy user or pwd error"},
                      // Any other status: the proxy's own line, its control
                      // characters escaped, bounded in length and in time.
                      http_case{"BadGateway", "HTTP/1.1 502 Bad Gateway\r\n\r\n", false,
                                "proxy refused: HTTP/1.1 502 Bad Gateway"},
                      http_case{"ForbiddenWithEscapes", "HTTP/1.1 403 \x1b]0;owned\x07\x1b[2JNo\r\n\r\n", false,
                                "proxy refused: HTTP/1.1 403 \\x1b]0;owned\\x07\\x1b[2JNo"},
                      http_case{"StatusLineNeverEnds", "HTTP/1.1 403 " + std::string(1000, 'x'), false,
                                "proxy refused: HTTP/1.1 403 " + std::string(PROXY_STATUS_LINE_MAX - 14, 'x')},
                      http_case{"StatusLineCutShort", "HTTP/1.1 403 Forb", true, "proxy refused: HTTP/1.1 403 Forb"},
                      http_case{"NotHttp", "SSH-2.0-OpenSSH_9.2\r\n", false, "proxy read return error",
                                ": the proxy does not speak HTTP: it answered \"SSH-2.0-Open\""},
                      http_case{"Socks5", bytes({5, 0xFF}), true, "proxy recv len error",
                                ": the proxy does not speak HTTP: it answered as a SOCKS5 proxy does: use socks5://"},
                      http_case{"ShortStatus", "HTTP/1.1", true, "proxy recv len error",
                                ": the proxy's reply was cut short after 8 bytes (it closed the connection)"},
                      http_case{"SilentProxy", "", false, "proxy recv len error", ": no answer within 1 s"},
                      http_case{"ClosedAtOnce", "", true, "proxy recv len error",
                                ": it closed the connection without an answer"},
                      http_case{"HeaderCutShort", "HTTP/1.1 200 OK\r\nX: y", true, "proxy read return error"},
                      http_case{"HeaderNeverEnds", "HTTP/1.1 200 OK\r\n" + std::string(PROXY_HTTP_HEADER_MAX, 'h'),
                                false, "proxy read return error"}),
    [](const ::testing::TestParamInfo<http_case> &i) { return std::string(i.param.name); });

// ---- SOCKS4 / SOCKS4a ------------------------------------------------------------------------

TEST_F(Handshake, Socks4Request)
{
    ScriptedProxy p({{9 + 3, "", bytes({0, 0x5A, 0, 0, 0, 0, 0, 0}) + "DATA"}});
    ASSERT_NE(connect(p, PROXY_TYPE_SOCKS4, "10.1.2.3", 0x1F90, "joe"), 0u) << err_msg(&err_);
    EXPECT_EQ(p.received(), bytes({4, 1, 0x1F, 0x90, 10, 1, 2, 3}) + "joe" + bytes({0}));
    EXPECT_EQ(tunnel_read(4), "DATA");
}

TEST_F(Handshake, Socks4aForTheBroadcastAddressAndUnresolvableNames)
{
    for (const char *host : {"255.255.255.255", "no-such-host.invalid"}) {
        const std::string name = host;
        ScriptedProxy p({{8 + 1 + name.size() + 1, "", bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})}});
        ASSERT_NE(connect(p, PROXY_TYPE_SOCKS4, host, 80), 0u) << host << ": " << err_msg(&err_);
        EXPECT_EQ(p.received(), bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}) + name + bytes({0})) << host;
        sock_close(sock_);
        sock_ = 0;
    }
}

TEST_F(Handshake, Socks4Refusals)
{
    const struct {
        std::string reply;
        const char *fact;
    } cases[] = {
        {bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}), ": the proxy refused the request, or could not connect to the target"},
        {bytes({0, 0x5D, 0, 0, 0, 0, 0, 0}), ": the proxy wants the user confirmed by an identd on this host"},
        {bytes({0, 0x5A, 0}), ": the proxy's reply was cut short after 3 bytes (it closed the connection)"},
        {bytes({5, 0xFF}), ": the proxy does not speak SOCKS4: it answered as a SOCKS5 proxy does: use socks5://"},
        {"HTTP/1.0 400", ": the proxy does not speak SOCKS4: it answered as an HTTP server does"},
    };
    for (const auto &c : cases) {
        ScriptedProxy p({{9, "", c.reply, true}});
        EXPECT_EQ(connect(p, PROXY_TYPE_SOCKS4, "127.0.0.1", 80), 0u);
        EXPECT_TRUE(refused_with("proxy read return error", c.fact, "socks4", p, "127.0.0.1:80"));
    }
    ScriptedProxy p({});
    EXPECT_EQ(connect(p, PROXY_TYPE_SOCKS4, "::1", 80), 0u);
    EXPECT_TRUE(refused_with("SOCK4 does not support IPv6", "", "socks4", p, "[::1]:80"));
}

// ---- SOCKS5 ---------------------------------------------------------------------------------

const std::string kGranted = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});

TEST_F(Handshake, Socks5AddressForms)
{
    struct {
        const char *host;
        std::string addr;
    } cases[] = {
        {"10.0.0.7", bytes({1, 10, 0, 0, 7})},
        {"::1", bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})},
        {"files.example", bytes({3, 13}) + "files.example"},
    };
    for (const auto &c : cases) {
        const std::string req = bytes({5, 1, 0}) + c.addr + be16(6688);
        ScriptedProxy p({{3, "", bytes({5, 0})}, {req.size(), "", kGranted}});
        ASSERT_NE(connect(p, PROXY_TYPE_SOCKS5, c.host, 6688), 0u) << c.host << ": " << err_msg(&err_);
        EXPECT_EQ(p.received(), bytes({5, 1, 0}) + req) << c.host;
        sock_close(sock_);
        sock_ = 0;
    }
}

TEST_F(Handshake, Socks5UserAndPassword)
{
    const std::string auth = bytes({1, 3}) + "bob" + bytes({7}) + "pr0xypw";
    const std::string req = bytes({5, 1, 0, 1, 127, 0, 0, 1}) + be16(9);
    ScriptedProxy p({{4, "", bytes({5, 2})}, {auth.size(), "", bytes({1, 0})}, {req.size(), "", kGranted + "DATA"}});
    ASSERT_NE(connect(p, PROXY_TYPE_SOCKS5, "127.0.0.1", 9, "bob", "pr0xypw"), 0u) << err_msg(&err_);
    EXPECT_EQ(p.received(), bytes({5, 2, 0, 2}) + auth + req);
    EXPECT_EQ(tunnel_read(4), "DATA");
}

TEST_F(Handshake, Socks5WithUserTheProxyMayWaiveAuthentication)
{
    const std::string req = bytes({5, 1, 0, 1, 127, 0, 0, 1}) + be16(9);
    ScriptedProxy p({{4, "", bytes({5, 0})}, {req.size(), "", kGranted}});
    ASSERT_NE(connect(p, PROXY_TYPE_SOCKS5, "127.0.0.1", 9, "bob", "pw"), 0u) << err_msg(&err_);
    EXPECT_EQ(p.received(), bytes({5, 2, 0, 2}) + req);
}

// A bound address of type 3 with a 10-character name: 1 + 12 more bytes,
// and the tunnel starts right behind them.
TEST_F(Handshake, Socks5BoundNameIsReadAndDropped)
{
    const std::string req = bytes({5, 1, 0, 1, 127, 0, 0, 1}) + be16(9);
    ScriptedProxy p({{3, "", bytes({5, 0})}, {req.size(), "", bytes({5, 0, 0, 3, 10}) + "bound.name" + be16(1) + "DATA"}});
    ASSERT_NE(connect(p, PROXY_TYPE_SOCKS5, "127.0.0.1", 9), 0u) << err_msg(&err_);
    EXPECT_EQ(tunnel_read(4), "DATA");
}

struct socks5_case {
    const char *name;
    const char *user;
    std::string method_reply;
    std::string connect_reply;  // empty: the handshake stops before
    const char *text;
    const char *fact = "";      // what the reply means, added to the text
};

class Socks5Replies : public Handshake, public ::testing::WithParamInterface<socks5_case> {};

TEST_P(Socks5Replies, Refused)
{
    const auto &c = GetParam();
    const size_t hello = c.user[0] ? 4 : 3;
    std::vector<script_step> steps = {{hello, "", c.method_reply}};
    if (!c.connect_reply.empty())
        steps.push_back({10, "", c.connect_reply, true});
    ScriptedProxy p(steps);
    EXPECT_EQ(connect(p, PROXY_TYPE_SOCKS5, "127.0.0.1", 9, c.user, "pw", 1000), 0u);
    EXPECT_TRUE(refused_with(c.text, c.fact, "socks5", p, "127.0.0.1:9"));
    // A refused method choice is status -2, a refused CONNECT -1.
    EXPECT_EQ(err_.code, c.connect_reply.empty() ? -2 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Socks5, Socks5Replies,
    ::testing::Values(
        socks5_case{"UserPasswordNotOffered", "", bytes({5, 2}), "", "Proxy read return error",
                    ": the proxy wants a user and password: give them in the proxy url"},
        socks5_case{"MethodNeverOffered", "bob", bytes({5, 1}), "", "Proxy read return error",
                    ": the proxy chose authentication method 1, which was not offered"},
        socks5_case{"NoAcceptableMethod", "bob", bytes({5, 0xFF}), "", "Proxy read return error",
                    ": the proxy accepts neither no authentication nor a user and password"},
        socks5_case{"NoMethodWithoutUser", "", bytes({5, 0xFF}), "", "Proxy read return error",
                    ": the proxy wants a user and password"},
        socks5_case{"WrongVersion", "", bytes({4, 0}), "", "Proxy read return error",
                    ": the proxy does not speak SOCKS5: it answered 2 bytes: 04 00"},
        socks5_case{"Socks4Reply", "", bytes({0, 0x5B}), "", "Proxy read return error",
                    ": the proxy does not speak SOCKS5: it answered as a SOCKS4 proxy does: use socks4://"},
        socks5_case{"ShortMethodReply", "", bytes({5}), "", "Proxy read return error",
                    ": the proxy's reply was cut short after 1 byte"},
        socks5_case{"GeneralFailure", "", bytes({5, 0}), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "General SOCKS server failure!", ": the proxy failed to connect to the target"},
        socks5_case{"Ruleset", "", bytes({5, 0}), bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "Connection not allowed by ruleset!",
                    ": the proxy's rules do not allow a connection to the target"},
        socks5_case{"ConnectionRefused", "", bytes({5, 0}), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "Connection refused!",
                    ": the target refused the connection the proxy made: the proxy was reached"},
        socks5_case{"AddressType", "", bytes({5, 0}), bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "Address type not supported!", ": the proxy does not take this request"},
        socks5_case{"UnknownCode", "", bytes({5, 0}), bytes({5, 9, 0, 1, 0, 0, 0, 0, 0, 0}), "proxy unkown error: 9"},
        socks5_case{"WrongReplyVersion", "", bytes({5, 0}), bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "proxy unkown error: 0"},
        socks5_case{"WrongVersionWithAReason", "", bytes({5, 0}), bytes({4, 3, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "Network unreachable!", ": the proxy has no route to the target's network"},
        socks5_case{"HostUnreachable", "", bytes({5, 0}), bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "Host unreachable!", ": the proxy cannot reach the target host"},
        socks5_case{"TtlExpired", "", bytes({5, 0}), bytes({5, 6, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "TTL (packet time to live) expired!", ": the target did not answer the proxy in time"},
        socks5_case{"CommandNotSupported", "", bytes({5, 0}), bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
                    "SOCKS Command not supported!", ": the proxy does not take this request"},
        socks5_case{"ShortConnectReply", "", bytes({5, 0}), bytes({5, 0}), "proxy read return error",
                    ": the proxy's reply was cut short after 2 bytes (it closed the connection)"},
        socks5_case{"BoundAddressCutShort", "", bytes({5, 0}), bytes({5, 0, 0, 1, 127, 0}),
                    "proxy read return error", ": the proxy's reply was cut short in its bound address"},
        socks5_case{"UnknownBoundType", "", bytes({5, 0}), bytes({5, 0, 0, 7, 0, 0, 0, 0, 0, 0}),
                    "proxy unkown address type: 7"}),
    [](const ::testing::TestParamInfo<socks5_case> &i) { return std::string(i.param.name); });

TEST_F(Handshake, Socks5AuthRefused)
{
    ScriptedProxy p({{4, "", bytes({5, 2})}, {1 + 1 + 3 + 1 + 2, "", bytes({1, 1})}});
    EXPECT_EQ(connect(p, PROXY_TYPE_SOCKS5, "127.0.0.1", 9, "bob", "pw"), 0u);
    EXPECT_TRUE(refused_with("Proxy password or user name error", "", "socks5", p, "127.0.0.1:9"));
}

// A name of more than 255 bytes cannot be sent in the one-byte length field;
// it is refused before any CONNECT goes out.
TEST_F(Handshake, Socks5RefusesAnOverlongName)
{
    const std::string host(256, 'n');
    ScriptedProxy p({{3, "", bytes({5, 0})}});
    EXPECT_EQ(connect(p, PROXY_TYPE_SOCKS5, host.c_str(), 9), 0u);
    EXPECT_EQ(err_.code, -2);
    EXPECT_EQ(p.received(), bytes({5, 1, 0})); // the greeting only
    const std::string ok(255, 'n');
    const std::string req = bytes({5, 1, 0, 3, 255}) + ok + be16(9);
    ScriptedProxy q({{3, "", bytes({5, 0})}, {req.size(), "", kGranted}});
    EXPECT_NE(connect(q, PROXY_TYPE_SOCKS5, ok.c_str(), 9), 0u) << err_msg(&err_);
}

TEST_F(Handshake, Socks5RefusesOverlongCredentials)
{
    const std::string user(256, 'u');
    ScriptedProxy p({});
    EXPECT_EQ(connect(p, PROXY_TYPE_SOCKS5, "127.0.0.1", 9, user.c_str(), "pw"), 0u);
    EXPECT_EQ(err_.code, -2);
}

// ---- ports of http and https -------------------------------------------------------------------

TEST_F(Handshake, HttpAndHttpsUrlsTakeTheirDefaultPorts)
{
    for (const auto &c : {std::pair<const char *, const char *>{"http", "80"}, {"https", "443"}}) {
        ScriptedProxy p({{0, "\r\n\r\n", "HTTP/1.1 503 No\r\n\r\n"}});
        const std::string url = std::string(c.first) + "://files.example/?proxy_url=http%3A%2F%2F127.0.0.1%3A" +
                                std::to_string(p.port());
        net_conn nc = {};
        err_info e = {};
        EXPECT_EQ(net_open3(&nc, url.c_str(), nullptr, &e), -1);
        const std::string got = p.received();
        EXPECT_EQ(got.substr(0, got.find("\r\n")), std::string("CONNECT files.example:") + c.second + " HTTP/1.1");
    }
}

} // namespace
