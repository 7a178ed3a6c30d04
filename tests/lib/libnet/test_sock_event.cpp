// The socket event service: callbacks for ready sockets, removal by a
// callback's result, by another thread and by the idle time-outs, refusals,
// and a clean stop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include "libnet/net_sock.h"
#include "libnet/sock_cli.h"
#include "libnet/sock_event.h"
#include "libpal/os/poller.h"
#include "net_test_util.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace {

struct counter {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> events{0};
    int result = 0;  // what the callback answers
};

int on_ready(os_socket sock, uint32_t events, void *arg)
{
    auto *c = static_cast<counter *>(arg);
    char buf[64];
    while (os_socket_recv(sock, buf, sizeof buf) > 0) {
    }
    c->events = events;
    c->calls++;
    return c->result;
}

std::atomic<int> g_idle_calls{0};
void on_idle(void *)
{
    g_idle_calls++;
}

class EventService : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init();
        ASSERT_EQ(os_socket_pair(OS_SOCK_STREAM, pair_), 1);
        ASSERT_EQ(sock_env_init(), 0);
        sock_env_conf conf = {0, 0, on_idle, nullptr};
        sock_env_set(&conf);
    }
    void TearDown() override
    {
        EXPECT_EQ(sock_env_exit(), 0);
        sock_close(pair_[0]);
        sock_close(pair_[1]);
    }
    void poke() { ASSERT_EQ(os_socket_send(pair_[1], "x", 1), 1); }
    // Awaits two more finished cycles of the loop: whatever a poke could
    // cause has happened by then.
    void settle()
    {
        const int start = g_idle_calls;
        ASSERT_TRUE(wait_for([&] { return g_idle_calls >= start + 2; }, 10000));
    }
    os_socket pair_[2] = {0, 0};
};

TEST_F(EventService, ReadySocketsReachTheirCallback)
{
    counter c;
    sock_event *ev = sock_add_event(pair_[0], OS_POLLER_READ, on_ready, &c);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->kind, SOCKET_TYPE_EVENT);
    EXPECT_EQ(ev->is_new, 1);
    poke();
    ASSERT_TRUE(wait_for([&] { return c.calls >= 1; }, 10000));
    EXPECT_TRUE(c.events & OS_POLLER_READ);
    poke();
    ASSERT_TRUE(wait_for([&] { return c.calls >= 2; }, 10000));
    EXPECT_EQ(sock_del_event_proc(ev), 0);
}

TEST_F(EventService, NegativeResultRemovesTheRecord)
{
    counter c;
    c.result = -1;
    ASSERT_NE(sock_add_event(pair_[0], OS_POLLER_READ, on_ready, &c), nullptr);
    poke();
    ASSERT_TRUE(wait_for([&] { return c.calls >= 1; }, 10000));
    poke();
    settle();
    EXPECT_EQ(c.calls, 1);
    // The socket itself stays open.
    EXPECT_EQ(os_socket_send(pair_[1], "y", 1), 1);
}

TEST_F(EventService, RemovalFromAnotherThread)
{
    counter c;
    sock_event *ev = sock_add_event(pair_[0], OS_POLLER_READ, on_ready, &c);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(sock_del_event_proc(ev), 0);
    poke();
    settle();
    EXPECT_EQ(c.calls, 0);
}

TEST_F(EventService, IdleRecordsExpire)
{
    // New records expire after 100 ms; those that saw an event never.
    sock_env_conf conf = {100, 0, on_idle, nullptr};
    sock_env_set(&conf);
    os_socket other[2];
    ASSERT_EQ(os_socket_pair(OS_SOCK_STREAM, other), 1);
    counter seen, idle;
    ASSERT_NE(sock_add_event(pair_[0], OS_POLLER_READ, on_ready, &seen), nullptr);
    poke();
    ASSERT_TRUE(wait_for([&] { return seen.calls >= 1; }, 10000));
    ASSERT_NE(sock_add_event(other[0], OS_POLLER_READ, on_ready, &idle), nullptr);
    // Once a cycle has run 100 ms after the add, the idle record is gone.
    const auto t0 = nettest::steady::now();
    ASSERT_TRUE(wait_for([&] { return ms_since(t0) > 150; }, 10000));
    settle();
    ASSERT_EQ(os_socket_send(other[1], "z", 1), 1);
    poke();
    ASSERT_TRUE(wait_for([&] { return seen.calls >= 2; }, 10000));
    settle();
    EXPECT_EQ(idle.calls, 0);
    sock_close(other[0]);
    sock_close(other[1]);
}

TEST_F(EventService, UnusableSocketIsRefusedAndClosed)
{
    // The select poller takes descriptors below 1024 only.
    int high = fcntl((int)pair_[0] - 1, F_DUPFD_CLOEXEC, 1100);
    if (high < 0)
        GTEST_SKIP() << "cannot open descriptor 1100 here";
    LogCapture log;
    counter c;
    EXPECT_EQ(sock_add_event((os_socket)high + 1, OS_POLLER_READ, on_ready, &c), nullptr);
    EXPECT_EQ(fcntl(high, F_GETFD), -1);
}

TEST(EventServiceLife, StartsOnceStopsCleanly)
{
    nettest::init();
    EXPECT_EQ(sock_env_exit(), 0); // not running: nothing to do
    ASSERT_EQ(sock_env_init(), 0);
    ASSERT_EQ(sock_env_init(), 0);
    EXPECT_EQ(sock_env_exit(), 0);
    EXPECT_EQ(sock_env_exit(), 0);
    os_socket pair[2];
    ASSERT_EQ(os_socket_pair(OS_SOCK_STREAM, pair), 1);
    LogCapture log;
    counter c;
    EXPECT_EQ(sock_add_event(pair[0], OS_POLLER_READ, on_ready, &c), nullptr);
    sock_close(pair[1]);
    // libnet_exit stops a running service too.
    ASSERT_EQ(sock_env_init(), 0);
    EXPECT_EQ(libnet_exit(), 0);
    EXPECT_EQ(sock_env_exit(), 0);
}

} // namespace
