// The mount application: what it puts into the start-up frame, its option
// parser, the choice between mounting and the console shell, and its stop,
// panic and library hooks.
#pragma once

#include <stdint.h>

#define APP_MOUNT_CMD_SIZE 4096
#define APP_WORK_BUF_SIZE 8192

// The one mount command of the process.
struct app_mount_cmd_t {
    char cmd[APP_MOUNT_CMD_SIZE];  // URL with its query items; empty: run the shell
    int daemon;                    // 1 after -d
    int need_remount;              // set by the heartbeat when the volume asks for it
};

extern app_mount_cmd_t app_mount_cmd;

// Fills g_app and the defaults of g_app_opt (the first step of main).
void app_desc_init(void);
int app_opt_get(int argc, char **argv);
int app_conf_file_init(const char *path);
char *app_conf_print(void);
int app_start_server(void);
int app_stop_server(void);
void app_sig_stop_handler(int signo);
void painc_callback_handler(void);
void app_lib_init(void);
void app_lib_exit(void);
int app_cmd_init(void);
int app_shell_exit(void);
int app_pipe_stop(void);
// The usage text, written to standard error.
void app_usage(void);
