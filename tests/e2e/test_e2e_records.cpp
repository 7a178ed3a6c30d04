// Binary log records as outside tools see them: UDP "bsv" packets checked by
// a collector on 127.0.0.1 and counted by tshark on the loopback interface,
// and ".pcap" log files written by a mounted zvue, read by tshark and
// capinfos.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/mount_fixture.h"
#include "libbsv/bsv_net.h"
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
