// How a remote volume is named and reached, through the built zvue: the
// password of the URL in every form a user gives it (percent-encoded, raw,
// from a session of zv_client.ini) and gone from the running process's
// command line, a proxy's password kept the same way, ports the URL cannot
// carry, a server's error text and an FTP server's reply holding terminal
// controls, an http_proxy of the environment that is down, a named session
// written behind a scheme, and TLS servers that fail the handshake.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/remote_fixture.h"
#include "lib/libnet/proxy_peers.h"
#include "lib/libssl/tls_fixture.h"
#include "lib/libvfs/ftp_fake.h"
#include "libpal/string/str_base64.h"
#include "support/peer_proc.h"
#include "support/text.h"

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

// ---- a proxy's password ----

struct ProxyCase {
    const char *name;
    const char *scheme; // "http": tinyproxy with BasicAuth; "socks5": microsocks with -u/-P;
                        // "socks4": dante-server (SOCKS4 carries no password)
    const char *pwd;
    const char *where; // "u": the query of -u; "r": -r's items; "env": http_proxy
    bool encoded;      // the proxy URL percent-encoded as a whole, else only the '@' before its host
};

void PrintTo(const ProxyCase &c, std::ostream *os)
{
    *os << c.name;
}

class E2eProxyPassword : public E2eRemoteAccess, public ::testing::WithParamInterface<ProxyCase> {
protected:
    // zvue as a daemon through the proxy, logging at verb level into log:
    // its pid once it mounted, -1 with a test failure otherwise.
    pid_t mount_daemon(const std::string &url, const std::string &items, const std::string &log,
                       const SpawnOptions &opt)
    {
        note_mounts_before();
        const int st = run({ZVUE_BIN, "-d", "-l", "verb", "-o", log, "-u", url, "-m", mnt_, "-r", items}, opt, kStartMs);
        EXPECT_EQ(st, 0) << read_file(log_);
        std::vector<pid_t> pids;
        EXPECT_TRUE(wait_for([&] { return mounted() && (pids = zvue_pids()).size() == 1; }, kStartMs))
            << read_file(log_);
        if (pids.size() != 1)
            return -1;
        daemons_.push_back(pids[0]);
        return pids[0];
    }
    void stop_daemon(pid_t pid)
    {
        kill(pid, SIGTERM);
        EXPECT_TRUE(wait_for([&] { return !process_alive(pid) && no_zvue_mount(); }, kStopMs));
    }
};

