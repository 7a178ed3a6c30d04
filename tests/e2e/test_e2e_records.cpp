// Binary log records as outside tools see them: UDP "bsv" packets checked by
// a collector on 127.0.0.1 and counted by tshark on the loopback interface,
// and ".pcap" log files written by a mounted zvue, read by tshark and
// capinfos.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <string.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/mount_fixture.h"
#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "liblog/liblog.h"
#include "support/tmp_dir.h"

namespace e2e {
namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::string key_hex()
{
    std::string s;
    char b[3];
    for (uint8_t c : bsv_net_key) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// Output of a short-lived program (standard output only).
std::string output_of(const std::vector<std::string> &argv, const std::string &dir, int *rc)
{
    std::string out = dir + "/out.txt";
    unlink(out.c_str());
    SpawnOptions o;
    o.log = out;
    o.err_log = dir + "/err.txt";
    *rc = run(argv, o);
    return read_file(out);
}

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A UDP socket on 127.0.0.1 that sends itself probe datagrams.
struct Probe {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port = 0;
    sockaddr_in addr{};
    Probe()
    {
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof addr;
        if (fd >= 0 && bind(fd, (sockaddr *)&addr, sizeof addr) == 0 && getsockname(fd, (sockaddr *)&addr, &n) == 0)
            port = ntohs(addr.sin_port);
    }
    ~Probe() { close(fd); }
    void send() { sendto(fd, "probe", 5, 0, (sockaddr *)&addr, sizeof addr); }
};

struct Tools {
    std::string python, tshark, capinfos;
    std::string missing() const
    {
        if (geteuid() != 0)
            return "capturing on the loopback interface needs root";
        if (python.empty())
            return "python3 is not installed (scripts/deps.sh installs it)";
        if (tshark.empty() || capinfos.empty())
            return "tshark and capinfos are not installed (scripts/deps.sh installs them)";
        return "";
    }
};

Tools tools()
{
    return {tool_path("python3"), tool_path("tshark"), tool_path("capinfos")};
}

// One packet of a capture file as this program wrote it.
struct Pkt {
    uint32_t sec, usec, caplen, len;
    std::string msg;
};

uint32_t le32(const std::string &s, size_t off)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)(uint8_t)s[off + i] << (8 * i);
    return v;
}

// The packets of a little-endian capture of log records: one header, then
// whole packets only.
::testing::AssertionResult read_capture(const std::string &file, std::vector<Pkt> *out)
{
    out->clear();
    if (file.size() < 24 || le32(file, 0) != 0xa1b2c3d4u || le32(file, 20) != 147)
        return ::testing::AssertionFailure() << "no little-endian header of link type 147";
    bsv_value_t *l = bsv_type_open_value(1);
    size_t off = 24;
    while (off + 16 <= file.size()) {
        Pkt p{le32(file, off), le32(file, off + 4), le32(file, off + 8), le32(file, off + 12), ""};
        if (p.caplen != p.len || off + 16 + p.caplen > file.size())
            break;
        std::string rec(12, '\0');
        rec += file.substr(off + 16, p.caplen);
        bsv_log_rec r;
        bsv_log_parse(rec.data(), (int)rec.size(), l, &r);
        p.msg = r.msg;
        out->push_back(p);
        off += 16 + p.caplen;
    }
    bsv_value_exit(l);
    if (off != file.size())
        return ::testing::AssertionFailure() << "a packet is cut or malformed at offset " << off;
    return ::testing::AssertionSuccess();
}

// Whether a packet's message holds text.
bool mentions(const std::vector<Pkt> &pk, const std::string &text)
{
    for (const Pkt &p : pk)
        if (p.msg.find(text) != std::string::npos)
            return true;
    return false;
}

