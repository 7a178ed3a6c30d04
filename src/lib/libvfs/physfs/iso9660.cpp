// ISO 9660 directory tree: volume descriptors from sector 16, directory
// records read breadth first, names as a Linux iso9660 mount shows them.
#include "libvfs/physfs/iso9660.h"

#include <stdlib.h>
#include <string.h>

#include "libpal/env/os_mem.h"

namespace {

constexpr uint32_t kSector = 2048;        // logical sector: records never cross one
constexpr uint64_t kFirstDescriptor = 16 * uint64_t(kSector);
constexpr int kMaxDescriptors = 64;
constexpr size_t kMaxName = 510;          // bytes of a name, so that it fits a listing entry
constexpr int kMaxContinuations = 16;     // Rock Ridge continuation areas of one record
constexpr uint32_t kRootRecord = 156;     // the root's record in a volume descriptor

// Record flags.
constexpr uint8_t kFlagDir = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMultiExtent = 0x80;

inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Seconds since 1970 of a directory record's 7-byte date; 0 for a date that
// names no real moment.
int64_t record_time(const uint8_t *d)
{
    const int64_t y = 1900 + d[0];
    const unsigned mon = d[1], day = d[2], h = d[3], mi = d[4], s = d[5];
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || h > 23 || mi > 59 || s > 60)
        return 0;
    // Days from the civil date (proleptic Gregorian calendar).
    const int64_t yy = mon <= 2 ? y - 1 : y;
    const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const int64_t yoe = yy - era * 400;
    const int64_t doy = (153 * (mon > 2 ? mon - 3 : mon + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    int64_t t = days * 86400 + h * 3600 + mi * 60 + s;
    // Offset from UTC in 15-minute units; a value out of range is ignored.
    const int tz = int8_t(d[6]);
    if (tz >= -52 && tz <= 52)
        t -= int64_t(tz) * 15 * 60;
    return t;
}

// Appends the UTF-8 form of code point c; false when it does not fit.
bool put_utf8(char *out, size_t cap, size_t *len, uint32_t c)
{
    char b[4];
    size_t n;
    if (c < 0x80) {
        b[0] = char(c);
        n = 1;
    } else if (c < 0x800) {
        b[0] = char(0xc0 | c >> 6);
        b[1] = char(0x80 | (c & 0x3f));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = char(0xe0 | c >> 12);
        b[1] = char(0x80 | (c >> 6 & 0x3f));
        b[2] = char(0x80 | (c & 0x3f));
        n = 3;
    } else {
        b[0] = char(0xf0 | c >> 18);
        b[1] = char(0x80 | (c >> 12 & 0x3f));
        b[2] = char(0x80 | (c >> 6 & 0x3f));
        b[3] = char(0x80 | (c & 0x3f));
        n = 4;
    }
    if (*len + n > cap)
        return false;
    memcpy(out + *len, b, n);
    *len += n;
    return true;
}

// Joliet: UCS-2 big-endian (surrogate pairs accepted), the version ";1" and
// trailing dots dropped. Returns the length, or -1 when too long.
long joliet_name(const uint8_t *fi, size_t n, char *out)
{
    size_t len = 0;
    for (size_t k = 0; k + 1 < n; k += 2) {
        uint32_t c = uint32_t(fi[k]) << 8 | fi[k + 1];
        if (c == 0)
            break;
        if (c >= 0xd800 && c < 0xdc00 && k + 3 < n) {
            const uint32_t lo = uint32_t(fi[k + 2]) << 8 | fi[k + 3];
            if (lo >= 0xdc00 && lo < 0xe000) {
                c = 0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00);
                k += 2;
            } else {
                c = 0xfffd;
            }
        } else if (c >= 0xd800 && c < 0xe000) {
            c = 0xfffd;
        }
        if (!put_utf8(out, kMaxName, &len, c))
            return -1;
    }
    if (len > 2 && out[len - 2] == ';' && out[len - 1] == '1')
        len -= 2;
    while (len >= 2 && out[len - 1] == '.')
        len--;
    return long(len);
}

// Plain names: lower case, the version ";1" (and a dot before it) dropped,
// any other ';' or '/' turned into '.'.
long plain_name(const uint8_t *fi, size_t n, char *out)
{
    size_t i = 0;
    for (; i < n && i < kMaxName; i++) {
        unsigned char c = fi[i];
        if (!c)
            break;
        if (c >= 'A' && c <= 'Z')
            c |= 0x20;
        if (c == '.' && i == n - 3 && fi[i + 1] == ';' && fi[i + 2] == '1')
            break;
        if (c == ';' && i == n - 2 && fi[i + 1] == '1')
            break;
        if (c == ';' || c == '/')
            c = '.';
        out[i] = char(c);
    }
    return long(i);
}

// What the Rock Ridge entries of one record say.
struct rr_info {
    char name[kMaxName + 1];
    size_t name_len = 0;
    bool has_name = false;
    bool skip = false;       // not a file or directory, or relocated
    bool too_long = false;
    bool has_child = false;  // a child link: the record stands for a directory
    uint32_t child = 0;      // its block
};

struct loader {
    iso_tree *t;
    iso_read_fn read;
    void *ctx;
    uint64_t size;
    uint32_t bs = kSector;   // logical block size
    bool rr = false;
    uint8_t rr_skip = 0;     // bytes before the entries of each system use area
    uint64_t budget = 0;     // directory and continuation bytes still allowed
    uint64_t *seen = nullptr;  // directory extents loaded (open addressing, 0 = free)
    uint32_t seen_cap = 0, seen_count = 0;

