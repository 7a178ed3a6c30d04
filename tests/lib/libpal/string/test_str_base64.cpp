#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_base64.h"
#include "support/log_capture.h"

namespace {

struct b64_case {
    const char *in;
    const char *std_out;
    const char *url_out;
};

// RFC 4648 section 10 vectors, with the URL-safe form padded by ','.
const b64_case rfc4648[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg,,"},
    {"fo", "Zm8=", "Zm8,"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg,,"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE,"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"abc", "YWJj", "YWJj"},
    {"ab", "YWI=", "YWI,"},
    {"a", "YQ==", "YQ,,"},
};

} // namespace

TEST(Base64, EncodesRfcVectorsInBothAlphabets)
{
    for (const auto &c : rfc4648) {
        size_t n = strlen(c.in);
        char out[64];
        EXPECT_EQ(str_base64_encode(c.in, n, out, sizeof out), (int)strlen(c.std_out)) << c.in;
        EXPECT_STREQ(out, c.std_out);
        EXPECT_EQ(str_base64url_encode(c.in, n, out, sizeof out), (int)strlen(c.url_out)) << c.in;
        EXPECT_STREQ(out, c.url_out);
        char *s = str_base64_encode_new(c.in, n);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.std_out);
        os_free(s);
        s = str_base64url_encode_new(c.in, n);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.url_out);
        os_free(s);
    }
}

TEST(Base64, UrlAlphabetUsesDashAndUnderscore)
{
    const unsigned char bytes[] = {0xFB, 0xFF, 0xBF};
    char out[8];
    str_base64_encode(bytes, 3, out, sizeof out);
    EXPECT_STREQ(out, "+/+/");
    str_base64url_encode(bytes, 3, out, sizeof out);
    EXPECT_STREQ(out, "-_-_");
}

TEST(Base64, DecodesRfcVectorsFromEitherAlphabetAndWithoutPadding)
{
    for (const auto &c : rfc4648) {
        for (const char *text : {c.std_out, c.url_out}) {
            char out[16] = {};
            int n = str_base64_decode(text, out, sizeof out);
            EXPECT_EQ(n, (int)strlen(c.in)) << text;
            EXPECT_EQ(std::string(out, n > 0 ? n : 0), c.in) << text;
        }
    }
    char out[4];
    EXPECT_EQ(str_base64_decode("YQ", out, sizeof out), 1);
    EXPECT_EQ(out[0], 'a');
    unsigned char b[4];
    EXPECT_EQ(str_base64_decode("-_-_", b, sizeof b), 3);
    EXPECT_EQ(b[0], 0xFB);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(b[2], 0xBF);
}

TEST(Base64, EncodeOutputSizeIsExact)
{
    char out[64];
    LogCapture cap;
    for (size_t n = 0; n < 10; n++) {
        std::string in(n, 'x');
        size_t need = PL_BASE64_ENCODE_LEN(n);
        std::vector<char> exact(need);
        EXPECT_EQ(str_base64_encode_imp(in.data(), n, exact.data(), need, 0), (int)need - 1) << n;
        EXPECT_EQ(str_base64_encode_imp(in.data(), n, out, need - 1, 0), -1) << n;
    }
    EXPECT_TRUE(cap.has("ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in))"));
    EXPECT_EQ(str_base64_encode_imp(nullptr, 1, out, sizeof out, 0), -1);
    EXPECT_EQ(str_base64_encode_imp("a", 0x3FFFFFFF, out, sizeof out, 0), -1);
    EXPECT_EQ(str_base64_encode_new("a", 0x3FFFFFFF), nullptr);
}

