// Comparator tables and the comparators, find procedures and array
// comparators they hand out.
#include <string.h>

#include "libpal/memory/pl_sort.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/cmp"
#define LOG_SRC_CMP2 "src/lib/libpal/basic/cmp2"

static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "a key word must carry a whole 64-bit key");

namespace {

template <class T> int cmp3(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Descending twin: -1 where the ascending answer is positive, 1 where negative.
int rev(int r)
{
    return r > 0 ? -1 : (r < 0 ? 1 : 0);
}

// Elements may sit at any address (byte-wise swaps, packed records).
template <class T> T load(const void *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

uintptr_t word(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

const char *text_at(const void *elem)
{
    return load<const char *>(elem);
}

struct cmp_row {
    int code;
    pl_cmp_fn fn;
};

}  // namespace

int cmp_u64_val(const void *a, const void *b) { return cmp3<uint64_t>(word(a), word(b)); }
int cmp_u64(const void *a, const void *b) { return cmp3(load<uint64_t>(a), load<uint64_t>(b)); }
int cmp_i8_val(const void *a, const void *b) { return cmp3((int8_t)word(a), (int8_t)word(b)); }
int cmp_i8(const void *a, const void *b) { return cmp3(load<int8_t>(a), load<int8_t>(b)); }
int cmp_i32_val(const void *a, const void *b) { return cmp3((int32_t)word(a), (int32_t)word(b)); }
int cmp_i32(const void *a, const void *b) { return cmp3(load<int32_t>(a), load<int32_t>(b)); }
int cmp_u32_val(const void *a, const void *b) { return cmp3(word(a), word(b)); }
int cmp_u32(const void *a, const void *b) { return cmp3(load<uintptr_t>(a), load<uintptr_t>(b)); }
int cmp_str_val(const void *a, const void *b) { return strcmp((const char *)a, (const char *)b); }
int cmp_str(const void *a, const void *b) { return strcmp(text_at(a), text_at(b)); }

int cmp_u64_val_desc(const void *a, const void *b) { return rev(cmp_u64_val(a, b)); }
int cmp_u64_desc(const void *a, const void *b) { return rev(cmp_u64(a, b)); }
int cmp_i8_val_desc(const void *a, const void *b) { return rev(cmp_i8_val(a, b)); }
int cmp_i8_desc(const void *a, const void *b) { return rev(cmp_i8(a, b)); }
int cmp_i32_val_desc(const void *a, const void *b) { return rev(cmp_i32_val(a, b)); }
int cmp_i32_desc(const void *a, const void *b) { return rev(cmp_i32(a, b)); }
int cmp_u32_val_desc(const void *a, const void *b) { return rev(cmp_u32_val(a, b)); }
int cmp_u32_desc(const void *a, const void *b) { return rev(cmp_u32(a, b)); }
int cmp_str_val_desc(const void *a, const void *b) { return rev(cmp_str_val(a, b)); }
int cmp_str_desc(const void *a, const void *b) { return rev(cmp_str(a, b)); }

int cmp_i64_val(const void *a, const void *b) { return cmp3((int64_t)word(a), (int64_t)word(b)); }
int cmp_i64(const void *a, const void *b) { return cmp3(load<int64_t>(a), load<int64_t>(b)); }
int cmp_i64_val_desc(const void *a, const void *b) { return rev(cmp_i64_val(a, b)); }
int cmp_i64_desc(const void *a, const void *b) { return rev(cmp_i64(a, b)); }

int cmp_double_val(double a, double b)
{
    if (a == b)
        return 0;
    return a < b ? -1 : 1;
}

int find_str(const void *key, const void *elem) { return strcmp((const char *)key, text_at(elem)); }
int find_i8(const void *key, const void *elem) { return cmp3((int8_t)word(key), load<int8_t>(elem)); }
int find_i32(const void *key, const void *elem) { return cmp3((int32_t)word(key), load<int32_t>(elem)); }
// The whole key word takes part: keys of 2^32 and above are found too.
int find_u64(const void *key, const void *elem) { return cmp3((uint64_t)word(key), load<uint64_t>(elem)); }
int find_u32(const void *key, const void *elem) { return cmp3(word(key), load<uintptr_t>(elem)); }
int find_rec_str(const void *key, const void *elem)
{
    return strcmp((const char *)key, text_at(load<const void *>(elem)));
}
int find_i64(const void *key, const void *elem) { return cmp3((int64_t)word(key), load<int64_t>(elem)); }

int cmp_array_str(const void *a, const void *b) { return cmp_str(a, b); }
int cmp_array_str_desc(const void *a, const void *b) { return rev(cmp_array_str(a, b)); }
int cmp_array_num(const void *a, const void *b) { return cmp_u32(a, b); }
int cmp_array_num_desc(const void *a, const void *b) { return rev(cmp_array_num(a, b)); }
int cmp_array_rec(const void *a, const void *b)
{
    return strcmp(text_at(load<const void *>(a)), text_at(load<const void *>(b)));
}
int cmp_array_rec_desc(const void *a, const void *b) { return rev(cmp_array_rec(a, b)); }

static constexpr cmp_row k_cmp_asc[] = {
    {PL_VT_STR_VAL, cmp_str_val}, {PL_VT_STR, cmp_str},
    {PL_VT_I8_VAL, cmp_i8_val},   {PL_VT_I8, cmp_i8},
    {PL_VT_I32_VAL, cmp_i32_val}, {PL_VT_I32, cmp_i32},
    {PL_VT_U64_VAL, cmp_u64_val}, {PL_VT_U64, cmp_u64},
    {PL_VT_U32_VAL, cmp_u32_val}, {PL_VT_U32, cmp_u32},
};

static constexpr cmp_row k_cmp_desc[] = {
    {PL_VT_STR_VAL, cmp_str_val_desc}, {PL_VT_STR, cmp_str_desc},
    {PL_VT_I8_VAL, cmp_i8_val_desc},   {PL_VT_I8, cmp_i8_desc},
    {PL_VT_I32_VAL, cmp_i32_val_desc}, {PL_VT_I32, cmp_i32_desc},
    {PL_VT_U64_VAL, cmp_u64_val_desc}, {PL_VT_U64, cmp_u64_desc},
    {PL_VT_U32_VAL, cmp_u32_val_desc}, {PL_VT_U32, cmp_u32_desc},
};

static constexpr cmp_row k_find[] = {
    {PL_VT_STR, find_str}, {PL_VT_I8, find_i8}, {PL_VT_I32, find_i32},
    {PL_VT_U64, find_u64}, {PL_VT_U32, find_u32},
};

template <size_t N> static pl_cmp_fn row_lookup(const cmp_row (&table)[N], int code)
{
    for (const cmp_row &r : table)
        if (r.code == code)
            return r.fn;
    return nullptr;
}

pl_cmp_fn cmp_val_get_proc(int val_type, int desc)
{
    pl_cmp_fn fn = desc ? row_lookup(k_cmp_desc, val_type) : row_lookup(k_cmp_asc, val_type);
    if (!fn) {
        LOGE("val_type=%d not support\n", val_type);
        pl_dump_stack();
    }
    return fn;
}

pl_cmp_fn cmp2_val_get_find_proc(int val_type)
{
    pl_cmp_fn fn = row_lookup(k_find, val_type);
    if (!fn) {
        log2_printf(nullptr, L_ERR, LOG_TAG, LOG_SRC_CMP2, __LINE__, __func__, "val_type=%d not support\n", val_type);
        pl_dump_stack();
    }
    return fn;
}

pl_cmp_fn cmp_array_get_proc(int mode, pl_cmp_fn cmp, int desc)
{
    if (cmp)
        return cmp;
    if (mode & (PL_CMP_ARR_STR | PL_CMP_ARR_STR2))
        return desc ? cmp_array_str_desc : cmp_array_str;
    if (mode & PL_CMP_ARR_NUM)
        return desc ? cmp_array_num_desc : cmp_array_num;
    if (mode & PL_CMP_ARR_REC)
        return desc ? cmp_array_rec_desc : cmp_array_rec;
    LOGE("mode=0x%x not support\n", (unsigned)mode);
    pl_dump_stack();
    return nullptr;
}
