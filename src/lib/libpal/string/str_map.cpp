#include "libpal/string/str_map.h"

#include <stdint.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/memory/pl_sort.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_map"

static const size_t PTR = sizeof(void *);

static const char *entry_key(int flags, const void *e)
{
    if (!e)
        return nullptr;
    if (flags & SM_F_KEY_COPY)
        return (const char *)e;
    const char *k;
    memcpy(&k, e, PTR);
    return k;
}

// Where the value (text or pointer) lives inside the entry.
static char *entry_val_pos(int flags, void *e)
{
    char *b = (char *)e;
    if (flags & SM_F_KEY_COPY)
        return b + strlen(b) + 1;
    return b + PTR;
}

static char *entry_value(int flags, void *e)
{
    if (!e)
        return nullptr;
    char *pos = entry_val_pos(flags, e);
    if (flags & SM_F_VAL_COPY)
        return pos;
    char *v;
    memcpy(&v, pos, PTR); // stored unaligned behind a copied key
    return v;
}

static void entry_release(int flags, void *e)
{
    if (!e)
        return;
    if ((flags & SM_F_VAL_OWNED) && !(flags & SM_F_VAL_COPY))
        os_free(entry_value(flags, e));
    os_free(e);
}

void str_map_entry_free(str_map *m, int index)
{
    if (!m || index < 0 || index >= m->capacity || !m->entries)
        return;
    entry_release(m->flags, m->entries[index]);
    m->entries[index] = nullptr;
}

int str_map_init(str_map *m, int flags)
{
    PL_CHECK(m != NULL, -1);
    if (!(flags & (1 | 2 | 4 | 8)))
        flags |= SM_F_KIND_REC;
    m->flags = flags;
    m->count = 0;
    m->entries = nullptr;
    if (m->capacity > 0) {
        m->entries = (void **)os_calloc((size_t)m->capacity, PTR);
        if (!m->entries) {
            m->capacity = 0;
            return -1;
        }
    } else {
        m->capacity = 0;
    }
    return 0;
}

str_map *str_map_new(int flags)
{
    str_map *m = (str_map *)os_zalloc(sizeof *m);
    if (!m)
        return nullptr;
    str_map_init(m, flags);
    return m;
}

int str_map_clear(str_map *m)
{
    if (!m)
        return -1;
    for (int i = 0; i < m->count; i++)
        str_map_entry_free(m, i);
    m->count = 0;
    return 0;
}

int str_map_exit(str_map *m)
{
    if (!m)
        return -1;
    str_map_clear(m);
    os_free(m->entries);
    m->entries = nullptr;
    m->capacity = 0;
    return 0;
}

void str_map_free(str_map *m)
{
    if (!m)
        return;
    str_map_exit(m);
    os_free(m);
}

static int map_grow(str_map *m)
{
    if (m->count < m->capacity && m->entries)
        return 0;
    int cap;
    if (!m->entries || m->capacity == 0) {
        cap = 16;
    } else {
        int factor = m->capacity < 64001 ? 4 : 2;
        if (m->capacity > INT32_MAX / factor)
            return -1;
        cap = m->capacity * factor;
    }
    void **entries = (void **)os_realloc(m->entries, (size_t)cap * PTR);
    if (!entries)
        return -1;
    int old = m->entries ? m->capacity : 0;
    memset(entries + old, 0, (size_t)(cap - old) * PTR);
    m->entries = entries;
    m->capacity = cap;
    return 0;
}

// A new entry holding `key` and `value` in the map's layout.
static void *entry_make(int flags, const char *key, const char *value)
{
    bool kc = flags & SM_F_KEY_COPY, vc = flags & SM_F_VAL_COPY;
    size_t klen = kc ? strlen(key) + 1 : PTR;
    size_t vlen = vc ? strlen(value ? value : "") + 1 : PTR;
    char *e = (char *)os_malloc(klen + vlen);
    if (!e)
        return nullptr;
    if (kc && vc) {
        if (mem_add_strs(e, klen + vlen, key, value ? value : "", (const char *)nullptr) < 0) {
            os_free(e);
            return nullptr;
        }
        return e;
    }
    if (kc)
        memcpy(e, key, klen);
    else
        memcpy(e, &key, PTR);
    if (vc)
        memcpy(e + klen, value ? value : "", vlen);
    else
        memcpy(e + klen, &value, PTR);
    return e;
}

