#include "libpal/os/posix/os_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_socket"

static inline int fd_of(os_socket s)
{
    return (int)s - 1;
}

int os_socket_init_env(void)
{
    signal(SIGPIPE, SIG_IGN);
    return 1;
}

void os_socket_exit_env(void)
{
}

static int sock_kind(unsigned type)
{
    switch (type & 0xff00) {
    case OS_SOCK_STREAM: return SOCK_STREAM;
    case OS_SOCK_DGRAM: return SOCK_DGRAM;
    case OS_SOCK_RAW: return SOCK_RAW;
    default: return -1;
    }
}

static int set_nonblock(int fd, bool nonblock)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return -1;
    fl = nonblock ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl);
}

os_socket os_socket_init(unsigned type, int family)
{
    PL_CHECK(type, 0);
    int t = sock_kind(type);
    int af = family == OS_IPADDR_UNIX ? AF_UNIX : family == OS_IPADDR_IPV6 ? AF_INET6 : AF_INET;
    int p = -1;
    if (af == AF_UNIX) {
        p = 0;
    } else {
        switch (type & 0xff) {
        case OS_SOCK_PROTO_TCP: p = IPPROTO_TCP; break;
        case OS_SOCK_PROTO_UDP: p = IPPROTO_UDP; break;
        case OS_SOCK_PROTO_ICMP:
            PL_CHECK_FATAL_TXT(family == OS_IPADDR_IPV4 || family == OS_IPADDR_IPV6 || family == OS_IPADDR_UNIX,
                               "0");
            p = af == AF_INET6 ? (int)IPPROTO_ICMPV6 : (int)IPPROTO_ICMP;
            break;
        default: break;
        }
    }
    if (!(t >= 0 && p >= 0)) {
        PL_ASSERT_LOG("t >= 0 && p >= 0");
        pl_dump_stack();
    }
    int fd = t >= 0 && p >= 0 ? socket(af, t | SOCK_NONBLOCK | SOCK_CLOEXEC, p) : -1;
    PL_CHECK(fd >= 0, 0);
    return (os_socket)fd + 1;
}

int os_socket_pair(unsigned type, os_socket pair[2])
{
    PL_CHECK(type && pair, 0);
    int t = sock_kind(type);
    PL_CHECK(t >= 0, 0);
    int fds[2];
    if (socketpair(AF_UNIX, t | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    pair[0] = (os_socket)fds[0] + 1;
    pair[1] = (os_socket)fds[1] + 1;
    return 1;
}

static int set_int_opt(int fd, int level, int opt, int val)
{
    return setsockopt(fd, level, opt, &val, sizeof val) == 0;
}

static int get_int_opt(int fd, int level, int opt, int *val)
{
    socklen_t len = sizeof *val;
    if (getsockopt(fd, level, opt, val, &len) != 0) {
        *val = 0;
        return 0;
    }
    return 1;
}

int os_socket_ctrl(os_socket sock, unsigned long code, uintptr_t arg)
{
    PL_CHECK(sock, 0);
    int fd = fd_of(sock);
    int v = (int)(intptr_t)arg;
    switch (code) {
    case OS_SOCK_CTRL_SET_BLOCK: return set_nonblock(fd, arg == 0) == 0;
    case OS_SOCK_CTRL_GET_BLOCK: {
        auto *pis_block = reinterpret_cast<uint8_t *>(arg);
        PL_CHECK(pis_block, 0);
        int fl = fcntl(fd, F_GETFL);
        *pis_block = fl >= 0 && !(fl & O_NONBLOCK);
        return fl >= 0;
    }
    case OS_SOCK_CTRL_SET_RCVBUF: return set_int_opt(fd, SOL_SOCKET, SO_RCVBUF, v);
    case OS_SOCK_CTRL_GET_RCVBUF:
    case OS_SOCK_CTRL_GET_SNDBUF: {
        auto *pbuff_size = reinterpret_cast<int *>(arg);
        PL_CHECK(pbuff_size, 0);
        return get_int_opt(fd, SOL_SOCKET, code == OS_SOCK_CTRL_GET_RCVBUF ? SO_RCVBUF : SO_SNDBUF, pbuff_size);
    }
    case OS_SOCK_CTRL_SET_SNDBUF: return set_int_opt(fd, SOL_SOCKET, SO_SNDBUF, v);
    case OS_SOCK_CTRL_SET_NODELAY: return set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, v);
    case OS_SOCK_CTRL_GET_NODELAY: {
        auto *penable = reinterpret_cast<uint8_t *>(arg);
        PL_CHECK(penable, 0);
        int on = 0;
        int ok = get_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, &on);
        *penable = on != 0;
        return ok;
    }
    case OS_SOCK_CTRL_SET_KEEPINTVL: return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPINTVL, v);
    case OS_SOCK_CTRL_SET_KEEPALIVE: return set_int_opt(fd, SOL_SOCKET, SO_KEEPALIVE, v != 0);
    case OS_SOCK_CTRL_SET_OPT_4000: return set_int_opt(fd, SOL_SOCKET, 0x4000, v);
    case OS_SOCK_CTRL_SET_KEEPIDLE: return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPIDLE, v);
    case OS_SOCK_CTRL_SET_KEEPCNT: return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPCNT, v);
    case OS_SOCK_CTRL_MCAST_JOIN: {
        const char *group = reinterpret_cast<const char *>(arg);
        PL_CHECK(group, 0);
        ip_mreq mreq;
        memset(&mreq, 0, sizeof mreq);
        if (inet_pton(AF_INET, group, &mreq.imr_multiaddr) != 1)
            return 0;
        mreq.imr_interface.s_addr = htonl(INADDR_ANY);
        return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
    }
    default:
        LOGE("unknown socket ctrl: %lu\n", code);
        return 0;
    }
}

