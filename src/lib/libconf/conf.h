// The configuration store: one handle type over pluggable backends chosen by
// the file name. Values are texts addressed by section and key. Nothing here
// locks: one thread uses a handle at a time.
#pragma once

#include <stdint.h>

#include "libpal/string/str_map.h"
#include "libpal/string/str_vector.h"

// Default the typed readers pass to conf_get: this text (or NULL) back means
// "no value".
#define CONF_NOT_EXIST_VAL "NOT_EXIST_VAL_!!!"

#define CONF_MAX_BACKENDS 4

// A backend's table of operations, in slot order.
struct conf_ops_t {
    intptr_t id;                                  // backend number (0 = ini)
    int (*probe)(const char *name);               // 0 when the backend accepts the name
    void *(*open)(const char *name, int create);  // context or NULL
    void *(*load_str)(const char *text);          // context or NULL
    int (*close)(void *ctx);                      // frees the context; unsaved changes are lost
    const char *(*get)(void *ctx, const char *section, const char *key, const char *def);
    int (*set)(void *ctx, const char *section, const char *key, const char *value);
    str_vector *(*get_sections)(void *ctx);
    str_vector *(*get_keys)(void *ctx, const char *section);
    int (*del_section)(void *ctx, const char *section);
    int (*del_key)(void *ctx, const char *section, const char *key);
    int (*rename_section)(void *ctx, const char *old_name, const char *new_name);
    int (*rename_key)(void *ctx, const char *section, const char *old_key, const char *new_key);
    int (*dump)(void *ctx);
    int (*save)(void *ctx);
};

struct conf_t {
    void *ctx;
    const conf_ops_t *ops;
};

// 1 when a backend takes the file name (the ini backend: names ending in
// .ini, .zvi, .inf, .cfg or .dat, in any case), 0 otherwise.
int conf_name_known(const char *name);
conf_t *conf_load_imp(const char *name, int create);
conf_t *conf_load(const char *name);
conf_t *conf_create_load(const char *name);
conf_t *conf_load_str(const char *text, int id);
int conf_close(conf_t *conf);

const char *conf_get(conf_t *conf, const char *section, const char *key, const char *def);
int conf_set(conf_t *conf, const char *section, const char *key, const char *value);
str_vector *conf_get_sections(conf_t *conf);
str_vector *conf_get_keys(conf_t *conf, const char *section);
int conf_del_section(conf_t *conf, const char *section);
int conf_del_key(conf_t *conf, const char *section, const char *key);
int conf_rename_section(conf_t *conf, const char *old_name, const char *new_name);
int conf_rename_key(conf_t *conf, const char *section, const char *old_key, const char *new_key);
int conf_dump(conf_t *conf);
int conf_save(conf_t *conf);

str_vector *conf_get_sections_match(conf_t *conf, const char *patterns);
int conf_section_exist(conf_t *conf, const char *section);
int conf_key_exist(conf_t *conf, const char *section, const char *key);
// A number of the key; def when the key is absent or its value blank.
int conf_get_int(conf_t *conf, const char *section, const char *key, int def);
uint32_t conf_get_size(conf_t *conf, const char *section, const char *key, uint32_t def);
int conf_set_int(conf_t *conf, const char *section, const char *key, int n);

// Paths: "section<TAB>key", or "section:key" when the text holds no TAB.
const char *conf_get_path(conf_t *conf, const char *path, const char *def);
int conf_get_path_int(conf_t *conf, const char *path, int def);
uint32_t conf_get_path_size(conf_t *conf, const char *path, uint32_t def);
int conf_set_path(conf_t *conf, const char *path, const char *value);
int conf_set_path_int(conf_t *conf, const char *path, int n);

str_map *conf_get_section_map(conf_t *conf, const char *section);
// Numbered lists: the values of a section's digit-only keys "0", "1", ...
str_vector *conf_get_list(conf_t *conf, const char *section);
int conf_list_add(conf_t *conf, const char *section, const char *value);
int conf_list_del(conf_t *conf, const char *section, const char *value);
int conf_list_clear(conf_t *conf, const char *section);

// The store as the logger's configuration reader (log2_set_conf_reader), so
// that the "log" section of an ini file configures the logger.
struct log2_conf_reader;
const log2_conf_reader *conf_log2_reader(void);

char *conf_file_get_str(const char *file, const char *path, const char *def, char *buf, size_t size);
int conf_file_get_int(const char *file, const char *path, int def);
int conf_file_update(const char *target, const char *source);
