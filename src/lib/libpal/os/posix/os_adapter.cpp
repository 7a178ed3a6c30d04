#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_info.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_adapter"

int os_adapter_get_active_ip(char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, -1);
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "getifaddrs error: ");
        return -1;
    }
    int result = -1;
    for (struct ifaddrs *a = list; a && result < 0; a = a->ifa_next) {
        if (!a->ifa_addr)
            continue;
        int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        char host[NI_MAXHOST];
        socklen_t len = family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        int rc = getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            LOGE("getnameinfo() failed: %s\n", gai_strerror(rc));
            continue;
        }
        struct in_addr v4;
        if (strcmp(host, "127.0.0.1") == 0 || inet_pton(AF_INET, host, &v4) != 1)
            continue;
        if (str_safecopy(buf, size, host) == 0)
            result = 0;
    }
    freeifaddrs(list);
    return result;
}