    const char *why = nullptr;  // the first check the image failed

    ~loader() { os_free(seen); }

    int corrupt(const char *what)
    {
        if (!why)
            why = what;
        return ISO_ERR_CORRUPT;
    }

    int read_at(uint64_t off, void *buf, size_t len)
    {
        if (off > size || len > size - off)
            return corrupt("a record lies beyond the end of the image");
        return read(ctx, off, buf, len) == 0 ? ISO_OK : ISO_ERR_IO;
    }

    int spend(uint64_t n)
    {
        if (n > budget)
            return ISO_ERR_TOO_BIG;
        budget -= n;
        return ISO_OK;
    }

    // Marks a directory extent as loaded; ISO_ERR_CORRUPT when it already
    // was (a directory reached twice: a loop or a shared extent).
    int mark_seen(uint64_t off)
    {
        const uint64_t key = off + 1;
        if ((seen_count + 1) * 2 > seen_cap) {
            const uint32_t ncap = seen_cap ? seen_cap * 2 : 64;
            auto *n = static_cast<uint64_t *>(os_calloc(ncap, sizeof(uint64_t)));
            if (!n)
                return ISO_ERR_NO_MEMORY;
            for (uint32_t i = 0; i < seen_cap; i++)
                if (seen[i])
                    n[slot(n, ncap, seen[i])] = seen[i];
            os_free(seen);
            seen = n;
            seen_cap = ncap;
        }
        const uint32_t s = slot(seen, seen_cap, key);
        if (seen[s] == key)
            return corrupt("a directory is reached twice (a loop or a shared extent)");
        seen[s] = key;
        seen_count++;
        return ISO_OK;
    }

    static uint32_t slot(const uint64_t *tab, uint32_t cap, uint64_t key)
    {
        uint32_t s = uint32_t((key * 0x9e3779b97f4a7c15ull) >> 32) & (cap - 1);
        while (tab[s] && tab[s] != key)
            s = (s + 1) & (cap - 1);
        return s;
    }

    int add_name(const char *name, size_t len, uint32_t *at)
    {
        iso_tree *tr = t;
        if (tr->names_len + len + 1 > tr->names_cap) {
            uint64_t ncap = tr->names_cap ? uint64_t(tr->names_cap) * 2 : 4096;
            while (ncap < tr->names_len + len + 1)
                ncap *= 2;
            if (ncap > (1u << 30))
                return ISO_ERR_TOO_BIG;
            auto *n = static_cast<char *>(os_realloc(tr->names, size_t(ncap)));
            if (!n)
                return ISO_ERR_NO_MEMORY;
            tr->names = n;
            tr->names_cap = uint32_t(ncap);
        }
        *at = tr->names_len;
        memcpy(tr->names + tr->names_len, name, len);
        tr->names[tr->names_len + len] = 0;
        tr->names_len += uint32_t(len + 1);
        return ISO_OK;
    }

