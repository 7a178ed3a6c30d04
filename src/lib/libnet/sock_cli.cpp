#include "libnet/sock_cli.h"

#include <errno.h>
#include <string.h>

#include "libnet/net_imp.h"
#include "libnet/net_sock.h"
#include "libnet/sock_proxy.h"
#include "libpal/basic/pl_time.h"
#include "libpal/comm/err_info.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "net"
#define LOG_SRC "src/lib/libnet/sock_cli"

static const int CONNECT_SLICE_MS = 200;

// Records errno's status and text.
static void err_errno(err_info *err, int eno, const char *func, int line)
{
    err_set(err, LOG_SRC, line, func, os_verr_get(eno), "%s", os_errno_text(eno));
}
#define ERR_ERRNO(err, eno) err_errno((err), (eno), __func__, __LINE__)

// Resolves host:port and creates a socket of the address's family; the
// socket, or 0 with the reason in err.
static os_socket resolve_socket(const char *host, int port, unsigned type, os_ipaddr *addr, err_info *err)
{
    os_ipaddr_clear(addr);
    if (!os_addrinfo_addr(host, addr)) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "addrinfo_addr %s failed: the host name could not be resolved", host);
        return 0;
    }
    os_ipaddr_port_set(addr, static_cast<uint16_t>(port));
    os_socket s = os_socket_init(type, os_ipaddr_family(addr));
    if (!s) {
        const int eno = errno;
        ZV_LOG(L_ERR | +L_F_ERRNO, "os_socket_init failed: ");
        ERR_ERRNO(err, eno);
    }
    return s;
}

static os_socket direct_connect(const char *host, int port, const net_conn_opts *opts, err_info *err)
{
    os_ipaddr addr;
    os_socket s = resolve_socket(host, port, OS_SOCK_TCP, &addr, err);
    if (!s)
        return 0;
    if (opts->buf_size) {
        if (!os_socket_ctrl(s, OS_SOCK_CTRL_SET_RCVBUF, static_cast<uintptr_t>(opts->buf_size)))
            LOGW("OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE %d error\n", opts->buf_size);
        if (!os_socket_ctrl(s, OS_SOCK_CTRL_SET_SNDBUF, static_cast<uintptr_t>(opts->buf_size)))
            LOGW("OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE %d error\n", opts->buf_size);
    }
    if (!os_socket_ctrl(s, OS_SOCK_CTRL_SET_NODELAY, 1))
        LOGW("OS_SOCKET_CTRL_SET_TCP_NODELAY error\n");

    if (opts->block_connect) {
        os_socket_ctrl(s, OS_SOCK_CTRL_SET_BLOCK, 1);
        int r = os_socket_connect(s, &addr);
        // A signal ends the blocking call but not the connect, which goes on
        // in the kernel (and ends within the kernel's own bound): wait for it.
        while (r == 0) {
            if (os_socket_wait_impl(s, OS_SOCK_EV_WRITE, -1) < 0) {
                r = -1;
                break;
            }
            r = os_socket_connect(s, &addr);
        }
        os_socket_ctrl(s, OS_SOCK_CTRL_SET_BLOCK, 0);
        if (r != 1) {
            ERR_ERRNO(err, errno);
            sock_close(s);
            return 0;
        }
        return s;
    }

    const uint64_t start = os_mono_ms();
    for (;;) {
        int r = os_socket_connect(s, &addr);
        if (r == 1)
            return s;
        if (r < 0) {
            const int eno = errno;
            ZV_LOG(L_ERR | +L_F_ERRNO, "os_socket_connect %s error: ", host);
            ERR_ERRNO(err, eno);
            break;
        }
        if (os_mono_ms() - start >= static_cast<uint64_t>(opts->connect_timeout > 0 ? opts->connect_timeout : 0)) {
            ERR_SET(err, VERR_TIMEOUT, "connection timeout");
            break;
        }
        if (net_hook_fired(opts->abort_hook, opts->connect_timeout)) {
            ERR_SET(err, VERR_CANCELLED_REQ, "connection aborted");
            break;
        }
        int w = os_socket_wait_impl(s, OS_SOCK_EV_WRITE, CONNECT_SLICE_MS);
        if (w < 0) {
            const int eno = errno;
            if (eno == EINTR)
                continue;
            if (os_verr_get(eno) == VERR_NET_CONNECTION_REFUSED) {
                ERR_SET(err, VERR_NET_CONNECTION_REFUSED, "connection refused");
            } else {
                ZV_LOG(L_ERR | +L_F_ERRNO, "os_socket_wait %s error: ", host);
                ERR_ERRNO(err, eno);
            }
            break;
        }
    }
    sock_close(s);
    return 0;
}

os_socket sock_tcp_connect(const char *host, int port, net_conn_opts *opts, err_info *err)
{
    PL_CHECK(host != NULL && opts != NULL, 0);
    if (opts->proxy.type != PROXY_TYPE_NONE)
        return proxy_tcp_connect(host, port, opts, err);
    return direct_connect(host, port, opts, err);
}

os_socket sock_udp_open(const char *host, int port, err_info *err)
{
    PL_CHECK(host != NULL, 0);
    os_ipaddr addr;
    os_socket s = resolve_socket(host, port, OS_SOCK_UDP, &addr, err);
    if (!s)
        return 0;
    if (os_socket_connect(s, &addr) != 1) {
        ERR_ERRNO(err, errno);
        os_socket_exit(s);
        return 0;
    }
    return s;
}

int sock_shutdown(os_socket sock, int how)
{
    return os_socket_kill(sock, how) ? 0 : -1;
}

int sock_close(os_socket sock)
{
    if (!sock)
        return 0;
    os_socket_kill(sock, 2);
    os_socket_exit(sock);
    return 0;
}

ssize_t sock_send(os_socket sock, const void *data, size_t len)
{
    return os_socket_send(sock, data, len);
}

ssize_t sock_recv(os_socket sock, void *data, size_t len)
{
    return os_socket_recv(sock, data, len);
}

ssize_t sock_usend(os_socket sock, const os_ipaddr *to, const void *data, size_t len)
{
    return os_socket_usend(sock, to, data, len);
}

ssize_t sock_urecv(os_socket sock, os_ipaddr *from, void *data, size_t len)
{
    return os_socket_urecv(sock, from, data, len);
}