TEST(Base64, DecoderRefusesBadCharactersAndFullOutput)
{
    LogCapture cap;
    char out[16];
    EXPECT_EQ(str_base64_decode("YW*j", out, sizeof out), -1);
    EXPECT_TRUE(cap.has("invalid chr=0x2a [*]")) << cap.text();
    EXPECT_EQ(str_base64_decode("YW j", out, sizeof out), -1);
    // Exactly three bytes fit; two do not, and nothing is written past them.
    char exact[3];
    EXPECT_EQ(str_base64_decode("YWJj", exact, 3), 3);
    char guard[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(str_base64_decode("YWJj", guard, 2), -1);
    EXPECT_EQ(guard[2], '#');
    EXPECT_EQ(str_base64_decode("", out, 0), 0);
    EXPECT_EQ(str_base64_decode(nullptr, out, sizeof out), -1);
    EXPECT_EQ(str_base64_decode("YQ==", nullptr, 4), -1);
}

TEST(Base64, TextFormsIncludeOrExcludeTheNul)
{
    char out[16];
    EXPECT_STREQ(str_base64_encode_str("abc", out, sizeof out), "YWJjAA==");
    EXPECT_STREQ(str_base64url_encode_str("abc", out, sizeof out), "YWJjAA,,");
    EXPECT_STREQ(str_base64_text("abc", out, sizeof out), "YWJj");
    EXPECT_STREQ(str_base64_text("", out, sizeof out), "");
    LogCapture cap;
    char small[8];
    EXPECT_STREQ(str_base64_encode_str("abc", small, sizeof small), "");
    EXPECT_TRUE(cap.has("str_base64_encode ib=[abc] failed")) << cap.text();
}

TEST(Base64, TextStopsOnceTheOutputIsFull)
{
    LogCapture cap;
    // "abcdef" needs 9 bytes. With 8 the second group does not fit: the
    // buffer is emptied and must stay so instead of holding the later group.
    char out[8];
    EXPECT_STREQ(str_base64_text("abcdef", out, sizeof out), "");
    char out2[9];
    EXPECT_STREQ(str_base64_text("abcdef", out2, sizeof out2), "YWJjZGVm");
    // Three groups into room for two: the third group must not reappear.
    char out3[9];
    EXPECT_STREQ(str_base64_text("abcdefghi", out3, sizeof out3), "");
    char out4[12];
    EXPECT_STREQ(str_base64_text("abcdefgh", out4, sizeof out4), "");
}

TEST(Base64, DecodeAllocAndBuf)
{
    size_t n = 99;
    void *p = str_base64_decode_alloc("Zm9vYmFy", &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(memcmp(p, "foobar", 6), 0);
    os_free(p);
    p = str_base64_decode_alloc("", &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 0u);
    os_free(p);
    LogCapture cap;
    EXPECT_EQ(str_base64_decode_alloc("Zm9v!", &n), nullptr);

    char out[8];
    EXPECT_STREQ(str_base64_decode_buf("Zm9vYg==", out, sizeof out), "foob");
    // Seven text bytes plus the NUL fit exactly; eight text bytes do not.
    EXPECT_STREQ(str_base64_decode_buf("YWJjZGVmZw==", out, sizeof out), "abcdefg");
    EXPECT_STREQ(str_base64_decode_buf("YWJjZGVmZ2g=", out, sizeof out), "");
    EXPECT_TRUE(cap.has("str_base64_decode ib=[YWJjZGVmZ2g=] failed")) << cap.text();
    EXPECT_STREQ(str_base64_decode_buf("!", out, sizeof out), "");
}

TEST(Base64DeathTest, DecodeAllocNullArgumentsAreFatal)
{
    size_t n;
    EXPECT_DEATH(str_base64_decode_alloc(nullptr, &n), "ib!=NULL");
    EXPECT_DEATH(str_base64_decode_alloc("YQ==", nullptr), "on!=NULL");
}

TEST(Base64, RoundTripsEveryByteValue)
{
    unsigned char bytes[256];
    for (int i = 0; i < 256; i++)
        bytes[i] = (unsigned char)i;
    for (int url = 0; url < 2; url++) {
        for (size_t n : {1u, 2u, 3u, 255u, 256u}) {
            char enc[PL_BASE64_ENCODE_LEN(256)];
            ASSERT_GT(str_base64_encode_imp(bytes, n, enc, sizeof enc, url), 0);
            unsigned char dec[256];
            ASSERT_EQ(str_base64_decode(enc, dec, n), (int)n);
            EXPECT_EQ(memcmp(dec, bytes, n), 0);
        }
    }
}

TEST(Hex, BinToHex)
{
    const unsigned char b[] = {0x00, 0xAB};
    char out[8];
    EXPECT_EQ(str_bin2hex(b, 2, nullptr, 0), 5);
    EXPECT_EQ(str_bin2hex(b, 2, out, 5), 4);
    EXPECT_STREQ(out, "00ab");
    EXPECT_EQ(str_bin2hex(b, 2, out, 4), -1);
    EXPECT_EQ(str_bin2hex("AZ", PL_HEX_STRLEN, out, sizeof out), 4);
    EXPECT_STREQ(out, "415a");
    EXPECT_EQ(str_bin2hex("", 0, out, 1), 0);
    EXPECT_STREQ(out, "");

    EXPECT_EQ(str_bin2hex_buf(b, 2, out, 5), 1);
    EXPECT_STREQ(out, "00ab");
    EXPECT_EQ(str_bin2hex_buf(b, 2, out, 4), 0);
    EXPECT_STREQ(out, "");

    char *s = str_bin2hex_new(b, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "00ab");
    os_free(s);
    s = str_to_hex("hi");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "6869");
    os_free(s);
    {
        AllocFail fail(0);
        EXPECT_EQ(str_bin2hex_new(b, 2), nullptr);
    }
}

TEST(Hex, HexToBin)
{
    struct {
        const char *hex;
        long result;
        const char *bytes;
    } cases[] = {
        {"00AB", 2, "\x00\xab"},
        {"00ab", 2, "\x00\xab"},
        {"", 0, ""},
        {"0ab", -1, nullptr},
        {"0g", -1, nullptr},
        {"g0", -1, nullptr},
        {"7F80", 2, "\x7f\x80"},
    };
    for (const auto &c : cases) {
        unsigned char out[8];
        EXPECT_EQ(str_hex2bin(c.hex, 0, out, sizeof out), c.result) << c.hex;
        if (c.bytes && c.result > 0)
            EXPECT_EQ(memcmp(out, c.bytes, (size_t)c.result), 0) << c.hex;
    }
    // With the NUL flag the NUL needs its byte; the result does not count it.
    unsigned char out[3] = {9, 9, 9};
    EXPECT_EQ(str_hex2bin("00AB", 1, nullptr, 0), 3);
    EXPECT_EQ(str_hex2bin("00AB", 1, out, 2), -1);
    EXPECT_EQ(str_hex2bin("00AB", 1, out, 3), 2);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(str_hex2bin("00AB", 0, out, 2), 2);
}

TEST(Hex, HexToBinNewForms)
{
    size_t n = 0;
    unsigned char *p = (unsigned char *)str_hex2bin_new("0102ff", &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(p[2], 0xFF);
    os_free(p);
    EXPECT_EQ(str_hex2bin_new("012", &n), nullptr);

    char text[] = " 01 02\r\n\tff ";
    p = (unsigned char *)str_hex2bin_new_trim(text, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(text, "0102ff");
    EXPECT_EQ(n, 3u);
    os_free(p);

    char *s = str_hex2str_new("616263");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    os_free(s);
}

TEST(Hex, HexToStrSwap)
{
    // "2143" as hex is 32313433
    char *s = str_hex2str_swap("32313433", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "1234");
    os_free(s);
    s = str_hex2str_swap("32313433", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "2143");
    os_free(s);
    EXPECT_EQ(str_hex2str_swap("323134", 0), nullptr);   // odd decoded length
    EXPECT_EQ(str_hex2str_swap("", 0), nullptr);         // empty
    EXPECT_EQ(str_hex2str_swap("3241", 0), nullptr);     // "2A" is not two digits
    EXPECT_EQ(str_hex2str_swap("3", 0), nullptr);
}

TEST(Hex, HexToBinN)
{
    unsigned char out[4];
    size_t count = 99;
    EXPECT_EQ(str_hex2bin_n("0a0b", 4, out, sizeof out, &count), 1);
    EXPECT_EQ(count, 2u);
    count = 99;
    EXPECT_EQ(str_hex2bin_n("0a0b0", 5, out, sizeof out, &count), 0);
    EXPECT_EQ(count, 2u);
    count = 99;
    EXPECT_EQ(str_hex2bin_n("0a0x", 4, out, sizeof out, &count), 0);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(str_hex2bin_n("0a0b0c", 6, out, 2, &count), 0);
    EXPECT_EQ(count, 99u);
    // Only `len` characters are read, even when the text goes on.
    EXPECT_EQ(str_hex2bin_n("0a0bzz", 4, out, sizeof out, &count), 1);
    EXPECT_EQ(count, 2u);
}

TEST(Hex, HexToBinSep)
{
    unsigned char out[8];
    EXPECT_EQ(str_hex2bin_sep("00:11-22.33", 11, out, 4), 4);
    EXPECT_EQ(memcmp(out, "\x00\x11\x22\x33", 4), 0);
    EXPECT_EQ(str_hex2bin_sep("aa_bb cc", 8, out, 3), 3);
    EXPECT_EQ(str_hex2bin_sep("a", 1, out, sizeof out), -1);      // too short
    EXPECT_EQ(str_hex2bin_sep("00:11-22.33", 11, out, 3), -1);    // size not above len/3
    EXPECT_EQ(str_hex2bin_sep("0011223344", 10, out, 4), -1);     // output full
    EXPECT_EQ(str_hex2bin_sep("00:1x", 5, out, sizeof out), -1);  // bad digit
    EXPECT_EQ(str_hex2bin_sep("00:1", 4, out, sizeof out), -1);   // half a byte
    EXPECT_EQ(str_hex2bin_sep("0:01", 4, out, sizeof out), -1);   // separator inside a byte
}

TEST(Hex, SepParseRefusesOverlongFields)
{
    struct {
        const char *text;
        const char *sep;
        int result;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"00:1a:FF", ":", 0, {0x00, 0x1A, 0xFF}},
        {"001aff", nullptr, 0, {0x00, 0x1A, 0xFF}},
        {"00:1a:", ":", 0, {0x00, 0x1A}},
        {"", ":", 0, {}},
        // A field of three digits must not be read as its low two digits.
        {"123:45", ":", 1, {}},
        {"00:1234", ":", 1, {}},
        {"00-1a", ":", 1, {}},
        {"0:1a", ":", 1, {}},
        {"00:1", ":", 1, {}},
        {"0g", nullptr, 1, {}},
        {"001", nullptr, 1, {}},
    };
    for (const auto &c : cases) {
        uint8_t out[8] = {};
        EXPECT_EQ(str_hex_sep_parse(c.text, c.sep, out), c.result) << c.text;
        if (c.result == 0)
            EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << c.text;
    }
    uint8_t out[2];
    EXPECT_EQ(str_hex_sep_parse(nullptr, ":", out), 0);
    EXPECT_EQ(str_hex_sep_parse("00", ":", nullptr), 0);
}

TEST(Hex, MaskParse)
{
    struct {
        const char *pattern;
        int count;
        std::vector<uint8_t> values;
        const char *mask;
    } cases[] = {
        {"4a??ff", 3, {0x4A, 0x00, 0xFF}, "_?_"},
        {"", 0, {}, ""},
        {"????", 2, {0, 0}, "??"},
        {"AbCd", 2, {0xAB, 0xCD}, "__"},
        // Characters between the two digits of a byte are skipped; the high
        // digit is the one that began the byte, never the separator.
        {"4:a", 1, {0x4A}, "_"},
        {"4 :a?-?", 2, {0x4A, 0x00}, "_?"},
        {"4", -1, {}, nullptr},
        {"4a:", -1, {}, nullptr},
        {"x4", -1, {}, nullptr},
        {"4a?", -1, {}, nullptr},
        {"?a", -1, {}, nullptr},
    };
    for (const auto &c : cases) {
        uint8_t values[8] = {};
        char mask[8] = {};
        EXPECT_EQ(str_hex_mask_parse(c.pattern, nullptr, nullptr), c.count) << c.pattern;
        EXPECT_EQ(str_hex_mask_parse(c.pattern, values, mask), c.count) << c.pattern;
        if (c.count >= 0) {
            EXPECT_EQ(std::vector<uint8_t>(values, values + c.count), c.values) << c.pattern;
            EXPECT_EQ(std::string(mask, c.count), c.mask) << c.pattern;
        }
    }
}

TEST(Hex, MaskNew)
{
    uint8_t *values = nullptr;
    char *mask = nullptr;
    int count = -5;
    EXPECT_EQ(str_hex_mask_new("4a??ff", &values, &count, &mask), 3);
    EXPECT_EQ(count, 3);
    ASSERT_NE(values, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(values[0], 0x4A);
    EXPECT_EQ(mask[1], '?');
    os_free(values);
    os_free(mask);
    EXPECT_EQ(str_hex_mask_new("", &values, &count, &mask), 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(str_hex_mask_new("4", &values, &count, &mask), -1);
    {
        AllocFail fail(1);
        EXPECT_EQ(str_hex_mask_new("4a", &values, &count, &mask), -1);
        EXPECT_EQ(values, nullptr);
        EXPECT_EQ(mask, nullptr);
    }
}

TEST(Hex, DigitValues)
{
    for (int c = -1; c < 300; c++) {
        int want = -1;
        if (c >= '0' && c <= '9')
            want = c - '0';
        else if (c >= 'a' && c <= 'f')
            want = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            want = c - 'A' + 10;
        EXPECT_EQ(hex_chr_val_tab(c), want) << c;
        EXPECT_EQ(hex_chr_val(c), want < 0 ? 255 : want) << c;
        uint8_t v = 77;
        EXPECT_EQ(hex_chr_get(&v, c), want < 0 ? 0 : 1) << c;
        EXPECT_EQ(v, want < 0 ? 77 : want) << c;
    }
}

TEST(Hex, DigitTableIsReadyForConcurrentFirstUse)
{
    // The table is a constant: threads that read it at the same time all see
    // the finished values (ThreadSanitizer-clean, no first-use fill).
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &bad] {
            for (int c = 0; c < 256; c++) {
                int v = hex_chr_val_tab(c);
                if ((c == 'f' && v != 15) || (c == 'g' && v != -1))
                    bad[t]++;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    for (int b : bad)
        EXPECT_EQ(b, 0);
}
