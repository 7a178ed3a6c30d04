#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "libpal/os/posix/os_socket.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace {

using clk = std::chrono::steady_clock;


os_ipaddr loopback(uint16_t port)
{
    os_ipaddr a;
    memset(&a, 0, sizeof a);
    EXPECT_TRUE(os_ipaddr_set(&a, "127.0.0.1", port, OS_IPADDR_IPV4));
    return a;
}

// A listening TCP socket on 127.0.0.1 with a kernel-chosen port.
struct Listener {
    os_socket s = 0;
    os_ipaddr addr;
    Listener()
    {
        s = os_socket_init(OS_SOCK_TCP, OS_IPADDR_IPV4);
        os_ipaddr a = loopback(0);
        EXPECT_TRUE(os_socket_bind(s, &a));
        EXPECT_TRUE(os_socket_listen(s, 8));
        EXPECT_TRUE(os_socket_local(s, &addr));
    }
    ~Listener() { os_socket_exit(s); }
};

// Connects a new socket to addr and accepts it on l; both ends connected.
void connect_pair(Listener &l, os_socket *cli, os_socket *srv)
{
    *cli = os_socket_init(OS_SOCK_TCP, OS_IPADDR_IPV4);
    ASSERT_NE(*cli, 0u);
    int r = os_socket_connect(*cli, &l.addr);
    ASSERT_GE(r, 0);
    if (r == 0) {
        ASSERT_EQ(os_socket_wait_impl(*cli, OS_SOCK_EV_WRITE, 5000), OS_SOCK_EV_WRITE);
    }
    ASSERT_EQ(os_socket_wait_impl(l.s, OS_SOCK_EV_READ, 5000), OS_SOCK_EV_READ);
    os_ipaddr peer;
    *srv = os_socket_accept(l.s, &peer);
    ASSERT_NE(*srv, 0u);
    os_ipaddr local;
    ASSERT_TRUE(os_socket_local(*cli, &local));
    EXPECT_TRUE(os_ipaddr_is_equal(&peer, &local));
}

TEST(Socket, CreationGivesANonBlockingCloseOnExecHandle)
{
    os_socket s = os_socket_init(OS_SOCK_TCP, OS_IPADDR_IPV4);
    ASSERT_NE(s, 0u);
    int fd = (int)s - 1;
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    uint8_t block = 9;
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_GET_BLOCK, (uintptr_t)&block));
    EXPECT_EQ(block, 0);
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_SET_BLOCK, 1));
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_GET_BLOCK, (uintptr_t)&block));
    EXPECT_EQ(block, 1);
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_SET_RCVBUF, 65536));
    int size = 0;
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_GET_RCVBUF, (uintptr_t)&size));
    EXPECT_GE(size, 65536);
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_SET_NODELAY, 1));
    uint8_t nodelay = 0;
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_GET_NODELAY, (uintptr_t)&nodelay));
    EXPECT_EQ(nodelay, 1);
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_SET_KEEPALIVE, 1));
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_SET_KEEPIDLE, 30));
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_SET_KEEPCNT, 3));
    EXPECT_TRUE(os_socket_ctrl(s, OS_SOCK_CTRL_SET_KEEPINTVL, 5));
    {
        LogCapture cap;
        EXPECT_EQ(os_socket_ctrl(s, 14, 0), 0);
        EXPECT_TRUE(cap.has("unknown socket ctrl: 14\n"));
        EXPECT_EQ(os_socket_ctrl(s, OS_SOCK_CTRL_GET_RCVBUF, 0), 0);
        EXPECT_TRUE(cap.has("expr[pbuff_size]: assert failed\n"));
    }
    char c;
    EXPECT_EQ(os_socket_recv(s, &c, 0), 0);
    EXPECT_TRUE(os_socket_exit(s));
}

TEST(Socket, BadTypesAreRefused)
{
    LogCapture cap;
    EXPECT_EQ(os_socket_init(0, OS_IPADDR_IPV4), 0u);
    EXPECT_TRUE(cap.has("expr[type]: assert failed\n"));
    EXPECT_EQ(os_socket_init(0x901, OS_IPADDR_IPV4), 0u);
    EXPECT_TRUE(cap.has("expr[t >= 0 && p >= 0]: assert failed\n"));
    EXPECT_TRUE(cap.has("expr[fd >= 0]: assert failed\n"));
}

