#include "libconf/ini/ini_conf.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libconf/ini/iniparser.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_conf_trust.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "conf"
#define LOG_SRC "src/lib/libconf/ini/ini_conf"

const conf_ops_t ini_conf_ops = {
    0,
    ini_conf_probe,
    ini_conf_open,
    ini_conf_load_str,
    ini_conf_close,
    ini_conf_get,
    ini_conf_set,
    ini_conf_get_sections,
    ini_conf_get_keys,
    ini_conf_del_section,
    ini_conf_del_key,
    ini_conf_rename_section,
    ini_conf_rename_key,
    ini_conf_dump,
    ini_conf_save,
};

static dictionary *dict_of(void *ctx)
{
    return ((ini_conf_ctx *)ctx)->dict;
}

int ini_conf_probe(const char *name)
{
    return name && pl_glob_match_list_icase(name, "*.ini|*.zvi|*.inf|*.cfg|*.dat") ? 0 : 1;
}

static void *make_ctx(const char *name, dictionary *d)
{
    if (!d)
        return nullptr;
    ini_conf_ctx *c = (ini_conf_ctx *)os_zalloc(sizeof *c);
    if (!c || (name && !(c->name = os_strdup(name)))) {
        os_free(c);
        dictionary_del(d);
        return nullptr;
    }
    c->dict = d;
    return c;
}

void *ini_conf_open(const char *name, int create)
{
    if (!name)
        return nullptr;
    char why[256];
    int fd = os_conf_open(name, why, sizeof why);
    if (fd < 0 && why[0]) {
        // Someone else could have written it: not read, and not rewritten
        // either (a save would keep what they planted).
        os_conf_warn(name, why);
        return nullptr;
    }
    if (fd < 0 && create) {
        fd = os_conf_create(name, why, sizeof why);
        if (fd < 0)
            LOGD("create [%s] err: %s\n", name, why);
    }
    if (fd < 0)
        return nullptr;
    return make_ctx(name, iniparser_load_fd(fd, name));
}

void *ini_conf_load_str(const char *text)
{
    return make_ctx(nullptr, iniparser_load_str(text));
}

int ini_conf_close(void *ctx)
{
    ini_conf_ctx *c = (ini_conf_ctx *)ctx;
    if (!c)
        return 0;
    os_free(c->name);
    dictionary_del(c->dict);
    os_free(c);
    return 0;
}

// "section\tkey" into buf; false when it does not fit.
static bool entry_key(char *buf, size_t size, const char *section, const char *key)
{
    int n = snprintf(buf, size, "%s\t%s", section, key);
    return n >= 0 && (size_t)n < size;
}

const char *ini_conf_get(void *ctx, const char *section, const char *key, const char *def)
{
    char k[8192];
    if (!ctx || !section || !key || !entry_key(k, sizeof k, section, key))
        return def;
    return iniparser_getstring(dict_of(ctx), k, def);
}

// A line break would end the entry's line when saved and let the rest of
// the text stand as lines of its own (a new section or key).
static bool one_line(const char *s)
{
    return !s || !strpbrk(s, "\r\n");
}

int ini_conf_set(void *ctx, const char *section, const char *key, const char *value)
{
    char k[8192];
    if (!ctx || !section || !key || !entry_key(k, sizeof k, section, key))
        return -1;
    if (!one_line(section) || !one_line(key) || !one_line(value) || strchr(section, '\t')) {
        LOGW("line break in [%s] [%s] refused\n", section, key);
        return -1;
    }
    dictionary *d = dict_of(ctx);
    // Keys of the empty section stand before the first section line: they
    // have no section entry.
    if (section[0] && !iniparser_find_entry(d, section) && dictionary_set(d, section, nullptr) < 0)
        return -1;
    return iniparser_set(d, k, value) < 0 ? -1 : 0;
}

str_vector *ini_conf_get_sections(void *ctx)
{
    if (!ctx)
        return nullptr;
    str_vector *v = str_vector_new(SV_F_COPY | SV_F_SKIP_EMPTY | SV_F_UNIQ);
    if (!v)
        return nullptr;
    dictionary *d = dict_of(ctx);
    int n = iniparser_getnsec(d);
    for (int i = 0; i < n; i++) {
        if (str_vector_push_back(v, iniparser_getsecname(d, i)) < 0) {
            str_vector_free(v);
            return nullptr;
        }
    }
    return v;
}

str_vector *ini_conf_get_keys(void *ctx, const char *section)
{
    if (!ctx || !section)
        return nullptr;
    str_vector *v = str_vector_new(SV_F_COPY);
    if (!v)
        return nullptr;
    dictionary *d = dict_of(ctx);
    size_t slen = strlen(section);
    for (int i = 0; i < d->size; i++) {
        const char *k = d->keys[i];
        if (!k || strncmp(k, section, slen) != 0 || k[slen] != '\t')
            continue;
        if (str_vector_push_back(v, k + slen + 1) < 0) {
            str_vector_free(v);
            return nullptr;
        }
    }
    return v;
}

int ini_conf_del_section(void *ctx, const char *section)
{
    if (!ctx)
        return -2;
    return iniparser_del_section(dict_of(ctx), section);
}

int ini_conf_del_key(void *ctx, const char *section, const char *key)
{
    char k[4096];
    if (!ctx || !section || !key || !entry_key(k, sizeof k, section, key))
        return -1;
    return dictionary_unset(dict_of(ctx), k);
}

int ini_conf_rename_section(void *ctx, const char *old_name, const char *new_name)
{
    if (!ctx)
        return -1;
    return dictionary_secrename(dict_of(ctx), old_name, new_name);
}

int ini_conf_rename_key(void *ctx, const char *section, const char *old_key, const char *new_key)
{
    char ko[8192], kn[8192];
    if (!ctx || !section || !old_key || !new_key || !new_key[0] || !entry_key(ko, sizeof ko, section, old_key) ||
        !entry_key(kn, sizeof kn, section, new_key))
        return -1;
    return dictionary_rename(dict_of(ctx), ko, kn);
}

int ini_conf_dump(void *ctx)
{
    if (!ctx)
        return -1;
    iniparser_dump_ini(dict_of(ctx), stdout);
    fflush(stdout);
    return 0;
}

int ini_conf_save(void *ctx)
{
    ini_conf_ctx *c = (ini_conf_ctx *)ctx;
    if (!c || !c->name)
        return -1;
    char why[256];
    const int fd = os_conf_open_write(c->name, why, sizeof why);
    if (fd < 0) {
        LOGE("configuration file [%s] not written: %s\n", c->name, why);
        return -1;
    }
    FILE *fp = ftruncate(fd, 0) == 0 ? fdopen(fd, "w") : nullptr;
    if (!fp) {
        ZV_LOG((int)L_ERR | L_F_ERRNO, "write [%s] err: ", c->name);
        close(fd);
        return -1;
    }
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    bool ok = fwrite(bom, 1, sizeof bom, fp) == sizeof bom;
    ok = iniparser_dump_ini(c->dict, fp) == 0 && ok;
    ok = fflush(fp) == 0 && ok;
    ok = fclose(fp) == 0 && ok;
    if (!ok) {
        ZV_LOG((int)L_ERR | L_F_ERRNO, "write [%s] err: ", c->name);
        return -1;
    }
    return 0;
}
