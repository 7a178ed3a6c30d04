// Sessions against the tests' volume server: the connect sequence, both
// login forms, refused logins, the probe that needs no credentials, codec
// agreement, the server information and the version gates, the block size
// from the probe, default ports and time-outs, handles and the last error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libpwd/libpwd.h"
#include "session_fixture.h"
#include "support/log_capture.h"

namespace {

using sdtest::Session;
using zvsd_test::fault_action;
using zvsd_test::srv_config;
using zvsd_test::srv_request;

TEST_F(Session, ConnectsAgreesOnTheCodecAndReadsTheInformation)
{
    open_session();
    EXPECT_STREQ(ctx->ver, "1.8.2");
    EXPECT_TRUE(ctx->ext && ctx->v164 && ctx->v182);
    EXPECT_FALSE(ctx->windows);
    EXPECT_STREQ(ctx->log_file, "/var/log/zvsd_test.log");
    EXPECT_STREQ(zvsd_cli_log_path(ctx), "/var/log/zvsd_test.log");
    EXPECT_EQ(ctx->block_size, 2097152);
    EXPECT_EQ(zvsd_cli_get_pack_id(ctx), ZCOMP_ID_LZ4);
    EXPECT_EQ(ctx->read_timeout, 15000);
    EXPECT_EQ(ctx->write_timeout, 8000);
    // Probe login (accepted, no credentials needed), codec, information, three pings.
    const std::vector<std::pair<int, int>> want = {{1, -1}, {20, 10001}, {4, -1}, {20, 10002}, {20, 10002}, {20, 10002}};
    EXPECT_EQ(sent(), want);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 0);

    char info[4096];
    ASSERT_EQ(zvsd_cli_get_info(ctx, info, sizeof info), 0);
    EXPECT_NE(strstr(info, "ver=[1.8.2]"), nullptr);
    char small[8];
    EXPECT_EQ(zvsd_cli_get_info(ctx, small, sizeof small), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -41);
    char blk[256];
    ASSERT_EQ(zvsd_cli_lsblk(ctx, blk, sizeof blk), 0);
    EXPECT_STREQ(blk, "NAME=[vda] SIZE=[1073741824] TYPE=[disk]\n");
    int os = -1;
    EXPECT_EQ(zvsd_cli_get_os_type(ctx, &os), 0);
    EXPECT_EQ(os, 0);
}

TEST_F(Session, TheCodecOfTheUrlIsAgreedAndUsed)
{
    open_session({}, "pack=none");
    EXPECT_EQ(zvsd_cli_get_pack_id(ctx), ZCOMP_ID_NONE);
    EXPECT_EQ(sdtest::req_text(srv->history()[1]), "none");
    const std::string data = sdtest::pattern(100000);
    write_file(path("f"), data);
    cli_file_ctx *f = zvsd_cli_open(ctx, "/f", 1);
    ASSERT_NE(f, nullptr);
    std::string back(data.size(), '\0');
    EXPECT_EQ(zvsd_cli_pread(f, &back[0], back.size(), 0), (int)data.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(zvsd_cli_close(f), 0);
}

TEST_F(Session, ACodecTheServerRefusesFailsTheConnect)
{
    serve();
    EXPECT_EQ(connect("pack=zstd"), nullptr);
    EXPECT_EQ(err.code, EINVAL);
    EXPECT_NE(strstr(err.msg, "unsupport pack"), nullptr) << err.msg;
}

TEST_F(Session, PlainLoginSendsTheShaFormOfThePassword)
{
    srv_config cfg;
    cfg.user = "alice";
    cfg.pwd = "s3cret";
    cfg.proto = 1;
    open_session(cfg);
    const auto h = srv->history();
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h[0].cmd, 1); // the probe, refused with errno 1
    EXPECT_EQ(h[1].cmd, 1);
    char sha[LIBPWD_SHA_SIZE];
    libpwd_sha_pwd("s3cret", sha, sizeof sha);
    const std::string body(h[1].body.begin(), h[1].body.end());
    EXPECT_NE(body.find(sha), std::string::npos);
    EXPECT_EQ(body.find("s3cret"), std::string::npos);
    EXPECT_EQ(srv->count(90), 0);
}

