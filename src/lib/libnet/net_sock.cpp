#include "libnet/net_sock.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libnet/net_imp.h"
#include "libnet/sock_cli.h"
#include "libpal/basic/pl_time.h"
#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_pipe.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "libssl/polarssl.h"

#define LOG_TAG "net"
#define LOG_SRC "src/lib/libnet/net_sock"

// Wait slices: an abort is seen within one slice.
static const int READ_SLICE_MS = 300;
static const int WRITE_SLICE_MS = 500;

// ---- shared pieces ----------------------------------------------------------

int32_t net_write_timeout(const net_conn *nc)
{
    return nc->write_timeout > 0 ? nc->write_timeout : nc->read_timeout;
}

int32_t net_query_timeout_ms(const char *url, const char *key, int def)
{
    int v = url_query_int(url, key, def);
    return var_int_check(v, key, 1, NET_TIMEOUT_MAX, def) * 1000;
}

static inline int64_t now_ms()
{
    return static_cast<int64_t>(os_mono_ms());
}

bool net_hook_fired(net_abort_hook *h, int timeout_ms)
{
    if (!h)
        return false;
    if (__atomic_load_n(&h->flag, __ATOMIC_RELAXED))
        return true;
    return h->func && h->func(h->arg, timeout_ms) != 0;
}

static bool read_aborted(net_conn *nc)
{
    return __atomic_load_n(&nc->abort, __ATOMIC_RELAXED) || net_hook_fired(nc->abort_hook, nc->read_timeout);
}

static os_socket sock_of(const net_conn *nc)
{
    return static_cast<os_socket>(nc->handle);
}

// ---- sockets ------------------------------------------------------------------

// One wait for the socket's descriptor: 1 ready (also for a pending error or
// a hang-up, which the next call reports), 0 nothing within ms or
// interrupted by a signal, -1 failed.
static int poll_fd(int fd, short events, int ms)
{
    pollfd p = {fd, events, 0};
    int r = poll(&p, 1, ms);
    if (r > 0)
        return (p.revents & POLLNVAL) ? -1 : 1;
    if (r < 0 && errno != EINTR)
        return -1;
    return 0;
}

