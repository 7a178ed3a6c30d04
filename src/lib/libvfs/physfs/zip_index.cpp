#include "libvfs/physfs/zip_index.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "libpal/env/os_mem.h"

namespace {

constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocatorSig = 0x07064b50;
constexpr uint32_t kDirSig = 0x02014b50;
constexpr size_t kEndLen = 22, kEnd64Len = 56, kLocatorLen = 20, kDirLen = 46, kLocalLen = 30;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) { return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16; }
uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

void put16(uint8_t *&p, uint32_t v)
{
    *p++ = uint8_t(v);
    *p++ = uint8_t(v >> 8);
}
void put32(uint8_t *&p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p, v >> 16);
}
void put64(uint8_t *&p, uint64_t v)
{
    put32(p, uint32_t(v));
    put32(p, uint32_t(v >> 32));
}

struct builder {
    zip_read_fn rd;
    void *ctx;
    uint64_t size;
    char *why;
    size_t why_size;
    zip_warn_fn warn;
    void *warn_ctx;
};

int fail(builder &b, int code, const char *text)
{
    if (b.why && b.why_size)
        snprintf(b.why, b.why_size, "%s", text);
    return code;
}

// A raw name for a log line: bytes outside printable ASCII as \xNN.
void escaped(const uint8_t *s, size_t n, char *out, size_t size)
{
    size_t o = 0;
    for (size_t i = 0; i < n && o + 5 < size; i++) {
        if (s[i] >= 0x20 && s[i] < 0x7F && s[i] != '\\') {
            out[o++] = char(s[i]);
        } else {
            snprintf(out + o, size - o, "\\x%02x", s[i]);
            o += 4;
        }
    }
    out[o] = 0;
}

void warn(builder &b, const uint8_t *name, size_t n, const char *why)
{
    if (!b.warn)
        return;
    char text[320];
    escaped(name, n, text, sizeof(text));
    b.warn(b.warn_ctx, text, why);
}

// Where the central directory lies: its offset in the file, its size, the
// number of entries its end record declares.
struct dir_place {
    uint64_t start, size, entries, shift;
};

int find_dir(builder &b, dir_place *d)
{
    if (b.size < kEndLen)
        return fail(b, ZIP_ERR_NOT_ZIP, "no end of central directory record (not a zip, or cut short)");
    const size_t tail = size_t(std::min<uint64_t>(b.size, kEndLen + 0xFFFF));
    uint8_t *buf = static_cast<uint8_t *>(os_malloc(tail));
    if (!buf)
        return fail(b, ZIP_ERR_NO_MEMORY, zip_strerror(ZIP_ERR_NO_MEMORY));
    const uint64_t buf_at = b.size - tail;
    if (b.rd(b.ctx, buf_at, buf, tail) != 0) {
        os_free(buf);
        return fail(b, ZIP_ERR_IO, zip_strerror(ZIP_ERR_IO));
    }
    // The last record whose comment ends the file, else the last one seen.
    size_t at = SIZE_MAX;
    for (size_t i = tail - kEndLen + 1; i-- > 0;) {
        if (get32(buf + i) != kEndSig)
            continue;
        if (at == SIZE_MAX)
            at = i;
        if (i + kEndLen + get16(buf + i + 20) == tail) {
            at = i;
            break;
        }
    }
    if (at == SIZE_MAX) {
        os_free(buf);
        return fail(b, ZIP_ERR_NOT_ZIP, "no end of central directory record (not a zip, or cut short)");
    }
    const uint8_t *e = buf + at;
    const uint64_t end_pos = buf_at + at;
    uint64_t entries = get16(e + 10), dir_size = get32(e + 12), dir_off = get32(e + 16);
    uint64_t dir_end = end_pos;
    const bool has_locator = end_pos >= kLocatorLen &&
                             (at >= kLocatorLen ? get32(e - kLocatorLen) == kLocatorSig : false);
    os_free(buf);
    if (has_locator) {
        uint8_t loc[kLocatorLen], e64[kEnd64Len];
        if (b.rd(b.ctx, end_pos - kLocatorLen, loc, sizeof(loc)) != 0)
            return fail(b, ZIP_ERR_IO, zip_strerror(ZIP_ERR_IO));
        const uint64_t loc_pos = end_pos - kLocatorLen;
        uint64_t at64 = get64(loc + 8);
        // The recorded place, or (data before the archive) just before the locator.
        bool found = at64 <= loc_pos && loc_pos - at64 >= kEnd64Len &&
                     b.rd(b.ctx, at64, e64, sizeof(e64)) == 0 && get32(e64) == kEnd64Sig;
        if (!found && loc_pos >= kEnd64Len) {
            at64 = loc_pos - kEnd64Len;
            found = b.rd(b.ctx, at64, e64, sizeof(e64)) == 0 && get32(e64) == kEnd64Sig;
        }
        if (!found)
            return fail(b, ZIP_ERR_CORRUPT, "the zip64 end of central directory record is missing");
        entries = get64(e64 + 32);
        dir_size = get64(e64 + 40);
        dir_off = get64(e64 + 48);
        dir_end = at64;
    }
    if (dir_off > dir_end || dir_size > dir_end - dir_off)
        return fail(b, ZIP_ERR_CORRUPT, "the central directory lies beyond its end record");
    if (dir_size > ZIP_MAX_DIR_BYTES)
        return fail(b, ZIP_ERR_TOO_BIG, "the central directory is larger than 256 MiB");
    // Bytes before the archive (a self-extractor) move every offset.
    const uint64_t shift = dir_end - (dir_off + dir_size);
    d->start = dir_off + shift;
    d->shift = shift;
    d->size = dir_size;
    d->entries = entries;
    return ZIP_OK;
}

