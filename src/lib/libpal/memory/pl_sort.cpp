// Quicksorts, order test, adjacent-duplicate removal and the searches.
#include <stddef.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/memory/pl_sort.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/sort"

namespace {

// Array view over elements of a run-time size; exchanges move bytes so any
// element size works.
struct elems {
    char *base;
    size_t size;
    char *at(ptrdiff_t i) const { return base + (size_t)i * size; }
    void swap(ptrdiff_t i, ptrdiff_t j) const
    {
        if (i == j)
            return;
        char *a = at(i), *b = at(j);
        for (size_t k = 0; k < size; k++) {
            char t = a[k];
            a[k] = b[k];
            b[k] = t;
        }
    }
    // Exchanges the n elements starting at i with the n starting at j.
    void swap_block(ptrdiff_t i, ptrdiff_t j, ptrdiff_t n) const
    {
        for (ptrdiff_t k = 0; k < n; k++)
            swap(i + k, j + k);
    }
};

struct sorter {
    elems e;
    pl_cmp_r_fn cmp;
    void *ctx;
    int c(ptrdiff_t i, ptrdiff_t j) const { return cmp(e.at(i), e.at(j), ctx); }
};

void insertion_sort(const sorter &s, ptrdiff_t lo, ptrdiff_t n)
{
    for (ptrdiff_t i = lo + 1; i < lo + n; i++)
        for (ptrdiff_t j = i; j > lo && s.c(j - 1, j) > 0; j--)
            s.e.swap(j - 1, j);
}

// Median of the samples at 1, n/2 and n-2, as an index relative to lo.
ptrdiff_t pick_pivot(const sorter &s, ptrdiff_t lo, ptrdiff_t n)
{
    ptrdiff_t s1 = lo + 1, s2 = lo + n / 2, s3 = lo + n - 2;
    ptrdiff_t low = s1, high = s2;
    if (s.c(s1, s2) > 0) {
        low = s2;
        high = s1;
    }
    if (s.c(high, s3) > 0)
        return s.c(low, s3) <= 0 ? s3 : low;
    return high;
}

void qsort3(const sorter &s, ptrdiff_t lo, ptrdiff_t n)
{
    while (n >= 10) {
        ptrdiff_t r = lo + n - 1;
        ptrdiff_t piv = pick_pivot(s, lo, n);
        if (piv != r)
            s.e.swap(piv, r);

        // Bentley-McIlroy partition: equal elements met by the left scan go
        // to the left end, those met by the right scan to the right end just
        // before the pivot.
        ptrdiff_t pa = lo, pb = lo, pc = r - 1, pd = r - 1;
        for (;;) {
            int c;
            while (pb <= pc && (c = s.c(pb, r)) <= 0) {
                if (c == 0)
                    s.e.swap(pa++, pb);
                pb++;
            }
            while (pb <= pc && (c = s.c(pc, r)) >= 0) {
                if (c == 0)
                    s.e.swap(pc, pd--);
                pc--;
            }
            if (pb > pc)
                break;
            s.e.swap(pb++, pc--);
        }
        // Now: [lo,pa) equal, [pa,pb) smaller, [pb,pd] greater, (pd,r] equal.
        ptrdiff_t lt_n = pb - pa, gt_n = pd - pb + 1;
        ptrdiff_t k = pa - lo < lt_n ? pa - lo : lt_n;
        s.e.swap_block(lo, pb - k, k);
        k = r - pd < gt_n ? r - pd : gt_n;
        s.e.swap_block(pb, r - k + 1, k);
        ptrdiff_t gt_lo = r - gt_n + 1;
        // Recursing into the shorter part keeps the stack depth logarithmic;
        // the parts are independent, so the result is the same either way.
        if (lt_n <= gt_n) {
            qsort3(s, lo, lt_n);
            lo = gt_lo;
            n = gt_n;
        } else {
            qsort3(s, gt_lo, gt_n);
            n = lt_n;
        }
    }
    insertion_sort(s, lo, n);
}

// Non-recursive quicksort: median-of-three partitions on an explicit stack,
// partitions of up to 4 elements left for one final insertion pass.
constexpr ptrdiff_t k_thresh = 4;

void qsort_nonrec(const sorter &s, ptrdiff_t n)
{
    if (n <= 1)
        return;
    if (n > k_thresh) {
        struct range {
            ptrdiff_t lo, hi;
        };
        // The larger part is pushed, so the depth stays below the bit width.
        range stack[8 * sizeof(size_t)];
        size_t top = 0;
        ptrdiff_t lo = 0, hi = n - 1;
        for (;;) {
            ptrdiff_t mid = lo + (hi - lo) / 2;
            if (s.c(mid, lo) < 0)
                s.e.swap(mid, lo);
            if (s.c(hi, mid) < 0) {
                s.e.swap(mid, hi);
                if (s.c(mid, lo) < 0)
                    s.e.swap(mid, lo);
            }
            ptrdiff_t left = lo + 1, right = hi - 1;
            do {
                while (s.c(left, mid) < 0)
                    left++;
                while (s.c(mid, right) < 0)
                    right--;
                if (left < right) {
                    s.e.swap(left, right);
                    if (mid == left)
                        mid = right;
                    else if (mid == right)
                        mid = left;
                    left++;
                    right--;
                } else if (left == right) {
                    left++;
                    right--;
                    break;
                }
            } while (left <= right);

            bool small_left = right - lo <= k_thresh;
            bool small_right = hi - left <= k_thresh;
            if (small_left && small_right) {
                if (top == 0)
                    break;
                --top;
                lo = stack[top].lo;
                hi = stack[top].hi;
            } else if (small_left) {
                lo = left;
            } else if (small_right) {
                hi = right;
            } else if (right - lo > hi - left) {
                stack[top++] = {lo, right};
                lo = left;
            } else {
                stack[top++] = {left, hi};
                hi = right;
            }
        }
    }
    // The smallest of the first few elements becomes a sentinel at the front.
    ptrdiff_t lim = n - 1 < k_thresh ? n - 1 : k_thresh;
    ptrdiff_t min = 0;
    for (ptrdiff_t i = 1; i <= lim; i++)
        if (s.c(i, min) < 0)
            min = i;
    s.e.swap(min, 0);
    for (ptrdiff_t i = 1; i < n; i++)
        for (ptrdiff_t j = i; j > 0 && s.c(j, j - 1) < 0; j--)
            s.e.swap(j, j - 1);
}

}  // namespace

