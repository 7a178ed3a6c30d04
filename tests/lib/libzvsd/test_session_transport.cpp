// The same session over the other roads to a server: "zvps" through a TLS
// front (socat with a certificate of the test's own) before the tests'
// volume server, and "zvp" through real proxies: tinyproxy (HTTP CONNECT),
// dante-server (SOCKS5) and microsocks (SOCKS5 with a user and password).
#include <ctype.h>

#include "lib/libnet/proxy_peers.h"
#include "lib/libssl/tls_fixture.h"
#include "session_fixture.h"

namespace {

using sdtest::Session;

class Roads : public Session {
protected:
    // A real exchange of every kind over the session: a transfer of several
    // blocks each way, a status, a listing.
    void exercise()
    {
        ASSERT_NE(ctx, nullptr) << err.code << " " << err.msg;
        const std::string data = sdtest::pattern(3 << 20, 11);
        cli_file_ctx *f = zvsd_cli_open(ctx, "/t", 0x8 | 0x4);
        ASSERT_NE(f, nullptr) << last_error();
        ASSERT_EQ(zvsd_cli_pwrite(f, data.data(), data.size(), 0), (int)data.size()) << last_error();
        std::string back(data.size(), '\0');
        ASSERT_EQ(zvsd_cli_pread(f, &back[0], back.size(), 0), (int)data.size()) << last_error();
        EXPECT_TRUE(back == data);
        EXPECT_TRUE(read_file(path("t")) == data);
        pl_stat_rec st{};
        ASSERT_EQ(zvsd_cli_fstat(f, &st), 0);
        EXPECT_EQ(st.size, data.size());
        EXPECT_EQ(zvsd_cli_close(f), 0);
        cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
        ASSERT_NE(d, nullptr);
        pl_dir_entry *e = zvsd_cli_readdir(d);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, "t");
        EXPECT_EQ(zvsd_cli_closedir(d), 0);
    }
    static std::string enc(const std::string &s)
    {
        std::string out;
        for (unsigned char c : s) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += isalnum(c) ? std::string(1, (char)c) : std::string(hex);
        }
        return out;
    }
    // The session through a proxy URL.
    void connect_via(const std::string &proxy_url)
    {
        const std::string url = "zvp://127.0.0.1:" + std::to_string(srv->port()) +
                                "/?connect_timeout=10&read_timeout=20&proxy_url=" + enc(proxy_url);
        err = {};
        ctx = zvsd_cli_connect(url.c_str(), &err);
    }
    PeerProc front;
};

TEST_F(Roads, ZvpsThroughATlsFront)
{
    const std::string socat = find_tool("socat");
    if (socat.empty() || find_tool("openssl").empty())
        GTEST_SKIP() << "socat and openssl are needed for the TLS front";
    serve();
    TmpDir peer_dir;
    const tlstest::cert_files cert = tlstest::make_cert(peer_dir, "front", false);
    ASSERT_FALSE(cert.cert.empty()) << "openssl could not make a certificate";
    const int port = front.start_listening([&](int p) {
        return front.start({socat,
                            "OPENSSL-LISTEN:" + std::to_string(p) + ",bind=127.0.0.1,reuseaddr,fork,cert=" + cert.cert +
                                ",key=" + cert.key + ",verify=0",
                            "TCP:127.0.0.1:" + std::to_string(srv->port())},
                           peer_dir / "socat.log");
    });
    ASSERT_GT(port, 0) << front.log();
    const std::string url = "zvps://127.0.0.1:" + std::to_string(port) + "/?connect_timeout=10&read_timeout=20";
    err = {};
    ctx = zvsd_cli_connect(url.c_str(), &err);
    ASSERT_NE(ctx, nullptr) << err.msg << "\n" << front.log();
    EXPECT_NE(ctx->conn.ssl, nullptr);
    exercise();
}

TEST_F(Roads, ZvpsToAPlainServerFails)
{
    serve();
    const std::string url = "zvps://127.0.0.1:" + std::to_string(srv->port()) + "/?connect_timeout=3&read_timeout=3";
    err = {};
    EXPECT_EQ(zvsd_cli_connect(url.c_str(), &err), nullptr);
    EXPECT_NE(err.code, 0);
}

TEST_F(Roads, ThroughAnHttpConnectProxy)
{
    serve();
    TmpDir peer_dir;
    proxytest::ProxyPeer p;
    if (!p.tinyproxy(peer_dir, srv->port()))
        GTEST_SKIP() << "tinyproxy is not installed or did not start";
    connect_via("http://127.0.0.1:" + std::to_string(p.port()));
    exercise();
}

TEST_F(Roads, ThroughAnHttpConnectProxyWithBasicAuthorization)
{
    serve();
    TmpDir peer_dir;
    proxytest::ProxyPeer p;
    if (!p.tinyproxy(peer_dir, srv->port(), "pu", "pp"))
        GTEST_SKIP() << "tinyproxy is not installed or did not start";
    connect_via("http://pu:pp@127.0.0.1:" + std::to_string(p.port()));
    exercise();
}

TEST_F(Roads, ThroughASocks5Proxy)
{
    serve();
    TmpDir peer_dir;
    proxytest::ProxyPeer p;
    if (!p.dante(peer_dir))
        GTEST_SKIP() << "dante-server is not installed or did not start";
    connect_via("socks5://127.0.0.1:" + std::to_string(p.port()));
    exercise();
}

TEST_F(Roads, ThroughASocks5ProxyWithUserAndPassword)
{
    serve();
    TmpDir peer_dir;
    proxytest::ProxyPeer p;
    if (!p.microsocks(peer_dir, "su", "sp"))
        GTEST_SKIP() << "microsocks is not installed or did not start";
    connect_via("socks5://su:sp@127.0.0.1:" + std::to_string(p.port()));
    exercise();
    zvsd_cli_exit(ctx);
    ctx = nullptr;
    connect_via("socks5://su:wrong@127.0.0.1:" + std::to_string(p.port()));
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(err.code, 0);
}

} // namespace