// The zip64 extra field of a directory entry: replaces the 32-bit fields
// that are all ones, in the order APPNOTE gives. false when it is damaged.
bool read_zip64(const uint8_t *x, size_t n, uint64_t *usize, uint64_t *csize, uint64_t *lho)
{
    while (n >= 4) {
        const uint16_t id = get16(x), len = get16(x + 2);
        if (size_t(len) > n - 4)
            return false;
        if (id == 1) {
            const uint8_t *p = x + 4;
            size_t left = len;
            for (uint64_t *f : {usize, csize, lho}) {
                if (*f != kMax32)
                    continue;
                if (left < 8)
                    return false;
                *f = get64(p);
                p += 8;
                left -= 8;
            }
            return true;
        }
        x += 4 + len;
        n -= 4 + size_t(len);
    }
    return true;  // no zip64 field: the plain fields stand
}

bool is_link(uint16_t made_by, uint32_t ext_attr)
{
    const unsigned host = made_by >> 8;
    return (host == 3 || host == 19) && ((ext_attr >> 16) & 0170000) == 0120000;
}

struct name_less {
    const zip_member *m;
    bool operator()(size_t a, size_t b) const
    {
        const int c = strcmp(m[a].name, m[b].name);
        return c < 0 || (c == 0 && a < b);
    }
};

const zip_member *find_in(const zip_member *m, const size_t *by_name, size_t count, const char *name, size_t len)
{
    size_t lo = 0, hi = count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const char *s = m[by_name[mid]].name;
        int c = strncmp(s, name, len);
        if (c == 0 && s[len])
            c = 1;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < count) {
        const char *s = m[by_name[lo]].name;
        if (strncmp(s, name, len) == 0 && !s[len])
            return &m[by_name[lo]];
    }
    return nullptr;
}

void free_members(zip_member *m, size_t count)
{
    for (size_t i = 0; i < count; i++)
        os_free(m[i].name);
    os_free(m);
}

