// A shell session for tests whose output functions collect what the
// commands print; every end-of-reply mark is kept as a '\0' character.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "libpal/libpal.h"
#include "libsh/libsh.h"

class Session {
public:
    explicit Session(int mode = PIPE_MODE)
    {
        memset(&ctx, 0, sizeof ctx);
        ctx.mode = mode;
        ctx.conn = reinterpret_cast<net_conn *>(this);
        ctx.printf = on_printf;
        ctx.puts = on_puts;
        ctx.write_end = on_end;
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Runs one input line; its result. out holds what it printed.
    int run(const std::string &line)
    {
        out.clear();
        return libsh_exec_line(&ctx, line.c_str());
    }
    size_t marks() const { return (size_t)std::count(out.begin(), out.end(), '\0'); }
    // The output without the marks.
    std::string text() const
    {
        std::string t = out;
        t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
        return t;
    }

    libsh_ctx ctx;
    std::string out;

private:
    static Session *of(net_conn *conn) { return reinterpret_cast<Session *>(conn); }
    static int on_printf(net_conn *conn, const char *fmt, ...)
    {
        char buf[8192];
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        of(conn)->out += buf;
        return n;
    }
    static int on_puts(net_conn *conn, const char *text, size_t)
    {
        of(conn)->out += text;
        return (int)strlen(text);
    }
    static int on_end(net_conn *conn)
    {
        of(conn)->out.push_back('\0');
        return 1;
    }
};

// The shell set up for each test and cleared behind it.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pl_init(), 0);
        ASSERT_EQ(libsh_init(nullptr), 0);
    }
    void TearDown() override { libsh_exit(); }
    Session s;
};