// The shape of the socket read and write loops: transfer as much as the
// kernel takes, and when it takes nothing (or less than asked: its buffer is
// then drained or full) wait for the socket in slices until the time-out,
// checking for cancellation before each slice. A signal never ends a wait
// early: the slice is simply waited again.
// The acknowledgement of what came in goes out now instead of up to 40 ms
// later (TCP_QUICKACK; a socket that is no TCP ignores it).
static void ack_now(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

ssize_t net_sock_read(net_conn *nc, void *buf, size_t len)
{
    if (nc->type == NET_STDIO_TYPE)
        return net_stdio_read(nc, buf, len);
    if (nc->disconnected) {
        LOGD("_disconnect!!\n");
        return -1;
    }
    const os_socket s = sock_of(nc);
    const int fd = static_cast<int>(s) - 1;
    auto *p = static_cast<char *>(buf);
    size_t got = 0;
    int64_t start = -1; // taken at the first wait: a ready socket costs no clock call
    bool wait_first = false;
    while (got < len) {
        if (!wait_first) {
            errno = 0;
            ssize_t r = os_socket_recv(s, p + got, len - got);
            if (r > 0) {
                got += static_cast<size_t>(r);
                nc->ack_owed = 1;
                wait_first = got < len; // the kernel gave what it had
                continue;
            }
            if (r < 0) {
                LOGE("socket_recv error [%d] [%s]\n", errno, os_errno_text(errno));
                return -1;
            }
            if (errno == 0) {
                // The kernel's own 0: the peer shut its side down.
                nc->disconnected = 1;
                return static_cast<ssize_t>(got);
            }
        }
        wait_first = false;
        // Bytes came in and more are awaited: a relay without TCP_NODELAY
        // (tinyproxy, for one) holds the rest of a reply back until this side
        // acknowledges what it passed on, which Linux delays by up to 40 ms
        // on a connection of requests and replies. One acknowledgement now,
        // before the wait, instead of one such delay per piece.
        if (nc->ack_owed) {
            nc->ack_owed = 0;
            ack_now(fd);
        }
        // Nothing now (would block, or interrupted): wait in slices.
        for (;;) {
            if (read_aborted(nc)) {
                errno = NET_ERRNO_CANCELLED;
                return -1;
            }
            const int64_t now = now_ms();
            if (start < 0)
                start = now;
            const int64_t left = nc->read_timeout - (now - start);
            if (left <= 0)
                return static_cast<ssize_t>(got); // time-out: the count so far
            const int slice = static_cast<int>(left < READ_SLICE_MS ? left : READ_SLICE_MS);
            int w = poll_fd(fd, POLLIN, slice);
            if (w < 0) {
                LOGE("socket_wait error [%d] [%s]\n", errno, os_errno_text(errno));
                // A broken socket is an error, not a time-out; bytes already
                // read are still the caller's.
                return got ? static_cast<ssize_t>(got) : -1;
            }
            if (w > 0)
                break;
        }
    }
    return static_cast<ssize_t>(got);
}

ssize_t net_sock_write(net_conn *nc, const void *buf, size_t len)
{
    if (nc->type == NET_STDIO_TYPE)
        return net_stdio_write(nc, buf, len);
    if (nc->disconnected) {
        LOGD("_disconnect!!\n");
        return -1;
    }
    const os_socket s = sock_of(nc);
    const int fd = static_cast<int>(s) - 1;
    auto *p = static_cast<const char *>(buf);
    const int32_t timeout = net_write_timeout(nc);
    size_t put = 0;
    int64_t start = -1;
    bool wait_first = false;
    while (put < len) {
        if (!wait_first) {
            errno = 0;
            ssize_t r = os_socket_send(s, p + put, len - put);
            if (r > 0) {
                put += static_cast<size_t>(r);
                nc->ack_owed = 0; // the segment carries the acknowledgement
                wait_first = put < len; // the kernel's buffer is full
                continue;
            }
            if (r < 0) {
                LOGE("socket_send error [%d] [%s]\n", errno, os_errno_text(errno));
                return -1;
            }
            if (errno == 0) {
                nc->disconnected = 1;
                return static_cast<ssize_t>(put);
            }
        }
        wait_first = false;
        for (;;) {
            if (__atomic_load_n(&nc->abort, __ATOMIC_RELAXED)) {
                errno = NET_ERRNO_CANCELLED;
                return -1;
            }
            const int64_t now = now_ms();
            if (start < 0)
                start = now;
            const int64_t left = timeout - (now - start);
            if (left <= 0) {
                LOGW("write timeout\n");
                return static_cast<ssize_t>(put);
            }
            const int slice = static_cast<int>(left < WRITE_SLICE_MS ? left : WRITE_SLICE_MS);
            int w = poll_fd(fd, POLLOUT, slice);
            if (w < 0) {
                LOGE("socket_wait error [%d] [%s]\n", errno, os_errno_text(errno));
                return -1;
            }
            if (w > 0)
                break;
        }
    }
    return static_cast<ssize_t>(put);
}

// ---- standard input / output -------------------------------------------------------

// A signal that interrupts the stream's read sets its error flag with
// EINTR; no byte is lost then, and the read goes on.
static bool interrupted(FILE *f)
{
    if (!ferror(f) || errno != EINTR)
        return false;
    clearerr(f);
    return true;
}

ssize_t net_stdio_read(net_conn *nc, void *buf, size_t len)
{
    auto *p = static_cast<char *>(buf);
    size_t n = 0;
    for (;;) {
        errno = 0;
        n += fread(p + n, 1, len - n, stdin);
        if (n == len || !interrupted(stdin))
            break;
    }
    if (n == 0 && ferror(stdin)) {
        clearerr(stdin);
        return -1;
    }
    return static_cast<ssize_t>(n);
}

// The bytes go out at once and whole: what the stream holds from earlier
// writers first, then these straight to its descriptor. Through the
// stream's buffer a signal interrupting the flush would drop them (the C
// library empties its buffer on any failed write) while the write looked
// done.
ssize_t net_stdio_write(net_conn *nc, const void *buf, size_t len)
{
    fflush(stdout);
    if (os_write_all(fileno(stdout), buf, len) != static_cast<ssize_t>(len))
        return -1;
    return static_cast<ssize_t>(len);
}

// ---- named pipes ---------------------------------------------------------------------

// Waits for the descriptor to become readable within the handle's read
// time-out (signals do not shorten it). 1 readable (or hung up), 0 time-out,
// -1 failed.
static int wait_readable(int fd, int32_t timeout_ms)
{
    const int64_t deadline = now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        const int64_t left = deadline - now_ms();
        int r = poll_fd(fd, POLLIN, static_cast<int>(left > 0 ? left : 0));
        if (r != 0 || left <= 0)
            return r;
    }
}

