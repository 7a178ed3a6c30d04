// libFuzzer target for the URL parser, the text builders and the query
// readers and editors: every input must parse, stay inside the record's store
// and the caller buffers, and be free of undefined behaviour; the password
// wipe overwrites exactly the passwords a model of its own finds.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/string/str_map.h"
#include "libpal/string/url.h"
#include "fuzz_quiet.h"

// ---- The model of where passwords stand, made apart from the wipe's own scan:
// the volume's from the parsed record, a proxy's from its query item decoded
// here.

namespace {

struct span {
    size_t at, n;
};

bool blank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The part [*b, *e) of the text that the URL fix keeps: blanks and a pair of
// enclosing double, then single quotes taken off, twice a round, until a
// round takes nothing.
void unquoted_range(const char *t, size_t len, size_t *b, size_t *e)
{
    *b = 0;
    *e = len;
    for (size_t before = len + 1; *e - *b != before;) {
        before = *e - *b;
        for (int i = 0; i < 2; i++) {
            while (*e > *b && blank((unsigned char)t[*e - 1]))
                (*e)--;
            while (*b < *e && blank((unsigned char)t[*b]))
                (*b)++;
            for (char q : {'"', '\''})
                if (*e - *b >= 2 && t[*b] == q && t[*e - 1] == q) {
                    (*b)++;
                    (*e)--;
                }
        }
    }
}

// The character the fix makes of t[i].
char fixed_at(const char *t, size_t i)
{
    return t[i] == '\\' ? '/' : t[i];
}

// The password of a network URL as the parser reads it: the fixed text
// begins "protocol://user:", the password follows, then '@'. A session name
// ("///name") has none to wipe.
bool passwd_span(const char *t, span *out)
{
    const size_t len = strlen(t);
    size_t b, e;
    unquoted_range(t, len, &b, &e);
    if (e - b >= 3 && fixed_at(t, b) == '/' && fixed_at(t, b + 1) == '/' && fixed_at(t, b + 2) == '/')
        return false;
    std::vector<char> store(URL_STORE_SIZE);
    str_url u;
    url_parser(&u, store.data(), t);
    const size_t n = strlen(u.passwd);
    if (n == 0)
        return false;
    const size_t at = b + strlen(u.protocol) + 3 + strlen(u.user) + 1;
    // The record's fields stand where the model puts them.
    if (at + n >= e || fixed_at(t, at - 1) != ':' || fixed_at(t, at + n) != '@')
        __builtin_trap();
    for (size_t i = 0; i < n; i++)
        if (fixed_at(t, at + i) != u.passwd[i])
            __builtin_trap();
    *out = {at, n};
    return true;
}

int hex(unsigned char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// A query value percent-decoded as the query readers decode it: "%XY" is
// the byte, '%' and a character that is no hex digit that character, '%',
// one hex digit and another character nothing; "%00" or an escape the end
// cuts short ends the value. from[i] is where the decoded character i
// begins in the value, from[size] where the decoding stopped.
std::string percent_decoded(const char *v, size_t n, std::vector<size_t> *from)
{
    std::string out;
    from->clear();
    size_t i = 0;
    while (i < n) {
        int c = (unsigned char)v[i];
        size_t step = 1;
        if (c == '%') {
            if (i + 1 >= n)
                break;
            if (hex((unsigned char)v[i + 1]) < 0) {
                c = (unsigned char)v[i + 1];
                step = 2;
            } else if (i + 2 >= n) {
                break;
            } else if (hex((unsigned char)v[i + 2]) < 0) {
                i += 3;
                continue;
            } else {
                c = hex((unsigned char)v[i + 1]) * 16 + hex((unsigned char)v[i + 2]);
                if (c == 0)
                    break;
                step = 3;
            }
        }
        from->push_back(i);
        out.push_back((char)c);
        i += step;
    }
    from->push_back(i);
    return out;
}

// The password of every "proxy_url" item of the query items from t[i] on:
// items cut at '&', key and value trimmed of blanks, the value decoded and
// read as a URL.
void proxy_passwd_spans(const char *t, size_t i, std::vector<span> *out)
{
    const size_t len = strlen(t);
    while (i <= len) {
        size_t end = i;
        while (end < len && t[end] != '&')
            end++;
        const char *eq = static_cast<const char *>(memchr(t + i, '=', end - i));
        if (eq) {
            size_t kb = i, ke = (size_t)(eq - t), vb = ke + 1, ve = end;
            while (kb < ke && blank((unsigned char)t[kb]))
                kb++;
            while (ke > kb && blank((unsigned char)t[ke - 1]))
                ke--;
            while (vb < ve && blank((unsigned char)t[vb]))
                vb++;
            while (ve > vb && blank((unsigned char)t[ve - 1]))
                ve--;
            std::vector<size_t> from;
            span p;
            if (std::string(t + kb, ke - kb) == "proxy_url" &&
                passwd_span(percent_decoded(t + vb, ve - vb, &from).c_str(), &p))
                out->push_back({vb + from[p.at], from[p.at + p.n] - from[p.at]});
        }
        i = end + 1;
    }
}

// The wipe's result against the model's places: the text keeps its length,
// each of their characters is now 'x', every other one is as it was, and
// the count is the sum of their lengths.
void check_wipe(const char *s, const std::vector<span> &expect, size_t (*wipe)(char *))
{
    const size_t len = strlen(s);
    std::vector<char> inside(len, 0);
    size_t sum = 0;
    for (const span &e : expect) {
        memset(inside.data() + e.at, 1, e.n);
        sum += e.n;
    }
    std::string wiped = s;
    if (wipe(wiped.data()) != sum || strlen(wiped.c_str()) != len)
        __builtin_trap();
    for (size_t i = 0; i < len; i++)
        if (inside[i] ? wiped[i] != 'x' : wiped[i] != s[i])
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();

    // Exactly sized heap blocks, so that any write behind them is caught.
    std::vector<char> store(URL_STORE_SIZE);
    std::vector<char> out(URL_BUF_SIZE);
    str_url u;
    url_parser(&u, store.data(), s);
    url_build(&u, out.data());
    (void)url_get_port(&u);
    (void)url_is_net(&u);
    (void)url_is_tls(&u);
    url_safe_hide_fmt(s, out.data());
    url_hide_secret_fmt(s, out.data());
    (void)url_get_type(s);
    // A mistyped URL names a protocol the classifier knows.
    char scheme[16];
    if (url_scheme_mistyped(s, scheme, sizeof scheme) == 1) {
        const std::string as_url = std::string(scheme) + "://h";
        if (!scheme[0] || url_get_type(as_url.c_str()) == URL_TYPE_NONE)
            __builtin_trap();
    }

    // The port check: a reason exactly when it refuses.
    char why[128];
    const int pc = url_port_check(s, why, sizeof why);
    if ((pc == 0) != (why[0] == '\0') || (pc != 0 && pc != -1))
        __builtin_trap();
    // The passwords wiped in place, the volume's and each proxy's of its
    // query (behind the first '?', or the whole text without one), and the
    // proxies' of query items alone.
    const size_t len = strlen(s);
    if (len < URL_BUF_SIZE - 1) {
        std::vector<span> expect;
        span v;
        if (passwd_span(s, &v))
            expect.push_back(v);
        const char *q = strchr(s, '?');
        proxy_passwd_spans(s, q ? (size_t)(q - s) + 1 : 0, &expect);
        check_wipe(s, expect, url_passwd_wipe);
        expect.clear();
        proxy_passwd_spans(s, 0, &expect);
        check_wipe(s, expect, url_query_passwd_wipe);
    }

    std::vector<char> part(URL_PART_SIZE);
    url_get_basename(s, part.data());
    (void)url_query_int(s, "a", 0);
    (void)url_query_size(s, "sz", 0);
    url_query_val(s, "k", "", part.data(), part.size());
    if (str_map *m = url_get_query_map(s))
        str_map_free(m);

    std::vector<char> name(URL_BUF_SIZE), path(URL_BUF_SIZE);
    url_split_name_path(s, name.data(), path.data(), size & 1);

    // Editing: the input as the URL, and split into a key and a value.
    std::vector<char> url(URL_BUF_SIZE);
    size_t n = size < URL_BUF_SIZE - 1 ? size : URL_BUF_SIZE - 1;
    memcpy(url.data(), s, n);
    url[n] = '\0';
    std::string key = text.substr(0, size % 7);
    std::string val = text.substr(size % 7);
    for (int mode = 1; mode <= 4; mode++)
        url_set_query(url.data(), key.c_str(), val.c_str(), mode & 1, mode);
    url_append_path(url.data(), key.c_str());
    url_append_query(url.data(), val.c_str());
    url_set_query_item(url.data(), s);
    return 0;
}
