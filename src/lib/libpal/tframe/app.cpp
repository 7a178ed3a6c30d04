#include "libpal/tframe/app.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "libpal/basic/pl_thread_name.h"
#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_conf_trust.h"
#include "libpal/os/os_env.h"
#include "libpal/os/os_opt.h"
#include "libpal/os/os_time.h"
#include "libpal/os/posix/os_daemon.h"
#include "libpal/os/posix/os_info.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/tframe/app"

app_desc_t g_app;
app_opt_t g_app_opt;

namespace {

// "pid" in the environment: the process id, also after daemonizing.
void set_pid_env()
{
    os_setenv_fmt("pid", "%u", static_cast<unsigned>(getpid()));
}

// Replaces an owned text of the option record; keeps the old one when no
// copy can be made (the allocation hook has logged it).
void set_owned(char **slot, const char *text)
{
    char *copy = os_strdup(text);
    if (!copy)
        return;
    os_free(*slot);
    *slot = copy;
}

// A run mode the application selected but gave no callback for: a fault of
// the command line, not of the program, so say so and fail.
[[noreturn]] void mode_missing(const char *mode)
{
    LOGE("%s is not supported by %s\n", mode, g_app.app_name);
    fprintf(stderr, "%s: %s is not supported\n", g_app.app_name, mode);
    exit(1);
}

} // namespace

// Working directory, logging defaults, configuration file name, the ini
// "log" section and ZV_LOG_LEVEL, in this order.
static void app_init_env(const char *exe_dir)
{
    if (g_app_opt.chdir_exe && os_chdir(exe_dir) != 0)
        ZV_LOG(L_ERR | +L_F_ERRNO, "os_chdir(%s) error: ", exe_dir);
    log2_ioctl(nullptr, LOG_IOCTL_LEVEL_STR, reinterpret_cast<intptr_t>("info"), 0);
    log2_ioctl(nullptr, LOG_IOCTL_FLAGS_STR, reinterpret_cast<intptr_t>("time|tid|func"), 0);
    if (!g_app_opt.conf_file) {
        PL_CHECK_FATAL_TXT(g_app.app_conf_file != NULL, "g_app.app_conf_file!=NULL");
        char path[4096];
        if (exe_dir[0])
            path_build2(path, sizeof path, exe_dir, g_app.app_conf_file);
        else
            str_safecopy(path, sizeof path, g_app.app_conf_file);
        set_owned(&g_app_opt.conf_file, path);
    }
    if (g_app_opt.conf_file)
        log2_init_ini_file(g_app_opt.conf_file, nullptr);
    // The platform start applied the variable already, and said so when it
    // names no level; here it only wins over the defaults and the ini file.
    if (const char *level = os_getenv("ZV_LOG_LEVEL")) {
        const int n = log_level_find(level);
        if (n >= 0)
            log2_set_level(nullptr, n);
    }
}

static void app_conf_dump(void)
{
    if (!g_app.conf_dump_proc) {
        LOGE("g_app.conf_dump_proc = NULL!\n");
        exit(0);
    }
    char *text = g_app.conf_dump_proc();
    if (text)
        printf("%s", text);
    os_free(text);
    fflush(stdout);
    exit(0);
}

void app_baner(void)
{
    char banner[256];
    str_sprintf_s(banner, sizeof banner, "%s-%s-%s v%s (%s) - %s", g_app.app_name, g_app.os_name,
                  g_app.arch_name, g_app.app_ver, g_app.app_ver_date, g_app.app_desc);
    if (g_app_opt.daemon || g_app_opt.log_banner) {
        LOGD("%s\n", banner);
        if (g_app_opt.log_cmdline)
            ZV_LOG(L_DBG | L_F_BSV, "cmdline=[%s] os=[%s]\n", g_app.cmdline, os_get_info_str());
    }
    if (!g_app_opt.quiet) {
        fprintf(stderr, "%s\n", banner);
        if (g_app.app_notice)
            fprintf(stderr, "%s\n", g_app.app_notice);
        if (g_app_opt.daemon)
            fprintf(stderr, "daemon startup is complete, press any key to continue\n");
    }
}

