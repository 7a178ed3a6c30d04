// Ordered map with pointer-sized keys and values: a height-balanced binary
// tree with an in-order iterator in both directions. Nodes come from a
// fixed-size block manager and copied texts from a pool manager, so that
// destroying the tree releases its memory in a few list walks.
// Not locked: the owner serializes access.
#pragma once

#include <stdint.h>

#include "libpal/memory/mem_mgr.h"

typedef int (*pl_cmp_fn)(const void *a, const void *b);

enum {
    AVL_F_KEY_COPY = 0x1,    // keys are texts copied into the pool
    AVL_F_KEY_STR = 0x2,     // keys are texts kept as given
    AVL_F_VAL_STR = 0x100,   // values are texts copied into the pool
    AVL_F_VAL_FREE = 0x200,  // values are owned and released with os_free
    AVL_F_VAL_CB = 0x400,    // values are released with the value-release function
};

typedef void (*avl_release_fn)(void *value);

struct avl_node {
    void *key;
    void *value;
    avl_node *left;
    avl_node *right;
    int32_t balance; // height(right) - height(left): -1, 0 or 1
};

// Creation options; NULL means all zero.
struct avl_opts {
    uint32_t flags;
    pl_cmp_fn cmp;          // keys passed by value; NULL: the default of the flags
    const void *mgr_conf;   // manager configuration
    int slab_type;          // block-manager type (only 0)
    int pool_type;          // pool-manager type (only 0)
    avl_release_fn release; // value-release function (AVL_F_VAL_CB)
};

struct avl_t {
    uint32_t flags;
    pl_cmp_fn cmp;
    avl_release_fn release;
    mem_mgr *hslab; // nodes
    mem_mgr *hpool; // copied texts
    avl_node *root;
    uint64_t count;
};

enum { AVL_ITER_STACK = 100 };

struct avl_iter {
    void *key;
    void *value;
    avl_node *node;
    avl_node *stack[AVL_ITER_STACK];
    int depth;
    int dir; // 0 ascending, 1 descending
};

avl_t *avl_new(const avl_opts *opts);
void avl_free(avl_t *t);
// 1 when a new node was inserted; 0 when an existing key got the new value,
// or on failure (the tree then is unchanged).
int avl_set(avl_t *t, const void *key, const void *value);
void *avl_get(avl_t *t, const void *key);
avl_node *avl_find(avl_t *t, const void *key);
// 1 when removed, 0 when absent.
int avl_del(avl_t *t, const void *key);
uint64_t avl_count(const avl_t *t);
void avl_iter_init(avl_iter *it, avl_t *t, int dir);
void avl_iter_next(avl_iter *it);
// 1 when every balance is right and within -1..1, the keys rise strictly in
// order and the node count matches; else 0.
int avl_check(const avl_t *t);
