#include "libpal/string/str_buf.h"

#include <stdint.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_buf"

enum { STR_BUF_INIT = 4096 };

str_buf *str_buf_new(void)
{
    str_buf *b = (str_buf *)os_zalloc(sizeof *b);
    if (!b)
        return nullptr;
    b->data = (char *)os_zalloc(STR_BUF_INIT);
    if (!b->data) {
        os_free(b);
        return nullptr;
    }
    b->cap = STR_BUF_INIT;
    return b;
}

void str_buf_free(str_buf *b)
{
    if (!b)
        return;
    os_free(b->data);
    os_free(b);
}

char *str_buf_detach(str_buf *b)
{
    if (!b)
        return nullptr;
    char *text = b->data;
    if (b->len == 0) {
        os_free(text);
        text = nullptr;
    }
    os_free(b);
    return text;
}

char *str_buf_detach_or_empty(str_buf *b)
{
    char *text = str_buf_detach(b);
    return text ? text : os_strdup_empty();
}

void str_buf_reset(str_buf *b)
{
    if (!b || !b->data)
        return;
    b->len = 0;
    b->data[0] = '\0';
    if (b->cap > 1)
        b->data[1] = '\0';
}

char *str_buf_cstr(const str_buf *b)
{
    return (b && b->len) ? b->data : nullptr;
}

