// Stable merge sort over natural runs (timsort). Elements of 4, 8 and 16
// bytes get their own instances that move whole elements; other sizes move
// bytes.
#include <stddef.h>
#include <string.h>

#include <bit>

#include "libpal/env/os_mem.h"
#include "libpal/memory/pl_sort.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/sort"

namespace {

constexpr size_t k_min_merge = 32;
constexpr size_t k_min_gallop = 7;
constexpr size_t k_small_work = 512;  // below this count the work area is count / 2
constexpr size_t k_work_elems = 256;
constexpr size_t k_max_pending = 85;  // enough for any 64-bit count under the run invariants

size_t min_run_length(size_t n)
{
    size_t r = 0;
    while (n >= k_min_merge) {
        r |= n & 1;
        n >>= 1;
    }
    return n + r;
}

void reverse_bytes(char *p, size_t n)
{
    for (size_t i = 0, j = n; i + 1 < j; i++, j--) {
        char t = p[i];
        p[i] = p[j - 1];
        p[j - 1] = t;
    }
}

// W is the element size when known at compile time, 0 for any size.
template <size_t W> class tim {
public:
    tim(char *base, size_t n, size_t size, pl_cmp_r_fn cmp, void *ctx)
        : a_(base), n_(n), sz_(W ? W : size), cmp_(cmp), ctx_(ctx)
    {
    }
    ~tim() { os_free(tmp_); }
    tim(const tim &) = delete;
    tim &operator=(const tim &) = delete;

    int sort()
    {
        if (n_ < k_min_merge) {
            size_t run = count_run(0, n_);
            binary_insertion(0, n_, run);
            return 0;
        }
        tmp_cap_ = n_ < k_small_work ? n_ / 2 : k_work_elems;
        tmp_ = static_cast<char *>(os_malloc(tmp_cap_ * sz_));
        if (!tmp_)
            return -1;
        size_t minrun = min_run_length(n_);
        size_t lo = 0, rem = n_;
        while (rem) {
            size_t len = count_run(lo, lo + rem);
            if (len < minrun) {
                size_t force = rem < minrun ? rem : minrun;
                binary_insertion(lo, lo + force, lo + len);
                len = force;
            }
            PL_CHECK_FATAL(nruns_ < k_max_pending);
            runs_[nruns_++] = {lo, len};
            if (merge_collapse() < 0)
                return -1;
            lo += len;
            rem -= len;
        }
        return merge_force_collapse();
    }

private:
    struct run {
        size_t base, len;
    };

    char *a_;
    size_t n_;
    size_t sz_;
    pl_cmp_r_fn cmp_;
    void *ctx_;
    char *tmp_ = nullptr;
    size_t tmp_cap_ = 0;
    size_t min_gallop_ = k_min_gallop;
    run runs_[k_max_pending];
    size_t nruns_ = 0;

    size_t esz() const { return W ? W : sz_; }
    char *A(ptrdiff_t i) const { return a_ + i * (ptrdiff_t)esz(); }
    char *T(ptrdiff_t i) const { return tmp_ + i * (ptrdiff_t)esz(); }
    bool lt(const char *x, const char *y) const { return cmp_(x, y, ctx_) < 0; }
    void mv(char *d, const char *s, size_t cnt) const { memmove(d, s, cnt * esz()); }
    void cp1(char *d, const char *s) const { memcpy(d, s, esz()); }

    void swap_elem(char *x, char *y) const
    {
        if constexpr (W > 0) {
            alignas(16) unsigned char t[W];
            memcpy(t, x, W);
            memcpy(x, y, W);
            memcpy(y, t, W);
        } else {
            for (size_t k = 0; k < sz_; k++) {
                char t = x[k];
                x[k] = y[k];
                y[k] = t;
            }
        }
    }

    // Moves the element at `from` to `to` (to <= from), shifting the ones
    // between up by one place.
    void move_down(size_t to, size_t from) const
    {
        if (to == from)
            return;
        if constexpr (W > 0) {
            alignas(16) unsigned char t[W];
            memcpy(t, A(from), W);
            mv(A(to + 1), A(to), from - to);
            memcpy(A(to), t, W);
        } else {
            size_t m = (from - to + 1) * sz_;
            reverse_bytes(A(to), m);
            reverse_bytes(A(to), sz_);
            reverse_bytes(A(to) + sz_, m - sz_);
        }
    }

    // Length of the run at lo (< hi); a strictly descending run is reversed.
    size_t count_run(size_t lo, size_t hi) const
    {
        size_t r = lo + 1;
        if (r >= hi)
            return hi - lo;
        if (lt(A(r), A(lo))) {
            while (r + 1 < hi && lt(A(r + 1), A(r)))
                r++;
            for (size_t i = lo, j = r; i < j; i++, j--)
                swap_elem(A(i), A(j));
        } else {
            while (r + 1 < hi && !lt(A(r + 1), A(r)))
                r++;
        }
        return r + 1 - lo;
    }

    // [lo, start) is sorted; inserts the elements of [start, hi).
    void binary_insertion(size_t lo, size_t hi, size_t start) const
    {
        if (start == lo)
            start++;
        for (; start < hi; start++) {
            size_t l = lo, r = start;
            const char *pivot = A(start);
            while (l < r) {
                size_t p = l + (r - l) / 2;
                if (lt(pivot, A(p)))
                    r = p;
                else
                    l = p + 1;
            }
            move_down(l, start);
        }
    }

    // k in [0, n] with arr[k-1] < key <= arr[k]; the search starts at hint.
    ptrdiff_t gallop_left(const char *key, const char *arr, ptrdiff_t n, ptrdiff_t hint) const
    {
        auto at = [&](ptrdiff_t i) { return arr + i * (ptrdiff_t)esz(); };
        ptrdiff_t ofs = 1, lastofs = 0;
        if (lt(at(hint), key)) {
            ptrdiff_t maxofs = n - hint;
            while (ofs < maxofs && lt(at(hint + ofs), key)) {
                lastofs = ofs;
                ofs = (ofs << 1) + 1;
            }
            if (ofs > maxofs)
                ofs = maxofs;
            lastofs += hint;
            ofs += hint;
        } else {
            ptrdiff_t maxofs = hint + 1;
            while (ofs < maxofs && !lt(at(hint - ofs), key)) {
                lastofs = ofs;
                ofs = (ofs << 1) + 1;
            }
            if (ofs > maxofs)
                ofs = maxofs;
            ptrdiff_t k = lastofs;
            lastofs = hint - ofs;
            ofs = hint - k;
        }
        // arr[lastofs] < key <= arr[ofs]
        lastofs++;
        while (lastofs < ofs) {
            ptrdiff_t m = lastofs + ((ofs - lastofs) >> 1);
            if (lt(at(m), key))
                lastofs = m + 1;
            else
                ofs = m;
        }
        return ofs;
    }

    // k in [0, n] with arr[k-1] <= key < arr[k]; the search starts at hint.
    ptrdiff_t gallop_right(const char *key, const char *arr, ptrdiff_t n, ptrdiff_t hint) const
    {
        auto at = [&](ptrdiff_t i) { return arr + i * (ptrdiff_t)esz(); };
        ptrdiff_t ofs = 1, lastofs = 0;
        if (lt(key, at(hint))) {
            ptrdiff_t maxofs = hint + 1;
            while (ofs < maxofs && lt(key, at(hint - ofs))) {
                lastofs = ofs;
                ofs = (ofs << 1) + 1;
            }
            if (ofs > maxofs)
                ofs = maxofs;
            ptrdiff_t k = lastofs;
            lastofs = hint - ofs;
            ofs = hint - k;
        } else {
            ptrdiff_t maxofs = n - hint;
            while (ofs < maxofs && !lt(key, at(hint + ofs))) {
                lastofs = ofs;
                ofs = (ofs << 1) + 1;
            }
            if (ofs > maxofs)
                ofs = maxofs;
            lastofs += hint;
            ofs += hint;
        }
        // arr[lastofs] <= key < arr[ofs]
        lastofs++;
        while (lastofs < ofs) {
            ptrdiff_t m = lastofs + ((ofs - lastofs) >> 1);
            if (lt(key, at(m)))
                ofs = m;
            else
                lastofs = m + 1;
        }
        return ofs;
    }

    int ensure_work(size_t need)
    {
        if (need <= tmp_cap_)
            return 0;
        size_t cap = std::bit_ceil(need);
        if (cap > n_ / 2)
            cap = n_ / 2;
        if (cap < need)
            cap = need;
        os_free(tmp_);
        tmp_ = static_cast<char *>(os_malloc(cap * sz_));
        tmp_cap_ = tmp_ ? cap : 0;
        return tmp_ ? 0 : -1;
    }

    void gallop_round()
    {
        if (min_gallop_ > 1)
            min_gallop_--;
    }

    // Merges a[ba, ba+na) and a[bb, bb+nb) (bb = ba + na), na <= nb; the
    // first element of B belongs first and the last of A last.
    int merge_lo(ptrdiff_t ba, ptrdiff_t na, ptrdiff_t bb, ptrdiff_t nb)
    {
        if (ensure_work((size_t)na) < 0)
            return -1;
        mv(T(0), A(ba), (size_t)na);
        ptrdiff_t d = ba, pa = 0, pb = bb;
        cp1(A(d++), A(pb++));
        if (--nb == 0)
            goto succeed;
        if (na == 1)
            goto copy_b;
        for (;;) {
            ptrdiff_t ac = 0, bc = 0;
            for (;;) {
                if (lt(A(pb), T(pa))) {
                    cp1(A(d++), A(pb++));
                    bc++;
                    ac = 0;
                    if (--nb == 0)
                        goto succeed;
                    if ((size_t)bc >= min_gallop_)
                        break;
                } else {
                    cp1(A(d++), T(pa++));
                    ac++;
                    bc = 0;
                    if (--na == 1)
                        goto copy_b;
                    if ((size_t)ac >= min_gallop_)
                        break;
                }
            }
            do {
                gallop_round();
                ptrdiff_t k = gallop_right(A(pb), T(pa), na, 0);
                ac = k;
                if (k) {
                    mv(A(d), T(pa), (size_t)k);
                    d += k;
                    pa += k;
                    na -= k;
                    if (na == 1)
                        goto copy_b;
                    if (na == 0)  // only with an inconsistent comparator
                        goto succeed;
                }
                cp1(A(d++), A(pb++));
                if (--nb == 0)
                    goto succeed;
                k = gallop_left(T(pa), A(pb), nb, 0);
                bc = k;
                if (k) {
                    mv(A(d), A(pb), (size_t)k);
                    d += k;
                    pb += k;
                    nb -= k;
                    if (nb == 0)
                        goto succeed;
                }
                cp1(A(d++), T(pa++));
                if (--na == 1)
                    goto copy_b;
            } while ((size_t)ac >= k_min_gallop || (size_t)bc >= k_min_gallop);
            min_gallop_ += 2;
        }
    succeed:
        if (na)
            mv(A(d), T(pa), (size_t)na);
        return 0;
    copy_b:
        mv(A(d), A(pb), (size_t)nb);
        cp1(A(d + nb), T(pa));
        return 0;
    }

    // As merge_lo, for nb <= na; merges from the right end.
    int merge_hi(ptrdiff_t ba, ptrdiff_t na, ptrdiff_t bb, ptrdiff_t nb)
    {
        if (ensure_work((size_t)nb) < 0)
            return -1;
        mv(T(0), A(bb), (size_t)nb);
        ptrdiff_t d = bb + nb - 1, pa = ba + na - 1, pb = nb - 1;
        cp1(A(d--), A(pa--));
        if (--na == 0)
            goto succeed;
        if (nb == 1)
            goto copy_a;
        for (;;) {
            ptrdiff_t ac = 0, bc = 0;
            for (;;) {
                if (lt(T(pb), A(pa))) {
                    cp1(A(d--), A(pa--));
                    ac++;
                    bc = 0;
                    if (--na == 0)
                        goto succeed;
                    if ((size_t)ac >= min_gallop_)
                        break;
                } else {
                    cp1(A(d--), T(pb--));
                    bc++;
                    ac = 0;
                    if (--nb == 1)
                        goto copy_a;
                    if ((size_t)bc >= min_gallop_)
                        break;
                }
            }
            do {
                gallop_round();
                ptrdiff_t k = na - gallop_right(T(pb), A(ba), na, na - 1);
                ac = k;
                if (k) {
                    d -= k;
                    pa -= k;
                    mv(A(d + 1), A(pa + 1), (size_t)k);
                    na -= k;
                    if (na == 0)
                        goto succeed;
                }
                cp1(A(d--), T(pb--));
                if (--nb == 1)
                    goto copy_a;
                k = nb - gallop_left(A(pa), T(0), nb, nb - 1);
                bc = k;
                if (k) {
                    d -= k;
                    pb -= k;
                    mv(A(d + 1), T(pb + 1), (size_t)k);
                    nb -= k;
                    if (nb == 1)
                        goto copy_a;
                    if (nb == 0)  // only with an inconsistent comparator
                        goto succeed;
                }
                cp1(A(d--), A(pa--));
                if (--na == 0)
                    goto succeed;
            } while ((size_t)ac >= k_min_gallop || (size_t)bc >= k_min_gallop);
            min_gallop_ += 2;
        }
    succeed:
        if (nb)
            mv(A(d - (nb - 1)), T(0), (size_t)nb);
        return 0;
    copy_a:
        d -= na;
        pa -= na;
        mv(A(d + 1), A(pa + 1), (size_t)na);
        cp1(A(d), T(pb));
        return 0;
    }

    int merge_at(size_t i)
    {
        ptrdiff_t ba = (ptrdiff_t)runs_[i].base, na = (ptrdiff_t)runs_[i].len;
        ptrdiff_t bb = (ptrdiff_t)runs_[i + 1].base, nb = (ptrdiff_t)runs_[i + 1].len;
        runs_[i].len = (size_t)(na + nb);
        if (i + 3 == nruns_)
            runs_[i + 1] = runs_[i + 2];
        nruns_--;
        // Elements of A before B's first element, and of B after A's last
        // element, are already in place.
        ptrdiff_t k = gallop_right(A(bb), A(ba), na, 0);
        ba += k;
        na -= k;
        if (na == 0)
            return 0;
        nb = gallop_left(A(ba + na - 1), A(bb), nb, nb - 1);
        if (nb == 0)
            return 0;
        return na <= nb ? merge_lo(ba, na, bb, nb) : merge_hi(ba, na, bb, nb);
    }

    // With A, B, C the top runs (C on top) and D below A.
    int merge_collapse()
    {
        while (nruns_ > 1) {
            size_t n = nruns_ - 2;
            if ((n > 0 && runs_[n - 1].len <= runs_[n].len + runs_[n + 1].len) ||
                (n > 1 && runs_[n - 2].len <= runs_[n - 1].len + runs_[n].len)) {
                if (runs_[n - 1].len < runs_[n + 1].len)
                    n--;
            } else if (runs_[n].len > runs_[n + 1].len) {
                break;
            }
            if (merge_at(n) < 0)
                return -1;
        }
        return 0;
    }

    int merge_force_collapse()
    {
        while (nruns_ > 1) {
            size_t n = nruns_ - 2;
            if (n > 0 && runs_[n - 1].len < runs_[n + 1].len)
                n--;
            if (merge_at(n) < 0)
                return -1;
        }
        return 0;
    }
};

template <size_t W> int run_tim(void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx)
{
    tim<W> t(static_cast<char *>(base), count, size, cmp, ctx);
    return t.sort();
}

}  // namespace

int timsort_r(void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx)
{
    if (count < 2 || size == 0)
        return 0;
    PL_CHECK(base && cmp, -1);
    switch (size) {
    case 4:
        return run_tim<4>(base, count, size, cmp, ctx);
    case 8:
        return run_tim<8>(base, count, size, cmp, ctx);
    case 16:
        return run_tim<16>(base, count, size, cmp, ctx);
    default:
        return run_tim<0>(base, count, size, cmp, ctx);
    }
}