int pl_qsort_cmp2(const void *a, const void *b, void *ctx)
{
    return reinterpret_cast<pl_cmp_fn>(ctx)(a, b);
}

static void *fn_ctx(pl_cmp_fn fn)
{
    return reinterpret_cast<void *>(fn);
}

void pl_qsort3_r(void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx)
{
    if (count < 2 || size == 0)
        return;
    PL_CHECK(base && cmp, );
    sorter s{{static_cast<char *>(base), size}, cmp, ctx};
    qsort3(s, 0, (ptrdiff_t)count);
}

void pl_qsort3_r_front(void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx)
{
    pl_qsort3_r(base, count, size, cmp, ctx);
}

void pl_qsort(void *base, size_t count, size_t size, pl_cmp_fn cmp)
{
    PL_CHECK(cmp, );
    pl_qsort3_r(base, count, size, pl_qsort_cmp2, fn_ctx(cmp));
}

int pl_qsort_r(int alg, void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx)
{
    switch (alg) {
    case 0:
        return 0;
    case 1:
        pl_qsort3_r(base, count, size, cmp, ctx);
        return 0;
    case 2:
        if (count < 2 || size == 0)
            return 0;
        PL_CHECK(base && cmp, -1);
        qsort_nonrec(sorter{{static_cast<char *>(base), size}, cmp, ctx}, (ptrdiff_t)count);
        return 0;
    case 3:
        return timsort_r(base, count, size, cmp, ctx);
    default:
        LOGC("type=%d invalid type", alg);
        return -1;
    }
}

int pl_sort_order(const void *base, size_t count, size_t size, pl_cmp_fn cmp)
{
    if (count < 2)
        return 1;
    PL_CHECK(base && cmp, 0);
    const char *p = static_cast<const char *>(base);
    bool rise = false, fall = false;
    for (size_t i = 0; i + 1 < count; i++) {
        int r = cmp(p + i * size, p + (i + 1) * size);
        if (r < 0)
            rise = true;
        else if (r > 0)
            fall = true;
        if (rise && fall)
            return 0;
    }
    if (rise)
        return 2;
    return fall ? 3 : 1;
}

size_t pl_unique(void *base, size_t count, size_t size, pl_cmp_fn cmp)
{
    if (count < 2)
        return count;
    PL_CHECK(base && cmp, count);
    // Exchanges move bytes in place, so no scratch element is needed and
    // nothing can fail.
    elems e{static_cast<char *>(base), size};
    ptrdiff_t last = 0;
    for (ptrdiff_t i = 1; i < (ptrdiff_t)count; i++) {
        if (cmp(e.at(last), e.at(i)) != 0)
            e.swap(++last, i);
    }
    return (size_t)last + 1;
}

