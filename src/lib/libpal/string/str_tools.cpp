#include "libpal/string/str_tools.h"

#include <ctype.h>
#include <string.h>

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_tools"

static bool trims(unsigned char ch, int (*is_class)(int), int c)
{
    if (ch >= 0x80)
        return false;
    return (is_class && is_class(ch)) || ch == (unsigned char)c;
}

char *str_trim_imp(char *s, int (*is_class)(int), int c)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    while (len > 0 && trims((unsigned char)s[len - 1], is_class, c))
        len--;
    s[len] = '\0';
    size_t start = 0;
    while (start < len && trims((unsigned char)s[start], is_class, c))
        start++;
    if (start)
        memmove(s, s + start, len - start + 1);
    return s;
}

char *str_trim(char *s)
{
    return str_trim_imp(s, isspace, 0);
}

char *str_get_head(const char *info, char *buf, size_t size)
{
    PL_CHECK_FATAL_TXT(info != NULL, "info!=NULL");
    PL_CHECK_FATAL_TXT(buf != NULL, "buf!=NULL");
    PL_CHECK_FATAL_TXT(size > 0, "blen>0");
    size_t j = 0;
    for (size_t i = 0; info[i] && i < size - 1; i++) {
        if (info[i] != '\r' && info[i] != '\n')
            buf[j++] = info[i];
    }
    buf[j] = '\0';
    return buf;
}