TEST_F(Session, ChallengeLoginForAServerOfProtocolTwo)
{
    srv_config cfg;
    cfg.user = "bob";
    cfg.pwd = "pw";
    cfg.proto = 2;
    open_session(cfg);
    EXPECT_EQ(ctx->proto, 2);
    EXPECT_EQ(srv->count(1), 1); // only the probe
    EXPECT_EQ(srv->count(90), 1);
    EXPECT_EQ(srv->count(91), 1);
    EXPECT_EQ(strlen(ctx->login_key), 40u);
    // The session works after it.
    pl_stat_rec st{};
    EXPECT_EQ(zvsd_cli_stat(ctx, "/", &st), 0);
}

TEST_F(Session, RefusedLoginsFailTheConnectWithTheServersText)
{
    for (int proto : {1, 2}) {
        srv_config cfg;
        cfg.user = "carol";
        cfg.pwd = "right";
        cfg.proto = proto;
        serve(cfg);
        const std::string url = "zvp://carol:wrong@127.0.0.1:" + std::to_string(srv->port()) + "/";
        err = {};
        EXPECT_EQ(zvsd_cli_connect(url.c_str(), &err), nullptr) << proto;
        EXPECT_EQ(err.code, 1) << proto;
        EXPECT_STREQ(err.msg, "Wrong user or password") << proto;
        EXPECT_EQ(srv->count(20), 0) << "nothing after a refused login";
        srv->stop();
    }
}

// User and password of the URL are percent-decoded (RFC 3986), so that any
// password can be given; a raw '@' in the password works too. The
// connection's own URL (the reconnect's) carries no credentials.
TEST_F(Session, UserAndPasswordOfTheUrlArePercentDecoded)
{
    for (int proto : {1, 2}) {
        srv_config cfg;
        cfg.user = "b@b x";
        cfg.pwd = "p:w@2%#/";
        cfg.proto = proto;
        serve(cfg);
        const std::string hp = "@127.0.0.1:" + std::to_string(srv->port()) + "/";
        for (const std::string cred : {"b%40b%20x:p%3Aw%402%25%23%2F", "b%40b%20x:p:w@2%25%23%2F"}) {
            err = {};
            zvsd_cli_ctx *c = zvsd_cli_connect(("zvp://" + cred + hp).c_str(), &err);
            ASSERT_NE(c, nullptr) << proto << " " << cred << ": " << err.msg;
            EXPECT_STREQ(c->user, "b@b x");
            EXPECT_STREQ(c->pwd, "p:w@2%#/");
            EXPECT_EQ(strstr(c->url, "p%3A"), nullptr) << c->url;
            EXPECT_EQ(strchr(c->url, '@'), nullptr) << c->url;
            EXPECT_EQ(zvsd_cli_reconnect(c), 0) << err.msg;
            zvsd_cli_exit(c);
        }
        err = {};
        EXPECT_EQ(zvsd_cli_connect(("zvp://b%40b%20x:p%3Aw%40" + hp).c_str(), &err), nullptr);
        EXPECT_STREQ(err.msg, "Wrong user or password");
        srv->stop();
    }
}

// A port the parser would cut to 16 bits or misread is refused before any
// connect.
TEST_F(Session, PortsOutOfRangeOrWithTrailingCharactersAreRefused)
{
    serve();
    for (const std::string &port : {std::string("99999"), std::to_string(srv->port()) + "abc", std::string("0")}) {
        err = {};
        EXPECT_EQ(zvsd_cli_connect(("zvp://127.0.0.1:" + port + "/").c_str(), &err), nullptr) << port;
        EXPECT_EQ(err.code, VERR_INVALID_PARAMETER) << port;
        EXPECT_NE(strstr(err.msg, "a port is a number from 1 to 65535"), nullptr) << err.msg;
    }
    EXPECT_EQ(srv->connections(), 0);
}

