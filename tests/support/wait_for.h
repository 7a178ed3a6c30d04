// Bounded waits for tests: a condition polled with a pause growing from 1 to
// 20 ms, never a fixed sleep hoping that something happened.
#pragma once

#include <functional>

// Awaits cond() for up to timeout_ms; its last value.
bool wait_for(const std::function<bool()> &cond, int timeout_ms);
