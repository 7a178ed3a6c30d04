// Turning the process into a daemon.
#pragma once

// Forks twice (the parents end with status 0), starts a new session without
// a controlling terminal, ignores SIGHUP, clears the file-creation mask and
// puts descriptors 0 to 2 on "/dev/null"; the working directory stays. The
// signal handling of os_panic_init goes on in the daemon. 0 in the daemon,
// -1 on failure (in the calling process).
int os_daemonize(void);
