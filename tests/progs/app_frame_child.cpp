// A small application on the start-up frame, started as a child by the
// frame's tests. APP_CHILD lists the callbacks to set ("parser", "init",
// "libexit", "ini" (the logger reads the ini file), "conf", "dump", "pre", "run", "wait", "stop", "shell",
// "notice", "noname", "waitmain": wait for a stop signal after the start);
// APP_RUN is the run callback's result. Every callback
// reports on standard output, one line each, so the tests see the order.
#include <getopt.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "libconf/conf.h"
#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "liblog/liblog.h"
#include "libpal/os/os_opt.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/tframe/app.h"

namespace {

bool has(const char *word)
{
    const char *list = getenv("APP_CHILD");
    if (!list)
        return false;
    const size_t n = strlen(word);
    for (const char *p = list; (p = strstr(p, word)) != nullptr; p += n) {
        if ((p == list || p[-1] == ',') && (p[n] == ',' || p[n] == '\0'))
            return true;
    }
    return false;
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Standard output, and the file APP_MARK when given (a daemon's output goes
// to /dev/null).
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
    if (const char *mark = getenv("APP_MARK")) {
        if (FILE *f = fopen(mark, "a")) {
            va_start(ap, fmt);
            vfprintf(f, fmt, ap);
            va_end(ap);
            fclose(f);
        }
    }
}

os_opt_item opt_table[] = {
    {"port", &g_app_opt.res17, OS_OPT_TYPE_INT, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int parse(int argc, char **argv)
{
    say("parse\n");
    int c;
    while ((c = getopt(argc, argv, "c:l:o:n:e:s:P:pqdbSC")) != -1) {
        switch (c) {
        case 'c': g_app_opt.conf_file = os_strdup(optarg); break;
        case 'l': g_app_opt.log_level = os_strdup(optarg); break;
        case 'o': g_app_opt.log_file = os_strdup(optarg); break;
        case 'n': g_app_opt.log_net = os_strdup(optarg); break;
        case 'e': g_app_opt.shell_cmds = os_strdup(optarg); break;
        case 's': os_opt_kv_get(g_app_opt.opt_table, optarg); break;
        case 'P': g_app_opt.panic_dump_dir = os_strdup(optarg); break;
        case 'p': g_app_opt.conf_dump = 1; break;
        case 'q': g_app_opt.quiet = 1; break;
        case 'd': g_app_opt.daemon = 1; break;
        case 'b': g_app_opt.log_banner = 1; break;
        case 'S': g_app_opt.shell_stdio = 2; break;
        case 'C': g_app_opt.chdir_exe = 1; break;
        default: exit(1);
        }
    }
    return 0;
}

void init() { say("init\n"); }
// As an application's library exit does: it stops the platform itself, and
// the frame's own stop after it must find nothing left to do.
void lib_exit()
{
    say("lib_exit\n");
    pl_exit();
}
int conf(const char *file)
{
    say("conf=[%s]\n", file);
    return 0;
}
char *dump()
{
    char *text = static_cast<char *>(os_malloc(16));
    strcpy(text, "dumped\n");
    return text;
}
void pre() { say("pre\n"); }
int run()
{
    say("run\n");
    const char *r = getenv("APP_RUN");
    return r ? atoi(r) : 0;
}
// Waits for a stop signal; a bounded wait so a lost signal cannot hang a test.
int wait_stop()
{
    say("ready\n");
    for (int i = 0; i < 200; i++) {
        struct timespec ts = {0, 100 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    say("no signal\n");
    return 0;
}
// Runs on the frame's stop thread: it may take locks and allocate.
void stop(int signo)
{
    const bool on_main = syscall(SYS_gettid) == getpid();
    char *text = static_cast<char *>(os_malloc(64));
    snprintf(text, 64, "stop %d main=%d", signo, on_main ? 1 : 0);
    say("%s\n", text);
    os_free(text);
    exit(42);
}
int shell_stdio(int mode)
{
    say("shell_stdio %d\n", mode);
    return 0;
}
int shell_conn(const char *conn, int num, const char *cmds)
{
    say("shell_conn [%s] %d [%s]\n", conn ? conn : "", num, cmds);
    log2_printf(nullptr, L_WARN, "test", "app_frame_child", __LINE__, __func__, "shell log line\n");
    return 0;
}

// The configuration store as the logger's reader, so that the frame's
// "log" section of the ini file takes effect.
const log2_conf_reader conf_reader = {
    [](const char *file) -> void * { return conf_load(file); },
    [](const char *text, int id) -> void * { return conf_load_str(text, id); },
    [](void *conf, const char *section, const char *key, const char *def) {
        return conf_get(static_cast<conf_t *>(conf), section, key, def);
    },
    [](void *conf) { return conf_close(static_cast<conf_t *>(conf)); },
};

} // namespace

int main(int argc, char **argv)
{
    // The core pattern is a setting of the whole machine: the frame's panic
    // set-up writes a test file instead, and without one the child refuses.
    const char *pattern = getenv("APP_CORE_PATTERN");
    if (!pattern || !*pattern) {
        fprintf(stderr, "APP_CORE_PATTERN not set\n");
        return 99;
    }
    os_panic_set_core_pattern_file(pattern);
    if (has("ini"))
        log2_set_conf_reader(&conf_reader);
    if (!has("noname"))
        g_app.app_name = "frame_child";
    g_app.app_ver = "1.2.3.4";
    g_app.app_ver_date = "2026-1-2";
    g_app.app_desc = getenv("APP_DESC") ? getenv("APP_DESC") : "frame test";
    g_app.app_conf_file = "frame_child.ini";
    if (has("notice"))
        g_app.app_notice = "notice line";
    if (has("parser"))
        g_app.opt_parse_proc = parse;
    if (has("init"))
        g_app.init_proc = init;
    if (has("libexit"))
        g_app.lib_exit_proc = lib_exit;
    if (has("conf"))
        g_app.conf_apply_proc = conf;
    if (has("dump"))
        g_app.conf_dump_proc = dump;
    if (has("pre"))
        g_app.pre_run_proc = pre;
    if (has("run"))
        g_app.run_proc = run;
    if (has("wait"))
        g_app.run_proc = wait_stop;
    if (has("stop"))
        g_app.user_stop_proc = stop;
    if (has("shell")) {
        g_app.shell_stdio_loop = shell_stdio;
        g_app.shell_connet_cmd = shell_conn;
    }
    g_app_opt.opt_table = opt_table;
    g_app_opt.log_cmdline = 1;

    app_opt_init(argc, argv);

    char cwd[4096];
    say("main pid=%s start=%s port=%d cwd=[%s] panic=[%s]\n", getenv("pid") ? getenv("pid") : "",
        getenv("proc_start_time") ? getenv("proc_start_time") : "", g_app_opt.res17,
        getcwd(cwd, sizeof cwd) ? cwd : "", g_app_opt.panic_dump_dir ? g_app_opt.panic_dump_dir : "");
    say("cmdline=[%s]\n", g_app.cmdline);
    if (has("waitmain"))
        wait_stop();
    app_exit();
    app_exit();
    say("exit conf=%p\n", static_cast<void *>(g_app_opt.conf_file));
    return 0;
}
