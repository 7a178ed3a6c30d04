#include "support/log_capture.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

#include "libpal/env/os_mem.h"
#include "liblog/liblog.h"

namespace {
std::mutex g_mu;
std::vector<captured_log> g_lines;

void hook(int level, const char *tag, const char *, int, const char *func, int, const char *fmt, va_list ap)
{
    char buf[8192];
    vsnprintf(buf, sizeof buf, fmt, ap);
    std::lock_guard<std::mutex> lk(g_mu);
    g_lines.push_back({level, tag ? tag : "", func ? func : "", buf});
}

pl_malloc_fn g_real_m;
pl_realloc_fn g_real_r;
pl_free_fn g_real_f;
long g_fail_at, g_fail_count, g_calls;

bool should_fail()
{
    long c = g_calls++;
    return c >= g_fail_at && (g_fail_count < 0 || c < g_fail_at + g_fail_count);
}

void *fail_malloc(size_t size)
{
    return should_fail() ? nullptr : g_real_m(size);
}

void *fail_realloc(void *p, size_t size)
{
    return should_fail() ? nullptr : g_real_r(p, size);
}
} // namespace

LogCapture::LogCapture()
{
    clear();
    log2_set_hook(nullptr, hook);
}

LogCapture::~LogCapture()
{
    log2_set_hook(nullptr, nullptr);
}

const std::vector<captured_log> &LogCapture::lines() const
{
    return g_lines;
}

size_t LogCapture::count(const std::string &needle) const
{
    std::lock_guard<std::mutex> lk(g_mu);
    size_t n = 0;
    for (const auto &l : g_lines)
        if (l.msg.find(needle) != std::string::npos)
            n++;
    return n;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lk(g_mu);
    g_lines.clear();
}

std::string LogCapture::text() const
{
    std::lock_guard<std::mutex> lk(g_mu);
    std::string s;
    for (const auto &l : g_lines)
        s += l.msg;
    return s;
}

AllocFail::AllocFail(long n, long count)
{
    pl_malloc_get(&g_real_m, &g_real_r, &g_real_f);
    g_fail_at = n;
    g_fail_count = count;
    g_calls = 0;
    pl_malloc_init(fail_malloc, fail_realloc, g_real_f);
}

AllocFail::~AllocFail()
{
    pl_malloc_init(g_real_m, g_real_r, g_real_f);
}

long AllocFail::calls() const
{
    return g_calls;
}