// Parses every directory entry; members that cannot be shown are left out
// with a warning. A member's room ends at the next local header (of any
// member, shown or not) or at the directory.
int read_entries(builder &b, const dir_place &d, zip_index *z)
{
    uint8_t *dir = static_cast<uint8_t *>(os_malloc(size_t(d.size ? d.size : 1)));
    if (!dir)
        return fail(b, ZIP_ERR_NO_MEMORY, zip_strerror(ZIP_ERR_NO_MEMORY));
    if (d.size && b.rd(b.ctx, d.start, dir, size_t(d.size)) != 0) {
        os_free(dir);
        return fail(b, ZIP_ERR_IO, zip_strerror(ZIP_ERR_IO));
    }
    const size_t most = size_t(d.size / kDirLen);
    if (d.entries > most) {
        os_free(dir);
        return fail(b, ZIP_ERR_CORRUPT, "the central directory holds fewer entries than its end record declares");
    }
    const size_t n = size_t(d.entries);
    auto *m = static_cast<zip_member *>(os_zalloc((n ? n : 1) * sizeof(zip_member)));
    auto *bd = static_cast<uint64_t *>(os_malloc((n + 1) * sizeof(uint64_t)));
    if (!m || !bd) {
        os_free(dir);
        os_free(m);
        os_free(bd);
        return fail(b, ZIP_ERR_NO_MEMORY, zip_strerror(ZIP_ERR_NO_MEMORY));
    }
    size_t count = 0, nb = 0, p = 0;
    int rc = ZIP_OK;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *e = dir + p;
        if (d.size - p < kDirLen || get32(e) != kDirSig) {
            rc = fail(b, ZIP_ERR_CORRUPT, "a central directory entry is damaged");
            break;
        }
        const size_t nlen = get16(e + 28), xlen = get16(e + 30), clen = get16(e + 32);
        if (d.size - p - kDirLen < nlen + xlen + clen) {
            rc = fail(b, ZIP_ERR_CORRUPT, "a central directory entry runs past the directory");
            break;
        }
        p += kDirLen + nlen + xlen + clen;
        const uint8_t *raw = e + kDirLen;
        zip_member r{};
        r.made_by = get16(e + 4);
        r.needed = get16(e + 6);
        r.flags = get16(e + 8);
        r.method = get16(e + 10);
        r.time = get16(e + 12);
        r.date = get16(e + 14);
        r.crc = get32(e + 16);
        r.csize = get32(e + 20);
        r.usize = get32(e + 24);
        r.ext_attr = get32(e + 38);
        r.lho = get32(e + 42);
        if (!read_zip64(raw + nlen, xlen, &r.usize, &r.csize, &r.lho)) {
            warn(b, raw, nlen, "its zip64 field is damaged");
            continue;
        }
        // The directory's own offset was moved by the bytes before the
        // archive; so is every local header.
        if (r.lho > d.start - d.shift) {
            warn(b, raw, nlen, "its local header lies outside the archive");
            continue;
        }
        r.lho += d.shift;
        if (r.lho > d.start || d.start - r.lho < kLocalLen) {
            warn(b, raw, nlen, "its local header lies outside the archive");
            continue;
        }
        bd[nb++] = r.lho;
        if (is_link(r.made_by, r.ext_attr)) {
            warn(b, raw, nlen, "symbolic links are not shown");
            continue;
        }
        char *name = static_cast<char *>(os_malloc(nlen + 1));
        if (!name) {
            rc = fail(b, ZIP_ERR_NO_MEMORY, zip_strerror(ZIP_ERR_NO_MEMORY));
            break;
        }
        memcpy(name, raw, nlen);
        name[nlen] = 0;
        if ((r.made_by >> 8) == 0)  // MS-DOS names may use '\' between parts
            for (size_t k = 0; k < nlen; k++)
                if (name[k] == '\\')
                    name[k] = '/';
        const char *why = nullptr;
        if (!zip_name_normalise(name, nlen, &r.dir, &why)) {
            warn(b, raw, nlen, why);
            os_free(name);
            continue;
        }
        r.name = name;
        m[count++] = r;
    }
    os_free(dir);
    if (rc != ZIP_OK) {
        free_members(m, count);
        os_free(bd);
        return rc;
    }
    bd[nb++] = d.start;
    std::sort(bd, bd + nb);
    nb = size_t(std::unique(bd, bd + nb) - bd);
    for (size_t i = 0; i < count; i++)
        m[i].next = *std::upper_bound(bd, bd + nb, m[i].lho);
    os_free(bd);
    z->m = m;
    z->count = count;
    return ZIP_OK;
}