int os_socket_connect(os_socket sock, const os_ipaddr *addr)
{
    PL_CHECK(sock && addr, -1);
    PL_CHECK(!os_ipaddr_is_empty(addr), -1);
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    if (!len)
        return -1;
    if (connect(fd_of(sock), reinterpret_cast<sockaddr *>(&ss), (socklen_t)len) == 0 || errno == EISCONN)
        return 1;
    if (errno == EINTR || errno == EINPROGRESS || errno == EAGAIN || errno == EWOULDBLOCK || errno == EALREADY)
        return 0;
    return -1;
}

int os_socket_reuse_addr_port(os_socket sock)
{
    PL_CHECK(sock, 0);
    int ok = 1;
    if (!set_int_opt(fd_of(sock), SOL_SOCKET, SO_REUSEADDR, 1)) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "reuseaddr: error: ");
        ok = 0;
    }
    if (!set_int_opt(fd_of(sock), SOL_SOCKET, SO_REUSEPORT, 1)) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "reuseport: error: ");
        ok = 0;
    }
    return ok;
}

int os_socket_bind(os_socket sock, const os_ipaddr *addr)
{
    PL_CHECK(sock && addr, 0);
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    if (!len)
        return 0;
    if ((addr->family & 0x7f) == OS_IPADDR_IPV6 && !set_int_opt(fd_of(sock), IPPROTO_IPV6, IPV6_V6ONLY, 1))
        ZV_LOG(L_ERR | +L_F_ERRNO, "set only ipv6 error: ");
    return bind(fd_of(sock), reinterpret_cast<sockaddr *>(&ss), (socklen_t)len) == 0;
}

int os_socket_listen(os_socket sock, int backlog)
{
    PL_CHECK(sock, 0);
    return listen(fd_of(sock), backlog) == 0;
}

