#include "libvfs/physfs/sz_index.h"

#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libpal/env/os_mem.h"

namespace {

enum : uint8_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCRC = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kName = 0x11,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
};

constexpr size_t kSigLen = 32;
constexpr uint32_t kUnixExtension = 0x8000, kReparsePoint = 0x400;
constexpr uint64_t kMaxItems = 1u << 24;  // folders, coders, streams or files

// A cursor over header bytes: every read checked, the first failure kept.
struct cursor {
    const uint8_t *p, *end;
    bool bad = false;

    uint8_t byte()
    {
        if (p >= end) {
            bad = true;
            return 0;
        }
        return *p++;
    }
    // A 7z number: the leading one bits of the first byte count the bytes
    // that follow (little-endian); the rest of the first byte is the top.
    uint64_t number()
    {
        const uint8_t first = byte();
        uint64_t v = 0;
        uint8_t mask = 0x80;
        for (int i = 0; i < 8; i++, mask >>= 1) {
            if (!(first & mask))
                return v | (uint64_t(first & (mask - 1)) << (8 * i));
            v |= uint64_t(byte()) << (8 * i);
        }
        return v;
    }
    uint64_t count()
    {
        const uint64_t n = number();
        if (n > kMaxItems)
            bad = true;
        return bad ? 0 : n;
    }
    void skip(uint64_t n)
    {
        if (n > uint64_t(end - p)) {
            bad = true;
            p = end;
        } else {
            p += n;
        }
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    uint64_t u64()
    {
        const uint64_t lo = u32();
        return lo | uint64_t(u32()) << 32;
    }
    // A bit vector of n items (most significant bit first); all set when
    // all_defined is read first and is not 0.
    std::vector<bool> bits(uint64_t n, bool with_all)
    {
        if (with_all && byte() != 0)
            return std::vector<bool>(size_t(n), true);
        std::vector<bool> v(static_cast<size_t>(n));
        uint8_t b = 0;
        for (uint64_t i = 0; i < n && !bad; i++) {
            if (i % 8 == 0)
                b = byte();
            v[size_t(i)] = b & (0x80 >> (i % 8));
        }
        return v;
    }
    void digests(uint64_t n)
    {
        const std::vector<bool> d = bits(n, true);
        for (bool x : d)
            if (x)
                u32();
    }
};

struct coder {
    std::vector<uint8_t> id, props;
    uint64_t in = 1, out = 1;
};

struct folder {
    std::vector<coder> coders;
    uint64_t outs = 0;           // output streams of all coders
    uint64_t bind_pairs = 0, packed = 0;
    std::vector<uint64_t> sizes; // unpack size of each output stream
    bool has_crc = false;
};

struct streams {
    uint64_t pack_pos = 0;
    std::vector<uint64_t> pack_sizes;
    std::vector<folder> folders;
};

void read_folder(cursor &c, folder &f)
{
    const uint64_t n = c.count();
    uint64_t ins = 0;
    for (uint64_t i = 0; i < n && !c.bad; i++) {
        coder k;
        const uint8_t flags = c.byte();
        const size_t idlen = flags & 0x0F;
        for (size_t j = 0; j < idlen; j++)
            k.id.push_back(c.byte());
        if (flags & 0x10) {
            k.in = c.count();
            k.out = c.count();
        }
        if (flags & 0x20) {
            const uint64_t plen = c.number();
            if (plen > 1024 || plen > uint64_t(c.end - c.p)) {
                c.bad = true;
                return;
            }
            k.props.assign(c.p, c.p + plen);
            c.skip(plen);
        }
        if (flags & 0x80)
            c.bad = true;  // alternative methods: never written
        ins += k.in;
        f.outs += k.out;
        f.coders.push_back(k);
    }
    if (c.bad || f.outs == 0 || f.outs > kMaxItems || ins > kMaxItems || ins < f.outs - 1) {
        c.bad = true;
        return;
    }
    f.bind_pairs = f.outs - 1;
    for (uint64_t i = 0; i < f.bind_pairs; i++) {
        c.number();
        c.number();
    }
    f.packed = ins - f.bind_pairs;
    if (f.packed > 1)
        for (uint64_t i = 0; i < f.packed; i++)
            c.number();
}

void read_streams(cursor &c, streams &s)
{
    uint8_t t = c.byte();
    if (t == kPackInfo) {
        s.pack_pos = c.number();
        const uint64_t n = c.count();
        for (t = c.byte(); t != kEnd && !c.bad; t = c.byte()) {
            if (t == kSize) {
                for (uint64_t i = 0; i < n && !c.bad; i++)
                    s.pack_sizes.push_back(c.number());
            } else if (t == kCRC) {
                c.digests(n);
            } else {
                c.bad = true;
            }
        }
        t = c.byte();
    }
    if (t == kUnpackInfo) {
        if (c.byte() != kFolder || c.bad) {
            c.bad = true;
            return;
        }
        const uint64_t n = c.count();
        if (c.byte() != 0) {  // folders kept in another stream: never written
            c.bad = true;
            return;
        }
        // Every folder takes bytes of its own: a count beyond what is left
        // is damage, never an allocation.
        if (n > uint64_t(c.end - c.p)) {
            c.bad = true;
            return;
        }
        s.folders.resize(size_t(n));
        for (folder &f : s.folders)
            if (!c.bad)
                read_folder(c, f);
        if (c.byte() != kCodersUnpackSize)
            c.bad = true;
        for (folder &f : s.folders)
            for (uint64_t i = 0; i < f.outs && !c.bad; i++)
                f.sizes.push_back(c.number());
        for (t = c.byte(); t != kEnd && !c.bad; t = c.byte()) {
            if (t != kCRC) {
                c.bad = true;
                break;
            }
            const std::vector<bool> d = c.bits(n, true);
            for (size_t i = 0; i < d.size(); i++)
                if (d[i]) {
                    c.u32();
                    s.folders[i].has_crc = true;
                }
        }
        t = c.byte();
    }
    if (t == kSubStreamsInfo) {
        std::vector<uint64_t> per(s.folders.size(), 1);
        for (t = c.byte(); t != kEnd && !c.bad; t = c.byte()) {
            if (t == kNumUnpackStream) {
                for (uint64_t &k : per)
                    k = c.count();
            } else if (t == kSize) {
                for (uint64_t k : per)
                    for (uint64_t i = 1; i < k && !c.bad; i++)
                        c.number();
            } else if (t == kCRC) {
                uint64_t unknown = 0;
                for (size_t i = 0; i < per.size(); i++)
                    if (!(per[i] == 1 && s.folders[i].has_crc))
                        unknown += per[i];
                if (unknown > kMaxItems)
                    c.bad = true;
                else
                    c.digests(unknown);
            } else {
                c.bad = true;
            }
        }
        t = c.byte();
    }
    if (t != kEnd)
        c.bad = true;
}

// Unpacks the packed header: one folder of one LZMA or LZMA2 coder.
bool unpack_header(sz_read_fn rd, void *ctx, uint64_t size, const streams &s, std::vector<uint8_t> &out,
                   const char **why)
{
    if (s.folders.size() != 1 || s.pack_sizes.size() != 1 || s.folders[0].coders.size() != 1 ||
        s.folders[0].sizes.size() != 1) {
        *why = "its header is packed in a way this reader does not know";
        return false;
    }
    const coder &k = s.folders[0].coders[0];
    const uint64_t psize = s.pack_sizes[0], usize = s.folders[0].sizes[0];
    const uint64_t at = kSigLen + s.pack_pos;
    if (psize > SZ_MAX_HEADER || usize > SZ_MAX_HEADER || at < s.pack_pos || at > size || psize > size - at) {
        *why = "its packed header is too large or lies beyond the archive";
        return false;
    }
    static const uint8_t lzma_id[] = {3, 1, 1}, lzma2_id[] = {0x21};
    lzma_filter f[2] = {};
    f[1].id = LZMA_VLI_UNKNOWN;
    if (k.id == std::vector<uint8_t>(lzma_id, lzma_id + 3))
        f[0].id = LZMA_FILTER_LZMA1;
    else if (k.id == std::vector<uint8_t>(lzma2_id, lzma2_id + 1))
        f[0].id = LZMA_FILTER_LZMA2;
    else {
        *why = "its header is packed by a method other than LZMA or LZMA2";
        return false;
    }
    if (lzma_properties_decode(&f[0], nullptr, k.props.data(), k.props.size()) != LZMA_OK) {
        *why = "the properties of its packed header are damaged";
        return false;
    }
    auto *o = static_cast<lzma_options_lzma *>(f[0].options);
    // A dictionary larger than the whole output is never needed.
    o->dict_size = uint32_t(std::min<uint64_t>(o->dict_size, std::max<uint64_t>(usize, 4096)));
    if (f[0].id == LZMA_FILTER_LZMA1) {
        f[0].id = LZMA_FILTER_LZMA1EXT;
        o->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        o->ext_size_low = uint32_t(usize);
        o->ext_size_high = uint32_t(usize >> 32);
    }
    std::vector<uint8_t> in(static_cast<size_t>(psize));
    out.assign(size_t(usize), 0);
    size_t in_pos = 0, out_pos = 0;
    bool ok = psize && rd(ctx, at, in.data(), in.size()) == 0;
    if (!ok)
        *why = "its packed header cannot be read";
    if (ok) {
        const lzma_ret r = lzma_raw_buffer_decode(f, nullptr, in.data(), &in_pos, in.size(), out.data(), &out_pos,
                                                  out.size());
        ok = (r == LZMA_OK || r == LZMA_STREAM_END) && out_pos == out.size();
        if (!ok)
            *why = "its packed header is damaged";
    }
    free(f[0].options);
    return ok;
}

// Appends the UTF-8 form of a UTF-16LE name.
bool utf8_of(const uint8_t *p, size_t units, std::string &s)
{
    for (size_t i = 0; i < units; i++) {
        uint32_t c = p[2 * i] | p[2 * i + 1] << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const uint32_t lo = p[2 * i + 2] | p[2 * i + 3] << 8;
            if (lo >= 0xDC00 && lo < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i++;
            }
        }
        if (c < 0x80) {
            s += char(c);
        } else if (c < 0x800) {
            s += char(0xC0 | c >> 6);
            s += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += char(0xE0 | c >> 12);
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        } else {
            s += char(0xF0 | c >> 18);
            s += char(0x80 | ((c >> 12) & 0x3F));
            s += char(0x80 | ((c >> 6) & 0x3F));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// The files' names and attributes; the links' names into out.
bool read_files(cursor &c, std::vector<std::string> &links)
{
    const uint64_t n = c.count();
    std::vector<std::string> names;
    std::vector<uint32_t> attrs;
    std::vector<bool> has_attr;
    for (uint64_t t = c.number(); t != kEnd && !c.bad; t = c.number()) {
        const uint64_t len = c.number();
        if (len > uint64_t(c.end - c.p)) {
            c.bad = true;
            break;
        }
        cursor prop{c.p, c.p + len};
        c.skip(len);
        if (t == kName) {
            if (prop.byte() != 0)
                return false;  // names kept in another stream: never written
            for (uint64_t i = 0; i < n && !prop.bad; i++) {
                const uint8_t *start = prop.p;
                size_t units = 0;
                while (prop.p + 1 < prop.end && (prop.p[0] | prop.p[1]))
                    prop.p += 2, units++;
                if (prop.p + 1 >= prop.end) {
                    prop.bad = true;
                    break;
                }
                prop.p += 2;
                std::string s;
                utf8_of(start, units, s);
                names.push_back(s);
            }
        } else if (t == kWinAttributes) {
            has_attr = prop.bits(n, true);
            if (prop.byte() != 0)
                return false;
            const uint64_t defined = uint64_t(std::count(has_attr.begin(), has_attr.end(), true));
            if (defined > uint64_t(prop.end - prop.p) / 4)
                return false;
            attrs.assign(size_t(n), 0);
            for (uint64_t i = 0; i < n && !prop.bad; i++)
                if (has_attr[size_t(i)])
                    attrs[size_t(i)] = prop.u32();
        }
        if (prop.bad)
            return false;
    }
    if (c.bad || (!names.empty() && names.size() != n))
        return false;
    for (size_t i = 0; i < attrs.size() && i < names.size(); i++) {
        const uint32_t a = attrs[i];
        const bool unix_link = (a & kUnixExtension) && ((a >> 16) & 0170000) == 0120000;
        if (unix_link || (a & kReparsePoint))
            links.push_back(names[i]);
    }
    return true;
}

bool read_header(cursor &c, std::vector<std::string> &links)
{
    uint8_t t = c.byte();
    if (t == kArchiveProperties) {
        for (uint64_t k = c.number(); k != 0 && !c.bad; k = c.number())
            c.skip(c.number());
        t = c.byte();
    }
    streams s;
    if (t == kAdditionalStreamsInfo) {
        read_streams(c, s);
        t = c.byte();
    }
    if (t == kMainStreamsInfo) {
        read_streams(c, s);
        t = c.byte();
    }
    if (t == kFilesInfo) {
        if (!read_files(c, links))
            return false;
        t = c.byte();
    }
    return !c.bad && t == kEnd;
}

int fail(char *why, size_t size, const char *text)
{
    if (why && size)
        snprintf(why, size, "%s", text);
    return -1;
}

} // namespace

int sz_links_read(sz_read_fn rd, void *ctx, uint64_t size, sz_links *out, char *why, size_t why_size)
{
    memset(out, 0, sizeof(*out));
    uint8_t sig[kSigLen];
    if (size < kSigLen || rd(ctx, 0, sig, sizeof(sig)) != 0 || memcmp(sig, "7z\xBC\xAF\x27\x1C", 6) != 0)
        return fail(why, why_size, "not a 7z archive");
    cursor sc{sig + 12, sig + kSigLen};
    const uint64_t off = sc.u64(), len = sc.u64();
    if (len == 0)
        return 0;  // an archive without files
    const uint64_t at = kSigLen + off;
    if (len > SZ_MAX_HEADER || at < off || at > size || len > size - at)
        return fail(why, why_size, "its header is too large or lies beyond the archive");
    std::vector<uint8_t> hdr(static_cast<size_t>(len));
    if (rd(ctx, at, hdr.data(), hdr.size()) != 0)
        return fail(why, why_size, "its header cannot be read");
    std::vector<std::string> links;
    for (int depth = 0;; depth++) {
        cursor c{hdr.data(), hdr.data() + hdr.size()};
        const uint8_t t = c.byte();
        if (t == kHeader) {
            if (!read_header(c, links))
                return fail(why, why_size, "its header is damaged");
            break;
        }
        if (t != kEncodedHeader || depth > 3)
            return fail(why, why_size, "its header is damaged");
        streams s;
        read_streams(c, s);
        if (c.bad)
            return fail(why, why_size, "its header is damaged");
        const char *text = nullptr;
        std::vector<uint8_t> unpacked;
        if (!unpack_header(rd, ctx, size, s, unpacked, &text))
            return fail(why, why_size, text);
        hdr.swap(unpacked);
    }
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    if (links.empty())
        return 0;
    out->names = static_cast<char **>(os_zalloc(links.size() * sizeof(char *)));
    if (!out->names)
        return fail(why, why_size, "out of memory");
    for (const std::string &l : links) {
        if (!(out->names[out->count] = os_strdup(l.c_str()))) {
            sz_links_free(out);
            return fail(why, why_size, "out of memory");
        }
        out->count++;
    }
    return 0;
}

void sz_links_free(sz_links *l)
{
    for (size_t i = 0; i < l->count; i++)
        os_free(l->names[i]);
    os_free(l->names);
    memset(l, 0, sizeof(*l));
}

bool sz_links_has(const sz_links *l, const char *path)
{
    return std::binary_search(l->names, l->names + l->count, path,
                              [](const char *a, const char *b) { return strcmp(a, b) < 0; });
}
