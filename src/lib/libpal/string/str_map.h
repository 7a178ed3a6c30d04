// Key/value map: an array of entries searched in order, or kept sorted
// (flag SM_F_SORTED, set by str_map_sort) for binary search. Each entry is one
// heap block whose layout follows the flags:
//   neither SM_F_KEY_COPY nor SM_F_VAL_COPY: key pointer, value pointer
//   SM_F_VAL_COPY only: key pointer, then the value text
//   SM_F_KEY_COPY only: the key text, then the value pointer (unaligned)
//   both:               the key text, then the value text
#pragma once

#include <stddef.h>

enum {
    SM_F_KEY_COPY = 1,     // key copied into the entry
    SM_F_KIND_REC = 8,     // default storage kind: the entry's first word is the key pointer
    SM_F_SORTED = 0x80,    // kept sorted; binary search
    SM_F_VAL_COPY = 0x100, // value copied into the entry
    SM_F_VAL_OWNED = 0x200 // the value pointer is owned (freed on delete or replace)
};

struct str_map {
    void **entries;
    int count;
    int capacity;
    int flags;
};

// Frees one entry (and its owned value) and zeroes its slot.
void str_map_entry_free(str_map *m, int index);
// A non-zero capacity already in the record gets that many zeroed slots.
int str_map_init(str_map *m, int flags);
str_map *str_map_new(int flags);
int str_map_clear(str_map *m);
int str_map_exit(str_map *m);
void str_map_free(str_map *m);
// Appends an entry; looks for no existing key and does not keep order.
int str_map_add(str_map *m, const char *key, const char *value);
// Replaces the value of an existing key or adds it (re-sorting a sorted map).
int str_map_set(str_map *m, const char *key, const char *value);
char *str_map_get(const str_map *m, const char *key);
int str_map_del(str_map *m, const char *key);
int str_map_sort(str_map *m);
int str_map_find(const str_map *m, const char *key);
char *str_map_key_at(const str_map *m, int index);
char *str_map_val_at(const str_map *m, int index);
