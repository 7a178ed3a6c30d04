// A zip writer of the tests' own, for archives the zip program never makes:
// declared sizes and CRCs that do not match the data, hostile names, zip64
// members whose small deflate stream declares more than 4 GiB.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct zip_entry {
    std::string name;
    std::string data;            // the member's bytes
    bool deflate = false;        // compressed by the writer (zlib, raw deflate)
    std::string raw;             // when set: the data bytes exactly as written (method as deflate says)
    // What the headers declare, when not the true value.
    int64_t usize = -1, csize = -1, crc = -1;
    uint16_t made_by = 0x031E;   // Unix, version 3.0
    uint32_t mode = 0100644;     // Unix mode in the external attributes
};

// The archive's bytes; zip64 extra fields where a size needs them.
std::string zip_write(const std::vector<zip_entry> &entries);

// A raw deflate stream of n zero bytes made of repeated pieces (fast for
// many GiB), and the CRC-32 of n zero bytes.
std::string deflate_zeros(uint64_t n);
uint32_t crc32_zeros(uint64_t n);

// A deflated member of n zero bytes, its sizes and CRC declared truly.
zip_entry zip_zeros(const std::string &name, uint64_t n);
