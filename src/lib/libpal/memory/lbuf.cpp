#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/memory/lbuf"

namespace {

// Block header; the caller sees only the data behind it.
struct lbuf_hdr {
    lbuf_link link;
    size_t size; // the data size asked for
};

// Keeps the data behind the header as aligned as the allocator's blocks.
constexpr size_t HDR_SIZE = (sizeof(lbuf_hdr) + alignof(max_align_t) - 1) & ~(alignof(max_align_t) - 1);

lbuf_hdr *hdr_of(const void *data)
{
    return (lbuf_hdr *)((char *)data - HDR_SIZE);
}

void *data_of(lbuf_link *l)
{
    return (char *)l + HDR_SIZE;
}

// Takes the mutex unless the caller holds the list through lbuf_lock.
class ListGuard {
public:
    explicit ListGuard(lbuf *B, bool honour_held) : B_(B)
    {
        locked_ = !(honour_held && B->held) && mutex_lock(B->mutex) == 1;
    }
    ~ListGuard()
    {
        if (locked_)
            mutex_unlock(B_->mutex);
    }
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;

private:
    lbuf *B_;
    bool locked_;
};

void link_tail(lbuf_link *head, lbuf_link *n)
{
    n->next = head;
    n->prev = head->prev;
    head->prev->next = n;
    head->prev = n;
}

void unlink(lbuf_link *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

void *block_alloc(lbuf *B, size_t size, bool zero)
{
    size_t total;
    if (__builtin_add_overflow(size, HDR_SIZE, &total)) {
        LOGE("size=%zu too large\n", size);
        return NULL;
    }
    auto *h = (lbuf_hdr *)(zero ? os_zalloc(total) : os_malloc(total));
    if (!h)
        return NULL;
    h->size = size;
    void *data = data_of(&h->link);
    if (B->init)
        B->init(data, B->user);
    ListGuard g(B, false);
    link_tail(&B->head, &h->link);
    B->count++;
    return data;
}

} // namespace

lbuf *lbuf_init(const lbuf_conf *conf)
{
    auto *B = (lbuf *)os_zalloc(sizeof(lbuf));
    if (!B)
        return NULL;
    B->head.next = B->head.prev = &B->head;
    B->mutex = mutex_malloc();
    if (!B->mutex) {
        os_free(B);
        return NULL;
    }
    if (conf) {
        if (conf->name) {
            B->name = os_strdup(conf->name);
            if (!B->name) {
                mutex_free(B->mutex);
                os_free(B);
                return NULL;
            }
        }
        B->init = conf->init;
        B->release = conf->release;
        B->user = conf->user;
        B->item_size = conf->item_size;
    }
    return B;
}

void lbuf_exit(lbuf *B)
{
    if (!B)
        return;
    lbuf_clear(B);
    mutex_free(B->mutex);
    os_free(B->name);
    os_free(B);
}

void lbuf_clear(lbuf *B)
{
    if (!B)
        return;
    lbuf_link list;
    {
        ListGuard g(B, true);
        if (B->head.next == &B->head)
            return;
        // Take the whole chain out first: the callbacks then run without the mutex.
        list.next = B->head.next;
        list.prev = B->head.prev;
        list.next->prev = &list;
        list.prev->next = &list;
        B->head.next = B->head.prev = &B->head;
        B->count = 0;
    }
    for (lbuf_link *l = list.next; l != &list;) {
        lbuf_link *next = l->next;
        if (B->release)
            B->release(data_of(l), B->user);
        os_free(l);
        l = next;
    }
}

void *lbuf_malloc(lbuf *B, size_t size)
{
    return block_alloc(B, size, false);
}

void *lbuf_malloc0(lbuf *B, size_t size)
{
    return block_alloc(B, size, true);
}

void *lbuf_slab_malloc(lbuf *B)
{
    PL_CHECK_TXT(B->item_size != 0, "B->item_size != 0", NULL);
    return block_alloc(B, B->item_size, false);
}

void *lbuf_slab_malloc0(lbuf *B)
{
    PL_CHECK_TXT(B->item_size != 0, "B->item_size != 0", NULL);
    return block_alloc(B, B->item_size, true);
}

char *lbuf_strdup(lbuf *B, const char *s)
{
    if (!s)
        return NULL;
    size_t n = strlen(s);
    auto *p = (char *)block_alloc(B, n + 1, false);
    if (p)
        memcpy(p, s, n + 1);
    return p;
}

char *lbuf_strndup(lbuf *B, const char *s, size_t limit)
{
    if (!s)
        return NULL;
    size_t n = strnlen(s, limit);
    auto *p = (char *)block_alloc(B, n + 1, false);
    if (p) {
        memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

// The allocator form os_vasprintf_imp calls with a context.
static void *lbuf_ctx_malloc(void *ctx, size_t size)
{
    return lbuf_malloc((lbuf *)ctx, size);
}

int lbuf_vasprintf(lbuf *B, char **out, const char *fmt, va_list ap)
{
    return os_vasprintf_imp(out, fmt, ap, (void *)&lbuf_ctx_malloc, B);
}

char *lbuf_asprintf(lbuf *B, const char *fmt, ...)
{
    char *out = NULL;
    va_list ap;
    va_start(ap, fmt);
    int n = lbuf_vasprintf(B, &out, fmt, ap);
    va_end(ap);
    return n < 0 ? NULL : out;
}

void lbuf_free(lbuf *B, void *p)
{
    if (!p)
        return;
    if (B->release)
        B->release(p, B->user);
    lbuf_hdr *h = hdr_of(p);
    {
        ListGuard g(B, true);
        unlink(&h->link);
        B->count--;
    }
    os_free(h);
}

void *lbuf_realloc(lbuf *B, void *p, size_t size)
{
    if (!p)
        return lbuf_malloc(B, size);
    if (size == 0) {
        lbuf_free(B, p);
        return NULL;
    }
    size_t old = hdr_of(p)->size;
    if (old >= size)
        return p;
    void *n = lbuf_malloc(B, size);
    if (!n)
        return NULL;
    memcpy(n, p, old);
    lbuf_free(B, p);
    return n;
}

uint64_t lbuf_count(lbuf *B)
{
    ListGuard g(B, true);
    return B->count;
}

int lbuf_owns(lbuf *B, const void *p)
{
    if (!B || !p)
        return 0;
    ListGuard g(B, true);
    for (lbuf_link *l = B->head.next; l != &B->head; l = l->next)
        if (data_of(l) == p)
            return 1;
    return 0;
}

int lbuf_lock(lbuf *B)
{
    if (mutex_lock(B->mutex) != 1)
        return 0;
    B->held = 1;
    return 1;
}

int lbuf_unlock(lbuf *B)
{
    B->held = 0;
    return mutex_unlock(B->mutex);
}

void lbuf_iter_init(lbuf *B, lbuf_iter *it)
{
    it->head = &B->head;
    it->next = B->head.next;
}

void *lbuf_iter_next(lbuf_iter *iter)
{
    PL_CHECK_FATAL_TXT(iter != NULL, "iter != NULL");
    if (iter->next == iter->head)
        return NULL;
    lbuf_link *l = iter->next;
    iter->next = l->next;
    return data_of(l);
}
