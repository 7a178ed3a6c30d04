// The logger's network record output with the record layer installed: real
// UDP datagrams to a socket of the test on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "libbsvf/record_ops.h"
#include "liblog/log_handle.h"
#include "libpal/os/os_env.h"
#include "support/fork_child.h"
#include "support/loopback.h"
#include "support/wait_for.h"

namespace {

// A UDP socket on 127.0.0.1 with a free port.
struct Collector {
    LoopbackListener sock{false};
    int port = sock.port();
    // The message of the next packet's log record, "" when none came in time.
    std::string next(int timeout_ms = 10000, int *flags = nullptr)
    {
        std::string got = sock.datagram(timeout_ms);
        if (got.empty())
            return "";
        uint8_t *pkt = reinterpret_cast<uint8_t *>(got.data());
        const int n = (int)got.size();
        if (flags)
            *flags = n > 3 ? pkt[3] : 0;
        if (bsv_parse_net_type(pkt, n) != BSV_TYPE_SESSION)
            return "<bad packet>";
        bsv_value_t *ses = bsv_type_open_value(5), *log = bsv_type_open_value(1);
        bsv_net_session s;
        bsv_log_rec r{};
        std::string msg = "<bad session>";
        if (bsv_net_session_parse(pkt, n, ses, &s) == 0 && bsv_log_parse(s.data, s.data_len, log, &r) == 0)
            msg = r.msg;
        bsv_value_exit(ses);
        bsv_value_exit(log);
        return msg;
    }
};

// An opener that waits for the test's word before connecting.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> calls{0};
    std::atomic<int> port{0};
    bool fail = false;
};
// Shared with the connecting thread, which may still run after its test
// ended: the thread keeps the gate alive until it returns.
std::shared_ptr<Gate> g_gate;

int gated_open(const char *host, int port)
{
    const std::shared_ptr<Gate> g = std::atomic_load(&g_gate);
    g->calls++;
    g->port = port;
    std::unique_lock<std::mutex> lk(g->m);
    g->cv.wait(lk, [g] { return g->open; });
    return g->fail ? 0 : os_udp_open(host, port);
}

