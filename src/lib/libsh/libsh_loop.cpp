// Sessions: the connection of each mode, the read-execute loop, the output
// functions and the named-pipe server loop.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_pipe.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/url.h"
#include "libnet/net_sock.h"
#include "libsh/libsh_imp.h"
#include "liblog/liblog.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/libsh_loop"

namespace {

constexpr int kReadTimeoutMs = 1000;
constexpr uint32_t kGreetingDelayMs = 300;
constexpr int kPrintfSize = 8192;

// A named-pipe server end has a client once both FIFOs are open.
bool pipe_connected(const net_conn *conn)
{
    const auto *p = reinterpret_cast<const os_name_pipe *>(conn->handle);
    return p && p->rfd >= 0 && p->wfd >= 0;
}

} // namespace

int libsh_write_imp(net_conn *conn, const char *text)
{
    if (!text)
        return 0;
    char *t = str_replace_all(text, "\n", "\r\n");
    if (!t) {
        LOGD("str_relace return failed\n");
        return -1;
    }
    str_rtrim_set(t, " \t\v\f");
    const size_t len = strlen(t);
    const int r = len ? net_write(conn, t, len) : 0;
    os_free(t);
    return r;
}

int libsh_printf(net_conn *conn, const char *fmt, ...)
{
    char text[kPrintfSize];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return libsh_write_imp(conn, text);
}

int libsh_write(net_conn *conn, const char *text, size_t len)
{
    return libsh_write_imp(conn, text);
}

int libsh_write_end(net_conn *conn)
{
    return net_put_nul(conn);
}

int libsh_script_get_cmd(const char *text, int index, char *buf, size_t size)
{
    if (!buf || size == 0)
        return 0;
    buf[0] = '\0';
    return str_get_field_buf(text, ";", index, buf, size) ? (int)strlen(buf) : 0;
}

int libsh_loop_ctx_init(libsh_ctx *ctx, net_conn *conn, int mode, intptr_t handle)
{
    ctx->mode = mode;
    conn->read_timeout = kReadTimeoutMs;
    conn->handle = static_cast<uintptr_t>(handle);
    switch (mode) {
    case STDIO_MODE:
        conn->type = NET_STDIO_TYPE;
        if (!g_libsh.cmds_set) {
            os_sleep_ms(kGreetingDelayMs);
            puts("\nType `help` to learn how to use prompt");
            fflush(stdout);
        }
        break;
    case NET_MODE:
        conn->type = NET_SOCK_TYPE;
        break;
    case PIPE_MODE:
        conn->type = NET_PIPE_SRV_TYPE;
        break;
    default:
        LOGE("mode=%d invalid\n", mode);
        return -1;
    }
    ctx->printf = libsh_printf;
    ctx->puts = libsh_write;
    ctx->write_end = libsh_write_end;
    ctx->exit_flag = 0;
    ctx->conn = conn;
    return 0;
}

