// Socket addresses: family, port and address part, their comparisons and
// text forms.
#include <string.h>

#include "libpal/network/ipaddr.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/network/ipaddr"

static int fam(const os_ipaddr *a)
{
    return a->family & 0x7f;
}

static bool has_addr(const os_ipaddr *a)
{
    return (a->family & OS_IPADDR_HAS_ADDR) != 0;
}

void os_ipaddr_clear(os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", );
    addr->family = 0;
    addr->port = 0;
}

void os_ipaddr_copy(os_ipaddr *dst, const os_ipaddr *src)
{
    PL_CHECK(dst && src, );
    if (!has_addr(src)) {
        dst->port = src->port;
        dst->family = (uint8_t)((dst->family & OS_IPADDR_HAS_ADDR) | fam(src));
    } else if (fam(src) == OS_IPADDR_IPV4) {
        dst->port = src->port;
        dst->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_IPV4;
        dst->ipv4 = src->ipv4;
    } else {
        *dst = *src;
    }
}

void os_ipaddr_ip_clear(os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", );
    addr->family &= (uint8_t)~OS_IPADDR_HAS_ADDR;
}

int os_ipaddr_ip_is_empty(const os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", 1);
    return !has_addr(addr);
}

int os_ipaddr_is_empty(const os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", 1);
    return !has_addr(addr);
}

int os_ipaddr_ip_is_any(const os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", 1);
    if (!has_addr(addr))
        return 1;
    switch (fam(addr)) {
    case OS_IPADDR_IPV4: return os_ipv4_is_any(&addr->ipv4);
    case OS_IPADDR_IPV6: return os_ipv6_is_any(&addr->ipv6);
    case OS_IPADDR_UNIX: return 0;
    default: return 1;
    }
}

int os_ipaddr_ip_is_loopback(const os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", 1);
    switch (fam(addr)) {
    case OS_IPADDR_IPV4: return os_ipv4_is_loopback(&addr->ipv4);
    case OS_IPADDR_IPV6: return os_ipv6_is_loopback(&addr->ipv6);
    default: return 0;
    }
}

int os_ipaddr_ipv6_to_ipv4(const os_ipv6 *ipv6, os_ipv4 *ipv4)
{
    PL_CHECK_FATAL(ipv6 && ipv4);
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(ipv6->addr, prefix, 12) != 0)
        return 0;
    memcpy(ipv4->addr, ipv6->addr + 12, 4);
    return 1;
}

static void v4_to_mapped(const os_ipv4 *v4, os_ipv6 *v6)
{
    uint8_t b[4];
    memcpy(b, v4->addr, 4);  // the two overlap inside an os_ipaddr
    memset(v6, 0, sizeof *v6);
    v6->addr[10] = v6->addr[11] = 0xff;
    memcpy(v6->addr + 12, b, 4);
}

static int v4_v6_equal(const os_ipv4 *v4, const os_ipv6 *v6)
{
    os_ipv4 m;
    return os_ipaddr_ipv6_to_ipv4(v6, &m) && os_ipv4_is_equal(&m, v4);
}

int os_ipaddr_ip_is_equal(const os_ipaddr *addr, const os_ipaddr *other)
{
    PL_CHECK_TXT(addr && other, "ipaddr && other", 0);
    if (!has_addr(addr) && !has_addr(other))
        return 1;
    if (!has_addr(addr) || !has_addr(other))
        return 0;
    int a = fam(addr), b = fam(other);
    if (a == b) {
        switch (a) {
        case OS_IPADDR_IPV4: return os_ipv4_is_equal(&addr->ipv4, &other->ipv4);
        case OS_IPADDR_IPV6: return os_ipv6_is_equal(&addr->ipv6, &other->ipv6);
        case OS_IPADDR_UNIX: return os_unixaddr_is_equal(&addr->un, &other->un);
        default: break;
        }
    } else if ((a == OS_IPADDR_UNIX && (b == OS_IPADDR_IPV4 || b == OS_IPADDR_IPV6)) ||
               (b == OS_IPADDR_UNIX && (a == OS_IPADDR_IPV4 || a == OS_IPADDR_IPV6))) {
        return 0;
    } else if (a == OS_IPADDR_IPV4 && b == OS_IPADDR_IPV6) {
        return v4_v6_equal(&addr->ipv4, &other->ipv6);
    } else if (a == OS_IPADDR_IPV6 && b == OS_IPADDR_IPV4) {
        return v4_v6_equal(&other->ipv4, &addr->ipv6);
    }
    PL_CHECK_FATAL_TXT(false, "0");
    return 0;
}

