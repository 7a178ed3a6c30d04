#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/value/fvar"

#include "libpal/value/var_mgr_imp.h"

fvar_mgr *fvar_mgr_new(void)
{
    return reg_new<fvar_mgr>();
}

int fvar_mgr_free(fvar_mgr *mgr)
{
    return reg_free(mgr);
}

int fvar_mgr_add(fvar_mgr *mgr, fvar_item *item)
{
    return reg_add(mgr, item, item && item->func, "var=%s init error\n");
}

fvar_item *fvar_mgr_find(fvar_mgr *mgr, const char *name)
{
    return reg_find<fvar_item>(mgr, name);
}

int fvar_mgr_exist(fvar_mgr *mgr, const char *name)
{
    return fvar_mgr_find(mgr, name) != nullptr;
}

int32_t fvar_mgr_call(fvar_mgr *mgr, const char *name, void *ctx, int argc, char **argv)
{
    fvar_item *item = fvar_mgr_find(mgr, name);
    return item ? item->func(ctx, argc, argv) : VAR_MGR_NOT_FOUND;
}

char *fvar_mgr_show(fvar_mgr *mgr, const char *cmd)
{
    return reg_listing<fvar_item>(mgr, [cmd](str_buf *b, fvar_item *it) {
        return str_buf_printf(b, "%s %s -- %s\n", cmd ? cmd : "", it->name, it->desc ? it->desc : "");
    });
}

str_array *fvar_mgr_names(fvar_mgr *mgr)
{
    return reg_names<fvar_item>(mgr);
}
