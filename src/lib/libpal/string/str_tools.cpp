#include "libpal/string/str_tools.h"

#include <ctype.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_tools"

static inline unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

static inline bool is_alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ---- Wildcards --------------------------------------------------------------

// Matches the pattern [pat, pend) against the whole text; reading at pend
// gives the terminating NUL, so list items need no copy.
static int glob_imp(const char *pat, const char *pend, const char *str, int icase, int dbg)
{
    auto P = [pend](const char *p) -> unsigned char { return p < pend ? (unsigned char)*p : 0; };
    const char *back_pat = nullptr;
    const char *back_str = nullptr;

    for (;;) {
        unsigned char c = (unsigned char)*str++;
        unsigned char d = P(pat);
        pat++;
        bool literal = false;

        switch (d) {
        case '?':
            if (c == '\0') {
                if (dbg)
                    LOGV("Wildcard: anything but nul");
                return 0;
            }
            continue;
        case '*':
            if (P(pat) == '\0')
                return 1;
            back_pat = pat;
            back_str = --str;
            continue;
        case '[': {
            const char *cls = pat;
            bool inverted = P(cls) == '!';
            if (inverted)
                cls++;
            unsigned char cc = icase ? lower(c) : c;
            bool match = false;
            bool closed = false;
            // The first member is taken before any ']' test.
            unsigned char a = P(cls);
            cls++;
            while (a != '\0') {
                unsigned char b = a;
                if (P(cls) == '-' && P(cls + 1) != ']' && P(cls + 1) != '\0') {
                    b = P(cls + 1);
                    cls += 2;
                }
                if (icase) {
                    a = lower(a);
                    b = lower(b);
                }
                if (a <= cc && cc <= b)
                    match = true;
                a = P(cls);
                cls++;
                if (a == ']') {
                    closed = true;
                    break;
                }
            }
            if (!closed) {
                literal = true; // an unclosed '[' is an ordinary character
                break;
            }
            if (c == '\0') {
                if (dbg)
                    LOGV("Character class: No possible match");
                return 0;
            }
            if (match != inverted) {
                pat = cls;
                continue;
            }
            goto backtrack;
        }
        case '\\':
            // A trailing backslash stands for itself.
            if (P(pat) != '\0') {
                d = P(pat);
                pat++;
            }
            literal = true;
            break;
        default:
            literal = true;
            break;
        }

        if (literal) {
            unsigned char x = icase ? lower(c) : c;
            unsigned char y = icase ? lower(d) : d;
            if (x == y) {
                if (d == '\0')
                    return 1;
                continue;
            }
        }
    backtrack:
        if (c == '\0' || !back_pat) {
            if (dbg)
                LOGV("d=[%c] c=[%c] back_pat=%d return false", d ? d : ' ', c ? c : ' ',
                     back_pat != nullptr);
            return 0;
        }
        pat = back_pat;
        str = ++back_str;
    }
}

int pl_glob_match(const char *pattern, const char *text, int icase, int debug)
{
    PL_CHECK(pattern && text, 0);
    return glob_imp(pattern, pattern + strlen(pattern), text, icase, debug);
}

int pl_glob_match_list(const char *text, const char *patterns, int icase, int debug)
{
    PL_CHECK(patterns && text, 0);
    const char *p = patterns;
    for (;;) {
        const char *e = strchr(p, '|');
        if (!e)
            e = p + strlen(p);
        if (glob_imp(p, e, text, icase, debug))
            return 1;
        if (*e == '\0')
            return 0;
        p = e + 1;
    }
}

int pl_glob_match_list_case(const char *text, const char *patterns)
{
    return pl_glob_match_list(text, patterns, 0, 0);
}

int pl_glob_match_list_icase(const char *text, const char *patterns)
{
    return pl_glob_match_list(text, patterns, 1, 0);
}

int pl_glob_match_list_case_dbg(const char *text, const char *patterns)
{
    return pl_glob_match_list(text, patterns, 0, 1);
}

int pl_glob_match_list_icase_dbg(const char *text, const char *patterns)
{
    return pl_glob_match_list(text, patterns, 1, 1);
}

// ---- Versions ---------------------------------------------------------------

