// libFuzzer target for the URL parser, the text builders and the query
// readers and editors: every input must parse, stay inside the record's store
// and the caller buffers, and be free of undefined behaviour.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/string/str_map.h"
#include "libpal/string/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
    // The password wiped in place: the same length, the same record but for
    // the password, which is all 'x'.
    if (size < URL_BUF_SIZE - 1) {
        std::string wiped = s;
        const size_t n = url_passwd_wipe(wiped.data());
        std::vector<char> store2(URL_STORE_SIZE);
        str_url w;
        url_parser(&w, store2.data(), wiped.c_str());
        // A session name ("///name/path") carries no password to wipe.
        std::vector<char> fixed(URL_BUF_SIZE);
        memcpy(fixed.data(), s, strlen(s) + 1);
        url_text_fix(fixed.data());
        if (strncmp(fixed.data(), "///", 3) == 0) {
            if (n != 0 || wiped != s)
                __builtin_trap();
        } else if (wiped.size() != strlen(s) || strlen(w.passwd) != n ||
            strspn(w.passwd, "x") != n || strcmp(w.user, u.user) != 0 || strcmp(w.host, u.host) != 0 ||
            w.port != u.port || strcmp(w.path, u.path) != 0 || strcmp(w.query, u.query) != 0)
            __builtin_trap();
        if (n && strlen(u.passwd) != n)
            __builtin_trap();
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
