// The builtin commands.
#include <errno.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/string/path.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/var_mgr.h"
#include "libpal/vfile/zvfile.h"
#include "libsh/alias.h"
#include "libsh/libsh_imp.h"
#include "libsh/unsetenv.h"
#include "liblog/liblog.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/libsh"

namespace {

int cmd_show(libsh_ctx *ctx, int argc, char **argv);
int cmd_set(libsh_ctx *ctx, int argc, char **argv);
int cmd_call(libsh_ctx *ctx, int argc, char **argv);
int cmd_pwd(libsh_ctx *ctx, int argc, char **argv);
int cmd_alias(libsh_ctx *ctx, int argc, char **argv);
int cmd_unalias(libsh_ctx *ctx, int argc, char **argv);
int cmd_unset(libsh_ctx *ctx, int argc, char **argv);
int cmd_echo(libsh_ctx *ctx, int argc, char **argv);
int cmd_env(libsh_ctx *ctx, int argc, char **argv);
int cmd_source(libsh_ctx *ctx, int argc, char **argv);
int cmd_system2(libsh_ctx *ctx, int argc, char **argv);
int cmd_system3(libsh_ctx *ctx, int argc, char **argv);
int cmd_exit(libsh_ctx *ctx, int argc, char **argv);
int cmd_quit(libsh_ctx *ctx, int argc, char **argv);
int cmd_help(libsh_ctx *ctx, int argc, char **argv);

// Prints a heap text through the session and frees it (NULL prints nothing).
void put_text(libsh_ctx *ctx, char *text)
{
    if (text) {
        ctx->puts(ctx->conn, text, strlen(text));
        os_free(text);
    }
}

// "-h" of a command whose only option it is: 1 when it was given.
bool help_opt(libsh_ctx *ctx, int argc, char **argv)
{
    int c;
    bool help = false;
    while ((c = pl_getopt(&ctx->opt, argc, argv, "h")) != -1)
        if (c == 'h')
            help = true;
    return help;
}

int cmd_show(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc == 2) {
        rvar_item *item = rvar_mgr_find(g_libsh.show, argv[1]);
        if (!item) {
            ctx->printf(ctx->conn, "error: The show variable '%s' does not exist\n", argv[1]);
            return -12;
        }
        put_text(ctx, item->get());
        return 0;
    }
    ctx->printf(ctx->conn, "%s\n", libsh_cmd_help(argv[0]));
    put_text(ctx, g_libsh.show ? rvar_mgr_show(g_libsh.show) : nullptr);
    return 0;
}

void set_usage(libsh_ctx *ctx, const char *name)
{
    ctx->printf(ctx->conn, "%s\n", libsh_cmd_help(name));
    put_text(ctx, g_libsh.dvar ? dvar_mgr_show(g_libsh.dvar) : nullptr);
}

int cmd_set(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "-h") == 0) {
        set_usage(ctx, argv[0]);
        return 0;
    }
    if (argc != 3) {
        set_usage(ctx, argv[0]);
        return -1;
    }
    char err[DVAR_ERR_SIZE] = "";
    const int r = libsh_dvar_set(argv[1], argv[2], err);
    if (r < 0)
        ctx->printf(ctx->conn, "error: %s\n", err);
    return r;
}

int cmd_call(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc < 2) {
        ctx->printf(ctx->conn, "%s\n", libsh_cmd_help(argv[0]));
        put_text(ctx, g_libsh.call ? fvar_mgr_show(g_libsh.call, "call") : nullptr);
        return -1;
    }
    fvar_item *f = fvar_mgr_find(g_libsh.call, argv[1]);
    if (!f) {
        ctx->printf(ctx->conn, "error: The call func '%s' does not exist\n", argv[1]);
        return -12;
    }
    return f->func(ctx, argc - 1, argv + 1);
}

int cmd_pwd(libsh_ctx *ctx, int argc, char **argv)
{
    if (help_opt(ctx, argc, argv)) {
        ctx->printf(ctx->conn, "pwd\n%s\n\t-h Display this help\n", libsh_cmd_help(argv[0]));
        return 0;
    }
    char dir[PL_MAX_PATH];
    if (!os_getcwd(dir, sizeof dir)) {
        ctx->printf(ctx->conn, "os_getcwd err: [%s]\n", strerror(errno));
        return -1;
    }
    ctx->printf(ctx->conn, "%s\n", dir);
    return 0;
}

