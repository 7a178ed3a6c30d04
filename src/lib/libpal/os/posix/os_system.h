// Processes: shell commands through system(), wait-status translation,
// look-ups under /proc, resource limits, privileges and power control.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "libpal/memory/vec.h"

// The raw result of system(); -1 is logged.
int os_system1(const char *cmd);
// system() with its status translated by os_waitpid_status_2_eno.
int os_system(const char *cmd, int unused);
// Exit code (0-255), the signal number of a killed or stopped child, or -1;
// the last three cases are logged with the command text.
int os_waitpid_status_2_eno(pid_t pid, int status, const char *cmd);

pid_t os_getpid(void);
// 1 when "/proc/<pid>/" is a directory.
int os_pid_exists(pid_t pid);
// Process ids (vec_u32) whose executable is the same file as path; NULL when
// /proc cannot be read or nothing can be allocated.
vec_t *os_pids_by_exe(const char *path);
// The target of /proc/<pid>/exe into a 4096-byte buffer; 0 or -1.
int os_pid_exe(pid_t pid, char *buf);
// The command line, words joined by blanks, a word holding a blank, tab or
// quote written in double quotes; 0 or -1.
int os_pid_cmdline(pid_t pid, char *buf, size_t size);
// 1 when SIGKILL was sent.
int os_pid_kill(pid_t pid);

enum {
    OS_POWER_HALT = 0,
    OS_POWER_OFF = 1,
    OS_POWER_REBOOT = 2,
};
// Runs "halt", "poweroff" or "reboot" through the power runner; 1, or 0 for
// another code.
int os_power(int code);
// The runner os_power uses (system() by default); NULL restores it. Lets
// tests see the command without acting on the machine.
typedef int (*os_power_runner)(const char *cmd);
void os_power_set_runner(os_power_runner runner);

// Writes the whole length (retrying interrupted and would-block writes);
// the length, or -1.
ssize_t os_write_all(int fd, const void *data, size_t len);
int os_close(int fd);

// Raises the soft and hard limit of the resource to unlimited, or to the old
// hard limit when that is refused; 0, or -1.
int os_ulimit(int resource);
// Raises the open-files, file-size and file-lock limits and sets the
// file-creation mask 022; 0.
int os_limits_init(void);

int os_is_root(void);
// Sets the effective (and, when permanent, the real) ids to the real ones,
// saving the effective ones first unless permanent. Any failure aborts.
void os_drop_privileges(int permanent);
void os_restore_privileges(void);
// The user id of the name, or -1.
int os_user_uid(const char *name);
// The group id of "admin", or -1.
int os_admin_gid(void);
