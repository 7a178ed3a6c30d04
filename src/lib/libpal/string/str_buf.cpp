#include "libpal/string/str_buf.h"

#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_buf"

str_buf *str_buf_new(void)
{
    str_buf *b = (str_buf *)os_zalloc(sizeof(str_buf));
    if (!b)
        return nullptr;
    b->data = (char *)os_zalloc(4096);
    if (!b->data) {
        os_free(b);
        return nullptr;
    }
    b->cap = 4096;
    return b;
}

void str_buf_free(str_buf *b)
{
    if (!b)
        return;
    os_free(b->data);
    os_free(b);
}

char *str_buf_detach_or_empty(str_buf *b)
{
    if (!b)
        return nullptr;
    char *s = b->data;
    os_free(b);
    return s;
}

int str_buf_append(str_buf *b, const void *bytes, size_t n)
{
    PL_CHECK(b != NULL, -1);
    if (n == 0)
        return 0;
    if (b->len + 1 + n > b->cap) {
        size_t cap = b->cap;
        while (cap <= b->len + 1 + n)
            cap *= cap < 0x10000 ? 4 : 2;
        char *d = (char *)os_realloc(b->data, cap);
        if (!d)
            return -1;
        memset(d + b->cap, 0, cap - b->cap);
        b->data = d;
        b->cap = cap;
    }
    memcpy(b->data + b->len, bytes, n);
    b->len += n;
    b->data[b->len] = '\0';
    return 0;
}

int str_buf_append_str(str_buf *b, const char *s)
{
    return s ? str_buf_append(b, s, strlen(s)) : 0;
}
