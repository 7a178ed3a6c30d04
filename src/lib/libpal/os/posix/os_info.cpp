#include <sys/utsname.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_info.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_info"

int os_get_info(char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, -1);
    buf[0] = '\0';
    struct utsname u;
    if (uname(&u) < 0) {
        ZV_LOG(L_DBG | +L_F_ERRNO, "uname error: ");
        return -1;
    }
    int r = str_sprintf_s(buf, size, "%s %s %s %s %s %s", u.sysname, u.nodename, u.release,
                          u.version, u.machine, "");
    return r >= 0 && (size_t)r < size ? 0 : -1;
}
