// Network interfaces: MAC numbers of the interfaces that are up, the active
// IPv4 address, and a listing of every interface address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libpal/network/ipaddr.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_adapter"

// The numeric text of an IPv4 or IPv6 interface address; false (logged)
// when it cannot be made.
static bool numeric_host(const struct sockaddr *sa, char *host, size_t size)
{
    socklen_t len = sa->sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    int r = getnameinfo(sa, len, host, (socklen_t)size, nullptr, 0, NI_NUMERICHOST);
    if (r != 0) {
        LOGE("getnameinfo() failed: %s\n", gai_strerror(r));
        return false;
    }
    return true;
}

vec_t *os_mac_get_all2(void)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return nullptr;
    struct ifreq reqs[16];
    struct ifconf ifc;
    memset(reqs, 0, sizeof reqs);
    ifc.ifc_len = sizeof reqs;
    ifc.ifc_req = reqs;
    if (ioctl(s, SIOCGIFCONF, &ifc) != 0) {
        ZV_LOG(L_VERB | +L_F_ERRNO, "ioctl: SIOCGIFCONF error: ");
        close(s);
        return nullptr;
    }
    int n = ifc.ifc_len / (int)sizeof(struct ifreq);
    LOGV("interface num is intrface=%d\n", n);
    vec_t *v = vec_u64_new(0);
    for (int i = n - 1; v && i >= 0; i--) {
        struct ifreq r = reqs[i];
        LOGV("net device %s\n", r.ifr_name);
        if (ioctl(s, SIOCGIFFLAGS, &r) != 0) {
            ZV_LOG(L_VERB | +L_F_ERRNO, "ioctl %s SIOCGIFFLAGS error: ", r.ifr_name);
            continue;
        }
        if (!(r.ifr_flags & IFF_UP)) {
            LOGV("interface status is DOWN\n");
            continue;
        }
        LOGV("interface status is UP\n");
        if (ioctl(s, SIOCGIFADDR, &r) != 0) {
            ZV_LOG(L_VERB | +L_F_ERRNO, "ioctl %s SIOCGIFADDR error: ", r.ifr_name);
        } else {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&r.ifr_addr)->sin_addr, ip, sizeof ip);
            LOGV("ip=%s\n", ip);
        }
        if (ioctl(s, SIOCGIFHWADDR, &r) != 0) {
            ZV_LOG(L_VERB | +L_F_ERRNO, "ioctl %s SIOCGIFHWADDR error: ", r.ifr_name);
            continue;
        }
        const auto *m = reinterpret_cast<const uint8_t *>(r.ifr_hwaddr.sa_data);
        LOGV("%02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
        uint64_t num = os_mac_to_u64(m, 6);
        if (num >= 0x1000000)
            vec_u64_push_back(v, num);
    }
    close(s);
    return v;
}

int os_adapter_get_active_ip(char *buf, size_t size)
{
    PL_CHECK(buf && size, -1);
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "getifaddrs error: ");
        return -1;
    }
    int ret = -1;
    for (struct ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr)
            continue;
        int fam = a->ifa_addr->sa_family;
        if (fam != AF_INET && fam != AF_INET6)
            continue;
        char host[NI_MAXHOST];
        if (!numeric_host(a->ifa_addr, host, sizeof host))
            continue;
        if (strcmp(host, "127.0.0.1") == 0 || !os_ipaddr_is_ipv4_text(host))
            continue;
        if (str_safecopy(buf, size, host) == 0)
            ret = 0;
        break;
    }
    freeifaddrs(list);
    return ret;
}

int os_adapter_show(void)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "getifaddrs error: ");
        return -1;
    }
    for (struct ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr)
            continue;
        int fam = a->ifa_addr->sa_family;
        printf("%-8s %s (%d)\n", a->ifa_name,
               fam == AF_PACKET ? "AF_PACKET" : fam == AF_INET ? "AF_INET" : fam == AF_INET6 ? "AF_INET6" : "???",
               fam);
        if (fam == AF_INET || fam == AF_INET6) {
            char host[NI_MAXHOST];
            if (!numeric_host(a->ifa_addr, host, sizeof host))
                continue;
            printf("\t\taddress: <%s>\n", host);
        }
    }
    freeifaddrs(list);
    return 0;
}
