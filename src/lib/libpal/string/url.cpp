#include "libpal/string/url.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string_view>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_time.h"
#include "libpal/string/path.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/url"

namespace {

char g_empty[1] = "";

bool is_blank(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Writes the fields back to back into the record's store, never behind it.
class StoreWriter {
public:
    explicit StoreWriter(char *store) : store_(store) {}
    char *put(std::string_view text)
    {
        if (text.empty())
            return g_empty;
        if (text.size() + 1 > URL_STORE_SIZE - used_) {
            LOGE("url field of %zu bytes does not fit the store (%zu used)\n", text.size(),
                 used_);
            return g_empty;
        }
        char *p = store_ + used_;
        memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
        used_ += text.size() + 1;
        return p;
    }

private:
    char *store_;
    size_t used_ = 0;
};

// The end of a host that is not bracketed.
bool ends_host(unsigned char c)
{
    return c == '\0' || is_blank(c) || c == '\\' || c == '&' || c == '/' || c == ':' || c == '?';
}

// The '@' that ends the user information of the text behind "://", or
// NULL. It is the first '@' of the text, moved on to the last '@' that
// follows it before the next '/', '\\', '?' or '#': a password may then hold
// a raw '@' (the portable form is "%40"), and everything that parsed before
// parses as it did.
const char *userinfo_end(const char *rest)
{
    const char *at = strchr(rest, '@');
    if (!at)
        return nullptr;
    for (const char *p = at + 1; *p && *p != '/' && *p != '\\' && *p != '?' && *p != '#'; p++)
        if (*p == '@')
            at = p;
    return at;
}

// The authority of a network URL's text behind "://": user information,
// host (without the brackets of an IPv6 literal) and the port text.
struct authority {
    const char *user = nullptr, *user_end = nullptr; // user (empty when none)
    const char *pass = nullptr, *pass_end = nullptr; // password (empty when none)
    const char *host = nullptr, *host_end = nullptr;
    const char *port = nullptr, *port_end = nullptr; // behind ':' up to the path, query or hash
    const char *after = nullptr;                     // behind the host, or behind the ':' of a port
};

authority scan_authority(const char *rest)
{
    authority a;
    a.user = a.user_end = a.pass = a.pass_end = rest;
    if (const char *at = userinfo_end(rest)) {
        const char *colon = strchr(rest, ':');
        if (colon && colon < at) {
            a.user_end = colon;
            a.pass = colon + 1;
            a.pass_end = at;
        } else {
            a.user_end = at;
        }
        rest = at + 1;
    }
    const char *p = rest;
    if (*p == '[') {
        const char *close = strchr(p + 1, ']');
        a.host = p + 1;
        a.host_end = close ? close : p + 1 + strlen(p + 1);
        p = close ? close + 1 : a.host_end;
    } else {
        a.host = p;
        while (!ends_host((unsigned char)*p))
            p++;
        a.host_end = p;
    }
    a.after = p;
    if (*p == ':') {
        a.after = ++p;
        a.port = p;
        a.port_end = p + strcspn(p, "/?#");
    }
    return a;
}

// A parse into a record backed by a local store, for the one-shot getters.
struct parsed {
    str_url url;
    char store[URL_STORE_SIZE];
    explicit parsed(const char *text) { url_parser(&url, store, text); }
};

const char *query_of(const char *text)
{
    const char *q = strchr(text, '?');
    return q ? q + 1 : text;
}

bool has_chr_of(const char *text, const char *set)
{
    return text && strpbrk(text, set) != nullptr;
}

}  // namespace

// ---- Parsing -----------------------------------------------------------------

char *url_text_fix(char *text)
{
    PL_CHECK(text != NULL, text);
    str_unquote_all(text);
    str_replace_chr(text, '\\', '/');
    return text;
}

char *url_fix(char *text)
{
    return url_text_fix(text);
}

int url_parser_imp(str_url *url, const char *text)
{
    PL_CHECK(url != NULL && url->store != NULL, 0);
    char work[URL_BUF_SIZE];
    work[0] = '\0';
    if (text)
        str_safecopy(work, sizeof work, text);
    url_text_fix(work);

    StoreWriter w(url->store);
    url->user = url->passwd = url->host = url->path = url->query = url->hash = g_empty;
    url->port = 0;

    const char *rest;
    if (strncmp(work, "///", 3) == 0) {
        url->protocol = w.put("name");
        rest = work + 3;
    } else if (const char *sep = strstr(work, "://")) {
        url->protocol = w.put(std::string_view(work, (size_t)(sep - work)));
        rest = sep + 3;
    } else {
        url->protocol = w.put("file");
        rest = work;
    }

    if (strcasecmp(url->protocol, "file") == 0) {
        // Local form: a '#' is part of the path.
        const char *q = strchr(rest, '?');
        if (q) {
            url->path = w.put(std::string_view(rest, (size_t)(q - rest)));
            url->query = w.put(q + 1);
        } else {
            url->path = w.put(rest);
        }
        return 0;
    }

    const authority a = scan_authority(rest);
    url->user = w.put(std::string_view(a.user, (size_t)(a.user_end - a.user)));
    url->passwd = w.put(std::string_view(a.pass, (size_t)(a.pass_end - a.pass)));
    url->host = w.put(std::string_view(a.host, (size_t)(a.host_end - a.host)));

    const char *p = a.after;
    if (a.port) {
        char digits[13];
        size_t n = 0;
        while (n < 12 && p[n] >= '0' && p[n] <= '9') {
            digits[n] = p[n];
            n++;
        }
        digits[n] = '\0';
        p += n;
        // No digits ("host:" or "host:abc") is port 0, without the number
        // reader's warning about an empty text.
        url->port = n ? (uint16_t)(unsigned)str_atoi(digits) : 0;
    }

    while (is_blank((unsigned char)*p))
        p++;
    const char *path = p;
    p += strcspn(p, "?#");
    url->path = p > path ? w.put(std::string_view(path, (size_t)(p - path))) : w.put("/");

    if (*p == '?') {
        while (*p == '?' || is_blank((unsigned char)*p))
            p++;
        const char *query = p;
        p += strcspn(p, "#");
        url->query = w.put(std::string_view(query, (size_t)(p - query)));
    }
    if (*p == '#')
        url->hash = w.put(p + 1);
    return 0;
}

int url_parser(str_url *url, char *store, const char *text)
{
    PL_CHECK(url != NULL && store != NULL, 0);
    memset(url, 0, sizeof *url);
    memset(store, 0, URL_STORE_SIZE);
    url->store = store;
    return url_parser_imp(url, text);
}

// The text behind "://" of a network URL (not "file", not "///name"), or NULL.
static const char *net_rest(const char *text)
{
    if (strncmp(text, "///", 3) == 0)
        return nullptr;
    const char *sep = strstr(text, "://");
    if (!sep || ((size_t)(sep - text) == 4 && strncasecmp(text, "file", 4) == 0))
        return nullptr;
    return sep + 3;
}

int url_port_check(const char *text, char *msg, size_t size)
{
    PL_CHECK(text != NULL && msg != NULL && size > 0, -1);
    msg[0] = '\0';
    char work[URL_BUF_SIZE];
    str_safecopy(work, sizeof work, text);
    url_text_fix(work);
    const char *rest = net_rest(work);
    if (!rest)
        return 0;
    const authority a = scan_authority(rest);
    if (!a.port || a.port == a.port_end)
        return 0; // no port, or an empty one: the protocol's default
    const size_t n = (size_t)(a.port_end - a.port);
    const bool digits = strspn(a.port, "0123456789") >= n;
    const long v = digits && n <= 5 ? strtol(a.port, nullptr, 10) : -1;
    if (v >= 1 && v <= 65535)
        return 0;
    str_sprintf_s(msg, size, "invalid port [%.*s] in the url: a port is a number from 1 to 65535",
                  n > 32 ? 32 : (int)n, a.port);
    return -1;
}

// Where the password of a network URL stands in the text, percent-encoded
// or not: its offset and length; false when the URL has none.
static bool passwd_place(const char *text, size_t *at, size_t *len)
{
    char work[URL_BUF_SIZE];
    if (str_safecopy(work, sizeof work, text) != 0)
        return false; // the parser takes such a text for the empty one
    url_text_fix(work);
    const char *rest = net_rest(work);
    if (!rest)
        return false;
    const authority a = scan_authority(rest);
    const size_t n = (size_t)(a.pass_end - a.pass);
    if (n == 0)
        return false;
    // The fixed text is the text without the blanks and quotes the fix took
    // from its ends, with '/' for '\\': the password lies at the same place
    // behind where it begins.
    const size_t flen = strlen(work), tlen = strlen(text);
    auto end_chars = [](const char *p, size_t len) { return strspn(p, " \t\n\v\f\r\"'") >= len; };
    for (size_t off = 0; off + flen <= tlen; off++) {
        if (!end_chars(text, off) || !end_chars(text + off + flen, tlen - off - flen))
            continue;
        size_t i = 0;
        while (i < flen && (text[off + i] == work[i] || (text[off + i] == '\\' && work[i] == '/')))
            i++;
        if (i == flen) {
            *at = off + (size_t)(a.pass - work);
            *len = n;
            return true;
        }
    }
    return false;
}

namespace {

// The query item that names a proxy by its URL: the proxy's password in it
// is kept like the URL's own.
const char PROXY_URL_KEY[] = "proxy_url";

// Calls fn(value, length) for the value of every proxy URL item among the
// query items, found as the query readers find them: items cut at each '&',
// key and value trimmed of blanks.
template <typename Text, typename F> void each_proxy_url(Text *items, F fn)
{
    const size_t klen = sizeof PROXY_URL_KEY - 1;
    for (Text *p = items;;) {
        const size_t n = strcspn(p, "&");
        Text *eq = static_cast<Text *>(memchr(p, '=', n));
        if (eq) {
            Text *k = p, *k_end = eq, *v = eq + 1, *v_end = p + n;
            while (k < k_end && str_is_space_chr((unsigned char)*k))
                k++;
            while (k_end > k && str_is_space_chr((unsigned char)k_end[-1]))
                k_end--;
            while (v < v_end && str_is_space_chr((unsigned char)*v))
                v++;
            while (v_end > v && str_is_space_chr((unsigned char)v_end[-1]))
                v_end--;
            if ((size_t)(k_end - k) == klen && memcmp(k, PROXY_URL_KEY, klen) == 0)
                fn(v, (size_t)(v_end - v));
        }
        if (!p[n])
            return;
        p += n + 1;
    }
}

// The place of the password of a proxy URL item's value (percent-encoded as
// a query value, the URL inside it percent-encoded or not) in the value's
// own text: offset and length, 0 when it has none. When memory for the
// decoding fails, the whole value.
void proxy_passwd_place(const char *value, size_t n, size_t *at, size_t *len)
{
    *at = 0;
    *len = n;
    size_t *from = static_cast<size_t *>(os_malloc((n + 1) * sizeof(size_t) + 2 * (n + 1)));
    if (!from)
        return;
    char *raw = reinterpret_cast<char *>(from + n + 1);
    char *dec = raw + n + 1;
    memcpy(raw, value, n);
    raw[n] = '\0';
    size_t p_at = 0, p_len = 0;
    const bool found = str_unescape_uri_map(raw, dec, n + 1, URI_UNESC_ARGS, from) == 0 &&
                       passwd_place(dec, &p_at, &p_len);
    *at = found ? from[p_at] : 0;
    *len = found ? from[p_at + p_len] - from[p_at] : 0;
    os_free(from);
}

}  // namespace

size_t url_query_passwd_wipe(char *items)
{
    PL_CHECK(items != NULL, 0);
    size_t wiped = 0;
    each_proxy_url(items, [&](char *value, size_t n) {
        size_t at, len;
        proxy_passwd_place(value, n, &at, &len);
        memset(value + at, 'x', len);
        wiped += len;
    });
    return wiped;
}

size_t url_passwd_wipe(char *text)
{
    PL_CHECK(text != NULL, 0);
    // The URL's own password is found in the text as given: a proxy's,
    // overwritten first, may hold a character that decides where it stands.
    size_t at, len;
    const bool own = passwd_place(text, &at, &len);
    size_t wiped = url_query_passwd_wipe(const_cast<char *>(query_of(text)));
    if (own) {
        memset(text + at, 'x', len);
        wiped += len;
    }
    return wiped;
}

// ---- Classification ----------------------------------------------------------

int url_get_protocol(const char *text, char *out)
{
    PL_CHECK(out != NULL, -1);
    parsed u(text);
    str_safecopy(out, URL_PART_SIZE, u.url.protocol);
    return 0;
}

char *url_get_protocol_fmt(const char *text, char *out)
{
    PL_CHECK(out != NULL, out);
    parsed u(text);
    str_sprintf_s(out, URL_PART_SIZE, "%s://...", u.url.protocol);
    return out;
}

namespace {

// The protocols url_get_type knows.
const struct {
    const char *protocol;
    int type;
} k_types[] = {
    {"file", URL_TYPE_FILE}, {"http", URL_TYPE_HTTP}, {"https", URL_TYPE_HTTP},
    {"zvp", URL_TYPE_ZVP},   {"zvps", URL_TYPE_ZVP},  {"ftp", URL_TYPE_FTP},
    {"ftps", URL_TYPE_FTP},  {"dev", URL_TYPE_DEV},   {"net", URL_TYPE_NET},
    {"name", URL_TYPE_NAME},
};

} // namespace

int url_get_type(const char *text)
{
    parsed u(text);
    for (const auto &t : k_types)
        if (strcasecmp(u.url.protocol, t.protocol) == 0)
            return t.type;
    return URL_TYPE_NONE;
}

int url_scheme_mistyped(const char *text, char *scheme, size_t size)
{
    if (scheme && size)
        scheme[0] = '\0';
    if (!text)
        return 0;
    // The parser's view of the text: "zvp:\\host" is "zvp://host" to it.
    char head[URL_BUF_SIZE];
    if (strlen(text) >= sizeof head)
        return 0;  // parsed as the empty text
    str_safecopy(head, sizeof head, text);
    url_text_fix(head);
    const char *colon = strchr(head, ':');
    if (!colon || colon == head)
        return 0;
    const size_t n = static_cast<size_t>(colon - head);
    if (strncmp(colon + 1, "//", 2) == 0)
        return 0;
    for (const auto &t : k_types) {
        if (strlen(t.protocol) == n && strncasecmp(head, t.protocol, n) == 0) {
            if (scheme && size)
                str_sprintf_s2(scheme, size, "%.*s", static_cast<int>(n), head);
            return 1;
        }
    }
    return 0;
}

int url_get_host(const char *text, char *out)
{
    PL_CHECK(out != NULL, -1);
    parsed u(text);
    str_safecopy(out, URL_PART_SIZE, u.url.host);
    return out[0] ? 0 : -1;
}

int url_get_path(const char *text, char *out)
{
    PL_CHECK(out != NULL, -1);
    parsed u(text);
    str_safecopy(out, URL_PART_SIZE, u.url.path);
    return out[0] ? 0 : -1;
}

char *url_get_basename(const char *text, char *out)
{
    PL_CHECK(out != NULL, out);
    out[0] = '\0';
    parsed u(text);
    if (u.url.path[0])
        str_safecopy(out, URL_PART_SIZE, path_basename(u.url.path));
    return out;
}

int url_get_port(const str_url *url)
{
    PL_CHECK(url != NULL, 0);
    if (url->port)
        return url->port;
    if (url->protocol && strcasecmp(url->protocol, "http") == 0)
        return 80;
    if (url->protocol && strcasecmp(url->protocol, "https") == 0)
        return 443;
    return 0;
}

int url_is_net(const str_url *url)
{
    PL_CHECK(url != NULL && url->protocol != NULL, 0);
    return str_in_list(url->protocol, "tcp|tcps|http|https|zvp|zvps", '|') == 0;
}

int url_is_tls(const str_url *url)
{
    PL_CHECK(url != NULL && url->protocol != NULL, 0);
    return str_in_list(url->protocol, "tcps|https|zvps", '|') == 0;
}

str_map *url_get_query_map(const char *text)
{
    parsed u(text);
    if (!u.url.query[0])
        return nullptr;
    str_map *map = str_map_new(SM_F_KEY_COPY | SM_F_VAL_COPY);
    if (!map)
        return nullptr;
    str_vector items;
    str_vector_init(&items, SV_F_UNIQ);
    if (str_split(u.url.query, "&", &items) == 0) {
        for (int i = 0; i < items.count; i++) {
            const char *item = items.items[i];
            const char *eq = strchr(item, '=');
            char key[URL_PART_SIZE];
            char val[URL_BUF_SIZE];
            char dec[URL_PART_SIZE];
            if (!eq || (size_t)(eq - item) >= sizeof key || strlen(eq + 1) >= sizeof val) {
                LOGE("str_get_key_and_val [%s] failed\n", item);
                break;
            }
            memcpy(key, item, (size_t)(eq - item));
            key[eq - item] = '\0';
            str_safecopy(val, sizeof val, eq + 1);
            str_unescape_url_args(val, dec, sizeof dec);
            if (str_map_set(map, key, dec) < 0)
                break;
        }
    }
    str_vector_exit(&items);
    return map;
}

int url_split_name_path(const char *text, char *name, char *path, int keep_slash)
{
    PL_CHECK(text != NULL && name != NULL && path != NULL, -1);
    char work[URL_BUF_SIZE];
    str_safecopy(work, sizeof work, text);
    url_text_fix(work);
    name[0] = '\0';
    path[0] = '\0';
    if (strncmp(work, "///", 3) != 0) {
        str_safecopy(path, URL_BUF_SIZE, work);
        return 0;
    }
    char *rest = work + 3;
    char *slash = strchr(rest, '/');
    if (!slash) {
        str_safecopy(name, URL_BUF_SIZE, rest);
        str_safecopy(path, URL_BUF_SIZE, keep_slash ? "" : "/");
        return 0;
    }
    str_safecopy(path, URL_BUF_SIZE, keep_slash ? slash : slash + 1);
    *slash = '\0';
    str_safecopy(name, URL_BUF_SIZE, rest);
    return 0;
}

int str_is_digit_colon(const char *text)
{
    return text && text[0] >= '0' && text[0] <= '9' && text[1] == ':';
}

int url_is_absolute(const char *text)
{
    PL_CHECK(text != NULL, 0);
    char work[URL_BUF_SIZE];
    str_safecopy(work, sizeof work, text);
    url_text_fix(work);
    return strstr(work, "://") != nullptr || work[0] == '/' || (work[0] && work[1] == ':');
}

int url_is_plain_path(const char *text)
{
    PL_CHECK(text != NULL, 0);
    char work[URL_BUF_SIZE];
    str_safecopy(work, sizeof work, text);
    url_text_fix(work);
    return strstr(work, "://") == nullptr;
}

char *url_mem_fmt(char *out, const void *ptr, size_t size)
{
    PL_CHECK(out != NULL, out);
    str_sprintf_s(out, URL_BUF_SIZE, "mem://%p_%zu", ptr, size);
    return out;
}

int url_mem_parse(const char *text, void **ptr, size_t *size)
{
    PL_CHECK(text != NULL && ptr != NULL && size != NULL, -1);
    void *p = nullptr;
    size_t n = 0;
    if (sscanf(text, "mem://%p_%zu", &p, &n) != 2)
        return -1;
    *ptr = p;
    *size = n;
    return 0;
}

// ---- Building ----------------------------------------------------------------

namespace {

// protocol://, "///" for a session name, nothing for a local path.
void put_scheme(const str_url &u, char *out, bool local_forms)
{
    if (local_forms && strcasecmp(u.protocol, "file") == 0)
        return;
    if (local_forms && strcmp(u.protocol, "name") == 0)
        strcat_printf(out, URL_BUF_SIZE, "///");
    else
        strcat_printf(out, URL_BUF_SIZE, "%s://", u.protocol);
}

void put_host_port(const str_url &u, char *out)
{
    if (strchr(u.host, ':'))
        strcat_printf(out, URL_BUF_SIZE, "[%s]", u.host);
    else
        str_safecat(out, URL_BUF_SIZE, u.host);
    if (u.port)
        strcat_printf(out, URL_BUF_SIZE, ":%d", u.port);
}

void put_tail(const str_url &u, char *out, bool hash)
{
    str_safecat(out, URL_BUF_SIZE, u.path);
    if (u.query[0])
        strcat_printf(out, URL_BUF_SIZE, "?%s", u.query);
    if (hash && u.hash[0])
        strcat_printf(out, URL_BUF_SIZE, "#%s", u.hash);
}

}  // namespace

char *url_build(const str_url *url, char *out)
{
    PL_CHECK(out != NULL, out);
    out[0] = '\0';
    PL_CHECK(url != NULL && url->protocol != NULL, out);
    if (strcasecmp(url->protocol, "file") == 0) {
        str_sprintf_s(out, URL_BUF_SIZE, "%s://%s", url->protocol, url->path);
        return out;
    }
    put_scheme(*url, out, false);
    if (url->user[0]) {
        str_safecat(out, URL_BUF_SIZE, url->user);
        if (url->passwd[0])
            strcat_printf(out, URL_BUF_SIZE, ":%s@", url->passwd);
        else
            str_safecat(out, URL_BUF_SIZE, "@");
    }
    put_host_port(*url, out);
    put_tail(*url, out, true);
    return out;
}

void url_dump(const str_url *url)
{
    PL_CHECK(url != NULL, );
    const struct {
        const char *name;
        const char *val;
    } fields[] = {{"protocol", url->protocol}, {"user", url->user}, {"passwd", url->passwd},
                  {"host", url->host}};
    for (const auto &f : fields)
        if (f.val && f.val[0])
            printf("%s=%s\n", f.name, f.val);
    if (url->port)
        printf("port=%d\n", url->port);
    const struct {
        const char *name;
        const char *val;
    } tail[] = {{"path", url->path}, {"query", url->query}, {"hash", url->hash}};
    for (const auto &f : tail)
        if (f.val && f.val[0])
            printf("%s=%s\n", f.name, f.val);
    fflush(stdout);
}

// The loggable form of a URL: "file" paths without a scheme, "///" for a
// session name, the user with a masked password (or none at all).
static char *loggable_one(const char *text, char *out, bool mark_password)
{
    PL_CHECK_FATAL_TXT(out != NULL, "out!=NULL");
    out[0] = '\0';
    if (!text)
        return out;
    parsed p(text);
    const str_url &u = p.url;
    put_scheme(u, out, true);
    // The password never reaches a log line: at most its presence is shown.
    if (mark_password && u.passwd[0])
        strcat_printf(out, URL_BUF_SIZE, "%s:***@", u.user);
    else if (u.user[0])
        strcat_printf(out, URL_BUF_SIZE, "%s@", u.user);
    put_host_port(u, out);
    put_tail(u, out, true);
    return out;
}

// Each proxy URL item of a loggable URL's query in the loggable form of its
// URL. What does not fit, or finds no memory, is cut off.
static void hide_proxy_urls(char *out, bool mark_password)
{
    const char *items = query_of(out);
    const char *first = nullptr;
    each_proxy_url(items, [&](const char *value, size_t) {
        if (!first)
            first = value;
    });
    if (!first)
        return;
    // The rebuilt text, a decoded value, its loggable form, and that form
    // percent-encoded (at most three characters for one; first the raw
    // value).
    const size_t enc_size = 3 * URL_BUF_SIZE;
    char *rebuilt = static_cast<char *>(os_malloc(3 * URL_BUF_SIZE + enc_size));
    if (!rebuilt) {
        out[first - out] = '\0';
        return;
    }
    char *dec = rebuilt + URL_BUF_SIZE, *shown = dec + URL_BUF_SIZE, *enc = shown + URL_BUF_SIZE;
    size_t len = 0;
    bool fits = true;
    auto put = [&](const char *p, size_t n) {
        fits = fits && len + n < URL_BUF_SIZE;
        if (fits) {
            memcpy(rebuilt + len, p, n);
            len += n;
        }
    };
    const char *done = out;
    each_proxy_url(items, [&](const char *value, size_t n) {
        put(done, (size_t)(value - done));
        done = value + n;
        memcpy(enc, value, n);
        enc[n] = '\0';
        str_unescape_url_args(enc, dec, URL_BUF_SIZE);
        loggable_one(dec, shown, mark_password);
        const size_t m = str_escape_uri_imp(enc, shown, strlen(shown), URI_ESC_ARGS);
        put(enc, m);
    });
    put(done, strlen(done));
    rebuilt[len] = '\0';
    memcpy(out, rebuilt, len + 1);
    os_free(rebuilt);
}

static char *loggable(const char *text, char *out, bool mark_password)
{
    hide_proxy_urls(loggable_one(text, out, mark_password), mark_password);
    return out;
}

char *url_safe_hide_fmt(const char *text, char *out)
{
    return loggable(text, out, true);
}

char *url_words_hide_fmt(const char *line, char *out)
{
    PL_CHECK_FATAL_TXT(out != NULL, "out!=NULL");
    out[0] = '\0';
    char *word = line ? static_cast<char *>(os_malloc(2 * URL_BUF_SIZE)) : nullptr;
    if (!word)
        return out;
    char *shown = word + URL_BUF_SIZE;
    size_t len = 0;
    auto put = [&](const char *p, size_t n) {
        if (len + n >= URL_BUF_SIZE)
            return false;
        memcpy(out + len, p, n);
        out[len += n] = '\0';
        return true;
    };
    for (const char *p = line; *p;) {
        const char *e = p;
        if (is_blank((unsigned char)*p)) {
            while (*e && is_blank((unsigned char)*e))
                e++;
            if (!put(p, (size_t)(e - p)))
                break;
            p = e;
            continue;
        }
        // A word ends at a blank outside quotes.
        for (char quote = 0; *e && (quote || !is_blank((unsigned char)*e)); e++)
            quote = quote ? (*e == quote ? 0 : quote) : (*e == '\'' || *e == '"' ? *e : 0);
        const size_t n = (size_t)(e - p);
        const bool url = memmem(p, n, "://", 3) || memmem(p, n, PROXY_URL_KEY, sizeof PROXY_URL_KEY - 1);
        bool fits;
        if (!url) {
            fits = put(p, n);
        } else if (n < URL_BUF_SIZE) {
            memcpy(word, p, n);
            word[n] = '\0';
            url_safe_hide_fmt(word, shown);
            fits = put(shown, strlen(shown));
        } else {
            fits = put("...", 3); // beyond what the URL parser takes
        }
        if (!fits)
            break;
        p = e;
    }
    os_free(word);
    return out;
}

char *url_hide_secret_fmt(const char *text, char *out)
{
    if (!loggable(text, out, false)[0])
        return out;
    url_set_query(out, "alg", "_", 1, URL_QUERY_SET_EXIST);
    url_set_query(out, "key", "_", 1, URL_QUERY_SET_EXIST);
    return out;
}

// ---- Query reading -----------------------------------------------------------

int url_query_val_imp(const char *text, const char *key, const char *def, char *out, size_t size)
{
    PL_CHECK(key != NULL && out != NULL && size > 0, -1);
    const char *result = def;
    char raw[URL_BUF_SIZE];
    char dec[URL_BUF_SIZE];
    if (text && str_kv_get_eq(query_of(text), "&", key, raw, sizeof raw) == 0) {
        str_unescape_url_args(raw, dec, sizeof dec);
        result = dec;
    }
    return str_safecopy(out, size, result);
}

char *url_query_val(const char *text, const char *key, const char *def, char *out, size_t size)
{
    url_query_val_imp(text, key, def, out, size);
    return out;
}

char *url_query_val_dup(const char *text, const char *key, const char *def)
{
    char buf[URL_PART_SIZE];
    url_query_val_imp(text, key, def, buf, sizeof buf);
    return os_strdup(buf);
}

int url_query_int(const char *text, const char *key, int def)
{
    char buf[64];
    url_query_val_imp(text, key, "", buf, sizeof buf);
    return buf[0] ? str_atoi(buf) : def;
}

int64_t url_query_int64(const char *text, const char *key, int64_t def)
{
    char buf[64];
    url_query_val_imp(text, key, "", buf, sizeof buf);
    return buf[0] ? str_atoll(buf) : def;
}

uint64_t url_query_size(const char *text, const char *key, uint64_t def)
{
    char buf[64];
    url_query_val_imp(text, key, "", buf, sizeof buf);
    return buf[0] ? str_size_parse_def(buf) : def;
}

int url_query_has(const char *text, const char *key)
{
    PL_CHECK(key != NULL, 0);
    if (!text)
        return 0;
    char raw[URL_BUF_SIZE];
    return str_kv_get_eq(query_of(text), "&", key, raw, sizeof raw) == 0;
}

int url_query_has2(const char *text, const char *key)
{
    return text && strchr(text, '?') && url_query_has(text, key);
}

// ---- Query editing -----------------------------------------------------------

int url_key_is_valid(const char *key)
{
    return key && key[0] && !has_chr_of(key, URL_KEY_BAD_CHARS);
}

int url_val_is_valid(const char *val)
{
    return val && !has_chr_of(val, "&");
}

namespace {

int set_query_fail(const char *url, const char *key, const char *val, int escape, int mode,
                   const char *msg)
{
    // The URL and a proxy URL given as the value are shown without their
    // passwords.
    char *shown = static_cast<char *>(os_malloc(2 * URL_BUF_SIZE));
    const bool proxy = val && key && strcmp(key, PROXY_URL_KEY) == 0;
    if (shown) {
        url_safe_hide_fmt(url, shown);
        if (proxy)
            url_safe_hide_fmt(val, shown + URL_BUF_SIZE);
    }
    LOGE("url=[%s] key=[%s] val=[%s] escape=[%d] mode=[%s] error: %s\n", shown ? shown : "", key ? key : "",
         proxy ? (shown ? shown + URL_BUF_SIZE : "") : val ? val : "", escape, url_query_mode_str(mode), msg);
    os_free(shown);
    return -1;
}

// Rebuilds `base?items` with the key set, replaced or removed by mode into
// out; false when the result does not fit.
bool rebuild_query(const char *base, const char *query, const char *key, const char *val,
                   int mode, char *out, size_t size, bool *failed_alloc)
{
    *failed_alloc = false;
    str_vector items;
    str_vector_init(&items, SV_F_UNIQ);
    if (str_split(query, "&", &items) < 0) {
        str_vector_exit(&items);
        *failed_alloc = true;
        return false;
    }
    const size_t klen = strlen(key);
    bool ok = str_safecopy(out, size, base) == 0;
    bool matched = false;
    char join = '?';
    auto put = [&](const char *k, const char *v) {
        if (!ok)
            return;
        int r = v ? strcat_printf(out, size, "%c%s=%s", join, k, v)
                  : strcat_printf(out, size, "%c%s", join, k);
        ok = r >= 0 && (size_t)r < size;
        join = '&';
    };
    for (int i = 0; i < items.count; i++) {
        const char *item = items.items[i];
        bool match = strncmp(item, key, klen) == 0 && item[klen] == '=';
        matched = matched || match;
        if (match && (mode == URL_QUERY_SET_ALWAYS || mode == URL_QUERY_SET_EXIST))
            put(key, val);
        else if (match && mode == URL_QUERY_DEL_EXIST)
            continue;
        else
            put(item, nullptr);
    }
    if (!matched && (mode == URL_QUERY_SET_ALWAYS || mode == URL_QUERY_SET_NOT_EXIST))
        put(key, val);
    str_vector_exit(&items);
    return ok;
}

}  // namespace

int url_set_query(char *url, const char *key, const char *val, int escape, int mode)
{
    if (!key || !val)
        return set_query_fail(url, key, val, escape, mode, "key or val cannot be null");
    PL_CHECK(url != NULL, -1);
    if (!key[0])
        return set_query_fail(url, key, val, escape, mode, "key cannot be empty");
    if (has_chr_of(key, URL_KEY_BAD_CHARS)) {
        char msg[64];
        snprintf(msg, sizeof msg, "key cannot contain [%s]", URL_KEY_BAD_CHARS);
        return set_query_fail(url, key, val, escape, mode, msg);
    }
    char value[URL_BUF_SIZE];
    if (escape) {
        if (str_escape_url_args(val, value, sizeof value) < 0)
            return set_query_fail(url, key, val, escape, mode, "val too long");
    } else {
        if (has_chr_of(val, "&"))
            return set_query_fail(url, key, val, escape, mode, "escape_val cannot contain [&]");
        if (str_safecopy(value, sizeof value, val) != 0)
            return set_query_fail(url, key, val, escape, mode, "val too long");
    }
    if (!value[0] && mode != URL_QUERY_DEL_EXIST)
        return set_query_fail(url, key, val, escape, mode, "val cannot be empty");

    char *q = strchr(url, '?');
    char out[URL_BUF_SIZE];
    if (q && q[1]) {
        char base[URL_BUF_SIZE];
        size_t blen = (size_t)(q - url);
        memcpy(base, url, blen);
        base[blen] = '\0';
        bool failed_alloc;
        if (!rebuild_query(base, q + 1, key, value, mode, out, sizeof out, &failed_alloc))
            return set_query_fail(url, key, val, escape, mode,
                                  failed_alloc ? "memory allocation failed" : "url too long");
        str_safecopy(url, URL_BUF_SIZE, out);
        return 0;
    }
    if (mode == URL_QUERY_SET_EXIST || mode == URL_QUERY_DEL_EXIST)
        return 0;
    if (q)
        *q = '\0';
    if (str_sprintf_s(out, sizeof out, "%s?%s=%s", url, key, value) >= (int)sizeof out ||
        !out[0]) {
        if (q)
            *q = '?';
        return set_query_fail(url, key, val, escape, mode, "url too long");
    }
    str_safecopy(url, URL_BUF_SIZE, out);
    return 0;
}

int url_set_query_escape(char *url, const char *key, const char *val, int mode)
{
    return url_set_query(url, key, val, 1, mode);
}

int url_set_query_always(char *url, const char *key, const char *val)
{
    return url_set_query(url, key, val, 1, URL_QUERY_SET_ALWAYS);
}

int url_set_query_str(char *url, const char *key, const char *val)
{
    return url_set_query_always(url, key, val);
}

int url_set_query_raw(char *url, const char *key, const char *val)
{
    return url_set_query(url, key, val, 0, URL_QUERY_SET_ALWAYS);
}

int url_set_query_int(char *url, const char *key, int val, int mode)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%d", val);
    return url_set_query(url, key, buf, 1, mode);
}

