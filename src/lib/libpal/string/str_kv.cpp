#include "libpal/string/str_kv.h"

#include <stdio.h>
#include <string.h>

#include "libpal/basic/code_table.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_kv"

static const code_table_t query_modes[] = {
    {KV_SET_ALWAYS, "set_always"},
    {KV_SET_NOT_EXIST, "set_not_exist"},
    {KV_SET_EXIST, "set_exist"},
    {KV_DEL_EXIST, "del_exist"},
};

const char *url_query_mode_str(int code)
{
    return code_to_str(code, query_modes, sizeof query_modes / sizeof query_modes[0]);
}

namespace {

// A byte range of a text.
struct span {
    const char *p;
    size_t n;

    bool equals(const char *s) const { return s && strlen(s) == n && memcmp(p, s, n) == 0; }
    span trimmed() const
    {
        span t = *this;
        while (t.n && str_is_space_chr((unsigned char)t.p[0])) {
            t.p++;
            t.n--;
        }
        while (t.n && str_is_space_chr((unsigned char)t.p[t.n - 1]))
            t.n--;
        return t;
    }
    char *dup() const { return os_strndup(p, n); }
};

bool is_sep(char c, const char *seps)
{
    return c && strchr(seps, c);
}

// The k-th token of [p, end) as strtok cuts it (runs of separators skipped).
bool token_at(const char *p, const char *end, const char *seps, int k, span *out)
{
    if (k < 0)
        return false;
    for (int i = 0;; i++) {
        while (p < end && is_sep(*p, seps))
            p++;
        if (p >= end)
            return false;
        const char *s = p;
        while (p < end && !is_sep(*p, seps))
            p++;
        if (i == k) {
            *out = {s, (size_t)(p - s)};
            return true;
        }
    }
}

// Calls fn(line span) for every line of the text until fn answers true.
template <typename F> bool each_line(const char *text, F fn)
{
    for (const char *p = text;;) {
        const char *e = strchr(p, '\n');
        span line{p, e ? (size_t)(e - p) : strlen(p)};
        if (fn(line))
            return true;
        if (!e)
            return false;
        p = e + 1;
    }
}

// The key/value loop of str_kv_get (by_value false) and str_kv_get_key (by
// value true): fields are read through a bounded working buffer; a field
// without the key separator is skipped.
int kv_scan(const char *text, const char *seps, int ksep, const char *want, bool by_value, char *out,
            size_t size)
{
    PL_CHECK(text && seps && want && out && size > 0, -1);
    char field[KV_FIELD_SIZE];
    for (const char *p = text;;) {
        const char *end = str_ctok(p, seps, field, sizeof field);
        if (!end)
            return -1;
        char *ks = field[0] ? strchr(field, ksep) : nullptr;
        if (ks) {
            *ks = '\0';
            char *k = str_trim(field);
            char *v = str_trim(ks + 1);
            if (strcmp(by_value ? v : k, want) == 0)
                return str_safecopy(out, size, by_value ? k : v) == 0 ? 0 : -1;
        }
        if (!*end)
            return -1;
        p = end + 1;
    }
}

// Copies a finished text into the caller's buffer only when it fits whole.
int store_whole(str_buf *b, char *dst, size_t size)
{
    const char *s = b->data ? b->data : "";
    if (b->len + 1 > size) {
        LOGE("need_size=%d buf_size=%u\n", (int)(b->len + 1), (unsigned)size);
        pl_dump_stack();
        return -1;
    }
    memcpy(dst, s, b->len + 1);
    return 0;
}

} // namespace

// ---- substrings and fields ----

char *str_substr_buf(const char *text, size_t start, size_t length, char *buf, size_t size)
{
    PL_CHECK_FATAL_TXT(length > 0, "length > 0");
    PL_CHECK_FATAL_TXT(text != NULL, "srcstr != NULL");
    PL_CHECK(buf != NULL && size >= 1, buf);
    buf[0] = '\0';
    size_t len = strlen(text);
    if (start >= len)
        return buf;
    size_t n = len - start;
    if (n > length)
        n = length;
    if (n > size - 1)
        n = size - 1;
    memcpy(buf, text + start, n);
    buf[n] = '\0';
    return buf;
}

char *str_substr(const char *text, size_t start, size_t length)
{
    PL_CHECK_FATAL_TXT(length > 0, "length > 0");
    PL_CHECK_FATAL_TXT(text != NULL, "srcstr != NULL");
    size_t len = strlen(text);
    if (start >= len)
        return nullptr;
    size_t n = len - start;
    return os_strndup(text + start, n < length ? n : length);
}

char *str_get_sep_max_substr_buf(const char *text, int sep, char *buf, size_t size)
{
    PL_CHECK_FATAL_TXT(size >= 2, "blen>=2");
    PL_CHECK(text != NULL && buf != NULL, buf);
    size_t len = strlen(text);
    if (len < size) {
        memcpy(buf, text, len + 1);
        return buf;
    }
    size_t n = size - 1;
    const char *cut = (const char *)memrchr(text, sep, n);
    if (cut)
        n = (size_t)(cut - text);
    memcpy(buf, text, n);
    buf[n] = '\0';
    return buf;
}

