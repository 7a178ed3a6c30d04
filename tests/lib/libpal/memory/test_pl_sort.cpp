#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "libpal/memory/pl_sort.h"
#include "support/log_capture.h"

namespace {

// Element of N bytes: byte 0 is the sort key, bytes 1..3 the input position,
// the rest filler, so that stability and whole-element moves are both seen.
template <size_t N> struct elem {
    unsigned char b[N];
};

template <size_t N> elem<N> make_elem(unsigned key, unsigned seq)
{
    elem<N> e;
    memset(e.b, 0x5a, N);
    e.b[0] = (unsigned char)key;
    for (size_t i = 1; i < N && i < 4; i++)
        e.b[i] = (unsigned char)(seq >> (8 * (i - 1)));
    for (size_t i = 4; i < N; i++)
        e.b[i] = (unsigned char)(seq * 7 + i);
    return e;
}

template <size_t N> int cmp_key(const void *a, const void *b, void *ctx)
{
    ++*static_cast<long *>(ctx);
    int x = static_cast<const unsigned char *>(a)[0], y = static_cast<const unsigned char *>(b)[0];
    return x < y ? -1 : (x > y ? 1 : 0);
}

enum pattern { RANDOM, RANDOM_FEW_KEYS, SORTED, REVERSED, ALL_EQUAL, TWO_RUNS, SAWTOOTH, NEARLY_SORTED };
const pattern k_patterns[] = {RANDOM, RANDOM_FEW_KEYS, SORTED, REVERSED, ALL_EQUAL, TWO_RUNS, SAWTOOTH, NEARLY_SORTED};
const size_t k_sizes[] = {0, 1, 2, 9, 10, 31, 32, 33, 64, 65, 1000, 10000};

// Keys stay in one byte: with many elements the patterns repeat keys, which
// is what the stability check needs.
std::vector<unsigned> make_keys(pattern p, size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned> k(n);
    for (size_t i = 0; i < n; i++) {
        switch (p) {
        case RANDOM: k[i] = rng() % 256; break;
        case RANDOM_FEW_KEYS: k[i] = rng() % 4; break;
        case SORTED: k[i] = (unsigned)(i * 256 / (n ? n : 1)); break;
        case REVERSED: k[i] = 255 - (unsigned)(i * 256 / (n ? n : 1)); break;
        case ALL_EQUAL: k[i] = 42; break;
        case TWO_RUNS: k[i] = (unsigned)((i < n / 2 ? i * 2 : (i - n / 2) * 2 + 1) * 256 / (n ? n : 1)); break;
        case SAWTOOTH: k[i] = (unsigned)(i % 100) * 2; break;
        case NEARLY_SORTED: k[i] = (unsigned)(i * 256 / (n ? n : 1)); break;
        }
    }
    if (p == NEARLY_SORTED)
        for (size_t s = 0; n > 1 && s < n / 50 + 1; s++)
            std::swap(k[rng() % n], k[rng() % n]);
    return k;
}

template <size_t N> std::vector<elem<N>> make_input(pattern p, size_t n, unsigned seed)
{
    std::vector<unsigned> keys = make_keys(p, n, seed);
    std::vector<elem<N>> v;
    for (size_t i = 0; i < n; i++)
        v.push_back(make_elem<N>(keys[i], (unsigned)i));
    return v;
}

template <size_t N> std::vector<elem<N>> stable_reference(std::vector<elem<N>> v)
{
    std::stable_sort(v.begin(), v.end(), [](const elem<N> &a, const elem<N> &b) { return a.b[0] < b.b[0]; });
    return v;
}

template <size_t N> bool same_bytes(const std::vector<elem<N>> &a, const std::vector<elem<N>> &b)
{
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * N) == 0);
}

// Sorted by key and a permutation of the input (every element intact).
template <size_t N> void expect_sorted_permutation(std::vector<elem<N>> got, std::vector<elem<N>> in)
{
    for (size_t i = 1; i < got.size(); i++)
        ASSERT_LE(got[i - 1].b[0], got[i].b[0]) << "at " << i;
    auto by_bytes = [](const elem<N> &a, const elem<N> &b) { return memcmp(a.b, b.b, N) < 0; };
    std::sort(got.begin(), got.end(), by_bytes);
    std::sort(in.begin(), in.end(), by_bytes);
    ASSERT_TRUE(same_bytes(got, in));
}

