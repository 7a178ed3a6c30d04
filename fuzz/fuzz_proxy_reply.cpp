// Proxy replies: the readers of the HTTP CONNECT status line and header and
// of the SOCKS4 and SOCKS5 replies, fed any bytes through a memory
// connection. Each answers 0 or -1 with a reason, and accepts only what its
// protocol allows.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_quiet.h"
#include "libnet/net_sock.h"
#include "libnet/sock_proxy.h"
#include "libpal/comm/err_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size == 0)
        return 0;
    const uint8_t which = data[0];
    const uint8_t *reply = data + 1;
    const size_t n = size - 1;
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