int cmd_alias(libsh_ctx *ctx, int argc, char **argv)
{
    if (help_opt(ctx, argc, argv))
        return 0;
    if (ctx->opt.optind >= argc) {
        alias_print_all(ctx);
        return 0;
    }
    int r = 0;
    for (int i = ctx->opt.optind; i < argc; i++) {
        const char *arg = argv[i];
        const char *eq = arg[0] ? strchr(arg + 1, '=') : nullptr;
        if (eq) {
            char *name = os_strndup(arg, (size_t)(eq - arg));
            if (!name || alias_set(name, eq + 1) != 0) {
                ctx->printf(ctx->conn, "error: out of memory\n");
                r = 1;
            }
            os_free(name);
            continue;
        }
        alias_node **link = alias_find(arg);
        if (link && *link) {
            alias_print(ctx, *link);
        } else {
            ctx->printf(ctx->conn, "%s not found\n", arg);
            r = 1;
        }
    }
    return r;
}

int cmd_unalias(libsh_ctx *ctx, int argc, char **argv)
{
    int c;
    while ((c = pl_getopt(&ctx->opt, argc, argv, "ah")) != -1) {
        if (c == 'a') {
            alias_free_all();
            return 0;
        }
        if (c == 'h')
            return 0;
    }
    int r = 0;
    for (int i = ctx->opt.optind; i < argc; i++) {
        if (alias_del(argv[i]) != 0) {
            ctx->printf(ctx->conn, "%s not found\n", argv[i]);
            r = 1;
        }
    }
    return r;
}

int cmd_unset(libsh_ctx *ctx, int argc, char **argv)
{
    if (help_opt(ctx, argc, argv)) {
        ctx->printf(ctx->conn, "unset [var ...]\n%s\n\t-h Display this help\n", libsh_cmd_help(argv[0]));
        return 0;
    }
    if (ctx->opt.optind >= argc) {
        ctx->printf(ctx->conn, "unsetenv: Too few arguments\n");
        return -1;
    }
    for (int i = ctx->opt.optind; i < argc; i++)
        envv_unset(argv[i]);
    return 0;
}

int cmd_env(libsh_ctx *ctx, int argc, char **argv)
{
    str_buf *b = str_buf_new();
    if (!b) {
        ctx->printf(ctx->conn, "error: out of memory\n");
        return -1;
    }
    for (char **e = envv_list(); e && *e; e++)
        str_buf_printf(b, "%s\n", *e);
    put_text(ctx, str_buf_detach(b));
    return 0;
}

// Leading arguments that begin with "-", have more letters and consist only
// of n, e, E and h are options; the first other argument ends them.
bool is_echo_opt(const char *arg)
{
    return arg[0] == '-' && arg[1] && strspn(arg + 1, "neEh") == strlen(arg + 1);
}

int cmd_echo(libsh_ctx *ctx, int argc, char **argv)
{
    bool newline = true;
    bool escapes = false;
    int i = 1;
    for (; i < argc && is_echo_opt(argv[i]); i++) {
        for (const char *o = argv[i] + 1; *o; o++) {
            if (*o == 'n') {
                newline = false;
            } else if (*o == 'e') {
                escapes = true;
            } else if (*o == 'E') {
                escapes = false;
            } else {
                ctx->printf(ctx->conn, "echo [opt] [string|var]...\n%s\n\t-h Display this help\n",
                            libsh_cmd_help(argv[0]));
                return 1;
            }
        }
    }
    str_buf *b = str_buf_new();
    if (!b) {
        ctx->printf(ctx->conn, "error: out of memory\n");
        return -1;
    }
    for (int first = i; i < argc; i++) {
        if (i > first)
            str_buf_append_chr(b, ' ');
        for (const char *p = argv[i]; *p;) {
            if (!escapes || *p != '\\') {
                str_buf_append_chr(b, *p++);
                continue;
            }
            p++;
            if (!*p) {
                str_buf_append_chr(b, '\\');
            } else if (*p == 'c') {
                newline = false;
                p++;
            } else if (const int c = str_unescape_oct(&p)) {
                str_buf_append_chr(b, (char)c);
            }
            // A zero byte is left out: in the reply it would end the text
            // there, and on a pipe or a connection read as the end mark.
        }
    }
    if (newline)
        str_buf_append_chr(b, '\n');
    put_text(ctx, str_buf_detach(b));
    return 0;
}

// How a line of a command file was read.
enum source_read { SOURCE_END, SOURCE_LINE, SOURCE_LONG };

