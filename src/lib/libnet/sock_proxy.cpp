#include "libnet/sock_proxy.h"

#include <string.h>

#include "libnet/net_sock.h"
#include "libnet/sock_cli.h"
#include "libpal/basic/pl_time.h"
#include "libpal/comm/err_info.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "net"
#define LOG_SRC "src/lib/libnet/sock_proxy"

static const char *const READ_RETURN_ERROR = "proxy read return error";

// The handshakes' own lines about a refused reply are debug lines: the
// failure itself is said once, by the caller, with what the reply meant.

// The first bytes a proxy sent where a reply of its protocol was expected,
// kept to tell the user what answered instead.
struct reply_seen {
    unsigned char head[12];
    size_t n;         // bytes of head filled
    bool closed;      // the proxy closed the connection
    bool tail_short;  // a SOCKS5 reply granted, but its bound address was cut short
};

static void seen_take(reply_seen *seen, const net_conn *nc, const void *bytes, ssize_t got)
{
    if (!seen)
        return;
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    seen->n = n < sizeof seen->head ? n : sizeof seen->head;
    memcpy(seen->head, bytes, seen->n);
    seen->closed = nc->disconnected != 0;
}

// The reply begins as one of the protocol `type` (a PROXY_TYPE_*) does.
static bool starts_as(const reply_seen &r, int type)
{
    switch (type) {
    case PROXY_TYPE_HTTP: return r.n > 0 && !memcmp(r.head, "HTTP/", r.n < 5 ? r.n : 5);
    case PROXY_TYPE_SOCKS4: return r.n > 0 && r.head[0] == 0;
    case PROXY_TYPE_SOCKS5: return r.n > 0 && r.head[0] == 5;
    default: return false;
    }
}

// What answered, when it was no reply of the protocol `type`: another proxy
// protocol, an HTTP server, a close, silence, or other bytes (as text when
// they are printable, else in hex).
static void describe_reply(const reply_seen &r, int type, const net_conn *nc, char *out, size_t size)
{
    const unsigned char *b = r.head;
    bool text = r.n > 0;
    for (size_t i = 0; i < r.n; i++)
        text = text && b[i] >= 0x20 && b[i] < 0x7F && b[i] != '"' && b[i] != '\\';
    if (r.n == 0 && r.closed)
        str_sprintf_s2(out, size, "it closed the connection without an answer");
    else if (r.n == 0)
        str_sprintf_s2(out, size, "no answer within %d s", nc->read_timeout / 1000);
    else if (type != PROXY_TYPE_SOCKS5 && r.n >= 2 && b[0] == 5)
        str_sprintf_s2(out, size, "it answered as a SOCKS5 proxy does: use socks5://");
    else if (type != PROXY_TYPE_SOCKS4 && r.n >= 2 && b[0] == 0 && b[1] >= 0x5A && b[1] <= 0x5D)
        str_sprintf_s2(out, size, "it answered as a SOCKS4 proxy does: use socks4://");
    else if (type != PROXY_TYPE_HTTP && r.n >= 5 && !memcmp(b, "HTTP/", 5))
        str_sprintf_s2(out, size, "it answered as an HTTP server does: an HTTP proxy is http://");
    else if (text)
        str_sprintf_s2(out, size, "it answered \"%.*s\"", static_cast<int>(r.n), reinterpret_cast<const char *>(b));
    else {
        str_sprintf_s2(out, size, "it answered %zu byte%s:", r.n, r.n == 1 ? "" : "s");
        for (size_t i = 0; i < r.n && i < 8; i++)
            strcat_printf2(out, size, " %02x", b[i]);
    }
}

static const char *proxy_type_name(int type)
{
    switch (type) {
    case PROXY_TYPE_HTTP: return "http";
    case PROXY_TYPE_SOCKS4: return "socks4";
    case PROXY_TYPE_SOCKS5: return "socks5";
    default: return "the";
    }
}

// Adds to a handshake's failure that the proxy speaks another protocol, or
// what it sent.
static void add_not_speaking(err_info *err, const reply_seen &r, int type, const net_conn *nc)
{
    static const char *const names[] = {"", "HTTP", "SOCKS4", "SOCKS5"};
    char what[128];
    describe_reply(r, type, nc, what, sizeof what);
    if (r.n == 0)
        err_add(err, ": %s", what);
    else if (starts_as(r, type))
        err_add(err, ": the proxy's reply was cut short after %zu byte%s%s", r.n, r.n == 1 ? "" : "s",
                r.closed ? " (it closed the connection)" : "");
    else
        err_add(err, ": the proxy does not speak %s: %s", names[type], what);
}

