// Small operating-system services reached by name: environment variables, the
// command line as one text, the path and directory of the running executable,
// coloured console output, shell-command calls with captured output, a
// connected UDP sender and identification texts of the machine.
//
// Every function that writes a text takes the caller's buffer and its size
// and never writes behind it.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "libpal/os/posix/os_socket.h"

// ---- Environment and command line --------------------------------------------

const char *os_getenv(const char *name);
int os_setenv(const char *name, const char *value, int overwrite);
// Formats into 256 bytes and sets the variable (overwriting); -1 and nothing
// set when the text does not fit.
int os_setenv_fmt(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int os_unsetenv(const char *name);
// str_atoi of the value; 0 when unset.
int os_getenv_int(const char *name);
// The value read as a size with unit suffix ("512k"), cut to 32 bits; 0 when unset.
uint32_t os_getenv_size(const char *name);
// The arguments joined (str_argv_join, at most 4096 bytes) into buf: 0, or -1
// with buf empty.
int os_argv_2_cmdline(int argc, char **argv, char *buf, size_t size);

// ---- Executable path ---------------------------------------------------------

// 0 with the executable's full path, or -1.
int os_exe_get_path(char *buf, size_t size);
// The fallback of os_exe_get_path: the first word of /proc/self/cmdline made
// absolute. 0, or -1.
int os_exe_get_name(char *buf, size_t size);
// 0 with the executable's directory ending with '/', or -1.
int os_exe_get_dir(char *buf, size_t size);
int os_chdir_exe_dir(void);
#define OS_CONF_PATH_SIZE 4096
// The directory "conf" beside the executable when it exists, else the
// executable's directory, followed by the name; buf holds OS_CONF_PATH_SIZE
// bytes. Returns buf (just the name when the executable's directory is unknown).
char *os_conf_path(char *buf, const char *name);
// Stops the platform and ends the process.
[[noreturn]] void os_exit_process(int status);

// ---- Console -----------------------------------------------------------------

// Colour codes of os_color_printf (every other non-zero code is white).
enum {
    OS_COLOR_NONE = 0,
    OS_COLOR_INVERSE = 2,
    OS_COLOR_GREEN = 3,
    OS_COLOR_WHITE = 4,
    OS_COLOR_CYAN = 5,
    OS_COLOR_YELLOW = 7,
    OS_COLOR_RED = 8,
    OS_COLOR_RED_INVERSE = 9,
};
// Writes the text, wrapped in the code's escape sequence and "\x1b[0m" when
// the code is not 0. 0.
int os_color_printf(FILE *stream, int code, const char *text);
// Formats into 8192 bytes, then os_color_printf.
int os_color_fprintf(FILE *stream, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// One line of standard input, or NULL.
char *os_stdin_gets(char *buf, size_t size);
// Returns when standard input has a byte ready (left unread); canonical mode
// and echo are off meanwhile.
void os_wait_key(void);

// ---- Commands ----------------------------------------------------------------

// The command's result: its exit code, the number of the signal that ended
// it, or -1.
int os_system_exec(const char *cmd);
// The raw status of system().
int os_system_run(const char *cmd);
// Formats the command into 8192 bytes, then os_system_exec; -1 when it does
// not fit.
int os_system_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Runs the command through the shell (pipelines included), capturing its
// standard output and standard error as new heap texts (os_free; NULL when
// empty). The result as for os_system_exec.
int os_system_get_output(const char *cmd, int unused, char **out, char **err);
// The output copied strictly into buf (*size bytes; *size becomes the copied
// length + 1) and the trimmed error text into err (4096 bytes).
#define OS_SYSTEM_ERR_SIZE 4096
int os_system_output_buf(const char *cmd, int unused, char *buf, size_t *size, char *err);
// Runs the command and logs the command, result, output and errors at dbg.
int os_system_dbg(const char *cmd, int unused);

// ---- UDP sender --------------------------------------------------------------

// A datagram socket connected to host:port as descriptor + 1, or 0.
int os_udp_open(const char *host, int port);
// Bytes sent, or -1. Never waits: a datagram the socket cannot take at once
// is not sent (-1), so that a logging thread is never held up by it.
int os_udp_send(int sock, const void *data, size_t len);
void os_udp_close(int sock);

// ---- Whole-buffer socket transfers -------------------------------------------

// os_socket_wait_impl: the ready events (OS_SOCK_EV_*), 0 or -1.
int os_socket_wait(os_socket sock, int events, int timeout_ms);
// 1 when all len bytes arrived / were sent, else 0. A socket with nothing to
// do now is waited for without a time-out; a receive that gives nothing right
// after the socket was readable means the peer closed.
int os_socket_recv_all(os_socket sock, void *data, size_t len);
int os_socket_send_all(os_socket sock, const void *data, size_t len);

// ---- Identification texts ----------------------------------------------------

// The kernel identification text (os_get_info) trimmed, computed once
// (shared static text).
const char *os_get_info_str(void);
// The first MAC number of os_mac_list after sorting by order (0 as listed,
// 1 ascending, 2 descending); 0 when there is none.
uint64_t os_mac_first_u64(int order);
uint64_t os_get_mac_u64(void);
uint64_t os_mac_min_u64(void);
uint64_t os_mac_max_u64(void);
// "%llx" of os_get_mac_u64 (shared static text).
const char *os_mac_id_cstr(void);
// The MD5 hex of the text, a tab and the MD5 hex of os_mac_id_cstr (shared
// static text).
const char *os_machine_md5(const char *text);
// The first IPv4 address that is not 127.0.0.1 (os_adapter_get_active_ip).
int os_get_active_ip(char *buf, size_t size);

// ---- Small helpers -----------------------------------------------------------

void os_nop(void);

typedef int (*os_closure_fn)(const void *x, const void *y, void *arg);
struct os_closure {
    void *arg;
    os_closure_fn fn;
};
// fn(x, y, arg).
int os_closure_call(const os_closure *c, const void *x, const void *y);

struct os_counter {
    uint64_t ref;  // the reference; lowered to cur when the counter restarted
    uint64_t cur;
};
// (cur - ref) / cur in percent; 0 when cur is 0.
double os_counter_percent(os_counter *c);