os_socket os_socket_accept(os_socket sock, os_ipaddr *peer)
{
    PL_CHECK(sock, 0);
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    memset(&ss, 0, sizeof ss);
    int fd = accept4(fd_of(sock), reinterpret_cast<sockaddr *>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return 0;
    if (ss.ss_family == AF_INET || ss.ss_family == AF_INET6)
        set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    if (peer)
        os_sockaddr_save(peer, reinterpret_cast<sockaddr *>(&ss));
    return (os_socket)fd + 1;
}

static int sock_name(os_socket sock, os_ipaddr *addr, bool peer)
{
    PL_CHECK(sock, 0);
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    memset(&ss, 0, sizeof ss);
    int r = peer ? getpeername(fd_of(sock), reinterpret_cast<sockaddr *>(&ss), &len)
                 : getsockname(fd_of(sock), reinterpret_cast<sockaddr *>(&ss), &len);
    if (r != 0)
        return 0;
    if (addr && !os_sockaddr_save(addr, reinterpret_cast<sockaddr *>(&ss)))
        return 0;
    return 1;
}

int os_socket_local(os_socket sock, os_ipaddr *addr)
{
    return sock_name(sock, addr, false);
}

int os_socket_peer(os_socket sock, os_ipaddr *addr)
{
    return sock_name(sock, addr, true);
}

int os_socket_kill(os_socket sock, int how)
{
    PL_CHECK(sock, 0);
    int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (shutdown(fd_of(sock), h) != 0) {
        ZV_LOG(L_VERB | +L_F_ERRNO, "kill: %p failed, eno: %d error: ", (void *)(uintptr_t)sock, errno);
        return 0;
    }
    return 1;
}

int os_socket_exit(os_socket sock)
{
    PL_CHECK(sock, 0);
    if (close(fd_of(sock)) != 0) {
        LOGE("close: %p failed, errno: %d\n", (void *)(uintptr_t)sock, errno);
        return 0;
    }
    return 1;
}

// A kernel result: unchanged when 0 or more; would-block and interrupted are
// "nothing now" (0); anything else -1.
static ssize_t io_result(ssize_t r)
{
    if (r >= 0)
        return r;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    return -1;
}

ssize_t os_socket_recv(os_socket sock, void *data, size_t len)
{
    PL_CHECK(sock && data, -1);
    if (!len)
        return 0;
    return io_result(recv(fd_of(sock), data, len, 0));
}

ssize_t os_socket_send(os_socket sock, const void *data, size_t len)
{
    PL_CHECK(sock && data, -1);
    if (!len)
        return 0;
    return io_result(send(fd_of(sock), data, len, 0));
}

ssize_t os_socket_urecv(os_socket sock, os_ipaddr *from, void *data, size_t len)
{
    PL_CHECK(sock && data, -1);
    if (!len)
        return 0;
    sockaddr_storage ss;
    socklen_t slen = sizeof ss;
    memset(&ss, 0, sizeof ss);
    ssize_t r = recvfrom(fd_of(sock), data, len, 0, reinterpret_cast<sockaddr *>(&ss), &slen);
    if (r >= 0 && from && slen)
        os_sockaddr_save(from, reinterpret_cast<sockaddr *>(&ss));
    return io_result(r);
}

ssize_t os_socket_usend(os_socket sock, const os_ipaddr *to, const void *data, size_t len)
{
    PL_CHECK_TXT(sock && to && data, "sock && addr && data", -1);
    if (!len)
        return 0;
    sockaddr_storage ss;
    int slen = os_sockaddr_load(&ss, to);
    if (!slen)
        return -1;
    return io_result(sendto(fd_of(sock), data, len, 0, reinterpret_cast<sockaddr *>(&ss), (socklen_t)slen));
}

static ssize_t msg_io(os_socket sock, sockaddr_storage *ss, socklen_t slen, const struct iovec *list, int count,
                      bool send, os_ipaddr *from)
{
    msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = ss;
    m.msg_namelen = slen;
    m.msg_iov = const_cast<struct iovec *>(list);
    m.msg_iovlen = (size_t)count;
    ssize_t r = send ? sendmsg(fd_of(sock), &m, 0) : recvmsg(fd_of(sock), &m, 0);
    if (!send && r >= 0 && from && ss && m.msg_namelen)
        os_sockaddr_save(from, reinterpret_cast<sockaddr *>(ss));
    return io_result(r);
}

ssize_t os_socket_recvv(os_socket sock, const struct iovec *list, int count)
{
    PL_CHECK_TXT(sock && list && count, "sock && list && size", -1);
    return msg_io(sock, nullptr, 0, list, count, false, nullptr);
}

ssize_t os_socket_sendv(os_socket sock, const struct iovec *list, int count)
{
    PL_CHECK_TXT(sock && list && count, "sock && list && size", -1);
    return msg_io(sock, nullptr, 0, list, count, true, nullptr);
}

ssize_t os_socket_urecvv(os_socket sock, os_ipaddr *from, const struct iovec *list, int count)
{
    PL_CHECK_TXT(sock && from && list && count, "sock && addr && list && size", -1);
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    return msg_io(sock, &ss, sizeof ss, list, count, false, from);
}

ssize_t os_socket_usendv(os_socket sock, const os_ipaddr *to, const struct iovec *list, int count)
{
    PL_CHECK_TXT(sock && to && list && count, "sock && addr && list && size", -1);
    sockaddr_storage ss;
    int slen = os_sockaddr_load(&ss, to);
    if (!slen)
        return -1;
    return msg_io(sock, &ss, (socklen_t)slen, list, count, true, nullptr);
}

static int pending_error(int fd, int *err)
{
    socklen_t len = sizeof *err;
    *err = 0;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, err, &len) == 0;
}

