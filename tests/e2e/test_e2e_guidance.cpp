// What a mount that fails tells its user, through the built zvue against
// real peers: the address of a server that refused or never answered, a
// host name that did not resolve, what answered in place of a zvsd server
// (an FTP server, a TLS server: use zvps://), a URL without a host or with
// letters for a port (said once), which side refused behind a proxy (the
// proxy itself or the target it connected to, and a proxy that speaks
// another protocol), and the client files a session that was not found was
// looked for in.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/remote_fixture.h"
#include "lib/libnet/proxy_peers.h"
#include "lib/libssl/tls_fixture.h"
#include "support/ftp_peer.h"
#include "support/loopback.h"
#include "support/peer_proc.h"
#include "support/text.h"

namespace e2e {
namespace {

class E2eGuidance : public E2eRemote {
protected:
    // zvue on url that must not mount: its exit status, nothing mounted, and
    // what it wrote into *out.
    int refused(const std::string &url, std::string *out, const SpawnOptions *with = nullptr)
    {
        SpawnOptions o = with ? *with : zvue_options();
        o.log = root_ + "/refused.log";
        unlink(o.log.c_str());
        const int st = run({bin_.empty() ? ZVUE_BIN : bin_, "-u", url, "-m", mnt_, "-r", "options=rw"}, o, kStartMs);
        *out = read_file(o.log);
        EXPECT_TRUE(mounts_at(mnt_).empty()) << url;
        return st;
    }
    std::string bin_;  // the program to run; the build's when empty
};

std::string at(int port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// A connect that fails names the server it was for and what the failure
// says of it; what answered in place of a zvsd server is named, and only a
// server that behaves as a TLS one does gets the hint to use zvps://.
TEST_F(E2eGuidance, AFailedConnectNamesTheServerAndWhatAnswered)
{
    TmpDir dir;
    const int nobody = free_tcp_port();
    ASSERT_GT(nobody, 0);
    // Takes connections (the kernel completes them) and never answers.
    LoopbackListener silent(true);
    ASSERT_TRUE(silent.ok());
    FtpPeer ftp;
    const std::string why = ftp.start(FtpKind::pyftpdlib, dir, dir.path(), "u", "p", false);
    if (!why.empty())
        GTEST_SKIP() << "pyftpdlib: " << why;
    if (find_tool("openssl").empty())
        GTEST_SKIP() << "openssl is not installed";
    const auto cert = tlstest::make_cert(dir, "self", false);
    ASSERT_FALSE(cert.cert.empty());
    tlstest::TlsServer tls;
    ASSERT_TRUE(tls.start(dir, cert)) << tls.log();
    // socat's TLS listener resets a connection that opens with no TLS hello.
    PeerProc socat_tls;
    const std::string socat = find_tool("socat");
    const int socat_port = socat.empty() ? 0 : socat_tls.start_listening([&](int port) {
        return socat_tls.start({socat,
                                "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                    cert.cert + ",key=" + cert.key + ",verify=0",
                                "SYSTEM:cat"},
                               dir / "socat.log");
    });
    if (socat_port == 0)
        GTEST_SKIP() << "socat is not installed or did not start";

    const struct {
        std::string url;
        std::string want;
        bool tls_hint;
    } cases[] = {
        {"zvp://" + at(nobody) + "/", "error=connection refused: no server listens on " + at(nobody), false},
        {"zvp://no-such-host.invalid:6688/",
         "error=addrinfo_addr no-such-host.invalid failed: the host name could not be resolved", false},
        {"zvp://" + at(silent.port()) + "/?read_timeout=1",
         "error=read data timeout: no answer from " + at(silent.port()) +
             " within 1 s (read_timeout): is it a zvsd server?",
         false},
        {"zvp://" + at(ftp.port()) + "/",
         "error=read data content error: " + at(ftp.port()) + " is not a zvsd server (it answered \"220 ", false},
        // openssl s_server closes a connection that opens with no TLS hello.
        {"zvp://" + at(tls.port()) + "/",
         "error=read data timeout: " + at(tls.port()) + " closed the connection without answering", true},
        {"zvp://" + at(socat_port) + "/",
         "error=Connection reset by peer: " + at(socat_port) + " reset the connection at the first request", true},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(refused(c.url, &out), 255) << c.url;
        EXPECT_NE(out.find(c.want), std::string::npos) << c.url << "\n" << out;
        EXPECT_EQ(out.find("use zvps://") != std::string::npos, c.tls_hint) << c.url << "\n" << out;
    }
}

// A URL without a host is told apart from a named session behind a scheme;
// letters for a port are refused with their reason, said once, and no
// number reader's warning before it.
TEST_F(E2eGuidance, AUrlWithoutAHostOrWithLettersForAPortIsSaidOnce)
{
    std::string out;
    EXPECT_EQ(refused("zvp://u:p@:6688/", &out), 255);
    EXPECT_NE(out.find("error=the url has no host: write zvp://[user[:password]@]host[:port]/path"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("named session"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "host"), 2u) << out;  // the one line: "no host" and the form

    EXPECT_EQ(refused("zvp://127.0.0.1:abc/", &out), 255);
    EXPECT_EQ(out.find("null str"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "invalid port [abc] in the url: a port is a number from 1 to 65535"), 1u) << out;
}

// Behind a proxy the refusal says who refused: the target the proxy
// connected to (SOCKS5 reply 5, SOCKS4 reply 0x5B), or the proxy itself;
// and a proxy that speaks another protocol than the URL says is named as
// such, with the scheme to use.
TEST_F(E2eGuidance, BehindAProxyTheRefusalSaysWhoRefused)
{
    TmpDir dir, dante_dir;
    proxytest::ProxyPeer socks5, dante;
    if (!socks5.microsocks(dir))
        GTEST_SKIP() << "microsocks is not installed or did not start";
    const bool have_dante = dante.dante(dante_dir);
    const int target = free_tcp_port(), no_proxy = free_tcp_port();
    ASSERT_GT(target, 0);
    ASSERT_GT(no_proxy, 0);
    auto via = [&](const std::string &proxy) {
        return "zvp://" + at(target) + "/?proxy_url=" + percent_encoded(proxy);
    };
    struct Case {
        std::string url;
        std::vector<std::string> want;
        std::string not_want;
    };
    std::vector<Case> cases = {
        {via("socks5://" + at(socks5.port())),
         {"error=Connection refused!: the target refused the connection the proxy made: the proxy was reached",
          "(socks5 proxy " + at(socks5.port()) + ", target " + at(target) + ")"},
         "socks5 proxy " + at(socks5.port()) + ": connection refused"},
        {via("socks5://" + at(no_proxy)), {"error=socks5 proxy " + at(no_proxy) + ": connection refused"},
         "the target refused"},
        {via("socks4://" + at(socks5.port())),
         {"error=proxy read return error: the proxy does not speak SOCKS4: it answered as a SOCKS5 proxy does: use "
          "socks5://"},
         ""},
    };
    if (have_dante) {
        cases.push_back({via("socks4://" + at(dante.port())),
                         {"error=proxy read return error: the proxy refused the request, or could not connect to "
                          "the target (socks4 proxy " +
                          at(dante.port()) + ", target " + at(target) + ")"},
                         ""});
        cases.push_back({via("socks5://" + at(dante.port())),
                         {"error=Connection refused!: the target refused the connection the proxy made",
                          "(socks5 proxy " + at(dante.port()) + ", target " + at(target) + ")"},
                         ""});
    }
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(refused(c.url, &out), 255) << c.url;
        for (const auto &w : c.want)
            EXPECT_NE(out.find(w), std::string::npos) << c.url << "\n" << out;
        if (!c.not_want.empty())
            EXPECT_EQ(out.find(c.not_want), std::string::npos) << c.url << "\n" << out;
    }
}

// A session that is not found says which client files were looked for and
// what became of each (absent, skipped as writable by others), or what the
// section that was nearly it lacks; the status stays 1 and nothing mounts.
TEST_F(E2eGuidance, AMissingSessionNamesTheFilesSearched)
{
    // The program in a directory of its own: the last place searched.
    bin_ = reachable_copy(ZVUE_BIN);
    ASSERT_FALSE(bin_.empty());
    const std::string bin_dir = bin_.substr(0, bin_.rfind('/'));
    const std::string cwd = root_ + "/cwd";
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    SpawnOptions o = zvue_options();
    o.cwd = cwd;
    o.env = {"ZV_ENV_CONF_DIR="};
    const std::string file = cwd + "/zv_client.ini";
    const struct {
        std::string ini;  // the working directory's zv_client.ini ("": none)
        mode_t mode;
        std::string want;
    } cases[] = {
        {"", 0, "'office' does not exist: no zv_client.ini was found (searched ZV_ENV_CONF_DIR (not set), " + file +
                    " (absent), " + bin_dir + "/zv_client.ini (absent))"},
        {"[session/office]\nprot=zvp\nip=127.0.0.1\n", 0666,
         "'office' does not exist: no zv_client.ini was found (searched ZV_ENV_CONF_DIR (not set), " + file +
             " (skipped: writable by group or others (mode 0666)), " + bin_dir + "/zv_client.ini (absent))"},
        {"[office]\nprot=zvp\nip=127.0.0.1\n", 0644,
         "'office' does not exist: " + file + " has a section [office], but a session's section is named "
                                              "[session/office]"},
        {"[session/office]\nip=127.0.0.1\n", 0644,
         "'office' does not exist: section [session/office] of " + file + " has no prot"},
        {"[session/other]\nprot=zvp\nip=127.0.0.1\n", 0644,
         "'office' does not exist: " + file + " has no section [session/office] (searched ZV_ENV_CONF_DIR (not set), " +
             file + " (read))"},
    };
    for (const auto &c : cases) {
        unlink(file.c_str());
        if (!c.ini.empty()) {
            ASSERT_TRUE(write_file(file, c.ini));
            ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        }
        std::string out;
        EXPECT_EQ(refused("///office/", &out, &o), 1) << c.ini;
        EXPECT_NE(out.find(c.want), std::string::npos) << c.ini << "\n" << out;
    }
}

} // namespace
} // namespace e2e
