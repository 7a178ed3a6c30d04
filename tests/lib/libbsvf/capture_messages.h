// The packets of a capture file of log records as this program writes them,
// read independently of the pcap writer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "support/bytes.h"

// The messages of a little-endian capture of log records; fails the test
// when the file is not one header of link type 147 and whole packets.
inline std::vector<std::string> capture_messages(const std::string &file)
{
    std::vector<std::string> out;
    EXPECT_GE(file.size(), 24u);
    if (file.size() < 24)
        return out;
    EXPECT_EQ(get32(file, 0), 0xa1b2c3d4u);
    EXPECT_EQ(get32(file, 20), 147u);
    bsv_value_t *l = bsv_type_open_value(1);
    size_t off = 24;
    while (off + 16 <= file.size()) {
        uint32_t n = get32(file, off + 8);
        EXPECT_LE(off + 16 + n, file.size());
        if (off + 16 + n > file.size())
            break;
        // The packet is the record without its 12 time bytes.
        std::string rec(12, '\0');
        rec += file.substr(off + 16, n);
        bsv_log_rec r;
        bsv_log_parse(rec.data(), (int)rec.size(), l, &r);
        out.push_back(r.msg);
        off += 16 + n;
    }
    EXPECT_EQ(off, file.size());
    bsv_value_exit(l);
    return out;
}