// Writes the whole request; false on an error or a time-out.
static bool send_all(net_conn *nc, const void *data, size_t len)
{
    return net_write(nc, data, len) == static_cast<ssize_t>(len);
}

// ---- HTTP CONNECT ----------------------------------------------------------------------------

// The status line of a refusal: the 12 bytes read, and for an HTTP reply the
// rest of its first line (bounded, within one read time-out), with its
// control characters escaped.
static void status_line(net_conn *nc, const char *head, bool http, char *out, size_t size)
{
    char raw[PROXY_STATUS_LINE_MAX];
    size_t n = 12;
    memcpy(raw, head, n);
    const uint64_t start = os_mono_ms();
    const uint64_t limit = static_cast<uint64_t>(nc->read_timeout > 0 ? nc->read_timeout : 0);
    while (http && n < sizeof raw - 1 && !memchr(raw, '\n', n) && os_mono_ms() - start <= limit &&
           net_read(nc, raw + n, 1) == 1)
        n++;
    size_t len = 0;
    while (len < n && raw[len] != '\r' && raw[len] != '\n')
        len++;
    str_escape_ctl(raw, len, out, size, STR_CTL_ALL);
}

static int proxy_http_read_reply(net_conn *nc, err_info *err, reply_seen *seen)
{
    char head[13] = {};
    ssize_t r = net_read(nc, head, 12);
    seen_take(seen, nc, head, r);
    if (r != 12) {
        LOGD("net_read ret=%d !=12 error\n", static_cast<int>(r));
        ERR_SET(err, VERR_GENERAL_FAILURE, "proxy recv len error");
        return -1;
    }
    if (head[9] != '2' || strncmp(head, "HTTP/", 5) != 0) {
        char line[PROXY_STATUS_LINE_MAX];
        const bool http = strncmp(head, "HTTP/", 5) == 0;
        status_line(nc, head, http, line, sizeof line);
        LOGD("net_read [%s] buf[9]=%c !=2 error\n", line, head[9]);
        if (!http)
            ERR_SET(err, VERR_GENERAL_FAILURE, "%s", READ_RETURN_ERROR);
        else if (!strncmp(head + 9, "407", 3) || !strncmp(head + 9, "401", 3))
            ERR_SET(err, VERR_GENERAL_FAILURE, "proxy user or pwd error");
        else
            ERR_SET(err, VERR_GENERAL_FAILURE, "proxy refused: %s", line);
        return -1;
    }
    LOGV("read last...\n");
    // The rest of the header, up to CR LF followed by LF or by CR LF; within
    // a size bound and one read time-out, so that a proxy that keeps
    // sending header bytes cannot hold the connect.
    const uint64_t start = os_mono_ms();
    const uint64_t limit = static_cast<uint64_t>(nc->read_timeout > 0 ? nc->read_timeout : 0);
    char tail[4] = {};
    for (size_t n = 0;; n++) {
        char c;
        if (n >= PROXY_HTTP_HEADER_MAX || net_read(nc, &c, 1) < 1 || os_mono_ms() - start > limit) {
            ERR_SET(err, VERR_GENERAL_FAILURE, "%s", READ_RETURN_ERROR);
            return -1;
        }
        memmove(tail, tail + 1, 3);
        tail[3] = c;
        if (!memcmp(tail + 1, "\r\n\n", 3) || !memcmp(tail, "\r\n\r\n", 4))
            break;
    }
    LOGV("proxy init ok!!\n");
    return 0;
}

int proxy_http_read_reply(net_conn *nc, err_info *err)
{
    return proxy_http_read_reply(nc, err, nullptr);
}

