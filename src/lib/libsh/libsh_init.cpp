// Shell-wide set-up and clean-up, the registries behind "show", "set" and
// "call", and the console's line reader.
#include <string.h>
#include <unistd.h>

#include "libpal/string/str_safe.h"
#include "libpal/value/var_mgr.h"
#include "libsh/alias.h"
#include "libsh/libsh_imp.h"
#include "libsh/unsetenv.h"
#include "liblog/liblog.h"
#include "liblog/log_shell.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/libsh"

libsh_state g_libsh;

namespace {

int count_rows(const libsh_cmd *table)
{
    int n = 0;
    while (table && table[n].name)
        n++;
    return n;
}

} // namespace

int libsh_init(const libsh_settings *settings)
{
    if (g_libsh.initialised)
        return 0;
    LOGV("==>\n");
    // Set first: the registrations below go through the shell's own adders.
    g_libsh.initialised = 1;
    if (settings)
        str_safecopy_trunc(g_libsh.prompt, sizeof g_libsh.prompt, settings->prompt ? settings->prompt : ">");
    init_envv(environ);
    ledit_completion_register(libsh_complete);
    ledit_prompt_color_set(LEDIT_COLOR_PROMPT);
    alias_init();
    g_libsh.builtin_count = count_rows(libsh_builtin_cmds);
    g_libsh.dvar = dvar_mgr_new();
    if (!g_libsh.dvar)
        LOGC("malloc failed\n");
    log_shell_register(g_libsh.dvar);
    g_libsh.show = rvar_mgr_new();
    if (!g_libsh.show)
        LOGC("malloc failed\n");
    g_libsh.call = fvar_mgr_new();
    if (!g_libsh.call)
        LOGC("malloc failed\n");
    show_init();
    call_func_init();
    return 0;
}

int libsh_exit(void)
{
    if (!g_libsh.initialised)
        return 0;
    LOGV("==>\n");
    alias_exit();
    envv_free();
    dvar_mgr_free(g_libsh.dvar);
    rvar_mgr_free(g_libsh.show);
    fvar_mgr_free(g_libsh.call);
    g_libsh = libsh_state{};
    LOGV("<==\n");
    return 0;
}

int libsh_set_app_cmds(const libsh_cmd *table)
{
    g_libsh.app_cmds = table;
    g_libsh.app_count = count_rows(table);
    return 0;
}

int libsh_set_exit_hook(int (*hook)(void))
{
    g_libsh.exit_hook = hook;
    return 0;
}

void libsh_set_pipe_hooks(void (*start)(void), void (*stop)(void))
{
    g_libsh.pipe_start = start;
    g_libsh.pipe_stop = stop;
}

int libsh_show_add(rvar_item *item)
{
    libsh_init(nullptr);
    return g_libsh.show ? rvar_mgr_add(g_libsh.show, item) : -1;
}

int libsh_call_add(fvar_item *item)
{
    libsh_init(nullptr);
    return g_libsh.call ? fvar_mgr_add(g_libsh.call, item) : -1;
}

int libsh_dvar_add(dvar_item *item)
{
    libsh_init(nullptr);
    return g_libsh.dvar ? dvar_mgr_add(g_libsh.dvar, item) : -1;
}

int libsh_dvar_set(const char *name, const char *value, char *err)
{
    libsh_init(nullptr);
    return dvar_mgr_set(g_libsh.dvar, name, value, err);
}

char *libsh_dvar_json(void)
{
    libsh_init(nullptr);
    return g_libsh.dvar ? dvar_mgr_json(g_libsh.dvar) : nullptr;
}

int libsh_readline(const char *prompt, char *buf, size_t size)
{
    if (!buf || size < 2)
        return -1;
    buf[0] = '\0';
    libsh_init(nullptr);
    const int cap = size > 0x7fffffff ? 0x7fffffff : (int)size;
    if (!ledit_readline(prompt, buf, cap)) {
        if (ledit_input_overlong())
            return -2;
        return ledit_input_ended() ? -1 : 0;
    }
    const size_t len = strlen(buf);
    return len ? (int)len : 1;
}
