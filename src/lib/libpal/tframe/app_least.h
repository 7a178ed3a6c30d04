// LEAST FORMS - REMOVE AT MERGE. Stand-ins, under their owners' names and
// signatures, for calls of the start-up frame whose owners are not in main
// yet (logger core, environment and executable path). They
// live in their own namespace, pulled into app.cpp with a using-directive:
// once the owner's declaration is included as well, every leftover call
// becomes ambiguous and the build says which stand-in to delete.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct log2_t;

namespace app_least {

// Logger core (log2_ioctl codes and calls). Until it lands, logging has no
// level, file or syslog to configure: the calls change nothing.
enum {
    LOG_IOCTL_LEVEL_STR = 3,
    LOG_IOCTL_FLAGS_STR = 5,
    LOG_IOCTL_FILE_OPEN = 20,
    LOG_IOCTL_SYSLOG_URL = 31,
    LOG_IOCTL_CONSOLE_ON = 40,
    LOG_IOCTL_FILE_ON = 42,
    LOG_IOCTL_SYSLOG_ON = 43,
};
int log2_ioctl(log2_t *h, int code, intptr_t arg, int arg_len);
int log2_set_level_str(log2_t *h, const char *name);
log2_t *log2_init_ini_file(const char *file, const char *name);

// Environment and executable path.
int os_exe_get_dir(char *buf, size_t size);
int os_argv_2_cmdline(int argc, char **argv, char *buf, size_t size);
const char *os_get_info_str(void);

} // namespace app_least