char *str_get_field(char *text, const char *seps, int n)
{
    if (!text || !seps || n < 0)
        return nullptr;
    char *save = nullptr;
    char *tok = strtok_r(text, seps, &save);
    for (int i = 0; tok && i < n; i++)
        tok = strtok_r(nullptr, seps, &save);
    return tok;
}

char *str_get_field_dup(const char *text, const char *seps, int n)
{
    if (!text || !seps)
        return nullptr;
    span f;
    return token_at(text, text + strlen(text), seps, n, &f) ? f.dup() : nullptr;
}

char *str_get_field_buf(const char *text, const char *seps, int n, char *buf, size_t size)
{
    if (!text || !seps || !buf || size == 0 || n < 0)
        return NULL;
    const char *p = text;
    for (int k = 0; k < n; k++) {
        p = strpbrk(p, seps);
        if (!p)
            return NULL;
        p++;
    }
    size_t len = strcspn(p, seps);
    if (len + 1 > size)
        return NULL;
    memcpy(buf, p, len);
    buf[len] = '\0';
    return buf;
}

int str_split_kv(const char *text, const char *seps, char *key, size_t key_size, char *val,
                 size_t val_size)
{
    if (!str_get_field_buf(text, seps, 0, key, key_size) ||
        !str_get_field_buf(text, seps, 1, val, val_size))
        return -1;
    return 0;
}

char *str_lines_get_field(const char *text, const char *seps, const char *wanted, int m, int n)
{
    if (!text || !seps || !wanted)
        return nullptr;
    char *found = nullptr;
    each_line(text, [&](span line) {
        span fm, fn;
        if (!token_at(line.p, line.p + line.n, seps, m, &fm) || !fm.equals(wanted))
            return false;
        if (token_at(line.p, line.p + line.n, seps, n, &fn))
            found = fn.trimmed().dup();
        return true;
    });
    return found;
}

char *str_lines_find_field(const char *text, const char *sub, const char *seps, int n)
{
    if (!text || !sub || !seps)
        return nullptr;
    size_t sublen = strlen(sub);
    char *found = nullptr;
    each_line(text, [&](span line) {
        if (!memmem(line.p, line.n, sub, sublen))
            return false;
        span f;
        if (token_at(line.p, line.p + line.n, seps, n, &f))
            found = f.trimmed().dup();
        return true;
    });
    return found;
}

int str_to_bool(const char *text)
{
    if (!text)
        return -1;
    char word[16];
    if (str_safecopy(word, sizeof word, text) != 0)
        return -1;
    str_tolower(word);
    if (str_in_list(word, "true,t,yes,y,on,up,running,enabled,available", ',') == 0)
        return 1;
    if (str_in_list(word, "false,f,no,n,off,down,unused,disabled,unavailable", ',') == 0)
        return 0;
    return -1;
}

int str_tok_has(const char *text, const char *seps, const char *item)
{
    if (!text || !seps || !item)
        return -1;
    for (const char *p = text;;) {
        size_t n = strcspn(p, seps);
        span f = span{p, n}.trimmed();
        if (f.n && f.equals(item))
            return 0;
        if (!p[n])
            return -1;
        p += n + 1;
    }
}

// ---- key/value reading ----

int str_kv_get(const char *text, const char *seps, int ksep, const char *key, char *out, size_t size)
{
    return kv_scan(text, seps, ksep, key, false, out, size);
}

int str_kv_get_key(const char *text, const char *seps, int ksep, const char *value, char *out,
                   size_t size)
{
    return kv_scan(text, seps, ksep, value, true, out, size);
}

int str_kv_get_eq(const char *text, const char *seps, const char *key, char *out, size_t size)
{
    return str_kv_get(text, seps, '=', key, out, size);
}

int str_kv_get_lines(const char *text, const char *key, char *out, size_t size)
{
    return str_kv_get_eq(text, "\r\n", key, out, size);
}

int str_kv_get_unescape(const char *text, const char *key, char *out, size_t size)
{
    char raw[KV_FIELD_SIZE];
    if (str_kv_get_eq(text, "&", key, raw, sizeof raw) != 0)
        return -1;
    return str_unescape_url_args(raw, out, size);
}

int str_kv_get_bracket(const char *text, const char *key, char *out, size_t size)
{
    PL_CHECK(out != NULL && size > 0, -1);
    char raw[KV_FIELD_SIZE];
    if (str_kv_get_eq(text, "\n", key, raw, sizeof raw) != 0)
        return -1;
    char *open = strchr(raw, '[');
    char *close = open ? strrchr(open, ']') : nullptr;
    if (!close)
        return -1;
    *close = '\0';
    return str_safecopy(out, size, open + 1) == 0 ? 0 : -1;
}

