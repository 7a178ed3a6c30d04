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