uint64_t str_version_parse(const char *s)
{
    PL_CHECK_TXT(s != NULL, "s!=NULL", 0);
    if (str_chr_count(s, '.') > 3)
        return 0;
    uint64_t value = 0;
    int shift = 48;
    const char *p = s;
    for (int i = 0; i < 4; i++, shift -= 16) {
        const char *e = strchr(p, '.');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        char part[64];
        // A part too long for a 32-bit number reads as 0 as str_atoi would.
        int v = 0;
        if (n < sizeof part) {
            memcpy(part, p, n);
            part[n] = '\0';
            v = str_atoi(part);
        }
        if (i == 0 && v == 0)
            return 0;
        value |= (uint64_t)(uint32_t)v << shift;
        if (!e)
            break;
        p = e + 1;
    }
    return value;
}

int str_version_cmp(const char *a, const char *b)
{
    uint64_t va = str_version_parse(a);
    uint64_t vb = str_version_parse(b);
    if (va == vb)
        return 0;
    return va > vb ? 1 : -1;
}

// ---- Trimming and deleting --------------------------------------------------

static bool trims(unsigned char ch, int (*is_class)(int), int c)
{
    if (ch >= 0x80)
        return false;
    return (is_class && is_class(ch)) || ch == (unsigned char)c;
}

char *str_trim_imp(char *s, int (*is_class)(int), int c)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    while (len > 0 && trims((unsigned char)s[len - 1], is_class, c))
        len--;
    s[len] = '\0';
    size_t start = 0;
    while (start < len && trims((unsigned char)s[start], is_class, c))
        start++;
    if (start)
        memmove(s, s + start, len - start + 1);
    return s;
}

static int is_space_cls(int c)
{
    return str_is_space_chr(c);
}

static int is_quote_cls(int c)
{
    return str_is_quote_chr(c);
}

char *str_trim(char *s)
{
    return str_trim_imp(s, is_space_cls, 0);
}

char *str_trim_quotes(char *s)
{
    return str_trim_imp(s, is_quote_cls, 0);
}

char *str_trim_chr(char *s, int c)
{
    return str_trim_imp(s, nullptr, c);
}

char *str_rtrim_set(char *s, const char *set)
{
    if (!s || !set)
        return s;
    size_t len = strlen(s);
    while (len > 0 && (unsigned char)s[len - 1] < 0x80 && strchr(set, s[len - 1]))
        len--;
    s[len] = '\0';
    return s;
}

char *str_rtrim_blank(char *s)
{
    return str_rtrim_set(s, " \t\v\f");
}

char *str_rtrim_chr(char *s, int c)
{
    if (!s || c == '\0')
        return s;
    size_t len = strlen(s);
    while (len > 0 && s[len - 1] == (char)c)
        len--;
    s[len] = '\0';
    return s;
}

char *str_del_chr_set(char *s, const char *set)
{
    if (!s || !set)
        return s;
    char *w = s;
    for (char *r = s; *r; r++) {
        if (!strchr(set, *r))
            *w++ = *r;
    }
    *w = '\0';
    return s;
}

char *str_del_chr(char *s, int c)
{
    if (!s || c == '\0')
        return s;
    char *w = s;
    for (char *r = s; *r; r++) {
        if (*r != (char)c)
            *w++ = *r;
    }
    *w = '\0';
    return s;
}

char *str_del_chr_list(char *s, const char *set)
{
    if (!s || !set)
        return s;
    for (const char *c = set; *c; c++)
        str_del_chr(s, (unsigned char)*c);
    return s;
}

char *str_rdelchar(char *s, int c)
{
    PL_CHECK_FATAL_TXT(s != NULL, "str!=NULL");
    char *p = strrchr(s, c);
    if (p && *p)
        memmove(p, p + 1, strlen(p + 1) + 1);
    return s;
}

char *str_squeeze_chr(char *s, int c)
{
    if (!s || c == '\0')
        return s;
    char *w = s;
    for (char *r = s; *r; r++) {
        if (*r == (char)c && w > s && w[-1] == (char)c)
            continue;
        *w++ = *r;
    }
    *w = '\0';
    return s;
}

