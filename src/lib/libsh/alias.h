// The shell's aliases: a chained hash table of 39 buckets; a name's bucket is
// ((first byte << 4) + the sum of its bytes) mod 39, bytes unsigned. New
// names go to the end of their chain; listings walk the buckets in order and
// each chain from its head.
#pragma once

#include <stdint.h>

struct libsh_ctx;

#define ALIAS_BUCKETS 39

struct alias_node {
    alias_node *next;
    char *name;   // heap
    char *value;  // heap
    uint32_t flags;
};

uint32_t alias_hash(const char *name);
// The table with the default aliases ("a", "c", "e", "s", "q", "sc", "sd",
// "si", "sl", "sm"); 0. A failed table allocation ends the process (crit log).
int alias_init(void);
// The link that holds the node of that name, or the last (empty) link of its
// chain; NULL without a table.
alias_node **alias_find(const char *name);
// The value, or NULL.
const char *alias_get(const char *name);
// Replaces the value of an existing alias or appends a new one (copies of
// both texts); 0, or -1 when memory fails (the table stays as it was).
int alias_set(const char *name, const char *value);
// 0 when the alias was removed, -1 when there is none.
int alias_del(const char *name);
// "%s=%s\n": the name and the value in shell single-quote form.
void alias_print(libsh_ctx *ctx, const alias_node *node);
void alias_print_all(libsh_ctx *ctx);
void alias_free_all(void);
void alias_exit(void);
