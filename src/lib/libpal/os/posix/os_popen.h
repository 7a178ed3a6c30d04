// The command runner: starts a command with its standard output (mode "r")
// or standard input (mode "w") on a pipe and its standard error on a second
// pipe, and captures what it prints. Only the three standard descriptors
// reach the command: every other descriptor of the program stays behind.
#pragma once

#include <sys/types.h>

typedef struct os_popen_rec {
    char *cmd;    // heap copy of the command
    pid_t pid;
    int fd;       // the parent's end of the data pipe
    int efd;      // read end of the child's standard-error pipe
    int done;     // 1 once the child was reaped
    int result;   // translated wait status (os_waitpid_status_2_eno)
} os_popen_rec;

// Runs "/bin/sh -c cmd"; NULL on failure (errno EINVAL for a mode other than
// "r" or "w").
os_popen_rec *os_popen(const char *cmd, const char *mode);
// The command split into words (blanks separate; single quotes, double
// quotes and backslashes as in the shell) and run by PATH search, no shell.
os_popen_rec *os_popen_argv(const char *cmd, const char *mode);
os_popen_rec *os_popen_imp(int shell, const char *cmd, const char *mode);
// Everything read from the data / error descriptor until end of file, as a
// heap text; NULL when nothing came or no buffer could be made.
char *os_popen_out_text(os_popen_rec *rec);
char *os_popen_err_text(os_popen_rec *rec);
// The result once the child has ended, 0 while it runs, -1 on a wait
// failure; rec->done tells the first case apart.
int os_perrno_get(os_popen_rec *rec);
// The result, or -1 on failure or when the child has not ended within
// timeout_ms.
int os_perrno_wait(os_popen_rec *rec, unsigned timeout_ms);
// Closes the pipes, waits up to 1000 ms, frees the record; 0. A child that
// ends later is still reaped (in the background), never left a zombie.
int os_pclose(os_popen_rec *rec);

// Runs the command (mode 1 through the shell, other: split into words),
// reading its output and error texts at the same time until both end, then
// waits up to 1000 ms for it. The texts go to *out / *err (heap, NULL when
// empty) or are dropped when the pointer is NULL. The command's result, or
// -1.
int os_system_capture(const char *cmd, int mode, char **out, char **err);
int os_system_popen_sh(const char *cmd, int unused, char **out, char **err);
int os_system_popen_imp(const char *cmd, int unused, char **out, char **err);