// One line of a command file: the bytes before its newline (or the end of
// the file), trailing carriage returns taken off, into line (LIBSH_CMD_SIZE
// bytes), *len its length; *nul is set when it holds a zero byte, which
// would cut it short. Reading stops at a line that does not fit (or a run
// of carriage returns as long): an endless stream without a newline (a
// device, a pipe) is never read for ever.
source_read source_line(ZVFILE *f, char *line, size_t *len, bool *nul)
{
    size_t n = 0, crs = 0;
    bool any = false;
    *nul = false;
    *len = 0;
    line[0] = '\0';
    for (int c; (c = zvfile_fgetc(f)) >= 0;) {
        any = true;
        if (c == '\n')
            break;
        if (c == '\r') {
            if (++crs >= LIBSH_CMD_SIZE)
                return SOURCE_LONG;
            continue;
        }
        if (n + crs + 1 >= LIBSH_CMD_SIZE)
            return SOURCE_LONG;
        for (; crs; crs--)
            line[n++] = '\r';
        if (c == 0)
            *nul = true;
        line[n++] = (char)c;
    }
    line[n] = '\0';
    *len = n;
    return any ? SOURCE_LINE : SOURCE_END;
}

int cmd_source_file(libsh_ctx *ctx, const char *path, bool *refused)
{
    ZVFILE *f = zvfile_fopen(path, "rb");
    if (!f) {
        ctx->printf(ctx->conn, "open:[%s] error:%s\n", path, strerror(errno));
        return -1;
    }
    char *line = static_cast<char *>(os_malloc(LIBSH_CMD_SIZE));
    if (!line) {
        zvfile_fclose(f);
        ctx->printf(ctx->conn, "error: out of memory\n");
        return -1;
    }
    size_t len = 0;
    bool nul = false;
    int r = 0;
    for (int lineno = 1;; lineno++) {
        const source_read got = source_line(f, line, &len, &nul);
        if (got == SOURCE_END)
            break;
        if (got == SOURCE_LONG) {
            // Where it ends is not known (it may never end): nothing behind
            // it can be told apart from the rest of it.
            ctx->printf(ctx->conn, "error: %s:%d: the line is longer than %d bytes, the file is not read further\n",
                        path, lineno, LIBSH_CMD_SIZE - 1);
            *refused = true;
            r = -1;
            break;
        }
        if (nul) {
            ctx->printf(ctx->conn, "error: %s:%d: the line holds a zero byte\n", path, lineno);
            *refused = true;
            continue;
        }
        // A blank line of a file would repeat the last command.
        if (!line[strspn(line, " \t\v\f")])
            continue;
        libsh_exec_line(ctx, line);
        if (ctx->exit_flag)
            break;
    }
    if (r == 0 && zvfile_ferror(f)) {
        // A directory opens, but reading it fails.
        ctx->printf(ctx->conn, "error: source [%s]: %s\n", path, strerror(errno));
        r = -1;
    }
    os_free(line);
    zvfile_fclose(f);
    return r;
}

int cmd_source(libsh_ctx *ctx, int argc, char **argv)
{
    const bool help = help_opt(ctx, argc, argv);
    if (help || ctx->opt.optind >= argc) {
        ctx->printf(ctx->conn, "source [opt] [file]...\n%s\n-h: Display this help\n", libsh_cmd_help(argv[0]));
        return help ? 0 : 1;
    }
    if (g_libsh.source_depth >= LIBSH_SOURCE_DEPTH_MAX) {
        ctx->printf(ctx->conn, "error: source [%s]: files sourced more than %d deep\n", argv[ctx->opt.optind],
                    LIBSH_SOURCE_DEPTH_MAX);
        return -1;
    }
    // The lines of the files do not replace the command the user repeats.
    char *saved = os_strdup(ctx->last_cmd);
    g_libsh.source_depth++;
    int r = 0;
    bool refused = false;
    for (int i = ctx->opt.optind; i < argc && !ctx->exit_flag; i++) {
        if (cmd_source_file(ctx, argv[i], &refused) != 0) {
            r = -1;
            break;
        }
    }
    g_libsh.source_depth--;
    if (saved) {
        str_safecopy(ctx->last_cmd, sizeof ctx->last_cmd, saved);
        os_free(saved);
    }
    return refused ? -1 : r;
}

void system_usage(libsh_ctx *ctx, const char *name)
{
    ctx->printf(ctx->conn, "%s \"cmd|cmd2|cmd3\"\n%s\n-h: Display this help\n", name, libsh_cmd_help(name));
}

int cmd_system2(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc < 2 || strcmp(argv[1], "-h") == 0) {
        system_usage(ctx, argv[0]);
        return argc < 2 ? 1 : 0;
    }
    char *out = nullptr;
    char *err = nullptr;
    const int r = libsh_system2(argv[1], &out, &err);
    put_text(ctx, out);
    put_text(ctx, err);
    return r;
}

int cmd_system3(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc < 2 || strcmp(argv[1], "-h") == 0) {
        system_usage(ctx, "system2");
        return argc < 2 ? 1 : 0;
    }
    char *out = nullptr;
    char *err = nullptr;
    const int r = libsh_system3(ctx, argv[1], nullptr, &out, &err);
    put_text(ctx, out);
    put_text(ctx, err);
    return r;
}

