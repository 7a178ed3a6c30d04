// Stream names are URL texts: their path part names the file, query items
// ("type", "alg", "key") carry options.
#include <string.h>

#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "libpal/vfile/zvfile_imp.h"

int zvfile_name_path(const char *name, char *out, size_t size)
{
    char path[URL_PART_SIZE];
    if (url_get_path(name, path) < 0)
        return -1;
    return str_safecopy(out, size, path) == 0 ? 0 : -1;
}

void zvfile_name_query(const char *name, const char *key, char *out, size_t size)
{
    out[0] = '\0';
    // A name without '?' would be read as a query as a whole.
    if (strchr(name, '?'))
        url_query_val(name, key, "", out, size);
}

int zvfile_name_carry_type(const char *name, char *path, size_t size)
{
    char type[URL_PART_SIZE];
    zvfile_name_query(name, "type", type, sizeof type);
    if (!type[0] || size < URL_BUF_SIZE)
        return 0;
    return url_set_query(path, "type", type, 1, URL_QUERY_SET_ALWAYS) == 0 ? 1 : 0;
}
