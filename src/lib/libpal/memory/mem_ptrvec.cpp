#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/memory/mem_ptrvec"

static constexpr uint32_t PTRVEC_INIT_CAP = 16;

namespace {

// Holds the container's mutex for one operation when it was created locked.
template <typename T>
class OpLock {
public:
    explicit OpLock(T *c) : m_(c->lock ? c->mutex : NULL)
    {
        if (m_)
            mutex_lock(m_);
    }
    ~OpLock()
    {
        if (m_)
            mutex_unlock(m_);
    }
    OpLock(const OpLock &) = delete;
    OpLock &operator=(const OpLock &) = delete;

private:
    pl_mutex *m_;
};

// Sets the array to cap + 1 pointers, the new ones NULL. -1 (nothing
// changed) when the size overflows or the block cannot be had.
int resize_array(void ***arr, uint32_t old_cap, uint32_t cap)
{
    size_t bytes;
    if (__builtin_mul_overflow((size_t)cap + 1, sizeof(void *), &bytes))
        return -1;
    auto **p = (void **)os_realloc(*arr, bytes);
    if (!p)
        return -1;
    size_t from = *arr ? (size_t)old_cap + 1 : 0;
    memset(p + from, 0, ((size_t)cap + 1 - from) * sizeof(void *));
    *arr = p;
    return 0;
}

int grow(mem_ptrvec *v)
{
    if (v->capacity > UINT32_MAX / 2 - 1)
        return -1;
    uint32_t cap = v->capacity ? v->capacity * 2 : PTRVEC_INIT_CAP;
    if (resize_array(&v->items, v->capacity, cap) != 0)
        return -1;
    v->capacity = cap;
    return 0;
}

long find_locked(const mem_ptrvec *v, const void *p)
{
    for (uint32_t i = 0; i < v->count; i++)
        if (v->items[i] == p)
            return i;
    return -1;
}

int take_locked(mem_ptrvec *v, uint32_t idx, void **out)
{
    if (idx >= v->count)
        return -1;
    if (out)
        *out = v->items[idx];
    memmove(v->items + idx, v->items + idx + 1, (size_t)(v->count - idx - 1) * sizeof(void *));
    v->count--;
    v->items[v->count] = NULL;
    return 0;
}

} // namespace

int mem_ptrvec_init(mem_ptrvec *v)
{
    v->items = NULL;
    v->count = 0;
    v->capacity = 0;
    v->mutex = NULL;
    if (v->lock) {
        v->mutex = mutex_malloc();
        if (!v->mutex)
            return -1;
    }
    if (resize_array(&v->items, 0, PTRVEC_INIT_CAP) != 0) {
        mutex_free(v->mutex);
        v->mutex = NULL;
        return -1;
    }
    v->capacity = PTRVEC_INIT_CAP;
    return 0;
}

void mem_ptrvec_exit(mem_ptrvec *v)
{
    os_free(v->items);
    v->items = NULL;
    v->count = 0;
    v->capacity = 0;
    mutex_free(v->mutex);
    v->mutex = NULL;
}

int mem_ptrvec_reset(mem_ptrvec *v)
{
    mem_ptrvec_exit(v);
    return mem_ptrvec_init(v);
}

int mem_ptrvec_push(mem_ptrvec *v, void *p, uint32_t *idx)
{
    OpLock<mem_ptrvec> g(v);
    if (v->flags & MEM_PTRVEC_F_UNIQUE) {
        long at = find_locked(v, p);
        if (at >= 0) {
            if (idx)
                *idx = (uint32_t)at;
            return 0;
        }
    }
    if (v->count >= v->capacity && grow(v) != 0)
        return -1;
    v->items[v->count] = p;
    if (idx)
        *idx = v->count;
    v->count++;
    return 0;
}

int mem_ptrvec_add(mem_ptrvec *v, void *p)
{
    return mem_ptrvec_push(v, p, NULL);
}

int mem_ptrvec_take(mem_ptrvec *v, uint32_t idx, void **out)
{
    OpLock<mem_ptrvec> g(v);
    return take_locked(v, idx, out);
}

int mem_ptrvec_erase(mem_ptrvec *v, uint32_t idx)
{
    return mem_ptrvec_take(v, idx, NULL);
}

long mem_ptrvec_remove(mem_ptrvec *v, const void *p)
{
    OpLock<mem_ptrvec> g(v);
    long at = find_locked(v, p);
    if (at >= 0)
        take_locked(v, (uint32_t)at, NULL);
    return at;
}

uint32_t mem_ptrvec_erase_head(mem_ptrvec *v, uint32_t n)
{
    OpLock<mem_ptrvec> g(v);
    if (n > v->count)
        n = v->count;
    if (n == 0)
        return 0;
    uint32_t rest = v->count - n;
    memmove(v->items, v->items + n, (size_t)rest * sizeof(void *));
    memset(v->items + rest, 0, (size_t)n * sizeof(void *));
    v->count = rest;
    return n;
}

