// The command shell: a session reads command lines (from the console, a
// named-pipe pair or a TCP connection) and runs them through the
// application's command table and the builtin one.
//
// Command handlers print through the session (ctx->printf, ctx->puts), never
// to a stream of their own, so that they serve every transport alike. Over a
// pipe or a TCP connection replies use "\r\n" line ends and every executed
// command is followed by one zero byte, the end-of-reply mark ("exit" and
// "quit" by two); a variable assignment and a "#" comment send none.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/utils/pl_getopt.h"
#include "libsh/ledit.h"

struct net_conn;
struct rvar_item;
struct fvar_item;
struct dvar_item;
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
    STDIO_MODE = 0,  // the console
    NET_MODE = 1,    // a TCP connection
    PIPE_MODE = 3,   // the server end of a named-pipe pair
};

#define LIBSH_LINE_SIZE 8192    // an input line of a session
#define LIBSH_CMD_SIZE 4096     // an executed line (and the last command)
#define LIBSH_WORD_SIZE 256     // a command word; a variable name or value
#define LIBSH_PROMPT_SIZE 32
// How deep "source" files may source further files.
#define LIBSH_SOURCE_DEPTH_MAX 8

// One shell session.
struct libsh_ctx {
    int mode;
    int exit_flag;            // set by "exit" and "quit": the loop ends after the line
    net_conn *conn;           // the session's transport
    int (*printf)(net_conn *conn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    int (*puts)(net_conn *conn, const char *text, size_t len);
    int (*write_end)(net_conn *conn);
    pl_getopt_state opt;      // reset before every handler
    char last_cmd[LIBSH_CMD_SIZE];  // repeated by an empty line
};

struct libsh_settings {
    const char *prompt;       // NULL: ">"
};

// What a command's completion function gets from libsh_complete.
struct libsh_complete_info {
    char *words[4];           // the line's first words, each at most 255 bytes
    int count;                // words found; -1 for an empty line
    int last_chr;             // the line's last character, 0 for an empty line
    ledit_completion *set;
};

// ---- Shell-wide set-up ---------------------------------------------------------

// Once per process (later calls return 0 at once): prompt, shell variables
// (a copy of the environment), the editor's completion callback, the default
// aliases, the set/show/call registries with "log.level" and the builtin
// show items and call functions. A failed registry allocation ends the
// process (crit log). 0.
int libsh_init(const libsh_settings *settings);
// Frees what libsh_init made; 0.
int libsh_exit(void);
// The application's table, searched before the builtins (a builtin of the
// same name wins). The table is not copied.
int libsh_set_app_cmds(const libsh_cmd *table);
// Run by "exit" (and by the end of a console session) before the program
// stops; its result is not used.
int libsh_set_exit_hook(int (*hook)(void));
// Registry entries (not copied; they must stay alive); the registry's result.
int libsh_show_add(rvar_item *item);
int libsh_call_add(fvar_item *item);
int libsh_dvar_add(dvar_item *item);
// Sets a settable variable; err holds DVAR_ERR_SIZE bytes.
int libsh_dvar_set(const char *name, const char *value, char *err);
// The settable variables as a JSON heap text (os_free), or NULL.
char *libsh_dvar_json(void);

// ---- Sessions ------------------------------------------------------------------

// One console line: its length (1 for an empty line, so that it repeats the
// last command), 0 when the user gave the line up, -1 at end of input, -2
// when input that is no terminal ended at a line longer than size - 1 bytes.
int libsh_readline(const char *prompt, char *buf, size_t size);
// Prepares a session: mode, the connection by mode (read time-out 1000 ms;
// the console's greeting after 300 ms), the output functions. 0, or -1 for an
// unknown mode.
int libsh_loop_ctx_init(libsh_ctx *ctx, net_conn *conn, int mode, intptr_t handle);
// Reads and runs lines until "exit"/"quit" or the end of input; 0, 1 when
// the console's input ended at a line too long to read (with an error
// message), or -1 for an unknown mode.
int libsh_loop_imp(libsh_ctx *ctx);
// A session of that mode over handle (NET_MODE: the os_socket handle;
// PIPE_MODE: the os_name_pipe object); 0 or -1.
int libsh_loop(int mode, intptr_t handle);
// The console session. At the end of input it runs the exit hook, as "exit"
// does. 0, or 1 when the input ended at a line too long to read.
int libsh_stdio_loop(void);
// The console session over the ";"-separated commands of the text instead of
// the console's lines; when they are done it runs the exit hook and ends the
// process with status 0.
int libsh_stdio_loop_cmds(const char *cmds);
// A session served over the named-pipe pair "/tmp/<name>_0" (requests) and
// "/tmp/<name>_1" (replies): it waits for a client and ends with "quit",
// "exit" or when the client closes its end. -1 when the pair cannot be made.
int libsh_pipe_loop(const char *name);
int libsh_pipe_close(void);
// The index-th ";"-separated field of text into buf: its length, or 0 when
// there is none (or it does not fit).
int libsh_script_get_cmd(const char *text, int index, char *buf, size_t size);

// ---- Output of a session -------------------------------------------------------

// Formats into 8192 bytes (longer texts are cut) and writes.
int libsh_printf(net_conn *conn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes the text (the length is not used).
int libsh_write(net_conn *conn, const char *text, size_t len);
// Every "\n" becomes "\r\n" and trailing blanks are removed; the count
// written, or -1.
int libsh_write_imp(net_conn *conn, const char *text);
// Writes the end-of-reply mark, one zero byte.
int libsh_write_end(net_conn *conn);

// ---- Running commands ----------------------------------------------------------

// Runs one input line: ";" lists, "#" comments, the last command on an empty
// line. The result of the last part run, 0, or -1 (a line of 4096 bytes or
// more, an odd quote).
int libsh_exec_line(libsh_ctx *ctx, const char *line);
// One command: one alias expansion, a NAME=VALUE assignment, or a command
// run and its reply ended. The handler's result, 0 for an assignment, or -1.
int exec_command2(libsh_ctx *ctx, const char *text);
// Finds and calls the handler of argv[0]: its result, or -12 (with
// "command not found: [%s]" in the session) when there is none.
int libsh_exec_argv(libsh_ctx *ctx, int argc, char **argv);
// Runs one command in a temporary console session without greeting.
int libsh_exec_once(int argc, char **argv);
const libsh_cmd *libsh_cmd_find(const char *name);
libsh_cmd_fn libsh_cmd_func(const char *name);
// The row's help text, or "get cmd help failed".
const char *libsh_cmd_help(const char *name);

// ---- Pipelines -----------------------------------------------------------------

// Runs "a | b | ..." through the operating-system shell; a part whose first
// word is a shell command is run as "zvsh <part>". The captured output and
// error texts are heap texts (os_free; NULL when empty). The command's
// result, or -1 for an odd quote.
int libsh_system2(const char *pipeline, char **out, char **err);
// Runs "a | b | ..." of shell commands in the session, each part's output
// captured; out and err as for libsh_system2. The first non-zero result
// (which stops the pipeline), else 0; -1 for an odd quote or a part that is
// no shell command.
int libsh_system3(libsh_ctx *ctx, const char *pipeline, const char *input, char **out, char **err);
// Run before and after every libsh_system3.
void libsh_set_pipe_hooks(void (*start)(void), void (*stop)(void));

// ---- Completion ----------------------------------------------------------------

// The line editor's completion callback: command names while the first word
// is typed, then the row's own completion function.
void libsh_complete(const char *line, ledit_completion *set);
// Adds the rows of the table whose names begin with prefix (case ignored).
void libsh_complete_cmds(const libsh_cmd *table, const char *prefix, ledit_completion *set);
// Adds the names that begin with prefix (case ignored), with their helps when
// helps is not NULL.
void libsh_complete_list(ledit_completion *set, const char *prefix, char **names, char **helps);
void libsh_complete_add(ledit_completion *set, const char *word);
