// Extended attributes of a path, never following a final symbolic link.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_stat.h"
#include "libpal/string/str_buf.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file_xattr"

namespace {

// The name list of a path in a heap block (*len bytes), or NULL with *len 0
// when there is none or it cannot be read (*len -1 then).
char *list_names(const char *path, ssize_t *len)
{
    for (int tries = 0; tries < 4; tries++) {
        ssize_t n = llistxattr(path, nullptr, 0);
        if (n <= 0) {
            *len = n;
            return nullptr;
        }
        auto *list = static_cast<char *>(os_malloc(static_cast<size_t>(n)));
        if (!list) {
            *len = -1;
            return nullptr;
        }
        ssize_t got = llistxattr(path, list, static_cast<size_t>(n));
        if (got >= 0) {
            *len = got;
            return list;
        }
        os_free(list);
        if (errno != ERANGE) { // ERANGE: the list grew in between
            *len = -1;
            return nullptr;
        }
    }
    *len = -1;
    return nullptr;
}

} // namespace

int pl_setxattr_flag_2_os(int flags)
{
    if (flags == 0 || flags == 1 || flags == 2)
        return flags; // XATTR_CREATE 1, XATTR_REPLACE 2
    LOGE("flag=%d error: unspport\n", flags);
    return 0;
}

int os_setxattr_flag_2_pl(int flags)
{
    if (flags == 0 || flags == 1 || flags == 2)
        return flags;
    LOGE("flag=%d error: unspport\n", flags);
    return 0;
}

ssize_t os_lgetxattr(const char *path, const char *name, void *buf, size_t size)
{
    return lgetxattr(path, name, buf, size);
}

int os_lsetxattr(const char *path, const char *name, const void *value, size_t size, int flags)
{
    return lsetxattr(path, name, value, size, pl_setxattr_flag_2_os(flags));
}

int os_lremovexattr(const char *path, const char *name)
{
    return lremovexattr(path, name);
}

ssize_t os_llistxattr(const char *path, char *buf, size_t size)
{
    return llistxattr(path, buf, size);
}

int os_llistxattr2(const char *path)
{
    ssize_t len = 0;
    char *list = list_names(path, &len);
    if (len < 0)
        return -1;
    for (const char *name = list; list && name < list + len; name += strlen(name) + 1) {
        printf("%s: ", name);
        ssize_t n = getxattr(path, name, nullptr, 0);
        char *value = n >= 0 ? static_cast<char *>(os_malloc(static_cast<size_t>(n) + 1)) : nullptr;
        if (value)
            n = getxattr(path, name, value, static_cast<size_t>(n));
        if (n < 0 || !value) {
            ZV_LOG(L_ERR | +L_F_ERRNO, "getxattr");
            putchar('\n');
        } else {
            printf("%.*s\n", static_cast<int>(n), value);
        }
        os_free(value);
    }
    fflush(stdout);
    os_free(list);
    return 0;
}

char *os_get_file_xattr_info(const char *path)
{
    ssize_t len = 0;
    char *list = list_names(path, &len);
    if (!list)
        return nullptr;
    str_buf *b = str_buf_new();
    if (!b) {
        os_free(list);
        return nullptr;
    }
    for (const char *name = list; name < list + len; name += strlen(name) + 1) {
        const ssize_t n = lgetxattr(path, name, nullptr, 0);
        if (n < 0) {
            ZV_LOG(L_ERR | +L_F_ERRNO, "getxattr");
            continue;
        }
        str_buf_printf(b, "%s\t%s\t%lld\n", name, "X", static_cast<long long>(n));
    }
    os_free(list);
    return str_buf_detach(b);
}
