// Value registries: named entries that the command shell exposes to the user.
// rvar_mgr holds read-only show items ("show"), fvar_mgr callable functions
// ("call") and dvar_mgr settable variables ("set").
//
// A registry holds pointers to entries that the registering code owns and
// keeps alive; it never copies or frees an entry. Names are unique and found
// in registration order. The registries take no lock: they are filled at
// start and read by the thread that runs the shell.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/memory/mem_mgr.h"
#include "libpal/string/str_vector.h"
#include "libpal/value/value.h"

// Output size dvar_mgr_get writes into, and error text size of a setter.
#define DVAR_VALUE_SIZE 8192
#define DVAR_ERR_SIZE 4096

// The status of an unknown name ("The request function is not implemented.").
#define VAR_MGR_NOT_FOUND (-12)

// ---- Show items --------------------------------------------------------------

struct rvar_item {
    const char *name;
    const char *desc;
    char *(*get)(void);  // a new heap text (os_free), or NULL
};

struct rvar_mgr {
    mem_ptrvec items;
};

rvar_mgr *rvar_mgr_new(void);
int rvar_mgr_free(rvar_mgr *mgr);
// 0; -1 (logged) for a name already registered or an item without a getter.
int rvar_mgr_add(rvar_mgr *mgr, rvar_item *item);
rvar_item *rvar_mgr_find(rvar_mgr *mgr, const char *name);
int rvar_mgr_exist(rvar_mgr *mgr, const char *name);
// The getter's heap text; NULL for an unknown name.
char *rvar_mgr_get(rvar_mgr *mgr, const char *name);
// "show %s -- %s\n" per item as a new heap text.
char *rvar_mgr_show(rvar_mgr *mgr);
// A new array of the names (not copied; str_array_free).
str_array *rvar_mgr_names(rvar_mgr *mgr);

// ---- Callable functions ------------------------------------------------------

// The shell calls a function with its session, the count of the remaining
// command arguments and their vector.
typedef int32_t (*fvar_func)(void *ctx, int argc, char **argv);

struct fvar_item {
    const char *name;
    const char *desc;
    fvar_func func;
};

struct fvar_mgr {
    mem_ptrvec items;
};

fvar_mgr *fvar_mgr_new(void);
int fvar_mgr_free(fvar_mgr *mgr);
int fvar_mgr_add(fvar_mgr *mgr, fvar_item *item);
fvar_item *fvar_mgr_find(fvar_mgr *mgr, const char *name);
int fvar_mgr_exist(fvar_mgr *mgr, const char *name);
// The function's result; VAR_MGR_NOT_FOUND for an unknown name.
int32_t fvar_mgr_call(fvar_mgr *mgr, const char *name, void *ctx, int argc, char **argv);
// "%s %s -- %s\n" (command word, name, description) per item.
char *fvar_mgr_show(fvar_mgr *mgr, const char *cmd);
str_array *fvar_mgr_names(fvar_mgr *mgr);

// ---- Settable variables ------------------------------------------------------

enum {
    DVAR_TYPE_ENUM = 1,  // one of the '|'-separated allowed values
    // any other type: a free text
};

struct dvar_item {
    const char *name;
    uint32_t type;
    const char *range;  // allowed values joined by '|'
    const char *desc;
    // 0 or a negative status; the reason goes into err (DVAR_ERR_SIZE bytes).
    int (*set)(const char *val, char *err);
    int (*get)(char *out, size_t size);
    // Used when the setter or getter is missing. Typed when its type is set
    // (and, for VALUE2_INT_PTR, its pointer too), whatever value it holds.
    value2 value;
};

struct dvar_mgr {
    mem_ptrvec items;
};

dvar_mgr *dvar_mgr_new(void);
int dvar_mgr_free(dvar_mgr *mgr);
// 0; -1 (logged) for a name already registered or a variable with neither a
// setter nor a typed value.
int dvar_mgr_add(dvar_mgr *mgr, dvar_item *item);
dvar_item *dvar_mgr_find(dvar_mgr *mgr, const char *name);
int dvar_mgr_exist(dvar_mgr *mgr, const char *name);
// The setter's result, else value2_set_str of the typed value, else -1;
// VAR_MGR_NOT_FOUND for an unknown name with the reason in err.
int dvar_mgr_set(dvar_mgr *mgr, const char *name, const char *val, char *err);
// The current value into out (DVAR_VALUE_SIZE bytes): the getter's result,
// else value2_get_str of the typed value, else -1 with "error: not support".
int dvar_mgr_get(dvar_item *item, char *out);
// "set %s [%s] -- %s\n" (name, allowed values, description) per variable.
char *dvar_mgr_show(dvar_mgr *mgr);
// A new array of the allowed values (copies); NULL for an unknown name.
str_array *dvar_mgr_range(dvar_mgr *mgr, const char *name);
str_array *dvar_mgr_names(dvar_mgr *mgr);
// "%s=%s\n" per variable, a value holding a blank, tab or ';' in single quotes.
char *dvar_mgr_dump(dvar_mgr *mgr);
// A JSON array with one object per variable: "desc", "name", "value", "type"
// ("enum" or "string") and, for an enumeration, "range" with '/' between the
// values. Every text is JSON-escaped.
char *dvar_mgr_json(dvar_mgr *mgr);