class E2eRecords : public MountTest {
protected:
    Tools t = tools();
    void use_mount(const std::string &tag)
    {
        const std::string f = m(tag + ".txt");
        ASSERT_TRUE(write_file(f, "data of " + tag));
        EXPECT_EQ(read_file(f), "data of " + tag);
        EXPECT_EQ(unlink(f.c_str()), 0);
    }
    // What tshark and capinfos read from the file agrees with the packets.
    void tools_agree(const std::string &file, const std::vector<Pkt> &pk)
    {
        int rc = -1;
        std::string rows = output_of({t.tshark, "-r", file, "-T", "fields", "-e", "frame.time_epoch", "-e",
                                      "frame.len", "-e", "frame.cap_len"},
                                     root_, &rc);
        EXPECT_EQ(rc, 0) << read_file(root_ + "/err.txt");
        auto got = lines_of(rows);
        ASSERT_EQ(got.size(), pk.size()) << rows.substr(0, 2000);
        for (size_t i = 0; i < pk.size(); i++) {
            char want[80];
            snprintf(want, sizeof want, "%u.%06u000\t%u\t%u", pk[i].sec, pk[i].usec, pk[i].len, pk[i].caplen);
            EXPECT_EQ(got[i], want) << "packet " << i;
        }
        std::string info = output_of({t.capinfos, "-c", "-E", file}, root_, &rc);
        EXPECT_EQ(rc, 0) << info << read_file(root_ + "/err.txt");
        EXPECT_NE(info.find("Number of packets:   " + std::to_string(pk.size())), std::string::npos) << info;
        EXPECT_NE(info.find("USER 0"), std::string::npos) << info;
    }
};

// Records of a mounted, used zvue in its ".pcap" log file, read by tshark
// and capinfos as written; a second run appends without a second header.
TEST_F(E2eRecords, PcapLogFileOfAUsedMountReadsBackInTsharkAndCapinfos)
{
    if (!t.missing().empty())
        GTEST_SKIP() << t.missing();
    const std::string cap = root_ + "/logs/zvue.pcap";
    const uint64_t t0 = (uint64_t)time(nullptr);
    ASSERT_TRUE(start_zvue("options=rw", {"-c", ini("[log]\nlevel=verb\nfile=" + cap + "\n")}));
    use_mount("first");
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    std::vector<Pkt> one;
    ASSERT_TRUE(read_capture(read_file(cap), &one));
    ASSERT_GT(one.size(), 3u);
    bool seen = false;
    for (const Pkt &p : one) {
        EXPECT_GE(p.sec, t0 - 1);
        EXPECT_LE(p.sec, (uint64_t)time(nullptr) + 1);
        seen = seen || p.msg.find("/first.txt") != std::string::npos;
    }
    EXPECT_TRUE(seen) << "no record names the file used";
    tools_agree(cap, one);

    ASSERT_TRUE(start_zvue("options=rw", {"-c", ini("[log]\nlevel=verb\nfile_mode=a\nfile=" + cap + "\n")}));
    use_mount("second");
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    std::vector<Pkt> both;
    ASSERT_TRUE(read_capture(read_file(cap), &both));
    ASSERT_GT(both.size(), one.size());
    for (size_t i = 0; i < one.size(); i++)
        EXPECT_EQ(both[i].msg, one[i].msg);
    tools_agree(cap, both);
}

// With a size limit the file is cut while the mount is used, and stays a
// capture file that the tools read.
TEST_F(E2eRecords, SizeLimitKeepsAReadableCapture)
{
    if (!t.missing().empty())
        GTEST_SKIP() << t.missing();
    const std::string cap = root_ + "/cut.pcap";
    ASSERT_TRUE(start_zvue("options=rw", {"-c", ini("[log]\nlevel=verb\nfile_size=8k\nfile=" + cap + "\n")}));
    for (int i = 0; i < 40; i++)
        use_mount("f" + std::to_string(i));
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    std::string file = read_file(cap);
    EXPECT_LE(file.size(), 8192u + 1500);
    std::vector<Pkt> pk;
    ASSERT_TRUE(read_capture(file, &pk));
    ASSERT_FALSE(pk.empty());
    EXPECT_FALSE(mentions(pk, "/f0.txt")) << "the oldest records should be gone";
    tools_agree(cap, pk);
}

// An old capture far beyond the size limit, appended to by a mount: the
// first record cuts it to half the limit in one step, so that the mount
// comes up and every later record costs no more than the kept half.
TEST_F(E2eRecords, AppendingToACaptureFarBeyondItsLimitCutsItOnce)
{
    if (!t.missing().empty())
        GTEST_SKIP() << t.missing();
    const std::string cap = root_ + "/old.pcap";
    // 24 MB of old records, written here as the logger writes them.
    std::string file = std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
                       std::string("\x00\x00\x01\x00\x93\x00\x00\x00", 8);
    std::vector<uint8_t> rec(BSV_LOG_REC_MAX);
    for (int i = 0; file.size() < (24u << 20); i++) {
        int n = bsv_log_record(rec.data(), L_INFO, "vfs", "f.cpp", 1, "fn",
                               ("old " + std::to_string(i) + std::string(i % 300, '.')).c_str());
        uint32_t len = (uint32_t)n - 12;
        uint8_t head[16];
        memcpy(head, rec.data(), 4);      // seconds (low half)
        memcpy(head + 4, rec.data() + 8, 4);
        memcpy(head + 8, &len, 4);
        memcpy(head + 12, &len, 4);
        file.append((const char *)head, 16);
        file.append((const char *)rec.data() + 12, len);
    }
    ASSERT_TRUE(write_file(cap, file));
    file.clear();
    ASSERT_TRUE(start_zvue("options=rw",
                           {"-c", ini("[log]\nlevel=verb\nfile_mode=a\nfile_size=64k\nfile=" + cap + "\n")}));
    use_mount("after");
    EXPECT_LE(size_of(cap), 64 * 1024 + 1500);
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    std::vector<Pkt> pk;
    ASSERT_TRUE(read_capture(read_file(cap), &pk));
    EXPECT_LE(size_of(cap), 64 * 1024 + 1500);
    EXPECT_TRUE(mentions(pk, "/after.txt")) << "no record of the mount's use";
    tools_agree(cap, pk);
}

