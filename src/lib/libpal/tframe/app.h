// The application start-up frame. The application describes itself once in
// g_app (names, version, configuration file name, callbacks), sets the
// defaults of g_app_opt, and calls app_opt_init with the process arguments;
// the frame starts the platform layer, runs the application's parser and
// applies the result: logging, configuration file, settable options, banner,
// one run mode, panic dump directory, daemonizing. app_exit ends the frame.
#pragma once

#include <stdint.h>

struct os_opt_item;

// The application descriptor: one process-wide record, zero at start. The
// application fills its names, version and callbacks; the platform start
// fills the system information.
typedef struct app_desc_t {
    const char *app_name;
    const char *app_ver;
    const char *app_ver_date;
    const char *app_desc;
    const char *app_notice;     // optional line under the banner
    char cmdline[4096];         // the process arguments joined
    // System information, filled by os_sysinfo_init.
    const char *os_name;
    const char *arch_name;
    uint64_t mac_id;
    uint64_t boot_time; // seconds since the epoch; 0 when unknown
    uint64_t start_ms;  // monotonic milliseconds at platform start
    char host_name[128];
    struct {
        uint32_t sec;
        uint32_t nsec;
    } start_time;
    uint8_t os_id;
    uint8_t arch_id;
    uint32_t app_ver_id;        // one byte per dotted part, first part high
    const char *app_conf_file;  // bare name of the configuration file
    uint32_t app_stopped;       // the application's own stop flag
    uint32_t sysinfo_ok;
    // Callbacks, in this order.
    int (*shell_stdio_loop)(int mode);
    int (*shell_connet_cmd)(const char *conn, int num, const char *cmds);
    int (*opt_parse_proc)(int argc, char **argv);
    int (*conf_apply_proc)(const char *conf_file);
    char *(*conf_dump_proc)(void);  // heap text, freed by the frame
    void (*pre_run_proc)(void);
    int (*run_proc)(void);          // negative: the process ends with status 1
    // Called for SIGINT, SIGQUIT and SIGTERM by the platform's panic thread,
    // not in signal context: it may log, lock and end the process.
    void (*user_stop_proc)(int signo);
    void (*init_proc)(void);        // before the option parser
    void (*lib_exit_proc)(void);    // once, by app_exit
} app_desc_t;

extern app_desc_t g_app;

// The frame's option record, filled by the application's parser and applied
// by app_opt_set; app_exit frees its owned texts and clears it. Word numbers
// of the original 25-word record are given for each field; the reserved
// words have no reader in the frame (owned ones are still freed at exit).
typedef struct app_opt_t {
    os_opt_item *opt_table;  // 0: settable options, applied after the configuration
    char *conf_file;         // 1: owned; set by the parser (-c) or by the frame
    char *log_level;         // 2: owned; level name applied last
    char *log_file;          // 3: owned
    char *log_net;           // 4: owned; syslog URL
    int daemon;              // 5: daemonize at the end of app_opt_set
    int quiet;               // 6: no banner on standard error
    int conf_dump;           // 7: run mode: configuration dump
    int need_root;           // 8: warn when not running as root
    int log_cmdline;         // 9: log the command line with the banner
    int log_banner;          // 10: log the banner line
    int chdir_exe;           // 11: work in the program's directory
    char *shell_cmds;        // 12: owned; run mode: shell connection commands
    int shell_stdio;         // 13: run mode: shell on standard input
    int shell_conn_num;      // 14
    char *res15;             // 15: owned, reserved
    char *shell_conn_str;    // 16: owned
    int res17;               // 17: reserved (an application's integer option)
    char *res18;             // 18: owned, reserved
    char *res19;             // 19: owned, reserved
    char *res20;             // 20: owned, reserved
    intptr_t res21;          // 21: unused
    intptr_t res22;          // 22: unused
    char *panic_dump_dir;    // 23: owned; relative paths are taken against the program's directory
    char *res24;             // 24: owned, reserved
} app_opt_t;

extern app_opt_t g_app_opt;

// The whole start-up; returns in the normal run mode, ends the process in
// the others. The result is 0 and callers may ignore it.
int app_opt_init(int argc, char **argv);
// Applies the parsed options (called by app_opt_init); 0 when it returns.
int app_opt_set(void);
// Prints (unless quiet) and logs (with daemon or log_banner) the banner.
void app_baner(void);
// Ends the frame: the library-exit hook once, the option record freed and
// cleared, the platform layer stopped; the platform stop's result.
int app_exit(void);