int str_kv_get_unwrap(const char *text, const char *seps, int ksep, const char *key, char *out,
                      size_t size)
{
    if (str_kv_get(text, seps, ksep, key, out, size) != 0)
        return -1;
    if (str_is_wrapped(out, '\'', '\'') || str_is_wrapped(out, '"', '"') || str_is_wrapped(out, '[', ']'))
        str_strip_ends(out);
    return 0;
}

int str_kv_get_lines_unwrap(const char *text, const char *key, char *out, size_t size)
{
    return str_kv_get_unwrap(text, "\n", '=', key, out, size);
}

// ---- list editing ----

char *str_kv_add_escape(char *buf, size_t size, const char *key, const char *value)
{
    PL_CHECK(buf != NULL && size > 0 && key != NULL && value != NULL, buf);
    char *enc = str_escape_url_args_new(value);
    if (!enc)
        return buf;
    size_t len = os_strnlen(buf, size);
    size_t need = len + (len ? 1 : 0) + strlen(key) + 1 + strlen(enc) + 1;
    if (len >= size || need > size) {
        LOGE("need_size=%d buf_size=%u key=[%s]\n", (int)need, (unsigned)size, key);
        pl_dump_stack();
    } else {
        snprintf(buf + len, size - len, "%s%s=%s", len ? "&" : "", key, enc);
    }
    os_free(enc);
    return buf;
}

int str_kv_list_set(char *list, size_t size, const char *seps, int mode, const char *key,
                    const char *value)
{
    PL_CHECK(list != NULL && size > 0 && seps != NULL && key != NULL, -1);
    if (mode < KV_SET_ALWAYS || mode > KV_DEL_EXIST) {
        LOGE("invalid mode=%d\n", mode);
        return -1;
    }
    PL_CHECK(mode == KV_DEL_EXIST || value != NULL, -1);
    str_vector items;
    str_vector_init(&items, SV_F_SKIP_EMPTY);
    str_buf *out = str_buf_new();
    int rc = out && str_split(list, seps, &items) == 0 ? 0 : -1;
    const size_t klen = strlen(key);
    bool found = false;
    for (int i = 0; rc == 0 && i < items.count; i++) {
        const char *it = items.items[i];
        bool match = strncmp(it, key, klen) == 0 && it[klen] == '=';
        found = found || match;
        if (match && mode == KV_DEL_EXIST)
            continue;
        bool replace = match && (mode == KV_SET_ALWAYS || mode == KV_SET_EXIST);
        int n = replace ? str_buf_printf(out, "%s=%s%s", key, value, seps)
                        : str_buf_printf(out, "%s%s", it, seps);
        if (n < 0)
            rc = -1;
    }
    if (rc == 0 && !found && (mode == KV_SET_ALWAYS || mode == KV_SET_NOT_EXIST) &&
        str_buf_printf(out, "%s=%s%s", key, value, seps) < 0)
        rc = -1;
    if (rc == 0) {
        if (out->len)
            str_del_suffix(out->data, seps);
        out->len = strlen(out->data);
        // The list is rewritten only when the whole new list fits.
        rc = store_whole(out, list, size);
    }
    str_buf_free(out);
    str_vector_exit(&items);
    return rc;
}

int str_list_has(const char *list, const char *seps, const char *item)
{
    if (!list || !seps || !item)
        return 0;
    for (const char *p = list;;) {
        size_t n = strcspn(p, seps);
        if (span{p, n}.equals(item))
            return 1;
        if (!p[n])
            return 0;
        p += n + 1;
    }
}

int str_list_del(char *list, size_t size, const char *seps, const char *item)
{
    PL_CHECK(list != NULL && size > 0 && seps != NULL && seps[0] && item != NULL, -1);
    str_vector items;
    str_vector_init(&items, SV_F_SKIP_EMPTY | SV_F_UNIQ);
    str_buf *out = str_buf_new();
    int rc = out && str_split(list, seps, &items) == 0 ? 0 : -1;
    for (int i = 0; rc == 0 && i < items.count; i++) {
        if (strcmp(items.items[i], item) == 0)
            continue;
        int n = out->len ? str_buf_printf(out, "%c%s", seps[0], items.items[i])
                         : str_buf_append_str(out, items.items[i]);
        if (n < 0)
            rc = -1;
    }
    if (rc == 0)
        rc = store_whole(out, list, size);
    str_buf_free(out);
    str_vector_exit(&items);
    return rc;
}

int str_list_add(char *list, size_t size, const char *seps, const char *item)
{
    PL_CHECK(list != NULL && size > 0 && seps != NULL && seps[0] && item != NULL, -1);
    if (str_list_has(list, seps, item))
        return 0;
    size_t len = os_strnlen(list, size);
    size_t need = len + (len ? 1 : 0) + strlen(item) + 1;
    if (len >= size || need > size) {
        LOGE("need_size=%d buf_size=%u item=[%s]\n", (int)need, (unsigned)size, item);
        pl_dump_stack();
        return -1;
    }
    if (len)
        list[len++] = seps[0];
    memcpy(list + len, item, strlen(item) + 1);
    return 0;
}
