// Zip central directories from the input: the index either refuses the
// archive or gives members whose names are normalised (no leading '/', no
// empty, "." or ".." part, no part over 255 bytes), unique and found again
// by name, whose local headers lie before the directory; and the directory
// it writes for the archive library reads back to the same members.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libvfs/physfs/zip_index.h"
#include "fuzz_quiet.h"

namespace {

struct image {
    const uint8_t *data;
    size_t size;
    const uint8_t *tail;  // read at size, tail_len bytes
    size_t tail_len;
};

int read_img(void *ctx, uint64_t off, void *buf, size_t len)
{
    const image *im = static_cast<const image *>(ctx);
    const uint64_t total = im->size + im->tail_len;
    if (off > total || len > total - off)
        return -1;
    auto *out = static_cast<uint8_t *>(buf);
    for (size_t i = 0; i < len; i++) {
        const uint64_t at = off + i;
        out[i] = at < im->size ? im->data[at] : im->tail[at - im->size];
    }
    return 0;
}

void check_name(const char *name)
{
    const size_t len = strlen(name);
    if (len == 0 || name[0] == '/' || name[len - 1] == '/')
        abort();
    for (const char *p = name; *p;) {
        const char *e = strchr(p, '/');
        const size_t n = e ? size_t(e - p) : strlen(p);
        if (n == 0 || n > ZIP_MAX_NAME || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            abort();
        p += n + (e ? 1 : 0);
    }
}

void check(const zip_index &z, uint64_t size)
{
    for (size_t i = 0; i < z.count; i++) {
        const zip_member &m = z.m[i];
        check_name(m.name);
        if (zip_index_find(&z, m.name) != &m)
            abort();
        if (m.lho >= size || m.next <= m.lho || m.next > size)
            abort();
        if (i && strcmp(z.m[z.by_name[i - 1]].name, z.m[z.by_name[i]].name) >= 0)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    image im{data, size, nullptr, 0};
    zip_index z;
    char why[256];
    const int r = zip_index_build(read_img, &im, size, &z, why, sizeof(why), nullptr, nullptr);
    if (r != ZIP_OK) {
        if (r < ZIP_ERR_CONFLICT || r > ZIP_ERR_NOT_ZIP || z.m || z.tail || !why[0])
            abort();
        return 0;
    }
    check(z, size);
    // The library reads the archive followed by the new directory.
    image again{data, size, z.tail, z.tail_len};
    zip_index z2;
    if (zip_index_build(read_img, &again, size + z.tail_len, &z2, why, sizeof(why), nullptr, nullptr) != ZIP_OK)
        abort();
    if (z2.count != z.count)
        abort();
    for (size_t i = 0; i < z.count; i++) {
        const zip_member &a = z.m[i], &b = z2.m[i];
        if (strcmp(a.name, b.name) != 0 || a.dir != b.dir || a.usize != b.usize || a.csize != b.csize ||
            a.crc != b.crc || a.lho != b.lho || a.method != b.method || a.flags != b.flags)
            abort();
    }
    zip_index_free(&z2);
    zip_index_free(&z);
    return 0;
}