int str_map_add(str_map *m, const char *key, const char *value)
{
    PL_CHECK(m != NULL && key != NULL, -1);
    if (map_grow(m) < 0)
        return -1;
    void *e = entry_make(m->flags, key, value);
    PL_CHECK_TXT(e != NULL, "entry!=NULL", -1);
    m->entries[m->count++] = e;
    return 0;
}

int str_map_find(const str_map *m, const char *key)
{
    if (!m || !key || !m->entries)
        return -1;
    if (m->flags & SM_F_SORTED) {
        if (m->flags & SM_F_KEY_COPY)
            return (int)pl_bsearch_str_array((char *const *)m->entries, (size_t)m->count, key);
        return (int)pl_bsearch_rec_array(m->entries, (size_t)m->count, key);
    }
    for (int i = 0; i < m->count; i++) {
        const char *k = entry_key(m->flags, m->entries[i]);
        if (!k)
            break;
        if (strcmp(k, key) == 0)
            return i;
    }
    return -1;
}

int str_map_sort(str_map *m)
{
    PL_CHECK(m != NULL, -1);
    if (m->count > 0) {
        pl_cmp_fn cmp = cmp_array_get_proc(m->flags, nullptr, 0);
        if (!cmp)
            return -1;
        pl_qsort(m->entries, (size_t)m->count, sizeof *m->entries, cmp);
    }
    m->flags |= SM_F_SORTED;
    return 0;
}

int str_map_set(str_map *m, const char *key, const char *value)
{
    PL_CHECK(m != NULL && key != NULL, -1);
    int i = str_map_find(m, key);
    if (i < 0) {
        int rc = str_map_add(m, key, value);
        if (rc == 0 && (m->flags & SM_F_SORTED))
            str_map_sort(m);
        return rc;
    }
    void *e = m->entries[i];
    char *pos = entry_val_pos(m->flags, e);
    if (!(m->flags & SM_F_VAL_COPY)) {
        if (m->flags & SM_F_VAL_OWNED) {
            char *old = entry_value(m->flags, e);
            if (old != value)
                os_free(old);
        }
        memcpy(pos, &value, PTR);
        return 0;
    }
    const char *nv = value ? value : "";
    size_t nlen = strlen(nv) + 1;
    if (nlen <= strlen(pos) + 1) {
        memmove(pos, nv, nlen);
        return 0;
    }
    void *nval = entry_make(m->flags, entry_key(m->flags, e), nv);
    PL_CHECK_TXT(nval != NULL, "nval", -1);
    m->entries[i] = nval;
    os_free(e);
    return 0;
}

char *str_map_get(const str_map *m, const char *key)
{
    int i = str_map_find(m, key);
    return i < 0 ? nullptr : entry_value(m->flags, m->entries[i]);
}

int str_map_del(str_map *m, const char *key)
{
    int i = str_map_find(m, key);
    if (i < 0)
        return -1;
    str_map_entry_free(m, i);
    memmove(m->entries + i, m->entries + i + 1, (size_t)(m->count - i - 1) * PTR);
    m->entries[m->count - 1] = nullptr;
    m->count--;
    return 0;
}

char *str_map_key_at(const str_map *m, int index)
{
    if (!m || index < 0 || index >= m->count)
        return nullptr;
    return (char *)entry_key(m->flags, m->entries[index]);
}

char *str_map_val_at(const str_map *m, int index)
{
    if (!m || index < 0 || index >= m->count)
        return nullptr;
    return entry_value(m->flags, m->entries[index]);
}
