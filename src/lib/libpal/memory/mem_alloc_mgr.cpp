#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/memory/mem_alloc_mgr"

// The fixed-size manager ignores the size it is asked for.
static void *slab_alloc(lbuf *B, size_t size)
{
    return lbuf_slab_malloc(B);
}

static mem_mgr *mgr_new(size_t item_size, void *(*alloc)(lbuf *, size_t))
{
    auto *m = (mem_mgr *)os_zalloc(sizeof(mem_mgr));
    if (!m)
        return NULL;
    lbuf_conf conf = {};
    conf.item_size = item_size;
    m->B = lbuf_init(&conf);
    if (!m->B) {
        os_free(m);
        return NULL;
    }
    m->type = 0;
    m->alloc = alloc;
    m->release = lbuf_free;
    m->clear = lbuf_clear;
    m->exit = lbuf_exit;
    return m;
}

mem_mgr *mem_slab_mgr_init(int type, const void *conf, size_t item_size)
{
    PL_CHECK_FATAL_TXT(type == 0, "0");
    return mgr_new(item_size, slab_alloc);
}

mem_mgr *mem_pool_mgr_init(int type, const void *conf)
{
    PL_CHECK_FATAL_TXT(type == 0, "0");
    return mgr_new(0, lbuf_malloc);
}

void *mem_mgr_alloc(mem_mgr *m, size_t size)
{
    return m->alloc(m->B, size);
}

void mem_mgr_free_item(mem_mgr *m, void *p)
{
    if (m->release)
        m->release(m->B, p);
}

void mem_mgr_clear(mem_mgr *m)
{
    m->clear(m->B);
}

void mem_mgr_free(mem_mgr *m)
{
    if (!m)
        return;
    m->exit(m->B);
    os_free(m);
}

char *mem_mgr_strdup(mem_mgr *m, const char *s)
{
    if (!s)
        return NULL;
    size_t n = strlen(s) + 1;
    // A fixed-size manager hands out blocks of its item size whatever it is
    // asked for: a longer text does not fit one.
    PL_CHECK(m->B->item_size == 0 || n <= m->B->item_size, NULL);
    auto *p = (char *)mem_mgr_alloc(m, n);
    if (p)
        memcpy(p, s, n);
    return p;
}