// Sorts the names, leaves out repeats (the first one stays) and refuses a
// name that is a file and also the directory of another name.
int check_names(builder &b, zip_index *z)
{
    z->by_name = static_cast<size_t *>(os_malloc((z->count ? z->count : 1) * sizeof(size_t)));
    if (!z->by_name)
        return fail(b, ZIP_ERR_NO_MEMORY, zip_strerror(ZIP_ERR_NO_MEMORY));
    for (size_t i = 0; i < z->count; i++)
        z->by_name[i] = i;
    std::sort(z->by_name, z->by_name + z->count, name_less{z->m});
    // Repeats: keep the first of each name, in the archive's order.
    bool *drop = static_cast<bool *>(os_zalloc(z->count ? z->count : 1));
    if (!drop)
        return fail(b, ZIP_ERR_NO_MEMORY, zip_strerror(ZIP_ERR_NO_MEMORY));
    for (size_t i = 1; i < z->count; i++) {
        const zip_member &a = z->m[z->by_name[i - 1]], &c = z->m[z->by_name[i]];
        if (strcmp(a.name, c.name) != 0)
            continue;
        if (a.dir != c.dir) {
            os_free(drop);
            char text[400];
            snprintf(text, sizeof(text), "[%.300s] is both a file and a directory", a.name);
            return fail(b, ZIP_ERR_CONFLICT, text);
        }
        if (!c.dir)
            warn(b, reinterpret_cast<const uint8_t *>(c.name), strlen(c.name), "the name appears twice: the first one is shown");
        drop[z->by_name[i]] = true;
    }
    size_t kept = 0;
    for (size_t i = 0; i < z->count; i++) {
        if (drop[i]) {
            os_free(z->m[i].name);
            continue;
        }
        z->m[kept++] = z->m[i];
    }
    os_free(drop);
    z->count = kept;
    for (size_t i = 0; i < z->count; i++)
        z->by_name[i] = i;
    std::sort(z->by_name, z->by_name + z->count, name_less{z->m});
    // Every directory a name implies must not be a file.
    for (size_t i = 0; i < z->count; i++) {
        const char *name = z->m[i].name;
        for (const char *s = strchr(name, '/'); s; s = strchr(s + 1, '/')) {
            const zip_member *f = find_in(z->m, z->by_name, z->count, name, size_t(s - name));
            if (f && !f->dir) {
                char text[400];
                snprintf(text, sizeof(text), "[%.300s] is both a file and a directory", f->name);
                return fail(b, ZIP_ERR_CONFLICT, text);
            }
        }
    }
    return ZIP_OK;
}

// The new central directory, at z->base, and its end records (zip64 ones
// when a count, size or offset does not fit the plain record).
int write_tail(builder &b, zip_index *z)
{
    size_t len = 0;
    for (size_t i = 0; i < z->count; i++)
        len += kDirLen + strlen(z->m[i].name) + (z->m[i].dir ? 1 : 0) + 4 + 24;
    len += kEnd64Len + kLocatorLen + kEndLen;
    z->tail = static_cast<uint8_t *>(os_malloc(len));
    if (!z->tail)
        return fail(b, ZIP_ERR_NO_MEMORY, zip_strerror(ZIP_ERR_NO_MEMORY));
    uint8_t *p = z->tail;
    // The library reads a member's zip64 field only in an archive with zip64
    // end records.
    bool big = z->count >= 0xFFFF;
    for (size_t i = 0; i < z->count; i++) {
        const zip_member &r = z->m[i];
        const size_t nlen = strlen(r.name) + (r.dir ? 1 : 0);
        const bool big_u = r.usize >= kMax32, big_c = r.csize >= kMax32, big_o = r.lho >= kMax32;
        const size_t xlen = big_u || big_c || big_o ? 4 + 8 * (big_u + big_c + big_o) : 0;
        big = big || xlen;
        put32(p, kDirSig);
        put16(p, r.made_by);
        put16(p, r.needed);
        put16(p, r.flags);
        put16(p, r.method);
        put16(p, r.time);
        put16(p, r.date);
        put32(p, r.crc);
        put32(p, big_c ? uint32_t(kMax32) : uint32_t(r.csize));
        put32(p, big_u ? uint32_t(kMax32) : uint32_t(r.usize));
        put16(p, uint32_t(nlen));
        put16(p, uint32_t(xlen));
        put16(p, 0);  // comment
        put16(p, 0);  // disk
        put16(p, 0);  // internal attributes
        put32(p, r.ext_attr);
        put32(p, big_o ? uint32_t(kMax32) : uint32_t(r.lho));
        memcpy(p, r.name, strlen(r.name));
        p += strlen(r.name);
        if (r.dir)
            *p++ = '/';
        if (xlen) {
            put16(p, 1);
            put16(p, uint32_t(xlen - 4));
            if (big_u)
                put64(p, r.usize);
            if (big_c)
                put64(p, r.csize);
            if (big_o)
                put64(p, r.lho);
        }
    }
    const uint64_t dir_size = uint64_t(p - z->tail);
    big = big || dir_size >= kMax32 || z->base >= kMax32 || z->base + dir_size >= kMax32;
    // With no entries the archive's own last bytes would stand where a
    // reader looks for the zip64 locator; write ours so they never count.
    big = big || dir_size < kLocatorLen;
    if (big) {
        put32(p, kEnd64Sig);
        put64(p, kEnd64Len - 12);
        put16(p, 45);
        put16(p, 45);
        put32(p, 0);
        put32(p, 0);
        put64(p, z->count);
        put64(p, z->count);
        put64(p, dir_size);
        put64(p, z->base);
        put32(p, kLocatorSig);
        put32(p, 0);
        put64(p, z->base + dir_size);
        put32(p, 1);
    }
    put32(p, kEndSig);
    put16(p, 0);
    put16(p, 0);
    put16(p, big ? 0xFFFF : uint32_t(z->count));
    put16(p, big ? 0xFFFF : uint32_t(z->count));
    put32(p, big ? uint32_t(kMax32) : uint32_t(dir_size));
    put32(p, big ? uint32_t(kMax32) : uint32_t(z->base));
    put16(p, 0);
    z->tail_len = size_t(p - z->tail);
    return ZIP_OK;
}

} // namespace

