// LEAST FORMS - REMOVE AT MERGE. Stand-ins, under their owners' names and
// signatures, for calls of the start-up frame whose owners are not in main
// yet (environment and executable path). They
// live in their own namespace, pulled into app.cpp with a using-directive:
// once the owner's declaration is included as well, every leftover call
// becomes ambiguous and the build says which stand-in to delete.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace app_least {

// Environment and executable path.
int os_exe_get_dir(char *buf, size_t size);
int os_argv_2_cmdline(int argc, char **argv, char *buf, size_t size);
const char *os_get_info_str(void);

} // namespace app_least
