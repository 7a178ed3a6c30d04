// Peers of the syslog output in tests: a plain UDP or TCP listener on
// 127.0.0.1 that hands over the bytes it received, and a real rsyslogd
// started with its own configuration in a temporary directory (UDP and TCP
// inputs writing what they receive to a file), stopped in every outcome.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/wait_for.h"

namespace syslog_peer {

using ::wait_for;

// A socket bound to 127.0.0.1 on a free port.
class Listener {
public:
    // tcp: a listening stream socket with the given backlog; otherwise UDP.
    explicit Listener(bool tcp, int backlog = 16);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    int fd() const { return fd_; }
    // UDP: the next datagram within timeout_ms ("" when none came).
    std::string datagram(int timeout_ms);
    // TCP: accepts one connection within timeout_ms and reads from it until
    // done(what came so far) holds, the peer closed or timeout_ms passed.
    std::string accept_and_read(const std::function<bool(const std::string &)> &done, int timeout_ms);

private:
    int fd_ = -1;
    int port_ = 0;
};

// A free port on 127.0.0.1 for a socket of this type, outside the kernel's
// range for connections (another test may still take it in between:
// callers retry).
int free_port(bool tcp);

struct Received {
    std::string input;   // "imudp" or "imtcp"
    int pri = -1;
    std::string tag;     // the program name
    std::string procid;
    std::string msg;     // without the blank after the colon
};

class Rsyslog {
public:
    // Starts rsyslogd with its files in dir (made when missing); see ok()
    // and error().
    explicit Rsyslog(const std::string &dir);
    ~Rsyslog();
    Rsyslog(const Rsyslog &) = delete;
    Rsyslog &operator=(const Rsyslog &) = delete;
    bool ok() const { return pid_ > 0 && udp_port_ > 0 && tcp_port_ > 0; }
    const std::string &error() const { return error_; }
    int udp_port() const { return udp_port_; }
    int tcp_port() const { return tcp_port_; }
    // Every message received so far, in order (the readiness probes left out).
    std::vector<Received> received() const;
    // Awaits a message whose text holds needle; false after timeout_ms.
    bool await(const std::string &needle, int timeout_ms) const;

private:
    bool start(int udp_port);
    void stop();
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    int udp_port_ = 0;
    int tcp_port_ = 0;
};

// The full path of an installed program, "" when it is missing.
std::string tool_path(const std::string &name);

} // namespace syslog_peer
