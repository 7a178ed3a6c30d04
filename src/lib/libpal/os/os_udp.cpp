// A connected UDP sender (the binary-record network output sends its packets
// through it) and whole-buffer socket transfers.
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
    ssize_t n = send(sock - 1, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n < 0 ? -1 : (int)n;
}

void os_udp_close(int sock)
{
    if (sock > 0)
        close(sock - 1);
}

int os_socket_wait(os_socket sock, int events, int timeout_ms)
{
    return os_socket_wait_impl(sock, events, timeout_ms);
}

// Moves the whole buffer with `io`, waiting (without a time-out) for `event`
// whenever the socket has nothing to do now.
template <typename Io>
static int transfer_all(os_socket sock, size_t len, int event, Io io)
{
    size_t done = 0;
    bool waited = false;
    while (done < len) {
        ssize_t n = io(done);
        if (n < 0)
            break;
        if (n == 0) {
            // Nothing right after the socket was ready: the peer closed.
            if (waited || os_socket_wait_impl(sock, event, -1) <= 0)
                break;
            waited = true;
            continue;
        }
        waited = false;
        done += (size_t)n;
    }
    return done == len;
}

int os_socket_recv_all(os_socket sock, void *data, size_t len)
{
    PL_CHECK(data != NULL || len == 0, 0);
    char *p = static_cast<char *>(data);
    return transfer_all(sock, len, OS_SOCK_EV_READ,
                        [&](size_t done) { return os_socket_recv(sock, p + done, len - done); });
}

int os_socket_send_all(os_socket sock, const void *data, size_t len)
{
    PL_CHECK(data != NULL || len == 0, 0);
    const char *p = static_cast<const char *>(data);
    return transfer_all(sock, len, OS_SOCK_EV_WRITE,
                        [&](size_t done) { return os_socket_send(sock, p + done, len - done); });
}
