// IPv6 address values and their text forms.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "libpal/network/ipaddr.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/network/ipv6"

void os_ipv6_clear(os_ipv6 *ipv6)
{
    PL_CHECK(ipv6, );
    memset(ipv6, 0, sizeof *ipv6);
}

int os_ipv6_is_any(const os_ipv6 *ipv6)
{
    PL_CHECK(ipv6, 1);
    for (uint8_t b : ipv6->addr)
        if (b)
            return 0;
    return 1;
}

int os_ipv6_is_loopback(const os_ipv6 *ipv6)
{
    PL_CHECK(ipv6, 1);
    for (int i = 0; i < 15; i++)
        if (ipv6->addr[i])
            return 0;
    return ipv6->addr[15] == 1;
}

int os_ipv6_is_linklocal(const os_ipv6 *ipv6)
{
    PL_CHECK(ipv6, 1);
    return ipv6->addr[0] == 0xfe && (ipv6->addr[1] & 0xc0) == 0x80;
}

int os_ipv6_is_sitelocal(const os_ipv6 *ipv6)
{
    PL_CHECK(ipv6, 1);
    // fec0::/10: the first byte belongs to the prefix as well.
    return ipv6->addr[0] == 0xfe && (ipv6->addr[1] & 0xc0) == 0xc0;
}

int os_ipv6_is_multicast(const os_ipv6 *ipv6)
{
    PL_CHECK(ipv6, 1);
    return ipv6->addr[0] == 0xff;
}

int os_ipv6_is_mc_linklocal(const os_ipv6 *ipv6)
{
    PL_CHECK(ipv6, 1);
    return ipv6->addr[0] == 0xff && (ipv6->addr[1] & 0x0f) == 2;
}

static bool has_scope(const os_ipv6 *ipv6)
{
    return os_ipv6_is_linklocal(ipv6) || os_ipv6_is_mc_linklocal(ipv6);
}

int os_ipv6_is_equal(const os_ipv6 *ipv6, const os_ipv6 *other)
{
    PL_CHECK(ipv6 && other, 0);
    if (has_scope(ipv6) && ipv6->scope_id != other->scope_id)
        return 0;
    return memcmp(ipv6->addr, other->addr, 16) == 0;
}

char *os_ipv6_cstr(const os_ipv6 *ipv6, char *data, size_t maxn)
{
    PL_CHECK(ipv6 && data && maxn >= OS_IPV6_CSTR_MAXN, nullptr);
    char scope[16] = "";
    if (has_scope(ipv6))
        str_sprintf_s(scope, sizeof scope, "%%%u", ipv6->scope_id);
    const uint8_t *a = ipv6->addr;
    auto g = [a](int i) { return (unsigned)(a[2 * i] << 8 | a[2 * i + 1]); };
    str_sprintf_s(data, maxn - 1, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x%s", g(0), g(1), g(2), g(3),
                  g(4), g(5), g(6), g(7), scope);
    data[maxn - 1] = '\0';
    return data;
}

static int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int os_ipv6_cstr_set(os_ipv6 *out, const char *text)
{
    if (!text)
        return 0;
    os_ipv4 v4;
    if (strncasecmp(text, "::ffff:", 7) == 0 && os_ipv4_cstr_set(&v4, text + 7)) {
        if (out) {
            memset(out->addr, 0, 10);
            out->addr[10] = out->addr[11] = 0xff;
            memcpy(out->addr + 12, v4.addr, 4);
        }
        return 1;
    }
    if (strncmp(text, "::", 2) == 0 && os_ipv4_cstr_set(&v4, text + 2)) {
        if (out) {
            memset(out->addr, 0, 12);
            memcpy(out->addr + 12, v4.addr, 4);
        }
        return 1;
    }

    uint16_t before[8], after[8];
    int nb = 0, na = 0;
    bool gap = false;
    const char *p = text;
    if (p[0] == ':' && p[1] == ':') {
        gap = true;
        p += 2;
        if (*p == ':')
            return 0;
    }
    while (*p && *p != '%') {
        unsigned val = 0;
        int nd = 0;
        int h;
        while ((h = hexval(*p)) >= 0) {
            val = val << 4 | (unsigned)h;
            if (val >= 0x10000)
                return 0;
            nd++;
            p++;
        }
        if (nd == 0 || nb + na >= 8)
            return 0;
        (gap ? after[na++] : before[nb++]) = (uint16_t)val;
        if (*p == ':') {
            p++;
            if (*p == ':') {
                if (gap)
                    return 0;
                gap = true;
                p++;
                if (*p == ':')
                    return 0;
            } else if (*p == '\0' || *p == '%') {
                return 0;  // a trailing single colon
            }
        } else if (*p != '\0' && *p != '%') {
            return 0;
        }
    }
    int total = nb + na;
    if (gap ? total > 7 : total != 8)
        return 0;
    uint32_t scope = 0;
    if (*p == '%') {
        const char *s = p + 1;
        if (!*s)
            return 0;
        if (isdigit((unsigned char)*s))
            scope = (uint32_t)str_atoi(s);
    }
    if (out) {
        uint16_t groups[8] = {0};
        for (int i = 0; i < nb; i++)
            groups[i] = before[i];
        for (int i = 0; i < na; i++)
            groups[8 - na + i] = after[i];
        for (int i = 0; i < 8; i++) {
            out->addr[2 * i] = (uint8_t)(groups[i] >> 8);
            out->addr[2 * i + 1] = (uint8_t)groups[i];
        }
        out->scope_id = scope;
    }
    return 1;
}
