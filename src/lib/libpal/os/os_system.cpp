// Shell-command calls: thin helpers over the process runner.
#include <stdarg.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_env.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/os/posix/os_system.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_system"

int os_system_exec(const char *cmd)
{
    PL_CHECK(cmd != NULL, -1);
    return os_system(cmd, 0);
}

int os_system_run(const char *cmd)
{
    PL_CHECK(cmd != NULL, -1);
    return os_system1(cmd);
}

int os_system_fmt(const char *fmt, ...)
{
    PL_CHECK(fmt != NULL, -1);
    char cmd[8192];
    va_list ap;
    va_start(ap, fmt);
    int r = str_vsprintf_s(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    if (r < 0 || (size_t)r >= sizeof cmd)
        return -1;
    return os_system_exec(cmd);
}

int os_system_get_output(const char *cmd, int unused, char **out, char **err)
{
    PL_CHECK(cmd != NULL, -1);
    // Through the shell: the command shell hands whole pipelines to it.
    return os_system_popen_sh(cmd, unused, out, err);
}

int os_system_output_buf(const char *cmd, int unused, char *buf, size_t *size, char *err)
{
    PL_CHECK(cmd != NULL && buf != NULL && size != NULL && *size > 0 && err != NULL, -1);
    char *out_text = nullptr;
    char *err_text = nullptr;
    int r = os_system_get_output(cmd, unused, &out_text, &err_text);
    str_safecopy(buf, *size, out_text ? out_text : "");
    *size = strlen(buf) + 1;
    str_safecopy(err, OS_SYSTEM_ERR_SIZE, err_text ? err_text : "");
    str_trim(err);
    os_free(out_text);
    os_free(err_text);
    return r;
}

int os_system_dbg(const char *cmd, int unused)
{
    PL_CHECK(cmd != NULL, -1);
    char *out_text = nullptr;
    char *err_text = nullptr;
    int r = os_system_get_output(cmd, unused, &out_text, &err_text);
    LOGD("cmd=[%s] ret=%d\n", cmd, r);
    if (out_text)
        LOGD("info=[%s]\n", out_text);
    if (err_text)
        LOGD("err=[%s]\n", err_text);
    os_free(out_text);
    os_free(err_text);
    return r;
}