int pl_is_unique(const void *base, size_t count, size_t size, pl_cmp_fn cmp)
{
    if (count < 2)
        return 1;
    PL_CHECK(base && cmp, 0);
    const char *src = static_cast<const char *>(base);
    char *copy = static_cast<char *>(os_calloc(count, size));
    if (!copy) {
        // Without room for a sorted copy, compare every pair instead.
        for (size_t i = 0; i < count; i++)
            for (size_t j = i + 1; j < count; j++)
                if (cmp(src + i * size, src + j * size) == 0)
                    return 0;
        return 1;
    }
    memcpy(copy, src, count * size);
    pl_qsort(copy, count, size, cmp);
    int unique = 1;
    for (size_t i = 0; i + 1 < count && unique; i++)
        if (cmp(copy + i * size, copy + (i + 1) * size) == 0)
            unique = 0;
    os_free(copy);
    return unique;
}

long pl_bsearch_r(const void *key, const void *base, size_t count, size_t size, pl_cmp_r_fn find, void *ctx)
{
    if (count == 0)
        return -1;
    PL_CHECK(base && find, -1);
    const char *p = static_cast<const char *>(base);
    size_t lo = 0, len = count;
    while (len > 0) {
        size_t half = len / 2, mid = lo + half;
        int r = find(key, p + mid * size, ctx);
        if (r == 0)
            return (long)mid;
        if (r < 0) {
            len = half;
        } else {
            lo = mid + 1;
            len = len - 1 - half;
        }
    }
    return -1;
}

long pl_bsearch(const void *key, const void *base, size_t count, size_t size, pl_cmp_fn find)
{
    PL_CHECK(find, -1);
    return pl_bsearch_r(key, base, count, size, pl_qsort_cmp2, fn_ctx(find));
}

// Walks the elements equal to key in order; stops after the first when
// first_only. Answers the index of the first one (or -1) and the number seen.
static long scan_equal(const void *key, const void *base, size_t count, size_t size, pl_cmp_r_fn find,
                       void *ctx, bool first_only, size_t *hits)
{
    *hits = 0;
    if (count == 0)
        return -1;
    PL_CHECK(base && find, -1);
    const char *p = static_cast<const char *>(base);
    long first = -1;
    for (size_t i = 0; i < count; i++) {
        if (find(key, p + i * size, ctx) != 0)
            continue;
        if (first < 0)
            first = (long)i;
        ++*hits;
        if (first_only)
            break;
    }
    return first;
}

long pl_lsearch_r(const void *key, const void *base, size_t count, size_t size, pl_cmp_r_fn find, void *ctx)
{
    size_t hits;
    return scan_equal(key, base, count, size, find, ctx, true, &hits);
}

long pl_lsearch(const void *key, const void *base, size_t count, size_t size, pl_cmp_fn find)
{
    PL_CHECK(find, -1);
    return pl_lsearch_r(key, base, count, size, pl_qsort_cmp2, fn_ctx(find));
}

size_t pl_count_r(const void *key, const void *base, size_t count, size_t size, pl_cmp_r_fn find, void *ctx)
{
    size_t hits;
    scan_equal(key, base, count, size, find, ctx, false, &hits);
    return hits;
}

size_t pl_count(const void *key, const void *base, size_t count, size_t size, pl_cmp_fn find)
{
    PL_CHECK(find, 0);
    return pl_count_r(key, base, count, size, pl_qsort_cmp2, fn_ctx(find));
}

void pl_sort_i8_array(int8_t *base, size_t count)
{
    pl_qsort(base, count, sizeof *base, cmp_i8);
}

void pl_sort_str_array(char **base, size_t count)
{
    pl_qsort(base, count, sizeof *base, cmp_array_str);
}

void pl_sort_rec_array(void **base, size_t count)
{
    pl_qsort(base, count, sizeof *base, cmp_array_rec);
}

static int cmp_u32_elem(const void *a, const void *b)
{
    uint32_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void pl_sort_u32_array(uint32_t *base, size_t count)
{
    pl_qsort(base, count, sizeof *base, cmp_u32_elem);
}

long pl_bsearch_str_array(char *const *base, size_t count, const char *key)
{
    PL_CHECK(key, -1);
    return pl_bsearch(key, base, count, sizeof *base, find_str);
}

long pl_bsearch_rec_array(void *const *base, size_t count, const char *key)
{
    PL_CHECK(key, -1);
    return pl_bsearch(key, base, count, sizeof *base, find_rec_str);
}

static bool in_class(unsigned char c, int flags)
{
    if ((flags & STR_CLASS_ALPHA) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
        return true;
    if ((flags & STR_CLASS_DIGIT) && c >= '0' && c <= '9')
        return true;
    if ((flags & STR_CLASS_XDIGIT) &&
        ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
        return true;
    return false;
}

int str_is_class(const char *s, int flags)
{
    PL_CHECK(s, 0);
    for (; *s; s++)
        if (!in_class((unsigned char)*s, flags))
            return 0;
    return 1;
}
