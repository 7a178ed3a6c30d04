#include <errno.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_safe_inc"

#define ARG_FATAL(text) \
    do {                \
        LOGE("expr[%s]: %s\n", "_Expr_val", text); \
        pl_crash();     \
    } while (0)

static void check_dest(const char *dest, size_t size)
{
    if (!dest || size == 0)
        ARG_FATAL("(dest) != NULL && (size) > 0");
}

static void check_src(char *dest, const char *src)
{
    if (!src) {
        dest[0] = '\0';
        ARG_FATAL("(src) != NULL");
    }
}

static void log_need(size_t need, size_t size, const char *src)
{
    char head[32];
    str_get_head(src, head, sizeof head);
    LOGE("need_size=%d buf_size=%u head=[%s]\n", (int)need, (unsigned)size, head);
    pl_dump_stack();
}

int str_safecopy_imp(char *dest, size_t size, const char *src, int strict)
{
    if (dest == src)
        return 0;
    check_dest(dest, size);
    check_src(dest, src);
    for (size_t i = 0; i < size; i++) {
        if ((dest[i] = src[i]) == '\0')
            return 0;
    }
    if (!strict) {
        dest[size - 1] = '\0';
        return 0;
    }
    dest[0] = '\0';
    log_need(strlen(src) + 1, size, src);
    errno = ERANGE;
    return ERANGE;
}

int str_safecopy(char *dest, size_t size, const char *src)
{
    return str_safecopy_imp(dest, size, src, 1);
}

int str_safecopy_trunc(char *dest, size_t size, const char *src)
{
    return str_safecopy_imp(dest, size, src, 0);
}

size_t str_safecopy_len(char *dest, const char *src, size_t size)
{
    str_safecopy_imp(dest, size, src, 0);
    return strlen(dest);
}

int str_safecat_imp(char *dest, size_t size, const char *src, int strict)
{
    check_dest(dest, size);
    check_src(dest, src);
    const char *end = (const char *)memchr(dest, '\0', size);
    if (!end) {
        dest[0] = '\0';
        ARG_FATAL("(\"String is not null terminated\" && 0)");
    }
    size_t len = (size_t)(end - dest);
    size_t room = size - len;
    char *d = dest + len;
    for (size_t i = 0; i < room; i++) {
        if ((d[i] = src[i]) == '\0')
            return 0;
    }
    if (!strict) {
        dest[size - 1] = '\0';
        return 0;
    }
    dest[0] = '\0';
    log_need(len + strlen(src) + 1, size, src);
    errno = ERANGE;
    return ERANGE;
}

int str_safecat(char *dest, size_t size, const char *src)
{
    return str_safecat_imp(dest, size, src, 1);
}

int str_safecat_trunc(char *dest, size_t size, const char *src)
{
    return str_safecat_imp(dest, size, src, 0);
}

int str_safecat_chr(char *dest, size_t size, char c)
{
    char s[2] = {c, '\0'};
    return str_safecat_imp(dest, size, s, 1);
}

int str_vsprintf_s_imp(char *dest, size_t size, const char *fmt, va_list ap, int strict)
{
    int saved = errno;
    int r = os_vsnprintf(dest, size, fmt, ap);
    if (r < 0) {
        int e = errno ? errno : saved;
        dest[0] = '\0';
        LOGE("buf_size=%u fmt=[%s] eno=[%d] [%s]\n", (unsigned)size, fmt, e, strerror(e));
        pl_dump_stack();
        return r;
    }
    if ((size_t)r < size)
        return r;
    if (strict) {
        dest[0] = '\0';
        LOGE("need_size=%u buf_size=%u fmt=[%s]\n", (unsigned)r + 1, (unsigned)size, fmt);
        pl_dump_stack();
        return r;
    }
    return (int)(size - 1);
}

int str_vsprintf_s(char *dest, size_t size, const char *fmt, va_list ap)
{
    return str_vsprintf_s_imp(dest, size, fmt, ap, 1);
}

int str_vsprintf_s2(char *dest, size_t size, const char *fmt, va_list ap)
{
    return str_vsprintf_s_imp(dest, size, fmt, ap, 0);
}

int str_sprintf_s(char *dest, size_t size, const char *fmt, ...)
{
    check_dest(dest, size);
    va_list ap;
    va_start(ap, fmt);
    int r = str_vsprintf_s_imp(dest, size, fmt, ap, 1);
    va_end(ap);
    return r;
}

int str_sprintf_s2(char *dest, size_t size, const char *fmt, ...)
{
    check_dest(dest, size);
    va_list ap;
    va_start(ap, fmt);
    int r = str_vsprintf_s_imp(dest, size, fmt, ap, 0);
    va_end(ap);
    return r;
}

int strcat_vprintf(char *dest, size_t size, const char *fmt, va_list ap, int strict)
{
    size_t len = strnlen(dest, size);
    if (len >= size)
        return -1;
    size_t clen = size - len;
    int r = str_vsprintf_s_imp(dest + len, clen, fmt, ap, strict);
    if ((size_t)(unsigned)r < clen)
        return (int)(len + (size_t)r);
    // The appended piece did not fit (or did not format): the earlier text
    // stays, and the result is not less than the size, as for str_sprintf_s.
    LOGE("expr[%s]: assert failed\n", "ret<clen");
    return r < 0 ? r : (int)(len + (size_t)r);
}

int strcat_printf(char *dest, size_t size, const char *fmt, ...)
{
    check_dest(dest, size);
    va_list ap;
    va_start(ap, fmt);
    int r = strcat_vprintf(dest, size, fmt, ap, 1);
    va_end(ap);
    return r;
}

int strcat_printf2(char *dest, size_t size, const char *fmt, ...)
{
    check_dest(dest, size);
    va_list ap;
    va_start(ap, fmt);
    int r = strcat_vprintf(dest, size, fmt, ap, 0);
    va_end(ap);
    return r;
}
