// Runs a body in a forked child and waits for it a bounded time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zvtest {

// The child's wait status, or -1 when it had to be killed after timeout_ms.
// The body's result becomes the child's exit status (_exit: no exit
// handlers of the test process run in the child).
inline int run_child(const std::function<int()> &body, int timeout_ms = 20000)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    if (pid < 0)
        return -2;
    auto t0 = std::chrono::steady_clock::now();
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return st;
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(timeout_ms)) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Waits up to timeout_ms for cond(); its last value.
inline bool wait_for(const std::function<bool()> &cond, int timeout_ms = 5000)
{
    auto t0 = std::chrono::steady_clock::now();
    while (!cond()) {
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(timeout_ms))
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace zvtest
