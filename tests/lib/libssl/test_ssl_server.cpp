// The server side of the wrapper with the client in one process: large
// transfers, the write time-out of a TLS handle, configuration failures and
// a client that never speaks.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "libnet/net_sock.h"
#include "libnet/sock_cli.h"
#include "libpal/comm/err_info.h"
#include "libpal/libpal.h"
#include "libssl/polarssl.h"
#include "lib/libnet/net_test_util.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"
#include "tls_fixture.h"

namespace {

using nettest::steady;

class TlsPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        if (find_tool("openssl").empty())
            GTEST_SKIP() << "openssl is not installed";
        files_ = tlstest::make_cert(dir_, "srv", false);
        ASSERT_FALSE(files_.cert.empty());
        conf_ = ssl_srv_conf_new(files_.cert.c_str(), files_.key.c_str());
        ASSERT_NE(conf_, nullptr);
    }
    void TearDown() override
    {
        if (server_.joinable())
            server_.join();
        net_close(&cli_);
        net_close(&srv_);
        ssl_srv_conf_free(conf_);
    }
    // Connects the client while the server side accepts and handshakes on
    // a thread, then runs `serve` there.
    void connect(const std::function<void()> &serve, const std::string &query = "")
    {
        server_ = std::thread([this, serve] {
            int fd = lis_.accept_one();
            if (fd < 0)
                return;
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            srv_.type = NET_SOCK_TYPE;
            srv_.handle = (uintptr_t)fd + 1;
            srv_.read_timeout = 10000;
            srv_.ssl = ssl_srv_new(conf_, &srv_);
            if (srv_.ssl)
                serve();
        });
        err_info e = {};
        ASSERT_EQ(net_open3(&cli_, nettest::local_url(lis_.port(), "zvps", query).c_str(), nullptr, &e), 0)
            << err_msg(&e);
    }
    TmpDir dir_;
    tlstest::cert_files files_;
    ssl_conf *conf_ = nullptr;
    nettest::Listener lis_;
    std::thread server_;
    net_conn cli_ = {};
    net_conn srv_ = {};
};

TEST_F(TlsPair, LargeTransfersAreWhole)
{
    const size_t n = 8 << 20;
    connect([&] {
        std::string buf(n, '\0');
        if (net_read(&srv_, &buf[0], n) == (ssize_t)n)
            net_write(&srv_, buf.data(), n);
    });
    std::string data(n, '\0');
    for (size_t i = 0; i < n; i++)
        data[i] = (char)(i * 2654435761u >> 13);
    std::string back(n, '\0');
    std::thread writer([&] { EXPECT_EQ(net_write(&cli_, data.data(), n), (ssize_t)n); });
    EXPECT_EQ(net_read(&cli_, &back[0], n), (ssize_t)n);
    writer.join();
    EXPECT_TRUE(back == data);
}

// The write time-out, not the read time-out, ends a TLS write the peer
// does not take.
TEST_F(TlsPair, WritesEndAtTheWriteTimeOut)
{
    std::atomic<bool> done{false};
    connect([&] {
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }, "write_timeout=1&read_timeout=600");
    EXPECT_EQ(cli_.write_timeout, 1000);
    std::string big(64 << 20, 't');
    const auto t0 = steady::now();
    ssize_t put = net_write(&cli_, big.data(), big.size());
    const long took = ms_since(t0);
    done = true;
    EXPECT_GE(put, 0);
    EXPECT_LT(put, (ssize_t)big.size());
    EXPECT_GE(took, 990);
    EXPECT_LT(took, 60000);
}

TEST_F(TlsPair, ServerGivesUpOnASilentClient)
{
    int fd = loopback_connect(lis_.port());
    ASSERT_GE(fd, 0);
    int afd = lis_.accept_one();
    ASSERT_GE(afd, 0);
    fcntl(afd, F_SETFL, fcntl(afd, F_GETFL) | O_NONBLOCK);
    srv_.type = NET_SOCK_TYPE;
    srv_.handle = (uintptr_t)afd + 1;
    srv_.read_timeout = 300;
    LogCapture log;
    const auto t0 = steady::now();
    EXPECT_EQ(ssl_srv_new(conf_, &srv_), nullptr);
    EXPECT_LT(ms_since(t0), 10000);
    EXPECT_TRUE(log.has("mbedtls_ssl_handshake eno="));
    close(fd);
}

TEST(TlsServerConf, UnreadableFilesAreRefused)
{
    pl_init();
    TmpDir dir;
    LogCapture log;
    const std::string missing = dir / "missing.pem";
    EXPECT_EQ(ssl_srv_conf_new(missing.c_str(), missing.c_str()), nullptr);
    EXPECT_TRUE(log.has("mbedtls_x509_crt_parse_file " + missing + " failed"));
    if (find_tool("openssl").empty())
        return;
    const auto f = tlstest::make_cert(dir, "k", false);
    ASSERT_FALSE(f.cert.empty());
    write_file(dir / "junk.key", "not a key\n");
    const std::string junk = dir / "junk.key";
    EXPECT_EQ(ssl_srv_conf_new(f.cert.c_str(), junk.c_str()), nullptr);
    EXPECT_TRUE(log.has("mbedtls_pk_parse_keyfile " + junk + " failed"));
}

TEST_F(TlsPair, FailedAllocationsFailTheHandshakeCleanly)
{
    int fd = -1;
    std::thread acceptor([&] { fd = lis_.accept_one(); });
    net_conn_opts o = {};
    o.connect_timeout = 5000;
    err_info e = {};
    cli_.read_timeout = 5000;
    cli_.handle = sock_tcp_connect("127.0.0.1", lis_.port(), &o, &e);
    acceptor.join();
    ASSERT_NE(cli_.handle, 0u);
    ssl_conf *conf = ssl_cli_conf_new();
    ASSERT_NE(conf, nullptr);
    int code = 0;
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(ssl_cli_connect2(conf, &cli_, nullptr, 5000, &code), nullptr);
    }
    EXPECT_EQ(code, SSL_CONNECT_FAILED);
    EXPECT_EQ(cli_.ssl, nullptr);
    ssl_cli_conf_free(conf);
    close(fd);
}

TEST(TlsClientConf, CiphersuiteDumpNamesEverySuite)
{
    pl_init();
    LogCapture log;
    mbedtls_ssl_ciphersuite_dump();
    EXPECT_TRUE(log.has("[TLS-RSA-WITH-AES-256-CBC-SHA]\n"));
    size_t n = 0;
    for (const auto &l : log.lines())
        n += l.tag == "tag";
    EXPECT_GT(n, 10u);
}

TEST(TlsClientConf, OneProcessWideConfiguration)
{
    pl_init();
    ssl_conf *c = ssl_cli_conf_new();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ssl_cli_conf_free(c), 0);
    EXPECT_EQ(libssl_init(), 0);
    EXPECT_EQ(libssl_init(), 0);
    EXPECT_EQ(libssl_exit(), 0);
    EXPECT_EQ(libssl_exit(), 0);
}

} // namespace
