// The TLS client against openssl s_server: certificates it does not check,
// the forced suite, time-outs and peer closes on a TLS handle, the one
// retry after a close during the handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "mbedtls/ssl.h"

#include "libnet/net_sock.h"
#include "libnet/sock_cli.h"
#include "libpal/comm/err_info.h"
#include "libpal/libpal.h"
#include "libssl/polarssl.h"
#include "support/log_capture.h"
#include "support/peer_proc.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"
#include "tls_fixture.h"

namespace {

using steady = std::chrono::steady_clock;


// Sends a line and reads its reversed echo.
std::string round_trip(net_conn *nc, const std::string &line)
{
    std::string out = line + "\n";
    if (net_write(nc, out.data(), out.size()) != (ssize_t)out.size())
        return "<write failed>";
    char buf[256];
    int n = net_gets(nc, buf, sizeof buf);
    return n < 0 ? "<read failed>" : std::string(buf);
}

const char *suite_of(const net_conn &nc)
{
    return mbedtls_ssl_get_ciphersuite(static_cast<const mbedtls_ssl_context *>(nc.ssl));
}

class TlsClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        if (find_tool("openssl").empty())
            GTEST_SKIP() << "openssl is not installed";
    }
    void TearDown() override { net_close(&nc_); }
    void open_to(const tlstest::cert_files &f, const std::vector<std::string> &extra = {},
                 const std::string &scheme = "zvps")
    {
        ASSERT_FALSE(f.cert.empty()) << "openssl could not make the certificate";
        ASSERT_TRUE(srv_.start(dir_, f, extra)) << srv_.log();
        err_info e = {};
        const std::string url = scheme + "://127.0.0.1:" + std::to_string(srv_.port()) + "/?read_timeout=10";
        ASSERT_EQ(net_open3(&nc_, url.c_str(), nullptr, &e), 0) << err_msg(&e) << "\n" << srv_.log();
        ASSERT_NE(nc_.ssl, nullptr);
    }
    TmpDir dir_;
    tlstest::TlsServer srv_;
    net_conn nc_ = {};
};

TEST_F(TlsClient, SelfSignedCertificateIsAccepted)
{
    open_to(tlstest::make_cert(dir_, "self", false));
    EXPECT_STREQ(mbedtls_ssl_get_version(static_cast<const mbedtls_ssl_context *>(nc_.ssl)), "TLSv1.2");
    EXPECT_EQ(round_trip(&nc_, "hello"), "olleh");
    EXPECT_EQ(round_trip(&nc_, "second line"), "enil dnoces");
}

TEST_F(TlsClient, ExpiredCertificateIsAccepted)
{
    open_to(tlstest::make_cert(dir_, "old", true), {}, "tcps");
    EXPECT_EQ(round_trip(&nc_, "expired"), "deripxe");
}

TEST_F(TlsClient, ForcedSuiteIsTheOnlyOneOffered)
{
    const auto f = tlstest::make_cert(dir_, "self", false);
    open_to(f, {"-cipher", "AES256-SHA"});
    // The default list holds the server's one suite.
    EXPECT_STREQ(suite_of(nc_), "TLS-RSA-WITH-AES-256-CBC-SHA");
    EXPECT_EQ(round_trip(&nc_, "aes"), "sea");
    net_close(&nc_);

    // "aes_256_ecb" against a server that prefers others: still 0x0035.
    tlstest::TlsServer plain;
    ASSERT_TRUE(plain.start(dir_, f));
    net_conn_opts o = {};
    o.connect_timeout = 10000;
    err_info e = {};
    net_conn nc = {};
    nc.read_timeout = 10000;
    nc.handle = sock_tcp_connect("127.0.0.1", plain.port(), &o, &e);
    ASSERT_NE(nc.handle, 0u) << err_msg(&e);
    LogCapture log;
    int code = 0;
    nc.ssl = ssl_cli_connect2(nullptr, &nc, "AES_256_ECB", 10000, &code);
    ASSERT_NE(nc.ssl, nullptr);
    EXPECT_TRUE(log.has("force_ciphersuite=53"));
    EXPECT_STREQ(suite_of(nc), "TLS-RSA-WITH-AES-256-CBC-SHA");
    EXPECT_EQ(round_trip(&nc, "forced"), "decrof");
    net_close(&nc);

    // The next default connection offers the whole list again.
    nc = {};
    ASSERT_EQ(net_open3(&nc, ("zvps://127.0.0.1:" + std::to_string(plain.port())).c_str(), nullptr, &e), 0);
    EXPECT_STRNE(suite_of(nc), "TLS-RSA-WITH-AES-256-CBC-SHA");
    net_close(&nc);
}

// A read time-out is a time-out: the count so far (0), and the session
// goes on.
TEST_F(TlsClient, ReadTimeOutKeepsTheSession)
{
    open_to(tlstest::make_cert(dir_, "self", false));
    nc_.read_timeout = 400;
    char b[4];
    const auto t0 = steady::now();
    EXPECT_EQ(net_read(&nc_, b, sizeof b), 0);
    EXPECT_GE(ms_since(t0), 390);
    EXPECT_EQ(nc_.disconnected, 0);
    nc_.read_timeout = 10000;
    EXPECT_EQ(round_trip(&nc_, "still here"), "ereh llits");
}

// A peer that goes away ends a waiting TLS read at once.
TEST_F(TlsClient, PeerCloseEndsAReadAtOnce)
{
    open_to(tlstest::make_cert(dir_, "self", false));
    EXPECT_EQ(round_trip(&nc_, "x"), "x");
    nc_.read_timeout = 30000;
    srv_.stop();
    char b[4];
    const auto t0 = steady::now();
    EXPECT_EQ(net_read(&nc_, b, sizeof b), 0);
    EXPECT_LT(ms_since(t0), 15000);
    EXPECT_EQ(nc_.disconnected, 1);
    EXPECT_EQ(net_read(&nc_, b, sizeof b), -1);
    EXPECT_EQ(net_write(&nc_, "y\n", 2), -1);
}