char *zip_name_normalise(char *name, size_t len, bool *dir, const char **why)
{
    *dir = false;
    if (memchr(name, 0, len)) {
        *why = "its name holds a NUL byte";
        return nullptr;
    }
    *dir = len > 0 && name[len - 1] == '/';
    size_t out = 0, p = 0;
    while (p < len) {
        while (p < len && name[p] == '/')
            p++;
        size_t q = p;
        while (q < len && name[q] != '/')
            q++;
        const size_t n = q - p;
        if (n == 0)
            break;
        if (n == 1 && name[p] == '.' && out == 0) {  // a leading "./"
            p = q;
            continue;
        }
        if ((n == 1 && name[p] == '.') || (n == 2 && name[p] == '.' && name[p + 1] == '.')) {
            *why = "its path holds a \".\" or \"..\" part";
            return nullptr;
        }
        if (n > ZIP_MAX_NAME) {
            *why = "a part of its name is longer than 255 bytes";
            return nullptr;
        }
        if (out)
            name[out++] = '/';
        memmove(name + out, name + p, n);
        out += n;
        p = q;
    }
    if (out == 0) {
        *why = "its name names no file";
        return nullptr;
    }
    name[out] = 0;
    return name;
}

int zip_index_build(zip_read_fn rd, void *ctx, uint64_t size, zip_index *out, char *why, size_t why_size,
                    zip_warn_fn warn_fn, void *warn_ctx)
{
    memset(out, 0, sizeof(*out));
    builder b{rd, ctx, size, why, why_size, warn_fn, warn_ctx};
    if (why && why_size)
        why[0] = 0;
    dir_place d{};
    int rc = find_dir(b, &d);
    if (rc != ZIP_OK)
        return rc;
    rc = read_entries(b, d, out);
    if (rc != ZIP_OK)
        return rc;
    out->base = size;
    rc = check_names(b, out);
    if (rc == ZIP_OK)
        rc = write_tail(b, out);
    if (rc != ZIP_OK)
        zip_index_free(out);
    return rc;
}

void zip_index_free(zip_index *z)
{
    free_members(z->m, z->count);
    os_free(z->by_name);
    os_free(z->tail);
    memset(z, 0, sizeof(*z));
}

const zip_member *zip_index_find(const zip_index *z, const char *name)
{
    return find_in(z->m, z->by_name, z->count, name, strlen(name));
}

const char *zip_strerror(int code)
{
    switch (code) {
    case ZIP_OK: return "no error";
    case ZIP_ERR_NOT_ZIP: return "not a zip archive";
    case ZIP_ERR_CORRUPT: return "corrupted zip archive";
    case ZIP_ERR_NO_MEMORY: return "out of memory";
    case ZIP_ERR_IO: return "the archive could not be read";
    case ZIP_ERR_TOO_BIG: return "zip directory too large";
    case ZIP_ERR_CONFLICT: return "a name is both a file and a directory";
    }
    return "unknown error";
}
