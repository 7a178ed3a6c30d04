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

int proxy_http_read_reply(net_conn *nc, err_info *err)
{
    char head[13] = {};
    ssize_t r = net_read(nc, head, 12);
    if (r != 12) {
        LOGE("net_read ret=%d !=12 error\n", static_cast<int>(r));
        ERR_SET(err, VERR_GENERAL_FAILURE, "proxy recv len error");
        return -1;
    }
    if (head[9] != '2' || strncmp(head, "HTTP/", 5) != 0) {
        char line[PROXY_STATUS_LINE_MAX];
        const bool http = strncmp(head, "HTTP/", 5) == 0;
        status_line(nc, head, http, line, sizeof line);
        LOGE("net_read [%s] buf[9]=%c !=2 error\n", line, head[9]);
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
    return proxy_http_read_reply(nc, err);
}

// ---- SOCKS4 / SOCKS4a ----------------------------------------------------------------------------

int proxy_sock4_read_reply(net_conn *nc, err_info *err)
{
    unsigned char reply[8];
    ssize_t r = net_read(nc, reply, sizeof reply);
    if (r != 8 || reply[0] != 0 || reply[1] != 0x5A) {
        LOGE("ret=%d error\n", static_cast<int>(r));
        ERR_SET(err, VERR_GENERAL_FAILURE, "%s", READ_RETURN_ERROR);
        return -1;
    }
    return 0;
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
    return proxy_sock4_read_reply(nc, err);
}

// ---- SOCKS5 --------------------------------------------------------------------------------------

enum {
    SOCKS5_NO_AUTH = 0,
    SOCKS5_USER_PWD = 2,
};

int proxy_sock5_read_method(net_conn *nc, int with_user, int *method, err_info *err)
{
    unsigned char b[2] = {};
    ssize_t r = net_read(nc, b, 2);
    // Only a method that was offered is accepted.
    bool ok = r == 2 && b[0] == 5 && (b[1] == SOCKS5_NO_AUTH || (with_user && b[1] == SOCKS5_USER_PWD));
    if (!ok) {
        LOGE("nrbytes=%d buf[0]=0x%x buf[1]=0x%x error\n", static_cast<int>(r), b[0], b[1]);
        ERR_SET(err, VERR_INVALID_PARAMETER, "Proxy read return error");
        return -1;
    }
    if (method)
        *method = b[1];
    return 0;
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

int proxy_sock5_read_connect(net_conn *nc, err_info *err)
{
    static const char *const reasons[] = {
        "General SOCKS server failure!",      "Connection not allowed by ruleset!",
        "Network unreachable!",               "Host unreachable!",
        "Connection refused!",                "TTL (packet time to live) expired!",
        "SOCKS Command not supported!",       "Address type not supported!",
    };
    unsigned char b[4] = {};
    ssize_t r = net_read(nc, b, 4);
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
        ERR_SET(err, VERR_GENERAL_FAILURE, "%s", READ_RETURN_ERROR);
        return -1;
    }
    return 0;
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
    if (proxy_sock5_read_method(nc, with_user, &method, err) != 0)
        return -1;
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
    return proxy_sock5_read_connect(nc, err);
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
        sock_close(s);
        return 0;
    }
    return s;
}