// A cancelled TLS read or write is -1 with errno at the cancelled status,
// as on a plain socket, whatever gets logged on the way out.
TEST_F(TlsClient, AbortWordCancelsWithTheCancelledStatus)
{
    open_to(tlstest::make_cert(dir_, "self", false));
    LogCapture log;
    nc_.read_timeout = 30000;
    __atomic_store_n(&nc_.abort, 1, __ATOMIC_RELAXED);
    char b[4];
    const auto t0 = steady::now();
    errno = 0;
    EXPECT_EQ(net_read(&nc_, b, sizeof b), -1);
    EXPECT_EQ(errno, -70);
    EXPECT_LT(ms_since(t0), 15000);
}

TEST_F(TlsClient, LayerInitAndExitKeepConnectionsWorking)
{
    const auto f = tlstest::make_cert(dir_, "self", false);
    EXPECT_EQ(libnet_init(), 0);
    open_to(f);
    EXPECT_EQ(round_trip(&nc_, "one"), "eno");
    net_close(&nc_);
    EXPECT_EQ(libnet_exit(), 0);
    err_info e = {};
    nc_ = {};
    ASSERT_EQ(net_open3(&nc_, ("zvps://127.0.0.1:" + std::to_string(srv_.port())).c_str(), nullptr, &e), 0);
    EXPECT_EQ(round_trip(&nc_, "two"), "owt");
}

// ---- handshake failures against socat ------------------------------------------------------

class TlsHandshakeFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        socat_ = find_tool("socat");
        if (socat_.empty())
            GTEST_SKIP() << "socat is not installed";
        count_ = dir_ / "accepted";
    }
    // Every accepted connection appends a line to the count file, then runs
    // `then` (its standard input and output are the connection).
    void start(const std::string &then)
    {
        port_ = peer_.start_listening([&](int port) {
            return peer_.start({socat_, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                "SYSTEM:echo x >> " + count_ + "; " + then},
                               dir_ / "socat.log");
        });
        ASSERT_GT(port_, 0) << peer_.log();
    }
    size_t accepted() const
    {
        std::string s = read_file(count_);
        return (size_t)std::count(s.begin(), s.end(), '\n');
    }
    TmpDir dir_;
    std::string socat_;
    std::string count_;
    int port_ = 0;
    PeerProc peer_;
};

TEST_F(TlsHandshakeFailure, PeerClosingGetsExactlyOneRetry)
{
    // The child reads the client's hello, then the connection closes.
    start("head -c 1 >/dev/null");
    LogCapture log;
    net_conn nc = {};
    err_info e = {};
    EXPECT_EQ(net_open3(&nc, ("zvps://127.0.0.1:" + std::to_string(port_) + "/").c_str(), nullptr, &e), -1);
    EXPECT_EQ(e.code, -1);
    EXPECT_STREQ(e.msg, "ssl connection failed: the peer closed the connection during the handshake");
    EXPECT_EQ(accepted(), 2u);
    EXPECT_EQ(log.count("ssl_cli_connect aggin ..."), 1u);
    EXPECT_EQ(nc.handle, 0u);
}

TEST_F(TlsHandshakeFailure, CloseCodeIsMinus52)
{
    start("head -c 1 >/dev/null");
    net_conn_opts o = {};
    o.connect_timeout = 10000;
    err_info e = {};
    net_conn nc = {};
    nc.read_timeout = 10000;
    nc.handle = sock_tcp_connect("127.0.0.1", port_, &o, &e);
    ASSERT_NE(nc.handle, 0u);
    int code = 0;
    EXPECT_EQ(ssl_cli_connect2(nullptr, &nc, nullptr, 10000, &code), nullptr);
    EXPECT_EQ(code, SSL_CONNECT_PEER_CLOSED);
    net_close(&nc);
}

// A peer that drips its first record a byte at a time is given up once the
// read time-out has passed for the handshake as a whole (the record of 1000
// bytes would take 100 s), and not retried.
TEST_F(TlsHandshakeFailure, ADrippingPeerIsGivenUpAtTheReadTimeOut)
{
    // A TLS handshake record header announcing 1000 bytes, then the drip.
    const std::string drip = dir_ / "drip.sh";
    write_file(drip, "printf '\\026\\003\\003\\003\\350'\nwhile printf A; do sleep 0.1; done\n");
    start("sh " + drip);
    net_conn nc = {};
    err_info e = {};
    const auto t0 = steady::now();
    EXPECT_EQ(net_open3(&nc, ("zvps://127.0.0.1:" + std::to_string(port_) + "/?read_timeout=1").c_str(), nullptr, &e),
              -1);
    const long took = ms_since(t0);
    EXPECT_STREQ(e.msg, "ssl connection failed: handshake time-out: not done within 1000 ms");
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 15000);
    EXPECT_EQ(accepted(), 1u);
}

TEST_F(TlsHandshakeFailure, OtherFailuresAreNotRetried)
{
    // An echo: the client gets its own hello back, which is no server hello.
    start("cat");
    net_conn nc = {};
    err_info e = {};
    EXPECT_EQ(net_open3(&nc, ("tcps://127.0.0.1:" + std::to_string(port_) + "/?read_timeout=5").c_str(), nullptr, &e),
              -1);
    // The library's own words follow in brackets.
    EXPECT_EQ(std::string(e.msg).rfind("ssl connection failed: a handshake message that does not parse (", 0), 0u)
        << e.msg;
    EXPECT_EQ(accepted(), 1u);
}

} // namespace
