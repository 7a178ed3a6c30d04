#include "libconf/conf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libconf/ini/ini_conf.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "conf"
#define LOG_SRC "src/lib/libconf/conf"

// Filled on first use; the program opens its first configuration during
// single-threaded start-up.
static const conf_ops_t *g_backends[CONF_MAX_BACKENDS];
static bool g_backends_ready;

static void backends_init(void)
{
    if (g_backends_ready)
        return;
    for (auto &slot : g_backends) {
        if (!slot) {
            slot = &ini_conf_ops;
            break;
        }
    }
    g_backends_ready = true;
}

static conf_t *wrap(void *ctx, const conf_ops_t *ops)
{
    if (!ctx)
        return nullptr;
    conf_t *c = (conf_t *)os_zalloc(sizeof *c);
    if (!c) {
        ops->close(ctx);
        return nullptr;
    }
    c->ctx = ctx;
    c->ops = ops;
    return c;
}

int conf_name_known(const char *name)
{
    backends_init();
    for (const conf_ops_t *ops : g_backends)
        if (ops && name && ops->probe(name) == 0)
            return 1;
    return 0;
}

conf_t *conf_load_imp(const char *name, int create)
{
    PL_CHECK_TXT(name != nullptr, "name != NULL", nullptr);
    backends_init();
    for (const conf_ops_t *ops : g_backends) {
        if (ops && ops->probe(name) == 0)
            return wrap(ops->open(name, create), ops);
    }
    return nullptr;
}

conf_t *conf_load(const char *name)
{
    return conf_load_imp(name, 0);
}

conf_t *conf_create_load(const char *name)
{
    return conf_load_imp(name, 1);
}

conf_t *conf_load_str(const char *text, int id)
{
    backends_init();
    for (const conf_ops_t *ops : g_backends) {
        if (ops && ops->id == id)
            return text ? wrap(ops->load_str(text), ops) : nullptr;
    }
    return nullptr;
}

int conf_close(conf_t *conf)
{
    if (!conf)
        return 0;
    conf->ops->close(conf->ctx);
    os_free(conf);
    return 0;
}

// ---- forwarders ----

const char *conf_get(conf_t *conf, const char *section, const char *key, const char *def)
{
    return conf ? conf->ops->get(conf->ctx, section, key, def) : def;
}

int conf_set(conf_t *conf, const char *section, const char *key, const char *value)
{
    return conf ? conf->ops->set(conf->ctx, section, key, value) : -1;
}

str_vector *conf_get_sections(conf_t *conf)
{
    return conf ? conf->ops->get_sections(conf->ctx) : nullptr;
}

str_vector *conf_get_keys(conf_t *conf, const char *section)
{
    return conf ? conf->ops->get_keys(conf->ctx, section) : nullptr;
}

int conf_del_section(conf_t *conf, const char *section)
{
    return conf ? conf->ops->del_section(conf->ctx, section) : -1;
}

int conf_del_key(conf_t *conf, const char *section, const char *key)
{
    return conf ? conf->ops->del_key(conf->ctx, section, key) : -1;
}

int conf_rename_section(conf_t *conf, const char *old_name, const char *new_name)
{
    return conf ? conf->ops->rename_section(conf->ctx, old_name, new_name) : -1;
}

int conf_rename_key(conf_t *conf, const char *section, const char *old_key, const char *new_key)
{
    return conf ? conf->ops->rename_key(conf->ctx, section, old_key, new_key) : -1;
}

int conf_dump(conf_t *conf)
{
    return conf ? conf->ops->dump(conf->ctx) : -1;
}

int conf_save(conf_t *conf)
{
    return conf ? conf->ops->save(conf->ctx) : -1;
}

// ---- derived operations ----

str_vector *conf_get_sections_match(conf_t *conf, const char *patterns)
{
    str_vector *all = conf_get_sections(conf);
    if (!all)
        return nullptr;
    str_vector *v = str_vector_new(SV_F_COPY);
    if (v) {
        for (int i = 0; i < all->count; i++) {
            if (pl_glob_match_list_case(all->items[i], patterns) && str_vector_push_back(v, all->items[i]) < 0) {
                str_vector_free(v);
                v = nullptr;
                break;
            }
        }
    }
    str_vector_free(all);
    return v;
}

