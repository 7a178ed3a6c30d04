// String-keyed hash table with open addressing. Keys and values are
// pointer-sized; the creation flags say which of them the table owns.
// Not locked: the owner serializes access.
#pragma once

#include <stdint.h>
#include <stdio.h>

enum {
    DICT_F_KEY_COPY = 0x1,   // keys are copied into new blocks and owned
    DICT_F_VAL_STR = 0x100,  // values are texts, copied and owned
    DICT_F_VAL_FREE = 0x200, // values are owned as given, released with os_free
};

struct dict_slot {
    char *key; // NULL: empty; all-ones: deleted; else live
    void *value;
    uint32_t hash;
};

struct dict_t {
    uint32_t flags;
    uint32_t fill; // keys stored since the slot table was last built
    uint32_t used; // live keys
    uint32_t size; // number of slots, a power of two
    dict_slot *slots;
};

// Node of the list built by dict_get_key_list: one block per node, the key
// copy stored behind the node; release each node with os_free.
struct dict_key_node {
    char *key;
    dict_key_node *next;
};

// MurmurHash2 (32-bit) of the text without its NUL; the empty text hashes to 0.
uint32_t dict_hash(const char *key);

dict_t *dict_new(uint32_t flags);
void dict_exit(dict_t *d);
// 0 stored, -1 failure (the dictionary is left as it was).
int dict_set(dict_t *d, const char *key, const void *value);
void *dict_get(const dict_t *d, const char *key, void *def);
int dict_del(dict_t *d, const char *key);
uint32_t dict_count(const dict_t *d);
// Continue position (slot index + 1) of the next live slot at or after pos;
// -1 at the end (outs set to NULL) or for bad arguments (outs untouched).
int dict_next(const dict_t *d, int pos, const char **key, void **value);
void dict_dump(const dict_t *d, FILE *fp);
// Builds a new list of key copies in slot order into *head; a node that
// cannot be had ends the list there. Returns the number of nodes.
int dict_get_key_list(const dict_t *d, dict_key_node **head);
