#include "libsh/libsh.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/value/var_mgr.h"
#include "liblog/liblog.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/libsh"

namespace {

constexpr int kMaxArgs = 64;

struct shell_state {
    int initialised;
    char prompt[32];
    const libsh_cmd *app_cmds;
    int (*exit_hook)(void);
    rvar_mgr *show;
};

shell_state g_sh;

int cmd_show(libsh_ctx *ctx, int argc, char **argv);
int cmd_exit(libsh_ctx *ctx, int argc, char **argv);
int cmd_quit(libsh_ctx *ctx, int argc, char **argv);
int cmd_help(libsh_ctx *ctx, int argc, char **argv);

const libsh_cmd k_builtins[] = {
    {"show", cmd_show, nullptr, "Show the status of the program"},
    {"exit", cmd_exit, nullptr, "Exit the service program"},
    {"e", cmd_exit, nullptr, "Exit the service program"},
    {"quit", cmd_quit, nullptr, "Quit the current session"},
    {"help", cmd_help, nullptr, "Display this text"},
    {"?", cmd_help, nullptr, "Synonym for `help'"},
    {nullptr, nullptr, nullptr, nullptr},
};

const libsh_cmd *find_in(const libsh_cmd *table, const char *name)
{
    for (const libsh_cmd *c = table; c && c->name; c++)
        if (strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

int cmd_show(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc == 2 && g_sh.show) {
        rvar_item *item = rvar_mgr_find(g_sh.show, argv[1]);
        if (!item) {
            ctx->printf(ctx->conn, "error: The show variable '%s' does not exist\n", argv[1]);
            return VAR_MGR_NOT_FOUND;
        }
        if (char *text = item->get()) {
            ctx->puts(ctx->conn, text, strlen(text));
            os_free(text);
        }
        return 0;
    }
    char *list = g_sh.show ? rvar_mgr_show(g_sh.show) : nullptr;
    ctx->printf(ctx->conn, "%s\n%s", libsh_cmd_help("show"), list ? list : "");
    os_free(list);
    return 0;
}

int cmd_exit(libsh_ctx *ctx, int argc, char **argv)
{
    ctx->write_end(ctx->conn);
    if (g_sh.exit_hook)
        g_sh.exit_hook();
    ctx->exit_flag = 1;
    return 0;
}

int cmd_quit(libsh_ctx *ctx, int argc, char **argv)
{
    ctx->write_end(ctx->conn);
    ctx->exit_flag = 1;
    return 0;
}

int cmd_help(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc >= 2) {
        if (const libsh_cmd *c = libsh_cmd_find(argv[1])) {
            char opt[] = "-h";
            char *args[] = {argv[1], opt, nullptr};
            pl_getopt_init(&ctx->opt);
            c->func(ctx, 2, args);
            return 0;
        }
    }
    for (const libsh_cmd *c = g_sh.app_cmds; c && c->name; c++)
        ctx->printf(ctx->conn, "%-10s\t%s\n", c->name, c->help ? c->help : "");
    for (const libsh_cmd *c = k_builtins; c->name; c++)
        ctx->printf(ctx->conn, "%-10s\t%s\n", c->name, c->help);
    ctx->printf(ctx->conn, "\nFor more information, type 'help command' for each command.\n");
    ctx->printf(ctx->conn, "e.g. help show\n");
    return 0;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Splits in place: blanks separate words; '...' and "..." group; a backslash
// takes the next character literally (inside double quotes too). The number
// of words, or -1 for an open quote or too many words.
int split_words(char *s, char **argv, int max)
{
    int argc = 0;
    char *w = s;
    for (;;) {
        while (is_blank(*s))
            s++;
        if (!*s)
            break;
        if (argc >= max - 1)
            return -1;
        argv[argc++] = w;
        char quote = 0;
        for (; *s; s++) {
            if (quote && *s == quote) {
                quote = 0;
                continue;
            }
            if (!quote && (*s == '\'' || *s == '"')) {
                quote = *s;
                continue;
            }
            if (!quote && is_blank(*s)) {
                s++;
                break;
            }
            if (*s == '\\' && quote != '\'' && s[1])
                s++;
            *w++ = *s;
        }
        if (quote)
            return -1;
        *w++ = '\0';
    }
    argv[argc] = nullptr;
    return argc;
}

} // namespace

int libsh_init(const libsh_settings *settings)
{
    if (g_sh.initialised)
        return 0;
    LOGV("==>\n");
    const char *prompt = settings && settings->prompt ? settings->prompt : ">";
    str_safecopy_trunc(g_sh.prompt, sizeof g_sh.prompt, prompt);
    g_sh.show = rvar_mgr_new();
    if (!g_sh.show)
        LOGC("malloc failed\n");
    g_sh.initialised = 1;
    return 0;
}

int libsh_exit(void)
{
    if (!g_sh.initialised)
        return 0;
    LOGV("==>\n");
    rvar_mgr_free(g_sh.show);
    g_sh = shell_state{};
    LOGV("<==\n");
    return 0;
}

int libsh_set_app_cmds(const libsh_cmd *table)
{
    g_sh.app_cmds = table;
    return 0;
}

int libsh_set_exit_hook(int (*hook)(void))
{
    g_sh.exit_hook = hook;
    return 0;
}

int libsh_show_add(rvar_item *item)
{
    if (!g_sh.initialised)
        libsh_init(nullptr);
    return g_sh.show ? rvar_mgr_add(g_sh.show, item) : -1;
}

const libsh_cmd *libsh_cmd_find(const char *name)
{
    if (!name)
        return nullptr;
    if (const libsh_cmd *c = find_in(k_builtins, name))
        return c;
    return find_in(g_sh.app_cmds, name);
}

const char *libsh_cmd_help(const char *name)
{
    const libsh_cmd *c = libsh_cmd_find(name);
    return c && c->help ? c->help : "get cmd help failed";
}

int libsh_printf(net_conn *conn, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
    return n;
}

int libsh_write(net_conn *conn, const char *text, size_t len)
{
    size_t n = fwrite(text, 1, strlen(text), stdout);
    fflush(stdout);
    return (int)n;
}

int libsh_write_end(net_conn *conn)
{
    // The end-of-reply mark belongs to pipe and network sessions; the
    // console needs none.
    fflush(stdout);
    return 0;
}

void libsh_ctx_init_stdio(libsh_ctx *ctx)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->mode = STDIO_MODE;
    ctx->printf = libsh_printf;
    ctx->puts = libsh_write;
    ctx->write_end = libsh_write_end;
}

