// IPv4 address values and their dotted text form.
#include <stdio.h>
#include <string.h>

#include "libpal/network/ipaddr.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/network/ipv4"

void os_ipv4_clear(os_ipv4 *ipv4)
{
    PL_CHECK(ipv4, );
    memset(ipv4->addr, 0, sizeof ipv4->addr);
}

int os_ipv4_is_any(const os_ipv4 *ipv4)
{
    PL_CHECK(ipv4, 1);
    return !(ipv4->addr[0] | ipv4->addr[1] | ipv4->addr[2] | ipv4->addr[3]);
}

int os_ipv4_is_loopback(const os_ipv4 *ipv4)
{
    PL_CHECK(ipv4, 0);
    return ipv4->addr[0] == 127 && ipv4->addr[1] == 0 && ipv4->addr[2] == 0 && ipv4->addr[3] == 1;
}

int os_ipv4_is_equal(const os_ipv4 *ipv4, const os_ipv4 *other)
{
    PL_CHECK(ipv4 && other, 0);
    return memcmp(ipv4->addr, other->addr, 4) == 0;
}

char *os_ipv4_cstr(const os_ipv4 *ipv4, char *data, size_t maxn)
{
    PL_CHECK(ipv4 && data && maxn >= OS_IPV4_CSTR_MAXN, nullptr);
    snprintf(data, maxn, "%u.%u.%u.%u", ipv4->addr[0], ipv4->addr[1], ipv4->addr[2], ipv4->addr[3]);
    return data;
}

int os_ipv4_cstr_set(os_ipv4 *out, const char *text)
{
    uint8_t b[4] = {0, 0, 0, 0};
    unsigned val = 0;
    int idx = 0;
    bool ok = text != nullptr;
    for (const char *p = text; ok && *p; p++) {
        if (*p >= '0' && *p <= '9') {
            if (val >= 256)
                ok = false;
            else
                val = val * 10 + (unsigned)(*p - '0');
        } else if (*p == '.') {
            if (val >= 256) {
                ok = false;
            } else {
                b[idx++] = (uint8_t)val;
                val = 0;
                // A fourth dot announces a fifth part: refuse it before
                // any byte beyond the fourth is touched.
                if (idx == 4)
                    ok = false;
            }
        } else {
            ok = false;
        }
    }
    if (ok) {
        if (val >= 256)
            ok = false;
        else
            b[idx++] = (uint8_t)val;
    }
    if (out)
        memcpy(out->addr, b, 4);
    return ok && idx == 4;
}

int os_ipv4_in_subnet(const char *addr, const char *mask, const char *network)
{
    os_ipv4 a, m, n;
    if (!os_ipv4_cstr_set(&a, addr) || !os_ipv4_cstr_set(&m, mask) || !os_ipv4_cstr_set(&n, network))
        return -1;
    for (int i = 0; i < 4; i++)
        if ((n.addr[i] ^ a.addr[i]) & m.addr[i])
            return 0;
    return 1;
}
