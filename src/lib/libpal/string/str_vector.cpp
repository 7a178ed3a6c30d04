#include "libpal/string/str_vector.h"

#include <string.h>
#include <strings.h>

#include "libpal/env/os_mem.h"
#include "libpal/memory/pl_sort.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_vector"

// ---- Shared by str_vector and str_array -------------------------------------

static int items_sort(char **items, int count, int flags)
{
    if (count <= 0 || !items)
        return 0;
    pl_cmp_fn cmp = cmp_array_get_proc(flags, nullptr, 0);
    if (!cmp)
        return -1;
    pl_qsort(items, (size_t)count, sizeof *items, cmp);
    return 0;
}

// Keeps the first item of every run of adjacent equal items in order; the
// dropped items end up behind the answer.
static int items_unique(char **items, int count, int flags)
{
    if (count < 2 || !items)
        return count < 0 ? 0 : count;
    pl_cmp_fn cmp = cmp_array_get_proc(flags, nullptr, 0);
    if (!cmp)
        return count;
    return (int)pl_unique(items, (size_t)count, sizeof *items, cmp);
}

// ---- str_vector -------------------------------------------------------------

int str_vector_init(str_vector *v, int flags)
{
    PL_CHECK(v != NULL, -1);
    memset(v, 0, sizeof *v);
    if (!(flags & SV_F_KINDS))
        flags |= SV_F_KIND_PTR;
    v->flags = flags;
    return 0;
}

str_vector *str_vector_new(int flags)
{
    str_vector *v = (str_vector *)os_zalloc(sizeof *v);
    if (!v)
        return nullptr;
    str_vector_init(v, flags);
    v->heap = 1;
    return v;
}

static int vector_grow(str_vector *v)
{
    if (v->count < v->capacity)
        return 0;
    int cap = v->capacity ? v->capacity : 16;
    if (v->capacity) {
        if (cap > INT32_MAX / 2)
            return -1;
        cap *= 2;
    }
    char **items = (char **)os_realloc(v->items, (size_t)cap * sizeof *items);
    if (!items)
        return -1;
    v->items = items;
    v->capacity = cap;
    return 0;
}

int str_vector_reserve(str_vector *v)
{
    PL_CHECK(v != NULL, -1);
    if (vector_grow(v) < 0)
        return -1;
    v->items[v->count] = nullptr;
    return 0;
}

int str_vector_push_back(str_vector *v, const char *s)
{
    PL_CHECK_TXT(s != NULL, "str!=NULL", -1);
    PL_CHECK(v != NULL, -1);
    if ((v->flags & SV_F_SKIP_EMPTY) && *s == '\0')
        return 0;
    if (vector_grow(v) < 0)
        return -1;
    if ((v->flags & SV_F_UNIQ) && str_vector_find(v, s) >= 0)
        return 0;
    char *item = (char *)s;
    if (v->flags & SV_F_COPY) {
        item = os_strdup(s);
        if (!item)
            return -1;
    }
    v->items[v->count++] = item;
    return 0;
}

static int vector_find(const str_vector *v, const char *s, bool icase)
{
    if (!v || !s)
        return -1;
    for (int i = 0; i < v->count; i++) {
        if (v->items[i] && (icase ? strcasecmp(v->items[i], s) : strcmp(v->items[i], s)) == 0)
            return i;
    }
    return -1;
}

int str_vector_find_exact(const str_vector *v, const char *s)
{
    return vector_find(v, s, false);
}

int str_vector_find_icase(const str_vector *v, const char *s)
{
    return vector_find(v, s, true);
}

int str_vector_find(const str_vector *v, const char *s)
{
    if (v && (v->flags & SV_F_ICASE))
        return str_vector_find_icase(v, s);
    return str_vector_find_exact(v, s);
}

int str_vector_remove(str_vector *v, const char *s)
{
    if (!v || !s)
        return -1;
    bool icase = v->flags & SV_F_ICASE;
    int w = 0;
    for (int r = 0; r < v->count; r++) {
        char *it = v->items[r];
        bool hit = it && (icase ? strcasecmp(it, s) : strcmp(it, s)) == 0;
        if (!hit) {
            v->items[w++] = it;
            continue;
        }
        if (v->flags & SV_F_COPY)
            os_free(it);
    }
    bool removed = w < v->count;
    v->count = w;
    if (removed)
        v->items[w] = nullptr;
    return removed ? 0 : -1;
}

