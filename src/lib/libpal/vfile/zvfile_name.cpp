// Stream names: a path, optionally behind "file://", optionally followed by
// '?' and '&'-joined query items ("type", "alg", "key").
#include <string.h>

#include "libpal/string/str_safe.h"
#include "libpal/vfile/zvfile_imp.h"

int zvfile_name_path(const char *name, char *out, size_t size)
{
    const char *p = name;
    if (strncmp(p, "file://", 7) == 0)
        p += 7;
    size_t n = strcspn(p, "?");
    if (n == 0 || n >= size)
        return -1;
    memcpy(out, p, n);
    out[n] = '\0';
    return 0;
}

void zvfile_name_query(const char *name, const char *key, char *out, size_t size)
{
    out[0] = '\0';
    const char *q = strchr(name, '?');
    if (!q)
        return;
    size_t klen = strlen(key);
    for (const char *item = q + 1; *item;) {
        size_t ilen = strcspn(item, "&");
        if (ilen > klen && strncmp(item, key, klen) == 0 && item[klen] == '=') {
            size_t vlen = ilen - klen - 1;
            if (vlen < size) {
                memcpy(out, item + klen + 1, vlen);
                out[vlen] = '\0';
            }
            return;
        }
        item += ilen;
        if (*item == '&')
            item++;
    }
}

int zvfile_name_carry_type(const char *name, char *path, size_t size)
{
    char type[4096];
    zvfile_name_query(name, "type", type, sizeof type);
    if (!type[0])
        return 0;
    if (strcat_printf2(path, size, "?type=%s", type) < 0)
        return 0;
    return 1;
}
