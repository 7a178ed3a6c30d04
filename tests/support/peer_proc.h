// Outside programs as test peers (servers, proxies, openssl): started with a
// configuration of the test's own on 127.0.0.1 and a free port, awaited with
// bounded waits, and stopped with their whole process group in every
// outcome (the destructor).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class PeerProc {
public:
    PeerProc() = default;
    ~PeerProc() { stop(); }
    PeerProc(const PeerProc &) = delete;
    PeerProc &operator=(const PeerProc &) = delete;

    // Starts argv (argv[0] a full path) in a process group of its own,
    // standard input from stdin_path (or /dev/null), output and errors
    // appended to log_path. env: "NAME=value" items on top of the
    // inherited environment. False when the fork failed.
    bool start(const std::vector<std::string> &argv, const std::string &log_path,
               const std::vector<std::string> &env = {}, const std::string &stdin_path = "");
    // Awaits a socket of the peer (a process of its group) listening on the
    // TCP port (seen in /proc/net/tcp*, so that nothing connects to the
    // peer) while the peer lives; a listener of another program there does
    // not count.
    bool wait_listen(int port, int timeout_ms = 15000);
    // Awaits a file the peer writes once it serves (a port it chose) while
    // the peer lives; its text, "" when none came within timeout_ms.
    std::string wait_file(const std::string &path, int timeout_ms);
    // Starts a peer that listens on a TCP port of 127.0.0.1: start(port)
    // writes its configuration and starts it (false: it could not be
    // started at all), then its listener is awaited. A peer that ends
    // without listening (another program took the port between the choice
    // and the peer's bind) is started again on another port. The port, or 0.
    int start_listening(const std::function<bool(int port)> &start, int timeout_ms = 15000);
    bool alive();
    // SIGTERM to the group, a bounded wait, then SIGKILL; reaps the peer.
    void stop();
    pid_t pid() const { return pid_; }
    std::string log() const;

private:
    pid_t pid_ = -1;
    std::string log_;
};

// A port on 127.0.0.1 that was free a moment ago, chosen outside the
// kernel's range for connections and binds of port 0, so that no
// connection made meanwhile takes it.
int free_local_port(bool tcp);
inline int free_tcp_port()
{
    return free_local_port(true);
}
// This process's environment with the items ("NAME=value") set on top: an
// item replaces the variable of its name. For a child's execve.
std::vector<std::string> environ_with(const std::vector<std::string> &items);
// The full path of a program in the usual bin and sbin directories, "" when absent.
std::string find_tool(const std::string &name);
// True when a socket listens on the TCP port (any local address).
bool tcp_port_listening(int port);
// Runs argv to its end (bounded); its exit status, -1 on a time-out or a
// failure to start. Output goes to log_path ("" = /dev/null).
int run_tool(const std::vector<std::string> &argv, const std::string &log_path = "", int timeout_ms = 60000);