int url_set_query_int_always(char *url, const char *key, int val)
{
    return url_set_query_int(url, key, val, URL_QUERY_SET_ALWAYS);
}

int url_set_query_int64(char *url, const char *key, long long val, int mode)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%lli", val);
    return url_set_query(url, key, buf, 1, mode);
}

int url_set_query_int64_always(char *url, const char *key, long long val)
{
    return url_set_query_int64(url, key, val, URL_QUERY_SET_ALWAYS);
}

static int set_query_base64(char *url, const char *key, const char *text, int url_safe)
{
    PL_CHECK(text != NULL, -1);
    char buf[URL_BUF_SIZE];
    str_base64_encode_buf_imp(text, buf, sizeof buf, url_safe);
    return url_set_query(url, key, buf, 1, URL_QUERY_SET_ALWAYS);
}

int url_set_query_base64(char *url, const char *key, const char *text)
{
    return set_query_base64(url, key, text, 0);
}

int url_set_query_base64url(char *url, const char *key, const char *text)
{
    return set_query_base64(url, key, text, 1);
}

// The key is the text before the first '='; the value keeps every further
// '=' (base64 values end in them).
static int set_query_item(char *url, const char *item, int escape)
{
    PL_CHECK(item != NULL, -1);
    const char *eq = strchr(item, '=');
    char key[URL_PART_SIZE];
    if (!eq || eq == item || (size_t)(eq - item) >= sizeof key || !eq[1]) {
        LOGE("%s syntax error Example: k=v\n", item);
        return -1;
    }
    memcpy(key, item, (size_t)(eq - item));
    key[eq - item] = '\0';
    return url_set_query(url, key, eq + 1, escape, URL_QUERY_SET_ALWAYS);
}