TEST(Socket, TcpLoopbackExchange)
{
    Listener l;
    ASSERT_NE(l.addr.port, 0);
    os_socket cli = 0, srv = 0;
    connect_pair(l, &cli, &srv);
    EXPECT_EQ(os_socket_send(cli, "hello", 5), 5);
    ASSERT_EQ(os_socket_wait_impl(srv, OS_SOCK_EV_READ, 5000), OS_SOCK_EV_READ);
    char buf[16] = {};
    EXPECT_EQ(os_socket_recv(srv, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    // Nothing more now: 0, not an error.
    EXPECT_EQ(os_socket_recv(srv, buf, sizeof buf), 0);

    struct iovec out[2] = {{(void *)"ab", 2}, {(void *)"cde", 3}};
    EXPECT_EQ(os_socket_sendv(srv, out, 2), 5);
    ASSERT_EQ(os_socket_wait_impl(cli, OS_SOCK_EV_READ, 5000), OS_SOCK_EV_READ);
    char a[2], b[8] = {};
    struct iovec in[2] = {{a, 2}, {b, sizeof b}};
    EXPECT_EQ(os_socket_recvv(cli, in, 2), 5);
    EXPECT_EQ(memcmp(a, "ab", 2), 0);
    EXPECT_STREQ(b, "cde");

    os_ipaddr peer;
    EXPECT_TRUE(os_socket_peer(cli, &peer));
    EXPECT_TRUE(os_ipaddr_is_equal(&peer, &l.addr));

    EXPECT_TRUE(os_socket_kill(cli, 1));
    ASSERT_EQ(os_socket_wait_impl(srv, OS_SOCK_EV_READ, 5000), OS_SOCK_EV_READ);
    EXPECT_EQ(os_socket_recv(srv, buf, sizeof buf), 0);  // peer closed
    os_socket_exit(cli);
    os_socket_exit(srv);
}

TEST(Socket, ReusedAddressesBindTwice)
{
    os_socket a = os_socket_init(OS_SOCK_UDP, OS_IPADDR_IPV4);
    os_socket b = os_socket_init(OS_SOCK_UDP, OS_IPADDR_IPV4);
    ASSERT_TRUE(os_socket_reuse_addr_port(a));
    ASSERT_TRUE(os_socket_reuse_addr_port(b));
    os_ipaddr any = loopback(0), bound;
    ASSERT_TRUE(os_socket_bind(a, &any));
    ASSERT_TRUE(os_socket_local(a, &bound));
    EXPECT_TRUE(os_socket_bind(b, &bound));
    os_socket_exit(a);
    os_socket_exit(b);
    LogCapture cap;
    EXPECT_EQ(os_socket_bind(0, &any), 0);
    EXPECT_TRUE(cap.has("expr[sock && addr]: assert failed\n"));
    EXPECT_EQ(os_socket_recvv(b, nullptr, 0), -1);
    EXPECT_TRUE(cap.has("expr[sock && list && size]: assert failed\n"));
}

TEST(Socket, ConnectionRefusedIsReportedByTheWait)
{
    uint16_t port;
    {
        Listener gone;
        port = gone.addr.port;
    }
    os_socket s = os_socket_init(OS_SOCK_TCP, OS_IPADDR_IPV4);
    os_ipaddr a = loopback(port);
    int r = os_socket_connect(s, &a);
    if (r == 0) {
        errno = 0;
        EXPECT_EQ(os_socket_wait_impl(s, OS_SOCK_EV_WRITE, 5000), -1);
        EXPECT_EQ(errno, ECONNREFUSED);
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, ECONNREFUSED);
    }
    os_socket_exit(s);
}

TEST(Socket, WaitTimesOutAndPollsAtOnce)
{
    Listener l;
    auto t0 = clk::now();
    EXPECT_EQ(os_socket_wait_impl(l.s, OS_SOCK_EV_READ, 0), 0);
    EXPECT_LT(ms_since(t0), 50);
    t0 = clk::now();
    EXPECT_EQ(os_socket_wait_impl(l.s, OS_SOCK_EV_READ, 100), 0);
    long ms = ms_since(t0);
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 3000);
}

TEST(Socket, WaitWorksOnDescriptorsAbove1023)
{
    os_socket pair[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCK_STREAM, pair));
    const int high = 1500;
    ASSERT_EQ(dup2((int)pair[0] - 1, high), high);
    os_socket hs = (os_socket)high + 1;
    EXPECT_EQ(os_socket_wait_impl(hs, OS_SOCK_EV_READ, 0), 0);
    EXPECT_EQ(os_socket_wait_impl(hs, OS_SOCK_EV_WRITE, 1000), OS_SOCK_EV_WRITE);
    ASSERT_EQ(os_socket_send(pair[1], "x", 1), 1);
    EXPECT_EQ(os_socket_wait_impl(hs, OS_SOCK_EV_READ | OS_SOCK_EV_WRITE, 1000),
              OS_SOCK_EV_READ | OS_SOCK_EV_WRITE);
    close(high);
    os_socket_exit(pair[0]);
    os_socket_exit(pair[1]);
}

