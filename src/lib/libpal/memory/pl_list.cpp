// Checked list operations: the ones that log or stop the process.
#include "libpal/memory/pl_list.h"

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/list"

void list_del_from(list_head *h, list_node *n)
{
    PL_CHECK_FATAL_TXT(!list_empty(h), "!list_empty(h)");
    list_del(n);
}

[[noreturn]] static void corrupt(const char *abortstr, const void *node, unsigned count, const void *head)
{
    log2_printf(nullptr, L_ERR, LOG_TAG, LOG_SRC, __LINE__, "corrupt", "%s: prev corrupt in node %p (%u) of %p\n",
                abortstr, node, count, head);
    pl_crash();
}

const list_head *list_check(const list_head *h, const char *abortstr)
{
    const list_node *prev = h;
    unsigned count = 0;
    for (const list_node *n = h->next; n != h; n = n->next) {
        count++;
        if (n->prev != prev) {
            if (abortstr)
                corrupt(abortstr, n, count, h);
            return nullptr;
        }
        prev = n;
    }
    if (h->prev != prev) {
        if (abortstr)
            corrupt(abortstr, h, 0, h);
        return nullptr;
    }
    return h;
}
