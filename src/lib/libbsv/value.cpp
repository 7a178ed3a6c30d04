#include "libbsv/value.h"

#include <string.h>

#include "libbsv/bsv_type.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "bsv"
#define LOG_SRC "src/lib/libbsv/value"

namespace {

bool add_field(bsv_value_t *ctx, int idx, const char *name, size_t name_len, uint32_t type,
               int32_t size, int32_t offset)
{
    if (name_len == 0 || name_len >= BSV_VALUE_NAME_SIZE)
        return false;
    if (ctx) {
        bsv_value_entry *e = &ctx->val[idx];
        memcpy(e->name, name, name_len);
        e->name[name_len] = '\0';
        e->type = type;
        e->size = size;
        e->offset = offset;
    }
    return true;
}

struct FixedType {
    const char *word;
    uint32_t type;
    int32_t size;
};
constexpr FixedType k_fixed[] = {
    {"u8", VALUE_TYPE_U8, 1},
    {"u16", VALUE_TYPE_U16, 2},
    {"u32", VALUE_TYPE_U32, 4},
    {"u64", VALUE_TYPE_U64, 8},
};

// The start of a text field inside the record, or -1 when it does not lie
// (terminated) inside the first len bytes. Offsets found are kept in the
// entries; they are recomputed on every call, since a caller may hand the
// same buffer with other contents.
long text_offset(bsv_value_t *ctx, const uint8_t *rec, size_t len, int idx)
{
    ctx->rec = rec;
    long off = ctx->val[ctx->str_idx].offset;
    for (int i = ctx->str_idx;; i++) {
        if (off < 0 || (size_t)off >= len)
            return -1;
        const void *nul = memchr(rec + off, 0, len - (size_t)off);
        if (!nul)
            return -1;
        ctx->val[i].offset = (int32_t)off;
        if (i == idx)
            return off;
        off = static_cast<const uint8_t *>(nul) - rec + 1;
    }
}

} // namespace

int value_get_info(bsv_value_t *ctx, const char *desc)
{
    PL_CHECK(desc != NULL, -1);
    int count = 0;
    int32_t fixed = 0;
    bool texts = false;
    const char *p = desc;
    while (*p) {
        size_t n = strcspn(p, ",");
        char item[BSV_VALUE_ITEM_MAX + 1];
        const char *dash = (const char *)memchr(p, '-', n);
        if (n > BSV_VALUE_ITEM_MAX || !dash) {
            str_safecopy_trunc(item, sizeof item, p);
            item[n < sizeof item ? n : sizeof item - 1] = '\0';
            LOGE("buf=[%s] info=[%s] error\n", item, desc);
            return -1;
        }
        memcpy(item, p, n);
        item[n] = '\0';
        size_t name_len = (size_t)(dash - p);
        const char *word = item + name_len + 1;
        if (strcmp(word, "str") == 0) {
            const char *name = item;
            const char *end = item + name_len;
            while (name <= end) {
                const char *bar = static_cast<const char *>(memchr(name, '|', (size_t)(end - name)));
                size_t len = (size_t)((bar ? bar : end) - name);
                int32_t off = texts ? -1 : fixed;
                if (!add_field(ctx, count, name, len, VALUE_TYPE_STRING, -1, off)) {
                    LOGE("buf=[%s] info=[%s] error\n", item, desc);
                    return -1;
                }
                if (!texts && ctx)
                    ctx->str_idx = count;
                texts = true;
                count++;
                name += len + 1;
            }
        } else {
            const FixedType *ft = nullptr;
            for (const FixedType &f : k_fixed)
                if (strcmp(word, f.word) == 0)
                    ft = &f;
            if (!ft) {
                LOGE("type=[%s] error\n", word);
                return -1;
            }
            // Fixed fields lie before the texts; one behind them has no place.
            if (texts || !add_field(ctx, count, item, name_len, ft->type, ft->size, fixed)) {
                LOGE("buf=[%s] info=[%s] error\n", item, desc);
                return -1;
            }
            fixed += ft->size;
            count++;
        }
        p += n;
        if (*p == ',')
            p++;
    }
    return count;
}

bsv_value_t *bsv_value_init(const char *desc, int endian)
{
    LOGV("==>\n");
    int count = value_get_info(nullptr, desc);
    if (count < 0) {
        LOGD("value_get_info failed\n");
        return nullptr;
    }
    auto *ctx = static_cast<bsv_value_t *>(os_zalloc(sizeof(bsv_value_t)));
    if (!ctx)
        return nullptr;
    ctx->desc = desc;
    ctx->endian = endian ? 1 : 0;
    ctx->str_idx = -1;
    ctx->val = static_cast<bsv_value_entry *>(os_calloc(count ? (size_t)count : 1, sizeof(bsv_value_entry)));
    ctx->names = str_map_new(0);
    if (!ctx->val || !ctx->names || value_get_info(ctx, desc) != count) {
        bsv_value_exit(ctx);
        return nullptr;
    }
    ctx->count_idx = count;
    for (int i = 0; i < count; i++) {
        if (str_map_add(ctx->names, ctx->val[i].name, reinterpret_cast<const char *>((uintptr_t)i + 1)) < 0) {
            bsv_value_exit(ctx);
            return nullptr;
        }
    }
    str_map_sort(ctx->names);
    return ctx;
}

