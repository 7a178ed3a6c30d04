#include "libpal/memory/dict.h"

#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/memory/dict"

static char *const DELETED_KEY = (char *)~(uintptr_t)0;
static constexpr uint32_t DICT_MIN_SIZE = 8;
static constexpr uint32_t DICT_MAX_SIZE = 0x80000000u;

static bool slot_live(const dict_slot *s)
{
    return s->key != NULL && s->key != DELETED_KEY;
}

uint32_t dict_hash(const char *key)
{
    size_t len = strlen(key);
    if (len == 0)
        return 0;
    const uint32_t m = 0x5bd1e995;
    const int r = 24;
    uint32_t h = 0x0badcafe ^ (uint32_t)len;
    const unsigned char *p = (const unsigned char *)key;
    while (len >= 4) {
        uint32_t k = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
                     ((uint32_t)p[3] << 24);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    switch (len) {
    case 3:
        h ^= (uint32_t)p[2] << 16;
        [[fallthrough]];
    case 2:
        h ^= (uint32_t)p[1] << 8;
        [[fallthrough]];
    case 1:
        h ^= p[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// The slot for key: the live slot holding it, else the first deleted slot
// met on the way, else the empty slot that ended the walk; NULL when the walk
// found none of these. Once perturb has run out the step i = 5i + 1 (mod a
// power of two) visits every slot, so size + 8 steps reach every slot of a
// table whatever the hash.
static dict_slot *dict_probe(dict_slot *slots, uint32_t size, const char *key, uint32_t hash)
{
    uint32_t mask = size - 1;
    uint32_t i = hash & mask;
    uint32_t perturb = hash;
    dict_slot *freeslot = NULL;
    for (uint64_t step = 0; step < (uint64_t)size + 8; step++) {
        dict_slot *s = &slots[i];
        if (s->key == NULL)
            return freeslot ? freeslot : s;
        if (s->key == key)
            return s;
        if (s->key == DELETED_KEY) {
            if (!freeslot)
                freeslot = s;
        } else if (s->hash == hash && strcmp(s->key, key) == 0) {
            return s;
        }
        i = (5 * i + perturb + 1) & mask;
        perturb >>= 5;
    }
    return freeslot;
}

// Rebuilds the slot table at the size that suits the live count. With
// force set the table is rebuilt even when the size stays, which reclaims the
// deleted slots. 0, or -1 when the new table cannot be had (nothing changed).
static int dict_resize(dict_t *d, bool force)
{
    uint32_t want = d->size;
    for (;;) {
        uint64_t limit = (uint64_t)d->used * (d->size >= 64001 ? 2 : 4);
        if (want > limit)
            break;
        if (want >= DICT_MAX_SIZE)
            break;
        want <<= 1;
    }
    if (want == d->size && (!force || d->fill == d->used))
        return 0;
    auto *slots = (dict_slot *)os_calloc(want, sizeof(dict_slot));
    if (!slots)
        return -1;
    uint32_t n = 0;
    for (uint32_t i = 0; i < d->size; i++) {
        dict_slot *o = &d->slots[i];
        if (!slot_live(o))
            continue;
        uint32_t h = dict_hash(o->key);
        dict_slot *s = dict_probe(slots, want, o->key, h);
        // A fresh table with more slots than keys always has room.
        s->key = o->key;
        s->value = o->value;
        s->hash = h;
        n++;
    }
    os_free(d->slots);
    d->slots = slots;
    d->size = want;
    d->used = n;
    d->fill = n;
    return 0;
}

dict_t *dict_new(uint32_t flags)
{
    auto *d = (dict_t *)os_zalloc(sizeof(dict_t));
    if (!d)
        return NULL;
    d->slots = (dict_slot *)os_calloc(DICT_MIN_SIZE, sizeof(dict_slot));
    if (!d->slots) {
        os_free(d);
        return NULL;
    }
    d->flags = flags;
    d->size = DICT_MIN_SIZE;
    return d;
}

static void dict_release_value(dict_t *d, void *value)
{
    if (value && (d->flags & (DICT_F_VAL_STR | DICT_F_VAL_FREE)))
        os_free(value);
}

void dict_exit(dict_t *d)
{
    PL_CHECK_FATAL_TXT(d != NULL, "d!=NULL");
    for (uint32_t i = 0; i < d->size; i++) {
        dict_slot *s = &d->slots[i];
        if (!slot_live(s))
            continue;
        if (d->flags & DICT_F_KEY_COPY)
            os_free(s->key);
        dict_release_value(d, s->value);
    }
    os_free(d->slots);
    os_free(d);
}

int dict_set(dict_t *d, const char *key, const void *value)
{
    PL_CHECK_FATAL_TXT(d != NULL, "d!=NULL");
    PL_CHECK_FATAL_TXT(key != NULL, "key!=NULL");
    uint32_t hash = dict_hash(key);
    dict_slot *s = dict_probe(d->slots, d->size, key, hash);
    if (!s) {
        if (dict_resize(d, true) != 0)
            return -1;
        s = dict_probe(d->slots, d->size, key, hash);
        if (!s)
            return -1;
    }

    // The new value is copied before anything changes, so that a failed
    // copy leaves the slot (and every probe chain through it) as it was.
    void *nv = (void *)value;
    if ((d->flags & DICT_F_VAL_STR) && value) {
        nv = os_strdup((const char *)value);
        if (!nv)
            return -1;
    }

    if (!slot_live(s)) {
        char *k = (char *)key;
        if (d->flags & DICT_F_KEY_COPY) {
            k = os_strdup(key);
            if (!k) {
                if (nv != value)
                    os_free(nv);
                return -1;
            }
        }
        s->key = k;
        s->hash = hash;
        s->value = nv;
        d->used++;
        d->fill++;
        // Growth failure here is harmless: the key is stored and the next
        // insert tries again.
        if ((uint64_t)d->fill * 3 >= (uint64_t)d->size * 2)
            dict_resize(d, true);
        return 0;
    }

    void *old = s->value;
    s->value = nv;
    if (old != nv)
        dict_release_value(d, old);
    return 0;
}

void *dict_get(const dict_t *d, const char *key, void *def)
{
    if (!d || !key)
        return def;
    dict_slot *s = dict_probe(d->slots, d->size, key, dict_hash(key));
    if (!s || !slot_live(s))
        return def;
    return s->value;
}

int dict_del(dict_t *d, const char *key)
{
    PL_CHECK_FATAL_TXT(d != NULL, "d!=NULL");
    PL_CHECK_FATAL_TXT(key != NULL, "key!=NULL");
    dict_slot *s = dict_probe(d->slots, d->size, key, dict_hash(key));
    if (!s || !slot_live(s))
        return -1;
    if (d->flags & DICT_F_KEY_COPY)
        os_free(s->key);
    s->key = DELETED_KEY;
    dict_release_value(d, s->value);
    s->value = NULL;
    d->used--;
    return 0;
}

uint32_t dict_count(const dict_t *d)
{
    return d ? d->used : 0;
}

int dict_next(const dict_t *d, int pos, const char **key, void **value)
{
    if (!d || !key || !value || pos < 0)
        return -1;
    for (uint32_t i = (uint32_t)pos; i < d->size; i++) {
        const dict_slot *s = &d->slots[i];
        if (slot_live(s)) {
            *key = s->key;
            *value = s->value;
            return (int)(i + 1);
        }
    }
    *key = NULL;
    *value = NULL;
    return -1;
}

void dict_dump(const dict_t *d, FILE *fp)
{
    if (!d || !fp)
        return;
    const char *k;
    void *v;
    int pos = 0;
    while ((pos = dict_next(d, pos, &k, &v)) >= 0)
        fprintf(fp, "[rank=%d] %s: %s\n", pos, k, v ? (const char *)v : "UNDEF");
}

int dict_get_key_list(const dict_t *d, dict_key_node **head)
{
    PL_CHECK_FATAL_TXT(d != NULL, "d!=NULL");
    PL_CHECK_FATAL_TXT(head != NULL, "head!=NULL");
    *head = NULL;
    dict_key_node **tail = head;
    int n = 0;
    for (uint32_t i = 0; i < d->size; i++) {
        const dict_slot *s = &d->slots[i];
        if (!slot_live(s))
            continue;
        size_t len = strlen(s->key);
        auto *node = (dict_key_node *)os_malloc(sizeof(dict_key_node) + len + 1);
        if (!node)
            break;
        node->key = (char *)(node + 1);
        memcpy(node->key, s->key, len + 1);
        node->next = NULL;
        *tail = node;
        tail = &node->next;
        n++;
    }
    return n;
}
