// The daemon's word: a mount run as a daemon (query item "run_daemon") is
// made by a daemon process while the foreground process waits for its word
// through a pipe: '0' once the file system is mounted, or '1' and the reason
// when mounting failed. The foreground process then ends with that outcome.
#pragma once

#include <stddef.h>

// Splits the process. In the foreground process: waits (up to 60 s) for the
// word of the other process or the daemon it becomes, and returns 1 with the
// outcome in *word: 0 mounted, -1 failed with the reason in err. In the
// other process, which goes on to daemonize and mount: 0; its word is told
// with daemon_word_tell. -1 with the reason in err when the pipe or the fork
// failed (the process is not split).
int daemon_word_fork(int *word, char *err, size_t err_size);
// Tells the waiting foreground process the outcome once: NULL mounted, else
// the reason of the failure. Nothing when nobody waits (no daemon, or told).
void daemon_word_tell(const char *err);
