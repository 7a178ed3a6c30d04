// Socket addresses: a family, a port and an IPv4 address, an IPv6 address
// with its scope, or a unix-domain name; their text forms in both directions,
// comparisons and the IPv4 <-> IPv4-mapped IPv6 conversions. The socket layer
// (os/posix/os_socket) turns them into the kernel's address structures.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Least text buffer sizes.
#define OS_IPV4_CSTR_MAXN 16
#define OS_IPV6_CSTR_MAXN 60
#define OS_IPADDR_CSTR_MAXN 80
#define OS_UNIXADDR_CSTR_MAXN 108

// Family codes (low 7 bits of os_ipaddr.family); the socket layer takes the
// same codes.
enum {
    OS_IPADDR_NONE = 0,
    OS_IPADDR_IPV4 = 1,
    OS_IPADDR_IPV6 = 2,
    OS_IPADDR_UNIX = 3,
};
// Family bit: the address part holds an address.
#define OS_IPADDR_HAS_ADDR 0x80

// IPv4 address, network byte order (a.b.c.d in memory order).
typedef struct os_ipv4 {
    uint8_t addr[4];
} os_ipv4;

typedef struct os_ipv6 {
    uint32_t scope_id;
    uint8_t addr[16];  // network order
} os_ipv6;

// Unix-domain address: abstract names live in the kernel's abstract
// namespace (a leading NUL byte on the wire); others are paths.
typedef struct os_unixaddr {
    uint8_t abstract;
    char name[108];
} os_unixaddr;

typedef struct os_ipaddr {
    uint8_t family;   // low 7 bits: OS_IPADDR_*; OS_IPADDR_HAS_ADDR
    uint16_t port;    // host order; 0 for unix-domain addresses
    union {
        os_ipv4 ipv4;
        os_ipv6 ipv6;
        os_unixaddr un;
    };
} os_ipaddr;

// ---- IPv4 -------------------------------------------------------------------
void os_ipv4_clear(os_ipv4 *ipv4);
int os_ipv4_is_any(const os_ipv4 *ipv4);
int os_ipv4_is_loopback(const os_ipv4 *ipv4);
int os_ipv4_is_equal(const os_ipv4 *ipv4, const os_ipv4 *other);
// "%u.%u.%u.%u"; NULL when a pointer is NULL or maxn < OS_IPV4_CSTR_MAXN.
char *os_ipv4_cstr(const os_ipv4 *ipv4, char *data, size_t maxn);
// 1 when the text is a dotted quad (empty parts count as 0). out (may be
// NULL) receives what was parsed, also the partial value of a failed parse;
// never more than its four bytes.
int os_ipv4_cstr_set(os_ipv4 *out, const char *text);
// 1 when (network ^ address) & mask is 0, 0 when not, -1 when a text does not
// parse.
int os_ipv4_in_subnet(const char *addr, const char *mask, const char *network);

// ---- IPv6 -------------------------------------------------------------------
void os_ipv6_clear(os_ipv6 *ipv6);
int os_ipv6_is_any(const os_ipv6 *ipv6);
int os_ipv6_is_loopback(const os_ipv6 *ipv6);
int os_ipv6_is_linklocal(const os_ipv6 *ipv6);      // fe80::/10
int os_ipv6_is_sitelocal(const os_ipv6 *ipv6);      // fec0::/10
int os_ipv6_is_multicast(const os_ipv6 *ipv6);      // ff00::/8
int os_ipv6_is_mc_linklocal(const os_ipv6 *ipv6);   // ff02::/16 and the like
// Link-local (and link-local multicast) addresses compare their scope too.
int os_ipv6_is_equal(const os_ipv6 *ipv6, const os_ipv6 *other);
// Eight groups of four hex digits (no zero compression), "%<scope>" for a
// link-local address; NULL when a pointer is NULL or maxn < 60.
char *os_ipv6_cstr(const os_ipv6 *ipv6, char *data, size_t maxn);
// 1 parsed (out, when given, receives scope and bytes), 0 not.
int os_ipv6_cstr_set(os_ipv6 *out, const char *text);

