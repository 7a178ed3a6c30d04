// Shell-wide state and pieces shared by the shell's sources.
#pragma once

#include <stdint.h>

#include "libsh/libsh.h"

struct dvar_mgr;
struct rvar_mgr;
struct fvar_mgr;
struct os_name_pipe;

struct libsh_state {
    int initialised;
    char prompt[LIBSH_PROMPT_SIZE];
    const libsh_cmd *app_cmds;
    int app_count;
    int builtin_count;
    dvar_mgr *dvar;   // "set"
    rvar_mgr *show;   // "show"
    fvar_mgr *call;   // "call"
    int (*exit_hook)(void);
    // The command string that feeds the console loop instead of its lines
    // (libsh_stdio_loop_cmds), and the index of its next field.
    const char *cmds;
    int cmds_set;
    int cmd_index;
    os_name_pipe *pipe;   // of the running libsh_pipe_loop
    int source_depth;     // files being sourced
    void (*pipe_start)(void);
    void (*pipe_stop)(void);
};

extern libsh_state g_libsh;
extern const libsh_cmd libsh_builtin_cmds[];

// The argument vector of a command text (quotes and backslash escapes) in
// one heap block of pointers and texts (os_free); NULL when memory fails.
char **libsh_argv_new(const char *text, int *argc);

// The builtin show items and call functions (registered by libsh_init).
int show_init(void);
int call_func_init(void);
int cmd_cd(libsh_ctx *ctx, int argc, char **argv);
// Completion of the arguments of "show", "set" and "call".
void libsh_complete_show(libsh_complete_info *info);
void libsh_complete_set(libsh_complete_info *info);
void libsh_complete_call(libsh_complete_info *info);
