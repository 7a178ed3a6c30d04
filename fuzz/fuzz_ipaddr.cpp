// Address texts: IPv4, IPv6 and socket-address parsing over arbitrary
// texts into exactly sized objects, printing what parsed and parsing the
// printed text back (it must give the same address).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_quiet.h"
#include "libpal/env/os_mem.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/os_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    std::string s(reinterpret_cast<const char *>(data), size);
    const char *text = s.c_str();

    auto *v4 = static_cast<os_ipv4 *>(os_malloc(sizeof(os_ipv4)));
    auto *v6 = static_cast<os_ipv6 *>(os_malloc(sizeof(os_ipv6)));
    if (v4 && os_ipv4_cstr_set(v4, text)) {
        char *buf = static_cast<char *>(os_malloc(OS_IPV4_CSTR_MAXN));
        os_ipv4 back;
        if (buf && os_ipv4_cstr(v4, buf, OS_IPV4_CSTR_MAXN) &&
            (!os_ipv4_cstr_set(&back, buf) || !os_ipv4_is_equal(&back, v4)))
            abort();
        os_free(buf);
    }
    if (v6 && os_ipv6_cstr_set(v6, text)) {
        char *buf = static_cast<char *>(os_malloc(OS_IPV6_CSTR_MAXN));
        os_ipv6 back;
        if (buf && os_ipv6_cstr(v6, buf, OS_IPV6_CSTR_MAXN)) {
            if (!os_ipv6_cstr_set(&back, buf) || memcmp(back.addr, v6->addr, 16) != 0)
                abort();
        }
        os_free(buf);
    }
    os_free(v4);
    os_free(v6);

    os_ipaddr a;
    memset(&a, 0, sizeof a);
    for (int family = 0; family <= 3; family++) {
        if (os_ipaddr_set(&a, text, 80, family)) {
            char *buf = static_cast<char *>(os_malloc(OS_UNIXADDR_CSTR_MAXN));
            if (buf) {
                os_ipaddr_cstr(&a, buf, OS_UNIXADDR_CSTR_MAXN);
                os_ipaddr_host_cstr(&a, buf, OS_UNIXADDR_CSTR_MAXN);
            }
            os_free(buf);
            struct sockaddr_storage ss;
            os_sockaddr_load(&ss, &a);
        }
    }
    if (size < 8192) {
        char *out = static_cast<char *>(os_malloc(size + 1));
        if (out)
            os_file_url_path(text, out, size + 1);
        os_free(out);
    }
    return 0;
}
