// The command shell: a session reads command lines and runs them through the
// application's command table and the builtin one.
//
// This is the shell's least form: a plain console loop over standard input
// (one line, split into words, one command), the builtins "help", "show",
// "exit" and "quit", the application table and the show registry. Command
// handlers print through the session (ctx->printf), never to a stream of
// their own, so that they keep working when sessions get other transports.
#pragma once

#include <stddef.h>

#include "libpal/utils/pl_getopt.h"

struct net_conn;
struct rvar_item;
struct libsh_ctx;
struct libsh_complete_info;

typedef int (*libsh_cmd_fn)(libsh_ctx *ctx, int argc, char **argv);
typedef void (*libsh_complete_fn)(libsh_complete_info *info);

// One command row; a table ends with a row whose name is NULL.
struct libsh_cmd {
    const char *name;
    libsh_cmd_fn func;
    libsh_complete_fn complete;  // or NULL
    const char *help;            // one line
};

enum {
    STDIO_MODE = 0,
    NET_MODE = 1,
    PIPE_MODE = 3,
};

#define LIBSH_LINE_SIZE 8192
#define LIBSH_CMD_SIZE 4096

// One shell session.
struct libsh_ctx {
    int mode;
    int exit_flag;            // set by "exit" and "quit": the loop ends after the line
    net_conn *conn;           // the session's transport (none on the console)
    int (*printf)(net_conn *conn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    int (*puts)(net_conn *conn, const char *text, size_t len);
    int (*write_end)(net_conn *conn);
    pl_getopt_state opt;      // reset before every handler
    char last_cmd[LIBSH_CMD_SIZE];
};

struct libsh_settings {
    const char *prompt;       // NULL: ">"
};

// Once per process; later calls return 0 at once.
int libsh_init(const libsh_settings *settings);
int libsh_exit(void);
// The application's table, searched before the builtins (a builtin of the
// same name wins). The table is not copied.
int libsh_set_app_cmds(const libsh_cmd *table);
// Run by "exit" before the session ends; its result is not used.
int libsh_set_exit_hook(int (*hook)(void));
// Registers a show item (not copied; it must stay alive); 0 or -1.
int libsh_show_add(rvar_item *item);

const libsh_cmd *libsh_cmd_find(const char *name);
// The row's help text, or "get cmd help failed".
const char *libsh_cmd_help(const char *name);

// Runs one line in the session: the handler's result, 0 for an empty line,
// -12 for an unknown command, -1 for a line that cannot be split.
int libsh_exec_line(libsh_ctx *ctx, const char *line);
// Sets up a console session (output to standard output).
void libsh_ctx_init_stdio(libsh_ctx *ctx);
// The console session: lines from standard input until end of input or
// "exit"/"quit"; 0.
int libsh_stdio_loop(void);

// Output of a session (standard output on the console).
int libsh_printf(net_conn *conn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int libsh_write(net_conn *conn, const char *text, size_t len);
int libsh_write_end(net_conn *conn);