// Log rotation deletes the capture or renames it away: the next record
// makes a capture at the name again, which the tools read.
TEST_F(E2eRecords, ADeletedOrRenamedCaptureIsMadeAgain)
{
    if (!t.missing().empty())
        GTEST_SKIP() << t.missing();
    const std::string cap = root_ + "/rot.pcap";
    auto names = [&](const std::string &path, const std::string &tag) {
        std::vector<Pkt> pk;
        return read_capture(read_file(path), &pk) && mentions(pk, "/" + tag + ".txt");
    };
    ASSERT_TRUE(start_zvue("options=rw", {"-c", ini("[log]\nlevel=verb\nfile=" + cap + "\n")}));
    use_mount("one");
    ASSERT_EQ(unlink(cap.c_str()), 0);
    use_mount("two");
    ASSERT_TRUE(wait_for([&] { return names(cap, "two"); }, kRunMs)) << "no capture after the deletion";
    ASSERT_EQ(rename(cap.c_str(), (cap + ".1").c_str()), 0);
    use_mount("three");
    ASSERT_TRUE(wait_for([&] { return names(cap, "three"); }, kRunMs)) << "no capture after the rename";
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    EXPECT_FALSE(names(cap, "one"));
    EXPECT_FALSE(names(cap, "two"));
    EXPECT_TRUE(names(cap + ".1", "two"));
    EXPECT_FALSE(names(cap + ".1", "three"));
    for (const std::string &f : {cap, cap + ".1"}) {
        std::vector<Pkt> pk;
        ASSERT_TRUE(read_capture(read_file(f), &pk)) << f;
        tools_agree(f, pk);
    }
}