int libsh_exec_line(libsh_ctx *ctx, const char *line)
{
    char buf[LIBSH_CMD_SIZE];
    if (str_safecopy(buf, sizeof buf, line) != 0) {
        ctx->printf(ctx->conn, "error: line too long (at most %d bytes)\n", LIBSH_CMD_SIZE - 1);
        return -1;
    }
    str_trim(buf);
    if (!buf[0])
        return 0;
    str_safecopy_trunc(ctx->last_cmd, sizeof ctx->last_cmd, buf);
    char *argv[kMaxArgs];
    int argc = split_words(buf, argv, kMaxArgs);
    if (argc < 0) {
        ctx->printf(ctx->conn, "error: unbalanced quotes or too many words\n");
        return -1;
    }
    LOGV("cmd=[%s] func=[%s]\n", line, argv[0]);
    const libsh_cmd *c = libsh_cmd_find(argv[0]);
    if (!c) {
        ctx->printf(ctx->conn, "command not found: [%s]\n", argv[0]);
        ctx->printf(ctx->conn, "Type `help` to learn how to use prompt\n");
        ctx->last_cmd[0] = '\0';
        return -12;
    }
    pl_getopt_init(&ctx->opt);
    return c->func(ctx, argc, argv);
}

int libsh_stdio_loop(void)
{
    if (!g_sh.initialised)
        libsh_init(nullptr);
    LOGV("STDIO_MODE ==>\n");
    libsh_ctx ctx;
    libsh_ctx_init_stdio(&ctx);
    printf("\nType `help` to learn how to use prompt\n");
    fflush(stdout);
    const bool tty = isatty(STDIN_FILENO);
    char line[LIBSH_LINE_SIZE];
    for (;;) {
        if (tty) {
            fputs(g_sh.prompt, stdout);
            fflush(stdout);
        }
        if (!fgets(line, sizeof line, stdin))
            break;  // end of input ends the session
        size_t len = strlen(line);
        if (len && line[len - 1] == '\n') {
            line[--len] = '\0';
        } else if (!feof(stdin)) {
            // The rest of an over-long line is not a command of its own.
            int c;
            while ((c = getchar()) != EOF && c != '\n') {
            }
            ctx.printf(ctx.conn, "error: line too long (at most %d bytes)\n", LIBSH_LINE_SIZE - 2);
            continue;
        }
        str_trim(line);
        LOGV("ret=%d cmd=[%s]\n", (int)len, line);
        if (strcmp(line, "q") == 0)
            strcpy(line, "e");
        libsh_exec_line(&ctx, line);
        if (ctx.exit_flag) {
            LOGV("ctx.exit_flag break\n");
            break;
        }
    }
    return 0;
}
