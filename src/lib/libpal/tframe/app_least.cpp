// LEAST FORMS - REMOVE AT MERGE (see app_least.h).
#include "libpal/tframe/app_least.h"

#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"

namespace app_least {

int os_exe_get_dir(char *buf, size_t size)
{
    if (size < 2)
        return -1;
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    char *slash = strrchr(buf, '/');
    if (!slash)
        return -1;
    slash[1] = '\0';
    return 0;
}

int os_argv_2_cmdline(int argc, char **argv, char *buf, size_t size)
{
    char line[4096];
    if (str_argv_join(argc, argv, line, sizeof line) < 0)
        line[0] = '\0';
    return str_safecopy(buf, size, line) ? -1 : 0;
}

const char *os_get_info_str(void)
{
    static char text[1024];
    struct utsname u;
    if (!text[0] && uname(&u) == 0)
        snprintf(text, sizeof text, "%s %s %s %s %s", u.sysname, u.nodename, u.release, u.version,
                 u.machine);
    return text;
}

} // namespace app_least
