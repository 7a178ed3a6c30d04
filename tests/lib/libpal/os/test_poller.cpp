#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "libpal/os/poller.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace {

using clk = std::chrono::steady_clock;


struct Seen {
    int fd;
    uint32_t events;
    uintptr_t user;
};

std::vector<Seen> g_seen;

int record(os_poller *, os_poller_object *obj, uint32_t events, uintptr_t user)
{
    g_seen.push_back({(int)obj->handle - 1, events, user});
    return 0;
}

struct Poller : ::testing::Test {
    os_poller *p = nullptr;
    void SetUp() override
    {
        g_seen.clear();
        ASSERT_NE(p = os_poller_init(42), nullptr);
    }
    void TearDown() override { os_poller_exit(p); }
    static os_poller_object obj(os_socket s) { return {OS_POLLER_OBJECT_FD, s}; }
};

TEST_F(Poller, DescribesItself)
{
    EXPECT_EQ(os_poller_priv(p), 42u);
    EXPECT_EQ(os_poller_type(p), OS_POLLER_TYPE_SELECT);
    EXPECT_FALSE(os_poller_support(p, OS_POLLER_EDGE));
    EXPECT_TRUE(os_poller_support(p, OS_POLLER_READ | OS_POLLER_ONESHOT));
    EXPECT_EQ(os_poller_priv(nullptr), 0u);
    EXPECT_EQ(os_poller_attach(p), 0);
    EXPECT_EQ(p->count, 1);  // the wake-up receive end
}

TEST_F(Poller, WaitTimesOutWithNothingReady)
{
    auto t0 = clk::now();
    EXPECT_EQ(os_poller_wait(p, record, 300), 0);
    long ms = ms_since(t0);
    EXPECT_GE(ms, 295);
    EXPECT_LT(ms, 3000);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Poller, SpakWakesAndKillEndsAWaitFromAnotherThread)
{
    int result = 99;
    std::thread t([&] { result = os_poller_wait(p, record, -1); });
    os_poller_spak(p);
    t.join();
    EXPECT_EQ(result, 0);

    std::thread t2([&] { result = os_poller_wait(p, record, 10000); });
    auto t0 = clk::now();
    os_poller_kill(p);
    t2.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(ms_since(t0), 5000);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Poller, ReadyDescriptorsAreDeliveredLowestFirst)
{
    os_socket a[2], b[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCK_STREAM, a));
    ASSERT_TRUE(os_socket_pair(OS_SOCK_STREAM, b));
    auto oa = obj(a[1]), ob = obj(b[1]);
    // Registered highest first; delivery is by descriptor.
    ASSERT_TRUE(os_poller_insert(p, &ob, OS_POLLER_READ, 2));
    ASSERT_TRUE(os_poller_insert(p, &oa, OS_POLLER_READ, 1));
    os_socket_send(a[0], "x", 1);
    os_socket_send(b[0], "y", 1);
    EXPECT_EQ(os_poller_wait(p, record, 1000), 2);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].fd, (int)a[1] - 1);
    EXPECT_EQ(g_seen[0].user, 1u);
    EXPECT_EQ(g_seen[0].events, (uint32_t)OS_POLLER_READ);
    EXPECT_EQ(g_seen[1].fd, (int)b[1] - 1);
    EXPECT_EQ(g_seen[1].user, 2u);

    // Level-triggered: still readable, delivered again.
    g_seen.clear();
    EXPECT_EQ(os_poller_wait(p, record, 1000), 2);
    EXPECT_TRUE(os_poller_remove(p, &oa));
    EXPECT_TRUE(os_poller_modify(p, &ob, OS_POLLER_WRITE, 5));
    g_seen.clear();
    EXPECT_EQ(os_poller_wait(p, record, 1000), 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].events, (uint32_t)OS_POLLER_WRITE);
    EXPECT_EQ(g_seen[0].user, 5u);
    for (os_socket s : {a[0], a[1], b[0], b[1]})
        os_socket_exit(s);
}

TEST_F(Poller, OneShotFiresOnce)
{
    os_socket a[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCK_STREAM, a));
    auto o = obj(a[1]);
    ASSERT_TRUE(os_poller_insert(p, &o, OS_POLLER_READ | OS_POLLER_ONESHOT, 7));
    EXPECT_EQ(p->count, 2);
    os_socket_send(a[0], "x", 1);
    EXPECT_EQ(os_poller_wait(p, record, 1000), 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].events, (uint32_t)OS_POLLER_READ);  // one-shot bit taken out
    EXPECT_EQ(p->count, 1);
    EXPECT_EQ(p->list_len, 1);
    g_seen.clear();
    EXPECT_EQ(os_poller_wait(p, record, 50), 0);
    EXPECT_TRUE(g_seen.empty());
    os_socket_exit(a[0]);
    os_socket_exit(a[1]);
}

