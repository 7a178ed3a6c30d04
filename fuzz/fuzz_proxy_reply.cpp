// Proxy replies: the readers of the HTTP CONNECT status line and header and
// of the SOCKS4 and SOCKS5 replies, fed any bytes through a memory
// connection. Each answers 0 or -1 with a reason, and accepts only what its
// protocol allows. The whole handshakes, whose failures add what the reply
// meant (another protocol, a cut, the bytes themselves), run on the same
// bytes waiting in a socket pair: a refusal is one line of printable text.
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_quiet.h"
#include "libnet/net_sock.h"
#include "libnet/sock_proxy.h"
#include "libpal/comm/err_info.h"

// A handshake of the proxy type (which % 3) against the bytes: 0, or -1
// with a reason that holds no control character.
static void handshake(uint8_t which, const uint8_t *reply, size_t n)
{
    static bool once = (signal(SIGPIPE, SIG_IGN), true);
    (void)once;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    const ssize_t w = send(sv[1], reply, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0)
        shutdown(sv[1], SHUT_WR);
    net_conn nc = {};
    nc.type = NET_SOCK_TYPE;
    nc.handle = (uintptr_t)sv[0] + 1;
    nc.read_timeout = 50;
    nc.write_timeout = 50;
    proxy_conf pc = {};
    strcpy(pc.ip, "127.0.0.1");
    pc.port = 1080;
    if (which & 0x10) {
        strcpy(pc.user, "u");
        strcpy(pc.pwd, "p");
    }
    err_info e = {};
    int r;
    switch (which % 3) {
    case 0: r = proxy_http_init(&nc, "target.example", 6688, &pc, &e); break;
    case 1: r = proxy_sock4_init(&nc, "10.0.0.1", 6688, &pc, &e); break;
    default: r = proxy_sock5_init(&nc, "target.example", 6688, &pc, &e); break;
    }
    if (r != 0 && (r > 0 || e.msg[0] == '\0'))
        abort();
    for (const char *p = e.msg; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7F)
            abort();
    net_close(&nc);
    close(sv[1]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size == 0)
        return 0;
    const uint8_t which = data[0];
    const uint8_t *reply = data + 1;
    const size_t n = size - 1;
    if (which & 0x80) {
        handshake(which, reply, n);
        return 0;
    }
    net_conn nc = {};
    err_info e = {};
    if (net_open3(&nc, "net://mem", nullptr, &e) != 0)
        return 0;
    nc.read_timeout = 60000;
    if (n && net_write(&nc, reply, n) != (ssize_t)n)
        abort();
    int r = -1;
    int method = -1;
    switch (which % 5) {
    case 0:
        r = proxy_http_read_reply(&nc, &e);
        if (r == 0 && (n < 12 || memcmp(reply, "HTTP/", 5) != 0 || reply[9] != '2'))
            abort();
        break;
    case 1:
        r = proxy_sock4_read_reply(&nc, &e);
        if (r == 0 && (n < 8 || reply[0] != 0 || reply[1] != 0x5A))
            abort();
        break;
    case 2: {
        const int with_user = (which >> 3) & 1;
        r = proxy_sock5_read_method(&nc, with_user, &method, &e);
        // Only a method that was offered.
        if (r == 0 && (n < 2 || reply[0] != 5 || !(method == 0 || (with_user && method == 2))))
            abort();
        break;
    }
    case 3:
        r = proxy_sock5_read_auth(&nc, &e);
        if (r == 0 && (n < 2 || reply[1] != 0))
            abort();
        break;
    case 4:
        r = proxy_sock5_read_connect(&nc, &e);
        if (r == 0 && (n < 4 || reply[0] != 5 || reply[1] != 0))
            abort();
        break;
    }
    if (r != 0 && (r != -1 || e.code == 0 || e.msg[0] == '\0'))
        abort();
    net_close(&nc);
    return 0;
}
