// Shared parts of the three value registries. Included by rvar, fvar and dvar
// after each defines LOG_TAG and LOG_SRC, so the log lines carry their source.
#pragma once

#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_buf.h"
#include "libpal/value/var_mgr.h"

namespace {

template <typename Mgr>
Mgr *reg_new()
{
    Mgr *mgr = static_cast<Mgr *>(os_zalloc(sizeof(Mgr)));
    if (!mgr)
        return nullptr;
    if (mem_ptrvec_init(&mgr->items) != 0) {
        os_free(mgr);
        return nullptr;
    }
    return mgr;
}

template <typename Mgr>
int reg_free(Mgr *mgr)
{
    if (mgr) {
        mem_ptrvec_exit(&mgr->items);
        os_free(mgr);
    }
    return 0;
}

template <typename Item, typename Mgr>
Item *reg_find(Mgr *mgr, const char *name)
{
    if (!mgr || !name)
        return nullptr;
    for (uint32_t i = 0; i < mgr->items.count; i++) {
        Item *item = static_cast<Item *>(mgr->items.items[i]);
        if (strcmp(item->name, name) == 0)
            return item;
    }
    return nullptr;
}

// `valid` is false for an entry that cannot work; `invalid_fmt` says why.
template <typename Item, typename Mgr>
int reg_add(Mgr *mgr, Item *item, bool valid, const char *invalid_fmt)
{
    PL_CHECK(mgr != NULL && item != NULL && item->name != NULL, -1);
    if (reg_find<Item>(mgr, item->name)) {
        LOGE("error: var=%s already exists\n", item->name);
        return -1;
    }
    if (!valid) {
        LOGE(invalid_fmt, item->name);
        return -1;
    }
    return mem_ptrvec_add(&mgr->items, item) < 0 ? -1 : 0;
}

template <typename Item, typename Mgr>
str_array *reg_names(Mgr *mgr)
{
    PL_CHECK(mgr != NULL, nullptr);
    str_array *names = str_array_new(mgr->items.count ? (int)mgr->items.count : 1, 0);
    if (!names)
        return nullptr;
    for (uint32_t i = 0; i < mgr->items.count; i++) {
        if (str_array_push(names, static_cast<Item *>(mgr->items.items[i])->name) < 0) {
            str_array_free(names);
            return nullptr;
        }
    }
    return names;
}

// One formatted line per entry as a new heap text ("" for none); NULL when
// memory fails.
template <typename Item, typename Mgr, typename Fn>
char *reg_listing(Mgr *mgr, Fn line)
{
    PL_CHECK(mgr != NULL, nullptr);
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    for (uint32_t i = 0; i < mgr->items.count; i++) {
        if (line(b, static_cast<Item *>(mgr->items.items[i])) < 0) {
            str_buf_free(b);
            return nullptr;
        }
    }
    return str_buf_detach_or_empty(b);
}

}  // namespace
