// How a remote volume is named and reached, through the built zvue: the
// password of the URL in every form a user gives it (percent-encoded, raw,
// from a session of zv_client.ini) and gone from the running process's
// command line, ports the URL cannot carry, a server's error text and an
// FTP server's reply holding terminal controls, an http_proxy of the
// environment that is down, a named session written behind a scheme, and
// TLS servers that fail the handshake.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/remote_fixture.h"
#include "lib/libssl/tls_fixture.h"
#include "lib/libvfs/ftp_fake.h"
#include "support/peer_proc.h"

namespace e2e {
namespace {

// The tests' volume server in this process, serving the backing directory.
class E2eRemoteAccess : public E2eRemote {
protected:
    std::string host_port() const { return "127.0.0.1:" + std::to_string(srv_->port()); }
    // zvue that must not mount: its exit status, and nothing mounted.
    int refused(const std::string &url, const SpawnOptions &opt)
    {
        const int st = run({ZVUE_BIN, "-u", url, "-m", mnt_, "-r", "options=rw"}, opt, kStartMs);
        EXPECT_TRUE(mounts_at(mnt_).empty()) << url;
        return st;
    }
    // What zvue wrote while it refused url (status 255 expected).
    std::string refusal_of(const std::string &url)
    {
        const size_t before = read_file(log_).size();
        EXPECT_EQ(refused(url, zvue_options()), 255) << url;
        return read_file(log_).substr(before);
    }
    // The live process's command line, its arguments joined by blanks.
    static std::string cmdline_of(pid_t pid)
    {
        std::string s = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        for (char &c : s)
            if (c == '\0')
                c = ' ';
        return s;
    }
};

// A password holding ':' and '@' works percent-encoded (RFC 3986), raw, and
// from a session of zv_client.ini; the running zvue no longer shows it in
// its command line.
TEST_F(E2eRemoteAccess, PasswordWithAtAndColonInEveryForm)
{
    zvsd_test::srv_config c;
    c.user = "bob";
    c.pwd = "p:w@2";
    serve(c);
    ASSERT_TRUE(write_file(root_ + "/zv_client.ini", "[session/office]\nprot=zvp\nip=127.0.0.1\nport=" +
                                                         std::to_string(srv_->port()) + "\nuser=bob\npwd=p:w@2\n"));
    const struct {
        std::string url;
        const char *secret; // the password as the command line gives it
    } forms[] = {
        {"zvp://bob:p%3Aw%402@" + host_port() + "/", "p%3Aw%402"},
        {"zvp://bob:p:w@2@" + host_port() + "/", "p:w@2"},
        {"///office/", nullptr},
    };
    int n = 0;
    for (const auto &f : forms) {
        ASSERT_TRUE(start_zvue_url(f.url, "options=rw", zvue_options())) << f.url;
        const std::string file = "f" + std::to_string(n++);
        EXPECT_TRUE(write_file(m(file), f.url));
        EXPECT_EQ(read_file(b(file)), f.url);
        const std::string cmdline = cmdline_of(pid_);
        EXPECT_NE(cmdline.find(" -u "), std::string::npos) << cmdline;
        if (f.secret) {
            EXPECT_EQ(cmdline.find(f.secret), std::string::npos) << cmdline;
            EXPECT_NE(cmdline.find("zvp://bob:x"), std::string::npos) << cmdline;
        }
        EXPECT_EQ(stop_zvue(SIGTERM), 0);
        pid_ = -1;
        ASSERT_TRUE(wait_for([&] { return no_zvue_mount(); }, kStopMs));
    }
    // A wrong one is refused with the server's text.
    EXPECT_EQ(refused("zvp://bob:p%3Aw%40@" + host_port() + "/", zvue_options()), 255);
    EXPECT_NE(read_file(log_).find("Wrong user or password"), std::string::npos) << read_file(log_);
}

// A port beyond 16 bits named, cut, the server listening on the low bits;
// a port with characters behind its digits took them for the path. Both
// are refused with the reason, status 255, nothing mounted.
TEST_F(E2eRemoteAccess, PortsTheUrlCannotCarryAreRefused)
{
    serve();
    // What the old reading would have found there.
    ASSERT_EQ(mkdir(b("abc").c_str(), 0755), 0);
    const std::string wide = std::to_string(srv_->port() + 65536);
    EXPECT_EQ(refused("zvp://127.0.0.1:" + wide + "/", zvue_options()), 255);
    EXPECT_NE(read_file(log_).find("invalid port [" + wide + "]"), std::string::npos) << read_file(log_);
    const std::string trailing = std::to_string(srv_->port()) + "abc";
    EXPECT_EQ(refused("zvp://127.0.0.1:" + trailing + "/", zvue_options()), 255);
    EXPECT_NE(read_file(log_).find("invalid port [" + trailing + "]"), std::string::npos) << read_file(log_);
    EXPECT_EQ(srv_->connections(), 0) << "refused before any connect";
}

// A server's error text holding terminal controls (a new title, a cleared
// screen, a fake prompt on a fresh line) reaches zvue's error line escaped.
TEST_F(E2eRemoteAccess, TheServersErrorTextReachesTheTerminalEscaped)
{
    serve();
    srv_->set_reply_hook([](const zvsd_test::srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 4)
            *root = sdtest::reply_maker(5, "\x1b]0;owned\x07\x1b[2J\r\nroot# ").root();
    });
    EXPECT_EQ(refused("zvp://" + host_port() + "/", zvue_options()), 255);
    const std::string out = read_file(log_);
    EXPECT_NE(out.find("\\x1b]0;owned\\x07\\x1b[2J\\r\\nroot# "), std::string::npos) << out;
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(out.find('\r'), std::string::npos);
}

// An FTP server's reply goes into the error line the same way.
TEST_F(E2eRemoteAccess, AnFtpServersReplyReachesTheTerminalEscaped)
{
    ftpfake::Server ftp;
    ftp.on = [](ftpfake::Conn &c, const std::string &cmd, const std::string &) {
        if (cmd != "PASS")
            return false;
        c.send("530 \x1b]0;owned\x07\x1b[2Jdenied\r\n");
        return true;
    };
    ASSERT_TRUE(ftp.start());
    EXPECT_EQ(refused(ftp.url(), zvue_options()), 255);
    const std::string out = read_file(log_);
    EXPECT_NE(out.find("530 \\x1b]0;owned\\x07\\x1b[2Jdenied"), std::string::npos) << out;
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
}

// The environment's http_proxy applies to a remote volume: its use is
// logged at info level, and a proxy that is down is named in the failure.
TEST_F(E2eRemoteAccess, ADeadHttpProxyOfTheEnvironmentIsNamed)
{
    serve();
    const int dead = free_local_port(true);
    ASSERT_GT(dead, 0);
    SpawnOptions opt = zvue_options();
    opt.env.push_back("http_proxy=http://127.0.0.1:" + std::to_string(dead));
    const int st = run({ZVUE_BIN, "-l", "info", "-u", "zvp://" + host_port() + "/", "-m", mnt_}, opt, kStartMs);
    EXPECT_EQ(st, 255);
    const std::string out = read_file(log_);
    EXPECT_NE(out.find("use http_proxy=http://127.0.0.1:" + std::to_string(dead)), std::string::npos) << out;
    EXPECT_NE(out.find("http proxy 127.0.0.1:" + std::to_string(dead) + " (http_proxy): connection refused"),
              std::string::npos)
        << out;
    EXPECT_EQ(srv_->connections(), 0);
}

// A named session written behind a scheme ("zvp:///office/") names no
// host: the failure says so and how a named session is written, with the
// status of any failed mount.
TEST_F(E2eRemoteAccess, ASchemeBeforeANamedSessionIsToldApart)
{
    for (const char *url : {"zvp:///office/", "zvps:///office/dir"}) {
        const std::string out = refusal_of(url);
        EXPECT_NE(out.find("the url has no host: a named session is written ///name/path"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("addrinfo_addr"), std::string::npos) << out;
    }
}

// A failed TLS handshake names its cause behind "ssl connection failed":
// real servers that speak only TLS 1.3 or only TLS 1.0, and peers scripted
// to answer with another protocol, with nothing until the read time-out
// (1 s), with an alert, with a certificate that does not parse, or with a
// close (tried twice). The mount fails as any failed mount does.
TEST_F(E2eRemoteAccess, TlsFailuresNameTheirCause)
{
    if (find_tool("openssl").empty())
        GTEST_SKIP() << "openssl is not installed";
    TmpDir dir;
    const auto cert = tlstest::make_cert(dir, "self", false);
    ASSERT_FALSE(cert.cert.empty()) << "openssl could not make the certificate";
    auto url = [](int port, int read_timeout_s) {
        return "zvps://127.0.0.1:" + std::to_string(port) + "/?read_timeout=" + std::to_string(read_timeout_s);
    };
    const struct {
        const char *version;
        std::vector<std::string> extra;
        const char *want;
    } servers[] = {
        {"-tls1_3", {}, "ssl connection failed: alert received: protocol version (70)"},
        {"-tls1",
         {"-cipher", "ALL:@SECLEVEL=0"},
         "ssl connection failed: protocol version: the peer offers no TLS 1.2"},
    };
    for (const auto &c : servers) {
        tlstest::TlsServer s;
        ASSERT_TRUE(s.start(dir, cert, c.extra, c.version)) << s.log();
        const std::string out = refusal_of(url(s.port(), 10));
        EXPECT_NE(out.find(c.want), std::string::npos) << c.version << "\n" << out << "\n" << s.log();
    }
    const struct {
        tlstest::peer_script script;
        int read_timeout_s;
        const char *want;
        int connections;
    } peers[] = {
        {tlstest::peer_script::garbage, 10, "ssl connection failed: a record that does not parse", 1},
        {tlstest::peer_script::silent, 1, "ssl connection failed: handshake time-out: not done within 1000 ms", 1},
        {tlstest::peer_script::alert, 10, "ssl connection failed: alert received: handshake failure (40)", 1},
        {tlstest::peer_script::bad_certificate, 10,
         "ssl connection failed: a certificate that does not parse (X509", 1},
        {tlstest::peer_script::close, 10, "ssl connection failed: the peer closed the connection during the handshake",
         2},
    };
    for (const auto &c : peers) {
        tlstest::ScriptedTlsPeer peer(c.script);
        ASSERT_TRUE(peer.ok());
        const std::string out = refusal_of(url(peer.port(), c.read_timeout_s));
        EXPECT_NE(out.find(c.want), std::string::npos) << c.want << "\n" << out;
        EXPECT_EQ(peer.accepted(), c.connections) << c.want;
    }
}

} // namespace
} // namespace e2e