// ---- Socket addresses -------------------------------------------------------
void os_ipaddr_clear(os_ipaddr *addr);
void os_ipaddr_copy(os_ipaddr *dst, const os_ipaddr *src);
void os_ipaddr_ip_clear(os_ipaddr *addr);
int os_ipaddr_ip_is_empty(const os_ipaddr *addr);
int os_ipaddr_is_empty(const os_ipaddr *addr);
int os_ipaddr_ip_is_any(const os_ipaddr *addr);
int os_ipaddr_ip_is_loopback(const os_ipaddr *addr);
int os_ipaddr_ip_is_equal(const os_ipaddr *addr, const os_ipaddr *other);
int os_ipaddr_is_equal(const os_ipaddr *addr, const os_ipaddr *other);
char *os_ipaddr_ip_cstr(const os_ipaddr *addr, char *data, size_t maxn);
// "a.b.c.d:port", "[v6]:port" or the unix name; NULL when maxn < 80.
char *os_ipaddr_cstr(const os_ipaddr *addr, char *data, size_t maxn);
// os_ipaddr_cstr cut at its last ':'.
char *os_ipaddr_host_cstr(const os_ipaddr *addr, char *data, size_t maxn);
// family 1 IPv4, 2 IPv6, 3 unix, other: IPv4 then IPv6. A NULL text sets the
// family without an address. addr NULL only validates.
int os_ipaddr_ip_cstr_set(os_ipaddr *addr, const char *text, int family);
int os_ipaddr_set(os_ipaddr *addr, const char *text, uint16_t port, int family);
int os_ipaddr_ip_bin_set(os_ipaddr *addr, const void *bytes, size_t len, int family);
int os_ipaddr_bin_set(os_ipaddr *addr, const void *bytes, size_t len, int family);
void os_ipaddr_ip_set(os_ipaddr *dst, const os_ipaddr *src);
void os_ipaddr_ipv4_set(os_ipaddr *addr, const os_ipv4 *ipv4);
void os_ipaddr_ipv6_set(os_ipaddr *addr, const os_ipv6 *ipv6);
void os_ipaddr_unix_set(os_ipaddr *addr, const os_unixaddr *un);
int os_ipaddr_unix_set_cstr(os_ipaddr *addr, const char *text, int abstract);
// Pointers into the address; the IPv4 and IPv6 forms convert an IPv4-mapped
// address in place.
os_ipv4 *os_ipaddr_ipv4(os_ipaddr *addr);
os_ipv6 *os_ipaddr_ipv6(os_ipaddr *addr);
os_unixaddr *os_ipaddr_unix(os_ipaddr *addr);
int os_ipaddr_family(const os_ipaddr *addr);
void os_ipaddr_family_set(os_ipaddr *addr, int family);
uint16_t os_ipaddr_port(const os_ipaddr *addr);
void os_ipaddr_port_set(os_ipaddr *addr, uint16_t port);
// 1 and the IPv4 address for ::ffff:a.b.c.d, else 0.
int os_ipaddr_ipv6_to_ipv4(const os_ipv6 *ipv6, os_ipv4 *ipv4);
int os_ipaddr_is_ipv4_text(const char *text);
int os_ipaddr_is_ipv6_text(const char *text);

// Unix-domain names (implemented by the socket layer).
void os_unixaddr_clear(os_unixaddr *un);
int os_unixaddr_is_abstract(const os_unixaddr *un);
int os_unixaddr_is_equal(const os_unixaddr *un, const os_unixaddr *other);
char *os_unixaddr_cstr(const os_unixaddr *un, char *data, size_t maxn);
int os_unixaddr_cstr_set(os_unixaddr *un, const char *text, int abstract);
char *os_unixaddr_copy(const char *text, char *data, size_t maxn);
