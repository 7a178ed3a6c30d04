#include "support/tcp_relay.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/loopback.h"
#include "support/wait_for.h"

namespace {

struct pair {
    int a;  // the client's side
    int b;  // the server's side
};

void no_delay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Moves what is readable on `from` to `to`; false when either end is gone.
bool forward(int from, int to)
{
    char buf[65536];
    const ssize_t n = recv(from, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = send(to, buf + done, size_t(n - done), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += w;
    }
    return true;
}

void drop(const pair &p)
{
    // An abortive close: both peers see the connection reset at once.
    linger lg{1, 0};
    setsockopt(p.a, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    setsockopt(p.b, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(p.a);
    close(p.b);
}

} // namespace

TcpRelay::TcpRelay(int target_port) : target_(target_port)
{
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    lfd_ = loopback_socket(true, 0, &port_);
    if (lfd_ >= 0 && listen(lfd_, 16) != 0) {
        close(lfd_);
        lfd_ = -1;
    }
    if (lfd_ < 0) {
        port_ = 0;
        return;
    }
    th_ = std::thread([this] { loop(); });
}

TcpRelay::~TcpRelay()
{
    stop_ = true;
    wake();
    if (th_.joinable())
        th_.join();
    if (lfd_ >= 0)
        close(lfd_);
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

void TcpRelay::wake()
{
    if (wake_[1] >= 0) {
        const char c = 1;
        (void)!write(wake_[1], &c, 1);
    }
}

int TcpRelay::cut()
{
    std::lock_guard<std::mutex> g(mu_);
    const int want = ++cut_req_;
    wake();
    // The loop answers within one round.
    wait_for([&] { return cut_done_.load() >= want; }, 5000);
    return cut_count_.load();
}

void TcpRelay::hold(bool on)
{
    hold_ = on;
    wake();
}

void TcpRelay::loop()
{
    std::vector<pair> pairs;
    while (!stop_) {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {lfd_, POLLIN, 0}};
        const bool held = hold_.load();
        const size_t polled = held ? 0 : pairs.size();
        if (!held)
            for (const auto &p : pairs) {
                fds.push_back({p.a, POLLIN, 0});
                fds.push_back({p.b, POLLIN, 0});
            }
        if (poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char buf[64];
            while (read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        const int req = cut_req_.load();
        if (req != cut_done_.load()) {
            cut_count_ = int(pairs.size());
            for (const auto &p : pairs)
                drop(p);
            pairs.clear();
            cut_done_ = req;
            continue;
        }
        std::vector<pair> keep;
        for (size_t i = 0; i < polled; i++) {
            const pollfd &pa = fds[2 + 2 * i];
            const pollfd &pb = fds[3 + 2 * i];
            bool alive = true;
            if (pa.revents)
                alive = forward(pairs[i].a, pairs[i].b);
            if (alive && pb.revents)
                alive = forward(pairs[i].b, pairs[i].a);
            if (alive)
                keep.push_back(pairs[i]);
            else
                drop(pairs[i]);
        }
        keep.insert(keep.end(), pairs.begin() + long(polled), pairs.end());
        pairs.swap(keep);
        if (fds[1].revents & POLLIN) {
            const int a = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (a >= 0) {
                const int b = loopback_connect(target_);
                if (b < 0) {
                    close(a);
                } else {
                    no_delay(a);
                    no_delay(b);
                    pairs.push_back({a, b});
                    accepted_++;
                }
            }
        }
    }
    for (const auto &p : pairs)
        drop(p);
}
