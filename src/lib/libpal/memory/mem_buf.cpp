#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/memory/mem_buf"

void mem_buf_zero(mem_buf *b)
{
    b->data = NULL;
    b->len = 0;
    b->cap = 0;
}

int mem_buf_init(mem_buf *b, size_t cap)
{
    mem_buf_zero(b);
    return mem_buf_reserve(b, cap);
}

int mem_buf_reserve(mem_buf *b, size_t size)
{
    if (b->cap >= size)
        return 0;
    if (size > SIZE_MAX - (MEM_BUF_UNIT - 1)) {
        LOGE("size=%zu too large\n", size);
        return -1;
    }
    size_t cap = (size + MEM_BUF_UNIT - 1) & ~(size_t)(MEM_BUF_UNIT - 1);
    auto *p = (char *)os_realloc(b->data, cap);
    if (!p)
        return -1;
    b->data = p;
    b->cap = cap;
    return 0;
}

int mem_buf_append(mem_buf *b, const void *bytes, size_t n)
{
    if (b->cap == 0 && mem_buf_reserve(b, MEM_BUF_UNIT) != 0)
        return -1;
    size_t need;
    if (__builtin_add_overflow(b->len, n, &need) || __builtin_add_overflow(need, 1, &need)) {
        LOGE("len=%zu n=%zu too large\n", b->len, n);
        return -1;
    }
    if (need > b->cap) {
        // Twice the need, or just the need when twice would not fit a size_t.
        size_t want;
        if (__builtin_mul_overflow(need, 2, &want))
            want = need;
        if (mem_buf_reserve(b, want) != 0)
            return -1;
    }
    if (n)
        memcpy(b->data + b->len, bytes, n);
    b->len += n;
    b->data[b->len] = '\0';
    return 0;
}

int mem_buf_set_len(mem_buf *b, size_t len)
{
    // Room for the NUL kept behind the data.
    if (len == SIZE_MAX || mem_buf_reserve(b, len + 1) != 0)
        return -1;
    b->len = len;
    b->data[len] = '\0';
    return 0;
}

void mem_buf_reset(mem_buf *b)
{
    b->len = 0;
    if (b->data)
        b->data[0] = '\0';
}

void mem_buf_free(mem_buf *b)
{
    os_free(b->data);
    mem_buf_zero(b);
}
