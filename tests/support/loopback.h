// Sockets of a test on 127.0.0.1: a listener (TCP) or receiver (UDP) on a
// free port, and client connections to it.
#pragma once

#include <functional>
#include <string>

// A TCP or UDP socket bound to 127.0.0.1:port (0: a free one), its port in
// *bound_port; -1 on failure. A TCP socket on a given port may take it over
// from connections still in TIME_WAIT.
int loopback_socket(bool tcp, int port, int *bound_port);
// A TCP connection to 127.0.0.1:port; the descriptor or -1. A non-blocking
// one may still be on its way (EINPROGRESS counts as started).
int loopback_connect(int port, bool nonblocking = false);

// A socket bound to 127.0.0.1, closed with the object.
class LoopbackListener {
public:
    // tcp: a listening stream socket with the given backlog; otherwise UDP.
    // port 0 takes a free one.
    explicit LoopbackListener(bool tcp, int backlog = 16, int port = 0);
    ~LoopbackListener() { close_fd(); }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;
    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    int fd() const { return fd_; }
    void close_fd();
    // TCP: a blocking accept; the connected descriptor or -1.
    int accept_one();
    // UDP: the next datagram within timeout_ms ("" when none came).
    std::string datagram(int timeout_ms);
    // TCP: accepts one connection within timeout_ms and reads from it until
    // done(what came so far) holds, the peer closed or timeout_ms passed.
    std::string accept_and_read(const std::function<bool(const std::string &)> &done, int timeout_ms);

private:
    int fd_ = -1;
    int port_ = 0;
};