TEST_F(Poller, RefusedConnectionIsReportedAsError)
{
    os_socket l = os_socket_init(OS_SOCK_TCP, OS_IPADDR_IPV4);
    os_ipaddr addr;
    memset(&addr, 0, sizeof addr);
    os_ipaddr_set(&addr, "127.0.0.1", 0, OS_IPADDR_IPV4);
    ASSERT_TRUE(os_socket_bind(l, &addr));
    ASSERT_TRUE(os_socket_local(l, &addr));
    os_socket_exit(l);  // nobody listens on that port now

    os_socket s = os_socket_init(OS_SOCK_TCP, OS_IPADDR_IPV4);
    int r = os_socket_connect(s, &addr);
    if (r != 0) {
        os_socket_exit(s);
        GTEST_SKIP() << "the kernel refused the connection at once";
    }
    auto o = obj(s);
    ASSERT_TRUE(os_poller_insert(p, &o, OS_POLLER_WRITE, 3));
    EXPECT_EQ(os_poller_wait(p, record, 5000), 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_TRUE(g_seen[0].events & OS_POLLER_ERROR);
    EXPECT_TRUE(g_seen[0].events & OS_POLLER_WRITE);
    os_socket_exit(s);
}

TEST_F(Poller, RegistrationsStopAt1024)
{
    os_socket a[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCK_STREAM, a));
    auto o = obj(a[1]);
    // Each insert counts, also for a descriptor already registered.
    for (int i = 1; i < OS_POLLER_MAX_OBJECTS; i++)
        ASSERT_TRUE(os_poller_insert(p, &o, OS_POLLER_READ, 0)) << i;
    EXPECT_EQ(p->count, OS_POLLER_MAX_OBJECTS);
    LogCapture cap;
    EXPECT_FALSE(os_poller_insert(p, &o, OS_POLLER_READ, 0));
    EXPECT_TRUE(cap.lines().empty());
    os_socket_exit(a[0]);
    os_socket_exit(a[1]);
}

TEST_F(Poller, DescriptorsOutsideTheSelectSetAreRefused)
{
    os_socket a[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCK_STREAM, a));
    const int high = 1500;
    ASSERT_EQ(dup2((int)a[1] - 1, high), high);
    os_poller_object o = {OS_POLLER_OBJECT_FD, (uint32_t)high + 1};
    {
        LogCapture cap;
        EXPECT_FALSE(os_poller_insert(p, &o, OS_POLLER_READ, 0));
        EXPECT_FALSE(os_poller_modify(p, &o, OS_POLLER_READ, 0));
        EXPECT_FALSE(os_poller_remove(p, &o));
        os_poller_object none = {OS_POLLER_OBJECT_FD, 0};
        EXPECT_FALSE(os_poller_insert(p, &none, OS_POLLER_READ, 0));
        EXPECT_TRUE(cap.has("fd >= 0 && fd < FD_SETSIZE"));
    }
    EXPECT_EQ(p->count, 1);
    EXPECT_LT(p->maxfd, 1024);
    // The poller still works.
    os_socket_send(a[0], "x", 1);
    auto lo = obj(a[1]);
    ASSERT_TRUE(os_poller_insert(p, &lo, OS_POLLER_READ, 0));
    EXPECT_EQ(os_poller_wait(p, record, 1000), 1);
    close(high);
    os_socket_exit(a[0]);
    os_socket_exit(a[1]);
}

TEST_F(Poller, BadArgumentsAreChecked)
{
    LogCapture cap;
    os_poller_object proc = {OS_POLLER_OBJECT_PROC, 1};
    EXPECT_EQ(os_poller_insert(p, &proc, OS_POLLER_READ, 0), 0);
    EXPECT_TRUE(cap.has("expr[object->type != OS_POLLER_OBJECT_PROC]: assert failed\n"));
    EXPECT_EQ(os_poller_insert(p, nullptr, OS_POLLER_READ, 0), 0);
    EXPECT_TRUE(cap.has("expr[poller && poller->insert && object]: assert failed\n"));
    EXPECT_EQ(os_poller_wait(p, nullptr, 0), -1);
    EXPECT_TRUE(cap.has("expr[poller && poller->wait && func]: assert failed\n"));
}

TEST(PollerInit, FailedAllocationLeavesNothing)
{
    AllocFail fail(0);
    LogCapture cap;
    EXPECT_EQ(os_poller_init(0), nullptr);
}

} // namespace
