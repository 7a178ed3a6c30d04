// Pieces shared by the connection-layer tests: the platform start, a
// listening socket of the test's own on 127.0.0.1, and handles over one end
// of a connected pair.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "libnet/net_sock.h"
#include "libpal/libpal.h"

namespace nettest {

// The platform start once per process (it ignores SIGPIPE, among others).
inline void init()
{
    static const int done = pl_init();
    (void)done;
}

// A listening TCP socket on 127.0.0.1 with a free port.
class Listener {
public:
    explicit Listener(int backlog = 16)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, backlog) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            close_fd();
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close_fd(); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    int port() const { return port_; }
    int fd() const { return fd_; }
    // A blocking accept; the connected descriptor or -1.
    int accept_one() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
    void close_fd()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A blocking TCP connection to 127.0.0.1:port; the descriptor or -1.
inline int connect_local(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// "tcp://127.0.0.1:<port>" with optional query items.
inline std::string local_url(int port, const std::string &scheme = "tcp", const std::string &query = "")
{
    std::string u = scheme + "://127.0.0.1:" + std::to_string(port);
    if (!query.empty())
        u += "/?" + query;
    return u;
}

// Writes all of data to a blocking descriptor.
inline bool write_all(int fd, const std::string &data)
{
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly n bytes from a blocking descriptor ("" on a short read).
inline std::string read_n(int fd, size_t n)
{
    std::string out(n, '\0');
    size_t off = 0;
    while (off < n) {
        ssize_t r = read(fd, &out[off], n - off);
        if (r <= 0)
            return {};
        off += static_cast<size_t>(r);
    }
    return out;
}

using steady = std::chrono::steady_clock;

inline long ms_since(steady::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t0).count();
}

// Runs body on a thread of its own and, while it waits, interrupts that
// thread with `count` signals (a handler without SA_RESTART, so that every
// wait sees EINTR); then runs release() (which lets body finish) and joins.
inline void under_signals(int signo, const std::function<void()> &body, const std::function<void()> &release,
                          int count = 100)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, &old);
    std::atomic<bool> started{false};
    std::thread t([&] {
        started = true;
        body();
    });
    while (!started)
        std::this_thread::yield();
    for (int i = 0; i < count; i++) {
        pthread_kill(t.native_handle(), signo);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    release();
    t.join();
    sigaction(signo, &old, nullptr);
}

} // namespace nettest
