// Peers of the syslog output in tests: a plain UDP or TCP listener on
// 127.0.0.1 that hands over the bytes it received, and a real rsyslogd
// started with its own configuration in a temporary directory (UDP and TCP
// inputs writing what they receive to a file), stopped in every outcome.
#pragma once

#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/peer_proc.h"
#include "support/wait_for.h"

namespace syslog_peer {

using ::wait_for;

// A socket bound to 127.0.0.1 on a free port.
using Listener = ::LoopbackListener;

// A free port on 127.0.0.1 for a socket of this type, outside the kernel's
// range for connections (another test may still take it in between:
// callers retry).
inline int free_port(bool tcp)
{
    return free_local_port(tcp);
}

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
    bool ok() const { return proc_.pid() > 0 && udp_port_ > 0 && tcp_port_ > 0; }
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
    PeerProc proc_;
    int udp_port_ = 0;
    int tcp_port_ = 0;
};

// The full path of an installed program, "" when it is missing.
inline std::string tool_path(const std::string &name)
{
    return find_tool(name);
}

} // namespace syslog_peer