// A server's error text goes into the error record with its control
// characters escaped: it reaches terminals and logs through messages.
TEST_F(Session, TheServersErrorTextIsKeptWithItsControlsEscaped)
{
    open_session();
    srv->set_reply_hook([](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 20 && r.ctl == ZVSD_IOCTL_MKDIR)
            *root = sdtest::reply_maker(13, "\x1b]0;owned\x07\x1b[2J\r\nzvue> ").root();
    });
    EXPECT_EQ(zvsd_cli_mkdir(ctx, "/d", 0755), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 13);
    EXPECT_STREQ(zvsd_cli_get_last_error(ctx), "\\x1b]0;owned\\x07\\x1b[2J\\r\\nzvue> ");
}

TEST_F(Session, AServerWithoutLoginGetsNoCredentials)
{
    serve();
    const std::string url = "zvp://dave:topsecret@127.0.0.1:" + std::to_string(srv->port()) + "/";
    ctx = zvsd_cli_connect(url.c_str(), &err);
    ASSERT_NE(ctx, nullptr) << err.msg;
    EXPECT_EQ(srv->count(1), 1);
    const auto h = srv->history();
    const std::string body(h[0].body.begin(), h[0].body.end());
    EXPECT_EQ(body.find("dave"), std::string::npos);
    char sha[LIBPWD_SHA_SIZE];
    libpwd_sha_pwd("topsecret", sha, sizeof sha);
    EXPECT_EQ(body.find(sha), std::string::npos);
}

TEST_F(Session, ConnectWithoutLoginSkipsIt)
{
    serve();
    err = {};
    ctx = zvsd_cli_connect_nologin(srv->url().c_str(), &err);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(srv->count(1), 0);
}

TEST_F(Session, AWindowsLoginReplySetsTheOsType)
{
    srv_config cfg;
    cfg.windows = true;
    open_session(cfg);
    int os = 0;
    zvsd_cli_get_os_type(ctx, &os);
    EXPECT_EQ(os, 1);
    EXPECT_TRUE(ctx->windows);
}

// The probe's mean round trip picks the transfer block.
TEST_F(Session, BlockSizeFromTheProbe)
{
    serve();
    const struct {
        uint64_t rtt_us;
        int block;
    } rows[] = {{0, 2097152}, {1500, 2097152}, {50000, 65536}, {100000, 65536}, {150000, 16384}};
    for (const auto &row : rows) {
        const uint64_t us = row.rtt_us;
        srv->set_hook([us](const srv_request &r, int *) {
            if (r.cmd == 20 && r.ctl == 10002)
                sdtest::fake_us() += us;
            return zvsd_test::FAULT_NONE;
        });
        zvsd_cli_ctx *c = connect();
        ASSERT_NE(c, nullptr) << err.msg;
        EXPECT_EQ(c->block_size, row.block) << row.rtt_us;
        zvsd_cli_exit(c);
    }
}

// The same with the machine's clock and a server that really answers late.
TEST_F(Session, ALatePingGivesSmallBlocks)
{
    sdtest::use_fake_clock(false);
    serve();
    zvsd_test::fault_rule slow;
    slow.cmd = 20;
    slow.ctl = 10002;
    slow.times = -1;
    slow.action = zvsd_test::FAULT_DELAY;
    slow.arg = 150;
    srv->add_fault(slow);
    ctx = connect();
    ASSERT_NE(ctx, nullptr) << err.msg;
    EXPECT_EQ(ctx->block_size, 16384);
}

TEST_F(Session, APingTheServerDoesNotKnowStillConnects)
{
    srv_config cfg;
    cfg.refuse_ping = true;
    open_session(cfg);
    EXPECT_EQ(ctx->block_size, 2097152);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 0);
}

TEST_F(Session, AFailingPingFailsTheConnect)
{
    serve();
    srv->set_reply_hook([](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 20 && r.ctl == 10002)
            *root = sdtest::reply_maker(5, "Input/output error").root();
    });
    EXPECT_EQ(connect(), nullptr);
    EXPECT_EQ(err.code, 5);
}

// Every version gate of the client, one server version per row.
struct gate_row {
    const char *info;      // the information text's "ver" line, or "" for none
    const char *plat;
    bool ext, v164, v182, windows;
    bool pwritex, hash_init, rmdir2, log_path;
    int stat_cmd, readdir_cmd;
    std::vector<int> pread_cmds; // positioned read of 10 bytes at 5
};