int str_vector_sort(str_vector *v)
{
    PL_CHECK(v != NULL, -1);
    return items_sort(v->items, v->count, v->flags);
}

static void vector_drop_items(str_vector *v, int from)
{
    if (v->flags & SV_F_COPY) {
        for (int i = from; i < v->count; i++)
            os_free(v->items[i]);
    }
    for (int i = from; i < v->count; i++)
        v->items[i] = nullptr;
    v->count = from < v->count ? from : v->count;
}

// Drops the items that point into the split buffer before it is freed.
static void vector_forget_split_buf(str_vector *v)
{
    if (!v->split_buf || (v->flags & SV_F_COPY))
        return;
    const char *lo = v->split_buf, *hi = v->split_buf + v->split_size;
    int w = 0;
    for (int r = 0; r < v->count; r++) {
        const char *it = v->items[r];
        if (!(it >= lo && it < hi))
            v->items[w++] = v->items[r];
    }
    for (int i = w; i < v->count; i++)
        v->items[i] = nullptr;
    v->count = w;
}

int str_vector_uniq(str_vector *v)
{
    PL_CHECK(v != NULL, -1);
    int kept = items_unique(v->items, v->count, v->flags);
    vector_drop_items(v, kept);
    return 0;
}

int str_vector_clear(str_vector *v)
{
    if (!v)
        return -1;
    vector_drop_items(v, 0);
    os_free(v->split_buf);
    v->split_buf = nullptr;
    v->split_size = 0;
    return 0;
}

int str_vector_exit(str_vector *v)
{
    if (!v)
        return -1;
    str_vector_clear(v);
    os_free(v->items);
    v->items = nullptr;
    v->capacity = 0;
    return 0;
}

int str_vector_free(str_vector *v)
{
    if (!v)
        return -1;
    str_vector_exit(v);
    if (v->heap)
        os_free(v);
    return 0;
}

// ---- Splitting --------------------------------------------------------------

int str_split_inplace_n(char *s, const char *seps, int max_count, str_vector *v)
{
    PL_CHECK(s && seps && v, -1);
    // Owned copies of an earlier split would be lost by a bare count reset.
    vector_drop_items(v, 0);
    if (max_count == 1) {
        if (str_vector_push_back(v, s) < 0)
            return -1;
        return str_vector_reserve(v);
    }
    char *rest = s;
    int fields = 0;
    while (rest) {
        if (max_count > 1 && fields == max_count - 1) {
            if (str_vector_push_back(v, rest) < 0)
                return -1;
            break;
        }
        char *field = strsep(&rest, seps);
        if (str_vector_push_back(v, field) < 0)
            return -1;
        fields++;
    }
    return str_vector_reserve(v);
}

int str_split_inplace(char *s, const char *seps, str_vector *v)
{
    return str_split_inplace_n(s, seps, 0, v);
}

int str_split_n(const char *s, const char *seps, int max_count, str_vector *v)
{
    PL_CHECK(s && seps && v, -1);
    size_t need = strlen(s) + 1;
    if (v->split_buf && v->split_size >= need && v->split_buf != s) {
        str_safecopy(v->split_buf, v->split_size, s);
    } else if (v->split_buf != s) {
        char *copy = os_strdup(s);
        if (!copy)
            return -1;
        vector_forget_split_buf(v);
        os_free(v->split_buf);
        v->split_buf = copy;
        v->split_size = need;
    }
    return str_split_inplace_n(v->split_buf, seps, max_count, v);
}

int str_split(const char *s, const char *seps, str_vector *v)
{
    return str_split_n(s, seps, 0, v);
}

int str_split_esape(const char *s, const char *seps, const char *quotes, str_vector *v)
{
    PL_CHECK(s && seps && v, -1);
    char *copy = os_strdup(s);
    if (!copy)
        return -1;
    vector_forget_split_buf(v);
    os_free(v->split_buf);
    v->split_buf = copy;
    v->split_size = strlen(s) + 1;

    if (!quotes || !*quotes || !strpbrk(copy, quotes))
        return str_split_inplace(copy, seps, v);

    // A quote is closed only by the character that opened it, so the other
    // quote characters inside it are ordinary text.
    char open = 0;
    for (const char *p = copy; *p; p++) {
        if (open) {
            if (*p == open)
                open = 0;
        } else if (strchr(quotes, *p)) {
            open = *p;
        }
    }
    if (open) {
        LOGE("syntax error\n");
        return -1;
    }

    char *field = copy;
    for (char *p = copy; *p; p++) {
        if (open) {
            if (*p == open)
                open = 0;
        } else if (strchr(quotes, *p)) {
            open = *p;
        } else if (strchr(seps, *p)) {
            *p = '\0';
            if (str_vector_push_back(v, field) < 0)
                return -1;
            field = p + 1;
        }
    }
    if (*field && str_vector_push_back(v, field) < 0)
        return -1;
    return str_vector_reserve(v);
}

