// Pieces shared by the connection-layer tests: the platform start, a
// listening socket of the test's own on 127.0.0.1, and handles over one end
// of a connected pair.
#pragma once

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
#include "libpal/os/posix/os_system.h"
#include "support/loopback.h"
#include "support/wait_for.h"

namespace nettest {

// The platform start once per process (it ignores SIGPIPE, among others).
inline void init()
{
    static const int done = pl_init();
    (void)done;
}

// A listening TCP socket on 127.0.0.1 with a free port.
class Listener : public LoopbackListener {
public:
    explicit Listener(int backlog = 16) : LoopbackListener(true, backlog) {}
};

// "tcp://127.0.0.1:<port>" with optional query items.
inline std::string local_url(int port, const std::string &scheme = "tcp", const std::string &query = "")
{
    std::string u = scheme + "://127.0.0.1:" + std::to_string(port);
    if (!query.empty())
        u += "/?" + query;
    return u;
}

// Writes all of data to a descriptor.
inline bool write_all(int fd, const std::string &data)
{
    return os_write_all(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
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