struct Output : ::testing::Test {
    log2_t *h = nullptr;
    Collector col;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    Gate &gate = *gate_;
    void SetUp() override
    {
        ASSERT_GT(col.port, 0);
        log2_set_record_ops(bsv_record_ops());
        h = log_new();
        log2_ioctl(h, LOG_IOCTL_CONSOLE_ON, 0, 0);
        std::atomic_store(&g_gate, gate_);
    }
    void TearDown() override
    {
        release();
        if (h)
            log_exit(h);
        // A thread still running holds no reference to the test's state.
        log_bsv_set_opener(nullptr);
        bsv_net_set_scramble(0);
        log2_set_record_ops(nullptr);
    }
    void release()
    {
        std::lock_guard<std::mutex> lk(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    }
    int open(const std::string &scheme)
    {
        std::string url = scheme + "://127.0.0.1:" + std::to_string(col.port);
        return log2_ioctl(h, LOG_IOCTL_BSV_URL, (intptr_t)url.c_str(), 0);
    }
    bool connected()
    {
        return wait_for([&] { return __atomic_load_n(&h->bsv.connecting, __ATOMIC_ACQUIRE) == 0; }, 10000);
    }
    void say(int level, const char *msg) { log2_printf(h, level, "test", "t.cpp", 1, "fn", "%s", msg); }
};

TEST_F(Output, FlaggedMessagesReachTheCollector)
{
    ASSERT_EQ(open("udp"), 0);
    ASSERT_TRUE(connected());
    say(L_INFO, "not sent");
    say(L_INFO | L_F_BSV, "one");
    say(L_ERR | L_F_BSV_ONLY, "two");
    int flags = 0;
    EXPECT_EQ(col.next(10000, &flags), "one");
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(col.next(), "two");
}

TEST_F(Output, UdpsScramblesEveryPacket)
{
    ASSERT_EQ(open("udps"), 0);
    ASSERT_TRUE(connected());
    say(L_INFO | L_F_BSV, "secret");
    int flags = 0;
    EXPECT_EQ(col.next(10000, &flags), "secret");
    EXPECT_EQ(flags, 6);
}

TEST_F(Output, TheFirstPacketWaitsForTheConnectionAndLaterOnesAreLost)
{
    log_bsv_set_opener(gated_open);
    ASSERT_EQ(open("udp"), 0);
    ASSERT_TRUE(wait_for([&] { return gate.calls.load() == 1; }, 10000));
    say(L_INFO | L_F_BSV, "first");
    say(L_INFO | L_F_BSV, "second");
    release();
    ASSERT_TRUE(connected());
    say(L_INFO | L_F_BSV, "third");
    EXPECT_EQ(col.next(), "first");
    EXPECT_EQ(col.next(), "third");
    EXPECT_EQ(gate.port.load(), col.port);
}

// The daemon start forks while "bsvnet" may still be resolving: the thread
// stays behind in the parent, and the child connects again itself, sending
// the packet it kept and everything after.
TEST_F(Output, AForkWhileConnectingConnectsAgainInTheChild)
{
    log_bsv_set_opener(gated_open);
    ASSERT_EQ(open("udp"), 0);
    ASSERT_TRUE(wait_for([&] { return gate.calls.load() == 1; }, 10000));
    say(L_INFO | L_F_BSV, "kept");
    int st = zvtest::run_child([this] {
        // Said while the child's connect is still held back: dropped, as
        // the kept packet waits (said after the release it would race the
        // connect).
        say(L_INFO | L_F_BSV, "in child");
        release(); // the child's own gate: its new thread may connect
        if (!connected())
            return 3;
        say(L_INFO | L_F_BSV, "after");
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(col.next(), "kept");
    EXPECT_EQ(col.next(), "after");
    // The parent's own thread is still waiting and connects when let go.
    release();
    ASSERT_TRUE(connected());
    say(L_INFO | L_F_BSV, "parent");
    EXPECT_EQ(col.next(), "kept");
    EXPECT_EQ(col.next(), "parent");
}

TEST_F(Output, AUrlWithoutPortUses514AndOneWithoutHostIsRefused)
{
    log_bsv_set_opener(gated_open);
    ASSERT_EQ(log2_ioctl(h, LOG_IOCTL_BSV_URL, (intptr_t) "udp://127.0.0.1", 0), 0);
    ASSERT_TRUE(wait_for([&] { return gate.calls.load() == 1; }, 10000));
    EXPECT_EQ(gate.port.load(), 514);
    EXPECT_EQ(log2_ioctl(h, LOG_IOCTL_BSV_URL, (intptr_t) "udp://", 0), -1);
    EXPECT_STREQ(h->bsv.url, "");
}

TEST_F(Output, AFailedConnectLeavesNoConsumerBehindAReleasedHandle)
{
    log_bsv_set_opener(gated_open);
    gate.fail = true;
    ASSERT_EQ(open("udp"), 0);
    release();
    ASSERT_TRUE(connected());
    EXPECT_EQ(h->bsv.sock, 0);
    log_exit(h);
    h = nullptr;
    // Would call into the released handle if its consumer were still set.
    bsv_log_sink(L_INFO | L_F_BSV, "test", "t.cpp", 1, "fn", "after");
}

TEST_F(Output, ClosingDoesNotWaitForAConnectInProgress)
{
    log_bsv_set_opener(gated_open);
    ASSERT_EQ(open("udp"), 0);
    ASSERT_TRUE(wait_for([&] { return gate.calls.load() == 1; }, 10000));
    log_exit(h); // the thread is still inside the opener
    h = nullptr;
    release();   // it then finds the output gone and closes its socket
    log2_t *other = log_new();
    log2_ioctl(other, LOG_IOCTL_CONSOLE_ON, 0, 0);
    log_bsv_set_opener(nullptr);
    std::string url = "udp://127.0.0.1:" + std::to_string(col.port);
    ASSERT_EQ(log2_ioctl(other, LOG_IOCTL_BSV_URL, (intptr_t)url.c_str(), 0), 0);
    ASSERT_TRUE(wait_for([&] { return __atomic_load_n(&other->bsv.connecting, __ATOMIC_ACQUIRE) == 0; }, 10000));
    log2_printf(other, L_INFO | L_F_BSV, "test", "t.cpp", 1, "fn", "%s", "from the other");
    EXPECT_EQ(col.next(), "from the other");
    log_exit(other);
}

} // namespace