static int vector_has(str_vector *v, const char *s)
{
    if (!v)
        return 0;
    int found = 0;
    for (int i = 0; i < v->count && !found; i++)
        found = strcmp(v->items[i], s) == 0;
    str_vector_free(v);
    return found;
}

int conf_section_exist(conf_t *conf, const char *section)
{
    return section ? vector_has(conf_get_sections(conf), section) : 0;
}

int conf_key_exist(conf_t *conf, const char *section, const char *key)
{
    return key ? vector_has(conf_get_keys(conf, section), key) : 0;
}

static const char *value_or_null(conf_t *conf, const char *section, const char *key)
{
    const char *v = conf_get(conf, section, key, CONF_NOT_EXIST_VAL);
    if (!v || strcmp(v, CONF_NOT_EXIST_VAL) == 0)
        return nullptr;
    return v;
}

// A number's text, NULL when the key is absent or its value blank: "key ="
// names no number, so the default applies (not 0, and no warning).
static const char *number_or_null(conf_t *conf, const char *section, const char *key)
{
    const char *v = value_or_null(conf, section, key);
    return v && v[strspn(v, " \t\r\n\v\f")] ? v : nullptr;
}

int conf_get_int(conf_t *conf, const char *section, const char *key, int def)
{
    const char *v = number_or_null(conf, section, key);
    return v ? str_atoi(v) : def;
}

uint32_t conf_get_size(conf_t *conf, const char *section, const char *key, uint32_t def)
{
    const char *v = number_or_null(conf, section, key);
    return v ? (uint32_t)str_size_parse_def(v) : def;
}

int conf_set_int(conf_t *conf, const char *section, const char *key, int n)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%d", n);
    return conf_set(conf, section, key, buf);
}

// Splits a path at its first TAB, or its first ':' when it holds no TAB;
// false when it holds neither.
static bool path_split(const char *path, char *section, size_t size, const char **key)
{
    if (!path)
        return false;
    const char *sep = strchr(path, '\t');
    if (!sep)
        sep = strchr(path, ':');
    if (!sep)
        return false;
    size_t n = (size_t)(sep - path);
    if (n > size - 1)
        n = size - 1;
    memcpy(section, path, n);
    section[n] = '\0';
    *key = sep + 1;
    return true;
}

const char *conf_get_path(conf_t *conf, const char *path, const char *def)
{
    char section[8192];
    const char *key;
    if (!path_split(path, section, sizeof section, &key))
        return def;
    return conf_get(conf, section, key, def);
}

int conf_get_path_int(conf_t *conf, const char *path, int def)
{
    char section[8192];
    const char *key;
    if (!path_split(path, section, sizeof section, &key))
        return def;
    return conf_get_int(conf, section, key, def);
}

uint32_t conf_get_path_size(conf_t *conf, const char *path, uint32_t def)
{
    char section[8192];
    const char *key;
    if (!path_split(path, section, sizeof section, &key))
        return def;
    return conf_get_size(conf, section, key, def);
}

int conf_set_path(conf_t *conf, const char *path, const char *value)
{
    char section[8192];
    const char *key;
    if (!path_split(path, section, sizeof section, &key))
        return -1;
    return conf_set(conf, section, key, value);
}

int conf_set_path_int(conf_t *conf, const char *path, int n)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%d", n);
    return conf_set_path(conf, path, buf);
}

str_map *conf_get_section_map(conf_t *conf, const char *section)
{
    str_vector *keys = conf_get_keys(conf, section);
    if (!keys)
        return nullptr;
    str_map *m = str_map_new(SM_F_KEY_COPY | SM_F_VAL_COPY);
    for (int i = 0; m && i < keys->count; i++) {
        const char *v = conf_get(conf, section, keys->items[i], CONF_NOT_EXIST_VAL);
        if (str_map_set(m, keys->items[i], v ? v : CONF_NOT_EXIST_VAL) < 0) {
            str_map_free(m);
            m = nullptr;
        }
    }
    str_vector_free(keys);
    return m;
}

