// The ini backend of the configuration store.
#pragma once

#include "libconf/conf.h"
#include "libconf/ini/dictionary.h"

struct ini_conf_ctx {
    char *name;        // heap copy of the file name; NULL for a text
    dictionary *dict;
};

extern const conf_ops_t ini_conf_ops;

int ini_conf_probe(const char *name);
void *ini_conf_open(const char *name, int create);
void *ini_conf_load_str(const char *text);
int ini_conf_close(void *ctx);
const char *ini_conf_get(void *ctx, const char *section, const char *key, const char *def);
int ini_conf_set(void *ctx, const char *section, const char *key, const char *value);
str_vector *ini_conf_get_sections(void *ctx);
str_vector *ini_conf_get_keys(void *ctx, const char *section);
int ini_conf_del_section(void *ctx, const char *section);
int ini_conf_del_key(void *ctx, const char *section, const char *key);
int ini_conf_rename_section(void *ctx, const char *old_name, const char *new_name);
int ini_conf_rename_key(void *ctx, const char *section, const char *old_key, const char *new_key);
int ini_conf_dump(void *ctx);
int ini_conf_save(void *ctx);
