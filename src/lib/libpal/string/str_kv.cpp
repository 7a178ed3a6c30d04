#include "libpal/string/str_kv.h"

#include <string.h>

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_kv"

char *str_substr_buf(const char *text, size_t start, size_t length, char *buf, size_t size)
{
    PL_CHECK_FATAL_TXT(length > 0, "length > 0");
    PL_CHECK_FATAL_TXT(text != NULL, "srcstr != NULL");
    PL_CHECK(buf != NULL && size >= 1, buf);
    buf[0] = '\0';
    size_t len = strlen(text);
    if (start >= len)
        return buf;
    size_t n = len - start;
    if (n > length)
        n = length;
    if (n > size - 1)
        n = size - 1;
    memcpy(buf, text + start, n);
    buf[n] = '\0';
    return buf;
}

char *str_get_field_buf(const char *text, const char *seps, int n, char *buf, size_t size)
{
    if (!text || !seps || !buf || size == 0 || n < 0)
        return NULL;
    const char *p = text;
    for (int k = 0; k < n; k++) {
        p = strpbrk(p, seps);
        if (!p)
            return NULL;
        p++;
    }
    size_t len = strcspn(p, seps);
    if (len + 1 > size)
        return NULL;
    memcpy(buf, p, len);
    buf[len] = '\0';
    return buf;
}

int str_split_kv(const char *text, const char *seps, char *key, size_t key_size, char *val,
                 size_t val_size)
{
    if (!str_get_field_buf(text, seps, 0, key, key_size) ||
        !str_get_field_buf(text, seps, 1, val, val_size))
        return -1;
    return 0;
}