str_vector *conf_get_list(conf_t *conf, const char *section)
{
    str_vector *keys = conf_get_keys(conf, section);
    if (!keys)
        return nullptr;
    str_vector *v = str_vector_new(SV_F_COPY | SV_F_SKIP_EMPTY | SV_F_UNIQ);
    for (int i = 0; v && i < keys->count; i++) {
        if (!str_is_digits(keys->items[i]))
            continue;
        const char *val = value_or_null(conf, section, keys->items[i]);
        if (val && str_vector_push_back(v, val) < 0) {
            str_vector_free(v);
            v = nullptr;
        }
    }
    str_vector_free(keys);
    return v;
}

// Writes the items as keys "0" to n-1 (existing keys keep their place) and
// deletes every other digit-only key, so no stale item from a longer or
// gapped list survives.
static int list_rewrite(conf_t *conf, const char *section, const str_vector *items)
{
    char k[32];
    for (int i = 0; i < items->count; i++) {
        snprintf(k, sizeof k, "%d", i);
        if (conf_set(conf, section, k, items->items[i]) < 0)
            return -1;
    }
    str_vector *keys = conf_get_keys(conf, section);
    if (!keys)
        return -1;
    for (int i = 0; i < keys->count; i++) {
        const char *key = keys->items[i];
        if (!str_is_digits(key))
            continue;
        bool canonical = (key[0] != '0' || key[1] == '\0') && strlen(key) < 10;
        if (canonical && atoi(key) < items->count)
            continue;
        conf_del_key(conf, section, key);
    }
    str_vector_free(keys);
    return 0;
}

int conf_list_add(conf_t *conf, const char *section, const char *value)
{
    str_vector *v = conf_get_list(conf, section);
    if (!v)
        return -1;
    int rc = 0;
    if (str_vector_find_exact(v, value) < 0)
        rc = str_vector_push_back(v, value) < 0 ? -1 : list_rewrite(conf, section, v);
    str_vector_free(v);
    return rc;
}

int conf_list_del(conf_t *conf, const char *section, const char *value)
{
    str_vector *v = conf_get_list(conf, section);
    if (!v)
        return -1;
    int rc = 0;
    if (str_vector_find_exact(v, value) >= 0) {
        str_vector_remove(v, value);
        rc = list_rewrite(conf, section, v);
    }
    str_vector_free(v);
    return rc;
}

int conf_list_clear(conf_t *conf, const char *section)
{
    str_vector *keys = conf_get_keys(conf, section);
    if (!keys)
        return -1;
    for (int i = 0; i < keys->count; i++)
        if (str_is_digits(keys->items[i]))
            conf_del_key(conf, section, keys->items[i]);
    str_vector_free(keys);
    return 0;
}

char *conf_file_get_str(const char *file, const char *path, const char *def, char *buf, size_t size)
{
    conf_t *c = conf_load(file);
    if (!c) {
        str_safecopy(buf, size, def);
        return buf;
    }
    str_safecopy(buf, size, conf_get_path(c, path, def));
    conf_close(c);
    return buf;
}

int conf_file_get_int(const char *file, const char *path, int def)
{
    conf_t *c = conf_load(file);
    if (!c)
        return def;
    int n = conf_get_path_int(c, path, def);
    conf_close(c);
    return n;
}

int conf_file_update(const char *target, const char *source)
{
    conf_t *t = conf_load(target);
    conf_t *s = conf_load(source);
    int rc = -1;
    str_vector *secs = (t && s) ? conf_get_sections(t) : nullptr;
    if (secs) {
        int changed = 0;
        rc = 0;
        for (int i = 0; i < secs->count; i++) {
            str_vector *keys = conf_get_keys(t, secs->items[i]);
            for (int j = 0; keys && j < keys->count; j++) {
                const char *v = value_or_null(s, secs->items[i], keys->items[j]);
                if (v && conf_set(t, secs->items[i], keys->items[j], v) == 0)
                    changed++;
            }
            str_vector_free(keys);
        }
        if (changed && conf_save(t) < 0)
            rc = -1;
        str_vector_free(secs);
    }
    conf_close(s);
    conf_close(t);
    return rc;
}