int app_opt_set(void)
{
    PL_CHECK_FATAL_TXT(g_app.app_name != NULL, "g_app.app_name!=NULL");
    PL_CHECK_FATAL_TXT(g_app.app_desc != NULL, "g_app.app_desc!=NULL");
    PL_CHECK_FATAL_TXT(g_app.app_ver != NULL, "g_app.app_ver!=NULL");
    PL_CHECK_FATAL_TXT(g_app.app_ver_date != NULL, "g_app.app_ver_date!=NULL");

    char exe_dir[4096];
    if (os_exe_get_dir(exe_dir, sizeof exe_dir) != 0)
        exe_dir[0] = '\0';
    app_init_env(exe_dir);

    if (g_app_opt.log_file) {
        log2_ioctl(nullptr, LOG_IOCTL_FILE_OPEN, reinterpret_cast<intptr_t>(g_app_opt.log_file), 0);
        log2_ioctl(nullptr, LOG_IOCTL_FILE_ON, 1, 0);
    }
    if (g_app_opt.log_net) {
        log2_ioctl(nullptr, LOG_IOCTL_SYSLOG_URL, reinterpret_cast<intptr_t>(g_app_opt.log_net), 0);
        log2_ioctl(nullptr, LOG_IOCTL_SYSLOG_ON, 1, 0);
    }
    if (g_app_opt.log_level)
        log2_set_level_str(nullptr, g_app_opt.log_level);

    // A missing file, or one that someone else could have written (skipped
    // with a warning), falls back to the bare name in the working directory;
    // the application's loader decides what a missing file means.
    if (!g_app_opt.conf_file || os_conf_check(g_app_opt.conf_file) != 1) {
        LOGV("Load default %s\n", g_app.app_conf_file);
        set_owned(&g_app_opt.conf_file, g_app.app_conf_file);
    }
    if (g_app.conf_apply_proc)
        g_app.conf_apply_proc(g_app_opt.conf_file);
    if (g_app_opt.opt_table) {
        os_opt_apply(g_app_opt.opt_table);
        os_opt_free_vals(g_app_opt.opt_table);
    }

    app_baner();

    if (g_app_opt.conf_dump) {
        app_conf_dump();
    } else if (g_app_opt.shell_stdio) {
        if (!g_app.shell_stdio_loop)
            mode_missing("the shell on standard input");
        g_app.shell_stdio_loop(g_app_opt.shell_stdio);
        exit(0);
    } else if (g_app_opt.shell_cmds) {
        if (!g_app.shell_connet_cmd)
            mode_missing("running shell commands");
        if (!os_getenv_int("ZV_SH_DBG"))
            log2_ioctl(nullptr, LOG_IOCTL_CONSOLE_ON, 0, 0);
        g_app.shell_connet_cmd(g_app_opt.shell_conn_str, g_app_opt.shell_conn_num,
                               g_app_opt.shell_cmds);
        exit(0);
    } else {
        if (g_app.pre_run_proc)
            g_app.pre_run_proc();
        if (g_app.run_proc && g_app.run_proc() < 0)
            exit(1);
    }

    if (g_app_opt.need_root && !os_is_root())
        LOGW("%s privileges are required to run the program\n", "root");

    if (g_app_opt.panic_dump_dir && g_app_opt.panic_dump_dir[0] &&
        g_app_opt.panic_dump_dir[0] != '/' && exe_dir[0]) {
        char dir[8192];
        path_build2(dir, sizeof dir, exe_dir, g_app_opt.panic_dump_dir);
        set_owned(&g_app_opt.panic_dump_dir, dir);
    }
    os_painc_set_dump_dir(g_app_opt.panic_dump_dir, g_app.app_name);

    if (g_app_opt.daemon) {
        os_daemonize();
        os_thread_name_set("main");
        set_pid_env();
    }
    return 0;
}

int app_opt_init(int argc, char **argv)
{
    pl_init();
    os_thread_name_set("main");

    char text[256];
    os_time_now_cstr(OS_TIME_TYPE_DIGITS, text, sizeof text);
    os_setenv("proc_start_time", text, 1);
    set_pid_env();

    if (g_app.init_proc)
        g_app.init_proc();
    if (argv)
        os_argv_2_cmdline(argc, argv, g_app.cmdline, sizeof g_app.cmdline);
    if (g_app.opt_parse_proc) {
        g_app.opt_parse_proc(argc, argv);
        app_opt_set();
    }
    return 0;
}

int app_exit(void)
{
    if (auto lib_exit = g_app.lib_exit_proc) {
        g_app.lib_exit_proc = nullptr;
        lib_exit();
    }
    char **owned[] = {&g_app_opt.conf_file, &g_app_opt.log_file, &g_app_opt.log_net,
                      &g_app_opt.log_level, &g_app_opt.shell_cmds, &g_app_opt.shell_conn_str,
                      &g_app_opt.res15, &g_app_opt.res19, &g_app_opt.res20,
                      &g_app_opt.res18, &g_app_opt.panic_dump_dir, &g_app_opt.res24};
    for (char **slot : owned) {
        os_free(*slot);
        *slot = nullptr;
    }
    g_app_opt = app_opt_t{};
    os_thread_name_del();
    return pl_exit();
}
