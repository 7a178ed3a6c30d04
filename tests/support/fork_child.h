// Runs a body in a forked child and waits for it a bounded time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/wait_for.h"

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
    int st = 0;
    if (wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, timeout_ms))
        return st;
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

} // namespace zvtest
