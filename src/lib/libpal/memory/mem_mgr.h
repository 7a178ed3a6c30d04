// Memory containers between the allocation hooks and the rest of the system:
// - lbuf: a block list; every block it hands out is linked, counted and
//   passed through optional init/release callbacks under the list's mutex;
// - mem_mgr: a fixed-size block manager and a pool of variable blocks behind
//   one record of operations, both built on an lbuf;
// - mem_ptrvec: a pointer vector with optional lock and no-duplicates flag;
// - mem_slot: a slot table whose empty slots are NULL;
// - mem_buf: a growable byte buffer that keeps a NUL behind its data;
// - packing of texts or {pointer, length} pieces into a fixed buffer.
// Allocation failures answer NULL or -1 and leave the container as it was.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "libpal/basic/pl_mutex.h"

// ---- Block list ------------------------------------------------------------

typedef void (*lbuf_cb)(void *data, void *user);

struct lbuf_conf {
    const char *name;   // copied; may be NULL
    lbuf_cb init;       // called on each new block before it is linked
    lbuf_cb release;    // called on each block before it is unlinked and freed
    void *user;         // passed to both callbacks
    size_t item_size;   // block size of lbuf_slab_malloc; 0 when unused
};

// Link part of a block header; the list head has the same shape.
struct lbuf_link {
    lbuf_link *next;
    lbuf_link *prev;
};

struct lbuf {
    lbuf_link head;   // blocks in the order they were handed out
    char *name;
    void *user;
    size_t item_size;
    lbuf_cb init;
    lbuf_cb release;
    uint64_t count;   // blocks currently linked
    pl_mutex *mutex;  // guards the list and the count
    int32_t held;     // set while a caller holds the list through lbuf_lock
};

struct lbuf_iter {
    lbuf_link *next;
    lbuf_link *head;
};