int str_vector_split_zz(const char *zz, size_t bound, str_vector *v)
{
    PL_CHECK(zz && v, -1);
    vector_drop_items(v, 0);
    bool unbounded = bound == (size_t)-1 || bound == 0xFFFFFFFFu;
    size_t off = 0;
    while (unbounded || off < bound) {
        const char *p = zz + off;
        size_t n = unbounded ? strlen(p) : os_strnlen(p, bound - off);
        // A string whose NUL lies beyond the bound is not part of the list.
        if (n == 0 || (!unbounded && n == bound - off))
            break;
        if (str_vector_push_back(v, p) < 0)
            return -1;
        off += n + 1;
    }
    return str_vector_reserve(v);
}

// ---- str_array ----------------------------------------------------------------

str_array *str_array_new(int capacity, int flags)
{
    PL_CHECK_TXT(capacity >= 1, "capacity>=1", nullptr);
    str_array *a = (str_array *)os_zalloc(sizeof *a);
    if (!a)
        return nullptr;
    a->items = (char **)os_calloc((size_t)capacity + 1, sizeof(char *));
    if (!a->items) {
        os_free(a);
        return nullptr;
    }
    if (!(flags & SV_F_KINDS))
        flags |= SV_F_KIND_PTR;
    a->capacity = capacity;
    a->flags = flags;
    return a;
}

int str_array_push(str_array *a, const char *s)
{
    PL_CHECK(a != NULL, -1);
    // A NULL item would pass for the terminator.
    PL_CHECK_TXT(s != NULL, "str!=NULL", -1);
    if (a->count >= a->capacity) {
        int factor = a->count < 64001 ? 4 : 2;
        if (a->capacity > (INT32_MAX - 1) / factor)
            return -1;
        int cap = a->capacity * factor;
        // One slot more than the capacity, and the grown slots zeroed, so the
        // array stays NULL-terminated after every growth.
        char **items = (char **)os_realloc(a->items, ((size_t)cap + 1) * sizeof(char *));
        if (!items)
            return -1;
        memset(items + a->count, 0, ((size_t)cap + 1 - (size_t)a->count) * sizeof(char *));
        a->items = items;
        a->capacity = cap;
    }
    char *item = (char *)s;
    if (a->flags & SV_F_COPY) {
        item = os_strdup(s);
        if (!item)
            return -1;
    }
    a->items[a->count++] = item;
    a->items[a->count] = nullptr;
    return 0;
}

int str_array_truncate(str_array *a, int n)
{
    PL_CHECK(a != NULL && n >= 0, -1);
    for (int i = n; i < a->count; i++) {
        if (a->flags & SV_F_COPY)
            os_free(a->items[i]);
        a->items[i] = nullptr;
    }
    if (n < a->count)
        a->count = n;
    return 0;
}

void str_array_free(str_array *a)
{
    if (!a)
        return;
    str_array_truncate(a, 0);
    os_free(a->items);
    os_free(a);
}

int str_array_sort(str_array *a)
{
    PL_CHECK(a != NULL, -1);
    return items_sort(a->items, a->count, a->flags);
}

int str_array_uniq(str_array *a)
{
    PL_CHECK(a != NULL, -1);
    return str_array_truncate(a, items_unique(a->items, a->count, a->flags));
}

str_array *str_array_split(const char *s, const char *seps)
{
    PL_CHECK(s && seps, nullptr);
    str_array *a = str_array_new(16, SV_F_COPY);
    if (!a)
        return nullptr;
    const char *p = s;
    for (;;) {
        size_t n = strcspn(p, seps);
        char *field = os_strndup(p, n);
        int rc = field ? str_array_push(a, field) : -1;
        os_free(field);
        if (rc < 0) {
            str_array_free(a);
            return nullptr;
        }
        if (p[n] == '\0')
            break;
        p += n + 1;
    }
    return a;
}