class VersionGates : public Session, public ::testing::WithParamInterface<gate_row> {};

TEST_P(VersionGates, DecideCommandsAndRefusals)
{
    const gate_row &g = GetParam();
    serve();
    const std::string info = std::string(g.info) + "plat=[" + g.plat + "]\nlog_file=[/l]\n";
    srv->set_reply_hook([info](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 4)
            *root = sdtest::reply_maker().str("info", info).root();
    });
    ctx = connect();
    ASSERT_NE(ctx, nullptr) << err.msg;
    EXPECT_EQ(!!ctx->ext, g.ext);
    EXPECT_EQ(!!ctx->v164, g.v164);
    EXPECT_EQ(!!ctx->v182, g.v182);
    EXPECT_EQ(!!ctx->windows, g.windows);
    write_file(path("f"), "0123456789abcdefghij");
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    cli_file_ctx *f = zvsd_cli_open(ctx, "/f", 4);
    ASSERT_NE(f, nullptr) << last_error();

    srv->clear_history();
    char buf[16];
    EXPECT_EQ(zvsd_cli_pread(f, buf, 10, 5), 10);
    EXPECT_EQ(std::string(buf, 10), "56789abcde");
    std::vector<int> cmds;
    for (const auto &h : srv->history())
        cmds.push_back(h.cmd == 20 ? h.ctl : h.cmd);
    EXPECT_EQ(cmds, g.pread_cmds);

    srv->clear_history();
    const int px = zvsd_cli_pwritex(f, 0, 4, 2);
    if (g.pwritex) {
        EXPECT_EQ(px, 4) << last_error();
        EXPECT_EQ(read_file(path("f")).substr(0, 8), std::string("01\0\0\0\0" "67", 8));
    } else {
        EXPECT_EQ(px, -1);
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -12);
        EXPECT_STREQ(last_error(), ZVSD_UPGRADE_TEXT);
        EXPECT_TRUE(srv->history().empty()) << "a refused gate sends nothing";
    }

    char ans[64];
    EXPECT_EQ(zvsd_cli_hash_init(f, 1, 2, 3, "sha1", ans, sizeof ans) == 0, g.hash_init);
    EXPECT_EQ(zvsd_cli_rmdir2(ctx, "/d", 0) == 0, g.rmdir2);
    EXPECT_EQ(zvsd_cli_log_path(ctx) != nullptr, g.log_path);

    srv->clear_history();
    pl_stat_rec st{};
    EXPECT_EQ(zvsd_cli_stat(ctx, "/f", &st), 0);
    EXPECT_EQ(st.size, 20u);
    cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
    ASSERT_NE(d, nullptr);
    EXPECT_NE(zvsd_cli_readdir(d), nullptr);
    EXPECT_EQ(zvsd_cli_closedir(d), 0);
    const auto h = srv->history();
    ASSERT_GE(h.size(), 3u);
    EXPECT_EQ(h[0].cmd, g.stat_cmd);
    EXPECT_EQ(h[2].cmd, g.readdir_cmd);
    EXPECT_EQ(zvsd_cli_close(f), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionGates,
    ::testing::Values(
        // No "ver" at all: every flag clear, every gate shut.
        gate_row{"", "linux", false, false, false, false, false, false, false, false, 6, 42, {15, 12}},
        gate_row{"ver=[1.5.1]\n", "linux", false, false, false, false, false, false, false, false, 6, 42, {15, 12}},
        gate_row{"ver=[1.5.2]\n", "linux", false, false, false, false, true, false, false, false, 6, 42, {15, 12}},
        gate_row{"ver=[1.5.3]\n", "linux", true, false, false, false, true, false, false, false, 7, 44, {15, 12}},
        gate_row{"ver=[1.5.4]\n", "linux", true, false, false, false, true, false, false, false, 7, 44, {15, 12}},
        gate_row{"ver=[1.5.9]\n", "linux", true, false, false, false, true, true, false, false, 7, 44, {15, 12}},
        // Parts compare as numbers: 1.5.10 is above 1.5.9.
        gate_row{"ver=[1.5.10]\n", "linux", true, false, false, false, true, true, false, false, 7, 44, {15, 12}},
        gate_row{"ver=[1.6.3]\n", "linux", true, false, false, false, true, true, false, false, 7, 44, {15, 12}},
        gate_row{"ver=[1.6.4]\n", "linux", true, true, false, false, true, true, false, false, 7, 44, {29}},
        gate_row{"ver=[1.7.8]\n", "linux", true, true, false, false, true, true, true, false, 7, 44, {29}},
        gate_row{"ver=[1.8.2]\n", "linux", true, true, true, false, true, true, true, true, 7, 44, {29}},
        // "Windows" is not "windows".
        gate_row{"ver=[1.8.2]\n", "Windows", true, true, true, false, true, true, true, true, 7, 44, {29}},
        gate_row{"ver=[1.8.2]\n", "windows", true, true, true, true, true, true, true, true, 7, 44, {10100, 29}}));

