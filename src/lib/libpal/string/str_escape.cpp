#include "libpal/string/str_escape.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <array>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_escape"

namespace {

// ---- Percent-encoding ------------------------------------------------------

using byte_set = std::array<bool, 256>;

constexpr byte_set make_set(const char *printable, bool high)
{
    byte_set s{};
    for (int c = 0; c < 0x20; c++)
        s[c] = true;
    if (high) {
        for (int c = 0x7F; c < 0x100; c++)
            s[c] = true;
    }
    for (const char *p = printable; *p; p++)
        s[(unsigned char)*p] = true;
    return s;
}

constexpr std::array<byte_set, URI_ESC_MODES> uri_sets = {
    make_set(" #%?", true),
    make_set(" #%&+;=?", true),
    make_set(" !\"#$%&'()*+,/:;<=>?@[\\]^`{|}", true),
    make_set(" \"#%'", true),
    make_set(" \"'", true),
    make_set(" %", false),
    make_set(" %", false),
};

constexpr char hex_upper[] = "0123456789ABCDEF";

int hex_val(unsigned char c)
{
    return hex_chr_val_tab(c);
}

// ---- Record escaping -------------------------------------------------------

// One escaped piece of a byte: up to 6 characters.
struct piece {
    char s[8];
    size_t n;
};

piece json_piece(unsigned char c)
{
    piece p{};
    const char *named = nullptr;
    switch (c) {
    case '\b': named = "\\b"; break;
    case '\t': named = "\\t"; break;
    case '\n': named = "\\n"; break;
    case '\f': named = "\\f"; break;
    case '\r': named = "\\r"; break;
    case '\\': named = "\\\\"; break;
    case '"': named = "\\\""; break;
    default: break;
    }
    if (named) {
        p.n = strlen(named);
        memcpy(p.s, named, p.n);
    } else if (c < 0x20) {
        memcpy(p.s, "\\u00", 4);
        p.s[4] = hex_upper[c >> 4];
        p.s[5] = hex_upper[c & 15];
        p.n = 6;
    } else {
        p.s[0] = (char)c;
        p.n = 1;
    }
    return p;
}

piece tab_piece(unsigned char c)
{
    piece p{};
    p.s[0] = '\\';
    p.n = 2;
    switch (c) {
    case 0: p.s[1] = '0'; break;
    case '\b': p.s[1] = 'b'; break;
    case '\t': p.s[1] = 't'; break;
    case '\n': p.s[1] = 'n'; break;
    case '\f': p.s[1] = 'f'; break;
    case '\r': p.s[1] = 'r'; break;
    case '\\': p.s[1] = '\\'; break;
    default:
        if (c < 0x20) {
            p.s[1] = (char)c;
        } else {
            p.s[0] = (char)c;
            p.n = 1;
        }
        break;
    }
    return p;
}

// Escapes len bytes piece by piece. With out NULL: the needed size. With a
// size: the whole result or nothing (-1, out empty). Size 0: unbounded.
int escape_record(piece (*fn)(unsigned char), const char *text, size_t len, char *out, size_t size)
{
    size_t need = 1;
    for (size_t i = 0; i < len; i++)
        need += fn((unsigned char)text[i]).n;
    if (!out)
        return (int)need;
    if (size && need > size) {
        out[0] = '\0';
        LOGE("need_size=%d buf_size=%u\n", (int)need, (unsigned)size);
        pl_dump_stack();
        return -1;
    }
    size_t o = 0;
    for (size_t i = 0; i < len; i++) {
        piece p = fn((unsigned char)text[i]);
        memcpy(out + o, p.s, p.n);
        o += p.n;
    }
    out[o] = '\0';
    return (int)need;
}

char *escape_record_new(piece (*fn)(unsigned char), const char *text, size_t extra)
{
    size_t len = text ? strlen(text) : 0;
    size_t need = (size_t)escape_record(fn, text, len, nullptr, 0) + extra;
    char *out = (char *)os_zalloc(need);
    if (out)
        escape_record(fn, text, len, out, 0);
    return out;
}

// Offset of the first of the two NULs that end a zz list, or -1.
long zz_end_offset(const char *zz, size_t maxlen)
{
    if (!zz[0])
        return 0;
    for (size_t i = 1; i + 1 < maxlen; i++) {
        if (!zz[i] && !zz[i + 1])
            return (long)i;
    }
    return -1;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_quote(char c)
{
    return c == '"' || c == '\'';
}

// Output side of str_argv_split: counts on the first pass, writes within the
// given capacities on the second.
struct argv_out {
    char **argv;
    char *chars;
    size_t argv_cap;
    size_t chars_cap;
    size_t nargs = 0;
    size_t nchars = 0;
    bool overflow = false;

    void start()
    {
        if (argv) {
            if (nargs + 1 >= argv_cap) { // one slot stays for the NULL entry
                overflow = true;
                return;
            }
            argv[nargs] = chars + nchars;
        }
        nargs++;
    }
    void put(char c)
    {
        if (chars) {
            if (nchars >= chars_cap) {
                overflow = true;
                return;
            }
            chars[nchars] = c;
        }
        nchars++;
    }
    void put_n(char c, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            put(c);
    }
};

int quote_pair_strip(char *s, char q)
{
    size_t len = strlen(s);
    if (len >= 2 && s[0] == q && s[len - 1] == q) {
        memmove(s, s + 1, len - 2);
        s[len - 2] = '\0';
        return 1;
    }
    return 0;
}

} // namespace

// ---- Percent-encoding ------------------------------------------------------

size_t str_escape_uri_imp(char *out, const void *bytes, size_t len, int mode)
{
    PL_CHECK_TXT(mode >= 0 && mode < URI_ESC_MODES, "mode<URI_ESC_MODES", 0);
    const byte_set &set = uri_sets[(size_t)mode];
    const unsigned char *b = (const unsigned char *)bytes;
    if (!out) {
        size_t need = 1;
        for (size_t i = 0; i < len; i++)
            need += set[b[i]] ? 3 : 1;
        return need;
    }
    char *o = out;
    for (size_t i = 0; i < len; i++) {
        if (set[b[i]]) {
            *o++ = '%';
            *o++ = hex_upper[b[i] >> 4];
            *o++ = hex_upper[b[i] & 15];
        } else {
            *o++ = (char)b[i];
        }
    }
    *o = '\0';
    return (size_t)(o - out);
}

int str_escape_url_args(const char *text, char *out, size_t size)
{
    PL_CHECK_TXT(text != NULL && out != NULL && size > 0, "text!=NULL && dst!=NULL", -1);
    out[0] = '\0';
    size_t len = strlen(text);
    size_t need = str_escape_uri_imp(nullptr, text, len, URI_ESC_ARGS);
    PL_CHECK_TXT(need <= size, "rlen<=bsize", -1);
    str_escape_uri_imp(out, text, len, URI_ESC_ARGS);
    return 0;
}

char *str_escape_url_args_new(const char *text)
{
    PL_CHECK_TXT(text != NULL, "text!=NULL", nullptr);
    size_t len = strlen(text);
    char *out = (char *)os_zalloc(str_escape_uri_imp(nullptr, text, len, URI_ESC_ARGS));
    if (out)
        str_escape_uri_imp(out, text, len, URI_ESC_ARGS);
    return out;
}

// The decoder of both forms; with from given, from[i] is where the escape
// behind out[i] begins in text, and from[strlen(out)] where decoding stopped.
static int unescape_uri(const char *text, char *out, size_t size, int mode, size_t *from)
{
    PL_CHECK_TXT(text != NULL && out != NULL && size > 0, "text!=NULL && dst!=NULL", -1);
    out[0] = '\0';
    PL_CHECK_TXT(strlen(text) + 1 <= size, "len<=bsize", -1);
    const bool uri = mode == URI_UNESC_URI;
    const unsigned char *p = (const unsigned char *)text;
    char *o = out;
    auto put = [&](char c) {
        if (from)
            from[o - out] = (size_t)((const char *)p - text);
        *o++ = c;
    };
    while (*p) {
        char c;
        size_t n;
        if (*p != '%') {
            c = (char)*p;
            n = 1;
        } else if (!p[1]) {
            break; // '%' at the end: dropped
        } else if (hex_val(p[1]) < 0) {
            c = (char)p[1]; // "%%" gives one '%'
            n = 2;
        } else if (!p[2]) {
            break; // escape cut short by the end
        } else if (hex_val(p[2]) < 0) {
            p += 3; // '%', one hex digit and a non-hex character: all dropped
            continue;
        } else {
            c = (char)(hex_val(p[1]) * 16 + hex_val(p[2]));
            if (c == '\0')
                break;
            n = 3;
        }
        put(c);
        p += n;
        if (uri && c == '?')
            break;
    }
    if (from)
        from[o - out] = (size_t)((const char *)p - text);
    *o = '\0';
    return 0;
}

int str_unescape_uri_imp(const char *text, char *out, size_t size, int mode)
{
    return unescape_uri(text, out, size, mode, nullptr);
}

int str_unescape_uri_map(const char *text, char *out, size_t size, int mode, size_t *from)
{
    PL_CHECK(from != NULL, -1);
    return unescape_uri(text, out, size, mode, from);
}

int str_unescape_url_args(const char *text, char *out, size_t size)
{
    return str_unescape_uri_imp(text, out, size, URI_UNESC_ARGS);
}

int str_unescape_uri(const char *text, char *out, size_t size)
{
    return str_unescape_uri_imp(text, out, size, URI_UNESC_URI);
}

// ---- Control characters of texts from peers ----------------------------------

// The escape of the byte at p (with n bytes left) into esc, and how many
// bytes of the text it stands for; 0 when the byte stays as it is.
static size_t ctl_escape_at(const unsigned char *p, size_t n, int flags, char esc[8], size_t *esc_len)
{
    const unsigned char c = p[0];
    if (c < 0x20 || c == 0x7f) {
        if ((flags & STR_CTL_KEEP_LF_TAB) && (c == '\n' || c == '\t'))
            return 0;
        if (c == '\n' || c == '\t' || c == '\r') {
            esc[0] = '\\';
            esc[1] = c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
            *esc_len = 2;
        } else {
            *esc_len = (size_t)snprintf(esc, 8, "\\x%02x", c);
        }
        return 1;
    }
    if (c == 0xc2 && n >= 2 && p[1] >= 0x80 && p[1] <= 0x9f) {
        *esc_len = (size_t)snprintf(esc, 8, "\\u%04x", p[1]);
        return 2;
    }
    return 0;
}

bool str_ctl_find(const char *text, size_t len, int flags)
{
    const unsigned char *p = (const unsigned char *)text;
    char esc[8];
    size_t el;
    for (size_t i = 0; i < len; i++)
        if ((p[i] < 0x20 || p[i] == 0x7f || p[i] == 0xc2) && ctl_escape_at(p + i, len - i, flags, esc, &el))
            return true;
    return false;
}

int str_escape_ctl(const char *text, size_t len, char *out, size_t size, int flags)
{
    PL_CHECK_TXT(out != NULL && size > 0, "out!=NULL && size>0", -1);
    const unsigned char *p = (const unsigned char *)(text ? text : "");
    if (!text)
        len = 0;
    size_t o = 0;
    for (size_t i = 0; i < len;) {
        char esc[8];
        size_t el = 0;
        const size_t took = ctl_escape_at(p + i, len - i, flags, esc, &el);
        const char *piece = took ? esc : (const char *)p + i;
        const size_t pl = took ? el : 1;
        if (o + pl >= size) {
            out[o] = '\0';
            return 1;
        }
        memcpy(out + o, piece, pl);
        o += pl;
        i += took ? took : 1;
    }
    out[o] = '\0';
    return 0;
}

// ---- C escapes -------------------------------------------------------------

static void unknown_escape(unsigned c)
{
    if (c >= 33 && c <= 126)
        LOGE("unknown escape sequence: '\\%c'\n", (int)c);
    else
        LOGE("unknown escape sequence: '\\x%x'", c);
    pl_dump_stack();
}

int str_unescape_get_chr(const char **pp)
{
    const unsigned char *p = (const unsigned char *)*pp;
    if (!*p)
        return -1;
    if (*p != '\\') {
        *pp = (const char *)(p + 1);
        return *p;
    }
    p++;
    unsigned c = *p;
    if (!c) {
        // A backslash at the very end: nothing behind the text is read.
        unknown_escape(0);
        *pp = (const char *)p;
        return -1;
    }
    p++;
    unsigned v;
    switch (c) {
    case 'a': v = 7; break;
    case 'b': v = 8; break;
    case 'e': v = 27; break;
    case 'f': v = 12; break;
    case 'n': v = 10; break;
    case 'r': v = 13; break;
    case 't': v = 9; break;
    case 'v': v = 11; break;
    case '\\':
    case '\'':
    case '"':
    case '?': v = c; break;
    case '0': case '1': case '2': case '3':
    case '4': case '5': case '6': case '7':
        v = c - '0';
        for (int i = 0; i < 2 && *p >= '0' && *p <= '7'; i++)
            v = v * 8 + (unsigned)(*p++ - '0');
        break;
    case 'x':
    case 'u':
    case 'U':
        v = 0;
        for (int d; (d = hex_val(*p)) >= 0; p++)
            v = v * 16 + (unsigned)d; // wraps; only the low byte is kept
        break;
    default:
        unknown_escape(c);
        v = c;
        break;
    }
    *pp = (const char *)p;
    return (int)(v & 0xFF);
}

int str_unescape_cstr_buf(const char *text, char *out, size_t size, size_t *len_out)
{
    PL_CHECK_TXT(out != NULL && size > 0, "dst!=NULL && blen>0", -1);
    out[0] = '\0';
    if (len_out)
        *len_out = 1;
    if (!text)
        return 0;
    size_t n = 0;
    for (int c; (c = str_unescape_get_chr(&text)) >= 0;) {
        if (n + 1 >= size) {
            out[0] = '\0';
            LOGE("blen=%d error: too small", (int)size);
            pl_dump_stack();
            return -1;
        }
        out[n++] = (char)c;
    }
    out[n] = '\0';
    if (len_out)
        *len_out = n + 1;
    return 0;
}

// The decoded text is never longer than its source: every escape takes at
// least two characters and gives one.
char *str_unescape_cstr_new(const char *text, size_t *len_out)
{
    if (len_out)
        *len_out = 1;
    if (!text || !text[0])
        return nullptr;
    size_t size = strlen(text) + 1;
    char *out = (char *)os_malloc(size);
    if (!out)
        return nullptr;
    size_t n = 0;
    str_unescape_cstr_buf(text, out, size, &n);
    if (n <= 1) {
        os_free(out);
        return nullptr;
    }
    if (len_out)
        *len_out = n;
    return out;
}

char *str_unescape_cstr(char *text, size_t *len_out)
{
    if (len_out)
        *len_out = 1;
    if (!text)
        return text;
    const char *r = text;
    size_t n = 0;
    for (int c; (c = str_unescape_get_chr(&r)) >= 0;)
        text[n++] = (char)c;
    text[n] = '\0';
    if (len_out)
        *len_out = n + 1;
    return text;
}

char *str_unescape_cstr_unquote(const char *text)
{
    char *s = str_unescape_cstr_new(text, nullptr);
    if (s)
        quote_pair_strip(s, '"');
    return s;
}

int str_unescape_oct(const char **pp)
{
    const char *p = *pp;
    if (*p >= '0' && *p <= '7') {
        int v = *p++ - '0';
        if (*p >= '0' && *p <= '7') {
            v = v * 8 + (*p++ - '0');
            if (*p >= '0' && *p <= '7' && v * 8 + (*p - '0') <= 255)
                v = v * 8 + (*p++ - '0');
        }
        *pp = p;
        return v;
    }
    static constexpr char letters[] = "abfnrtv\\";
    static constexpr char values[] = "\a\b\f\n\r\t\v\\";
    const char *l = *p ? strchr(letters, *p) : nullptr;
    if (!l)
        return '\\';
    *pp = p + 1;
    return values[l - letters];
}

// ---- Record escaping -------------------------------------------------------

int str_escape_json_imp(const char *text, size_t len, char *out, size_t size)
{
    return escape_record(json_piece, text, len, out, size);
}

int str_escape_json(const char *text, char *out, size_t size)
{
    PL_CHECK_FATAL_TXT(out != NULL, "dst!=NULL");
    PL_CHECK_TXT(size > 0, "dsize>0", -1);
    out[0] = '\0';
    if (!text || !text[0])
        return 0;
    return str_escape_json_imp(text, strlen(text), out, size) < 0 ? -1 : 0;
}

char *str_escape_json_new(const char *text)
{
    return escape_record_new(json_piece, text, 0);
}

int str_escape_csv_imp(const char *text, size_t len, char *out, size_t nsize)
{
    (void)nsize; // the caller made room for nsize + 2 bytes
    escape_record(json_piece, text, len, out, 0);
    size_t l = strlen(out);
    if (strchr(out, ',') && out[0] != '"') {
        memmove(out + 1, out, l + 1);
        out[0] = '"';
        out[l + 1] = '"';
        out[l + 2] = '\0';
    }
    return 0;
}

int str_escape_csv(const char *text, char *out, size_t size)
{
    PL_CHECK_FATAL_TXT(out != NULL, "dst!=NULL");
    if (!text)
        text = "";
    size_t len = strlen(text);
    size_t nsize = (size_t)escape_record(json_piece, text, len, nullptr, 0);
    PL_CHECK_TXT(size >= nsize + 2, "dsize >= (nsize + 2)", -1);
    return str_escape_csv_imp(text, len, out, nsize);
}

char *str_escape_csv_new(const char *text)
{
    if (!text)
        text = "";
    size_t len = strlen(text);
    size_t nsize = (size_t)escape_record(json_piece, text, len, nullptr, 0);
    char *out = (char *)os_zalloc(nsize + 2);
    if (out)
        str_escape_csv_imp(text, len, out, nsize);
    return out;
}

int str_escape_tab_imp(const char *text, size_t len, char *out, size_t size)
{
    return escape_record(tab_piece, text, len, out, size);
}

int str_escape_tab_buf(const char *text, char *out, size_t size)
{
    PL_CHECK_FATAL_TXT(out != NULL, "dst!=NULL");
    PL_CHECK_TXT(size > 0, "dsize>0", -1);
    out[0] = '\0';
    if (!text || !text[0])
        return 0;
    return str_escape_tab_imp(text, strlen(text), out, size) < 0 ? -1 : 0;
}

char *str_escape_tab_new(const char *text)
{
    return escape_record_new(tab_piece, text, 0);
}

int str_escape_tab_zz_buf(const char *zz, size_t maxlen, char *out, size_t size)
{
    PL_CHECK_FATAL_TXT(out != NULL, "dst!=NULL");
    PL_CHECK_TXT(size > 0, "dsize>0", -1);
    if (!maxlen)
        maxlen = 65536;
    long end = zz ? zz_end_offset(zz, maxlen) : 0;
    if (end < 0) {
        char head[32];
        str_get_head(zz, head, sizeof head);
        LOGE("[%s] error: not zz end", head);
        pl_dump_stack();
        end = 0;
    }
    if (end == 0)
        return str_safecopy(out, size, "\\0\\0") ? -1 : 0;
    return str_escape_tab_imp(zz, (size_t)end + 2, out, size) < 0 ? -1 : 0;
}

// ---- Quoting ---------------------------------------------------------------

int str_quote_if(const char *text, const char *set, char quote, char *out, size_t size)
{
    int r;
    if (!text || !text[0])
        r = str_sprintf_s(out, size, "%c%c", quote, quote);
    else if (strpbrk(text, set) && text[0] != quote)
        r = str_sprintf_s(out, size, "%c%s%c", quote, text, quote);
    else
        r = str_sprintf_s(out, size, "%s", text);
    return r >= 0 && (size_t)r < size ? 0 : -1;
}

int str_dquote_if(const char *text, char *out, size_t size)
{
    return str_quote_if(text, " \t;", '"', out, size);
}

int str_squote_if(const char *text, char *out, size_t size)
{
    return str_quote_if(text, " \t;", '\'', out, size);
}

int str_squote_if_shell(const char *text, char *out, size_t size)
{
    return str_quote_if(text, " \t$%;", '\'', out, size);
}

int str_dquote_if_shell(const char *text, char *out, size_t size)
{
    return str_quote_if(text, " \t$%;", '"', out, size);
}

int str_dquote_if_conf(const char *text, char *out, size_t size)
{
    return str_quote_if(text, " #;", '"', out, size);
}

static char *quote_inplace(char *text, char quote)
{
    char tmp[STR_QUOTE_INPLACE_SIZE];
    if (str_quote_if(text, " \t;", quote, tmp, sizeof tmp) == 0)
        str_safecopy(text, sizeof tmp, tmp);
    return text;
}

char *str_dquote_if_inplace(char *text)
{
    return quote_inplace(text, '"');
}

char *str_squote_if_inplace(char *text)
{
    return quote_inplace(text, '\'');
}

char *str_unquote_all(char *text)
{
    if (!text)
        return text;
    size_t before;
    do {
        before = strlen(text);
        for (int i = 0; i < 2; i++) {
            str_trim(text);
            quote_pair_strip(text, '"');
            quote_pair_strip(text, '\'');
        }
    } while (strlen(text) != before);
    return text;
}

char *str_replace_chr_in_quotes(char *text, char quote, char from, char to)
{
    bool in = false;
    for (char *p = text; p && *p; p++) {
        if (*p == quote)
            in = !in;
        else if (in && *p == from)
            *p = to;
    }
    return text;
}

char *str_shell_quote(const char *text, char *out, size_t size)
{
    PL_CHECK_TXT(text != NULL && out != NULL && size > 0, "text!=NULL && dst!=NULL", nullptr);
    size_t o = 0;
    const char *p = text;
    while (*p) {
        size_t run = *p == '\'' ? strspn(p, "'") : strcspn(p, "'");
        // Every piece is checked against the room left before it is written,
        // its terminating NUL included.
        size_t piece = (*p == '\'' && run == 1) ? 2 : run + 2;
        if (o + piece + 1 > size) {
            out[0] = '\0';
            return nullptr;
        }
        if (*p == '\'' && run == 1) {
            out[o++] = '\\';
            out[o++] = '\'';
        } else {
            char q = *p == '\'' ? '"' : '\'';
            out[o++] = q;
            memcpy(out + o, p, run);
            o += run;
            out[o++] = q;
        }
        p += run;
    }
    out[o] = '\0';
    return out;
}

// ---- Command lines ---------------------------------------------------------

char *str_cmd_first_token(char *line)
{
    if (!line)
        return nullptr;
    char *cut;
    if (line[0] == '"') {
        // The closing quote stays with the token: the cut is behind it.
        cut = strchr(line + 1, '"');
        if (cut)
            cut++;
    } else {
        cut = strpbrk(line, " \t");
    }
    if (cut)
        *cut = '\0';
    return cut;
}

int str_cmd_name(const char *line, char *out, size_t size)
{
    PL_CHECK_TXT(line != NULL && out != NULL && size > 0, "line!=NULL && dst!=NULL", -1);
    size_t n = strcspn(line, " \t");
    if (!line[n])
        return str_safecopy(out, size, line) ? -1 : 0;
    if (n > size - 1)
        n = size - 1;
    memcpy(out, line, n);
    out[n] = '\0';
    return 0;
}

int str_cmd_replace_name(const char *line, const char *name, char *out, size_t size)
{
    PL_CHECK_TXT(line != NULL && name != NULL && out != NULL && size > 0, "line!=NULL && name!=NULL", -1);
    const char *rest = strpbrk(line, " \t");
    int r = str_sprintf_s(out, size, "%s%s", name, rest ? rest : "");
    return r >= 0 && (size_t)r < size ? 0 : -1;
}

int str_argv_join(int argc, char **argv, char *out, size_t size)
{
    PL_CHECK_TXT(out != NULL && size > 0, "dst!=NULL", -1);
    out[0] = '\0';
    for (int i = 0; i < argc && argv[i]; i++) {
        const char *fmt = strpbrk(argv[i], " \t") ? "\"%s\" " : "%s ";
        int r = strcat_printf(out, size, fmt, argv[i]);
        if (r < 0 || (size_t)r >= size) {
            out[0] = '\0';
            return -1;
        }
    }
    return 0;
}

int str_argv_split(const char *line, char **argv, char *chars, int *argc_out, size_t *nchars_out)
{
    PL_CHECK_TXT(line != NULL && argc_out != NULL && nchars_out != NULL, "line!=NULL", -1);
    PL_CHECK_TXT((argv == NULL) == (chars == NULL), "argv and chars both given", -1);
    argv_out w{argv, chars, argv ? (size_t)*argc_out : 0, chars ? *nchars_out : 0};
    const char *p = line;

    // The program name: quotes toggle, no backslash processing.
    w.start();
    for (bool inq = false; *p && (inq || !is_blank(*p)); p++) {
        if (is_quote(*p))
            inq = !inq;
        else
            w.put(*p);
    }
    w.put('\0');

    for (;;) {
        while (is_blank(*p))
            p++;
        if (!*p)
            break;
        w.start();
        bool inq = false;
        while (*p && (inq || !is_blank(*p))) {
            if (*p == '\\') {
                size_t n = strspn(p, "\\");
                if (!is_quote(p[n])) {
                    w.put_n('\\', n);
                    p += n;
                    continue;
                }
                w.put_n('\\', n / 2);
                p += n;
                if (n % 2) {
                    w.put(*p++); // an escaped quote is literal
                    continue;
                }
            }
            if (is_quote(*p)) {
                if (inq && is_quote(p[1])) {
                    w.put(*p);
                    p += 2;
                } else {
                    inq = !inq;
                    p++;
                }
                continue;
            }
            w.put(*p++);
        }
        w.put('\0');
    }
    if (argv) {
        if (w.nargs >= w.argv_cap)
            w.overflow = true;
        else
            argv[w.nargs] = nullptr;
    }
    if (w.overflow) {
        LOGE("argv=%d chars=%d too small\n", *argc_out, (int)*nchars_out);
        pl_dump_stack();
        return -1;
    }
    *argc_out = (int)w.nargs + 1;
    *nchars_out = w.nchars;
    return 0;
}