int str_buf_append(str_buf *b, const void *bytes, size_t n)
{
    PL_CHECK(b != NULL, -1);
    if (n == 0)
        return 0;
    PL_CHECK(bytes != NULL, -1);
    if (n > SIZE_MAX / 2 - b->len)
        return -1;
    size_t need = b->len + 1 + n;
    if (need > b->cap) {
        size_t cap = b->cap ? b->cap : (size_t)STR_BUF_INIT;
        while (cap <= need)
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
    PL_CHECK(s != NULL, -1);
    return str_buf_append(b, s, strlen(s));
}

int str_buf_append_chr(str_buf *b, int c)
{
    char ch = (char)c;
    return str_buf_append(b, &ch, 1);
}

int str_buf_append_chr_once(str_buf *b, int c)
{
    PL_CHECK(b != NULL, -1);
    if (b->len && b->data[b->len - 1] == (char)c)
        return 0;
    return str_buf_append_chr(b, c);
}

int str_buf_vprintf(str_buf *b, const char *fmt, va_list ap)
{
    PL_CHECK(b != NULL && fmt != NULL, -1);
    char *text = nullptr;
    int n = os_vasprintf(&text, fmt, ap);
    if (n < 1) {
        os_free(text);
        return n;
    }
    int rc = str_buf_append(b, text, (size_t)n);
    os_free(text);
    return rc < 0 ? -1 : n;
}

int str_buf_printf(str_buf *b, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = str_buf_vprintf(b, fmt, ap);
    va_end(ap);
    return n;
}

char *str_buf_pop_chr(str_buf *b)
{
    if (!b || b->len == 0)
        return (char *)(intptr_t)-1;
    b->len--;
    b->data[b->len] = '\0';
    return b->data + b->len;
}

int str_buf_cut_tail(str_buf *b, size_t n)
{
    PL_CHECK(b != NULL, -1);
    if (n > b->len)
        n = b->len;
    b->len -= n;
    memset(b->data + b->len, 0, n);
    return 0;
}

int str_buf_replace(str_buf *b, const char *old_s, const char *new_s)
{
    PL_CHECK(b != NULL && b->data != NULL, -1);
    char *text = str_replace_all(b->data, old_s, new_s);
    if (!text)
        return -1;
    size_t len = strlen(text);
    int rc = 0;
    if (len + 1 <= b->cap) {
        memset(b->data, 0, b->len);
        memcpy(b->data, text, len + 1);
        b->len = len;
    } else {
        b->len = 0;
        b->data[0] = '\0';
        rc = str_buf_append(b, text, len);
    }
    os_free(text);
    return rc;
}

void str_tail_buf_init(str_tail_buf *t, char *buf, size_t size)
{
    PL_CHECK(t != NULL, );
    t->buf = buf;
    t->size = buf ? size : 0;
    t->len = 0;
    if (t->buf && t->size)
        t->buf[0] = '\0';
}

int str_tail_buf_add(str_tail_buf *t, const char *s)
{
    PL_CHECK(t != NULL && s != NULL, -1);
    if (!t->buf || t->size == 0)
        return -1;
    size_t n = strlen(s);
    if (t->len + 1 + n > t->size) {
        // The shortest run of whole lines at the front at least n bytes long.
        size_t cut = 0;
        for (size_t i = 0; i < t->len; i++) {
            if (t->buf[i] == '\n' && i + 1 >= n) {
                cut = i + 1;
                break;
            }
        }
        if (cut == 0 || t->len - cut + 1 + n > t->size)
            return -1;
        memmove(t->buf, t->buf + cut, t->len - cut);
        t->len -= cut;
    }
    memcpy(t->buf + t->len, s, n);
    t->len += n;
    t->buf[t->len] = '\0';
    return 0;
}

mem_reader *mem_reader_new(const void *block, size_t len)
{
    mem_reader *r = (mem_reader *)os_zalloc(sizeof *r);
    if (!r)
        return nullptr;
    if (len) {
        PL_CHECK(block != NULL, (os_free(r), nullptr));
        r->data = (char *)os_memdup(block, len);
        if (!r->data) {
            os_free(r);
            return nullptr;
        }
    }
    r->len = len;
    return r;
}

void mem_reader_free(mem_reader *r)
{
    if (!r)
        return;
    os_free(r->data);
    os_free(r);
}

ssize_t mem_reader_read(mem_reader *r, void *dst, size_t n)
{
    PL_CHECK(r != NULL, -1);
    size_t left = r->len > r->pos ? r->len - r->pos : 0;
    if (n > left)
        n = left;
    if (n == 0)
        return 0;
    PL_CHECK(dst != NULL, -1);
    memcpy(dst, r->data + r->pos, n);
    r->pos += n;
    return (ssize_t)n;
}

int mem_reader_take_buf(mem_reader *r, mem_buf *b)
{
    PL_CHECK(r != NULL && b != NULL, -1);
    os_free(r->data);
    r->data = b->data;
    r->len = b->data ? b->len : 0;
    r->pos = 0;
    mem_buf_zero(b);
    return 0;
}

mem_bbuf *mem_bbuf_new(void)
{
    mem_bbuf *o = (mem_bbuf *)os_zalloc(sizeof *o);
    if (!o)
        return nullptr;
    if (mem_buf_init(&o->buf, 4096) < 0) {
        os_free(o);
        return nullptr;
    }
    return o;
}

void mem_bbuf_free(mem_bbuf *o)
{
    if (!o)
        return;
    mem_buf_free(&o->buf);
    os_free(o);
}

ssize_t mem_bbuf_write(mem_bbuf *o, const void *bytes, size_t n)
{
    PL_CHECK(o != NULL, -1);
    if (n == 0)
        return 0;
    PL_CHECK(bytes != NULL, -1);
    if (mem_buf_append(&o->buf, bytes, n) < 0)
        return -1;
    return (ssize_t)n;
}

size_t mem_bbuf_detach(mem_bbuf *o, char **out)
{
    PL_CHECK(o != NULL && out != NULL, 0);
    size_t len = o->buf.len;
    if (len == 0) {
        mem_buf_free(&o->buf);
        *out = nullptr;
    } else {
        *out = o->buf.data;
    }
    mem_buf_zero(&o->buf);
    return len;
}

void mem_bbuf_reset(mem_bbuf *o)
{
    if (o)
        mem_buf_reset(&o->buf);
}
