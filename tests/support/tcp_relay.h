// A TCP relay the test controls, between a client and a server on
// 127.0.0.1: it forwards both directions of every connection it accepts,
// and on the test's word cuts every connection it carries (both ends see
// the connection end, as when a network path breaks) or holds the bytes
// back (as when a path stalls). Connections made later pass again.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class TcpRelay {
public:
    // Relays a free port of 127.0.0.1 to target_port.
    explicit TcpRelay(int target_port);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    bool ok() const { return lfd_ >= 0; }
    int port() const { return port_; }
    // Closes every connection carried now; returns how many there were.
    int cut();
    // While on, nothing is forwarded (the bytes wait in the sockets).
    void hold(bool on);
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    void loop();
    void wake();
    int target_;
    int lfd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> hold_{false};
    std::atomic<int> cut_req_{0};
    std::atomic<int> cut_done_{0};
    std::atomic<int> cut_count_{0};
    std::atomic<int> accepted_{0};
    std::mutex mu_;
    std::thread th_;
};
