#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/value/rvar"

#include "libpal/value/var_mgr_imp.h"

rvar_mgr *rvar_mgr_new(void)
{
    return reg_new<rvar_mgr>();
}

int rvar_mgr_free(rvar_mgr *mgr)
{
    return reg_free(mgr);
}

int rvar_mgr_add(rvar_mgr *mgr, rvar_item *item)
{
    return reg_add(mgr, item, item && item->get, "var=%s init error\n");
}

rvar_item *rvar_mgr_find(rvar_mgr *mgr, const char *name)
{
    return reg_find<rvar_item>(mgr, name);
}

int rvar_mgr_exist(rvar_mgr *mgr, const char *name)
{
    return rvar_mgr_find(mgr, name) != nullptr;
}

char *rvar_mgr_get(rvar_mgr *mgr, const char *name)
{
    rvar_item *item = rvar_mgr_find(mgr, name);
    return item ? item->get() : nullptr;
}

char *rvar_mgr_show(rvar_mgr *mgr)
{
    return reg_listing<rvar_item>(mgr, [](str_buf *b, rvar_item *it) {
        return str_buf_printf(b, "show %s -- %s\n", it->name, it->desc ? it->desc : "");
    });
}

str_array *rvar_mgr_names(rvar_mgr *mgr)
{
    return reg_names<rvar_item>(mgr);
}
