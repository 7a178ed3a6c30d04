#include "support/wait_for.h"

#include <chrono>
#include <thread>

bool wait_for(const std::function<bool()> &cond, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int pause_ms = 1;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        if (pause_ms < 20)
            pause_ms *= 2;
    }
    return true;
}