char *str_strip_ends(char *s)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    if (len < 3) {
        s[0] = '\0';
        return s;
    }
    memmove(s, s + 1, len - 2);
    s[len - 2] = '\0';
    return s;
}

char *str_unwrap(char *s, int open, int close)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    if (len >= 2 && s[0] == (char)open && s[len - 1] == (char)close)
        str_strip_ends(s);
    return s;
}

char *str_del_suffix(char *s, const char *suffix)
{
    if (!s || !suffix)
        return s;
    size_t len = strlen(s), n = strlen(suffix);
    if (n <= len && memcmp(s + len - n, suffix, n) == 0)
        s[len - n] = '\0';
    return s;
}

char *str_del_range(char *s, size_t pos, size_t n)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    if (pos >= len)
        return s;
    if (n > len - pos)
        n = len - pos;
    memmove(s + pos, s + pos + n, len - pos - n + 1);
    return s;
}

char *str_del_range_to(char *out, const char *s, size_t pos, size_t n)
{
    PL_CHECK(out && s, out);
    size_t len = strlen(s);
    if (pos > len)
        pos = len;
    if (n > len - pos)
        n = len - pos;
    memmove(out, s, pos);
    memmove(out + pos, s + pos + n, len - pos - n);
    out[len - n] = '\0';
    return out;
}

int str_del_substr(char *s, const char *sub)
{
    if (!s || !sub)
        return 0;
    if (*sub == '\0')
        return 1;
    char *p = strstr(s, sub);
    if (!p)
        return 0;
    size_t n = strlen(sub);
    memmove(p, p + n, strlen(p + n) + 1);
    return 1;
}

char *str_reverse(char *s)
{
    if (!s)
        return s;
    size_t len = strlen(s);
    for (size_t i = 0; i < len / 2; i++) {
        char t = s[i];
        s[i] = s[len - 1 - i];
        s[len - 1 - i] = t;
    }
    return s;
}

char *str_tolower(char *s)
{
    for (char *p = s; p && *p; p++)
        *p = (char)lower((unsigned char)*p);
    return s;
}

char *str_toupper(char *s)
{
    for (char *p = s; p && *p; p++) {
        if (*p >= 'a' && *p <= 'z')
            *p = (char)(*p - 32);
    }
    return s;
}

char *str_wipe(char *s)
{
    if (s)
        memset(s, 0, strlen(s));
    return s;
}

char *str_rejoin(char *s, const char *seps)
{
    if (!s || !seps || !*seps)
        return s;
    size_t len = strlen(s), slen = strlen(seps);
    char *out = (char *)os_malloc(len + 1);
    if (!out)
        return s;
    size_t o = 0;
    bool fits = true;
    for (const char *p = s; fits;) {
        size_t n = strcspn(p, seps);
        if (o + n > len) {
            fits = false;
            break;
        }
        memcpy(out + o, p, n);
        o += n;
        if (p[n] == '\0')
            break;
        if (o + slen > len) {
            fits = false;
            break;
        }
        memcpy(out + o, seps, slen);
        o += slen;
        p += n + 1;
    }
    if (fits) {
        out[o] = '\0';
        memcpy(s, out, o + 1);
    }
    os_free(out);
    return s;
}

// ---- Replacing --------------------------------------------------------------

char *str_replace_imp(const char *s, const char *old_s, const char *new_s, size_t max_count,
                      char *out, size_t out_size)
{
    PL_CHECK_TXT(s && old_s && new_s, "str&&old&&new", nullptr);
    // An empty old text would occur everywhere: the count would never end.
    PL_CHECK_TXT(*old_s != '\0', "old[0]!='\\0'", nullptr);
    size_t len = strlen(s), olen = strlen(old_s), nlen = strlen(new_s);

    size_t count = 0;
    for (const char *p = s; (max_count == 0 || count < max_count) && (p = strstr(p, old_s)); p += olen)
        count++;
    // Each occurrence takes olen bytes of the text, so count * olen <= len.
    size_t need = len - count * olen;
    if (nlen && count > (SIZE_MAX - need - 1) / nlen)
        return nullptr;
    need += count * nlen;

    char *dst = out;
    if (!dst) {
        dst = (char *)os_malloc(need + 1);
        if (!dst)
            return nullptr;
    } else if (need + 1 > out_size) {
        return nullptr;
    }
    char *w = dst;
    const char *p = s;
    for (size_t i = 0; i < count; i++) {
        const char *q = strstr(p, old_s);
        memcpy(w, p, (size_t)(q - p));
        w += q - p;
        memcpy(w, new_s, nlen);
        w += nlen;
        p = q + olen;
    }
    memcpy(w, p, strlen(p) + 1);
    return dst;
}

