// A connected UDP sender: the binary-record network output sends its packets
// through it.
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_env.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_udp"

int os_udp_open(const char *host, int port)
{
    PL_CHECK(host != NULL, 0);
    char service[32];
    snprintf(service, sizeof service, "%d", port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0 || !res) {
        ZV_LOG(L_VERB | +L_F_ERRNO, "failed to resolve name %s port %s error: ", host, service);
        if (res)
            freeaddrinfo(res);
        return 0;
    }
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) < 0) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    return fd < 0 ? 0 : fd + 1;
}

int os_udp_send(int sock, const void *data, size_t len)
{
    PL_CHECK(sock > 0 && (data != NULL || len == 0), -1);
    ssize_t n = send(sock - 1, data, len, 0);
    return n < 0 ? -1 : (int)n;
}

void os_udp_close(int sock)
{
    if (sock > 0)
        close(sock - 1);
}