static ssize_t pipe_read_fd(net_conn *nc, int fd, void *buf, size_t len)
{
    int w = wait_readable(fd, nc->read_timeout);
    if (w <= 0)
        return w;
    ssize_t r;
    do {
        r = read(fd, buf, len);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        nc->disconnected = 1; // the other end closed its side
    return r;
}

ssize_t npipe_read(net_conn *nc, void *buf, size_t len)
{
    if (nc->type == NET_PIPE_SRV_TYPE) {
        auto *p = reinterpret_cast<os_name_pipe *>(nc->handle);
        PL_CHECK(p != NULL, -1);
        ssize_t r = pipe_read_fd(nc, p->rfd, buf, len);
        // A failed read is -1, never "nothing came": a caller that waits on
        // would ask the broken end again for ever.
        if (r < 0)
            ZV_LOG(L_ERR | +L_F_ERRNO, "os_name_pipe_srv_read error: ");
        return r;
    }
    PL_CHECK_FATAL_TXT(nc->type == NET_PIPE_CLI_TYPE, "nc->type == NET_PIPE_CLI_TYPE");
    auto *c = reinterpret_cast<os_name_pipe_cli *>(nc->handle);
    PL_CHECK(c != NULL, -1);
    return pipe_read_fd(nc, c->rfd, buf, len);
}

ssize_t npipe_write(net_conn *nc, const void *buf, size_t len)
{
    if (nc->type == NET_PIPE_SRV_TYPE) {
        auto *p = reinterpret_cast<os_name_pipe *>(nc->handle);
        PL_CHECK(p != NULL, -1);
        return os_write_all(p->wfd, buf, len);
    }
    PL_CHECK_FATAL_TXT(nc->type == NET_PIPE_CLI_TYPE, "nc->type == NET_PIPE_CLI_TYPE");
    auto *c = reinterpret_cast<os_name_pipe_cli *>(nc->handle);
    PL_CHECK(c != NULL, -1);
    return os_write_all(c->wfd, buf, len);
}

// ---- memory loopback --------------------------------------------------------------------

static net_mem *net_mem_new()
{
    auto *m = static_cast<net_mem *>(os_zalloc(sizeof(net_mem)));
    if (!m)
        return nullptr;
    if (mem_buf_init(&m->buf, MEM_BUF_UNIT) != 0) {
        os_free(m);
        return nullptr;
    }
    return m;
}

static void net_mem_free(net_mem *m)
{
    if (!m)
        return;
    mem_buf_free(&m->buf);
    os_free(m);
}

ssize_t net_mem_write(net_conn *nc, const void *buf, size_t len)
{
    auto *m = reinterpret_cast<net_mem *>(nc->handle);
    PL_CHECK(m != NULL, -1);
    if (m->rpos != 0) {
        // A new message after the old one was read.
        mem_buf_reset(&m->buf);
        m->rpos = 0;
    }
    if (mem_buf_append(&m->buf, buf, len) != 0)
        return -1;
    m->wcount += len;
    return static_cast<ssize_t>(len);
}

ssize_t net_mem_read(net_conn *nc, void *buf, size_t len)
{
    auto *m = reinterpret_cast<net_mem *>(nc->handle);
    PL_CHECK(m != NULL, -1);
    m->wcount = 0;
    size_t avail = m->buf.len - m->rpos;
    size_t n = len < avail ? len : avail;
    if (n) {
        memcpy(buf, m->buf.data + m->rpos, n);
        m->rpos += n;
    }
    return static_cast<ssize_t>(n);
}

// ---- dispatch ----------------------------------------------------------------------------

ssize_t net_read(net_conn *nc, void *buf, size_t len)
{
    switch (nc->type) {
    case NET_SOCK_TYPE:
    case NET_SOCK2_TYPE:
        return nc->ssl ? net_ssl_read_proc(nc, buf, len) : net_sock_read(nc, buf, len);
    case NET_STDIO_TYPE:
        return net_stdio_read(nc, buf, len);
    case NET_PIPE_SRV_TYPE:
    case NET_PIPE_CLI_TYPE:
        return npipe_read(nc, buf, len);
    case NET_SERIAL_TYPE:
        return os_serial_read(static_cast<int>(nc->handle), buf, len, nc->read_timeout);
    case NET_MEM_TYPE:
        return net_mem_read(nc, buf, len);
    default:
        return -1;
    }
}

ssize_t net_write(net_conn *nc, const void *buf, size_t len)
{
    if (len == 0)
        return 0;
    switch (nc->type) {
    case NET_SOCK_TYPE:
    case NET_SOCK2_TYPE:
        return nc->ssl ? net_ssl_write_proc(nc, buf, len) : net_sock_write(nc, buf, len);
    case NET_STDIO_TYPE:
        return net_stdio_write(nc, buf, len);
    case NET_PIPE_SRV_TYPE:
    case NET_PIPE_CLI_TYPE:
        return npipe_write(nc, buf, len);
    case NET_SERIAL_TYPE:
        return os_write_all(static_cast<int>(nc->handle), buf, len);
    case NET_MEM_TYPE:
        return net_mem_write(nc, buf, len);
    default:
        return -1;
    }
}

// ---- open and close ------------------------------------------------------------------------

static bool is_tls_proto(const char *proto)
{
    return !strcmp(proto, "tcps") || !strcmp(proto, "https") || !strcmp(proto, "zvps");
}

static bool is_net_proto(const char *proto)
{
    static const char *const known[] = {"tcp", "tcps", "http", "https", "zvp", "zvps"};
    for (const char *k : known)
        if (!strcmp(proto, k))
            return true;
    return false;
}

int net_url_proxy(const char *url, proxy_conf *pc, err_info *err)
{
    PL_CHECK_FATAL(err != NULL);
    char proxy_name[PROXY_NAME_SIZE];
    char proxy_url[PROXY_NAME_SIZE];
    if (url_query_val_imp(url, "proxy", "", proxy_name, sizeof proxy_name) != 0 ||
        url_query_val_imp(url, "proxy_url", "", proxy_url, sizeof proxy_url) != 0) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy too long");
        return -1;
    }
    const int r = conf_proxy_get(proxy_url, proxy_name, pc, err);
    if (r < 0) {
        LOGE("conf_proxy_get [%s] error: %s", proxy_name, err_msg(err));
        if (err->code == 0)
            ERR_SET(err, VERR_GENERAL_FAILURE, "proxy failed");
    }
    return r;
}

