// The "xattr" backend: one extended attribute of a file as a small file.
// Opening for reading takes a snapshot of the value; every write replaces
// the whole value with the bytes of that write.
#include <errno.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file_xattr2"

namespace {

struct xattr_file {
    char *path;
    char *name;
    char *value;    // snapshot taken at open (read access only)
    size_t len;
    uint64_t pos;   // any 64-bit offset; reads behind the value give 0
};

xattr_file *rec_of(os_priv_t p)
{
    return reinterpret_cast<xattr_file *>(p);
}

int xattr_exit(os_priv_t p)
{
    xattr_file *h = rec_of(p);
    if (!h)
        return 1;
    os_free(h->path);
    os_free(h->name);
    os_free(h->value);
    os_free(h);
    return 1;
}

// Reads the whole value; false with errno set.
bool snapshot(xattr_file *h, const char *path, const char *name)
{
    const ssize_t n = os_lgetxattr(path, name, nullptr, 0);
    if (n < 0)
        return false;
    h->value = static_cast<char *>(os_malloc(static_cast<size_t>(n) + 1));
    if (!h->value) {
        errno = ENOMEM;
        return false;
    }
    const ssize_t got = os_lgetxattr(path, name, h->value, static_cast<size_t>(n));
    if (got < 0)
        return false; // ERANGE when the value grew in between
    h->len = static_cast<size_t>(got);
    return true;
}

os_priv_t xattr_init(const char *path, const char *kind, const char *name, uint32_t pflags)
{
    PL_CHECK(path != NULL && name != NULL, 0);
    auto *h = static_cast<xattr_file *>(os_zalloc(sizeof(xattr_file)));
    if (!h) {
        errno = ENOMEM;
        return 0;
    }
    const os_priv_t p = reinterpret_cast<os_priv_t>(h);
    if ((pflags & OS_PF_READ) && !snapshot(h, path, name)) {
        const int eno = errno;
        xattr_exit(p);
        errno = eno;
        return 0;
    }
    h->path = os_strdup(path);
    h->name = os_strdup(name);
    if (!h->path || !h->name) {
        xattr_exit(p);
        errno = ENOMEM;
        return 0;
    }
    return p;
}

ssize_t xattr_read(os_priv_t p, void *buf, size_t size)
{
    xattr_file *h = rec_of(p);
    PL_CHECK(h && buf, -1);
    if (h->pos >= h->len)
        return 0;
    const size_t left = h->len - static_cast<size_t>(h->pos);
    const size_t n = size < left ? size : left;
    memcpy(buf, h->value + h->pos, n);
    h->pos += n;
    return static_cast<ssize_t>(n);
}

ssize_t xattr_pread(os_priv_t p, void *buf, size_t size, int64_t off)
{
    xattr_file *h = rec_of(p);
    PL_CHECK(h && off >= 0, -1);
    h->pos = static_cast<uint64_t>(off);
    return xattr_read(p, buf, size);
}

ssize_t os_xattr_file_writ(os_priv_t p, const void *buf, size_t size)
{
    xattr_file *h = rec_of(p);
    PL_CHECK(h && buf, -1);
    if (size == 0)
        return 0;
    const int r = os_lsetxattr(h->path, h->name, buf, size, 0);
    return r < 0 ? r : static_cast<ssize_t>(size);
}

ssize_t xattr_pwrit(os_priv_t p, const void *buf, size_t size, int64_t off)
{
    xattr_file *h = rec_of(p);
    PL_CHECK(h && off >= 0, -1);
    h->pos = static_cast<uint64_t>(off);
    return os_xattr_file_writ(p, buf, size);
}

int xattr_sync(os_priv_t p)
{
    return 0;
}

int xattr_truncate(os_priv_t p, uint64_t len)
{
    return 0;
}

int64_t xattr_seek(os_priv_t p, int64_t off, int whence)
{
    return -1;
}

int64_t xattr_offset(os_priv_t p)
{
    xattr_file *h = rec_of(p);
    return h ? static_cast<int64_t>(h->pos) : -1;
}

uint64_t xattr_size(os_priv_t p)
{
    xattr_file *h = rec_of(p);
    return h ? h->len : UINT64_MAX;
}

int os_xattr_file_ioctl(os_priv_t p, int code, void *buf, size_t len)
{
    xattr_file *h = rec_of(p);
    PL_CHECK(h, 0);
    if (code == OS_FILE_GET_INFO && buf) {
        auto *info = static_cast<struct os_file_info *>(buf);
        info->type = OS_FILE_TYPE_FILE;
        info->size = h->len;
        info->offset = h->pos;
        info->blksize = 512;
        return 1;
    }
    if (code == OS_FILE_GET_ERR_CLASS && buf) {
        *static_cast<uint32_t *>(buf) = static_cast<uint32_t>(os_file_errno_map(2, errno));
        return 1;
    }
    return 0;
}

} // namespace

const os_file_ops os_file_ops_xattr = {
    "xattr",      nullptr,       nullptr,        nullptr,     xattr_init,   xattr_exit,
    xattr_read,   os_xattr_file_writ, xattr_pread, xattr_pwrit, nullptr,    nullptr,
    nullptr,      nullptr,       xattr_sync,     xattr_truncate, xattr_seek, xattr_offset,
    xattr_size,   os_xattr_file_ioctl,
};