char *str_replace_all(const char *s, const char *old_s, const char *new_s)
{
    return str_replace_imp(s, old_s, new_s, 0, nullptr, 0);
}

char *str_replace_buf(const char *s, const char *old_s, const char *new_s, char *out, size_t size)
{
    PL_CHECK(out != NULL, nullptr);
    return str_replace_imp(s, old_s, new_s, 0, out, size);
}

char *str_replace_chr(char *s, int a, int b)
{
    return str_replace_chr_n(s, 0, a, b);
}

char *str_replace_chr_n(char *s, size_t n, int a, int b)
{
    if (!s || a == '\0')
        return s;
    size_t done = 0;
    for (char *p = s; *p && (n == 0 || done < n); p++) {
        if (*p == (char)a) {
            *p = (char)b;
            done++;
            if (b == '\0')
                break; // the text ends here now
        }
    }
    return s;
}

wchar_t *str_wreplace_chr(wchar_t *s, wchar_t a, wchar_t b)
{
    static_assert(sizeof(wchar_t) == 4, "wide texts are 32-bit characters");
    if (!s || a == 0)
        return s;
    for (wchar_t *p = s; *p; p++) {
        if (*p == a) {
            *p = b;
            if (b == 0)
                break;
        }
    }
    return s;
}

char *str_set_last_chr(char *s, int c)
{
    if (s && *s)
        s[strlen(s) - 1] = (char)c;
    return s;
}

int str_add_chr_not_exist_tail(char *buf, size_t size, int c)
{
    PL_CHECK_TXT(buf != NULL && size >= 2, "len+1 <= slen || slen >= 2", -1);
    size_t len = os_strnlen(buf, size);
    if (len == size) {
        // Not terminated inside its buffer: keep what fits.
        len = size - 1;
        buf[len] = '\0';
    }
    if (len == 0) {
        buf[0] = (char)c;
        buf[1] = '\0';
        return 0;
    }
    if (buf[len - 1] == (char)c)
        return 0;
    if (len + 1 >= size) {
        buf[len - 1] = (char)c;
        return 0;
    }
    buf[len] = (char)c;
    buf[len + 1] = '\0';
    return 0;
}

int str_prepend(char *buf, size_t size, const char *prefix)
{
    PL_CHECK(buf && prefix && size > 0, -1);
    size_t len = os_strnlen(buf, size);
    if (len == size)
        len = size - 1;
    char *rest = (char *)os_memdup(buf, len + 1);
    if (!rest)
        return -1;
    rest[len] = '\0';
    int rc = str_safecopy(buf, size, prefix);
    if (rc == 0)
        rc = str_safecat(buf, size, rest);
    os_free(rest);
    return rc;
}

// ---- Tests and searches -----------------------------------------------------

int str_has_prefix(const char *s, const char *prefix)
{
    if (!s || !prefix)
        return 0;
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

int str_has_suffix(const char *s, const char *suffix)
{
    if (!s || !suffix)
        return 0;
    size_t len = strlen(s), n = strlen(suffix);
    return n <= len && memcmp(s + len - n, suffix, n) == 0;
}

static bool eq_icase(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (lower((unsigned char)a[i]) != lower((unsigned char)b[i]))
            return false;
    }
    return true;
}

int str_has_prefix_icase(const char *s, const char *prefix)
{
    if (!s || !prefix)
        return 0;
    size_t len = strlen(s), n = strlen(prefix);
    return n <= len && eq_icase(s, prefix, n);
}

int str_has_suffix_icase(const char *s, const char *suffix)
{
    if (!s || !suffix)
        return 0;
    size_t len = strlen(s), n = strlen(suffix);
    return n <= len && eq_icase(s + len - n, suffix, n);
}

