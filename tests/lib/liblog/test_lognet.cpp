// The syslog output: frames byte for byte (against a plain listener and
// against what logger(1) sends), priorities, cuts, TCP framing, a real
// rsyslogd as the receiver, and servers that are absent, unreachable or
// stuck, which must never hold up the logging thread for long.
#include <gtest/gtest.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "liblog/liblog.h"
#include "liblog/lognet.h"
#include "libpal/basic/pl_thread_name.h"
#include "libpal/os/posix/os_socket.h"
#include "support/re_match.h"
#include "support/syslog_peer.h"
#include "support/text.h"
#include "support/tmp_dir.h"

using syslog_peer::Listener;

namespace {

std::string host_name()
{
    char buf[256] = "";
    gethostname(buf, sizeof buf);
    std::string h = buf;
    if (h.empty() || h == "(none)")
        h = "unknown";
    return h.substr(0, 32);
}

std::string pid_text()
{
    return "[" + std::to_string(getpid()) + "]";
}

// ctime's month, day and time, as a regular expression.
const char k_time_re[] = "[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]";

std::string esc(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

// A handle that writes only to syslog (console off), lines with the given
// flags.
class Syslog : public ::testing::Test {
protected:
    log2_t *h_ = nullptr;

    void SetUp() override
    {
        os_socket_init_env(); // writes to a closed connection must fail, not kill
        h_ = log_new();
        ASSERT_NE(h_, nullptr);
        log2_ioctl(h_, LOG_IOCTL_CONSOLE_ON, 0, 0);
        log2_set_level(h_, L_VERB);
        flags("no_colour|time|tid|func");
    }
    void TearDown() override
    {
        log_exit(h_);
        log_net_set_clock(nullptr);
    }
    void flags(const char *text) { log2_ioctl(h_, LOG_IOCTL_FLAGS_STR, (intptr_t)text, 0); }
    int to(const std::string &url)
    {
        int r = log2_ioctl(h_, LOG_IOCTL_SYSLOG_URL, (intptr_t)url.c_str(), 0);
        log2_ioctl(h_, LOG_IOCTL_SYSLOG_ON, 1, 0);
        return r;
    }
    void say(const std::string &text, int level = L_INFO, const char *tag = "zvue")
    {
        EXPECT_EQ(log2_printf(h_, level, tag, "src/x.cpp", 7, "caller", "%s\n", text.c_str()), 0);
    }
};

TEST(SyslogNames, DecodeNamesAndNumbers)
{
    struct {
        const char *name;
        bool facility;
        int want;
    } cases[] = {
        {"user", true, 8},      {"USER", true, 8},     {"local7", true, 184}, {"authpriv", true, 80},
        {"security", true, 32}, {"mark", true, 192},   {"24", true, 24},      {"25", true, -1},
        {"8x", true, -1},       {"", true, -1},        {"info", true, -1},    {"99999999999", true, -1},
        {"info", false, 6},     {"Warning", false, 4}, {"error", false, 3},   {"panic", false, 0},
        {"none", false, 16},    {"7", false, 7},       {"8", false, -1},      {"-1", false, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(syslog_decode(c.name, c.facility ? syslog_facility_names : syslog_priority_names), c.want)
            << c.name;
    EXPECT_EQ(syslog_decode(nullptr, syslog_priority_names), -1);

    const char *levels[] = {"panic", "alert", "crit", "error", "warn", "notice", "info", "debug", "debug"};
    for (int lv = 0; lv <= 8; lv++)
        EXPECT_STREQ(syslog_level_name(lv), levels[lv]);
    EXPECT_EQ(syslog_level_name(9), nullptr);
    EXPECT_EQ(syslog_level_name(-1), nullptr);
}

TEST_F(Syslog, DatagramFrameByteForByte)
{
    Listener udp(false);
    ASSERT_TRUE(udp.ok());
    EXPECT_GE(to("udp://127.0.0.1:" + std::to_string(udp.port())), 0);
    say("hello syslog");
    std::string got = udp.datagram(5000);
    // The line's own time prefix is cut: the frame has its time.
    std::string want = std::string("<14>") + k_time_re + " " + esc(host_name()) + " zvue" + esc(pid_text()) +
                       ": \\[" + std::to_string(os_gettid()) + "\\] caller\\(\\): hello syslog\n";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\0');
    EXPECT_TRUE(re_match(got.substr(0, got.size() - 1), want)) << got;
}

TEST_F(Syslog, PriorityPerLevel)
{
    Listener udp(false);
    ASSERT_TRUE(udp.ok());
    to("udp://127.0.0.1:" + std::to_string(udp.port()));
    flags("no_colour");
    struct {
        int level;
        int pri;
    } cases[] = {{L_CRIT | L_F_NO_EXIT, 10}, {L_ERR, 11}, {L_WARN, 12}, {L_NOTI, 13},
                 {L_INFO, 14},               {L_DBG, 15}, {L_VERB, 15}};
    for (auto &c : cases) {
        say("level", c.level);
        std::string got = udp.datagram(5000);
        EXPECT_EQ(got.substr(0, got.find('>') + 1), "<" + std::to_string(c.pri) + ">") << got;
    }
}

TEST_F(Syslog, TimePrefixCutByFlags)
{
    Listener udp(false);
    ASSERT_TRUE(udp.ok());
    to("udp://127.0.0.1:" + std::to_string(udp.port()));
    struct {
        const char *flags;
        const char *text_re; // what follows "tag[pid]: "
    } cases[] = {
        {"no_colour", "m\n"},
        {"no_colour|time", "m\n"},
        {"no_colour|time_ms", "m\n"},
        {"no_colour|func", "caller\\(\\): m\n"},
        {"no_colour|time_ms|func", "caller\\(\\): m\n"},
        {"no_colour|time|time_ms", "m\n"}, // time_ms wins: 13 characters cut
    };
    for (auto &c : cases) {
        flags(c.flags);
        say("m");
        std::string got = udp.datagram(5000);
        ASSERT_FALSE(got.empty()) << c.flags;
        got.pop_back(); // the NUL
        std::string body = got.substr(got.find("]: ") + 3);
        EXPECT_TRUE(re_match(body, c.text_re)) << c.flags << ": " << body;
    }
}

TEST_F(Syslog, LengthLimitsAndCutOrder)
{
    Listener udp(false);
    ASSERT_TRUE(udp.ok());
    to("udp://127.0.0.1:" + std::to_string(udp.port()));
    // The time prefix goes first, then the line is cut to 800 characters; the
    // tag is cut to 64.
    std::string text(2000, 'y');
    text.replace(0, 5, "start");
    say(text, L_INFO, std::string(100, 't').c_str());
    std::string got = udp.datagram(5000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\0');
    got.pop_back();
    size_t colon = got.find(": ");
    ASSERT_NE(colon, std::string::npos);
    std::string body = got.substr(colon + 2);
    EXPECT_EQ(body.size(), 800u);
    EXPECT_EQ(body.rfind("[" + std::to_string(os_gettid()) + "] caller(): start", 0), 0u) << body.substr(0, 60);
    EXPECT_NE(got.find(" " + std::string(64, 't') + pid_text() + ": "), std::string::npos);
    EXPECT_EQ(got.find(std::string(65, 't')), std::string::npos);
    EXPECT_LE(got.size(), (size_t)LOG_SYSLOG_FRAME_MAX);
}

TEST_F(Syslog, PriorityTextsOfTheSender)
{
    Listener udp(false);
    ASSERT_TRUE(udp.ok());
    int s = syslog_open("127.0.0.1", std::to_string(udp.port()).c_str(), LOG_SYSLOG_UDP);
    ASSERT_GT(s, 0);
    struct {
        const char *priority;
        const char *want;
        const char *err;
    } cases[] = {
        {"user.info", "<14>", ""},
        {"local3.err", "<155>", ""},
        {"warning", "<12>", ""},
        {"bogus.info", "<1022>", "unknown facility name: bogus\n"},
        {"daemon.loud", "<31>", "unknown priority name: loud\n"},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_GT(syslog_send(nullptr, s, c.priority, nullptr, "x\n"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        std::string got = udp.datagram(5000);
        EXPECT_EQ(got.substr(0, got.find('>') + 1), c.want) << c.priority;
        // Without a tag the sender is "<someone>".
        EXPECT_NE(got.find(" <someone>" + pid_text() + ": x\n"), std::string::npos) << got;
    }
    syslog_close(s);
}

// logger(1) of util-linux in its BSD form sends the same frame for the same
// priority, tag, pid and text; this output adds the line's "\n" and a NUL.
TEST_F(Syslog, SameFrameAsLoggerSends)
{
    const std::string logger = syslog_peer::tool_path("logger");
    if (logger.empty())
        GTEST_SKIP() << "logger(1) is not installed (package bsdutils)";
    Listener udp(false);
    ASSERT_TRUE(udp.ok());
    const std::string port = std::to_string(udp.port());
    flags("no_colour");
    to("udp://127.0.0.1:" + port);
    say("same words as logger", L_WARN);
    std::string ours = udp.datagram(5000);

    std::string cmd = logger + " --rfc3164 -d -n 127.0.0.1 -P " + port + " -p user.warning -t zvue --id=" +
                      std::to_string(getpid()) + " 'same words as logger'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::string theirs = udp.datagram(5000);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());

    ASSERT_GE(ours.size(), 2u);
    EXPECT_EQ(ours.substr(ours.size() - 2), std::string("\n\0", 2));
    ours.resize(ours.size() - 2);
    // "<pri>" + 15 characters of time + " " + host + " " + the rest.
    const ere frame("(<[0-9]+>)(" + std::string(k_time_re) + ") ([^ ]+) (.*)");
    std::vector<std::string> a, b;
    ASSERT_TRUE(frame.match(ours, &a)) << ours;
    ASSERT_TRUE(frame.match(theirs, &b)) << theirs;
    EXPECT_EQ(a[1], b[1]); // priority
    // logger names the host up to its first '.'.
    EXPECT_EQ(a[3].substr(0, a[3].find('.')), b[3]);
    EXPECT_EQ(a[4], b[4]); // tag, pid and text
}

TEST_F(Syslog, TcpFramesEndWithOneNewlineAndNoNul)
{
    Listener tcp(true);
    ASSERT_TRUE(tcp.ok());
    flags("no_colour");
    to("tcp://127.0.0.1:" + std::to_string(tcp.port()));
    say("first");
    say("second\n\n");
    say(std::string(900, 'z')); // cut at 800: no newline of its own
    std::string got = tcp.accept_and_read(
        [](const std::string &s) { return std::count(s.begin(), s.end(), '\n') >= 3; }, 5000);
    EXPECT_EQ(got.find('\0'), std::string::npos);
    std::vector<std::string> frames;
    for (size_t p = 0, e; (e = got.find('\n', p)) != std::string::npos; p = e + 1)
        frames.push_back(got.substr(p, e - p));
    ASSERT_EQ(frames.size(), 3u) << got;
    EXPECT_TRUE(re_match(frames[0], std::string("<14>") + k_time_re + " .* zvue" + esc(pid_text()) + ": first"));
    EXPECT_TRUE(re_match(frames[1], std::string("<14>.*: second")));
    EXPECT_TRUE(re_match(frames[2], std::string("<14>.*: z{800}")));
    EXPECT_EQ(got.back(), '\n');
}

TEST_F(Syslog, UrlsAndServices)
{
    log_syslog_t st;
    log_syslog_init(&st, nullptr);
    EXPECT_GE(log_net_open(&st, "tcp://127.0.0.1:1514"), 0);
    EXPECT_EQ(st.mode, LOG_SYSLOG_TCP);
    EXPECT_EQ(st.port, 1514);
    EXPECT_STREQ(st.host, "127.0.0.1");
    EXPECT_EQ(st.state, 1);
    EXPECT_GE(log_net_open(&st, "udp://localhost"), 0);
    EXPECT_EQ(st.mode, LOG_SYSLOG_UDP);
    EXPECT_EQ(st.port, 0);
    EXPECT_GE(log_net_open(&st, "syslog://[::1]:99"), 0); // any other scheme sends UDP
    EXPECT_EQ(st.mode, LOG_SYSLOG_UDP);
    EXPECT_STREQ(st.host, "::1");
    EXPECT_STREQ(log_net_get_url(&st), "syslog://[::1]:99");
    EXPECT_EQ(log_net_open(&st, "no-host-here"), -1);
    EXPECT_EQ(st.state, 0);
    EXPECT_EQ(syslog_write(&st, L_INFO, "zvue", "nothing sent\n"), 0);

    // Without a port the well-known services: "syslog" for UDP; "syslog-conn"
    // is missing from many services files and then fails to resolve.
    int s = syslog_open("127.0.0.1", nullptr, LOG_SYSLOG_UDP);
    EXPECT_GT(s, 0);
    syslog_close(s);
    struct servent *conn = getservbyname("syslog-conn", "tcp");
    if (!conn) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(syslog_open("127.0.0.1", nullptr, LOG_SYSLOG_TCP), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("failed to resolve name 127.0.0.1 port syslog-conn"), std::string::npos) << err;
    }
    log_net_close(&st);
}

TEST_F(Syslog, RealDaemonReceivesUdpAndTcp)
{
    TmpDir dir;
    ASSERT_FALSE(dir.path().empty());
    syslog_peer::Rsyslog rs(dir.path());
    if (!rs.ok() && syslog_peer::tool_path("rsyslogd").empty())
        GTEST_SKIP() << rs.error();
    ASSERT_TRUE(rs.ok()) << rs.error();

    struct {
        const char *scheme;
        int port;
        const char *input;
    } transports[] = {{"udp", rs.udp_port(), "imudp"}, {"tcp", rs.tcp_port(), "imtcp"}};
    struct {
        int level;
        int pri;
        const char *tag;
    } msgs[] = {{L_INFO, 14, "zvue"}, {L_WARN, 12, "vfs"}, {L_ERR, 11, "net"}, {L_DBG, 15, "pal"}};
    for (auto &t : transports) {
        ASSERT_GE(to(std::string(t.scheme) + "://127.0.0.1:" + std::to_string(t.port)), 0);
        for (auto &m : msgs)
            say(std::string(t.scheme) + " message " + m.tag, m.level, m.tag);
        std::string last = std::string(t.scheme) + " message pal";
        ASSERT_TRUE(rs.await(last, 20000)) << t.scheme;
        for (auto &m : msgs) {
            std::string text = std::string(t.scheme) + " message " + m.tag;
            bool found = false;
            for (const syslog_peer::Received &r : rs.received()) {
                if (r.msg.find(text) == std::string::npos)
                    continue;
                found = true;
                EXPECT_EQ(r.input, t.input);
                EXPECT_EQ(r.pri, m.pri) << text;
                EXPECT_EQ(r.tag, m.tag);
                EXPECT_EQ(r.procid, std::to_string(getpid()));
                EXPECT_EQ(r.msg, "[" + std::to_string(os_gettid()) + "] caller(): " + text);
            }
            EXPECT_TRUE(found) << text;
        }
    }
    // Every TCP frame arrived as one message, none merged or split.
    int tcp_msgs = 0;
    for (const syslog_peer::Received &r : rs.received())
        tcp_msgs += r.input == "imtcp";
    EXPECT_EQ(tcp_msgs, 4);
}

// An output to a server that is not there costs the line, never the program.
TEST_F(Syslog, AbsentServerLosesLinesQuickly)
{
    for (const char *scheme : {"udp", "tcp"}) {
        int port = syslog_peer::free_port(strcmp(scheme, "tcp") == 0);
        ASSERT_GT(port, 0);
        ASSERT_GE(to(std::string(scheme) + "://127.0.0.1:" + std::to_string(port)), 0);
        testing::internal::CaptureStderr();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; i++)
            say("into the void");
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(ms.count(), 10000) << scheme;
        // A refused connection is reported once, then the output waits before
        // trying again.
        EXPECT_LE(count_of(err, "failed to connect"), 1u) << scheme << ": " << err;
    }
}

std::atomic<uint64_t> g_now{1000};
uint64_t fake_now() { return g_now.load(); }

// A server whose accept queue is full drops connection requests: each
// attempt would wait until its bound. Only the first line of a hold-off
// period pays it.
TEST_F(Syslog, UnreachableServerDoesNotHoldUpEachLine)
{
    log_net_set_clock(fake_now);
    Listener full(true, 0);
    ASSERT_TRUE(full.ok());
    int filler = loopback_connect(full.port());
    ASSERT_GE(filler, 0);

    ASSERT_GE(to("tcp://127.0.0.1:" + std::to_string(full.port())), 0);
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    const int lines = 40;
    for (int i = 0; i < lines; i++)
        say("nobody answers");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::string err = testing::internal::GetCapturedStderr();
    // Waiting for each line would take lines x LOG_SYSLOG_CONNECT_MS.
    EXPECT_LT(ms.count(), lines * LOG_SYSLOG_CONNECT_MS / 3) << err;
    EXPECT_EQ(count_of(err, "failed to connect"), 1u) << err;
    close(filler);
}

TEST_F(Syslog, RetryAfterTheHoldOff)
{
    log_net_set_clock(fake_now);
    int port = syslog_peer::free_port(true);
    ASSERT_GT(port, 0);
    ASSERT_GE(to("tcp://127.0.0.1:" + std::to_string(port)), 0);
    testing::internal::CaptureStderr();
    say("refused");
    say("held off");
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "failed to connect"), 1u);

    // The server comes up on that port; lines within the hold-off still go
    // nowhere, the first one after it connects.
    Listener srv(true, 4, port);
    if (!srv.ok())
        GTEST_SKIP() << "port " << port << " was taken in between";
    g_now += LOG_SYSLOG_RETRY_MS - 1;
    say("still held off");
    g_now += 2;
    say("after the hold-off");
    int c = accept4(srv.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ASSERT_GE(c, 0) << "no connection after the hold-off";
    std::string got;
    syslog_peer::wait_for(
        [&] {
            char buf[4096];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n > 0)
                got.append(buf, (size_t)n);
            return got.find("after the hold-off") != std::string::npos;
        },
        5000);
    EXPECT_NE(got.find("after the hold-off\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("held off\n<"), std::string::npos) << got;
    close(c);
}

// A server that takes connections but never reads: once its buffers are
// full a line is dropped (or the torn connection replaced), never waited for.
TEST_F(Syslog, StuckServerNeverBlocksTheWriter)
{
    log_net_set_clock(fake_now);
    Listener stuck(true, 1);
    ASSERT_TRUE(stuck.ok());
    int small = 4096;
    setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    flags("no_colour");
    ASSERT_GE(to("tcp://127.0.0.1:" + std::to_string(stuck.port())), 0);
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    const std::string text(780, 's');
    for (int i = 0; i < 20000; i++)
        say(text);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    testing::internal::GetCapturedStderr();
    EXPECT_LT(ms.count(), 60000);
}

} // namespace