    int add_extent(uint64_t off, uint64_t len, uint32_t *at)
    {
        iso_tree *tr = t;
        if (tr->ext_count == tr->ext_cap) {
            const uint32_t ncap = tr->ext_cap ? tr->ext_cap * 2 : 256;
            if (ncap > 2 * ISO_MAX_NODES)
                return ISO_ERR_TOO_BIG;
            auto *n = static_cast<iso_extent *>(os_realloc(tr->exts, size_t(ncap) * sizeof(iso_extent)));
            if (!n)
                return ISO_ERR_NO_MEMORY;
            tr->exts = n;
            tr->ext_cap = ncap;
        }
        *at = tr->ext_count;
        tr->exts[tr->ext_count++] = iso_extent{off, len};
        return ISO_OK;
    }

    int add_node(uint32_t *at)
    {
        iso_tree *tr = t;
        if (tr->count >= ISO_MAX_NODES)
            return ISO_ERR_TOO_BIG;
        if (tr->count == tr->cap) {
            const uint32_t ncap = tr->cap ? tr->cap * 2 : 256;
            auto *n = static_cast<iso_node *>(os_realloc(tr->nodes, size_t(ncap) * sizeof(iso_node)));
            if (!n)
                return ISO_ERR_NO_MEMORY;
            tr->nodes = n;
            tr->cap = ncap;
        }
        *at = tr->count++;
        memset(&tr->nodes[*at], 0, sizeof(iso_node));
        return ISO_OK;
    }

    // The entries of one system use area, following continuation areas.
    int scan_su(const uint8_t *area, size_t len, rr_info *ri)
    {
        uint8_t *cont = nullptr;
        int hops = 0, r = ISO_OK;
        for (;;) {
            bool ce = false, stop = false;
            uint32_t ce_blk = 0, ce_off = 0, ce_len = 0;
            while (len >= 4 && !stop) {
                const uint8_t *e = area;
                const size_t el = e[2];
                if (el < 4 || el > len)
                    break;
                const char a = char(e[0]), b = char(e[1]);
                if (a == 'S' && b == 'T') {
                    stop = true;
                } else if (a == 'C' && b == 'E' && el >= 28) {
                    ce = true;
                    ce_blk = le32(e + 4);
                    ce_off = le32(e + 12);
                    ce_len = le32(e + 20);
                } else if (a == 'N' && b == 'M' && el >= 5) {
                    if (e[4] & 0x06) {
                        ri->skip = true;  // the entry names "." or ".."
                    } else if (ri->name_len + (el - 5) > kMaxName) {
                        ri->too_long = true;
                    } else {
                        memcpy(ri->name + ri->name_len, e + 5, el - 5);
                        ri->name_len += el - 5;
                        ri->has_name = true;
                    }
                } else if (a == 'P' && b == 'X' && el >= 12) {
                    const uint32_t type = le32(e + 4) & 0170000;
                    if (type && type != 0100000 && type != 0040000)
                        ri->skip = true;
                } else if ((a == 'S' && b == 'L') || (a == 'R' && b == 'E')) {
                    ri->skip = true;
                } else if (a == 'C' && b == 'L' && el >= 12) {
                    ri->has_child = true;
                    ri->child = le32(e + 4);
                }
                area += el;
                len -= el;
            }
            if (!ce || stop)
                break;
            if (++hops > kMaxContinuations || ce_len > kSector || ce_len == 0) {
                r = corrupt("too many or too large Rock Ridge continuation areas");
                break;
            }
            if ((r = spend(ce_len)) != ISO_OK)
                break;
            if (!cont && !(cont = static_cast<uint8_t *>(os_malloc(kSector)))) {
                r = ISO_ERR_NO_MEMORY;
                break;
            }
            if ((r = read_at(uint64_t(ce_blk) * bs + ce_off, cont, ce_len)) != ISO_OK)
                break;
            area = cont;
            len = ce_len;
        }
        os_free(cont);
        return r;
    }

