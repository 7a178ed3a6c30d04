// Environment, the executable's path, the console and small helpers.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_env.h"
#include "libpal/os/os_file_util.h"
#include "libpal/os/os_stat.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_exe"

// ---- Environment and command line --------------------------------------------

const char *os_getenv(const char *name)
{
    PL_CHECK(name != NULL, nullptr);
    return getenv(name);
}

int os_setenv(const char *name, const char *value, int overwrite)
{
    PL_CHECK(name != NULL && value != NULL, -1);
    return setenv(name, value, overwrite);
}

int os_setenv_fmt(const char *name, const char *fmt, ...)
{
    PL_CHECK(name != NULL && fmt != NULL, -1);
    char value[256];
    va_list ap;
    va_start(ap, fmt);
    int r = str_vsprintf_s(value, sizeof value, fmt, ap);
    va_end(ap);
    if (r < 0 || (size_t)r >= sizeof value)
        return -1;
    return setenv(name, value, 1);
}

int os_unsetenv(const char *name)
{
    PL_CHECK(name != NULL, -1);
    return unsetenv(name);
}

int os_getenv_int(const char *name)
{
    const char *v = os_getenv(name);
    return v ? str_atoi(v) : 0;
}

uint32_t os_getenv_size(const char *name)
{
    const char *v = os_getenv(name);
    return v ? (uint32_t)str_size_parse_def(v) : 0;
}

int os_argv_2_cmdline(int argc, char **argv, char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, -1);
    buf[0] = '\0';
    PL_CHECK(argv != NULL, -1);
    char line[4096];
    if (str_argv_join(argc, argv, line, sizeof line) < 0)
        return -1;
    return str_safecopy(buf, size, line) == 0 ? 0 : -1;
}

// ---- Executable path ---------------------------------------------------------

// The program as it was started, made absolute: a relative name is taken
// from the working directory, its directory resolved. Every write into buf is
// bounded by size.
static int exe_from_arg0(const char *arg0, char *buf, size_t size)
{
    if (arg0[0] == '/')
        return str_safecopy(buf, size, arg0) == 0 ? 0 : -1;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
        ZV_LOG(L_VERB | +L_F_ERRNO, "getcwd error:");
        return -1;
    }
    char full[PATH_MAX * 2];
    snprintf(full, sizeof full, "%s/%s", cwd, arg0);
    char *slash = strrchr(full, '/');  // never NULL: one was just written
    *slash = '\0';
    if (!os_realpath(full, buf, size)[0]) {
        ZV_LOG(L_VERB | +L_F_ERRNO, "realpath [%s] error:", full);
        return -1;
    }
    size_t len = strlen(buf);
    int r = strcat_printf(buf, size, len && buf[len - 1] == '/' ? "%s" : "/%s", slash + 1);
    if (r < 0 || (size_t)r >= size) {
        buf[0] = '\0';
        return -1;
    }
    return 0;
}

int os_exe_get_name(char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, -1);
    ZV_LOG(L_VERB | +L_F_ERRNO, "readlink /proc/self/exe error: ");
    buf[0] = '\0';
    // The text of /proc/self/cmdline ends at the first word's NUL.
    char *arg0 = os_file_cat("/proc/self/cmdline");
    if (!arg0) {
        ZV_LOG(L_VERB | +L_F_ERRNO, "os_cat /proc/self/cmdline error: ");
        return -1;
    }
    int r = exe_from_arg0(arg0, buf, size);
    os_free(arg0);
    return r;
}

int os_exe_get_path(char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, -1);
    char link[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    if (n < 0)
        return os_exe_get_name(buf, size);
    link[n] = '\0';
    // A cut path would name another file: a buffer too small is a failure.
    return str_safecopy(buf, size, link) == 0 ? 0 : -1;
}

int os_exe_get_dir(char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0, -1);
    if (os_exe_get_path(buf, size) < 0) {
        ZV_LOG(L_VERB | +L_F_ERRNO, "os_exe_get_name error:");
        return -1;
    }
    char *slash = strrchr(buf, '/');
    if (slash)
        slash[1] = '\0';
    return 0;
}

int os_chdir_exe_dir(void)
{
    char dir[PATH_MAX];
    if (os_exe_get_dir(dir, sizeof dir) < 0)
        return -1;
    return chdir(dir);
}

char *os_conf_path(char *buf, const char *name)
{
    PL_CHECK(buf != NULL && name != NULL, buf);
    char dir[OS_CONF_PATH_SIZE];
    if (os_exe_get_dir(dir, sizeof dir) < 0) {
        str_safecopy(buf, OS_CONF_PATH_SIZE, name);
        return buf;
    }
    str_sprintf_s(buf, OS_CONF_PATH_SIZE, "%s%cconf", dir, '/');
    if (buf[0] && os_is_dir(buf) == 1)
        strcat_printf(buf, OS_CONF_PATH_SIZE, "/%s", name);
    else
        str_sprintf_s(buf, OS_CONF_PATH_SIZE, "%s%c%s", dir, '/', name);
    return buf;
}

void os_exit_process(int status)
{
    pl_exit();
    exit(status);
}

// ---- Console -----------------------------------------------------------------

static const char *color_seq(int code)
{
    switch (code) {
    case OS_COLOR_INVERSE: return "\x1b[07;37m";
    case OS_COLOR_GREEN: return "\x1b[32m";
    case OS_COLOR_CYAN: return "\x1b[36m";
    case OS_COLOR_YELLOW: return "\x1b[01;33m";
    case OS_COLOR_RED: return "\x1b[01;31m";
    case OS_COLOR_RED_INVERSE: return "\x1b[01;07;31m";
    default: return "\x1b[37m";
    }
}

int os_color_printf(FILE *stream, int code, const char *text)
{
    PL_CHECK(stream != NULL && text != NULL, 0);
    if (code == OS_COLOR_NONE)
        fputs(text, stream);
    else
        fprintf(stream, "%s%s%s", color_seq(code), text, "\x1b[0m");
    return 0;
}

int os_color_fprintf(FILE *stream, int code, const char *fmt, ...)
{
    PL_CHECK(fmt != NULL, 0);
    char text[8192];
    va_list ap;
    va_start(ap, fmt);
    int r = os_vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (r < 0)
        text[0] = '\0';
    return os_color_printf(stream, code, text);
}

char *os_stdin_gets(char *buf, size_t size)
{
    PL_CHECK(buf != NULL && size > 0 && size <= INT_MAX, nullptr);
    return fgets(buf, (int)size, stdin);
}

// True when a byte is ready, and also when standard input cannot be waited
// on at all (closed): waiting for it would never end.
static bool stdin_ready(void)
{
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(STDIN_FILENO, &fds);
    struct timeval tv = {0, 0};
    int r = select(STDIN_FILENO + 1, &fds, nullptr, nullptr, &tv);
    return r > 0 || (r < 0 && errno != EINTR);
}

void os_wait_key(void)
{
    struct termios saved;
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        struct termios raw = saved;
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    while (!stdin_ready())
        os_sleep_ms(10);
    if (tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

// ---- Small helpers -----------------------------------------------------------

void os_nop(void) {}

int os_closure_call(const os_closure *c, const void *x, const void *y)
{
    PL_CHECK(c != NULL && c->fn != NULL, 0);
    return c->fn(x, y, c->arg);
}

double os_counter_percent(os_counter *c)
{
    PL_CHECK(c != NULL, 0.0);
    if (c->cur == 0)
        return 0.0;
    if (c->ref > c->cur)
        c->ref = c->cur;
    return (double)(c->cur - c->ref) / (double)c->cur * 100.0;
}