TEST_F(Session, HashInitTypeAbove1023NeedsVersion163)
{
    for (const char *ver : {"1.6.2", "1.6.3"}) {
        srv_config cfg;
        cfg.ver = ver;
        open_session(cfg);
        write_file(path("f"), "x");
        cli_file_ctx *f = zvsd_cli_open(ctx, "/f", 1);
        ASSERT_NE(f, nullptr);
        char ans[128];
        const int ret = zvsd_cli_hash_init(f, 7, 8, 2048, "md5", ans, sizeof ans);
        if (std::string(ver) == "1.6.2") {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -12);
        } else {
            ASSERT_EQ(ret, 0) << last_error();
            char want[128];
            snprintf(want, sizeof want, "%llx\t7\t8\t2048\tmd5", (unsigned long long)f->fd);
            EXPECT_STREQ(ans, want);
        }
        zvsd_cli_exit(ctx);
        ctx = nullptr;
        srv->stop();
    }
}

// Time-outs of the URL: values outside 1..600 take the default.
TEST_F(Session, TimeoutsOutsideTheirRangeTakeTheDefault)
{
    serve();
    const struct {
        const char *query;
        int read_ms, write_ms;
    } rows[] = {{"read_timeout=0", 15000, 8000},
                {"read_timeout=601", 15000, 8000},
                {"read_timeout=600&write_timeout=1", 600000, 1000},
                {"read_timeout=-5&write_timeout=700", 15000, 8000},
                {"read_timeout=30&write_timeout=20", 30000, 20000}};
    for (const auto &row : rows) {
        zvsd_cli_ctx *c = connect(row.query);
        ASSERT_NE(c, nullptr) << row.query;
        EXPECT_EQ(c->read_timeout, row.read_ms) << row.query;
        EXPECT_EQ(c->conn.read_timeout, row.read_ms) << row.query;
        EXPECT_EQ(c->write_timeout, row.write_ms) << row.query;
        zvsd_cli_exit(c);
    }
}

// A port of the test's own on 127.0.0.1, when it is free.
static int listen_on(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Session, UrlsWithoutAPortUseTheDefaultPorts)
{
    for (const auto &row : {std::pair<const char *, int>{"zvp", 6688}, {"zvps", 6686}}) {
        const int lfd = listen_on(row.second);
        if (lfd < 0)
            GTEST_SKIP() << "port " << row.second << " is taken on this machine";
        // The peer takes the connection and closes it: the connect then fails
        // at once (login or handshake), which is all this needs.
        bool reached = false;
        std::thread peer([lfd, &reached] {
            pollfd p{lfd, POLLIN, 0};
            if (poll(&p, 1, 10000) == 1) {
                const int c = accept(lfd, nullptr, nullptr);
                reached = c >= 0;
                if (c >= 0)
                    close(c);
            }
        });
        const std::string url = std::string(row.first) + "://127.0.0.1/?connect_timeout=2&read_timeout=2";
        err = {};
        EXPECT_EQ(zvsd_cli_connect(url.c_str(), &err), nullptr);
        peer.join();
        close(lfd);
        EXPECT_TRUE(reached) << row.first;
    }
}