template <size_t N> void check_timsort_stable(pattern p, size_t n)
{
    auto in = make_input<N>(p, n, (unsigned)(n * 31 + p));
    auto got = in;
    long calls = 0;
    ASSERT_EQ(timsort_r(got.data(), got.size(), N, cmp_key<N>, &calls), 0);
    ASSERT_TRUE(same_bytes(got, stable_reference(in))) << "size " << N << " pattern " << p << " n " << n;
}

}  // namespace

TEST(Timsort, MatchesStableSortAtEverySizeAndPattern)
{
    for (pattern p : k_patterns) {
        for (size_t n : k_sizes) {
            SCOPED_TRACE("pattern " + std::to_string(p) + " n " + std::to_string(n));
            check_timsort_stable<8>(p, n);
        }
    }
}

TEST(Timsort, StableForEveryElementSize)
{
    // 4, 8 and 16 take the whole-element paths, the others the byte path.
    for (pattern p : {RANDOM_FEW_KEYS, RANDOM, TWO_RUNS, SAWTOOTH}) {
        for (size_t n : {31ul, 33ul, 1000ul, 5000ul}) {
            SCOPED_TRACE("pattern " + std::to_string(p) + " n " + std::to_string(n));
            check_timsort_stable<3>(p, n);
            check_timsort_stable<4>(p, n);
            check_timsort_stable<12>(p, n);
            check_timsort_stable<16>(p, n);
            check_timsort_stable<40>(p, n);
        }
    }
}

TEST(Timsort, PresortedInputIsLinear)
{
    for (pattern p : {SORTED, REVERSED, ALL_EQUAL}) {
        auto v = make_input<8>(p, 10000, 1);
        long calls = 0;
        ASSERT_EQ(timsort_r(v.data(), v.size(), 8, cmp_key<8>, &calls), 0);
        EXPECT_LT(calls, 20000) << p;
    }
}