int proxy_http_init(net_conn *nc, const char *host, int port, const proxy_conf *pc, err_info *err)
{
    PL_CHECK(nc != NULL && host != NULL && pc != NULL, -1);
    char req[4096];
    // The same request with the credentials masked, for the log.
    char shown[4096];
    const char *fmt = str_is_ipv6_like(host) ? "CONNECT [%s]:%d HTTP/1.1\r\nHost: [%s]:%d\r\n"
                                              : "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n";
    auto fits_in = [](int r) { return r >= 0 && static_cast<size_t>(r) < sizeof req; };
    bool fits = fits_in(str_sprintf_s(req, sizeof req, fmt, host, port, host, port));
    str_safecopy_trunc(shown, sizeof shown, req);
    if (fits && pc->user[0]) {
        char cred[sizeof pc->user + sizeof pc->pwd + 2];
        str_sprintf_s2(cred, sizeof cred, "%s:%s", pc->user, pc->pwd);
        char b64[PL_BASE64_ENCODE_LEN(sizeof cred)];
        fits = str_base64_encode(cred, strlen(cred), b64, sizeof b64) >= 0 &&
               fits_in(strcat_printf(req, sizeof req, "Proxy-Authorization: Basic %s\r\n", b64));
        memset(cred, 0, sizeof cred);
        memset(b64, 0, sizeof b64);
        strcat_printf2(shown, sizeof shown, "Proxy-Authorization: Basic ***\r\n");
    }
    fits = fits && fits_in(strcat_printf(req, sizeof req, "\r\n"));
    if (!fits) {
        memset(req, 0, sizeof req);
        ERR_SET(err, VERR_INVALID_PARAMETER, "proxy request too long");
        return -1;
    }
    strcat_printf2(shown, sizeof shown, "\r\n");
    LOGV("[%s]", shown);
    const bool sent = send_all(nc, req, strlen(req));
    memset(req, 0, sizeof req);
    if (!sent) {
        ERR_SET(err, VERR_GENERAL_FAILURE, "proxy send error");
        return -1;
    }
    reply_seen seen = {};
    if (proxy_http_read_reply(nc, err, &seen) == 0)
        return 0;
    // A reply that was no HTTP one, or none at all: what answered instead.
    if (seen.n < 12 || strncmp(reinterpret_cast<const char *>(seen.head), "HTTP/", 5) != 0)
        add_not_speaking(err, seen, PROXY_TYPE_HTTP, nc);
    return -1;
}

// ---- SOCKS4 / SOCKS4a ----------------------------------------------------------------------------

static int proxy_sock4_read_reply(net_conn *nc, err_info *err, reply_seen *seen)
{
    unsigned char reply[8];
    ssize_t r = net_read(nc, reply, sizeof reply);
    seen_take(seen, nc, reply, r);
    if (r != 8 || reply[0] != 0 || reply[1] != 0x5A) {
        LOGD("ret=%d error\n", static_cast<int>(r));
        ERR_SET(err, VERR_GENERAL_FAILURE, "%s", READ_RETURN_ERROR);
        return -1;
    }
    return 0;
}

int proxy_sock4_read_reply(net_conn *nc, err_info *err)
{
    return proxy_sock4_read_reply(nc, err, nullptr);
}

int proxy_sock4_init(net_conn *nc, const char *host, int port, const proxy_conf *pc, err_info *err)
{
    PL_CHECK(nc != NULL && host != NULL && pc != NULL, -1);
    if (str_is_ipv6_like(host)) {
        ERR_SET(err, VERR_GENERAL_FAILURE, "SOCK4 does not support IPv6");
        return -1;
    }
    // Only IPv4 is asked for; a name without an IPv4 address here goes to
    // the proxy by name (SOCKS4a), as does one that resolves to the
    // broadcast address.
    os_ipaddr addr;
    os_ipaddr_clear(&addr);
    os_ipaddr_family_set(&addr, OS_IPADDR_IPV4);
    bool resolved = os_addrinfo_addr(host, &addr) == 1;
    if (resolved && os_ipaddr_family(&addr) != OS_IPADDR_IPV4) {
        ERR_SET(err, VERR_GENERAL_FAILURE, "SOCK4 does not support IPv6");
        return -1;
    }
    uint8_t ip[4] = {0, 0, 0, 1};
    bool socks4a = true;
    if (resolved) {
        memcpy(ip, os_ipaddr_ipv4(&addr)->addr, 4);
        socks4a = ip[0] == 255 && ip[1] == 255 && ip[2] == 255 && ip[3] == 255;
        if (socks4a)
            memcpy(ip, "\0\0\0\1", 4);
    }
    LOGV("hostaddr=%x\n", (unsigned)((ip[0] << 24) | (ip[1] << 16) | (ip[2] << 8) | ip[3]));
    unsigned char req[8 + sizeof pc->user + 1024 + 1];
    size_t n = 0;
    req[n++] = 4;
    req[n++] = 1;
    req[n++] = static_cast<unsigned char>((port >> 8) & 0xFF);
    req[n++] = static_cast<unsigned char>(port & 0xFF);
    memcpy(req + n, ip, 4);
    n += 4;
    const size_t ulen = strnlen(pc->user, sizeof pc->user - 1);
    memcpy(req + n, pc->user, ulen);
    n += ulen;
    req[n++] = 0;
    if (socks4a) {
        LOGV("use socks4a\n");
        const size_t hlen = strlen(host);
        if (hlen > 1023) {
            ERR_SET(err, VERR_INVALID_PARAMETER, "host name too long");
            return -1;
        }
        memcpy(req + n, host, hlen);
        n += hlen;
        req[n++] = 0;
    }
    if (!send_all(nc, req, n)) {
        ERR_SET(err, VERR_GENERAL_FAILURE, "proxy send error");
        return -1;
    }
    reply_seen seen = {};
    if (proxy_sock4_read_reply(nc, err, &seen) == 0)
        return 0;
    const unsigned char *b = seen.head;
    if (seen.n == 8 && b[0] == 0 && b[1] == 0x5B)
        err_add(err, ": the proxy refused the request, or could not connect to the target");
    else if (seen.n == 8 && b[0] == 0 && (b[1] == 0x5C || b[1] == 0x5D))
        err_add(err, ": the proxy wants the user confirmed by an identd on this host");
    else
        add_not_speaking(err, seen, PROXY_TYPE_SOCKS4, nc);
    return -1;
}

