#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libpal/hash/crc.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

static const char k_check[] = "123456789";

TEST(Crc, CheckValues)
{
    EXPECT_EQ(hash_crc8(k_check, 9, 0), 0xF4);
    EXPECT_EQ(hash_crc16(k_check, 9, 0), 0xE8FE); // CRC-16/UMTS 0xFEE8, bytes exchanged
    EXPECT_EQ(hash_crc32(k_check, 9, 0), 0xCBF43926u);
    EXPECT_EQ(hash_crc64(k_check, 9, 0), 0xe9c6d914c4b8d9caull);
    const char fox[] = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(hash_crc32(fox, strlen(fox), 0), 0x414FA339u);
    // The empty input leaves the initial value.
    EXPECT_EQ(hash_crc8(k_check, 0, 0x5a), 0x5a);
    EXPECT_EQ(hash_crc16(nullptr, 0, 0x1234), 0x1234);
    EXPECT_EQ(hash_crc32(nullptr, 0, 0xdeadbeef), 0xdeadbeefu);
    EXPECT_EQ(hash_crc64(nullptr, 0, 42), 42u);
}

TEST(Crc, ContinuesAcrossPieces)
{
    std::string text = "a longer text that is checksummed in two pieces, split everywhere";
    for (size_t cut = 0; cut <= text.size(); cut++) {
        const char *p = text.data();
        size_t rest = text.size() - cut;
        EXPECT_EQ(hash_crc8(p + cut, rest, hash_crc8(p, cut, 0)), hash_crc8(p, text.size(), 0));
        EXPECT_EQ(hash_crc16(p + cut, rest, hash_crc16(p, cut, 0)), hash_crc16(p, text.size(), 0));
        EXPECT_EQ(hash_crc32(p + cut, rest, hash_crc32(p, cut, 0)), hash_crc32(p, text.size(), 0));
        EXPECT_EQ(hash_crc64(p + cut, rest, hash_crc64(p, cut, 0)), hash_crc64(p, text.size(), 0));
    }
}

// Bitwise forms straight from the definitions, to check every table entry.
static uint8_t crc8_bitwise(const uint8_t *p, size_t n)
{
    uint8_t c = 0;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c & 0x80) ? (uint8_t)((c << 1) ^ 0x07) : (uint8_t)(c << 1);
    }
    return c;
}

static uint16_t crc16_umts_bitwise(const uint8_t *p, size_t n)
{
    uint16_t c = 0;
    for (size_t i = 0; i < n; i++) {
        c ^= (uint16_t)(p[i] << 8);
        for (int k = 0; k < 8; k++)
            c = (c & 0x8000) ? (uint16_t)((c << 1) ^ 0x8005) : (uint16_t)(c << 1);
    }
    return c;
}

static uint64_t crc64_jones_bitwise(const uint8_t *p, size_t n)
{
    // Reflected in and out: shift right with the bit-reversed polynomial.
    const uint64_t rpoly = 0x95ac9329ac4bc9b5ull;
    uint64_t c = 0;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ rpoly : c >> 1;
    }
    return c;
}

TEST(Crc, EveryByteValueMatchesTheDefinition)
{
    for (int b = 0; b < 256; b++) {
        uint8_t two[2] = {(uint8_t)b, (uint8_t)(255 - b)};
        EXPECT_EQ(hash_crc8(two, 2, 0), crc8_bitwise(two, 2)) << b;
        uint16_t umts = crc16_umts_bitwise(two, 2);
        EXPECT_EQ(hash_crc16(two, 2, 0), (uint16_t)((umts >> 8) | (umts << 8))) << b;
        EXPECT_EQ(hash_crc64(two, 2, 0), crc64_jones_bitwise(two, 2)) << b;
    }
}

TEST(Crc, Crc8OfNullIsAFailedCheck)
{
    LogCapture cap;
    EXPECT_EQ(hash_crc8(nullptr, 4, 7), 0);
    EXPECT_TRUE(cap.has("expr[data]: assert failed\n")) << cap.text();
}

TEST(Crc, Crc32TextAndFile)
{
    const char *a = hash_crc32_str(k_check, 9);
    EXPECT_STREQ(a, "cbf43926");
    // One shared buffer, leading zeros kept.
    EXPECT_EQ(hash_crc32_str("", 0), a);
    EXPECT_STREQ(a, "00000000");

    TmpDir tmp;
    const std::string path = tmp / "big";
    std::string big(3 * 1024 * 1024, 'q');
    big += k_check;
    write_file(path, big);
    ASSERT_TRUE(exists(path));
    uint32_t crc = 0;
    EXPECT_EQ(hash_crc32_file(path.c_str(), &crc), 0);
    EXPECT_EQ(crc, hash_crc32(big.data(), big.size(), 0));
    unlink(path.c_str());
    crc = 77;
    EXPECT_EQ(hash_crc32_file(path.c_str(), &crc), -1);
    EXPECT_EQ(crc, 77u);
}
