#include "support/loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

sockaddr_in loopback_addr(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Waits for readability; true when there is something to read.
bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

} // namespace

int loopback_socket(bool tcp, int port, int *bound_port)
{
    int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (tcp && port != 0) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in a = loopback_addr(port);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *bound_port = ntohs(a.sin_port);
    return fd;
}

int loopback_connect(int port, bool nonblocking)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = loopback_addr(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && !(nonblocking && errno == EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

LoopbackListener::LoopbackListener(bool tcp, int backlog, int port)
{
    fd_ = loopback_socket(tcp, port, &port_);
    if (fd_ >= 0 && tcp && listen(fd_, backlog) != 0)
        close_fd();
    if (fd_ < 0)
        port_ = 0;
}

void LoopbackListener::close_fd()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

int LoopbackListener::accept_one()
{
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string LoopbackListener::datagram(int timeout_ms)
{
    if (fd_ < 0 || !readable(fd_, timeout_ms))
        return {};
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string LoopbackListener::accept_and_read(const std::function<bool(const std::string &)> &done, int timeout_ms)
{
    if (fd_ < 0 || !readable(fd_, timeout_ms))
        return {};
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return {};
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done(out)) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || !readable(c, left))
            break;
        char buf[65536];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(c);
    return out;
}
