#include "libconf/ini/dictionary.h"

#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "conf"
#define LOG_SRC "src/lib/libconf/ini/dictionary"

enum { DICT_MIN_SIZE = 128 };

uint32_t dictionary_hash(const char *key)
{
    uint32_t h = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
        h += *p;
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

dictionary *dictionary_new(int size)
{
    if (size < DICT_MIN_SIZE)
        size = DICT_MIN_SIZE;
    dictionary *d = (dictionary *)os_zalloc(sizeof *d);
    if (!d)
        return nullptr;
    d->size = size;
    d->values = (char **)os_calloc((size_t)size, sizeof(char *));
    d->keys = (char **)os_calloc((size_t)size, sizeof(char *));
    d->comments = (char **)os_calloc((size_t)size, sizeof(char *));
    d->hashes = (uint32_t *)os_calloc((size_t)size, sizeof(uint32_t));
    if (!d->values || !d->keys || !d->comments || !d->hashes) {
        dictionary_del(d);
        return nullptr;
    }
    return d;
}

static void free_slot(dictionary *d, int i)
{
    os_free(d->keys[i]);
    os_free(d->values[i]);
    os_free(d->comments[i]);
    d->keys[i] = d->values[i] = d->comments[i] = nullptr;
    d->hashes[i] = 0;
    d->count--;
}

void dictionary_del(dictionary *d)
{
    if (!d)
        return;
    if (d->keys) {
        for (int i = 0; i < d->size; i++) {
            os_free(d->keys[i]);
            if (d->values)
                os_free(d->values[i]);
            if (d->comments)
                os_free(d->comments[i]);
        }
    }
    os_free(d->values);
    os_free(d->keys);
    os_free(d->comments);
    os_free(d->hashes);
    os_free(d->tail);
    os_free(d);
}

int dictionary_find(const dictionary *d, const char *key)
{
    if (!d || !key)
        return -1;
    uint32_t h = dictionary_hash(key);
    for (int i = 0; i < d->size; i++)
        if (d->keys[i] && d->hashes[i] == h && strcmp(key, d->keys[i]) == 0)
            return i;
    return -1;
}

const char *dictionary_get(const dictionary *d, const char *key, const char *def)
{
    int i = dictionary_find(d, key);
    return i < 0 ? def : d->values[i];
}

const char *dictionary_get_comment(const dictionary *d, const char *key)
{
    int i = dictionary_find(d, key);
    return i < 0 ? nullptr : d->comments[i];
}

// A copy of a text that may be NULL; false only when a copy was needed and
// could not be made.
static bool dup_opt(const char *s, char **out)
{
    *out = nullptr;
    if (!s)
        return true;
    *out = os_strdup(s);
    return *out != nullptr;
}

static int grow(dictionary *d)
{
    if (d->size > INT32_MAX / 2)
        return -1;
    size_t ns = (size_t)d->size * 2;
    char **v = (char **)os_calloc(ns, sizeof(char *));
    char **k = (char **)os_calloc(ns, sizeof(char *));
    char **c = (char **)os_calloc(ns, sizeof(char *));
    uint32_t *h = (uint32_t *)os_calloc(ns, sizeof(uint32_t));
    if (!v || !k || !c || !h) {
        os_free(v);
        os_free(k);
        os_free(c);
        os_free(h);
        return -1;
    }
    size_t old = (size_t)d->size;
    memcpy(v, d->values, old * sizeof(char *));
    memcpy(k, d->keys, old * sizeof(char *));
    memcpy(c, d->comments, old * sizeof(char *));
    memcpy(h, d->hashes, old * sizeof(uint32_t));
    os_free(d->values);
    os_free(d->keys);
    os_free(d->comments);
    os_free(d->hashes);
    d->values = v;
    d->keys = k;
    d->comments = c;
    d->hashes = h;
    d->size = (int)ns;
    return 0;
}

int dictionary_set_cmt(dictionary *d, const char *key, const char *value, const char *comment)
{
    if (!d || !key)
        return -1;
    int i = d->count > 0 ? dictionary_find(d, key) : -1;
    if (i >= 0) {
        char *nv;
        if (!dup_opt(value, &nv))
            return -1;
        os_free(d->values[i]);
        d->values[i] = nv;
        return 0;
    }
    if (d->count == d->size && grow(d) < 0)
        return -1;
    char *nk = os_strdup(key), *nv = nullptr, *nc = nullptr;
    if (!nk || !dup_opt(value, &nv) || !dup_opt(comment, &nc)) {
        os_free(nk);
        if (nk)
            os_free(nv);
        return -1;
    }
    int slot = d->count;
    while (d->keys[slot])
        slot = (slot + 1) % d->size;
    d->keys[slot] = nk;
    d->values[slot] = nv;
    d->comments[slot] = nc;
    d->hashes[slot] = dictionary_hash(key);
    d->count++;
    return 0;
}

int dictionary_set(dictionary *d, const char *key, const char *value)
{
    return dictionary_set_cmt(d, key, value, nullptr);
}

int dictionary_set_tail(dictionary *d, const char *text)
{
    if (!d)
        return -1;
    char *t;
    if (!dup_opt(text, &t))
        return -1;
    os_free(d->tail);
    d->tail = t;
    return 0;
}

int dictionary_unset(dictionary *d, const char *key)
{
    int i = dictionary_find(d, key);
    if (i < 0)
        return -1;
    free_slot(d, i);
    return 0;
}

// 1 when key is the section itself or one of its keys.
static bool in_section(const char *key, const char *section, size_t slen)
{
    return strncmp(key, section, slen) == 0 && (key[slen] == '\0' || key[slen] == '\t');
}

int dictionary_del_section(dictionary *d, const char *section)
{
    if (!d || !section)
        return -2;
    size_t slen = strlen(section);
    bool removed = false;
    for (int i = 0; i < d->size; i++) {
        if (d->keys[i] && in_section(d->keys[i], section, slen)) {
            free_slot(d, i);
            removed = true;
        }
    }
    return removed ? 0 : -2;
}

int dictionary_secrename(dictionary *d, const char *old_name, const char *new_name)
{
    if (!d || !old_name || !new_name)
        return -1;
    if (dictionary_find(d, new_name) >= 0) {
        LOGE("nsec=%s exist error\n", new_name);
        return -1;
    }
    size_t olen = strlen(old_name);
    // Every new key is made first, so a failure renames nothing.
    char **fresh = (char **)os_calloc((size_t)d->size, sizeof(char *));
    if (!fresh)
        return -1;
    bool any = false, ok = true;
    for (int i = 0; i < d->size && ok; i++) {
        if (!d->keys[i] || !in_section(d->keys[i], old_name, olen))
            continue;
        char key[4096];
        if (str_sprintf_s(key, sizeof key, "%s%s", new_name, d->keys[i] + olen) >= (int)sizeof key ||
            !(fresh[i] = os_strdup(key)))
            ok = false;
        any = true;
    }
    if (!ok) {
        for (int i = 0; i < d->size; i++)
            os_free(fresh[i]);
        os_free(fresh);
        return -1;
    }
    for (int i = 0; i < d->size; i++) {
        if (!fresh[i])
            continue;
        os_free(d->keys[i]);
        d->keys[i] = fresh[i];
        d->hashes[i] = dictionary_hash(fresh[i]);
    }
    os_free(fresh);
    return any ? 0 : -2;
}

int dictionary_rename(dictionary *d, const char *old_key, const char *new_key)
{
    int i = dictionary_find(d, old_key);
    if (i < 0)
        return -2;
    if (strcmp(old_key, new_key) == 0)
        return 0;
    if (dictionary_find(d, new_key) >= 0)
        return -1;
    char *nk = os_strdup(new_key);
    if (!nk)
        return -1;
    os_free(d->keys[i]);
    d->keys[i] = nk;
    d->hashes[i] = dictionary_hash(nk);
    return 0;
}

void dictionary_dump(const dictionary *d, FILE *out)
{
    if (!d || !out)
        return;
    if (d->count < 1) {
        fprintf(out, "empty dictionary\n");
        return;
    }
    for (int i = 0; i < d->size; i++)
        if (d->keys[i])
            fprintf(out, "%20s\t[%s]\n", d->keys[i], d->values[i] ? d->values[i] : "UNDEF");
}
