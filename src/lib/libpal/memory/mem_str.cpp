#include <string.h>

#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/memory/mem_str"

// Strict copy of one piece into the blen bytes left; -1 (logged) when it
// does not fit.
static int mem_add_str(char *dst, size_t blen, const void *src, size_t slen)
{
    PL_CHECK(slen <= blen, -1);
    memcpy(dst, src, slen);
    return (int)slen;
}

// Copies as much of the piece as fits; true when the buffer is used up (the
// last byte then is a NUL) and packing stops.
static bool add_trunc(char *dst, size_t size, size_t *pos, const void *src, size_t slen)
{
    size_t room = size - *pos;
    if (slen < room) {
        memcpy(dst + *pos, src, slen);
        *pos += slen;
        return false;
    }
    memcpy(dst + *pos, src, room);
    *pos = size;
    dst[size - 1] = '\0';
    return true;
}

int mem_add_strs(char *dst, size_t size, ...)
{
    size_t pos = 0;
    va_list ap;
    va_start(ap, size);
    const char *s;
    while ((s = va_arg(ap, const char *)) != NULL) {
        if (mem_add_str(dst + pos, size - pos, s, strlen(s) + 1) < 0) {
            va_end(ap);
            return -1;
        }
        pos += strlen(s) + 1;
    }
    va_end(ap);
    return (int)pos;
}

int mem_add_strs_trunc(char *dst, size_t size, ...)
{
    size_t pos = 0;
    va_list ap;
    va_start(ap, size);
    const char *s;
    while (pos < size && (s = va_arg(ap, const char *)) != NULL) {
        if (add_trunc(dst, size, &pos, s, strlen(s) + 1))
            break;
    }
    va_end(ap);
    return (int)pos;
}

int mem_add_bufs(char *dst, size_t size, const mem_piece *pieces, int n)
{
    size_t pos = 0;
    for (int i = 0; i < n; i++) {
        if (mem_add_str(dst + pos, size - pos, pieces[i].ptr, pieces[i].len) < 0)
            return -1;
        pos += pieces[i].len;
    }
    return (int)pos;
}

int mem_add_bufs_trunc(char *dst, size_t size, const mem_piece *pieces, int n)
{
    size_t pos = 0;
    for (int i = 0; i < n && pos < size; i++) {
        if (add_trunc(dst, size, &pos, pieces[i].ptr, pieces[i].len))
            break;
    }
    return (int)pos;
}