    // A child link's directory: its extent from the "." record at its start.
    int child_dir(uint32_t blk, uint64_t *off, uint64_t *len)
    {
        uint8_t rec[34];
        int r = read_at(uint64_t(blk) * bs, rec, sizeof(rec));
        if (r != ISO_OK)
            return r;
        if (rec[0] < 34 || rec[32] != 1 || rec[33] != 0)
            return corrupt("the record of a relocated directory is damaged");
        *off = (uint64_t(le32(rec + 2)) + rec[1]) * bs;
        *len = le32(rec + 10);
        return ISO_OK;
    }

    int load_dir(uint32_t di);
    int load(void);
};

// Children sort by name; equal names keep their record order (their first
// extent), so that the first of them stays.
int by_name(const void *a, const void *b, void *names)
{
    const auto *x = static_cast<const iso_node *>(a);
    const auto *y = static_cast<const iso_node *>(b);
    const char *pool = static_cast<const char *>(names);
    const int c = strcmp(pool + x->name, pool + y->name);
    if (c)
        return c;
    return x->ext < y->ext ? -1 : x->ext > y->ext;
}

int loader::load_dir(uint32_t di)
{
    const iso_extent dext = t->exts[t->nodes[di].ext];
    if (dext.len > ISO_MAX_DIR_BYTES)
        return ISO_ERR_TOO_BIG;
    int r = spend(dext.len);
    if (r == ISO_OK)
        r = mark_seen(dext.off);
    if (r != ISO_OK)
        return r;
    if (dext.len == 0)
        return ISO_OK;
    auto *buf = static_cast<uint8_t *>(os_malloc(size_t(dext.len)));
    if (!buf)
        return ISO_ERR_NO_MEMORY;
    r = read_at(dext.off, buf, size_t(dext.len));
    const uint32_t first = t->count;
    int64_t pending = -1;  // a file whose next record continues it
    auto *ri = static_cast<rr_info *>(os_malloc(sizeof(rr_info)));
    if (!ri)
        r = ISO_ERR_NO_MEMORY;
    for (uint64_t pos = 0; r == ISO_OK && pos < dext.len;) {
        const uint8_t *rec = buf + pos;
        const uint32_t in = uint32_t(pos % kSector);
        if (rec[0] == 0) {
            pos = (pos / kSector + 1) * kSector;
            continue;
        }
        const uint32_t dr = rec[0];
        if (dr < 34 || in + dr > kSector || pos + dr > dext.len) {
            r = corrupt("a directory record runs past its sector or its directory");
            break;
        }
        pos += dr;
        const uint8_t flags = rec[25];
        const uint32_t fil = rec[32];
        if (33 + fil > dr) {
            r = corrupt("a file identifier runs past its directory record");
            break;
        }
        const uint8_t *fi = rec + 33;
        if (fil == 1 && (fi[0] == 0 || fi[0] == 1))
            continue;  // the directory itself and its parent
        if (flags & kFlagAssociated)
            continue;
        *ri = rr_info();
        if (rr) {
            const uint32_t su = 33 + fil + ((fil & 1) ? 0 : 1) + rr_skip;
            if (su < dr && (r = scan_su(rec + su, dr - su, ri)) != ISO_OK)
                break;
            if (ri->too_long) {
                r = corrupt("a Rock Ridge name is too long");
                break;
            }
        }
        char name[kMaxName + 1];
        long nlen;
        if (ri->has_name) {
            memcpy(name, ri->name, ri->name_len);
            nlen = long(ri->name_len);
        } else if (t->names_kind == ISO_NAMES_JOLIET) {
            nlen = joliet_name(fi, fil, name);
        } else {
            nlen = plain_name(fi, fil, name);
        }
        if (nlen < 0) {
            r = corrupt("a file identifier cannot be decoded");
            break;
        }
        name[nlen] = 0;
        nlen = long(strlen(name));  // a NUL inside ends the name
        for (long k = 0; k < nlen; k++)
            if (name[k] == '/')
                name[k] = '.';
        bool dir = flags & kFlagDir;
        uint64_t off = (uint64_t(le32(rec + 2)) + rec[1]) * bs, len = le32(rec + 10);
        if (pending >= 0) {
            // The next piece of a file recorded in several extents.
            iso_node &p = t->nodes[pending];
            if (dir || strcmp(t->names + p.name, name) != 0) {
                r = corrupt("a piece of a file in several extents does not follow the one before");
                break;
            }
            uint32_t at;
            if ((r = add_extent(off, len, &at)) != ISO_OK)
                break;
            p.next++;
            p.size += len;
            if (!(flags & kFlagMultiExtent))
                pending = -1;
            continue;
        }
        if (ri->skip || nlen == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (ri->has_child) {
            dir = true;
            if ((r = child_dir(ri->child, &off, &len)) != ISO_OK)
                break;
        }
        if (dir && (flags & kFlagMultiExtent)) {
            r = corrupt("a directory is marked as recorded in several extents");
            break;
        }
        uint32_t ni, at, ei;
        if ((r = add_name(name, size_t(nlen), &at)) != ISO_OK || (r = add_extent(off, len, &ei)) != ISO_OK ||
            (r = add_node(&ni)) != ISO_OK)
            break;
        iso_node &n = t->nodes[ni];
        n.parent = di;
        n.name = at;
        n.ext = ei;
        n.next = 1;
        n.dir = dir;
        n.size = dir ? 0 : len;
        n.interleaved = !dir && (rec[26] || rec[27]);
        n.mtime = record_time(rec + 18);
        if (!dir && (flags & kFlagMultiExtent))
            pending = ni;
    }
    os_free(ri);
    os_free(buf);
    if (r != ISO_OK)
        return r;
    // Sorted, and of equal names only the first kept.
    iso_node *kids = t->nodes + first;
    uint32_t n = t->count - first;
    qsort_r(kids, n, sizeof(iso_node), by_name, t->names);
    uint32_t keep = 0;
    for (uint32_t k = 0; k < n; k++) {
        if (keep && strcmp(t->names + kids[keep - 1].name, t->names + kids[k].name) == 0)
            continue;
        kids[keep++] = kids[k];
    }
    t->count = first + keep;
    t->nodes[di].kids = first;
    t->nodes[di].nkids = keep;
    return ISO_OK;
}

int loader::load(void)
{
    uint8_t vd[kSector], pvd[kSector], svd[kSector];
    bool have_pvd = false, have_joliet = false;
    for (int i = 0; i < kMaxDescriptors; i++) {
        const uint64_t off = kFirstDescriptor + uint64_t(i) * kSector;
        if (off + kSector > size)
            break;
        const int r = read_at(off, vd, kSector);
        if (r != ISO_OK)
            return r;
        if (memcmp(vd + 1, "CD001", 5) != 0) {
            if (i == 0)
                return ISO_ERR_NOT_ISO;
            break;
        }
        if (vd[0] == 255)
            break;
        if (vd[0] == 1 && !have_pvd) {
            memcpy(pvd, vd, kSector);
            have_pvd = true;
        } else if (vd[0] == 2 && !have_joliet && vd[88] == '%' && vd[89] == '/' &&
                   (vd[90] == '@' || vd[90] == 'C' || vd[90] == 'E')) {
            memcpy(svd, vd, kSector);
            have_joliet = true;
        }
    }
    if (!have_pvd)
        return size < kFirstDescriptor + kSector ? ISO_ERR_NOT_ISO : corrupt("no primary volume descriptor");
    bs = le16(pvd + 128);
    if (bs != 512 && bs != 1024 && bs != 2048)
        return corrupt("the logical block size is not 512, 1024 or 2048");
    if (have_joliet && le16(svd + 128) != bs)
        have_joliet = false;
    budget = size + ISO_MAX_DIR_BYTES;

    // Rock Ridge: the "SP" entry opens the system use area of the root's
    // own record.
    const uint8_t *root = pvd + kRootRecord;
    if (root[0] < 34)
        return corrupt("the root directory record is too short");
    {
        const uint64_t off = (uint64_t(le32(root + 2)) + root[1]) * bs;
        uint8_t first[kSector];
        const uint64_t len = le32(root + 10) < kSector ? le32(root + 10) : kSector;
        int r = read_at(off, first, size_t(len));
        if (r != ISO_OK)
            return r;
        if (len >= 34 && first[0] >= 34 && first[0] <= len && first[32] == 1 && first[33] == 0) {
            const uint32_t su = 34, dr = first[0];
            if (su + 7 <= dr && first[su] == 'S' && first[su + 1] == 'P' && first[su + 2] >= 7 &&
                first[su + 4] == 0xbe && first[su + 5] == 0xef) {
                rr = true;
                rr_skip = first[su + 6];
            }
        }
    }
    if (rr) {
        t->names_kind = ISO_NAMES_ROCK_RIDGE;
    } else if (have_joliet) {
        t->names_kind = ISO_NAMES_JOLIET;
        root = svd + kRootRecord;
        if (root[0] < 34)
            return corrupt("the Joliet root directory record is too short");
    }
    uint32_t ni, at, ei;
    int r;
    if ((r = add_name("", 0, &at)) != ISO_OK ||
        (r = add_extent((uint64_t(le32(root + 2)) + root[1]) * bs, le32(root + 10), &ei)) != ISO_OK ||
        (r = add_node(&ni)) != ISO_OK)
        return r;
    iso_node &n = t->nodes[ni];
    n.dir = 1;
    n.name = at;
    n.ext = ei;
    n.next = 1;
    n.mtime = record_time(root + 18);
    for (uint32_t i = 0; i < t->count; i++)
        if (t->nodes[i].dir && (r = load_dir(i)) != ISO_OK)
            return r;
    return ISO_OK;
}

} // namespace

int iso_tree_load(iso_tree *t, iso_read_fn read, void *ctx, uint64_t image_size)
{
    if (!t || !read)
        return ISO_ERR_CORRUPT;
    memset(t, 0, sizeof(*t));
    loader l;
    l.t = t;
    l.read = read;
    l.ctx = ctx;
    l.size = image_size;
    const int r = l.load();
    if (r != ISO_OK) {
        iso_tree_free(t);
        t->why = r == ISO_ERR_CORRUPT ? l.why : nullptr;
    }
    return r;
}

void iso_tree_free(iso_tree *t)
{
    if (!t)
        return;
    os_free(t->nodes);
    os_free(t->names);
    os_free(t->exts);
    memset(t, 0, sizeof(*t));
}

const char *iso_node_name(const iso_tree *t, const iso_node *n)
{
    return t->names + n->name;
}

int64_t iso_tree_find(const iso_tree *t, const char *path)
{
    if (!t->count)
        return -1;
    uint32_t cur = 0;
    const char *p = path;
    while (*p) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        const char *e = strchr(p, '/');
        const size_t len = e ? size_t(e - p) : strlen(p);
        const iso_node &d = t->nodes[cur];
        if (!d.dir)
            return -1;
        uint32_t lo = d.kids, hi = d.kids + d.nkids;
        bool found = false;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const char *name = t->names + t->nodes[mid].name;
            int c = strncmp(name, p, len);
            if (c == 0 && name[len])
                c = 1;
            if (c == 0) {
                cur = mid;
                found = true;
                break;
            }
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (!found)
            return -1;
        p += len;
    }
    return cur;
}

int iso_file_locate(const iso_tree *t, const iso_node *n, uint64_t off, uint64_t *img_off, uint64_t *run)
{
    if (n->dir || off >= n->size)
        return -1;
    for (uint32_t i = 0; i < n->next; i++) {
        const iso_extent &e = t->exts[n->ext + i];
        if (off < e.len) {
            *img_off = e.off + off;
            *run = e.len - off;
            return 0;
        }
        off -= e.len;
    }
    return -1;
}

const char *iso_strerror(int code)
{
    switch (code) {
    case ISO_OK: return "ok";
    case ISO_ERR_NOT_ISO: return "not an ISO 9660 image";
    case ISO_ERR_CORRUPT: return "corrupted ISO 9660 image";
    case ISO_ERR_NO_MEMORY: return "out of memory";
    case ISO_ERR_IO: return "ISO 9660 image read failed";
    case ISO_ERR_TOO_BIG: return "ISO 9660 image beyond the reader's limits";
    }
    return "unknown ISO 9660 error";
}