// ---- SOCKS5 --------------------------------------------------------------------------------------

enum {
    SOCKS5_NO_AUTH = 0,
    SOCKS5_USER_PWD = 2,
};

static int proxy_sock5_read_method(net_conn *nc, int with_user, int *method, err_info *err, reply_seen *seen)
{
    unsigned char b[2] = {};
    ssize_t r = net_read(nc, b, 2);
    seen_take(seen, nc, b, r);
    // Only a method that was offered is accepted.
    bool ok = r == 2 && b[0] == 5 && (b[1] == SOCKS5_NO_AUTH || (with_user && b[1] == SOCKS5_USER_PWD));
    if (!ok) {
        LOGD("nrbytes=%d buf[0]=0x%x buf[1]=0x%x error\n", static_cast<int>(r), b[0], b[1]);
        ERR_SET(err, VERR_INVALID_PARAMETER, "Proxy read return error");
        return -1;
    }
    if (method)
        *method = b[1];
    return 0;
}

int proxy_sock5_read_method(net_conn *nc, int with_user, int *method, err_info *err)
{
    return proxy_sock5_read_method(nc, with_user, method, err, nullptr);
}

// What a refused method choice means to the user.
static void add_method_refusal(err_info *err, const reply_seen &r, bool with_user, const net_conn *nc)
{
    if (r.n != 2 || r.head[0] != 5) {
        add_not_speaking(err, r, PROXY_TYPE_SOCKS5, nc);
    } else if (r.head[1] == SOCKS5_USER_PWD || (r.head[1] == 0xFF && !with_user)) {
        err_add(err, ": the proxy wants a user and password: give them in the proxy url "
                     "(socks5://user:password@host:port)");
    } else if (r.head[1] == 0xFF) {
        err_add(err, ": the proxy accepts neither no authentication nor a user and password");
    } else {
        err_add(err, ": the proxy chose authentication method %d, which was not offered", r.head[1]);
    }
}

int proxy_sock5_read_auth(net_conn *nc, err_info *err)
{
    unsigned char b[2] = {};
    ssize_t r = net_read(nc, b, 2);
    if (r != 2 || b[1] != 0) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "Proxy password or user name error");
        return -1;
    }
    return 0;
}

