// Pipelines: "a | b | c" through the operating-system shell (system2) or
// through the shell's own commands (system3).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_env.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"
#include "libpal/string/url.h"
#include "libsh/libsh_imp.h"
#include "liblog/liblog.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/libsh_system"

namespace {

// The parts of a pipeline, trimmed; -1 (logged) for an open quote.
int split_pipeline(const char *pipeline, str_vector *parts)
{
    str_vector_init(parts, 0);
    if (!pipeline || str_split_esape(pipeline, "|", "\"'", parts) != 0) {
        LOGE("synatx error\n");
        str_vector_exit(parts);
        return -1;
    }
    for (int i = 0; i < parts->count; i++)
        str_trim(parts->items[i]);
    return 0;
}

// The row of the part's first word, or NULL.
const libsh_cmd *part_cmd(const char *part)
{
    char word[LIBSH_WORD_SIZE];
    const size_t n = strcspn(part, " \t");
    if (n >= sizeof word)
        return nullptr;
    memcpy(word, part, n);
    word[n] = '\0';
    return libsh_cmd_find(word);
}

} // namespace

int libsh_system2(const char *pipeline, char **out, char **err)
{
    if (out)
        *out = nullptr;
    if (err)
        *err = nullptr;
    str_vector parts;
    if (split_pipeline(pipeline, &parts) != 0)
        return -1;
    str_buf *cmd = str_buf_new();
    if (!cmd) {
        str_vector_exit(&parts);
        return -1;
    }
    int r = 0;
    for (int i = 0; i < parts.count && r >= 0; i++) {
        const char *part = parts.items[i];
        r = str_buf_printf(cmd, "%s%s |", part_cmd(part) ? "zvsh " : "", part);
    }
    str_vector_exit(&parts);
    if (r < 0) {
        str_buf_free(cmd);
        return -1;
    }
    char *line = str_buf_detach_or_empty(cmd);
    if (!line)
        return -1;
    const size_t len = strlen(line);
    if (len && line[len - 1] == '|')
        line[len - 1] = '\0';
    char shown[URL_BUF_SIZE];
    LOGV("cmd=[%s]\n", log2_level_on(nullptr, L_VERB) ? url_words_hide_fmt(line, shown) : "");
    r = os_system_get_output(line, 0, out, err);
    os_free(line);
    return r;
}

namespace {

// What the commands of a system3 pipeline print: the session they run in
// hands this record to its output functions in place of a connection.
struct capture {
    str_buf *out;
    int failed;
};

capture *capture_of(net_conn *conn)
{
    return reinterpret_cast<capture *>(conn);
}

int capture_write(net_conn *conn, const char *text, size_t len)
{
    capture *c = capture_of(conn);
    if (!text)
        return 0;
    if (str_buf_append_str(c->out, text) < 0) {
        c->failed = 1;
        return -1;
    }
    return (int)strlen(text);
}

int capture_printf(net_conn *conn, const char *fmt, ...)
{
    char text[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return capture_write(conn, text, 0);
}

int capture_end(net_conn *conn)
{
    return 0;
}

} // namespace

int libsh_system3(libsh_ctx *ctx, const char *pipeline, const char *input, char **out, char **err)
{
    if (out)
        *out = nullptr;
    if (err)
        *err = nullptr;
    str_vector parts;
    if (split_pipeline(pipeline, &parts) != 0)
        return -1;
    if (g_libsh.pipe_start)
        g_libsh.pipe_start();
    int r = 0;
    for (int i = 0; i < parts.count; i++) {
        if (!part_cmd(parts.items[i])) {
            LOGE("func=[%s] not imp!\n", parts.items[i]);
            r = -1;
        }
    }
    capture cap = {str_buf_new(), 0};
    if (!cap.out)
        r = -1;
    // The part's session: the caller's, with its output captured. Each part
    // gets the previous part's output as its input; the shell's commands
    // read none, so only the last part's output is handed out.
    libsh_ctx *part_ctx = r == 0 ? static_cast<libsh_ctx *>(os_zalloc(sizeof(libsh_ctx))) : nullptr;
    if (r == 0 && !part_ctx)
        r = -1;
    for (int i = 0; r == 0 && i < parts.count; i++) {
        const char *part = parts.items[i];
        if (part[0] == '#')
            continue;
        str_buf_reset(cap.out);
        part_ctx->mode = ctx ? ctx->mode : STDIO_MODE;
        part_ctx->conn = reinterpret_cast<net_conn *>(&cap);
        part_ctx->printf = capture_printf;
        part_ctx->puts = capture_write;
        part_ctx->write_end = capture_end;
        part_ctx->exit_flag = 0;
        r = exec_command2(part_ctx, part);
        if (cap.failed)
            r = -1;
    }
    os_free(part_ctx);
    if (cap.out) {
        char *text = str_buf_detach(cap.out);
        if (out)
            *out = text;
        else
            os_free(text);
    }
    str_vector_exit(&parts);
    if (g_libsh.pipe_stop)
        g_libsh.pipe_stop();
    return r;
}
