// Typed dynamic arrays: one template carries the sixteen operations, each
// member is a thin set of named entry points over it.
#include "libpal/memory/vec.h"

#include <string.h>

#include <algorithm>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/memory/vec"

static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "vec_u64 passes whole 64-bit keys in one word");

namespace {

constexpr uint32_t k_default_capacity = 8;

template <class T> int cmp_unsigned(const void *a, const void *b)
{
    T x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}

template <class T> int cmp_unsigned_desc(const void *a, const void *b)
{
    return cmp_unsigned<T>(b, a);
}

template <class T> int find_unsigned(const void *key, const void *elem)
{
    T k = (T)reinterpret_cast<uintptr_t>(key), e;
    memcpy(&e, elem, sizeof e);
    return k < e ? -1 : (k > e ? 1 : 0);
}

// Per-member comparators: the table rows of the member's value-type code,
// or unsigned comparisons of the element width for the members (u16, u32)
// whose codes have no row.
template <class T> struct member;

template <> struct member<int8_t> {
    static pl_cmp_fn cmp(int desc) { return cmp_val_get_proc(PL_VT_I8, desc); }
    static pl_cmp_fn find() { return cmp2_val_get_find_proc(PL_VT_I8); }
    static const void *key(int8_t v) { return reinterpret_cast<const void *>((intptr_t)v); }
};
template <> struct member<int32_t> {
    static pl_cmp_fn cmp(int desc) { return cmp_val_get_proc(PL_VT_I32, desc); }
    static pl_cmp_fn find() { return cmp2_val_get_find_proc(PL_VT_I32); }
    static const void *key(int32_t v) { return reinterpret_cast<const void *>((intptr_t)v); }
};
template <> struct member<uint16_t> {
    static pl_cmp_fn cmp(int desc) { return desc ? cmp_unsigned_desc<uint16_t> : cmp_unsigned<uint16_t>; }
    static pl_cmp_fn find() { return find_unsigned<uint16_t>; }
    static const void *key(uint16_t v) { return reinterpret_cast<const void *>((uintptr_t)v); }
};
template <> struct member<uint32_t> {
    static pl_cmp_fn cmp(int desc) { return desc ? cmp_unsigned_desc<uint32_t> : cmp_unsigned<uint32_t>; }
    static pl_cmp_fn find() { return find_unsigned<uint32_t>; }
    static const void *key(uint32_t v) { return reinterpret_cast<const void *>((uintptr_t)v); }
};
template <> struct member<uint64_t> {
    static pl_cmp_fn cmp(int desc) { return cmp_val_get_proc(PL_VT_U64, desc); }
    static pl_cmp_fn find() { return cmp2_val_get_find_proc(PL_VT_U64); }
    // The whole 64-bit value travels in the key word.
    static const void *key(uint64_t v) { return reinterpret_cast<const void *>((uintptr_t)v); }
};
template <> struct member<void *> {
    static pl_cmp_fn cmp(int desc) { return cmp_val_get_proc(PL_VT_U32, desc); }
    static pl_cmp_fn find() { return cmp2_val_get_find_proc(PL_VT_U32); }
    static const void *key(void *v) { return v; }
};

template <class T> T *items(const vec_t *v)
{
    return static_cast<T *>(v->data);
}

template <class T> vec_t *v_new(uint32_t capacity)
{
    if (capacity == 0)
        capacity = k_default_capacity;
    // capacity + 1 elements: the zero terminator behind the last one.
    vec_t *v = static_cast<vec_t *>(os_zalloc(sizeof *v));
    if (!v)
        return nullptr;
    v->data = os_calloc((size_t)capacity + 1, sizeof(T));
    if (!v->data) {
        os_free(v);
        return nullptr;
    }
    v->capacity = capacity;
    return v;
}

// Doubles the capacity; -1 with the array untouched when the new capacity
// would not fit the 32-bit fields or the memory cannot be had.
template <class T> int v_grow(vec_t *v)
{
    uint64_t cap = v->capacity ? (uint64_t)v->capacity * 2 : k_default_capacity;
    if (cap >= UINT32_MAX || cap + 1 > SIZE_MAX / sizeof(T))
        return -1;
    T *data = static_cast<T *>(os_realloc(v->data, ((size_t)cap + 1) * sizeof(T)));
    if (!data)
        return -1;
    // The terminator at the old capacity is already zero.
    memset(data + v->count, 0, ((size_t)cap + 1 - v->count) * sizeof(T));
    v->data = data;
    v->capacity = (uint32_t)cap;
    return 0;
}

template <class T> int v_insert(vec_t *v, uint32_t index, T val)
{
    PL_CHECK(v, -1);
    if (index > v->count)
        return -1;
    if (v->count >= v->capacity && v_grow<T>(v) < 0)
        return -1;
    T *d = items<T>(v);
    memmove(d + index + 1, d + index, (size_t)(v->count - index) * sizeof(T));
    d[index] = val;
    v->count++;
    return 0;
}

template <class T> int v_push_back(vec_t *v, T val)
{
    PL_CHECK(v, -1);
    return v_insert<T>(v, v->count, val);
}

template <class T> int v_erase_range(vec_t *v, uint32_t index, uint32_t num)
{
    PL_CHECK(v, -1);
    if (v->count == 0)
        return 0;
    if (index >= v->count)
        return -1;
    uint32_t avail = v->count - index;
    if (num > avail)
        num = avail;
    T *d = items<T>(v);
    memmove(d + index, d + index + num, (size_t)(avail - num) * sizeof(T));
    v->count -= num;
    memset(d + v->count, 0, (size_t)num * sizeof(T));
    return 0;
}

template <class T> int v_erase(vec_t *v, uint32_t index)
{
    PL_CHECK(v, -1);
    if (v->count == 0)
        return 0;
    if (index == VEC_NPOS)
        index = v->count - 1;
    return v_erase_range<T>(v, index, 1);
}

template <class T> long v_find(const vec_t *v, T val)
{
    PL_CHECK(v, -1);
    const T *d = items<T>(v);
    for (uint32_t i = 0; i < v->count; i++)
        if (d[i] == val)
            return (long)i;
    return -1;
}

template <class T> long v_remove(vec_t *v, T val)
{
    long i = v_find<T>(v, val);
    if (i >= 0)
        v_erase<T>(v, (uint32_t)i);
    return i;
}

template <class T> uint32_t v_count(const vec_t *v, T val)
{
    PL_CHECK(v, 0);
    const T *d = items<T>(v);
    return (uint32_t)std::count(d, d + v->count, val);
}

void v_free(vec_t *v)
{
    if (!v)
        return;
    os_free(v->data);
    os_free(v);
}

template <class T> void v_clear(vec_t *v)
{
    PL_CHECK(v, );
    memset(v->data, 0, (size_t)v->count * sizeof(T));
    v->count = 0;
}

template <class T> void v_sort_with(vec_t *v, pl_cmp_fn cmp)
{
    PL_CHECK(v, );
    if (cmp)
        pl_qsort(v->data, v->count, sizeof(T), cmp);
}

template <class T> void v_sort(vec_t *v, int desc)
{
    v_sort_with<T>(v, member<T>::cmp(desc));
}

template <class T> int v_order(const vec_t *v)
{
    PL_CHECK(v, 0);
    pl_cmp_fn cmp = member<T>::cmp(0);
    if (!cmp)
        return 0;
    return pl_sort_order(v->data, v->count, sizeof(T), cmp);
}

template <class T> void v_reverse(vec_t *v)
{
    PL_CHECK(v, );
    std::reverse(items<T>(v), items<T>(v) + v->count);
}

template <class T> void v_unique(vec_t *v)
{
    PL_CHECK(v, );
    if (v->count < 2)
        return;
    T *d = items<T>(v);
    uint32_t last = 0;
    for (uint32_t i = 1; i < v->count; i++)
        if (!(d[i] == d[last]))
            d[++last] = d[i];
    uint32_t kept = last + 1;
    memset(d + kept, 0, (size_t)(v->count - kept) * sizeof(T));
    v->count = kept;
}

template <class T> long v_bsearch(const vec_t *v, T val)
{
    PL_CHECK(v, -1);
    pl_cmp_fn find = member<T>::find();
    if (!find)
        return -1;
    return pl_bsearch(member<T>::key(val), v->data, v->count, sizeof(T), find);
}

template <class T> int v_get(const vec_t *v, uint32_t index, T *out)
{
    PL_CHECK(v && out, -1);
    if (index >= v->count)
        return -1;
    *out = items<T>(v)[index];
    return 0;
}

}  // namespace