static int proxy_sock5_read_connect(net_conn *nc, err_info *err, reply_seen *seen)
{
    static const char *const reasons[] = {
        "General SOCKS server failure!",      "Connection not allowed by ruleset!",
        "Network unreachable!",               "Host unreachable!",
        "Connection refused!",                "TTL (packet time to live) expired!",
        "SOCKS Command not supported!",       "Address type not supported!",
    };
    unsigned char b[4] = {};
    ssize_t r = net_read(nc, b, 4);
    seen_take(seen, nc, b, r);
    if (r != 4) {
        ERR_SET(err, VERR_GENERAL_FAILURE, "%s", READ_RETURN_ERROR);
        return -1;
    }
    if (b[0] != 5 || b[1] != 0) {
        // The reply code names the reason whatever the version byte says.
        if (b[1] >= 1 && b[1] <= 8)
            ERR_SET(err, VERR_GENERAL_FAILURE, "%s", reasons[b[1] - 1]);
        else
            ERR_SET(err, VERR_GENERAL_FAILURE, "proxy unkown error: %d", b[1]);
        return -1;
    }
    // The bound address is read and dropped.
    unsigned char skip[256 + 2];
    size_t want;
    switch (b[3]) {
    case 1:
        want = 4 + 2;
        break;
    case 4:
        want = 16 + 2;
        break;
    case 3: {
        unsigned char len = 0;
        if (net_read(nc, &len, 1) != 1) {
            ERR_SET(err, VERR_GENERAL_FAILURE, "%s", READ_RETURN_ERROR);
            return -1;
        }
        want = static_cast<size_t>(len) + 2;
        break;
    }
    default:
        ERR_SET(err, VERR_GENERAL_FAILURE, "proxy unkown address type: %d", b[3]);
        return -1;
    }
    if (net_read(nc, skip, want) != static_cast<ssize_t>(want)) {
        if (seen)
            seen->tail_short = true;
        ERR_SET(err, VERR_GENERAL_FAILURE, "%s", READ_RETURN_ERROR);
        return -1;
    }
    return 0;
}

int proxy_sock5_read_connect(net_conn *nc, err_info *err)
{
    return proxy_sock5_read_connect(nc, err, nullptr);
}

// What a SOCKS5 reply code says of where the connect failed: at the proxy,
// or at the target the proxy connected to.
static void add_connect_refusal(err_info *err, const reply_seen &r, const net_conn *nc)
{
    static const char *const meanings[] = {
        "the proxy failed to connect to the target",
        "the proxy's rules do not allow a connection to the target",
        "the proxy has no route to the target's network",
        "the proxy cannot reach the target host",
        ("the target refused the connection the proxy made: the proxy was reached, but no server listens on the "
         "target's port"),
        "the target did not answer the proxy in time",
        "the proxy does not take this request",
        "the proxy does not take this request",
    };
    if (r.n == 4 && r.head[1] >= 1 && r.head[1] <= 8)
        err_add(err, ": %s", meanings[r.head[1] - 1]);
    else if (r.n < 4)
        add_not_speaking(err, r, PROXY_TYPE_SOCKS5, nc);
    else if (r.tail_short)
        err_add(err, ": the proxy's reply was cut short in its bound address");
}

