// Outside programs as test peers (servers, proxies, openssl): started with a
// configuration of the test's own on 127.0.0.1 and a free port, awaited with
// bounded waits, and stopped with their whole process group in every
// outcome (the destructor).
#pragma once

#include <sys/types.h>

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
    // Awaits a socket listening on the TCP port (seen in /proc/net/tcp*, so
    // that nothing connects to the peer) while the peer lives.
    bool wait_listen(int port, int timeout_ms = 15000);
    // Awaits a file the peer writes once it serves (a port it chose) while
    // the peer lives; its text, "" when none came within timeout_ms.
    std::string wait_file(const std::string &path, int timeout_ms);
    bool alive();
    // SIGTERM to the group, a bounded wait, then SIGKILL; reaps the peer.
    void stop();
    pid_t pid() const { return pid_; }
    std::string log() const;

private:
    pid_t pid_ = -1;
    std::string log_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();
// The full path of a program in the usual bin and sbin directories, "" when absent.
std::string find_tool(const std::string &name);
// True when a socket listens on the TCP port (any local address).
bool tcp_port_listening(int port);
// Runs argv to its end (bounded); its exit status, -1 on a time-out or a
// failure to start. Output goes to log_path ("" = /dev/null).
int run_tool(const std::vector<std::string> &argv, const std::string &log_path = "", int timeout_ms = 60000);