int os_ipaddr_is_equal(const os_ipaddr *addr, const os_ipaddr *other)
{
    PL_CHECK_TXT(addr && other, "ipaddr && other", 0);
    return addr->port == other->port && os_ipaddr_ip_is_equal(addr, other);
}

char *os_ipaddr_ip_cstr(const os_ipaddr *addr, char *data, size_t maxn)
{
    PL_CHECK_TXT(addr && data && maxn, "ipaddr && data && maxn", nullptr);
    int f = fam(addr);
    if (!has_addr(addr)) {
        switch (f) {
        case OS_IPADDR_IPV4:
            PL_CHECK_FATAL(maxn >= OS_IPV4_CSTR_MAXN);
            return strcpy(data, "0.0.0.0");
        case OS_IPADDR_IPV6:
            PL_CHECK_FATAL(maxn >= OS_IPV6_CSTR_MAXN);
            return strcpy(data, "::");
        case OS_IPADDR_UNIX:
            PL_CHECK_FATAL(maxn >= OS_UNIXADDR_CSTR_MAXN);
            data[0] = '\0';
            return data;
        default: break;
        }
    } else {
        switch (f) {
        case OS_IPADDR_IPV4: return os_ipv4_cstr(&addr->ipv4, data, maxn);
        case OS_IPADDR_IPV6: return os_ipv6_cstr(&addr->ipv6, data, maxn);
        case OS_IPADDR_UNIX: return os_unixaddr_cstr(&addr->un, data, maxn);
        default: break;
        }
    }
    PL_CHECK_FATAL_TXT(false, "0");
    return nullptr;
}

char *os_ipaddr_cstr(const os_ipaddr *addr, char *data, size_t maxn)
{
    PL_CHECK_TXT(addr && data && maxn >= OS_IPADDR_CSTR_MAXN, "ipaddr && data && maxn >= OS_IPADDR_CSTR_MAXN", nullptr);
    if (!has_addr(addr))
        return strcpy(data, "0.0.0.0:0");
    if (fam(addr) == OS_IPADDR_UNIX) {
        PL_CHECK(maxn >= OS_UNIXADDR_CSTR_MAXN, nullptr);
        return os_unixaddr_cstr(&addr->un, data, maxn);
    }
    char ip[OS_IPV6_CSTR_MAXN];
    if (!os_ipaddr_ip_cstr(addr, ip, sizeof ip))
        return nullptr;
    bool v6 = fam(addr) == OS_IPADDR_IPV6;
    str_sprintf_s(data, maxn - 1, "%s%s%s:%u", v6 ? "[" : "", ip, v6 ? "]" : "", addr->port);
    data[maxn - 1] = '\0';
    return data;
}

char *os_ipaddr_host_cstr(const os_ipaddr *addr, char *data, size_t maxn)
{
    if (!os_ipaddr_cstr(addr, data, maxn))
        return nullptr;
    if (char *colon = strrchr(data, ':'))
        *colon = '\0';
    return data;
}

