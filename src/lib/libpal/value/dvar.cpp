#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/value/dvar"

#include "libpal/value/var_mgr_imp.h"

#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

// Typed by its type field, not by its payload: a variable whose value is 0
// is as typed as any other.
static bool has_value(const dvar_item *item)
{
    if (item->value.type == 0)
        return false;
    return item->value.type != VALUE2_INT_PTR || item->value.v.pint != nullptr;
}

dvar_mgr *dvar_mgr_new(void)
{
    return reg_new<dvar_mgr>();
}

int dvar_mgr_free(dvar_mgr *mgr)
{
    return reg_free(mgr);
}

int dvar_mgr_add(dvar_mgr *mgr, dvar_item *item)
{
    return reg_add(mgr, item, item && (item->set || has_value(item)), "var=%s set error\n");
}

dvar_item *dvar_mgr_find(dvar_mgr *mgr, const char *name)
{
    return reg_find<dvar_item>(mgr, name);
}

int dvar_mgr_exist(dvar_mgr *mgr, const char *name)
{
    return dvar_mgr_find(mgr, name) != nullptr;
}

int dvar_mgr_set(dvar_mgr *mgr, const char *name, const char *val, char *err)
{
    PL_CHECK(val != NULL && err != NULL, -1);
    dvar_item *item = dvar_mgr_find(mgr, name);
    if (!item) {
        str_sprintf_s(err, DVAR_ERR_SIZE, "The set variable '%s' does not exist", name ? name : "");
        return VAR_MGR_NOT_FOUND;
    }
    if (item->set)
        return item->set(val, err);
    if (has_value(item))
        return value2_set_str(&item->value, val);
    return -1;
}

int dvar_mgr_get(dvar_item *item, char *out)
{
    PL_CHECK(item != NULL && out != NULL, -1);
    if (item->get)
        return item->get(out, DVAR_VALUE_SIZE);
    if (has_value(item))
        return value2_get_str(&item->value, out, DVAR_VALUE_SIZE);
    str_safecopy(out, DVAR_VALUE_SIZE, "error: not support");
    LOGE("error: var.name %s get=NULL error\n", item->name);
    return -1;
}

char *dvar_mgr_show(dvar_mgr *mgr)
{
    return reg_listing<dvar_item>(mgr, [](str_buf *b, dvar_item *it) {
        return str_buf_printf(b, "set %s [%s] -- %s\n", it->name, it->range ? it->range : "",
                              it->desc ? it->desc : "");
    });
}

str_array *dvar_mgr_range(dvar_mgr *mgr, const char *name)
{
    dvar_item *item = dvar_mgr_find(mgr, name);
    if (!item)
        return nullptr;
    return str_array_split(item->range ? item->range : "", "|");
}

str_array *dvar_mgr_names(dvar_mgr *mgr)
{
    return reg_names<dvar_item>(mgr);
}

char *dvar_mgr_dump(dvar_mgr *mgr)
{
    return reg_listing<dvar_item>(mgr, [](str_buf *b, dvar_item *it) {
        char val[DVAR_VALUE_SIZE];
        char quoted[DVAR_VALUE_SIZE + 2];
        val[0] = '\0';
        dvar_mgr_get(it, val);
        str_squote_if(val, quoted, sizeof quoted);
        return str_buf_printf(b, "%s=%s\n", it->name, quoted);
    });
}

// "key":"text" with the text JSON-escaped; `comma` puts ',' in front.
static int json_member(str_buf *b, bool comma, const char *key, const char *text)
{
    char *esc = str_escape_json_new(text ? text : "");
    if (!esc)
        return -1;
    int r = str_buf_printf(b, "%s\"%s\":\"%s\"", comma ? "," : "", key, esc);
    os_free(esc);
    return r < 0 ? -1 : 0;
}

char *dvar_mgr_json(dvar_mgr *mgr)
{
    PL_CHECK(mgr != NULL, nullptr);
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    bool ok = str_buf_append_str(b, "[") == 0;
    for (uint32_t i = 0; ok && i < mgr->items.count; i++) {
        dvar_item *it = static_cast<dvar_item *>(mgr->items.items[i]);
        char val[DVAR_VALUE_SIZE];
        val[0] = '\0';
        dvar_mgr_get(it, val);
        bool is_enum = it->type == DVAR_TYPE_ENUM;
        ok = str_buf_append_str(b, "{") == 0 && json_member(b, false, "desc", it->desc) == 0 &&
             json_member(b, true, "name", it->name) == 0 && json_member(b, true, "value", val) == 0 &&
             json_member(b, true, "type", is_enum ? "enum" : "string") == 0;
        if (ok && is_enum) {
            char *range = str_replace_all(it->range ? it->range : "", "|", "/");
            ok = range && json_member(b, true, "range", range) == 0;
            os_free(range);
        }
        ok = ok && str_buf_append_str(b, "},") == 0;
    }
    if (ok && mgr->items.count)
        b->data[b->len - 1] = ' ';  // the last object's comma
    ok = ok && str_buf_append_str(b, "]") == 0;
    if (!ok) {
        str_buf_free(b);
        return nullptr;
    }
    return str_buf_detach(b);
}