void net_host_port(const char *host, int port, char *out, size_t size)
{
    str_sprintf_s2(out, size, strchr(host, ':') ? "[%s]:%d" : "%s:%d", host, port);
}

// A direct connect that failed names the server it was for and what the
// failure says of it (through a proxy, the proxy's layer names both). A
// name that did not resolve is named by the resolver's text already.
static void name_server(err_info *err, const char *host, int port, int connect_timeout_ms)
{
    char hp[300];
    net_host_port(host, port, hp, sizeof hp);
    switch (err->code) {
    case VERR_INVALID_PARAMETER:  // named already
    case VERR_CANCELLED_REQ:      // the owner's own stop
        break;
    case VERR_NET_CONNECTION_REFUSED:
        err_add(err, ": no server listens on %s", hp);
        break;
    case VERR_TIMEOUT:
        err_add(err, ": %s did not answer within %d s (connect_timeout)", hp, connect_timeout_ms / 1000);
        break;
    default:
        err_add(err, " (connecting to %s)", hp);
        break;
    }
}

void net_url_no_host(const char *url, err_info *err)
{
    // Said once, by the caller that reports the failure.
    LOGD("url without a host\n");
    // "zvp:///name/path" names no host because a named session was written
    // behind a scheme; any other network URL without one lacks the host.
    const char *sep = strstr(url, "://");
    if (sep && sep[3] == '/')
        ERR_SET(err, VERR_INVALID_PARAMETER, "the url has no host: a named session is written ///name/path, "
                                             "without a scheme");
    else
        ERR_SET(err, VERR_INVALID_PARAMETER, "the url has no host: write %.*s://[user[:password]@]host[:port]/path",
                sep ? static_cast<int>(sep - url) : 0, url);
}

