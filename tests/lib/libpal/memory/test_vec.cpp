#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/memory/vec.h"
#include "support/log_capture.h"

namespace {

// One table of entry points per member, so the growth and failure cases run
// over the whole family.
template <class T> struct ops;

#define VEC_OPS(NAME, T)                                                             \
    template <> struct ops<T> {                                                      \
        static vec_t *create(uint32_t c) { return vec_##NAME##_new(c); }             \
        static int push(vec_t *v, T x) { return vec_##NAME##_push_back(v, x); }      \
        static int insert(vec_t *v, uint32_t i, T x) { return vec_##NAME##_insert(v, i, x); } \
        static int get(const vec_t *v, uint32_t i, T *o) { return vec_##NAME##_get(v, i, o); } \
        static void sort(vec_t *v, int d) { vec_##NAME##_sort(v, d); }               \
        static int order(const vec_t *v) { return vec_##NAME##_order(v); }           \
        static long bsearch(const vec_t *v, T x) { return vec_##NAME##_bsearch(v, x); } \
        static long find(const vec_t *v, T x) { return vec_##NAME##_find(v, x); }    \
        static void unique(vec_t *v) { vec_##NAME##_unique(v); }                     \
        static void destroy(vec_t *v) { vec_##NAME##_free(v); }                      \
    };
VEC_OPS(i8, int8_t)
VEC_OPS(i32, int32_t)
VEC_OPS(u16, uint16_t)
VEC_OPS(u32, uint32_t)
VEC_OPS(u64, uint64_t)
VEC_OPS(ptr, void *)

template <class T> T val(uint64_t x)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>((uintptr_t)x);
    else
        return (T)x;
}

template <class T> bool zero_from(const vec_t *v, uint32_t from)
{
    const T *d = static_cast<const T *>(v->data);
    for (uint32_t i = from; i <= v->capacity; i++)
        if (d[i] != T{})
            return false;
    return true;
}

struct vec_deleter {
    void operator()(vec_t *v) const { vec_i8_free(v); }
};
using vec_ptr_u = std::unique_ptr<vec_t, vec_deleter>;

template <class T> class VecFamily : public ::testing::Test {};
using members = ::testing::Types<int8_t, int32_t, uint16_t, uint32_t, uint64_t, void *>;
TYPED_TEST_SUITE(VecFamily, members);

}  // namespace

TYPED_TEST(VecFamily, GrowthPointsKeepTheZeroTerminator)
{
    using T = TypeParam;
    vec_ptr_u v(ops<T>::create(0));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->capacity, 8u);
    EXPECT_EQ(v->count, 0u);
    EXPECT_TRUE(zero_from<T>(v.get(), 0));
    const uint32_t expect_cap[] = {8, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32};
    for (uint32_t i = 0; i < 17; i++) {
        ASSERT_EQ(ops<T>::push(v.get(), val<T>(i + 1)), 0);
        EXPECT_EQ(v->count, i + 1);
        EXPECT_EQ(v->capacity, expect_cap[i]) << "after push " << i + 1;
        EXPECT_TRUE(zero_from<T>(v.get(), v->count)) << "after push " << i + 1;
    }
    for (uint32_t i = 0; i < 17; i++) {
        T out{};
        ASSERT_EQ(ops<T>::get(v.get(), i, &out), 0);
        EXPECT_EQ(out, val<T>(i + 1));
    }
    T out{};
    EXPECT_EQ(ops<T>::get(v.get(), 17, &out), -1);
}

TYPED_TEST(VecFamily, FailedGrowthLeavesTheArrayUnchanged)
{
    using T = TypeParam;
    vec_ptr_u v(ops<T>::create(4));
    ASSERT_TRUE(v);
    for (uint32_t i = 0; i < 4; i++)
        ASSERT_EQ(ops<T>::push(v.get(), val<T>(10 + i)), 0);
    void *data = v->data;
    std::vector<T> before(static_cast<T *>(data), static_cast<T *>(data) + 5);
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(ops<T>::push(v.get(), val<T>(99)), -1);
        EXPECT_EQ(ops<T>::insert(v.get(), 0, val<T>(99)), -1);
        EXPECT_EQ(ops<T>::insert(v.get(), 2, val<T>(99)), -1);
        EXPECT_GE(fail.calls(), 3);
    }
    EXPECT_EQ(v->data, data);
    EXPECT_EQ(v->count, 4u);
    EXPECT_EQ(v->capacity, 4u);
    EXPECT_EQ(std::vector<T>(static_cast<T *>(v->data), static_cast<T *>(v->data) + 5), before);
    // Once memory is back the same push succeeds.
    EXPECT_EQ(ops<T>::push(v.get(), val<T>(99)), 0);
    EXPECT_EQ(v->capacity, 8u);
    EXPECT_TRUE(zero_from<T>(v.get(), 5));
}

TYPED_TEST(VecFamily, CreateFailsCleanly)
{
    using T = TypeParam;
    for (long n : {0L, 1L}) {
        AllocFail fail(n);
        EXPECT_EQ(ops<T>::create(0), nullptr) << n;
    }
}

TYPED_TEST(VecFamily, SortOrderSearchUnique)
{
    using T = TypeParam;
    LogCapture log;  // u16 and u32 have no table row: no err line either
    vec_ptr_u v(ops<T>::create(0));
    for (uint64_t x : {5, 3, 9, 3, 1, 7, 9, 9, 2})
        ASSERT_EQ(ops<T>::push(v.get(), val<T>(x)), 0);
    EXPECT_EQ(ops<T>::order(v.get()), 0);
    ops<T>::sort(v.get(), 1);
    EXPECT_EQ(ops<T>::order(v.get()), 3);
    ops<T>::sort(v.get(), 0);
    EXPECT_EQ(ops<T>::order(v.get()), 2);
    const uint64_t want[] = {1, 2, 3, 3, 5, 7, 9, 9, 9};
    for (uint32_t i = 0; i < 9; i++) {
        T out{};
        ops<T>::get(v.get(), i, &out);
        EXPECT_EQ(out, val<T>(want[i]));
    }
    for (uint64_t x : {1, 2, 3, 5, 7, 9}) {
        long at = ops<T>::bsearch(v.get(), val<T>(x));
        ASSERT_GE(at, 0) << x;
        T out{};
        ops<T>::get(v.get(), (uint32_t)at, &out);
        EXPECT_EQ(out, val<T>(x));
    }
    EXPECT_EQ(ops<T>::bsearch(v.get(), val<T>(4)), -1);
    EXPECT_EQ(ops<T>::bsearch(v.get(), val<T>(0)), -1);
    EXPECT_EQ(ops<T>::bsearch(v.get(), val<T>(10)), -1);
    ops<T>::unique(v.get());
    EXPECT_EQ(v->count, 6u);
    EXPECT_TRUE(zero_from<T>(v.get(), 6));
    EXPECT_EQ(ops<T>::find(v.get(), val<T>(9)), 5);
    EXPECT_EQ(log.lines().size(), 0u) << log.text();
}

TEST(Vec, InsertEraseAndRangeTable)
{
    struct {
        const char *what;
        std::vector<int32_t> start;
        int op;  // 0 insert, 1 erase, 2 erase_range
        uint32_t index, num;
        int rc;
        std::vector<int32_t> after;
    } cases[] = {
        {"insert at count appends", {1, 2}, 0, 2, 7, 0, {1, 2, 7}},
        {"insert at front", {1, 2}, 0, 0, 7, 0, {7, 1, 2}},
        {"insert past count", {1, 2}, 0, 3, 7, -1, {1, 2}},
        {"insert into empty", {}, 0, 0, 7, 0, {7}},
        {"erase all-ones is last", {1, 2, 3}, 1, VEC_NPOS, 0, 0, {1, 2}},
        {"erase middle", {1, 2, 3}, 1, 1, 0, 0, {1, 3}},
        {"erase at count", {1, 2, 3}, 1, 3, 0, -1, {1, 2, 3}},
        {"erase on empty", {}, 1, 5, 0, 0, {}},
        {"erase_range to end", {1, 2, 3, 4}, 2, 1, VEC_NPOS, 0, {1}},
        {"erase_range past end", {1, 2, 3, 4}, 2, 3, 5, 0, {1, 2, 3}},
        {"erase_range middle", {1, 2, 3, 4, 5}, 2, 1, 2, 0, {1, 4, 5}},
        {"erase_range none", {1, 2}, 2, 0, 0, 0, {1, 2}},
        {"erase_range at count", {1, 2}, 2, 2, 1, -1, {1, 2}},
        {"erase_range on empty", {}, 2, 0, 1, 0, {}},
        {"erase_range huge index and number", {1, 2, 3}, 2, 2, UINT32_MAX - 1, 0, {1, 2}},
    };
    for (auto &c : cases) {
        vec_ptr_u v(vec_i32_new(0));
        for (int32_t x : c.start)
            vec_i32_push_back(v.get(), x);
        int rc = c.op == 0   ? vec_i32_insert(v.get(), c.index, (int32_t)c.num)
                 : c.op == 1 ? vec_i32_erase(v.get(), c.index)
                             : vec_i32_erase_range(v.get(), c.index, c.num);
        EXPECT_EQ(rc, c.rc) << c.what;
        const int32_t *d = static_cast<const int32_t *>(v->data);
        EXPECT_EQ(std::vector<int32_t>(d, d + v->count), c.after) << c.what;
        EXPECT_TRUE(zero_from<int32_t>(v.get(), v->count)) << c.what;
    }
}

TEST(Vec, RemoveFindCountClear)
{
    vec_ptr_u v(vec_i32_new(2));
    for (int32_t x : {4, 7, 4, 9})
        vec_i32_push_back(v.get(), x);
    EXPECT_EQ(vec_i32_count(v.get(), 4), 2u);
    EXPECT_EQ(vec_i32_find(v.get(), 9), 3);
    EXPECT_EQ(vec_i32_find(v.get(), 5), -1);
    EXPECT_EQ(vec_i32_remove(v.get(), 4), 0);
    EXPECT_EQ(vec_i32_remove(v.get(), 4), 1);
    EXPECT_EQ(vec_i32_remove(v.get(), 4), -1);
    EXPECT_EQ(v->count, 2u);
    uint32_t cap = v->capacity;
    vec_i32_clear(v.get());
    EXPECT_EQ(v->count, 0u);
    EXPECT_EQ(v->capacity, cap);
    EXPECT_TRUE(zero_from<int32_t>(v.get(), 0));
    EXPECT_EQ(vec_i32_erase(v.get(), VEC_NPOS), 0);
}

TEST(Vec, UniqueAndReverseTable)
{
    struct {
        std::vector<int32_t> in, unique, reversed;
    } cases[] = {
        {{1, 2}, {1, 2}, {2, 1}},
        {{1, 1, 2, 3, 3}, {1, 2, 3}, {3, 3, 2, 1, 1}},
        {{3, 3, 3}, {3}, {3, 3, 3}},
        {{1, 2, 3}, {1, 2, 3}, {3, 2, 1}},
        {{5}, {5}, {5}},
        {{}, {}, {}},
        {{2, 1, 2}, {2, 1, 2}, {2, 1, 2}},
    };
    for (auto &c : cases) {
        vec_ptr_u u(vec_i32_new(0)), r(vec_i32_new(0));
        for (int32_t x : c.in) {
            vec_i32_push_back(u.get(), x);
            vec_i32_push_back(r.get(), x);
        }
        vec_i32_unique(u.get());
        vec_i32_reverse(r.get());
        const int32_t *du = static_cast<const int32_t *>(u->data), *dr = static_cast<const int32_t *>(r->data);
        EXPECT_EQ(std::vector<int32_t>(du, du + u->count), c.unique);
        EXPECT_EQ(std::vector<int32_t>(dr, dr + r->count), c.reversed);
        EXPECT_TRUE(zero_from<int32_t>(u.get(), u->count));
    }
}

TEST(Vec, SixtyFourBitValuesKeepTheirHighHalf)
{
    vec_ptr_u v(vec_u64_new(0));
    const uint64_t vals[] = {0x500000007ull, 7, 0x100000007ull, 0xffffffff00000000ull, 0};
    for (uint64_t x : vals)
        vec_u64_push_back(v.get(), x);
    EXPECT_EQ(vec_u64_find(v.get(), 7), 1);
    EXPECT_EQ(vec_u64_find(v.get(), 0x100000007ull), 2);
    EXPECT_EQ(vec_u64_find(v.get(), 0x200000007ull), -1);
    EXPECT_EQ(vec_u64_count(v.get(), 7), 1u);
    vec_u64_sort(v.get(), 0);
    // Sorted: 0, 7, 0x100000007, 0x500000007, 0xffffffff00000000.
    EXPECT_EQ(vec_u64_bsearch(v.get(), 0x500000007ull), 3);
    EXPECT_EQ(vec_u64_bsearch(v.get(), 0x100000007ull), 2);
    EXPECT_EQ(vec_u64_bsearch(v.get(), 0xffffffff00000000ull), 4);
    EXPECT_EQ(vec_u64_bsearch(v.get(), 7), 1);
    EXPECT_EQ(vec_u64_bsearch(v.get(), 0x300000007ull), -1);
    vec_u64_sort(v.get(), 1);
    uint64_t first = 0;
    vec_u64_get(v.get(), 0, &first);
    EXPECT_EQ(first, 0xffffffff00000000ull);
    EXPECT_EQ(vec_u64_remove(v.get(), 0x100000007ull), 2);
    EXPECT_EQ(vec_u64_find(v.get(), 7), 2);
}

TEST(Vec, ByteArrayIsATerminatedText)
{
    vec_ptr_u v(vec_i8_new(2));
    for (char c : std::string("hello"))
        vec_i8_push_back(v.get(), (int8_t)c);
    EXPECT_STREQ(static_cast<const char *>(v->data), "hello");
    vec_i8_erase_range(v.get(), 1, 3);
    EXPECT_STREQ(static_cast<const char *>(v->data), "ho");
}

TEST(Vec, CapacityArithmeticCannotWrap)
{
    // A record at the largest capacity that can still double is refused
    // further growth before any memory is touched.
    int32_t slot[2] = {0, 0};
    vec_t big{slot, 0x80000000u, 0x80000000u};
    EXPECT_EQ(vec_i32_push_back(&big, 1), -1);
    EXPECT_EQ(vec_i32_insert(&big, 0, 1), -1);
    EXPECT_EQ(big.capacity, 0x80000000u);
    EXPECT_EQ(big.count, 0x80000000u);
    EXPECT_EQ(big.data, (void *)slot);
    // A zeroed record (no data yet) grows to the default capacity.
    vec_t empty{};
    ASSERT_EQ(vec_u16_push_back(&empty, 3), 0);
    EXPECT_EQ(empty.capacity, 8u);
    EXPECT_EQ(static_cast<uint16_t *>(empty.data)[0], 3);
    EXPECT_TRUE(zero_from<uint16_t>(&empty, 1));
    os_free(empty.data);
}

static int cmp_by_text(const void *a, const void *b)
{
    return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

TEST(Vec, PointerArrayExtras)
{
    const char *w[] = {"delta", "alpha", "charlie", "bravo"};
    vec_ptr_u v(vec_ptr_new(0));
    for (const char *s : w)
        vec_ptr_push_back(v.get(), (void *)s);
    vec_ptr_sort_cmp(v.get(), cmp_by_text);
    void **d = static_cast<void **>(v->data);
    EXPECT_STREQ(static_cast<const char *>(d[0]), "alpha");
    EXPECT_STREQ(static_cast<const char *>(d[3]), "delta");
    EXPECT_EQ(d[4], nullptr);
    EXPECT_EQ(ptr_array_find(d, v->count, w[2]), 2);
    EXPECT_EQ(ptr_array_find(d, v->count, nullptr), -1);
    EXPECT_EQ(ptr_array_find(d, v->count + 1, nullptr), 4);
    EXPECT_EQ(vec_ptr_find(v.get(), (void *)w[0]), 3);
    EXPECT_EQ(vec_ptr_count(v.get(), (void *)w[0]), 1u);
}