// Parses text as the family asks; fills tmp's address part and family.
static int parse_ip(const char *text, int family, os_ipaddr *tmp)
{
    switch (family) {
    case OS_IPADDR_IPV4:
        tmp->family = OS_IPADDR_IPV4;
        return os_ipv4_cstr_set(&tmp->ipv4, text);
    case OS_IPADDR_IPV6:
        tmp->family = OS_IPADDR_IPV6;
        return os_ipv6_cstr_set(&tmp->ipv6, text);
    case OS_IPADDR_UNIX:
        tmp->family = OS_IPADDR_UNIX;
        return os_unixaddr_cstr_set(&tmp->un, text, 0);
    default:
        if (parse_ip(text, OS_IPADDR_IPV4, tmp))
            return 1;
        return parse_ip(text, OS_IPADDR_IPV6, tmp);
    }
}

int os_ipaddr_ip_cstr_set(os_ipaddr *addr, const char *text, int family)
{
    if (!text) {
        PL_CHECK_FATAL(addr);
        addr->family = (uint8_t)(family & 0x7f);
        return 1;
    }
    os_ipaddr tmp;
    memset(&tmp, 0, sizeof tmp);
    if (!parse_ip(text, family, &tmp))
        return 0;
    if (addr) {
        tmp.family |= OS_IPADDR_HAS_ADDR;
        tmp.port = addr->port;
        os_ipaddr_copy(addr, &tmp);
    }
    return 1;
}

int os_ipaddr_set(os_ipaddr *addr, const char *text, uint16_t port, int family)
{
    PL_CHECK_TXT(addr, "ipaddr", 0);
    addr->port = family == OS_IPADDR_UNIX ? 0 : port;
    return os_ipaddr_ip_cstr_set(addr, text, family);
}

int os_ipaddr_ip_bin_set(os_ipaddr *addr, const void *bytes, size_t len, int family)
{
    if (!bytes)
        return os_ipaddr_ip_cstr_set(addr, nullptr, family);
    os_ipaddr tmp;
    memset(&tmp, 0, sizeof tmp);
    if (family == OS_IPADDR_IPV4 && len == 4)
        memcpy(tmp.ipv4.addr, bytes, 4);
    else if (family == OS_IPADDR_IPV6 && len == 16)
        memcpy(tmp.ipv6.addr, bytes, 16);
    else
        return 0;
    if (addr) {
        tmp.family = (uint8_t)(OS_IPADDR_HAS_ADDR | family);
        tmp.port = addr->port;
        os_ipaddr_copy(addr, &tmp);
    }
    return 1;
}

int os_ipaddr_bin_set(os_ipaddr *addr, const void *bytes, size_t len, int family)
{
    PL_CHECK_TXT(addr, "ipaddr", 0);
    return os_ipaddr_ip_bin_set(addr, bytes, len, family);
}

void os_ipaddr_ipv4_set(os_ipaddr *addr, const os_ipv4 *ipv4)
{
    PL_CHECK_TXT(addr, "ipaddr", );
    if (!ipv4) {
        addr->family &= (uint8_t)~OS_IPADDR_HAS_ADDR;
        return;
    }
    os_ipv4 v = *ipv4;
    addr->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_IPV4;
    addr->ipv4 = v;
}

void os_ipaddr_ipv6_set(os_ipaddr *addr, const os_ipv6 *ipv6)
{
    PL_CHECK_TXT(addr && ipv6, "ipaddr && ipv6", );
    os_ipv6 v = *ipv6;
    addr->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_IPV6;
    addr->ipv6 = v;
}

void os_ipaddr_unix_set(os_ipaddr *addr, const os_unixaddr *un)
{
    PL_CHECK_TXT(addr && un, "ipaddr && un", );
    os_unixaddr v = *un;
    addr->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_UNIX;
    addr->un = v;
}

int os_ipaddr_unix_set_cstr(os_ipaddr *addr, const char *text, int abstract)
{
    PL_CHECK_TXT(addr, "ipaddr", 0);
    os_unixaddr un;
    if (!os_unixaddr_cstr_set(&un, text, abstract))
        return 0;
    os_ipaddr_unix_set(addr, &un);
    return 1;
}