int libsh_loop_imp(libsh_ctx *ctx)
{
    switch (ctx->mode) {
    case STDIO_MODE: LOGV("STDIO_MODE ==>\n"); break;
    case NET_MODE: LOGV("NET_MODE ==>\n"); break;
    case PIPE_MODE: LOGV("PIPE_MODE ==>\n"); break;
    default: return -1;
    }
    char line[LIBSH_LINE_SIZE];
    for (;;) {
        line[0] = '\0';
        int r;
        if (ctx->mode == STDIO_MODE) {
            if (!g_libsh.prompt[0])
                strcpy(g_libsh.prompt, ">");
            if (g_libsh.cmds_set) {
                r = libsh_script_get_cmd(g_libsh.cmds, g_libsh.cmd_index++, line, sizeof line - 1);
                if (r == 0) {
                    if (g_libsh.exit_hook)
                        g_libsh.exit_hook();
                    exit(0);
                }
            } else {
                r = libsh_readline(g_libsh.prompt, line, sizeof line - 1);
            }
        } else {
            r = net_gets(ctx->conn, line, sizeof line - 1);
        }
        char shown[URL_BUF_SIZE];
        LOGV("ret=%d cmd=[%s]\n", r, log2_level_on(nullptr, L_VERB) ? url_words_hide_fmt(line, shown) : "");
        if (r < 0) {
            LOGD("gets return failed break\n");
            const bool overlong = ctx->mode == STDIO_MODE && r == -2;
            if (overlong)
                ctx->printf(ctx->conn,
                            "error: standard input: a line is longer than %d bytes, the input is not read further\n",
                            (int)sizeof line - 2);
            // The end of the console's input ends the program as "exit" does.
            if (ctx->mode == STDIO_MODE && g_libsh.exit_hook)
                g_libsh.exit_hook();
            net_close(ctx->conn);
            return overlong ? 1 : 0;
        }
        if (r == 0) {
            // Nothing came in time; a peer that closed its end sends
            // nothing more, and asking it again would spin.
            if (ctx->conn->disconnected) {
                LOGD("peer closed, session ends\n");
                net_close(ctx->conn);
                return 0;
            }
            // A pipe pair whose ends could not be opened (a FIFO gone or
            // replaced) fails again at once on every try.
            if (ctx->mode == PIPE_MODE && !pipe_connected(ctx->conn)) {
                LOGE("pipe not connected, session ends\n");
                net_close(ctx->conn);
                return 0;
            }
            continue;
        }
        str_trim(line);
        if (ctx->mode == STDIO_MODE && strcmp(line, "q") == 0)
            strcpy(line, "e");
        libsh_exec_line(ctx, line);
        if (ctx->exit_flag) {
            LOGV("ctx.exit_flag break\n");
            net_close(ctx->conn);
            return 0;
        }
    }
}

int libsh_loop(int mode, intptr_t handle)
{
    libsh_ctx ctx;
    memset(&ctx, 0, sizeof ctx);
    net_conn conn;
    memset(&conn, 0, sizeof conn);
    if (libsh_loop_ctx_init(&ctx, &conn, mode, handle) != 0)
        return -1;
    return libsh_loop_imp(&ctx);
}

int libsh_stdio_loop(void)
{
    return libsh_loop(STDIO_MODE, 0);
}

int libsh_stdio_loop_cmds(const char *cmds)
{
    g_libsh.cmds = cmds ? cmds : "";
    g_libsh.cmds_set = 1;
    g_libsh.cmd_index = 0;
    return libsh_stdio_loop();
}

int libsh_exec_once(int argc, char **argv)
{
    libsh_init(nullptr);
    const char *saved = g_libsh.cmds;
    const int saved_set = g_libsh.cmds_set;
    // A command string, even an empty one, keeps the greeting away.
    g_libsh.cmds = "";
    g_libsh.cmds_set = 1;
    libsh_ctx ctx;
    memset(&ctx, 0, sizeof ctx);
    net_conn conn;
    memset(&conn, 0, sizeof conn);
    int r = libsh_loop_ctx_init(&ctx, &conn, STDIO_MODE, 0);
    if (r == 0)
        r = libsh_exec_argv(&ctx, argc, argv);
    g_libsh.cmds = saved;
    g_libsh.cmds_set = saved_set;
    return r;
}

int libsh_pipe_loop(const char *name)
{
    os_name_pipe *p = os_name_pipe_names(name);
    if (!p) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "os_name_pipe_srv_open [%s] error: ", name ? name : "");
        return -1;
    }
    g_libsh.pipe = p;
    const int r = libsh_loop(PIPE_MODE, reinterpret_cast<intptr_t>(p));
    g_libsh.pipe = nullptr;
    // The pair's descriptors and record end with the session.
    os_name_pipe_srv_close(p);
    LOGV("<==\n");
    return r;
}

int libsh_pipe_close(void)
{
    if (g_libsh.pipe)
        os_name_pipe_srv_stub_ok(g_libsh.pipe);
    return 0;
}
