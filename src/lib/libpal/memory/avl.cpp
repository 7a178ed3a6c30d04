#include "libpal/memory/avl.h"

#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/avl"

// Default comparators: keys carried in the pointer words themselves.
static int cmp_word(const void *a, const void *b)
{
    uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

static int cmp_text(const void *a, const void *b)
{
    return strcmp((const char *)a, (const char *)b);
}

static int sign_of(int c)
{
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

avl_t *avl_new(const avl_opts *opts)
{
    avl_opts o = opts ? *opts : avl_opts{};
    auto *avl = (avl_t *)os_zalloc(sizeof(avl_t));
    PL_CHECK(avl != NULL, NULL);
    avl->flags = o.flags;
    avl->cmp = o.cmp ? o.cmp : ((o.flags & (AVL_F_KEY_COPY | AVL_F_KEY_STR)) ? cmp_text : cmp_word);
    avl->release = o.release;
    avl->hslab = mem_slab_mgr_init(o.slab_type, o.mgr_conf, sizeof(avl_node));
    if (!avl->hslab) {
        os_free(avl);
        PL_CHECK_TXT(false, "avl->hslab != NULL", NULL);
    }
    avl->hpool = mem_pool_mgr_init(o.pool_type, o.mgr_conf);
    if (!avl->hpool) {
        mem_mgr_free(avl->hslab);
        os_free(avl);
        PL_CHECK_TXT(false, "avl->hpool != NULL", NULL);
    }
    return avl;
}

static void release_value(avl_t *t, void *v)
{
    if (t->flags & AVL_F_VAL_STR)
        mem_mgr_free_item(t->hpool, v);
    else if (t->flags & AVL_F_VAL_FREE)
        os_free(v);
    else if ((t->flags & AVL_F_VAL_CB) && t->release)
        t->release(v);
}

// Lets the node's owned key and value go (not the node itself).
static void release_contents(avl_t *t, avl_node *n)
{
    if (t->flags & AVL_F_KEY_COPY)
        mem_mgr_free_item(t->hpool, n->key);
    release_value(t, n->value);
}

static void free_subtree(avl_t *t, avl_node *n)
{
    if (!n)
        return;
    free_subtree(t, n->left);
    free_subtree(t, n->right);
    release_contents(t, n);
    mem_mgr_free_item(t->hslab, n);
}

void avl_free(avl_t *t)
{
    if (!t)
        return;
    free_subtree(t, t->root);
    mem_mgr_free(t->hslab);
    mem_mgr_free(t->hpool);
    os_free(t);
}

// ---- Rotations -------------------------------------------------------------
// Each rebalances a subtree whose root reached a balance of +2 (rot_left)
// or -2 (rot_right) and answers the new subtree root. *lower tells whether
// the subtree got one level lower than before the rotation.

static avl_node *rot_left(avl_node *n, bool *lower)
{
    avl_node *r = n->right;
    if (r->balance >= 0) {
        n->right = r->left;
        r->left = n;
        if (r->balance == 0) {
            n->balance = 1;
            r->balance = -1;
            *lower = false;
        } else {
            n->balance = 0;
            r->balance = 0;
            *lower = true;
        }
        return r;
    }
    avl_node *rl = r->left;
    r->left = rl->right;
    n->right = rl->left;
    rl->left = n;
    rl->right = r;
    n->balance = rl->balance == 1 ? -1 : 0;
    r->balance = rl->balance == -1 ? 1 : 0;
    rl->balance = 0;
    *lower = true;
    return rl;
}

static avl_node *rot_right(avl_node *n, bool *lower)
{
    avl_node *l = n->left;
    if (l->balance <= 0) {
        n->left = l->right;
        l->right = n;
        if (l->balance == 0) {
            n->balance = -1;
            l->balance = 1;
            *lower = false;
        } else {
            n->balance = 0;
            l->balance = 0;
            *lower = true;
        }
        return l;
    }
    avl_node *lr = l->right;
    l->right = lr->left;
    n->left = lr->right;
    lr->right = n;
    lr->left = l;
    n->balance = lr->balance == -1 ? 1 : 0;
    l->balance = lr->balance == 1 ? -1 : 0;
    lr->balance = 0;
    *lower = true;
    return lr;
}

// ---- Insert ----------------------------------------------------------------

static avl_node *mkNode(avl_t *t, const void *key, const void *value)
{
    auto *node = (avl_node *)mem_mgr_alloc(t->hslab, sizeof(avl_node));
    PL_CHECK(node != NULL, NULL);
    node->key = (void *)key;
    node->value = (void *)value;
    if ((t->flags & AVL_F_KEY_COPY) && key) {
        node->key = mem_mgr_strdup(t->hpool, (const char *)key);
        if (!node->key) {
            mem_mgr_free_item(t->hslab, node);
            return NULL;
        }
    }
    if ((t->flags & AVL_F_VAL_STR) && value) {
        node->value = mem_mgr_strdup(t->hpool, (const char *)value);
        if (!node->value) {
            if (t->flags & AVL_F_KEY_COPY)
                mem_mgr_free_item(t->hpool, node->key);
            mem_mgr_free_item(t->hslab, node);
            return NULL;
        }
    }
    node->left = node->right = NULL;
    node->balance = 0;
    return node;
}

// Replaces the value (and the key copy) of an existing node; copies are made
// before anything is released, so a failed copy changes nothing.
static void replace(avl_t *t, avl_node *n, const void *key, const void *value)
{
    void *nk = n->key;
    if (t->flags & AVL_F_KEY_COPY) {
        nk = mem_mgr_strdup(t->hpool, (const char *)key);
        if (!nk)
            return;
    }
    void *nv = (void *)value;
    if ((t->flags & AVL_F_VAL_STR) && value) {
        nv = mem_mgr_strdup(t->hpool, (const char *)value);
        if (!nv) {
            if (nk != n->key)
                mem_mgr_free_item(t->hpool, nk);
            return;
        }
    }
    if (nk != n->key) {
        mem_mgr_free_item(t->hpool, n->key);
        n->key = nk;
    }
    if (n->value != nv)
        release_value(t, n->value);
    n->value = nv;
}

// Inserts below *pp. Answers 1 new node, 0 replaced, -1 no node could be
// had. *grew tells whether the subtree got one level higher.
static int insert(avl_t *t, avl_node **pp, const void *key, const void *value, bool *grew)
{
    avl_node *n = *pp;
    if (!n) {
        n = mkNode(t, key, value);
        if (!n)
            return -1;
        *pp = n;
        t->count++;
        *grew = true;
        return 1;
    }
    int c = sign_of(t->cmp(key, n->key));
    if (c == 0) {
        replace(t, n, key, value);
        *grew = false;
        return 0;
    }
    int rc = insert(t, c < 0 ? &n->left : &n->right, key, value, grew);
    if (!*grew)
        return rc;
    n->balance += c;
    if (n->balance == 0) {
        *grew = false;
    } else if (n->balance == 2 || n->balance == -2) {
        bool lower;
        *pp = n->balance == 2 ? rot_left(n, &lower) : rot_right(n, &lower);
        *grew = false;
    }
    return rc;
}

int avl_set(avl_t *t, const void *key, const void *value)
{
    bool grew = false;
    int rc = insert(t, &t->root, key, value, &grew);
    return rc == 1 ? 1 : 0;
}

avl_node *avl_find(avl_t *t, const void *key)
{
    avl_node *n = t ? t->root : NULL;
    while (n) {
        int c = t->cmp(key, n->key);
        if (c == 0)
            return n;
        n = c < 0 ? n->left : n->right;
    }
    return NULL;
}

void *avl_get(avl_t *t, const void *key)
{
    avl_node *n = avl_find(t, key);
    return n ? n->value : NULL;
}

uint64_t avl_count(const avl_t *t)
{
    return t ? t->count : 0;
}

// ---- Delete ----------------------------------------------------------------

// The subtree at *pp lost one level on side `side` (-1 left, +1 right):
// correct the balance, rotating when it reaches 2. *lower tells whether the
// whole subtree got lower.
static void shrunk(avl_node **pp, int side, bool *lower)
{
    avl_node *n = *pp;
    n->balance -= side;
    if (n->balance == 0) {
        *lower = true;
    } else if (n->balance == 1 || n->balance == -1) {
        *lower = false;
    } else {
        *pp = n->balance == 2 ? rot_left(n, lower) : rot_right(n, lower);
    }
}

// Unlinks the extreme node of the subtree at *pp (leftmost for dir -1,
// rightmost for dir +1) and answers it.
static avl_node *detach_extreme(avl_node **pp, int dir, bool *lower)
{
    avl_node *n = *pp;
    avl_node **next = dir < 0 ? &n->left : &n->right;
    if (!*next) {
        *pp = dir < 0 ? n->right : n->left;
        *lower = true;
        return n;
    }
    avl_node *x = detach_extreme(next, dir, lower);
    if (*lower)
        shrunk(pp, dir, lower);
    return x;
}

static avl_node *remove_node(avl_t *t, avl_node **pp, const void *key, bool *lower)
{
    avl_node *n = *pp;
    if (!n)
        return NULL;
    int c = sign_of(t->cmp(key, n->key));
    if (c != 0) {
        avl_node *x = remove_node(t, c < 0 ? &n->left : &n->right, key, lower);
        if (x && *lower)
            shrunk(pp, c, lower);
        return x;
    }
    if (!n->left || !n->right) {
        *pp = n->left ? n->left : n->right;
        *lower = true;
        return n;
    }
    // Two children: the in-order successor replaces the node when the right
    // subtree is the taller one, else the predecessor; it takes the node's
    // links and balance.
    int side = n->balance > 0 ? 1 : -1;
    avl_node **sub = side > 0 ? &n->right : &n->left;
    avl_node *r = detach_extreme(sub, -side, lower);
    r->left = n->left;
    r->right = n->right;
    r->balance = n->balance;
    *pp = r;
    if (*lower)
        shrunk(pp, side, lower);
    return n;
}

int avl_del(avl_t *t, const void *key)
{
    if (!t)
        return 0;
    bool lower = false;
    avl_node *n = remove_node(t, &t->root, key, &lower);
    if (!n)
        return 0;
    release_contents(t, n);
    t->count--;
    mem_mgr_free_item(t->hslab, n);
    return 1;
}

// ---- Iteration -------------------------------------------------------------

static void iter_descend(avl_iter *it, avl_node *n)
{
    while (n && it->depth < AVL_ITER_STACK) {
        it->stack[it->depth++] = n;
        n = it->dir ? n->right : n->left;
    }
}

static void iter_pop(avl_iter *it)
{
    if (it->depth == 0) {
        it->node = NULL;
        it->key = NULL;
        it->value = NULL;
        return;
    }
    avl_node *n = it->stack[--it->depth];
    it->node = n;
    it->key = n->key;
    it->value = n->value;
}

void avl_iter_init(avl_iter *it, avl_t *t, int dir)
{
    it->depth = 0;
    it->dir = dir ? 1 : 0;
    iter_descend(it, t ? t->root : NULL);
    iter_pop(it);
}

void avl_iter_next(avl_iter *it)
{
    if (!it->node)
        return;
    iter_descend(it, it->dir ? it->node->left : it->node->right);
    iter_pop(it);
}

// ---- Check -----------------------------------------------------------------

struct check_state {
    const avl_t *t;
    const avl_node *prev;
    uint64_t count;
    bool ok;
};

// Height of the subtree, checking balances and the order of keys in order.
static int check_node(check_state *s, const avl_node *n)
{
    if (!n || !s->ok)
        return 0;
    int hl = check_node(s, n->left);
    if (s->prev && s->t->cmp(s->prev->key, n->key) >= 0)
        s->ok = false;
    s->prev = n;
    s->count++;
    int hr = check_node(s, n->right);
    if (n->balance < -1 || n->balance > 1 || n->balance != hr - hl)
        s->ok = false;
    return (hl > hr ? hl : hr) + 1;
}

int avl_check(const avl_t *t)
{
    if (!t)
        return 0;
    check_state s = {t, NULL, 0, true};
    check_node(&s, t->root);
    return s.ok && s.count == t->count ? 1 : 0;
}
