// Option tables: named settings an application lets the user change on the
// command line with key=value texts. A value is only recorded when the text is
// parsed; os_opt_apply copies the recorded values into their targets later
// (after the configuration file is loaded, so the command line wins).
#pragma once

#include <stdint.h>

enum {
    OS_OPT_TYPE_INT = 22,  // target is an int; any other type: target is a char *
};

// One row; a table ends with a row whose key is NULL. Keys and targets are
// not owned; `value` is a heap text owned by the row until os_opt_free_vals.
struct os_opt_item {
    const char *key;   // matched without regard to ASCII case
    void *target;      // int * for OS_OPT_TYPE_INT rows, char ** otherwise
    uint32_t type;
    char *value;
};

// "list": prints "support the following key settings\n" and every key on its
// own line to standard output and ends the process with status 0. Otherwise
// records the value of key=value (each side 1..255 characters) in its row:
// 0, or -1 (logged) on a malformed text or a key that is not in the table.
int os_opt_kv_get(os_opt_item *table, const char *text);
// Copies every recorded value into its target: str_atoi for integer rows, a
// new heap text (os_free by the application) for text rows; a text target's
// earlier content is overwritten, not freed.
void os_opt_apply(os_opt_item *table);
// Frees every recorded value and sets it to NULL.
void os_opt_free_vals(os_opt_item *table);
// Assigns at once, recording nothing: 0, or -1 for a key not in the table.
int os_opt_kv_set2(os_opt_item *table, const char *key, const char *value);