int net_open3(net_conn *nc, const char *url, net_conn_opts *opts, err_info *err)
{
    PL_CHECK_FATAL(err != NULL);
    PL_CHECK(nc != NULL && url != NULL, -1);
    char store[URL_STORE_SIZE];
    str_url u;
    char why[128] = "";
    if (url_parser(&u, store, url) != 0 || url_port_check(url, why, sizeof why) != 0) {
        char masked[URL_BUF_SIZE];
        LOGE("url [%s] syntax error\n", url_safe_hide_fmt(url, masked));
        if (why[0])
            ERR_SET(err, VERR_INVALID_PARAMETER, "%s", why);
        else
            ERR_SET(err, VERR_INVALID_PARAMETER, "url syntax error");
        return -1;
    }
    if (!strcmp(u.protocol, "net") && !strcmp(u.host, "mem")) {
        net_mem *m = net_mem_new();
        if (!m) {
            ERR_SET(err, VERR_NO_MEMORY, "no memory");
            return -1;
        }
        nc->type = NET_MEM_TYPE;
        nc->handle = reinterpret_cast<uintptr_t>(m);
        return 0;
    }
    if (nc->read_timeout == 0)
        nc->read_timeout = net_query_timeout_ms(url, "read_timeout", NET_READ_TIMEOUT_DEF);
    if (nc->write_timeout == 0)
        nc->write_timeout = net_query_timeout_ms(url, "write_timeout", NET_WRITE_TIMEOUT_DEF);
    if (!is_net_proto(u.protocol)) {
        LOGE("unkouwn protocol [%s]\n", u.protocol);
        ERR_SET(err, VERR_NOT_SUPPORTED, "unkouwn protocol");
        return -1;
    }
    if (!u.host[0]) {
        net_url_no_host(url, err);
        return -1;
    }
    net_conn_opts local;
    if (!opts) {
        memset(&local, 0, sizeof local);
        local.connect_timeout = net_query_timeout_ms(url, "connect_timeout", NET_CONNECT_TIMEOUT_DEF);
        local.abort_hook = nc->abort_hook;
        opts = &local;
    }
    const int r = net_url_proxy(url, &opts->proxy, err);
    if (r < 0)
        return r;
    const int port = url_get_port(&u);
    if (port == 0) {
        LOGE("needs to specify the port\n");
        ERR_SET(err, VERR_INVALID_PARAMETER, "needs to specify the port");
        return -1;
    }
    for (int attempt = 0;; attempt++) {
        nc->type = NET_SOCK_TYPE;
        os_socket s = sock_tcp_connect(u.host, port, opts, err);
        if (!s) {
            if (opts->proxy.type == PROXY_TYPE_NONE)
                name_server(err, u.host, port, opts->connect_timeout);
            char masked[URL_BUF_SIZE];
            LOGD("tcp_connect %s error: %s\n", url_safe_hide_fmt(url, masked), err_msg(err));
            return -1;
        }
        nc->handle = s;
        if (!is_tls_proto(u.protocol))
            return 0;
        int code = 0;
        char cause[512];
        void *ssl = ssl_cli_connect3(nullptr, nc, "RC4-SHA", opts->connect_timeout, &code, cause, sizeof cause);
        if (ssl) {
            nc->ssl = ssl;
            return 0;
        }
        LOGE("ssl_cli_connect failed: %s\n", cause);
        sock_close(s);
        nc->handle = 0;
        if (code == VERR_TRY_AGAIN && attempt == 0) {
            LOGW("ssl_cli_connect aggin ...\n");
            nc->disconnected = 0;
            nc->abort = 0;
            continue;
        }
        ERR_SET(err, VERR_GENERAL_FAILURE, "ssl connection failed: %s", cause);
        return -1;
    }
}

int net_open(net_conn *nc, const char *url, int connect_timeout_ms)
{
    PL_CHECK(nc != NULL && url != NULL, -1);
    char copy[URL_BUF_SIZE];
    if (str_safecopy(copy, sizeof copy, url) != 0)
        return -1;
    url_set_query_int_always(copy, "connect_timeout", connect_timeout_ms / 1000);
    err_info e = {};
    return net_open3(nc, copy, nullptr, &e);
}

