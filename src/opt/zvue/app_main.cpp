// The mount application on the start-up frame: descriptor values, option
// parser, configuration loader, the choice between mounting and the console
// shell, stop and panic callbacks, library hooks.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libconf/conf.h"
#include "libpal/basic/pl_thread_name.h"
#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libpal/os/os_conf_trust.h"
#include "libpal/os/os_env.h"
#include "libpal/os/os_opt.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "libpal/tframe/app.h"
#include "libpal/value/var_mgr.h"
#include "liblog/liblog.h"
#include "libsh/libsh.h"
#include "libvfs/libvfs.h"
#include "libzvcli/client.h"
#include "opt/zvue/cmd.h"
#include "opt/zvue/fuse/help.h"
#include "opt/zvue/fuse/mount_point.h"
#include "opt/zvue/fuse/myfuse.h"
#include "opt/zvue/heartbeat.h"
#include "opt/zvue/main.h"

#define LOG_TAG "zvue"
#define LOG_SRC "src/opt/zvue/main"

app_mount_cmd_t app_mount_cmd;

namespace {

// How long a stop signal waits for the serving loop to end and the open
// files to be written out before it detaches the mount anyway, and after
// how long a serving thread that does not come back has its connection
// aborted.
constexpr int kStopWaitMs = 30000;
constexpr int kStuckMs = 5000;

os_opt_item app_opt_table[] = {
    {"http_server_port", &g_app_opt.res17, OS_OPT_TYPE_INT, nullptr},
    {"debug_server_port", &g_app_opt.shell_conn_num, OS_OPT_TYPE_INT, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

rvar_item g_show_config = {"config", "View configuration parameters", app_conf_print};
rvar_item g_show_openfile = {"openfile", "View open file and dir", myfuse_show_openfile};

void set_owned(char **slot, const char *text)
{
    os_free(*slot);
    *slot = os_strdup(text);
}

[[noreturn]] void usage_exit(int status)
{
    app_baner();
    app_usage();
    exit(status);
}

[[noreturn]] void fail_exit(const char *fmt, const char *arg)
{
    fprintf(stderr, "zvue: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\n");
    exit(1);
}

// A configuration file named with -c that cannot be read, or that someone
// else could have written, is said once on standard error: the program goes
// on with its defaults, and nothing of the file (its log section neither) is
// applied.
void check_conf_file(const char *path)
{
    const char *why = nullptr;
    char trust[256];
    struct stat st;
    if (!conf_name_known(path)) {
        why = "only names ending in .ini, .cfg, .inf, .zvi or .dat are read";
    } else if (stat(path, &st) != 0) {
        why = strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = strerror(EISDIR);
    } else if (access(path, R_OK) != 0) {
        why = strerror(errno);
    } else if (const int fd = os_conf_open(path, trust, sizeof trust); fd < 0) {
        why = trust[0] ? trust : strerror(errno);
        os_conf_first_refusal(path);  // said here: the loaders stay quiet
    } else {
        close(fd);
        conf_t *c = conf_load(path);
        if (!c)
            why = "it cannot be read as an ini file";
        conf_close(c);
    }
    if (why)
        fprintf(stderr, "zvue: configuration file [%s] not read: %s; going on with the defaults\n", path, why);
}

void init_proc(void)
{
    app_lib_init();
}

void lib_exit_proc(void)
{
    app_lib_exit();
}

} // namespace

void app_usage(void)
{
    fputs("Usage: zvue [opt] [arguments] ...\n"
          "\t-u [url] Specify 'url' to mount\n"
          "\t-m [MountPoint] Can be /mnt/test \n"
          "\t-r [\"debug=1&...\"] set url query val\n"
          "\t   options=rw,allow_other,allow_root,noexec\n"
          "\t-d Run as a daemon\n"
          "\t-c [config_file]  set config file\n"
          "\t-p dump current config\n"
          "\t-s [list|key=val] Set configuration options\n"
          "\t-e [\"cmd;...\"] execute string 'cmd'\n"
          "\t-v show version\n"
          "\t-q Do not display the startup banner and copyright message\n"
          "\t-o [log_file]     set output log file\n"
          "\t-l [log_level]    set log level: verb, dbg, info, warn, err\n"
          "\t-h display this help\n",
          stderr);
}

void app_desc_init(void)
{
    g_app.app_name = "zvue";
    g_app.app_ver = "1.7.6.2";
    g_app.app_ver_id = 0x01070602;
    g_app.app_ver_date = "2025-7-22";
    g_app.app_desc = "zvp/zvps fuse";
    g_app.app_conf_file = "zvue.ini";
    g_app.opt_parse_proc = app_opt_get;
    g_app.conf_apply_proc = app_conf_file_init;
    g_app.conf_dump_proc = app_conf_print;
    g_app.pre_run_proc = nullptr;
    g_app.run_proc = nullptr;
    g_app.user_stop_proc = app_sig_stop_handler;
    g_app.init_proc = init_proc;
    g_app.lib_exit_proc = lib_exit_proc;

    g_app_opt.opt_table = app_opt_table;
    g_app_opt.need_root = 1;
    g_app_opt.log_cmdline = 1;
    g_app_opt.log_banner = 0;
    g_app_opt.chdir_exe = 0;
    g_app_opt.shell_conn_num = 0;
    g_app_opt.res17 = 0;
}

// The passwords of an argument have been taken (n characters overwritten):
// they no longer show in the process's command line (/proc/PID/cmdline, ps),
// nor in the frame's copy of it.
static void wipe_taken(int argc, char **argv, size_t n)
{
    if (n > 0)
        os_argv_2_cmdline(argc, argv, g_app.cmdline, sizeof g_app.cmdline);
}

int app_opt_get(int argc, char **argv)
{
    char work[APP_WORK_BUF_SIZE] = "";
    bool have_url = false;
    app_mount_cmd.cmd[0] = '\0';
    app_mount_cmd.need_remount = 0;
    // 0 starts the C library's parser afresh; the leading '+' stops it at
    // the first argument that is not an option.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+u:m:r:i:dc:o:l:e:s:pqvh")) != -1) {
        switch (c) {
        case 'u': {
            err_info e;
            memset(&e, 0, sizeof e);
            if (url_conf_2_real(optarg, work, &e) != 0) {
                char hidden[URL_BUF_SIZE];
                url_safe_hide_fmt(optarg, hidden);
                LOGC("url_conf_2_real [%s] error: %s\n", hidden, err_msg(&e));
                fail_exit("cannot resolve url [%s]", hidden);
            }
            wipe_taken(argc, argv, url_passwd_wipe(optarg));
            have_url = true;
            break;
        }
        case 'm':
            if (url_set_query_always(work, "fuse_mount_point", optarg) != 0)
                fail_exit("mount point [%s] does not fit the mount url", optarg);
            break;
        case 'r': {
            const bool fits = url_append_query(work, optarg) == 0;
            wipe_taken(argc, argv, url_query_passwd_wipe(optarg));
            if (!fits)
                fail_exit("query items [%s] do not fit the mount url", optarg);
            break;
        }
        case 'd':
            app_mount_cmd.daemon = 1;
            g_app_opt.log_banner = 1;
            g_app_opt.log_cmdline = 0;
            break;
        case 'c': set_owned(&g_app_opt.conf_file, optarg); break;
        case 'o': set_owned(&g_app_opt.log_file, optarg); break;
        case 'l': set_owned(&g_app_opt.log_level, optarg); break;
        case 'e':
            // The frame's shell-connection mode is not part of this program.
            fail_exit("-e [%s]: running shell commands over a connection is not supported", optarg);
        case 's': os_opt_kv_get(g_app_opt.opt_table, optarg); break;
        case 'p': g_app_opt.conf_dump = 1; break;
        case 'q': g_app_opt.quiet = 1; break;
        case 'v':
            printf("%s\n", g_app.app_ver);
            fflush(stdout);
            exit(0);
        case 'h': usage_exit(0);
        default: usage_exit(1);  // -i, an unknown option, a missing argument
        }
    }
    if (have_url) {
        if (app_mount_cmd.daemon && url_set_query_always(work, "run_daemon", "1") != 0)
            fail_exit("%s", "the mount url is too long");
        const size_t len = strlen(work);
        if (len >= sizeof app_mount_cmd.cmd) {
            fprintf(stderr, "zvue: the mount url with its query is %zu bytes, at most %zu are allowed\n", len,
                    sizeof app_mount_cmd.cmd - 1);
            exit(1);
        }
        str_safecopy(app_mount_cmd.cmd, sizeof app_mount_cmd.cmd, work);
    } else if (work[0]) {
        LOGV("no -u: -m and -r are not used\n");
    }
    if (g_app_opt.conf_file)
        check_conf_file(g_app_opt.conf_file);
    {
        char hidden[URL_BUF_SIZE];
        LOGV("cmd=[%s]\n", url_safe_hide_fmt(app_mount_cmd.cmd, hidden));
    }
    g_app_opt.chdir_exe = 0;
    return 0;
}

int app_conf_file_init(const char *path)
{
    conf_t *conf = path ? conf_load(path) : nullptr;
    if (!conf) {
        LOGD("load [%s] failed\n", path ? path : "");
        return -1;
    }
    set_owned(&g_app_opt.panic_dump_dir, conf_get(conf, "debug", "panic_dump_dir", ""));
    conf_close(conf);
    return 0;
}

char *app_conf_print(void)
{
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    str_buf_printf(b, "panic_dump_dir=%s\n", g_app_opt.panic_dump_dir ? g_app_opt.panic_dump_dir : "");
    return str_buf_detach(b);
}

int app_start_server(void)
{
    LOGV("==>\n");
    if (app_mount_cmd.cmd[0]) {
        char err[MYFUSE_ERR_SIZE] = "";
        int r = myfuse_mount(app_mount_cmd.cmd, err);
        if (r >= 0)
            return 0;
        // The command's answer: shown at every level, at "crit" too.
        ZV_LOG(log2_level_on(nullptr, L_ERR) ? +L_ERR : (L_CRIT | L_F_NO_EXIT), "error=%s\n", err);
        return -1;
    }
    // Console input that could not be read to its end is a failure.
    const int r = libsh_stdio_loop();
    LOGV("<==\n");
    return r == 1 ? 1 : 0;
}

int app_stop_server(void)
{
    LOGD("==>\n");
    if (!g_app.app_stopped)
        g_app.app_stopped = 1;
    return 0;
}

// Runs on the frame's stop thread while the main thread may serve the mount.
void app_sig_stop_handler(int signo)
{
    log2_printf(nullptr, L_DBG, LOG_TAG, LOG_SRC, __LINE__, __func__, "stop_server ==>\n");
    // A served mount ends on its own thread, which writes out what is still
    // open and unmounts; anything else (or a loop that does not end) is
    // detached from here.
    const int ended = fuse_loop_stop(kStopWaitMs, kStuckMs);
    if (ended != 1)
        myfuse_unmount(nullptr);
    app_stop_server();
    if (ended < 0) {
        // The serving thread is still stuck (and may hold locks that exit
        // handlers would wait for): end at once; the kernel closes the
        // connection with the process.
        _exit(0);
    }
    exit(0);
}

void painc_callback_handler(void)
{
    LOGD("==>\n");
    myfuse_unmount(nullptr);
}

void app_lib_init(void)
{
    conf_client_init();
    libsh_settings settings = {">"};
    libsh_init(&settings);
    app_cmd_init();
}

int app_cmd_init(void)
{
    libsh_show_add(&g_show_config);
    libsh_show_add(&g_show_openfile);
    libsh_set_app_cmds(app_cmd_table);
    libsh_set_exit_hook(app_shell_exit);
    return 0;
}

int app_shell_exit(void)
{
    int r = myfuse_unmount(nullptr);
    app_stop_server();
    return r;
}

int app_pipe_stop(void)
{
    app_stop_server();
    return 0;
}

void app_lib_exit(void)
{
    heartbeat_exit();
    libvfs_exit();
    libsh_exit();
    LOGD("<==\n");
    os_thread_name_del();
    log_exit(nullptr);
    pl_exit();
}