TEST_F(Session, AServerThatIsNotThereFailsTheConnect)
{
    LogCapture log;
    const int lfd = listen_on(0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    getsockname(lfd, (sockaddr *)&a, &alen);
    close(lfd); // nothing listens there now
    const std::string url = "zvp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/?connect_timeout=2";
    err = {};
    EXPECT_EQ(zvsd_cli_connect(url.c_str(), &err), nullptr);
    EXPECT_NE(err.code, 0);
    EXPECT_TRUE(log.has("connect ip=127.0.0.1 port=" + std::to_string(ntohs(a.sin_port)) + " failed"));
}

TEST_F(Session, ExitClosesOpenFilesAndDirectoriesThenSaysGoodbye)
{
    open_session();
    write_file(path("a"), "a");
    ASSERT_NE(zvsd_cli_open(ctx, "/a", 1), nullptr);
    ASSERT_NE(zvsd_cli_open(ctx, "/a", 1), nullptr);
    ASSERT_NE(zvsd_cli_opendir(ctx, "/"), nullptr);
    srv->clear_history();
    EXPECT_EQ(zvsd_cli_exit(ctx), 0);
    ctx = nullptr;
    // Command 2 has no reply: wait until the server has read it.
    EXPECT_TRUE(wait_count(2, 1));
    const std::vector<std::pair<int, int>> want = {{11, -1}, {11, -1}, {43, -1}, {2, -1}};
    EXPECT_EQ(sent(), want);
}

TEST_F(Session, QuietExitTellsTheServerNothing)
{
    open_session();
    write_file(path("a"), "a");
    ASSERT_NE(zvsd_cli_open(ctx, "/a", 1), nullptr);
    srv->clear_history();
    EXPECT_EQ(zvsd_cli_exit_quiet(ctx), 0);
    ctx = nullptr;
    EXPECT_TRUE(srv->history().empty());
}

TEST_F(Session, HandlesOfEveryKindResolveToTheirSession)
{
    open_session();
    write_file(path("a"), "a");
    cli_file_ctx *f = zvsd_cli_open(ctx, "/a", 1);
    cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
    ASSERT_TRUE(f && d);
    uint64_t fd = 0;
    EXPECT_EQ(cli_get_ctx(ctx, &fd), ctx);
    EXPECT_EQ(fd, 0u);
    EXPECT_EQ(cli_get_ctx(f, &fd), ctx);
    EXPECT_EQ(fd, f->fd);
    EXPECT_EQ(cli_get_ctx(d, &fd), ctx);
    EXPECT_EQ(fd, d->fd);
    EXPECT_EQ(zvsd_cli_has_v182(f), 1);

    LogCapture log;
    int32_t bogus[4] = {7, 0, 0, 0};
    EXPECT_EQ(cli_get_ctx(bogus, &fd), nullptr);
    EXPECT_TRUE(log.has("invalid handle"));
    EXPECT_EQ(zvsd_cli_get_last_errno(bogus), -1);
    EXPECT_STREQ(zvsd_cli_get_last_error(bogus), "invalid handle");
    EXPECT_EQ(zvsd_cli_has_v182(bogus), 0);
    EXPECT_EQ(zvsd_cli_ioctl(bogus, 10002, nullptr, 0), -1);

    zvsd_cli_set_last_errno(f, -40);
    EXPECT_EQ(zvsd_cli_get_last_errno(d), -40);
    err_info copy{};
    zvsd_cli_copy_last_error(ctx, &copy);
    EXPECT_EQ(copy.code, -40);
    EXPECT_STREQ(copy.msg, zvsd_cli_get_last_error(ctx));
}

TEST_F(Session, AnOldServerHasNoLogPath)
{
    srv_config cfg;
    cfg.ver = "1.8.1";
    open_session(cfg);
    EXPECT_EQ(zvsd_cli_log_path(ctx), nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -12);
}

// Whatever the server answers to the information command, the connect
// either stands with sound flags or fails with a reason.
TEST_F(Session, AnInformationTextTooLongFailsTheConnect)
{
    serve();
    const std::string info = "ver=[1.8.2]\npad=[" + std::string(5000, 'x') + "]\n";
    srv->set_reply_hook([info](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 4)
            *root = sdtest::reply_maker().str("info", info).root();
    });
    EXPECT_EQ(connect(), nullptr);
    EXPECT_EQ(err.code, -41);
}

} // namespace
