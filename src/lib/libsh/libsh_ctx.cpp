// Running a line: ";" lists, comments, the last-command repeat, aliases,
// assignments, the argument vector and the dispatch to a command row.
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"
#include "libpal/string/url.h"
#include "libsh/alias.h"
#include "libsh/libsh_imp.h"
#include "libsh/unsetenv.h"
#include "liblog/liblog.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/libsh_ctx"

namespace {

const libsh_cmd *find_in(const libsh_cmd *table, const char *name)
{
    for (const libsh_cmd *c = table; c && c->name; c++)
        if (strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

// A quote opened by ' or " is closed only by the same character.
bool has_open_quote(const char *s)
{
    char open = 0;
    for (; *s; s++) {
        if (open) {
            if (*s == open)
                open = 0;
        } else if (*s == '\'' || *s == '"') {
            open = *s;
        }
    }
    return open != 0;
}

// A failure that ends a command's reply: a client on a pipe or a TCP
// connection waits for the mark of every command, failed or not.
int fail_reply(libsh_ctx *ctx, const char *msg)
{
    ctx->printf(ctx->conn, "%s", msg);
    ctx->write_end(ctx->conn);
    return -1;
}

} // namespace

char **libsh_argv_new(const char *text, int *argc)
{
    int count = 0;
    size_t nchars = 0;
    if (str_argv_split(text, nullptr, nullptr, &count, &nchars) != 0)
        return nullptr;
    const size_t vec_size = (size_t)count * sizeof(char *);
    char *block = static_cast<char *>(os_malloc(vec_size + nchars));
    if (!block)
        return nullptr;
    char **argv = reinterpret_cast<char **>(block);
    if (str_argv_split(text, argv, block + vec_size, &count, &nchars) != 0) {
        os_free(block);
        return nullptr;
    }
    *argc = count - 1;  // the count includes the NULL entry
    return argv;
}

const libsh_cmd *libsh_cmd_find(const char *name)
{
    if (!name)
        return nullptr;
    const libsh_cmd *app = find_in(g_libsh.app_cmds, name);
    const libsh_cmd *builtin = find_in(libsh_builtin_cmds, name);
    return builtin ? builtin : app;
}

libsh_cmd_fn libsh_cmd_func(const char *name)
{
    const libsh_cmd *c = libsh_cmd_find(name);
    return c ? c->func : nullptr;
}

const char *libsh_cmd_help(const char *name)
{
    const libsh_cmd *c = libsh_cmd_find(name);
    return c && c->help ? c->help : "get cmd help failed";
}

int libsh_exec_argv(libsh_ctx *ctx, int argc, char **argv)
{
    const libsh_cmd *c = argc > 0 && argv ? libsh_cmd_find(argv[0]) : nullptr;
    if (!c || !ctx) {
        if (ctx) {
            ctx->printf(ctx->conn, "command not found: [%s]\n", argc > 0 && argv && argv[0] ? argv[0] : "");
            ctx->printf(ctx->conn, "Type `help` to learn how to use prompt\n");
            // An empty line must not repeat a command that does not exist.
            ctx->last_cmd[0] = '\0';
        }
        return -12;
    }
    pl_getopt_init(&ctx->opt);
    // The parser's own messages would bypass the session.
    ctx->opt.opterr = 0;
    return c->func(ctx, argc, argv);
}

int exec_command2(libsh_ctx *ctx, const char *text)
{
    char expanded[LIBSH_CMD_SIZE];
    const size_t wlen = strcspn(text, " \t");
    if (wlen < LIBSH_WORD_SIZE) {
        char word[LIBSH_WORD_SIZE];
        memcpy(word, text, wlen);
        word[wlen] = '\0';
        // Expanded once: the first word of the value is not looked up again.
        if (const char *value = alias_get(word)) {
            const size_t vlen = strlen(value);
            const size_t rlen = strlen(text + wlen);
            if (vlen + rlen >= sizeof expanded)
                return fail_reply(ctx, "error: the command is too long after alias expansion\n");
            memcpy(expanded, value, vlen);
            memcpy(expanded + vlen, text + wlen, rlen + 1);
            text = expanded;
        }
    }
    const int assigned = envv_assign(text);
    if (assigned == 0)
        return 0;
    if (assigned == -2)
        return fail_reply(ctx, "error: out of memory\n");

    int argc = 0;
    char **argv = libsh_argv_new(text, &argc);
    if (!argv)
        return fail_reply(ctx, "error: out of memory\n");
    char shown[URL_BUF_SIZE];
    LOGV("cmd=[%s] func=[%s]\n", log2_level_on(nullptr, L_VERB) ? url_words_hide_fmt(text, shown) : "", argv[0]);
    const int r = libsh_exec_argv(ctx, argc, argv);
    ctx->write_end(ctx->conn);
    os_free(argv);
    return r;
}

int libsh_exec_line(libsh_ctx *ctx, const char *line)
{
    if (!line)
        line = "";
    const size_t len = strlen(line);
    if (len >= LIBSH_CMD_SIZE) {
        // Taken for an empty line it would repeat the last command, which
        // is not what was typed.
        ctx->printf(ctx->conn, "error: the line is %zu bytes long, at most %d are allowed\n", len,
                    LIBSH_CMD_SIZE - 1);
        ctx->write_end(ctx->conn);
        return -1;
    }
    char buf[LIBSH_CMD_SIZE];
    memcpy(buf, line, len + 1);
    str_trim(buf);
    if (!buf[0]) {
        if (!ctx->last_cmd[0]) {
            ctx->write_end(ctx->conn);
            return 0;
        }
        memcpy(buf, ctx->last_cmd, strlen(ctx->last_cmd) + 1);
    }

    str_vector parts;
    str_vector_init(&parts, 0);
    if (str_split_esape(buf, ";", "\"'", &parts) != 0) {
        str_vector_exit(&parts);
        ctx->last_cmd[0] = '\0';
        if (has_open_quote(buf))
            return fail_reply(ctx, "error: syntax error, a quote is not closed\n");
        return fail_reply(ctx, "error: out of memory\n");
    }
    memcpy(ctx->last_cmd, buf, strlen(buf) + 1);

    int r = 0;
    for (int i = 0; i < parts.count; i++) {
        char *part = str_trim(parts.items[i]);
        if (!part[0])
            continue;
        if (part[0] == '#') {
            r = 0;
            continue;
        }
        r = exec_command2(ctx, part);
        if (r < 0)
            break;
    }
    str_vector_exit(&parts);
    return r;
}
