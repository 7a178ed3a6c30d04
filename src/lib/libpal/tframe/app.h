// The application descriptor: one process-wide record, zero at start. The
// application fills its names, version and callbacks; the platform start
// fills the system information.
#pragma once

#include <stdint.h>

typedef struct app_desc_t {
    const char *app_name;
    const char *app_ver;
    const char *app_ver_date;
    const char *app_desc;
    const char *app_notice;
    char cmdline[4096];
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
    uint32_t app_ver_id;
    const char *app_conf_file;
    uint32_t app_stopped;
    uint32_t sysinfo_ok;
    // Callbacks.
    int (*shell_stdio_loop)(int mode);
    int (*shell_connet_cmd)(const char *conn, int num, const char *cmds);
    int (*opt_parse_proc)(int argc, char **argv);
    int (*conf_apply_proc)(const char *conf_file);
    char *(*conf_dump_proc)(void);
    void (*pre_run_proc)(void);
    int (*run_proc)(void);
    void (*user_stop_proc)(int signo);
    void (*init_proc)(void);
    void (*lib_exit_proc)(void);
} app_desc_t;

extern app_desc_t g_app;
