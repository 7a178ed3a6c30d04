// Signal handling and the panic path. One handler, panic_handler, serves the
// stop signals (SIGTERM, SIGQUIT, SIGINT) and the crash signals (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT):
// - a stop signal calls the application's user_stop_proc (g_app), or ends
//   the process with status 253 when there is none and the system
//   information is filled; a second stop signal takes the default action;
// - a crash signal logs the crash, calls the panic callback, and ends the
//   process with status 254, or, with core dumps on, by the signal's default
//   action (which writes the core file).
// The handler itself only does what is safe in a signal handler: it hands
// the work (logging, callbacks) to the panic thread and, for a crash, waits
// a bounded time for it to finish.
#pragma once

#include <stddef.h>

typedef void (*os_panic_callback)(void);

// Installs the handler for the eight signals and starts the panic thread; 0.
int os_panic_init(void);
void os_panic_set_callback(os_panic_callback cb);
// Core dumps under dir, when running as root and dir is not empty; 0, or -1
// when not root or the set-up failed.
int os_painc_set_dump_dir(const char *dir, const char *name);
// Unlimited core size, the pattern "<dir>/%e-%p-%t-%c.core" written to the
// kernel's core-pattern file; 0, or -1 (core dumps stay off).
int os_panic_init_core_dump(const char *dir, const char *name);
// 1 once core dumps are on.
int os_panic_core_dump_on(void);
// The file the core pattern is written to ("/proc/sys/kernel/core_pattern");
// NULL restores it. Lets tests see the pattern without changing the machine.
void os_panic_set_core_pattern_file(const char *path);
const char *os_panic_stack_str(void);

// The signal handler (installed by os_panic_init).
void panic_handler(int signo);
// After a fork that goes on without exec (daemonizing): starts the panic
// thread again in this process when the handler is installed; 0 or -1.
int os_panic_after_fork(void);
