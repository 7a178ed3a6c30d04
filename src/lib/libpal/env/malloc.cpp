#include "libpal/env/os_mem.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/env/malloc"

int mem_pagesize = 4096;
uint64_t mem_phys_total = 0;

static void *_malloc(size_t size)
{
    void *p = malloc(size);
    if (!p) {
        LOGE("size=%zu malloc failed\n", size);
        pl_dump_stack();
    }
    return p;
}

static void *_realloc(void *ptr, size_t size)
{
    void *p = realloc(ptr, size);
    if (!p) {
        LOGE("ptr=%p size=%zu realloc failed\n", ptr, size);
        pl_dump_stack();
    }
    return p;
}

static void _free(void *ptr)
{
    free(ptr);
}

static pl_malloc_fn g_malloc = _malloc;
static pl_realloc_fn g_realloc = _realloc;
static pl_free_fn g_free = _free;

int mem_init(void)
{
    long ps = sysconf(_SC_PAGESIZE);
    if (ps < 1) {
        ps = 4096;
        LOGW("mem_pagesize get failed fix=4096");
    }
    mem_pagesize = (int)ps;
    LOGV("pagesize=%d\n", mem_pagesize);
    long pages = sysconf(_SC_PHYS_PAGES);
    mem_phys_total = pages > 0 ? (uint64_t)pages * (uint64_t)ps : 0;
    return 0;
}

void pl_malloc_init(pl_malloc_fn m, pl_realloc_fn r, pl_free_fn f)
{
    PL_CHECK_FATAL_TXT(m != NULL, "m!=NULL");
    PL_CHECK_FATAL_TXT(r != NULL, "r!=NULL");
    PL_CHECK_FATAL_TXT(f != NULL, "f!=NULL");
    g_malloc = m;
    g_realloc = r;
    g_free = f;
}

void pl_malloc_get(pl_malloc_fn *m, pl_realloc_fn *r, pl_free_fn *f)
{
    if (m)
        *m = g_malloc;
    if (r)
        *r = g_realloc;
    if (f)
        *f = g_free;
}

void *os_malloc(size_t size)
{
    return g_malloc(size);
}

void *os_zalloc(size_t size)
{
    void *p = g_malloc(size);
    if (p)
        memset(p, 0, size);
    return p;
}

void *os_zalloc_raw(size_t size)
{
    return os_zalloc(size);
}

void *os_calloc(size_t count, size_t size)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        LOGE("count=%zu size=%zu calloc overflow\n", count, size);
        return NULL;
    }
    return os_zalloc(total);
}

void *os_realloc(void *ptr, size_t size)
{
    return g_realloc(ptr, size);
}

void *os_realloc0(void *ptr, size_t size)
{
    LOGE("_realloc not support extend mem clear 0");
    return g_realloc(ptr, size);
}

void os_free(void *ptr)
{
    g_free(ptr);
}

void *os_aligned_malloc(size_t size, size_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return NULL;
    // Room for the alignment slack and one full pointer in front of the
    // aligned block; the aligned address is at least sizeof(void*) past the
    // raw start, so the stored address always lies inside the raw block.
    size_t extra = alignment + sizeof(void *) - 1, total;
    if (__builtin_add_overflow(size, extra, &total))
        return NULL;
    char *raw = (char *)os_malloc(total);
    if (!raw)
        return NULL;
    uintptr_t a = ((uintptr_t)raw + extra) & ~(uintptr_t)(alignment - 1);
    memcpy((void *)(a - sizeof(void *)), &raw, sizeof raw);
    return (void *)a;
}

void *os_aligned_zalloc(size_t size, size_t alignment)
{
    void *p = os_aligned_malloc(size, alignment);
    if (p)
        memset(p, 0, size);
    return p;
}

void os_aligned_free(void *ptr)
{
    if (!ptr)
        return;
    void *raw;
    memcpy(&raw, (char *)ptr - sizeof(void *), sizeof raw);
    os_free(raw);
}

void *os_memdup(const void *src, size_t len)
{
    void *p = os_malloc(len ? len : 1);
    if (p && len)
        memcpy(p, src, len);
    return p;
}

char *os_strdup(const char *s)
{
    if (!s)
        return NULL;
    return (char *)os_memdup(s, strlen(s) + 1);
}

size_t os_strnlen(const char *s, size_t limit)
{
    return strnlen(s, limit);
}

char *os_strndup(const char *s, size_t limit)
{
    if (!s)
        return NULL;
    size_t n = strnlen(s, limit);
    char *p = (char *)os_malloc(n + 1);
    if (p) {
        memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

char *os_strdup_empty(void)
{
    return os_strdup("");
}

int os_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    return vsnprintf(buf, size, fmt, ap);
}

int os_vasprintf_imp(char **out, const char *fmt, va_list ap, void *allocator, void *ctx)
{
    *out = NULL;
    va_list cp;
    va_copy(cp, ap);
    int n = vsnprintf(NULL, 0, fmt, cp);
    va_end(cp);
    if (n < 0) {
        LOGE("fmt=[%s] vsnprintf failed\n", fmt);
        pl_dump_stack();
        return -1;
    }
    size_t size = (size_t)n + 1;
    char *p = ctx ? (char *)((void *(*)(void *, size_t))allocator)(ctx, size)
                  : (char *)((void *(*)(size_t))allocator)(size);
    if (!p)
        return -1;
    va_copy(cp, ap);
    int m = vsnprintf(p, size, fmt, cp);
    va_end(cp);
    if (m < 0) {
        LOGE("fmt=[%s] vsnprintf failed\n", fmt);
        pl_dump_stack();
        // The block came from the caller's allocator; only the plain heap
        // allocators can be given back here.
        if (!ctx)
            os_free(p);
        return -1;
    }
    *out = p;
    return m;
}

int os_vasprintf(char **out, const char *fmt, va_list ap)
{
    return os_vasprintf_imp(out, fmt, ap, (void *)os_malloc, NULL);
}

int os_vasprintf_raw(char **out, const char *fmt, va_list ap)
{
    return os_vasprintf_imp(out, fmt, ap, (void *)g_malloc, NULL);
}

int os_asprintf(char **out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = os_vasprintf(out, fmt, ap);
    va_end(ap);
    return r;
}