int net_close(net_conn *nc)
{
    PL_CHECK(nc != NULL, -1);
    nc->abort = 0;
    nc->disconnected = 0;
    switch (nc->type) {
    case NET_SOCK_TYPE:
    case NET_SOCK2_TYPE:
        if (nc->ssl) {
            ssl_cli_free(nc->ssl);
            nc->ssl = nullptr;
        }
        if (nc->handle) {
            sock_close(sock_of(nc));
            nc->handle = 0;
        }
        return 0;
    case NET_STDIO_TYPE:
    case NET_PIPE_SRV_TYPE:
    case NET_PIPE_CLI_TYPE:
        return 0;
    case NET_MEM_TYPE:
        // Cleared so that a second close finds nothing to free.
        net_mem_free(reinterpret_cast<net_mem *>(nc->handle));
        nc->handle = 0;
        return 0;
    default:
        return -1;
    }
}

void net_reset(net_conn *nc)
{
    nc->disconnected = 0;
    nc->abort = 0;
}

// ---- small reads and writes -------------------------------------------------------------------

int net_getc(net_conn *nc, int *got)
{
    unsigned char c = 0;
    ssize_t r = net_read(nc, &c, 1);
    if (r < 0) {
        *got = 0;
        return -1;
    }
    *got = r > 0;
    return r > 0 ? c : 0;
}

int net_put_nul(net_conn *nc)
{
    const char z = 0;
    return static_cast<int>(net_write(nc, &z, 1));
}

ssize_t net_read_first(net_conn *nc, void *buf, size_t len, int timeout2_ms)
{
    if (len == 0)
        return 0;
    ssize_t r = net_read(nc, buf, 1);
    if (r <= 0)
        return r;
    if (len == 1)
        return 1;
    const int32_t saved = nc->read_timeout;
    nc->read_timeout = timeout2_ms;
    ssize_t r2 = net_read(nc, static_cast<char *>(buf) + 1, len - 1);
    nc->read_timeout = saved;
    return r2 < 0 ? r2 : 1 + r2;
}

// Removes every CR in place; the new length.
static size_t drop_cr(char *s, size_t n)
{
    size_t o = 0;
    for (size_t i = 0; i < n; i++)
        if (s[i] != '\r')
            s[o++] = s[i];
    s[o] = '\0';
    return o;
}

static int gets_imp(net_conn *nc, char *buf, size_t size, bool nul_only)
{
    PL_CHECK(nc != NULL && buf != NULL && size > 0, -1);
    buf[0] = '\0';
    if (nc->type == NET_PIPE_SRV_TYPE) {
        int w = os_name_pipe_srv_wait(reinterpret_cast<os_name_pipe *>(nc->handle));
        if (w < 1)
            return w;
    }
    auto ends_line = [nul_only](int c) { return c == 0 || (!nul_only && c == '\n'); };
    int got = 0;
    int c = net_getc(nc, &got);
    if (c < 0)
        return -1;
    if (!got)
        return 0;
    if (ends_line(c))
        return 1;
    size_t n = 0;
    int64_t drop_deadline = -1;
    for (;;) {
        if (n < size) {
            buf[n++] = static_cast<char>(c);
        } else {
            // The line no longer fits: its rest is read and dropped, but for
            // no longer than one read time-out, so that a peer streaming an
            // endless line cannot hold the caller.
            if (nc->read_timeout > 0) {
                const int64_t now = now_ms();
                if (drop_deadline < 0)
                    drop_deadline = now + nc->read_timeout;
                else if (now >= drop_deadline)
                    break;
            }
        }
        c = net_getc(nc, &got);
        if (c < 0)
            return -1;
        if (!got || ends_line(c))
            break;
    }
    if (n >= size) {
        buf[size - 1] = '\0';
        buf[0] = '\0';
        return -1;
    }
    size_t len = drop_cr(buf, n);
    // A line of nothing but CRs is an empty line, not "nothing came".
    return len ? static_cast<int>(len) : 1;
}

int net_gets(net_conn *nc, char *buf, size_t size)
{
    return gets_imp(nc, buf, size, false);
}

int net_gets0(net_conn *nc, char *buf, size_t size)
{
    return gets_imp(nc, buf, size, true);
}

int net_printf(net_conn *nc, const char *fmt, ...)
{
    char text[NET_PRINTF_SIZE];
    va_list ap;
    va_start(ap, fmt);
    str_vsprintf_s2(text, sizeof text, fmt, ap);
    va_end(ap);
    return static_cast<int>(net_write(nc, text, strlen(text)));
}
