// Bounded waits for tests: a condition polled with a pause growing from 1 to
// 20 ms, never a fixed sleep hoping that something happened; and the time a
// step took.
#pragma once

#include <chrono>
#include <functional>

// Awaits cond() for up to timeout_ms; its last value.
bool wait_for(const std::function<bool()> &cond, int timeout_ms);

// Milliseconds since t0 on the steady clock.
inline long ms_since(std::chrono::steady_clock::time_point t0)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}