// What a collector gets from a running zvue: no record at start (the
// start-up line is not sent), the crash report when it crashes.
TEST_F(E2eRecords, TheCollectorGetsTheCrashReportAndNoStartUpLine)
{
    if (!t.missing().empty())
        GTEST_SKIP() << t.missing();
    std::string port_file = root_ + "/port", got = root_ + "/got.txt";
    SpawnOptions co;
    co.log = root_ + "/collector.log";
    pid_t collector =
        spawn({t.python, BSV_COLLECTOR_PY, port_file, got, "2", "30", key_hex(), "pal/panic_handler"}, co);
    ASSERT_GT(collector, 0);
    ASSERT_TRUE(wait_for([&] { return !read_file(port_file).empty(); }, kStartMs)) << read_file(co.log);
    const int port = atoi(read_file(port_file).c_str());
    ASSERT_TRUE(start_zvue("options=rw",
                           {"-c", ini("[log]\nlevel=dbg\nbsvlog=udp://127.0.0.1:" + std::to_string(port) + "\n")}));
    use_mount("used");
    // The output's socket is connected once the kernel lists it with the
    // collector as its peer.
    char peer[32];
    snprintf(peer, sizeof peer, "0100007F:%04X", port);
    auto connected = [&] {
        for (const std::string &l : lines_of(read_file("/proc/net/udp"))) {
            std::istringstream cols(l);
            std::string sl, local, remote;
            if (cols >> sl >> local >> remote && remote == peer)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_for(connected, kStartMs));
    EXPECT_EQ(stop_zvue(SIGSEGV), 254);
    wait_exit(collector, 40000);
    const std::string rows = read_file(got);
    // The first packet is the crash report's recent lines; the signal's
    // record follows (unless the output's thread was still between its
    // connection and taking the packets, when only the first is kept).
    EXPECT_EQ(rows.rfind("2\t[", 0), 0u) << rows.substr(0, 400);
    const size_t second = rows.find("\n2\t", 1);
    if (second != std::string::npos)
        EXPECT_EQ(rows.compare(second, 22, "\n2\tsigno=11 [SIGSEGV]\n"), 0) << rows.substr(second, 100);
    EXPECT_EQ(rows.find("ERROR\t"), std::string::npos) << rows.substr(0, 400);
    EXPECT_EQ(rows.find("cmdline=["), std::string::npos) << rows.substr(0, 400);
}

// Two senders, one plain and one scrambling, to a collector written in
// Python, while tshark captures the port on lo: both see every packet.
TEST(E2eUdpRecords, CollectorAndCaptureSeeTheSamePackets)
{
    Tools t = tools();
    if (!t.missing().empty())
        GTEST_SKIP() << t.missing();
    TmpDir dir;
    const int each = 10;
    std::string port_file = dir / "port", got = dir / "got.txt";
    SpawnOptions co;
    co.log = dir / "collector.log";
    pid_t collector = spawn({t.python, BSV_COLLECTOR_PY, port_file, got, std::to_string(2 * each), "60", key_hex()}, co);
    ASSERT_GT(collector, 0);
    ASSERT_TRUE(wait_for([&] { return !read_file(port_file).empty(); }, kStartMs)) << read_file(co.log);
    std::string port = read_file(port_file);

    // The capture is live once probes to a second port of the filter show
    // up in its file.
    Probe probe;
    ASSERT_GT(probe.port, 0);
    std::string cap = dir / "lo.pcapng";
    SpawnOptions to;
    to.log = dir / "tshark.out";
    to.err_log = dir / "tshark.err";
    pid_t tshark = spawn({t.tshark, "-i", "lo", "-f", "udp port " + port + " or udp port " + std::to_string(probe.port),
                          "-w", cap, "-q"},
                         to);
    ASSERT_GT(tshark, 0);
    off_t empty = -1;
    bool capturing = wait_for(
        [&] {
            off_t now = size_of(cap);
            if (now <= 0)
                return false;
            if (empty < 0)
                empty = now;
            probe.send();
            return now > empty;
        },
        kStartMs);
    if (!capturing) {
        kill(collector, SIGKILL);
        wait_exit(collector, kStopMs);
        wait_exit(tshark, 1);
        FAIL() << "tshark did not start capturing: " << read_file(to.err_log);
    }

    SpawnOptions so;
    so.log = dir / "sender.log";
    int plain = run({BSV_SENDER_BIN, "udp://127.0.0.1:" + port, std::to_string(each)}, so);
    int scrambled = run({BSV_SENDER_BIN, "udps://127.0.0.1:" + port, std::to_string(each)}, so);
    int collected = wait_exit(collector, 70000);
    EXPECT_EQ(plain, 0) << read_file(so.log);
    EXPECT_EQ(scrambled, 0) << read_file(so.log);

    auto rows = lines_of(read_file(got));
    EXPECT_EQ(collected, 0) << read_file(got) << read_file(co.log);
    EXPECT_EQ(rows.size(), (size_t)2 * each) << read_file(got);
    for (size_t i = 0; i < rows.size(); i++) {
        int n = (int)i % each;
        std::string flags = (int)i < each ? "2" : "6";
        std::string want = flags + "\tmessage " + std::to_string(n);
        EXPECT_EQ(rows[i].compare(0, want.size(), want), 0) << rows[i];
        if (n % 5 == 4) // cut to fit the packet, still a whole text
            EXPECT_GT(rows[i].size(), 1000u) << rows[i].substr(0, 40);
    }

    // The capture hands packets to its file in blocks: read the file while
    // it runs until the record packets are there, then stop it.
    std::string listed;
    int rc = -1;
    wait_for(
        [&] {
            probe.send();
            listed = output_of({t.tshark, "-r", cap, "-Y", "udp.dstport == " + port}, dir.path(), &rc);
            return lines_of(listed).size() >= (size_t)2 * each;
        },
        kStartMs);
    kill(tshark, SIGINT);
    EXPECT_EQ(wait_exit(tshark, kStopMs), 0) << read_file(to.err_log);
    listed = output_of({t.tshark, "-r", cap, "-Y", "udp.dstport == " + port}, dir.path(), &rc);
    EXPECT_EQ(rc, 0) << read_file(dir / "err.txt");
    EXPECT_EQ(lines_of(listed).size(), (size_t)2 * each) << listed << read_file(to.err_log);
}

} // namespace
} // namespace e2e
