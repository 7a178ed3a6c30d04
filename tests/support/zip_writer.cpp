#include "support/zip_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace {

void put16(std::string &s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string &s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string &s, uint64_t v)
{
    put32(s, uint32_t(v));
    put32(s, uint32_t(v >> 32));
}

// Raw deflate of data; a full flush ends it without a final block when
// !finish, so that pieces can be joined.
std::string deflate_raw(const std::string &data, bool finish)
{
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, finish ? Z_FINISH : Z_FULL_FLUSH);
    if (rc != (finish ? Z_STREAM_END : Z_OK))
        throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

} // namespace

std::string deflate_zeros(uint64_t n)
{
    constexpr uint64_t kPiece = 64u << 20;
    const std::string piece = deflate_raw(std::string(size_t(kPiece), '\0'), false);
    std::string out;
    for (; n >= kPiece; n -= kPiece)
        out += piece;
    return out + deflate_raw(std::string(size_t(n), '\0'), true);
}

uint32_t crc32_zeros(uint64_t n)
{
    const std::string block(1 << 20, '\0');
    const uLong one = crc32(0, reinterpret_cast<const Bytef *>(block.data()), uInt(block.size()));
    uLong crc = 0;
    for (; n >= block.size(); n -= block.size())
        crc = crc32_combine(crc, one, z_off_t(block.size()));
    return uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(block.data()), uInt(n)));
}

zip_entry zip_zeros(const std::string &name, uint64_t n)
{
    zip_entry e;
    e.name = name;
    e.deflate = true;
    e.raw = deflate_zeros(n);
    e.usize = int64_t(n);
    e.crc = crc32_zeros(n);
    return e;
}

std::string zip_write(const std::vector<zip_entry> &entries)
{
    std::string out, dir;
    for (const zip_entry &e : entries) {
        const std::string data = !e.raw.empty() ? e.raw : e.deflate ? deflate_raw(e.data, true) : e.data;
        const bool deflated = e.deflate;
        const uint64_t usize = e.usize >= 0 ? uint64_t(e.usize) : e.data.size();
        const uint64_t csize = e.csize >= 0 ? uint64_t(e.csize) : data.size();
        const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc)
                                        : uint32_t(crc32(0, reinterpret_cast<const Bytef *>(e.data.data()),
                                                         uInt(e.data.size())));
        const uint64_t lho = out.size();
        const bool big = usize >= kMax32 || csize >= kMax32;
        const uint16_t needed = big ? 45 : 20;
        // Local header: a zip64 field carries both sizes when either is big.
        put32(out, 0x04034b50);
        put16(out, needed);
        put16(out, 0);
        put16(out, deflated ? 8 : 0);
        put32(out, 0x00210000);  // 1980-01-01 00:00
        put32(out, crc);
        put32(out, big ? uint32_t(kMax32) : uint32_t(csize));
        put32(out, big ? uint32_t(kMax32) : uint32_t(usize));
        put16(out, uint32_t(e.name.size()));
        put16(out, big ? 20 : 0);
        out += e.name;
        if (big) {
            put16(out, 1);
            put16(out, 16);
            put64(out, usize);
            put64(out, csize);
        }
        out += data;
        // Directory entry: zip64 fields only for what does not fit.
        const bool bu = usize >= kMax32, bc = csize >= kMax32, bo = lho >= kMax32;
        const uint32_t xlen = bu || bc || bo ? 4 + 8 * (bu + bc + bo) : 0;
        put32(dir, 0x02014b50);
        put16(dir, e.made_by);
        put16(dir, needed);
        put16(dir, 0);
        put16(dir, deflated ? 8 : 0);
        put32(dir, 0x00210000);
        put32(dir, crc);
        put32(dir, bc ? uint32_t(kMax32) : uint32_t(csize));
        put32(dir, bu ? uint32_t(kMax32) : uint32_t(usize));
        put16(dir, uint32_t(e.name.size()));
        put16(dir, xlen);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, e.mode << 16);
        put32(dir, bo ? uint32_t(kMax32) : uint32_t(lho));
        dir += e.name;
        if (xlen) {
            put16(dir, 1);
            put16(dir, xlen - 4);
            if (bu)
                put64(dir, usize);
            if (bc)
                put64(dir, csize);
            if (bo)
                put64(dir, lho);
        }
    }
    const uint64_t dir_at = out.size();
    out += dir;
    const bool big = dir_at >= kMax32 || entries.size() >= 0xFFFF;
    if (big) {
        const uint64_t end64 = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, dir.size());
        put64(out, dir_at);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, end64);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, big ? 0xFFFF : uint32_t(entries.size()));
    put16(out, big ? 0xFFFF : uint32_t(entries.size()));
    put32(out, uint32_t(dir.size()));
    put32(out, big ? uint32_t(kMax32) : uint32_t(dir_at));
    put16(out, 0);
    return out;
}