int os_socket_wait_impl(os_socket sock, int events, int timeout_ms)
{
    PL_CHECK(sock, -1);
    int fd = fd_of(sock);
    // poll() rather than select(): the program raises its open-files limit,
    // and a select set cannot name a descriptor of 1024 or more.
    pollfd pfd;
    pfd.fd = fd;
    pfd.events = (short)(((events & OS_SOCK_EV_READ) ? POLLIN : 0) | ((events & OS_SOCK_EV_WRITE) ? POLLOUT : 0));
    pfd.revents = 0;
    int r = poll(&pfd, 1, timeout_ms < 0 ? -1 : timeout_ms);
    int err = 0;
    if (r == 0) {
        if (pending_error(fd, &err) && err == ECONNREFUSED) {
            errno = ECONNREFUSED;
            return -1;
        }
        return 0;
    }
    if (r < 0) {
        if (errno == EINTR)
            return 0;
        PL_CHECK(r >= 0, -1);
    }
    if (pfd.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    if (!pending_error(fd, &err))
        return -1;
    if (err) {
        errno = err;
        return -1;
    }
    int ready = 0;
    // A hang-up or error state counts as readable/writable, as select()
    // reports it: the following call tells what happened.
    if ((events & OS_SOCK_EV_READ) && (pfd.revents & (POLLIN | POLLHUP | POLLERR)))
        ready |= OS_SOCK_EV_READ;
    if ((events & OS_SOCK_EV_WRITE) && (pfd.revents & (POLLOUT | POLLHUP | POLLERR)))
        ready |= OS_SOCK_EV_WRITE;
    return ready;
}

static bool v6_has_scope(const uint8_t *a)
{
    return (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) || (a[0] == 0xff && (a[1] & 0x0f) == 2);
}

int os_sockaddr_save(os_ipaddr *ipaddr, const struct sockaddr *saddr)
{
    PL_CHECK(ipaddr && saddr, 0);
    memset(ipaddr, 0, sizeof *ipaddr);
    switch (saddr->sa_family) {
    case AF_INET: {
        const auto *in = reinterpret_cast<const sockaddr_in *>(saddr);
        ipaddr->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_IPV4;
        ipaddr->port = ntohs(in->sin_port);
        memcpy(ipaddr->ipv4.addr, &in->sin_addr, 4);
        return OS_SOCKADDR_IPV4_LEN;
    }
    case AF_INET6: {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(saddr);
        ipaddr->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_IPV6;
        ipaddr->port = ntohs(in6->sin6_port);
        memcpy(ipaddr->ipv6.addr, &in6->sin6_addr, 16);
        ipaddr->ipv6.scope_id = v6_has_scope(ipaddr->ipv6.addr) ? in6->sin6_scope_id : 0;
        return OS_SOCKADDR_IPV6_LEN;
    }
    case AF_UNIX: {
        const auto *addru = reinterpret_cast<const sockaddr_un *>(saddr);
        ipaddr->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_UNIX;
        if (addru->sun_path[0] == '\0') {
            size_t n = strnlen(addru->sun_path + 1, sizeof addru->sun_path - 1);
            PL_CHECK(n < sizeof(addru->sun_path) - 1, 0);
            ipaddr->un.abstract = 1;
            memcpy(ipaddr->un.name, addru->sun_path + 1, n);
            ipaddr->un.name[n] = '\0';
        } else {
            size_t n = strnlen(addru->sun_path, sizeof addru->sun_path);
            PL_CHECK(n < sizeof(addru->sun_path), 0);
            memcpy(ipaddr->un.name, addru->sun_path, n);
            ipaddr->un.name[n] = '\0';
        }
        return OS_SOCKADDR_UNIX_LEN;
    }
    default: PL_CHECK_FATAL_TXT(false, "0");
    }
    return 0;
}

int os_sockaddr_load(struct sockaddr_storage *saddr, const os_ipaddr *ipaddr)
{
    PL_CHECK(saddr && ipaddr, 0);
    memset(saddr, 0, sizeof *saddr);
    bool any = !(ipaddr->family & OS_IPADDR_HAS_ADDR);
    switch (ipaddr->family & 0x7f) {
    case OS_IPADDR_IPV6: {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(saddr);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(ipaddr->port);
        if (!any) {
            memcpy(&in6->sin6_addr, ipaddr->ipv6.addr, 16);
            if (v6_has_scope(ipaddr->ipv6.addr))
                in6->sin6_scope_id = ipaddr->ipv6.scope_id;
        }
        return OS_SOCKADDR_IPV6_LEN;
    }
    case OS_IPADDR_IPV4: {
        auto *in = reinterpret_cast<sockaddr_in *>(saddr);
        in->sin_family = AF_INET;
        in->sin_port = htons(ipaddr->port);
        if (!any)
            memcpy(&in->sin_addr, ipaddr->ipv4.addr, 4);
        return OS_SOCKADDR_IPV4_LEN;
    }
    case OS_IPADDR_UNIX: {
        auto *addru = reinterpret_cast<sockaddr_un *>(saddr);
        addru->sun_family = AF_UNIX;
        size_t n = strnlen(ipaddr->un.name, sizeof ipaddr->un.name);
        if (ipaddr->un.abstract) {
            PL_CHECK(n < sizeof(addru->sun_path) - 1, 0);
            memcpy(addru->sun_path + 1, ipaddr->un.name, n);
        } else {
            PL_CHECK(n < sizeof(addru->sun_path), 0);
            memcpy(addru->sun_path, ipaddr->un.name, n);
        }
        return OS_SOCKADDR_UNIX_LEN;
    }
    default: PL_CHECK_FATAL_TXT(false, "0");
    }
    return 0;
}

int os_addrinfo_addr(const char *name, os_ipaddr *addr)
{
    PL_CHECK(name && addr, 0);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    int f = addr->family & 0x7f;
    hints.ai_family = f == OS_IPADDR_IPV4 ? AF_INET : f == OS_IPADDR_IPV6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    if (addr->port)
        snprintf(service, sizeof service, "%u", addr->port);
    addrinfo *res = nullptr;
    if (getaddrinfo(name, addr->port ? service : nullptr, &hints, &res) != 0 || !res)
        return 0;
    int ok = res->ai_addr && os_sockaddr_save(addr, res->ai_addr) ? 1 : 0;
    freeaddrinfo(res);
    return ok;
}

char *os_addrinfo_name(const os_ipaddr *addr, char *name, size_t maxn)
{
    PL_CHECK(addr && name && maxn, nullptr);
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    PL_CHECK_TXT(len, "saddrlen", nullptr);
    if (getnameinfo(reinterpret_cast<sockaddr *>(&ss), (socklen_t)len, name, (socklen_t)maxn, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return nullptr;
    return name;
}

void os_unixaddr_clear(os_unixaddr *un)
{
    PL_CHECK_TXT(un, "unixaddr", );
    memset(un->name, 0, sizeof un->name);
}

int os_unixaddr_is_abstract(const os_unixaddr *un)
{
    PL_CHECK_TXT(un, "unixaddr", 0);
    return un->abstract;
}

int os_unixaddr_is_equal(const os_unixaddr *un, const os_unixaddr *other)
{
    PL_CHECK_TXT(un && other, "unixaddr && other", 0);
    return strncmp(un->name, other->name, sizeof un->name) == 0;
}

char *os_unixaddr_cstr(const os_unixaddr *un, char *data, size_t maxn)
{
    PL_CHECK_TXT(un && data && maxn >= OS_UNIXADDR_CSTR_MAXN, "unixaddr && data && maxn >= OS_UNIXADDR_CSTR_MAXN",
                 nullptr);
    snprintf(data, maxn, "%.*s", (int)sizeof un->name, un->name);
    return data;
}

int os_unixaddr_cstr_set(os_unixaddr *un, const char *text, int abstract)
{
    PL_CHECK_TXT(un, "unixaddr", 0);
    PL_CHECK_TXT(text, "cstr", 0);
    un->abstract = abstract ? 1 : 0;
    size_t n = strlen(text);
    size_t keep = n < sizeof un->name - 1 ? n : sizeof un->name - 1;
    memcpy(un->name, text, keep);
    memset(un->name + keep, 0, sizeof un->name - keep);
    return n <= sizeof un->name - 1;
}

char *os_unixaddr_copy(const char *text, char *data, size_t maxn)
{
    PL_CHECK_TXT(text && data && maxn, "cstr", nullptr);
    str_safecopy(data, maxn, text);
    return data;
}

char *os_file_url_path(const char *path, char *buf, size_t size)
{
    PL_CHECK(path && buf && size, nullptr);
    static constexpr size_t kMax = 8192;
    char tmp[kMax];
    size_t n = strnlen(path, kMax - 1);
    memcpy(tmp, path, n);
    tmp[n] = '\0';
    for (char *p = tmp; *p; p++)
        if (*p == '/')
            *p = '\\';
    const char *rest = tmp;
    if (strncmp(rest, "file:\\\\", 7) == 0) {
        rest += 7;
        if (strncmp(rest, "\\?\\", 3) == 0)
            rest += 3;
    }
    str_safecopy(buf, size, rest);
    for (char *p = buf; *p; p++)
        if (*p == '\\')
            *p = '/';
    return buf;
}
