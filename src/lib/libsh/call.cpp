// The builtin show items ("show info", ...) and call functions ("call tlog",
// ...).
#include <stdlib.h>
#include <string.h>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_env.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/tframe/app.h"
#include "libpal/value/var_mgr.h"
#include "libsh/libsh_imp.h"
#include "liblog/liblog.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/call"

namespace {

// The stack of the "stack_over" thread and the block it puts on it.
constexpr int kStackOverSize = 262144;
constexpr int kStackOverUse = 221184;

// "name=value\n", the value in single quotes when it holds a blank, a tab
// or ';'.
void add_quoted(str_buf *b, const char *name, const char *value)
{
    char q[512];
    if (!value || !value[0] || str_squote_if(value, q, sizeof q) != 0)
        str_buf_printf(b, "%s=%s\n", name, value ? value : "");
    else
        str_buf_printf(b, "%s=%s\n", name, q);
}

char *show_info(void)
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    char span[128] = "";
    str_buf_printf(b, "ver=%s\n", g_app.app_ver ? g_app.app_ver : "");
    add_quoted(b, "ver_date", g_app.app_ver_date ? g_app.app_ver_date : "");
    const uint64_t now = os_mono_ms();
    const uint64_t since = g_app.start_ms && g_app.start_ms <= now ? now - g_app.start_ms : 0;
    add_quoted(b, "start_time", str_time_span_words((double)since / 1000.0, span, sizeof span));
    str_buf_printf(b, "is_root=%d\n", os_is_root() ? 1 : 0);
    str_buf_printf(b, "log_level=%s\n", log2_get_level_name(nullptr));
    str_buf_printf(b, "cpu_endian=%s\n", "little");
    add_quoted(b, "os_info", os_get_info_str());
    str_buf_printf(b, "hw_info=%s\n", os_mac_id_cstr());
    span[0] = '\0';
    add_quoted(b, "os_start_time", str_time_span_words((double)now / 1000.0, span, sizeof span));
    return str_buf_detach(b);
}

char *show_memory(void)
{
    return os_strdup("");
}

char *show_llog(void)
{
    const char *recent = log2_get_recent(nullptr);
    return os_strdup(recent ? recent : "");
}

char *show_dvar(void)
{
    return g_libsh.dvar ? dvar_mgr_dump(g_libsh.dvar) : nullptr;
}

rvar_item k_show_items[] = {
    {"info", "View program running global info", show_info},
    {"memory", "View program memory stats", show_memory},
    {"llog", "show last log", show_llog},
    {"dvar", "View program Dynamic variable", show_dvar},
};

// The functions that end the process end the caller's reply first, so that
// a client on a pipe or a connection is not left waiting for it. The others
// return, and their reply is ended like any command's.
void end_reply(void *ctx)
{
    libsh_ctx *c = static_cast<libsh_ctx *>(ctx);
    if (c && c->write_end)
        c->write_end(c->conn);
}

int32_t call_kill(void *ctx, int argc, char **argv)
{
    end_reply(ctx);
    LOGW("user req exit!!\n");
    exit(0);
}

int32_t call_null(void *ctx, int argc, char **argv)
{
    end_reply(ctx);
    LOGW("user req null=0 !!\n");
    pl_crash();
}

int32_t panic_thread(void *arg)
{
    LOGW("==>\n");
    pl_crash();
}

int32_t call_thread_except(void *ctx, int argc, char **argv)
{
    LOGW("test thread_panic\n");
    os_thread *t = os_thread_init("panic_thread", panic_thread, nullptr, 0);
    if (!t)
        return -1;
    os_thread_exit(t);
    return 0;
}

// Kept out of line so that the block is on the stack only while it is used.
__attribute__((noinline)) int use_stack_block(void)
{
    volatile char block[kStackOverUse];
    for (int i = 0; i < kStackOverUse; i += 4096)
        block[i] = 1;
    block[kStackOverUse - 1] = 1;
    return block[0] + block[kStackOverUse - 1];
}

int32_t stack_over_thread(void *arg)
{
    LOGI("stack_size=%d n_size=%d\n", kStackOverSize, kStackOverUse);
    use_stack_block();
    LOGI("<==\n");
    return 0;
}

int32_t call_stack_over(void *ctx, int argc, char **argv)
{
    LOGI("stack_over pass!\n");
    os_thread *t = os_thread_init("stack_over", stack_over_thread, nullptr, kStackOverSize);
    if (!t)
        return -1;
    os_thread_exit(t);
    return 0;
}

int32_t call_tlog(void *ctx, int argc, char **argv)
{
    LOGV("log_verb\n");
    LOGD("log_debug\n");
    LOGI("log_info\n");
    LOGN("log_notice\n");
    LOGW("log_warn\n");
    LOGE("log_error\n");
    ZV_LOG(L_CRIT | L_F_NO_EXIT, "log_crit2\n");
    return 0;
}

fvar_item k_call_items[] = {
    {"kill", "Execute exit() to exit the process", call_kill},
    {"null", "null memory access exception", call_null},
    {"thread_except", "Thread exception handling test", call_thread_except},
    {"stack_over", "Test thread stack exceeded limit", call_stack_over},
    {"tlog", "Test All log level output", call_tlog},
};

} // namespace

int show_init(void)
{
    int r = 0;
    for (rvar_item &item : k_show_items)
        if (libsh_show_add(&item) != 0)
            r = -1;
    return r;
}

int call_func_init(void)
{
    int r = 0;
    for (fvar_item &item : k_call_items)
        if (libsh_call_add(&item) != 0)
            r = -1;
    return r;
}