int str_is_wrapped(const char *s, int first, int last)
{
    if (!s)
        return 0;
    size_t len = strlen(s);
    return len >= 2 && s[0] == (char)first && s[len - 1] == (char)last;
}

int str_is_all_chr(const char *s, int c)
{
    if (!s || !*s)
        return 0;
    for (; *s; s++) {
        if (*s != (char)c)
            return 0;
    }
    return 1;
}

int str_is_digits(const char *s)
{
    if (!s)
        return 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9')
            return 0;
    }
    return 1;
}

int str_is_ipv6_like(const char *s)
{
    return s && str_chr_count(s, ':') >= 2;
}

char *str_istr(const char *s, const char *sub)
{
    PL_CHECK_FATAL_TXT(s != NULL, "pstr!=NULL");
    PL_CHECK_FATAL_TXT(sub != NULL, "psubstr!=NULL");
    size_t n = strlen(sub);
    for (const char *p = s;; p++) {
        if (eq_icase(p, sub, n))
            return (char *)p;
        if (*p == '\0')
            return nullptr;
    }
}

char *str_rstr(const char *s, const char *sub)
{
    PL_CHECK_FATAL_TXT(s != NULL, "dst");
    PL_CHECK_FATAL_TXT(sub != NULL, "src");
    size_t len = strlen(s), n = strlen(sub);
    if (n > len)
        return nullptr;
    for (size_t i = len - n + 1; i-- > 0;) {
        if (memcmp(s + i, sub, n) == 0)
            return (char *)s + i;
    }
    return nullptr;
}

char *str_find_word_imp(const char *s, const char *word, const char **next, int icase)
{
    if (!s || !word || !*word)
        return nullptr;
    size_t n = strlen(word);
    const char *p = s;
    while (*p) {
        const char *hit = icase ? str_istr(p, word) : strstr(p, word);
        if (!hit)
            break;
        bool left_ok = hit == s || !is_alnum((unsigned char)hit[-1]);
        bool right_ok = !is_alnum((unsigned char)hit[n]);
        p = hit + 1;
        if (left_ok && right_ok) {
            if (next)
                *next = hit + n;
            return (char *)hit;
        }
    }
    if (next)
        *next = nullptr;
    return nullptr;
}

char *str_find_word(const char *s, const char *word)
{
    return str_find_word_imp(s, word, nullptr, 0);
}

char *str_find_word_icase(const char *s, const char *word)
{
    return str_find_word_imp(s, word, nullptr, 1);
}

char *str_chr_set(const char *s, const char *set)
{
    if (!s || !set)
        return nullptr;
    for (const char *c = set; *c; c++) {
        const char *p = strchr(s, *c);
        if (p)
            return (char *)p;
    }
    return nullptr;
}

char *str_rchr_set(const char *s, const char *set)
{
    if (!s || !set)
        return nullptr;
    for (size_t i = strlen(s); i-- > 0;) {
        if (strchr(set, s[i]))
            return (char *)s + i;
    }
    return nullptr;
}

char *str_chr_nth(const char *s, int c, int n)
{
    if (!s || n < 1)
        return nullptr;
    for (const char *p = s; *p; p++) {
        if (*p == (char)c && --n == 0)
            return (char *)p;
    }
    return nullptr;
}

int str_chr_count(const char *s, int c)
{
    int n = 0;
    for (const char *p = s; p && *p; p++)
        n += *p == (char)c;
    return n;
}

int str_chr_set_count(const char *s, const char *set)
{
    if (!set)
        return 0;
    int n = 0;
    for (const char *p = s; p && *p; p++)
        n += strchr(set, *p) != nullptr;
    return n;
}

int str_in_list(const char *s, const char *list, int sep)
{
    if (!s || !list)
        return -1;
    size_t n = strlen(s);
    const char *p = list;
    for (;;) {
        const char *e = strchr(p, sep);
        size_t len = e ? (size_t)(e - p) : strlen(p);
        if (len == n && memcmp(p, s, n) == 0)
            return 0;
        if (!e || sep == '\0')
            return -1;
        p = e + 1;
    }
}

char *str_skip_bom(const char *s)
{
    if (s && (unsigned char)s[0] == 0xEF && (unsigned char)s[1] == 0xBB && (unsigned char)s[2] == 0xBF)
        return (char *)s + 3;
    return (char *)s;
}