TEST(Socket, DatagramsCarryTheSenderAddress)
{
    os_socket a = os_socket_init(OS_SOCK_UDP, OS_IPADDR_IPV4);
    os_socket b = os_socket_init(OS_SOCK_UDP, OS_IPADDR_IPV4);
    os_ipaddr any = loopback(0), aaddr, baddr;
    ASSERT_TRUE(os_socket_bind(a, &any));
    ASSERT_TRUE(os_socket_bind(b, &any));
    ASSERT_TRUE(os_socket_local(a, &aaddr));
    ASSERT_TRUE(os_socket_local(b, &baddr));
    EXPECT_EQ(os_socket_usend(a, &baddr, "ping", 4), 4);
    ASSERT_EQ(os_socket_wait_impl(b, OS_SOCK_EV_READ, 5000), OS_SOCK_EV_READ);
    char buf[8] = {};
    os_ipaddr from;
    EXPECT_EQ(os_socket_urecv(b, &from, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ping");
    EXPECT_TRUE(os_ipaddr_is_equal(&from, &aaddr));

    struct iovec v[1] = {{(void *)"pong", 4}};
    EXPECT_EQ(os_socket_usendv(b, &from, v, 1), 4);
    ASSERT_EQ(os_socket_wait_impl(a, OS_SOCK_EV_READ, 5000), OS_SOCK_EV_READ);
    char rb[8] = {};
    struct iovec r[1] = {{rb, sizeof rb}};
    os_ipaddr from2;
    EXPECT_EQ(os_socket_urecvv(a, &from2, r, 1), 4);
    EXPECT_STREQ(rb, "pong");
    EXPECT_TRUE(os_ipaddr_is_equal(&from2, &baddr));
    os_socket_exit(a);
    os_socket_exit(b);
}

TEST(Socket, AbstractUnixNames)
{
    std::string name = "zvue-test-" + std::to_string(getpid());
    os_ipaddr addr;
    memset(&addr, 0, sizeof addr);
    ASSERT_TRUE(os_ipaddr_unix_set_cstr(&addr, name.c_str(), 1));
    os_socket l = os_socket_init(OS_SOCK_STREAM, OS_IPADDR_UNIX);
    ASSERT_NE(l, 0u);
    ASSERT_TRUE(os_socket_bind(l, &addr));
    ASSERT_TRUE(os_socket_listen(l, 4));
    os_ipaddr local;
    ASSERT_TRUE(os_socket_local(l, &local));
    EXPECT_EQ(os_ipaddr_family(&local), OS_IPADDR_UNIX);
    EXPECT_TRUE(os_unixaddr_is_abstract(&local.un));
    EXPECT_STREQ(local.un.name, name.c_str());
    // Nothing was created in the file system.
    EXPECT_NE(access(name.c_str(), F_OK), 0);

    os_socket c = os_socket_init(OS_SOCK_STREAM, OS_IPADDR_UNIX);
    int r = os_socket_connect(c, &addr);
    ASSERT_GE(r, 0);
    if (r == 0) {
        ASSERT_EQ(os_socket_wait_impl(c, OS_SOCK_EV_WRITE, 5000), OS_SOCK_EV_WRITE);
    }
    ASSERT_EQ(os_socket_wait_impl(l, OS_SOCK_EV_READ, 5000), OS_SOCK_EV_READ);
    os_socket s = os_socket_accept(l, nullptr);
    ASSERT_NE(s, 0u);
    EXPECT_EQ(os_socket_send(c, "u", 1), 1);
    ASSERT_EQ(os_socket_wait_impl(s, OS_SOCK_EV_READ, 5000), OS_SOCK_EV_READ);
    char ch = 0;
    EXPECT_EQ(os_socket_recv(s, &ch, 1), 1);
    EXPECT_EQ(ch, 'u');
    os_socket_exit(c);
    os_socket_exit(s);
    os_socket_exit(l);
}

TEST(Socket, SocketPairIsConnectedAndNonBlocking)
{
    os_socket p[2];
    ASSERT_TRUE(os_socket_pair(OS_SOCK_STREAM | 1, p));
    EXPECT_TRUE(fcntl((int)p[0] - 1, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl((int)p[1] - 1, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(os_socket_send(p[0], "z", 1), 1);
    char c = 0;
    EXPECT_EQ(os_socket_recv(p[1], &c, 1), 1);
    EXPECT_EQ(c, 'z');
    os_socket_exit(p[0]);
    os_socket_exit(p[1]);
    LogCapture cap;
    EXPECT_FALSE(os_socket_pair(OS_SOCK_STREAM, nullptr));
    EXPECT_TRUE(cap.has("expr[type && pair]: assert failed\n"));
}

TEST(Sockaddr, SavingKeepsScopesOnlyForLinkLocal)
{
    sockaddr_in6 in6;
    memset(&in6, 0, sizeof in6);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(99);
    in6.sin6_scope_id = 7;
    in6.sin6_addr.s6_addr[0] = 0xfe;
    in6.sin6_addr.s6_addr[1] = 0x80;
    in6.sin6_addr.s6_addr[15] = 1;
    os_ipaddr a;
    EXPECT_EQ(os_sockaddr_save(&a, (sockaddr *)&in6), 28);
    EXPECT_EQ(a.ipv6.scope_id, 7u);
    EXPECT_EQ(a.port, 99);
    in6.sin6_addr.s6_addr[0] = 0x20;
    in6.sin6_addr.s6_addr[1] = 0x01;
    EXPECT_EQ(os_sockaddr_save(&a, (sockaddr *)&in6), 28);
    EXPECT_EQ(a.ipv6.scope_id, 0u);

    sockaddr_storage ss;
    EXPECT_EQ(os_sockaddr_load(&ss, &a), 28);
    EXPECT_EQ(((sockaddr_in6 *)&ss)->sin6_port, htons(99));

    sockaddr_un un;
    memset(&un, 0, sizeof un);
    un.sun_family = AF_UNIX;
    strcpy(un.sun_path, "/tmp/x.sock");
    EXPECT_EQ(os_sockaddr_save(&a, (sockaddr *)&un), 110);
    EXPECT_EQ(os_ipaddr_family(&a), OS_IPADDR_UNIX);
    EXPECT_FALSE(os_unixaddr_is_abstract(&a.un));
    EXPECT_STREQ(a.un.name, "/tmp/x.sock");
    EXPECT_EQ(os_sockaddr_load(&ss, &a), 110);
    EXPECT_STREQ(((sockaddr_un *)&ss)->sun_path, "/tmp/x.sock");

    // Names that do not fit the kernel structure are refused.
    LogCapture cap;
    memset(a.un.name, 'n', sizeof a.un.name - 1);
    a.un.name[sizeof a.un.name - 1] = '\0';  // 107 characters
    a.un.abstract = 1;
    EXPECT_EQ(os_sockaddr_load(&ss, &a), 0);
    a.un.abstract = 0;
    EXPECT_EQ(os_sockaddr_load(&ss, &a), 110);
}

TEST(UnixAddr, NamesUpTo107CharactersFit)
{
    os_unixaddr u;
    std::string fits(107, 'a'), too_long(108, 'b');
    EXPECT_TRUE(os_unixaddr_cstr_set(&u, fits.c_str(), 0));
    EXPECT_FALSE(os_unixaddr_cstr_set(&u, too_long.c_str(), 1));
    EXPECT_EQ(strlen(u.name), 107u);
    EXPECT_TRUE(os_unixaddr_is_abstract(&u));
    char buf[OS_UNIXADDR_CSTR_MAXN];
    EXPECT_EQ(std::string(os_unixaddr_cstr(&u, buf, sizeof buf)), std::string(107, 'b'));
    LogCapture cap;
    EXPECT_EQ(os_unixaddr_cstr(&u, buf, 10), nullptr);
    EXPECT_TRUE(cap.has("unixaddr && data && maxn >= OS_UNIXADDR_CSTR_MAXN"));
}

TEST(Resolve, LocalNamesInBothDirections)
{
    os_ipaddr a;
    memset(&a, 0, sizeof a);
    a.family = OS_IPADDR_IPV4;
    a.port = 80;
    ASSERT_TRUE(os_addrinfo_addr("localhost", &a));
    char buf[OS_IPADDR_CSTR_MAXN];
    EXPECT_STREQ(os_ipaddr_cstr(&a, buf, sizeof buf), "127.0.0.1:80");
    memset(&a, 0, sizeof a);
    ASSERT_TRUE(os_addrinfo_addr("127.0.0.1", &a));
    EXPECT_EQ(a.port, 0);
    char name[256];
    ASSERT_NE(os_addrinfo_name(&a, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "localhost");
}

TEST(FileUrl, PathsLoseTheSchemeAndUseSlashes)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"file:///tmp/a/b", "/tmp/a/b"},
        {"file://relative/x", "relative/x"},
        {"file://\\?\\c:/x", "c:/x"},
        {"\\dir\\name", "/dir/name"},
        {"/plain/path", "/plain/path"},
    };
    for (const auto &c : cases) {
        char buf[128];
        EXPECT_STREQ(os_file_url_path(c.in, buf, sizeof buf), c.out) << c.in;
    }
}

} // namespace
