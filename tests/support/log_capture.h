// Test fixture pieces: capture every log line through the logger's redirect
// hook, and make allocations fail on demand through the allocation hooks.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct captured_log {
    int level;
    std::string tag;
    std::string func;
    std::string msg;
};

// While alive, every log2_printf lands in lines() instead of its outputs.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    const std::vector<captured_log> &lines() const;
    // Number of lines whose message contains `needle`.
    size_t count(const std::string &needle) const;
    bool has(const std::string &needle) const { return count(needle) > 0; }
    void clear();
    std::string text() const;
};

// While alive, the allocate and reallocate hooks fail from the n-th call on
// (n counted from 0) for `count` calls (-1: for ever).
class AllocFail {
public:
    explicit AllocFail(long n, long count = 1);
    ~AllocFail();
    AllocFail(const AllocFail &) = delete;
    AllocFail &operator=(const AllocFail &) = delete;
    // Allocation calls seen so far.
    long calls() const;
};