// A proxy's password beside the volume's, in -u's query or in -r, encoded
// once or twice: the running daemon's command line, the mount table, its
// log file at verb level and its ".pcap" records never show it, and the
// volume is reached through the proxy that asks for it. The environment's
// http_proxy is masked in the log; the environment itself is the daemon's
// and root's alone to read, unlike its command line.
TEST_P(E2eProxyPassword, ShowsNowhereAndTheMountWorks)
{
    const ProxyCase &c = GetParam();
    zvsd_test::srv_config cfg;
    cfg.user = "bob";
    cfg.pwd = "V0lumePw";
    serve(cfg);
    TmpDir peer_dir;
    proxytest::ProxyPeer peer;
    const std::string scheme = c.scheme;
    const std::string user = scheme == "http" ? "pu" : "su";
    if (scheme == "http"     ? !peer.tinyproxy(peer_dir, srv_->port(), user, c.pwd)
        : scheme == "socks5" ? !peer.microsocks(peer_dir, user, c.pwd)
                             : !peer.dante(peer_dir))
        GTEST_SKIP() << scheme << " proxy is not installed or did not start";
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    const std::string proxy_url = scheme + "://" + user + ":" + percent_encoded(c.pwd) + "@" + host;
    const std::string value = c.encoded ? percent_encoded(proxy_url) : scheme + "://" + user + ":" + c.pwd + "%40" + host;
    std::string url = "zvp://bob:V0lumePw@" + host_port() + "/";
    std::string items = "options=rw";
    SpawnOptions opt = zvue_options();
    if (std::string(c.where) == "u")
        url += "?proxy_url=" + value;
    else if (std::string(c.where) == "r")
        items += "&proxy_url=" + value;
    else
        opt.env.push_back("http_proxy=" + proxy_url);

    // Every form the password takes on the way: as given, percent-encoded
    // once and twice, and in an HTTP Basic authorization.
    std::vector<std::string> secrets = {c.pwd, percent_encoded(c.pwd), percent_encoded(percent_encoded(c.pwd)),
                                        "V0lumePw"};
    const std::string pair = user + ":" + c.pwd;
    char basic[256];
    ASSERT_GE(str_base64_encode(pair.data(), pair.size(), basic, sizeof basic), 0);
    secrets.push_back(basic);
    auto shows_none = [&](const std::string &where, const std::string &text) {
        for (const auto &sec : secrets)
            EXPECT_EQ(text.find(sec), std::string::npos) << where << " shows [" << sec << "]:\n" << text;
    };

    const std::string text_log = root_ + "/zvue.log", pcap = root_ + "/zvue.pcap";
    int n = 0;
    for (const std::string &log : {text_log, pcap}) {
        const pid_t pid = mount_daemon(url, items, log, opt);
        ASSERT_GT(pid, 0);
        const std::string f = "through" + std::to_string(n++);
        EXPECT_TRUE(write_file(m(f), f));
        EXPECT_EQ(read_file(b(f)), f);
        const std::string cmdline = cmdline_of(pid);
        EXPECT_NE(cmdline.find(" -u zvp://bob:x"), std::string::npos) << cmdline;
        shows_none("/proc/PID/cmdline", cmdline);
        shows_none("the mount table", read_file("/proc/self/mountinfo"));
        if (std::string(c.where) == "env") {
            uid_t uid;
            gid_t gid;
            nobody_ids(&uid, &gid);
            const std::string proc = "/proc/" + std::to_string(pid);
            EXPECT_EQ(run_as(uid, gid, [&] {
                          if (access((proc + "/cmdline").c_str(), R_OK) != 0)
                              return 1;
                          return open((proc + "/environ").c_str(), O_RDONLY) < 0 ? 0 : 2;
                      }),
                      0);
        }
        stop_daemon(pid);
    }
    EXPECT_GT(srv_->connections(), 0);
    const std::string text = read_file(text_log), records = read_file(pcap), console = read_file(log_);
    // Through the proxy, which took the password it asks for.
    EXPECT_NE(text.find("connect proxy ip=127.0.0.1 port=" + std::to_string(peer.port()) + " ok!"), std::string::npos)
        << text;
    // The lines that name the URLs are there, masked (the connection
    // layer's lines, which name the environment's proxy, make no records).
    const std::string masked = user + ":***@" + host;
    if (std::string(c.where) != "env") {
        for (const std::string *out : {&text, &records}) {
            EXPECT_NE(out->find("my_fuse_main"), std::string::npos) << *out;
            EXPECT_NE(out->find("vfs_mount2"), std::string::npos) << *out;
            EXPECT_NE(out->find("url=[zvp://bob:***@"), std::string::npos) << *out;
            EXPECT_NE(out->find("proxy_url=" + scheme + "://" + masked), std::string::npos) << *out;
        }
    } else {
        EXPECT_NE(text.find("use http_proxy=http://" + masked), std::string::npos) << text;
    }
    shows_none("the log file", text);
    shows_none("the .pcap records", records);
    shows_none("the output", console);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, E2eProxyPassword,
    ::testing::Values(ProxyCase{"HttpInTheQueryOfU", "http", "Pr0xyPw7h", "u", true},
                      ProxyCase{"HttpInR", "http", "Pr0xyPw7h", "r", false},
                      ProxyCase{"HttpInRPercentEncoded", "http", "Pr0xyPw7h", "r", true},
                      ProxyCase{"Socks5InTheQueryOfU", "socks5", "Sx@y:9z%q", "u", true},
                      ProxyCase{"Socks5InTheQueryOfUUnencoded", "socks5", "S0cksPw3", "u", false},
                      ProxyCase{"Socks5InR", "socks5", "Sx@y:9z%q", "r", true},
                      ProxyCase{"Socks4InR", "socks4", "S4ckPw9", "r", false},
                      ProxyCase{"HttpProxyOfTheEnvironment", "http", "Pr0xyPw7h", "env", false}),
    [](const auto &info) { return std::string(info.param.name); });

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