int cmd_exit(libsh_ctx *ctx, int argc, char **argv)
{
    ctx->write_end(ctx->conn);
    if (g_libsh.exit_hook)
        g_libsh.exit_hook();
    ctx->exit_flag = 1;
    return 0;
}

int cmd_quit(libsh_ctx *ctx, int argc, char **argv)
{
    ctx->write_end(ctx->conn);
    ctx->exit_flag = 1;
    return 0;
}

// Runs "<name> -h" through the command's own handler.
int help_of(libsh_ctx *ctx, const libsh_cmd *c)
{
    // Asked for help, these would end the session (or the program).
    if (c->func == cmd_exit || c->func == cmd_quit) {
        ctx->printf(ctx->conn, "%s\n%s\n", c->name, c->help ? c->help : "");
        return 0;
    }
    char text[LIBSH_CMD_SIZE];
    if (str_sprintf_s(text, sizeof text, "%s -h", c->name) < 0)
        return 1;
    int argc = 0;
    char **argv = libsh_argv_new(text, &argc);
    if (!argv)
        return 1;
    libsh_exec_argv(ctx, argc, argv);
    os_free(argv);
    return 0;
}

int cmd_help(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc >= 2) {
        if (const libsh_cmd *c = libsh_cmd_find(argv[1]))
            return help_of(ctx, c);
    }
    for (const libsh_cmd *c = g_libsh.app_cmds; c && c->name; c++)
        ctx->printf(ctx->conn, "%-10s\t%s\n", c->name, c->help ? c->help : "");
    for (const libsh_cmd *c = libsh_builtin_cmds; c->name; c++)
        ctx->printf(ctx->conn, "%-10s\t%s\n", c->name, c->help);
    ctx->printf(ctx->conn, "\nFor more information, type 'help command' for each command.\n");
    ctx->printf(ctx->conn, "e.g. help pwd\n");
    return 0;
}

} // namespace

const libsh_cmd libsh_builtin_cmds[] = {
    {"show", cmd_show, libsh_complete_show, "Show the status of the program"},
    {"set", cmd_set, libsh_complete_set, "Set public options"},
    {"call", cmd_call, libsh_complete_call, "call application commands"},
    {"pwd", cmd_pwd, nullptr, "Print working directory"},
    {"alias", cmd_alias, nullptr, "Define or display alias"},
    {"unalias", cmd_unalias, nullptr, "Delete the alias set by alias"},
    {"unset", cmd_unset, nullptr, "Cancel environment variable"},
    {"echo", cmd_echo, nullptr, "Echo the STRING(s) to output"},
    {"env", cmd_env, nullptr, "Display all variables"},
    {"source", cmd_source, nullptr, "Exec commands from file"},
    {"system2", cmd_system2, nullptr, "Execute a shell command"},
    {"system3", cmd_system3, nullptr, "Execute a quick shell command"},
    {"exit", cmd_exit, nullptr, "Exit the service program"},
    {"quit", cmd_quit, nullptr, "Quit the current session"},
    {"help", cmd_help, nullptr, "Display this text"},
    {"?", cmd_help, nullptr, "Synonym for `help'"},
    {nullptr, nullptr, nullptr, nullptr},
};

int cmd_cd(libsh_ctx *ctx, int argc, char **argv)
{
    if (help_opt(ctx, argc, argv)) {
        ctx->printf(ctx->conn, "cd [directory]\n%s\n\t-h Display this help\n", libsh_cmd_help(argv[0]));
        return 0;
    }
    const int nargs = argc - ctx->opt.optind;
    if (nargs > 1) {
        ctx->printf(ctx->conn, "cd: too many arguments\n");
        return -1;
    }
    const char *arg = nargs ? argv[ctx->opt.optind] : "--";
    const char *var = strcmp(arg, "--") == 0 ? "HOME" : strcmp(arg, "-") == 0 ? "OLDPWD" : nullptr;
    const char *dir = var ? envv_get(var) : arg;
    if (!dir) {
        ctx->printf(ctx->conn, "cd: %s not set\n", var);
        return -1;
    }
    char old[PL_MAX_PATH];
    if (!os_getcwd(old, sizeof old)) {
        ctx->printf(ctx->conn, "getcwd err: [%s]\n", strerror(errno));
        return -1;
    }
    if (os_chdir(dir) != 0) {
        ctx->printf(ctx->conn, "cd: %s err: [%s]\n", dir, strerror(errno));
        return -1;
    }
    envv_set("OLDPWD", old);
    return 0;
}
