#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/hash/hash.h"
#include "libpal/string/str_base64.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

static std::string hex(const uint8_t *d, size_t n)
{
    std::string s(2 * n + 1, '\0');
    str_bin2hex(d, n, s.data(), s.size());
    s.pop_back();
    return s;
}

static std::string sha1_hex(const std::string &in)
{
    uint8_t d[SHA1_DIGEST_LEN];
    hash_sha1(in.data(), in.size(), d);
    return hex(d, sizeof d);
}

static std::string md5_hex(const std::string &in)
{
    uint8_t d[MD5_DIGEST_LEN];
    hash_md5(in.data(), in.size(), d);
    return hex(d, sizeof d);
}

struct vec {
    const char *in;
    const char *digest;
};

// FIPS 180 examples and further published vectors.
static const vec k_sha1[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
};

// The RFC 1321 test suite.
static const vec k_md5[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Digest, PublishedVectors)
{
    for (auto &v : k_sha1)
        EXPECT_EQ(sha1_hex(v.in), v.digest) << v.in;
    for (auto &v : k_md5)
        EXPECT_EQ(md5_hex(v.in), v.digest) << v.in;
}

TEST(Digest, MillionAsInUnevenPieces)
{
    std::string a(1000000, 'a');
    EXPECT_EQ(sha1_hex(a), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(md5_hex(a), "7707d6ae4e027c70eea2a935c2296f21");
    // Piece sizes that cross block boundaries at every offset.
    sha1_ctx s;
    md5_ctx m;
    hash_sha1_init(&s);
    hash_md5_init(&m);
    size_t off = 0, piece = 1;
    while (off < a.size()) {
        size_t n = std::min(piece, a.size() - off);
        hash_sha1_update(&s, a.data() + off, n);
        hash_md5_update(&m, a.data() + off, n);
        off += n;
        piece = piece % 131 + 7;
    }
    uint8_t ds[SHA1_DIGEST_LEN], dm[MD5_DIGEST_LEN];
    hash_sha1_final(&s, ds);
    hash_md5_final(&m, dm);
    EXPECT_EQ(hex(ds, sizeof ds), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(hex(dm, sizeof dm), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Digest, PaddingLengthsAroundTheBlockEnd)
{
    // 55, 56, 63, 64 and 65 bytes take one or two padding blocks.
    std::string msg;
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
        msg.assign(n, 'x');
        sha1_ctx s;
        hash_sha1_init(&s);
        for (char c : msg)
            hash_sha1_update(&s, &c, 1);
        uint8_t d[SHA1_DIGEST_LEN];
        hash_sha1_final(&s, d);
        EXPECT_EQ(hex(d, sizeof d), sha1_hex(msg)) << n;
    }
    EXPECT_EQ(sha1_hex(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
    EXPECT_EQ(md5_hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

template <typename Ctx, size_t N>
static void expect_final_clears(void (*init)(Ctx *), void (*update)(Ctx *, const void *, size_t),
                                void (*final)(Ctx *, uint8_t *))
{
    Ctx ctx;
    init(&ctx);
    update(&ctx, "abc", 3);
    uint8_t d[N];
    final(&ctx, d);
    Ctx zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Digest, FinalClearsTheContext)
{
    expect_final_clears<sha1_ctx, SHA1_DIGEST_LEN>(hash_sha1_init, hash_sha1_update, hash_sha1_final);
    expect_final_clears<md5_ctx, MD5_DIGEST_LEN>(hash_md5_init, hash_md5_update, hash_md5_final);
}

TEST(Digest, SavedStateContinuesTheDigest)
{
    const std::string first = "The quick brown fox jumps over the lazy dog, and then some more text ";
    const std::string second = "to cross the block boundary.";
    char text[SHA1_CTX_STR_MAX];

    sha1_ctx s;
    hash_sha1_init(&s);
    hash_sha1_update(&s, first.data(), first.size());
    ASSERT_EQ(hash_sha1_ctx_to_str(&s, text, sizeof text), 0);
    sha1_ctx s2;
    memset(&s2, 0x5a, sizeof s2);
    ASSERT_EQ(hash_sha1_ctx_from_str(&s2, text), 0);
    EXPECT_EQ(memcmp(&s, &s2, sizeof s), 0);
    hash_sha1_update(&s2, second.data(), second.size());
    uint8_t d[SHA1_DIGEST_LEN];
    hash_sha1_final(&s2, d);
    EXPECT_EQ(hex(d, sizeof d), sha1_hex(first + second));

    md5_ctx m;
    hash_md5_init(&m);
    hash_md5_update(&m, first.data(), first.size());
    ASSERT_EQ(hash_md5_ctx_to_str(&m, text, sizeof text), 0);
    md5_ctx m2;
    ASSERT_EQ(hash_md5_ctx_from_str(&m2, text), 0);
    hash_md5_update(&m2, second.data(), second.size());
    uint8_t dm[MD5_DIGEST_LEN];
    hash_md5_final(&m2, dm);
    EXPECT_EQ(hex(dm, sizeof dm), md5_hex(first + second));
}

TEST(Digest, SavedStateTextForm)
{
    sha1_ctx s;
    hash_sha1_init(&s);
    hash_sha1_update(&s, "ab", 2);
    char text[SHA1_CTX_STR_MAX];
    ASSERT_EQ(hash_sha1_ctx_to_str(&s, text, sizeof text), 0);
    std::string want = "67452301,efcdab89,98badcfe,10325476,c3d2e1f0,10,0,61,62";
    for (int i = 2; i < 64; i++)
        want += ",0";
    EXPECT_EQ(text, want);

    // The longest texts: every field at its widest.
    memset(&s, 0xff, sizeof s);
    ASSERT_EQ(hash_sha1_ctx_to_str(&s, text, sizeof text), 0);
    EXPECT_EQ(strlen(text), 254u);
    EXPECT_EQ(hash_sha1_ctx_to_str(&s, text, 254), -1);
    EXPECT_STREQ(text, "");
    md5_ctx m;
    memset(&m, 0xff, sizeof m);
    char mt[MD5_CTX_STR_MAX];
    ASSERT_EQ(hash_md5_ctx_to_str(&m, mt, sizeof mt), 0);
    EXPECT_EQ(strlen(mt), 245u);
    md5_ctx m2;
    ASSERT_EQ(hash_md5_ctx_from_str(&m2, mt), 0);
    EXPECT_EQ(memcmp(&m, &m2, sizeof m), 0);
}

TEST(Digest, BadSavedStateIsRefusedAndTouchesNothing)
{
    sha1_ctx s;
    hash_sha1_init(&s);
    hash_sha1_update(&s, "abc", 3);
    char text[SHA1_CTX_STR_MAX];
    ASSERT_EQ(hash_sha1_ctx_to_str(&s, text, sizeof text), 0);
    std::string good = text;
    std::string seventy = good.substr(0, good.rfind(','));
    std::vector<std::string> bad = {
        "",
        seventy,                                    // 70 fields
        good + ",0",                                // 72 fields
        good + ",",                                 // empty last field
        "x" + good.substr(1),                       // not hex
        "1" + good,                                 // state word of 9 digits
        seventy + ",100",                           // buffer byte above 0xff
        good.substr(0, 9) + ",," + good.substr(10), // empty field
        good + " ",
    };
    sha1_ctx before = s;
    for (auto &t : bad) {
        EXPECT_EQ(hash_sha1_ctx_from_str(&s, t.c_str()), -1) << t;
        EXPECT_EQ(memcmp(&s, &before, sizeof s), 0) << t;
    }
    EXPECT_EQ(hash_sha1_ctx_from_str(&s, nullptr), -1);
    md5_ctx m;
    // A SHA-1 text has one field too many for MD5.
    EXPECT_EQ(hash_md5_ctx_from_str(&m, good.c_str()), -1);
    EXPECT_EQ(hash_md5_ctx_from_str(&m, good.substr(good.find(',') + 1).c_str()), 0);
}

TEST(Digest, Md5TextOfEmptyInputIsItsDigest)
{
    char out[33];
    memset(out, 'z', sizeof out);
    hash_md5_str("", out);
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
    hash_md5_str("message digest", out);
    EXPECT_STREQ(out, "f96b697d7cb7938d525a2f31aaf161d0");
}

class HashFile : public ::testing::Test {
protected:
    TmpDir dir_;
    const std::string path_ = dir_ / "f";
    void write(const std::string &data)
    {
        write_file(path_, data);
        ASSERT_EQ(read_file(path_), data);
    }
};

TEST_F(HashFile, Md5OfFilesAcrossPieces)
{
    char out[33];
    write("");
    ASSERT_EQ(hash_md5_file_str(path_.c_str(), out), 0);
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
    // Larger than two 2 MiB pieces and not a multiple of them.
    std::string big(5 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 131 + (i >> 12));
    write(big);
    uint8_t d[MD5_DIGEST_LEN];
    ASSERT_EQ(hash_md5_file(path_.c_str(), d), 0);
    EXPECT_EQ(hex(d, sizeof d), md5_hex(big));
    ASSERT_EQ(hash_md5_file_str(path_.c_str(), out), 0);
    EXPECT_EQ(out, md5_hex(big));
}

TEST_F(HashFile, UnreadableFilesFail)
{
    char out[33] = "junk";
    EXPECT_EQ(hash_md5_file_str((path_ + ".missing").c_str(), out), -1);
    EXPECT_STREQ(out, "");
    uint8_t d[MD5_DIGEST_LEN];
    // A directory opens but cannot be read.
    EXPECT_EQ(hash_md5_file(dir_.path().c_str(), d), -1);
    write("abc");
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(hash_md5_file(path_.c_str(), d), -1);
    }
    EXPECT_EQ(hash_md5_file(path_.c_str(), d), 0);
    EXPECT_EQ(hex(d, sizeof d), "900150983cd24fb0d6963f7d28e17f72");
}