void *mem_ptrvec_get(mem_ptrvec *v, uint32_t idx)
{
    OpLock<mem_ptrvec> g(v);
    return idx < v->count ? v->items[idx] : NULL;
}

int mem_ptrvec_set(mem_ptrvec *v, uint32_t idx, void *p)
{
    OpLock<mem_ptrvec> g(v);
    if (idx >= v->count)
        return -1;
    v->items[idx] = p;
    return 0;
}

long mem_ptrvec_find(mem_ptrvec *v, const void *p)
{
    OpLock<mem_ptrvec> g(v);
    return find_locked(v, p);
}

int mem_ptrvec_reserve(mem_ptrvec *v, uint32_t capacity)
{
    OpLock<mem_ptrvec> g(v);
    if (capacity <= v->capacity || capacity == UINT32_MAX)
        return -1;
    if (resize_array(&v->items, v->capacity, capacity) != 0)
        return -1;
    v->capacity = capacity;
    return 0;
}

void mem_ptrvec_clear(mem_ptrvec *v)
{
    OpLock<mem_ptrvec> g(v);
    if (v->items)
        memset(v->items, 0, (size_t)v->count * sizeof(void *));
    v->count = 0;
}

// ---- Slot table ------------------------------------------------------------

static constexpr uint32_t SLOT_INIT_CAP = 16;

// Sets the table to cap slots, the new ones NULL. A table grows through
// os_realloc0, which leaves the grown tail as it was: it is cleared here.
static int slot_resize(mem_slot *t, uint32_t cap)
{
    size_t bytes;
    if (__builtin_mul_overflow((size_t)cap, sizeof(void *), &bytes))
        return -1;
    auto **p = (void **)(t->slots ? os_realloc0(t->slots, bytes) : os_malloc(bytes));
    if (!p)
        return -1;
    memset(p + t->capacity, 0, (size_t)(cap - t->capacity) * sizeof(void *));
    t->slots = p;
    t->capacity = cap;
    return 0;
}

int mem_slot_init(mem_slot *t)
{
    t->slots = NULL;
    t->used = 0;
    t->capacity = 0;
    t->mutex = NULL;
    if (t->lock) {
        t->mutex = mutex_malloc();
        if (!t->mutex)
            return -1;
    }
    if (slot_resize(t, SLOT_INIT_CAP) != 0) {
        mutex_free(t->mutex);
        t->mutex = NULL;
        return -1;
    }
    return 0;
}

void mem_slot_exit(mem_slot *t)
{
    os_free(t->slots);
    t->slots = NULL;
    t->used = 0;
    t->capacity = 0;
    mutex_free(t->mutex);
    t->mutex = NULL;
}

int mem_slot_insert(mem_slot *t, void *p, uint32_t *idx)
{
    OpLock<mem_slot> g(t);
    uint32_t i = 0;
    while (i < t->capacity && t->slots[i] != NULL)
        i++;
    if (i == t->capacity) {
        uint32_t cap = t->capacity ? t->capacity * 2 : SLOT_INIT_CAP;
        if (t->capacity > UINT32_MAX / 2 || slot_resize(t, cap) != 0)
            return -1;
    }
    t->slots[i] = p;
    if (t->used < i + 1)
        t->used = i + 1;
    if (idx)
        *idx = i;
    return 0;
}

int mem_slot_add(mem_slot *t, void *p)
{
    return mem_slot_insert(t, p, NULL);
}

int mem_slot_take(mem_slot *t, uint32_t idx, void **out)
{
    OpLock<mem_slot> g(t);
    if (idx >= t->used)
        return -1;
    if (out)
        *out = t->slots[idx];
    t->slots[idx] = NULL;
    return 0;
}

int mem_slot_remove(mem_slot *t, uint32_t idx)
{
    return mem_slot_take(t, idx, NULL);
}

// An empty slot holds nothing, so NULL is never found.
static long slot_find_locked(const mem_slot *t, const void *p)
{
    if (!p)
        return -1;
    for (uint32_t i = 0; i < t->used; i++)
        if (t->slots[i] == p)
            return i;
    return -1;
}

int mem_slot_remove_ptr(mem_slot *t, const void *p)
{
    OpLock<mem_slot> g(t);
    long at = slot_find_locked(t, p);
    if (at < 0)
        return -1;
    t->slots[at] = NULL;
    return 0;
}

void *mem_slot_get(mem_slot *t, uint32_t idx)
{
    OpLock<mem_slot> g(t);
    return idx < t->used ? t->slots[idx] : NULL;
}

int mem_slot_set(mem_slot *t, uint32_t idx, void *p)
{
    OpLock<mem_slot> g(t);
    if (idx >= t->used)
        return -1;
    t->slots[idx] = p;
    return 0;
}

long mem_slot_find(mem_slot *t, const void *p)
{
    OpLock<mem_slot> g(t);
    return slot_find_locked(t, p);
}

int mem_slot_reserve(mem_slot *t, uint32_t capacity)
{
    OpLock<mem_slot> g(t);
    if (capacity <= t->capacity)
        return -1;
    return slot_resize(t, capacity);
}
