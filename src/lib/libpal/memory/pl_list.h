// Intrusive doubly linked list: the nodes live inside the caller's records
// and the entry holding a node is found by subtracting the node's offset
// within the entry (offsetof). A head is a node of the same shape; an empty
// list's head points to itself both ways. Nothing here allocates or locks.
#pragma once

#include <stddef.h>

struct list_node {
    list_node *next;
    list_node *prev;
};

typedef list_node list_head;

static inline void list_head_init(list_head *h)
{
    h->next = h;
    h->prev = h;
}

static inline int list_empty(const list_head *h)
{
    return h->next == h;
}

static inline void list_link_between(list_node *n, list_node *prev, list_node *next)
{
    n->next = next;
    n->prev = prev;
    prev->next = n;
    next->prev = n;
}

// Inserts n first.
static inline void list_add(list_head *h, list_node *n)
{
    list_link_between(n, h, h->next);
}

// Inserts n last.
static inline void list_add_tail(list_head *h, list_node *n)
{
    list_link_between(n, h->prev, h);
}

// Inserts n behind the existing node pos of list h.
static inline void list_add_after(list_head *h, list_node *pos, list_node *n)
{
    (void)h;
    list_link_between(n, pos, pos->next);
}

// Inserts n before the existing node pos of list h.
static inline void list_add_before(list_head *h, list_node *pos, list_node *n)
{
    (void)h;
    list_link_between(n, pos->prev, pos);
}

// Unlinks n; its own links are left as they were.
static inline void list_del(list_node *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

// Unlinks n and makes it an empty list of its own.
static inline void list_del_init(list_node *n)
{
    list_del(n);
    list_head_init(n);
}

// list_del after checking that h is not empty; an empty list stops the process.
void list_del_from(list_head *h, list_node *n);

// The new node takes the old node's place in its list.
static inline void list_swap(list_node *old_node, list_node *new_node)
{
    list_link_between(new_node, old_node->prev, old_node->next);
}

static inline void *list_node_to_entry(const void *node, size_t offset)
{
    return (char *)node - offset;
}

static inline list_node *list_entry_to_node(const void *entry, size_t offset)
{
    return (list_node *)((char *)entry + offset);
}

// The node's entry, or NULL when the node is the head (end of a walk).
static inline void *list_entry_or_null(const list_head *h, const list_node *n, size_t offset)
{
    return n == h ? NULL : list_node_to_entry(n, offset);
}

// Entry of the first node, or NULL for an empty list.
static inline void *list_top(const list_head *h, size_t offset)
{
    return list_entry_or_null(h, h->next, offset);
}

// Entry of the last node, or NULL for an empty list.
static inline void *list_tail(const list_head *h, size_t offset)
{
    return list_entry_or_null(h, h->prev, offset);
}

// Unlinks the first node and returns its entry, or NULL for an empty list.
static inline void *list_pop(list_head *h, size_t offset)
{
    list_node *n = h->next;
    if (n == h)
        return NULL;
    list_del(n);
    return list_node_to_entry(n, offset);
}

// Moves every node of src behind the last node of dst; src becomes empty.
static inline void list_append_list(list_head *dst, list_head *src)
{
    if (list_empty(src))
        return;
    list_node *first = src->next, *last = src->prev;
    first->prev = dst->prev;
    dst->prev->next = first;
    last->next = dst;
    dst->prev = last;
    list_head_init(src);
}

// Moves every node of src before the first node of dst; src becomes empty.
static inline void list_prepend_list(list_head *dst, list_head *src)
{
    if (list_empty(src))
        return;
    list_node *first = src->next, *last = src->prev;
    last->next = dst->next;
    dst->next->prev = last;
    first->prev = dst;
    dst->next = first;
    list_head_init(src);
}

// h when every prev link matches the walk along the next links. Otherwise
// NULL, or with an abort text an err line naming the broken node and a stop.
const list_head *list_check(const list_head *h, const char *abortstr);