int url_set_query_item(char *url, const char *item)
{
    return set_query_item(url, item, 1);
}

int url_set_query_item_raw(char *url, const char *item)
{
    return set_query_item(url, item, 0);
}

int url_del_query(char *url, const char *key)
{
    return url_set_query(url, key, "", 1, URL_QUERY_DEL_EXIST);
}

int url_append_query(char *url, const char *item)
{
    PL_CHECK(url != NULL && item != NULL, -1);
    // A text that does not fit is not appended; the URL stays as it was.
    int r = strcat_printf(url, URL_BUF_SIZE, strchr(url, '?') ? "&%s" : "?%s", item);
    return r >= 0 && r < URL_BUF_SIZE ? 0 : -1;
}

int url_append_path(char *url, const char *path)
{
    PL_CHECK(url != NULL && path != NULL, -1);
    char *q = strchr(url, '?');
    char out[URL_BUF_SIZE];
    int r;
    if (q) {
        size_t blen = (size_t)(q - url);
        const char *slash = (path[0] == '/' || path[0] == '\\') ? "" : "/";
        r = str_sprintf_s(out, sizeof out, "%.*s%s%s%s", (int)blen, url, slash, path, q);
    } else {
        r = str_sprintf_s(out, sizeof out, "%s%s", url, path);
    }
    if (r < 0 || r >= (int)sizeof out)
        return -1;
    str_safecopy(url, URL_BUF_SIZE, out);
    return 0;
}

// ---- Character checks --------------------------------------------------------

int str_no_url_chr(const char *text)
{
    return !has_chr_of(text, URL_BAD_CHARS);
}

int str_check_chars(const char *text, int flags, char *msg)
{
    PL_CHECK(msg != NULL, 0);
    msg[0] = '\0';
    if ((flags & STR_CHK_NOT_EMPTY) && (!text || !text[0])) {
        str_safecopy(msg, URL_PART_SIZE, "Can't be empty");
        return 0;
    }
    static const struct {
        int flag;
        const char *set;
    } sets[] = {
        {STR_CHK_URL_CHARS, URL_BAD_CHARS},
        {STR_CHK_AMP_EQ, "&="},
        {STR_CHK_AMP, "&"},
        {STR_CHK_BRACKETS, "[]"},
    };
    for (const auto &s : sets) {
        if ((flags & s.flag) && has_chr_of(text, s.set)) {
            str_sprintf_s(msg, URL_PART_SIZE, "Can't Contain [%s]", s.set);
            return 0;
        }
    }
    return 1;
}