// NULL when the record or its mutex cannot be had.
lbuf *lbuf_init(const lbuf_conf *conf);
void lbuf_exit(lbuf *B);
void lbuf_clear(lbuf *B);
void *lbuf_malloc(lbuf *B, size_t size);
void *lbuf_malloc0(lbuf *B, size_t size);
void *lbuf_slab_malloc(lbuf *B);
void *lbuf_slab_malloc0(lbuf *B);
char *lbuf_strdup(lbuf *B, const char *s);
char *lbuf_strndup(lbuf *B, const char *s, size_t limit);
char *lbuf_asprintf(lbuf *B, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int lbuf_vasprintf(lbuf *B, char **out, const char *fmt, va_list ap);
// NULL does nothing. A holder of lbuf_lock may free blocks while it holds.
void lbuf_free(lbuf *B, void *p);
// NULL block allocates; a larger size moves the data into a new block; 0
// frees and answers NULL; anything else answers the block unchanged.
void *lbuf_realloc(lbuf *B, void *p, size_t size);
uint64_t lbuf_count(lbuf *B);
int lbuf_owns(lbuf *B, const void *p);
// 1 on success. The holder must not allocate from the list it holds.
int lbuf_lock(lbuf *B);
int lbuf_unlock(lbuf *B);
// Iteration takes no lock; hold lbuf_lock when other threads may change the list.
void lbuf_iter_init(lbuf *B, lbuf_iter *it);
void *lbuf_iter_next(lbuf_iter *it);

// ---- Allocator managers ----------------------------------------------------

struct mem_mgr {
    int type; // only 0 exists
    lbuf *B;
    void *(*alloc)(lbuf *B, size_t size);
    void (*release)(lbuf *B, void *p);
    void (*clear)(lbuf *B);
    void (*exit)(lbuf *B);
};

// Fixed-size blocks of item_size bytes; the size given to mem_mgr_alloc is ignored.
mem_mgr *mem_slab_mgr_init(int type, const void *conf, size_t item_size);
mem_mgr *mem_pool_mgr_init(int type, const void *conf);
void *mem_mgr_alloc(mem_mgr *m, size_t size);
void mem_mgr_free_item(mem_mgr *m, void *p);
void mem_mgr_clear(mem_mgr *m);
void mem_mgr_free(mem_mgr *m);
char *mem_mgr_strdup(mem_mgr *m, const char *s);

// ---- Pointer vector --------------------------------------------------------

enum {
    MEM_PTRVEC_F_UNIQUE = 64, // refuse duplicates
};

// The first three fields have the layout of the typed arrays (vec_t): the
// array holds capacity + 1 pointers and every one from count on is NULL.
struct mem_ptrvec {
    void **items;
    uint32_t count;
    uint32_t capacity;
    uint32_t flags;
    int lock;         // set by the caller before init: every operation locks
    pl_mutex *mutex;
};

int mem_ptrvec_init(mem_ptrvec *v);
void mem_ptrvec_exit(mem_ptrvec *v);
int mem_ptrvec_reset(mem_ptrvec *v);
// Appends and writes the index; with MEM_PTRVEC_F_UNIQUE a pointer already
// present answers 0 and writes its index without appending. -1 when growing failed.
int mem_ptrvec_push(mem_ptrvec *v, void *p, uint32_t *idx);
int mem_ptrvec_add(mem_ptrvec *v, void *p);
int mem_ptrvec_take(mem_ptrvec *v, uint32_t idx, void **out);
int mem_ptrvec_erase(mem_ptrvec *v, uint32_t idx);
long mem_ptrvec_remove(mem_ptrvec *v, const void *p);
// Removes the first n entries (all-ones: all); answers how many went.
uint32_t mem_ptrvec_erase_head(mem_ptrvec *v, uint32_t n);
void *mem_ptrvec_get(mem_ptrvec *v, uint32_t idx);
int mem_ptrvec_set(mem_ptrvec *v, uint32_t idx, void *p);
long mem_ptrvec_find(mem_ptrvec *v, const void *p);
int mem_ptrvec_reserve(mem_ptrvec *v, uint32_t capacity);
void mem_ptrvec_clear(mem_ptrvec *v);

// ---- Slot table ------------------------------------------------------------

struct mem_slot {
    void **slots;
    uint32_t used;      // one more than the highest index ever filled
    uint32_t capacity;
    int lock;           // set by the caller before init: every operation locks
    pl_mutex *mutex;
};

int mem_slot_init(mem_slot *t);
void mem_slot_exit(mem_slot *t);
int mem_slot_insert(mem_slot *t, void *p, uint32_t *idx);
int mem_slot_add(mem_slot *t, void *p);
int mem_slot_take(mem_slot *t, uint32_t idx, void **out);
int mem_slot_remove(mem_slot *t, uint32_t idx);
int mem_slot_remove_ptr(mem_slot *t, const void *p);
void *mem_slot_get(mem_slot *t, uint32_t idx);
int mem_slot_set(mem_slot *t, uint32_t idx, void *p);
long mem_slot_find(mem_slot *t, const void *p);
int mem_slot_reserve(mem_slot *t, uint32_t capacity);

// ---- Byte buffer -----------------------------------------------------------

enum { MEM_BUF_UNIT = 4096 };

struct mem_buf {
    char *data;
    size_t len;
    size_t cap; // a multiple of MEM_BUF_UNIT
};

// Forgets the data without freeing it (its new owner has taken it).
void mem_buf_zero(mem_buf *b);
int mem_buf_init(mem_buf *b, size_t cap);
int mem_buf_reserve(mem_buf *b, size_t size);
int mem_buf_append(mem_buf *b, const void *bytes, size_t n);
int mem_buf_set_len(mem_buf *b, size_t len);
void mem_buf_reset(mem_buf *b);
void mem_buf_free(mem_buf *b);

// ---- Packing into a fixed buffer -------------------------------------------

struct mem_piece {
    const void *ptr;
    size_t len;
};

// Texts (each with its NUL) back to back, the list ended by NULL. The strict
// forms answer -1 (logged) when a piece does not fit, keeping what was copied;
// the truncating forms cut the piece that does not fit, end the buffer with
// a NUL and stop. Both answer the bytes written.
int mem_add_strs(char *dst, size_t size, ...);
int mem_add_strs_trunc(char *dst, size_t size, ...);
int mem_add_bufs(char *dst, size_t size, const mem_piece *pieces, int n);
int mem_add_bufs_trunc(char *dst, size_t size, const mem_piece *pieces, int n);