char *str_skip_word(const char *s)
{
    if (!s)
        return nullptr;
    while (*s && !str_is_space_chr((unsigned char)*s))
        s++;
    return (char *)s;
}

int str_is_space_chr(int c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

int str_is_quote_chr(int c)
{
    return c == '\'' || c == '"';
}

// ---- Texts and tokens -------------------------------------------------------

char *str_get_head(const char *info, char *buf, size_t size)
{
    PL_CHECK_FATAL_TXT(info != NULL, "info!=NULL");
    PL_CHECK_FATAL_TXT(buf != NULL, "buf!=NULL");
    PL_CHECK_FATAL_TXT(size > 0, "blen>0");
    size_t j = 0;
    for (size_t i = 0; info[i] && i < size - 1; i++) {
        if (info[i] != '\r' && info[i] != '\n')
            buf[j++] = info[i];
    }
    buf[j] = '\0';
    return buf;
}

const char *str_ctok(const char *s, const char *seps, char *buf, size_t size)
{
    PL_CHECK(s && seps && buf && size > 0, nullptr);
    size_t n = strcspn(s, seps);
    if (n + 1 > size) {
        char head[64];
        LOGE("need_len=%d req_len=%d head=[%s]\n", (int)(n + 1), (int)size,
             str_get_head(s, head, sizeof head));
        pl_dump_stack();
        buf[0] = '\0';
        return nullptr;
    }
    memcpy(buf, s, n);
    buf[n] = '\0';
    return s + n;
}

char *str_concat_new(const char *a, const char *b)
{
    if (!a)
        return nullptr;
    if (!b)
        return os_strdup(a);
    size_t la = strlen(a), lb = strlen(b);
    char *r = (char *)os_malloc(la + lb + 1);
    if (!r)
        return nullptr;
    memcpy(r, a, la);
    memcpy(r + la, b, lb + 1);
    return r;
}

char *str_dup_add_chr(const char *s, int c)
{
    if (!s || c == '\0')
        return nullptr;
    size_t len = strlen(s);
    char *r = (char *)os_malloc(len + 2);
    if (!r)
        return nullptr;
    memcpy(r, s, len);
    r[len] = (char)c;
    r[len + 1] = '\0';
    return r;
}

void str_cmp_show_dbg(const char *a, const char *b)
{
    if (!a || !b)
        return;
    for (size_t i = 0; a[i] && b[i]; i++) {
        if (a[i] != b[i])
            LOGD("off=%u %c=%c\n", (unsigned)i, a[i], b[i]);
    }
}

// ---- zz lists -----------------------------------------------------------------

int str_split_zz(const char *list, const char **ptrs, int max_count, size_t *total_size)
{
    PL_CHECK_FATAL_TXT(list != NULL, "str!=NULL");
    bool limited = ptrs != nullptr || max_count > 0;
    int n = 0;
    const char *p = list;
    while (*p) {
        if (limited && n >= max_count) {
            LOGE("[%s] error: more '0' sep, max_sep=%d\n", list, max_count);
            pl_dump_stack();
            return -1;
        }
        if (ptrs)
            ptrs[n] = p;
        n++;
        p += strlen(p) + 1;
    }
    if (total_size)
        *total_size = (size_t)(p - list) + 1;
    return n;
}

char *str_zz_dup(const char *list, int max_count)
{
    if (!list)
        return nullptr;
    size_t size = 0;
    if (str_split_zz(list, nullptr, max_count, &size) < 0)
        return nullptr;
    return (char *)os_memdup(list, size);
}

long str_zz_end(const char *list, size_t max_len)
{
    if (!list)
        return -1;
    if (max_len == 0)
        max_len = 65536;
    for (size_t i = 0; i + 1 < max_len; i++) {
        if (list[i] == '\0' && list[i + 1] == '\0')
            return (long)i;
    }
    return -1;
}

int str_zz_find(const char *list, const char *s)
{
    if (!list || !s)
        return -1;
    int i = 0;
    for (const char *p = list; *p; p += strlen(p) + 1, i++) {
        if (strcmp(p, s) == 0)
            return i;
    }
    return -1;
}