void os_ipaddr_ip_set(os_ipaddr *dst, const os_ipaddr *src)
{
    PL_CHECK(dst, );
    if (!src) {
        dst->family &= (uint8_t)~OS_IPADDR_HAS_ADDR;
        return;
    }
    switch (fam(src)) {
    case OS_IPADDR_IPV4: os_ipaddr_ipv4_set(dst, &src->ipv4); break;
    case OS_IPADDR_IPV6: os_ipaddr_ipv6_set(dst, &src->ipv6); break;
    case OS_IPADDR_UNIX: os_ipaddr_unix_set(dst, &src->un); break;
    default: PL_CHECK_FATAL_TXT(false, "0");
    }
}

os_ipv4 *os_ipaddr_ipv4(os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", nullptr);
    if (!has_addr(addr))
        return nullptr;
    switch (fam(addr)) {
    case OS_IPADDR_IPV4: return &addr->ipv4;
    case OS_IPADDR_IPV6: {
        os_ipv4 v4;
        if (!os_ipaddr_ipv6_to_ipv4(&addr->ipv6, &v4))
            return nullptr;
        addr->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_IPV4;
        addr->ipv4 = v4;
        return &addr->ipv4;
    }
    case OS_IPADDR_UNIX: return nullptr;
    default: PL_CHECK_FATAL_TXT(false, "0");
    }
    return nullptr;
}

os_ipv6 *os_ipaddr_ipv6(os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", nullptr);
    if (!has_addr(addr))
        return nullptr;
    switch (fam(addr)) {
    case OS_IPADDR_IPV6: return &addr->ipv6;
    case OS_IPADDR_IPV4:
        v4_to_mapped(&addr->ipv4, &addr->ipv6);
        addr->family = OS_IPADDR_HAS_ADDR | OS_IPADDR_IPV6;
        return &addr->ipv6;
    case OS_IPADDR_UNIX: return nullptr;
    default: PL_CHECK_FATAL_TXT(false, "0");
    }
    return nullptr;
}

os_unixaddr *os_ipaddr_unix(os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", nullptr);
    return has_addr(addr) && fam(addr) == OS_IPADDR_UNIX ? &addr->un : nullptr;
}

int os_ipaddr_family(const os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", 0);
    return fam(addr);
}

void os_ipaddr_family_set(os_ipaddr *addr, int family)
{
    PL_CHECK_TXT(addr, "ipaddr", );
    family &= 0x7f;
    if (family == OS_IPADDR_NONE) {
        addr->family = 0;
        return;
    }
    int old = fam(addr);
    bool old_ip = old == OS_IPADDR_IPV4 || old == OS_IPADDR_IPV6;
    bool new_ip = family == OS_IPADDR_IPV4 || family == OS_IPADDR_IPV6;
    PL_CHECK_FATAL_TXT(!((old == OS_IPADDR_UNIX && new_ip) || (old_ip && family == OS_IPADDR_UNIX)), "0");
    if (old == OS_IPADDR_IPV4 && family == OS_IPADDR_IPV6)
        v4_to_mapped(&addr->ipv4, &addr->ipv6);
    addr->family = (uint8_t)((addr->family & OS_IPADDR_HAS_ADDR) | family);
}

uint16_t os_ipaddr_port(const os_ipaddr *addr)
{
    PL_CHECK_TXT(addr, "ipaddr", 0);
    return addr->port;
}

void os_ipaddr_port_set(os_ipaddr *addr, uint16_t port)
{
    PL_CHECK_TXT(addr, "ipaddr", );
    addr->port = port;
}

int os_ipaddr_is_ipv4_text(const char *text)
{
    return os_ipv4_cstr_set(nullptr, text);
}

int os_ipaddr_is_ipv6_text(const char *text)
{
    return os_ipv6_cstr_set(nullptr, text);
}