void bsv_value_exit(bsv_value_t *ctx)
{
    PL_CHECK_FATAL_TXT(ctx != NULL, "ctx!=NULL");
    if (ctx->names)
        str_map_free(ctx->names);
    os_free(ctx->val);
    os_free(ctx);
}

int bsv_value_get_count(const bsv_value_t *ctx)
{
    PL_CHECK_FATAL_TXT(ctx != NULL, "ctx!=NULL");
    return ctx->count_idx;
}

const char *bsv_value_get_name(const bsv_value_t *ctx, int idx)
{
    PL_CHECK_FATAL_TXT(ctx != NULL, "ctx!=NULL");
    if (idx < 0 || idx >= ctx->count_idx)
        return nullptr;
    return ctx->val[idx].name;
}

int bsv_value_get(uint64_t *result, bsv_value_t *ctx, const void *rec, size_t len, int idx)
{
    PL_CHECK_FATAL_TXT(ctx != NULL, "ctx!=NULL");
    if (result)
        *result = 0;
    PL_CHECK_TXT(idx >= 0 && idx < ctx->count_idx, "idx<ctx->count_idx", -1);
    PL_CHECK_TXT(result != NULL, "result!=NULL", -1);
    const bsv_value_entry *e = &ctx->val[idx];
    auto *r = static_cast<const uint8_t *>(rec);
    if (e->type == VALUE_TYPE_STRING) {
        long off = r ? text_offset(ctx, r, len, idx) : -1;
        *result = (uint64_t)(uintptr_t)(off < 0 ? "" : (const char *)r + off);
        return 0;
    }
    if (!r || (size_t)e->offset + (size_t)e->size > len)
        return 0;
    switch (e->type) {
    case VALUE_TYPE_U8: *result = r[e->offset]; break;
    case VALUE_TYPE_U16: *result = bsv_get_u16(ctx->endian, r, (size_t)e->offset); break;
    case VALUE_TYPE_U32: *result = bsv_get_u32(ctx->endian, (size_t)e->offset, r); break;
    default: *result = bsv_get_u64(ctx->endian, r, (size_t)e->offset); break;
    }
    return 0;
}

static uint64_t get_int(bsv_value_t *ctx, const void *rec, size_t len, int idx)
{
    PL_CHECK_FATAL_TXT(ctx != NULL, "ctx!=NULL");
    PL_CHECK_TXT(idx >= 0 && idx < ctx->count_idx, "idx < ctx->count_idx", 0);
    PL_CHECK_TXT(ctx->val[idx].type != VALUE_TYPE_STRING, "ctx->val[idx].type!=VALUE_TYPE_STRING", 0);
    uint64_t v = 0;
    bsv_value_get(&v, ctx, rec, len, idx);
    return v;
}

uint8_t bsv_value_get_u8(bsv_value_t *ctx, const void *rec, size_t len, int idx)
{
    return (uint8_t)get_int(ctx, rec, len, idx);
}

uint16_t bsv_value_get_u16(bsv_value_t *ctx, const void *rec, size_t len, int idx)
{
    return (uint16_t)get_int(ctx, rec, len, idx);
}

uint32_t bsv_value_get_u32(bsv_value_t *ctx, const void *rec, size_t len, int idx)
{
    return (uint32_t)get_int(ctx, rec, len, idx);
}

uint64_t bsv_value_get_u64(bsv_value_t *ctx, const void *rec, size_t len, int idx)
{
    return get_int(ctx, rec, len, idx);
}

const char *bsv_value_get_str(bsv_value_t *ctx, const void *rec, size_t len, int idx)
{
    PL_CHECK_FATAL_TXT(ctx != NULL, "ctx!=NULL");
    PL_CHECK_TXT(idx >= 0 && idx < ctx->count_idx, "idx < ctx->count_idx", nullptr);
    PL_CHECK_TXT(ctx->val[idx].type == VALUE_TYPE_STRING, "ctx->val[idx].type==VALUE_TYPE_STRING", nullptr);
    uint64_t v = 0;
    bsv_value_get(&v, ctx, rec, len, idx);
    return reinterpret_cast<const char *>((uintptr_t)v);
}

int bsv_value_get_by_name(bsv_value_t *ctx, const void *rec, size_t len, const char *name,
                          bsv_value_res *result)
{
    PL_CHECK_FATAL_TXT(ctx != NULL, "ctx!=NULL");
    if (!name || !result)
        return -1;
    const char *v = str_map_get(ctx->names, name);
    if (!v)
        return -1;
    int idx = (int)((uintptr_t)v - 1);
    result->type = ctx->val[idx].type;
    return bsv_value_get(&result->value, ctx, rec, len, idx);
}

int bsv_value_clear(uint64_t *word)
{
    if (word)
        *word = 0;
    return 0;
}

const void *bsv_lv_next(bsv_lv_cursor *c, uint16_t *out_len)
{
    if (!c || !c->buf || c->pos >= c->len || c->len - c->pos < 2)
        return nullptr;
    uint16_t n;
    memcpy(&n, c->buf + c->pos, 2);
    if (c->len - c->pos - 2 < n)
        return nullptr;
    if (out_len)
        *out_len = n;
    const uint8_t *item = c->buf + c->pos + 2;
    c->pos += 2 + (size_t)n;
    return item;
}
