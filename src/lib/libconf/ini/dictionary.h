// The ini backend's dictionary: parallel arrays of keys, values, comments and
// key hashes, searched by hash and text. A section is an entry whose key is
// the section name and whose value is NULL; a key of a section is stored
// under "section\tkey". Every text is owned by the dictionary.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct dictionary {
    int count;           // used slots
    int size;            // slots (at least 128, doubled when full)
    char **values;       // NULL allowed
    char **keys;         // NULL marks a free slot
    char **comments;     // comment text stored with the entry, or NULL
    uint32_t *hashes;    // 0 for a free slot
    char *tail;          // text behind the last entry of the file, or NULL
};

// Bob Jenkins' one-at-a-time hash of the key's bytes.
uint32_t dictionary_hash(const char *key);
dictionary *dictionary_new(int size);
void dictionary_del(dictionary *d);
const char *dictionary_get(const dictionary *d, const char *key, const char *def);
const char *dictionary_get_comment(const dictionary *d, const char *key);
// Slot of the key, or -1.
int dictionary_find(const dictionary *d, const char *key);
// 0, or -1 (NULL dictionary or key, or memory); a failure leaves the
// dictionary as it was. An existing key keeps its comment.
int dictionary_set_cmt(dictionary *d, const char *key, const char *value, const char *comment);
int dictionary_set(dictionary *d, const char *key, const char *value);
int dictionary_set_tail(dictionary *d, const char *text);
int dictionary_unset(dictionary *d, const char *key);
// 0 when at least one entry was removed, -2 otherwise.
int dictionary_del_section(dictionary *d, const char *section);
// 0 when at least one entry was renamed; -1 when the new name exists (or
// memory runs out: nothing is renamed then); -2 when nothing matched.
int dictionary_secrename(dictionary *d, const char *old_name, const char *new_name);
// Renames the single entry old to new (value and comment stay); 0, -1 when
// new exists or memory runs out, -2 when old does not exist.
int dictionary_rename(dictionary *d, const char *old_key, const char *new_key);
void dictionary_dump(const dictionary *d, FILE *out);