TEST(Timsort, ZeroSizeOrTooFewElementsDoNothing)
{
    auto v = make_input<8>(REVERSED, 5, 1);
    auto before = v;
    long calls = 0;
    EXPECT_EQ(timsort_r(v.data(), v.size(), 0, cmp_key<8>, &calls), 0);
    EXPECT_EQ(timsort_r(v.data(), 1, 8, cmp_key<8>, &calls), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(same_bytes(v, before));
}

TEST(Timsort, FailedWorkAreaLeavesAPermutation)
{
    // Walk the failing allocation over every allocation the sort makes: the
    // first is the work area, later ones are its growth during merges.
    auto in = make_input<8>(TWO_RUNS, 5000, 7);
    bool succeeded = false;
    for (long n = 0; n < 50 && !succeeded; n++) {
        auto v = in;
        long calls = 0;
        int rc;
        long allocs;
        {
            AllocFail fail(n);
            rc = timsort_r(v.data(), v.size(), 8, cmp_key<8>, &calls);
            allocs = fail.calls();
        }
        if (rc == 0) {
            EXPECT_LE(allocs, n) << "succeeded although an allocation failed";
            EXPECT_TRUE(same_bytes(v, stable_reference(in)));
            succeeded = true;
        } else {
            EXPECT_EQ(rc, -1);
            auto a = v, b = in;
            auto by_bytes = [](const elem<8> &x, const elem<8> &y) { return memcmp(x.b, y.b, 8) < 0; };
            std::sort(a.begin(), a.end(), by_bytes);
            std::sort(b.begin(), b.end(), by_bytes);
            EXPECT_TRUE(same_bytes(a, b)) << "fail at allocation " << n;
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST(Quicksort, AllAlgorithmsSortEveryPattern)
{
    for (int alg : {1, 2, 3}) {
        for (pattern p : k_patterns) {
            for (size_t n : k_sizes) {
                SCOPED_TRACE("alg " + std::to_string(alg) + " pattern " + std::to_string(p) + " n " +
                             std::to_string(n));
                auto in = make_input<12>(p, n, (unsigned)(n + p));
                auto got = in;
                long calls = 0;
                ASSERT_EQ(pl_qsort_r(alg, got.data(), got.size(), 12, cmp_key<12>, &calls), 0);
                expect_sorted_permutation(got, in);
            }
        }
    }
}

TEST(Quicksort, ManyEqualKeysCostLinearComparisons)
{
    auto v = make_input<8>(ALL_EQUAL, 10000, 1);
    long calls = 0;
    pl_qsort3_r(v.data(), v.size(), 8, cmp_key<8>, &calls);
    EXPECT_LT(calls, 3 * 10000);
    auto w = make_input<8>(RANDOM_FEW_KEYS, 10000, 1);
    calls = 0;
    pl_qsort3_r_front(w.data(), w.size(), 8, cmp_key<8>, &calls);
    EXPECT_LT(calls, 10 * 10000);
    for (size_t i = 1; i < w.size(); i++)
        ASSERT_LE(w[i - 1].b[0], w[i].b[0]);
}

TEST(Quicksort, PlainComparatorFormAndEqualRunsAroundTheInsertionLimit)
{
    for (size_t n : {9ul, 10ul, 11ul}) {
        std::vector<int32_t> v(n, 5);
        pl_qsort(v.data(), v.size(), sizeof(int32_t), cmp_i32);
        EXPECT_EQ(v, std::vector<int32_t>(n, 5));
    }
    std::vector<int32_t> v = {5, -3, 9, 0, 5, 5, -3, 100, -100, 7, 7, 1};
    auto want = v;
    std::sort(want.begin(), want.end());
    pl_qsort(v.data(), v.size(), sizeof(int32_t), cmp_i32);
    EXPECT_EQ(v, want);
    pl_qsort(v.data(), v.size(), sizeof(int32_t), cmp_i32_desc);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(v, want);
}

TEST(Quicksort, AlgorithmZeroLeavesTheArrayAlone)
{
    int32_t v[] = {3, 1, 2};
    long calls = 0;
    EXPECT_EQ(pl_qsort_r(0, v, 3, sizeof v[0], cmp_key<4>, &calls), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 1);
}

TEST(QuicksortDeath, UnknownAlgorithmIsCrit)
{
    int32_t v[] = {3, 1, 2};
    EXPECT_EXIT(pl_qsort_r(4, v, 3, sizeof v[0], pl_qsort_cmp2, (void *)cmp_i32), testing::ExitedWithCode(1),
                "type=4 invalid type");
}

TEST(SortOrder, Table)
{
    struct {
        std::vector<int32_t> v;
        int order;
    } cases[] = {
        {{1, 2, 2}, 2}, {{2, 2, 1}, 3}, {{2, 1, 2}, 0}, {{3, 3}, 1}, {{7}, 1}, {{}, 1},
        {{1, 2, 3, 4}, 2}, {{4, 3, 2, 1}, 3}, {{1, 1, 1, 2, 1}, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(pl_sort_order(c.v.data(), c.v.size(), sizeof(int32_t), cmp_i32), c.order)
            << ::testing::PrintToString(c.v);
}

TEST(Unique, Table)
{
    struct {
        std::vector<int32_t> v;
        std::vector<int32_t> front;
    } cases[] = {
        {{1, 1, 2, 2, 3}, {1, 2, 3}}, {{4}, {4}}, {{3, 3, 3}, {3}}, {{}, {}},
        {{1, 2}, {1, 2}}, {{1, 2, 1}, {1, 2, 1}}, {{5, 5, 6, 7, 7, 7, 8}, {5, 6, 7, 8}},
    };
    for (auto &c : cases) {
        auto v = c.v;
        size_t n = pl_unique(v.data(), v.size(), sizeof(int32_t), cmp_i32);
        ASSERT_EQ(n, c.front.size()) << ::testing::PrintToString(c.v);
        EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + (long)n), c.front);
        // The removed duplicates stay behind the result (the caller may own them).
        auto a = v, b = c.v;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
    }
}

TEST(Unique, IsUniqueWithAndWithoutMemory)
{
    std::vector<int32_t> dup = {5, 1, 9, 3, 1}, uniq = {5, 1, 9, 3, 2};
    EXPECT_EQ(pl_is_unique(dup.data(), dup.size(), 4, cmp_i32), 0);
    EXPECT_EQ(pl_is_unique(uniq.data(), uniq.size(), 4, cmp_i32), 1);
    EXPECT_EQ(pl_is_unique(dup.data(), 1, 4, cmp_i32), 1);
    EXPECT_EQ(pl_is_unique(dup.data(), 0, 4, cmp_i32), 1);
    AllocFail fail(0, -1);
    EXPECT_EQ(pl_is_unique(dup.data(), dup.size(), 4, cmp_i32), 0);
    EXPECT_EQ(pl_is_unique(uniq.data(), uniq.size(), 4, cmp_i32), 1);
    // The caller's array is never reordered.
    EXPECT_EQ(dup, (std::vector<int32_t>{5, 1, 9, 3, 1}));
}

TEST(Search, BinaryLinearAndCount)
{
    std::vector<int32_t> v = {-5, 0, 3, 3, 8, 13, 21};
    pl_cmp_fn find = cmp2_val_get_find_proc(PL_VT_I32);
    ASSERT_NE(find, nullptr);
    auto key = [](int32_t k) { return reinterpret_cast<const void *>((intptr_t)k); };
    for (size_t n = 0; n <= v.size(); n++) {
        for (size_t i = 0; i < n; i++) {
            long at = pl_bsearch(key(v[i]), v.data(), n, 4, find);
            ASSERT_GE(at, 0);
            EXPECT_EQ(v[(size_t)at], v[i]);
        }
        EXPECT_EQ(pl_bsearch(key(-100), v.data(), n, 4, find), -1);
        EXPECT_EQ(pl_bsearch(key(1), v.data(), n, 4, find), -1);
        EXPECT_EQ(pl_bsearch(key(100), v.data(), n, 4, find), -1);
    }
    EXPECT_EQ(pl_lsearch(key(3), v.data(), v.size(), 4, find), 2);
    EXPECT_EQ(pl_lsearch(key(4), v.data(), v.size(), 4, find), -1);
    EXPECT_EQ(pl_count(key(3), v.data(), v.size(), 4, find), 2u);
    EXPECT_EQ(pl_count(key(4), v.data(), v.size(), 4, find), 0u);
    EXPECT_EQ(pl_count(key(3), v.data(), 0, 4, find), 0u);
}

TEST(Comparators, TableRowsAnswerExactSigns)
{
    struct {
        int code;
        uint64_t lo, hi;  // values (even codes) or element contents (odd codes)
    } cases[] = {
        {PL_VT_U64_VAL, 5, 0x100000000ull},
        {PL_VT_U64, 0xffffffffull, 0x100000000ull},
        {PL_VT_I8_VAL, (uint64_t)-3, 2},
        {PL_VT_I8, 0xfe /* -2 */, 1},
        {PL_VT_I32_VAL, (uint64_t)-70000, 3},
        {PL_VT_I32, 0xfffffff0u /* -16 */, 16},
        {PL_VT_U32_VAL, 7, 0x80000000u},
        {PL_VT_U32, 7, 0x80000000u},
    };
    for (auto &c : cases) {
        pl_cmp_fn asc = cmp_val_get_proc(c.code, 0), desc = cmp_val_get_proc(c.code, 1);
        ASSERT_NE(asc, nullptr);
        ASSERT_NE(desc, nullptr);
        uint64_t lo = c.lo, hi = c.hi;
        const void *a = (c.code & 1) ? (const void *)&lo : (const void *)(uintptr_t)lo;
        const void *b = (c.code & 1) ? (const void *)&hi : (const void *)(uintptr_t)hi;
        EXPECT_EQ(asc(a, b), -1) << c.code;
        EXPECT_EQ(asc(b, a), 1) << c.code;
        EXPECT_EQ(asc(a, a), 0) << c.code;
        EXPECT_EQ(desc(a, b), 1) << c.code;
        EXPECT_EQ(desc(b, a), -1) << c.code;
        EXPECT_EQ(desc(b, b), 0) << c.code;
    }
}

TEST(Comparators, TextRows)
{
    const char *x = "apple", *y = "apricot";
    pl_cmp_fn val = cmp_val_get_proc(PL_VT_STR_VAL, 0), val_d = cmp_val_get_proc(PL_VT_STR_VAL, 1);
    pl_cmp_fn el = cmp_val_get_proc(PL_VT_STR, 0), el_d = cmp_val_get_proc(PL_VT_STR, 1);
    EXPECT_EQ(val(x, y), strcmp(x, y));
    EXPECT_EQ(el(&x, &y), strcmp(x, y));
    EXPECT_EQ(val_d(x, y), 1);
    EXPECT_EQ(el_d(&y, &x), -1);
    EXPECT_EQ(el_d(&x, &x), 0);
}

TEST(Comparators, UnknownCodesLogAndYieldNull)
{
    LogCapture log;
    EXPECT_EQ(cmp_val_get_proc(7, 0), nullptr);
    EXPECT_EQ(cmp_val_get_proc(11, 1), nullptr);
    EXPECT_EQ(log.count("val_type=7 not support\n"), 1u);
    EXPECT_EQ(log.count("val_type=11 not support\n"), 1u);
    EXPECT_EQ(cmp2_val_get_find_proc(PL_VT_U64_VAL), nullptr);
    EXPECT_TRUE(log.has("val_type=14 not support\n"));
    EXPECT_EQ(cmp_array_get_proc(0x30, nullptr, 0), nullptr);
    EXPECT_TRUE(log.has("mode=0x30 not support\n"));
}

TEST(Comparators, SignedSixtyFourAndDouble)
{
    int64_t a = -(1ll << 40), b = 1ll << 40;
    EXPECT_EQ(cmp_i64(&a, &b), -1);
    EXPECT_EQ(cmp_i64_desc(&a, &b), 1);
    EXPECT_EQ(cmp_i64_val((const void *)(intptr_t)a, (const void *)(intptr_t)b), -1);
    EXPECT_EQ(cmp_i64_val_desc((const void *)(intptr_t)a, (const void *)(intptr_t)b), 1);
    EXPECT_EQ(cmp_double_val(1.5, 2.5), -1);
    EXPECT_EQ(cmp_double_val(2.5, 1.5), 1);
    EXPECT_EQ(cmp_double_val(2.5, 2.5), 0);
}

TEST(FindProcs, SixtyFourBitKeysCompareWhole)
{
    // A key above 2^32 must neither match an element equal to its low half
    // nor miss an element equal to the whole key.
    pl_cmp_fn find = cmp2_val_get_find_proc(PL_VT_U64);
    ASSERT_NE(find, nullptr);
    const void *key = (const void *)(uintptr_t)0x100000005ull;
    uint64_t same = 0x100000005ull, low = 5, bigger = 0x200000000ull;
    EXPECT_EQ(find(key, &same), 0);
    EXPECT_EQ(find(key, &low), 1);
    EXPECT_EQ(find(key, &bigger), -1);
    std::vector<uint64_t> v = {1, 5, 0xffffffffull, 0x100000000ull, 0x100000005ull, 0xffffffff00000000ull};
    for (size_t i = 0; i < v.size(); i++)
        EXPECT_EQ(pl_bsearch((const void *)(uintptr_t)v[i], v.data(), v.size(), 8, find), (long)i);
    EXPECT_EQ(pl_bsearch((const void *)(uintptr_t)0x100000001ull, v.data(), v.size(), 8, find), -1);
    // Signed 64-bit keys of the text maps likewise keep their high half.
    int64_t e = -(1ll << 40);
    EXPECT_EQ(find_i64((const void *)(intptr_t)e, &e), 0);
    int64_t lowhalf = (int64_t)(int32_t)(uint32_t)e;
    EXPECT_NE(find_i64((const void *)(intptr_t)e, &lowhalf), 0);
}

TEST(FindProcs, TableRows)
{
    int8_t i8 = -4;
    int32_t i32 = -100000;
    uintptr_t u = (uintptr_t)1 << 40;
    const char *text = "mid";
    EXPECT_EQ(cmp2_val_get_find_proc(PL_VT_I8)((const void *)(intptr_t)-4, &i8), 0);
    EXPECT_EQ(cmp2_val_get_find_proc(PL_VT_I8)((const void *)(intptr_t)-5, &i8), -1);
    EXPECT_EQ(cmp2_val_get_find_proc(PL_VT_I32)((const void *)(intptr_t)-100000, &i32), 0);
    EXPECT_EQ(cmp2_val_get_find_proc(PL_VT_I32)((const void *)(intptr_t)5, &i32), 1);
    EXPECT_EQ(cmp2_val_get_find_proc(PL_VT_U32)((const void *)u, &u), 0);
    EXPECT_EQ(cmp2_val_get_find_proc(PL_VT_U32)((const void *)1, &u), -1);
    EXPECT_EQ(cmp2_val_get_find_proc(PL_VT_STR)("mid", &text), 0);
    EXPECT_GT(cmp2_val_get_find_proc(PL_VT_STR)("zzz", &text), 0);
}

TEST(ArrayComparators, ModesAndCallerComparator)
{
    EXPECT_EQ(cmp_array_get_proc(0, cmp_i32, 1), cmp_i32);
    EXPECT_EQ(cmp_array_get_proc(1, nullptr, 0), cmp_array_str);
    EXPECT_EQ(cmp_array_get_proc(2, nullptr, 1), cmp_array_str_desc);
    EXPECT_EQ(cmp_array_get_proc(4, nullptr, 0), cmp_array_num);
    EXPECT_EQ(cmp_array_get_proc(8, nullptr, 1), cmp_array_rec_desc);

    const char *words[] = {"pear", "apple", "fig", "banana"};
    std::vector<char *> arr;
    for (const char *w : words)
        arr.push_back(const_cast<char *>(w));
    pl_sort_str_array(arr.data(), arr.size());
    EXPECT_STREQ(arr[0], "apple");
    EXPECT_STREQ(arr[3], "pear");
    EXPECT_EQ(pl_bsearch_str_array(arr.data(), arr.size(), "fig"), 2);
    EXPECT_EQ(pl_bsearch_str_array(arr.data(), arr.size(), "kiwi"), -1);
    pl_qsort(arr.data(), arr.size(), sizeof(char *), cmp_array_get_proc(1, nullptr, 1));
    EXPECT_STREQ(arr[0], "pear");

    struct rec {
        const char *name;
        int value;
    } recs[] = {{"zeta", 1}, {"alpha", 2}, {"mu", 3}};
    void *rp[] = {&recs[0], &recs[1], &recs[2]};
    pl_sort_rec_array(rp, 3);
    EXPECT_EQ(static_cast<rec *>(rp[0])->value, 2);
    EXPECT_EQ(static_cast<rec *>(rp[2])->value, 1);
    EXPECT_EQ(pl_bsearch_rec_array(rp, 3, "mu"), 1);
    EXPECT_EQ(pl_bsearch_rec_array(rp, 3, "nu"), -1);
}

TEST(ArraySorts, NumericHelpers)
{
    int8_t i8[] = {5, -128, 127, 0, -1};
    pl_sort_i8_array(i8, 5);
    EXPECT_EQ(i8[0], -128);
    EXPECT_EQ(i8[1], -1);
    EXPECT_EQ(i8[4], 127);
    uint32_t u32[] = {0x80000000u, 3, 0xffffffffu, 0};
    pl_sort_u32_array(u32, 4);
    EXPECT_EQ(u32[0], 0u);
    EXPECT_EQ(u32[2], 0x80000000u);
    EXPECT_EQ(u32[3], 0xffffffffu);
}

TEST(StrIsClass, Table)
{
    struct {
        const char *s;
        int flags;
        int want;
    } cases[] = {
        {"1f", STR_CLASS_XDIGIT, 1}, {"1f", STR_CLASS_DIGIT, 0}, {"", STR_CLASS_DIGIT, 1},
        {"", 0, 1}, {"abcXYZ", STR_CLASS_ALPHA, 1}, {"abc1", STR_CLASS_ALPHA, 0},
        {"abc1", STR_CLASS_ALPHA | STR_CLASS_DIGIT, 1}, {"0x1F", STR_CLASS_XDIGIT, 0},
        {"DEADbeef09", STR_CLASS_XDIGIT, 1}, {"12 3", STR_CLASS_DIGIT, 0},
        {"g", STR_CLASS_XDIGIT, 0}, {"\xe4", STR_CLASS_ALPHA, 0}, {"a", 0, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(str_is_class(c.s, c.flags), c.want) << c.s << " " << c.flags;
}