int proxy_sock5_init(net_conn *nc, const char *host, int port, const proxy_conf *pc, err_info *err)
{
    PL_CHECK(nc != NULL && host != NULL && pc != NULL, -1);
    const bool with_user = pc->user[0] != '\0';
    const size_t ulen = strnlen(pc->user, sizeof pc->user);
    const size_t plen = strnlen(pc->pwd, sizeof pc->pwd);
    // One-byte length fields: a longer text would be cut and mean another one.
    if (ulen > 255 || plen > 255) {
        ERR_SET(err, VERR_INVALID_PARAMETER, "Proxy user name or password too long");
        return -1;
    }
    const unsigned char hello_user[] = {5, 2, SOCKS5_NO_AUTH, SOCKS5_USER_PWD};
    const unsigned char hello[] = {5, 1, SOCKS5_NO_AUTH};
    bool sent = with_user ? send_all(nc, hello_user, sizeof hello_user) : send_all(nc, hello, sizeof hello);
    if (!sent) {
        ERR_SET(err, VERR_GENERAL_FAILURE, "proxy send error");
        return -1;
    }
    int method = 0;
    reply_seen seen = {};
    if (proxy_sock5_read_method(nc, with_user, &method, err, &seen) != 0) {
        add_method_refusal(err, seen, with_user, nc);
        return -1;
    }
    if (method == SOCKS5_USER_PWD) {
        unsigned char auth[3 + 255 + 255];
        size_t n = 0;
        auth[n++] = 1;
        auth[n++] = static_cast<unsigned char>(ulen);
        memcpy(auth + n, pc->user, ulen);
        n += ulen;
        auth[n++] = static_cast<unsigned char>(plen);
        memcpy(auth + n, pc->pwd, plen);
        n += plen;
        sent = send_all(nc, auth, n);
        memset(auth, 0, sizeof auth);
        if (!sent) {
            ERR_SET(err, VERR_GENERAL_FAILURE, "proxy send error");
            return -1;
        }
        if (proxy_sock5_read_auth(nc, err) != 0)
            return -1;
    }
    unsigned char req[4 + 1 + 255 + 2];
    size_t n = 0;
    req[n++] = 5;
    req[n++] = 1;
    req[n++] = 0;
    os_ipv6 v6;
    if (os_ipaddr_is_ipv4_text(host)) {
        os_ipv4 v4;
        os_ipv4_cstr_set(&v4, host);
        req[n++] = 1;
        memcpy(req + n, v4.addr, 4);
        n += 4;
    } else if (os_ipv6_cstr_set(&v6, host)) {
        req[n++] = 4;
        memcpy(req + n, v6.addr, 16);
        n += 16;
    } else {
        const size_t hlen = strlen(host);
        if (hlen == 0 || hlen > 255) {
            // The length byte cannot name it: cut, it would name another host.
            ERR_SET(err, VERR_INVALID_PARAMETER, "host name too long for SOCKS5: %zu", hlen);
            return -1;
        }
        req[n++] = 3;
        req[n++] = static_cast<unsigned char>(hlen);
        memcpy(req + n, host, hlen);
        n += hlen;
    }
    req[n++] = static_cast<unsigned char>((port >> 8) & 0xFF);
    req[n++] = static_cast<unsigned char>(port & 0xFF);
    if (!send_all(nc, req, n)) {
        ERR_SET(err, VERR_GENERAL_FAILURE, "proxy send error");
        return -1;
    }
    seen = {};
    if (proxy_sock5_read_connect(nc, err, &seen) == 0)
        return 0;
    add_connect_refusal(err, seen, nc);
    return -1;
}

// ---- connecting through a proxy ----------------------------------------------------------------

os_socket proxy_tcp_connect(const char *host, int port, net_conn_opts *opts, err_info *err)
{
    PL_CHECK(host != NULL && opts != NULL, 0);
    LOGV("==>\n");
    proxy_conf *pc = &opts->proxy;
    const int type = pc->type;
    pc->type = PROXY_TYPE_NONE;
    os_socket s = sock_tcp_connect(pc->ip, pc->port, opts, err);
    pc->type = type;
    if (!s) {
        LOGD("connect proxy server %s:%d failed\n", pc->ip, pc->port);
        // The failure names the proxy: the target was never tried.
        if (err) {
            char why[ERR_INFO_MSG_SIZE];
            str_safecopy_trunc(why, sizeof why, err->msg);
            ERR_SET(err, err->code, "%s proxy %s:%d%s: %s", pc->proto[0] ? pc->proto : "the", pc->ip, pc->port,
                    pc->from_env ? " (http_proxy)" : "", why);
        }
        return 0;
    }
    LOGD("connect proxy ip=%s port=%d ok!\n", pc->ip, pc->port);
    net_conn nc;
    memset(&nc, 0, sizeof nc);
    nc.type = NET_SOCK_TYPE;
    nc.handle = s;
    nc.read_timeout = opts->connect_timeout;
    nc.write_timeout = opts->connect_timeout;
    nc.abort_hook = opts->abort_hook;
    int r;
    switch (type) {
    case PROXY_TYPE_HTTP:
        r = proxy_http_init(&nc, host, port, pc, err);
        break;
    case PROXY_TYPE_SOCKS4:
        r = proxy_sock4_init(&nc, host, port, pc, err);
        break;
    case PROXY_TYPE_SOCKS5:
        r = proxy_sock5_init(&nc, host, port, pc, err);
        break;
    default:
        ERR_SET(err, VERR_GENERAL_FAILURE, "Unsupported proxy type=%d", type);
        r = -1;
        break;
    }
    if (r != 0) {
        // Which proxy answered so, and for which target: a refusal may be
        // the proxy's own or the target's, and the user must tell them apart.
        char proxy[1100], target[1100];
        net_host_port(pc->ip, pc->port, proxy, sizeof proxy);
        net_host_port(host, port, target, sizeof target);
        err_add(err, " (%s proxy %s%s, target %s)", pc->proto[0] ? pc->proto : proxy_type_name(type), proxy,
                pc->from_env ? " of http_proxy" : "", target);
        sock_close(s);
        return 0;
    }
    return s;
}