#define VEC_MEMBER(NAME, T)                                                                          \
    vec_t *vec_##NAME##_new(uint32_t capacity) { return v_new<T>(capacity); }                      \
    int vec_##NAME##_push_back(vec_t *v, T val) { return v_push_back<T>(v, val); }                 \
    int vec_##NAME##_insert(vec_t *v, uint32_t index, T val) { return v_insert<T>(v, index, val); } \
    int vec_##NAME##_erase(vec_t *v, uint32_t index) { return v_erase<T>(v, index); }              \
    int vec_##NAME##_erase_range(vec_t *v, uint32_t index, uint32_t num)                            \
    {                                                                                                \
        return v_erase_range<T>(v, index, num);                                                      \
    }                                                                                                \
    long vec_##NAME##_remove(vec_t *v, T val) { return v_remove<T>(v, val); }                      \
    long vec_##NAME##_find(const vec_t *v, T val) { return v_find<T>(v, val); }                    \
    uint32_t vec_##NAME##_count(const vec_t *v, T val) { return v_count<T>(v, val); }              \
    void vec_##NAME##_free(vec_t *v) { v_free(v); }                                                 \
    void vec_##NAME##_clear(vec_t *v) { v_clear<T>(v); }                                            \
    void vec_##NAME##_sort(vec_t *v, int desc) { v_sort<T>(v, desc); }                             \
    int vec_##NAME##_order(const vec_t *v) { return v_order<T>(v); }                               \
    void vec_##NAME##_reverse(vec_t *v) { v_reverse<T>(v); }                                        \
    void vec_##NAME##_unique(vec_t *v) { v_unique<T>(v); }                                          \
    long vec_##NAME##_bsearch(const vec_t *v, T val) { return v_bsearch<T>(v, val); }              \
    int vec_##NAME##_get(const vec_t *v, uint32_t index, T *out) { return v_get<T>(v, index, out); }

VEC_MEMBER(i8, int8_t)
VEC_MEMBER(i32, int32_t)
VEC_MEMBER(u16, uint16_t)
VEC_MEMBER(u32, uint32_t)
VEC_MEMBER(u64, uint64_t)
VEC_MEMBER(ptr, void *)

void vec_ptr_sort_cmp(vec_t *v, pl_cmp_fn cmp)
{
    PL_CHECK(cmp, );
    v_sort_with<void *>(v, cmp);
}

long ptr_array_find(void *const *arr, size_t count, const void *val)
{
    if (count == 0)
        return -1;
    PL_CHECK(arr, -1);
    for (size_t i = 0; i < count; i++)
        if (arr[i] == val)
            return (long)i;
    return -1;
}
