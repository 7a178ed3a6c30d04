// The raw PKCS #1 v1.5 operations, checked against the library's own
// padding where it has one, and their refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "mbedtls/version.h"

#include "mbedtls/md.h"
#include "mbedtls/rsa.h"

#include "libpal/libpal.h"
#include "libssl/polarssl.h"

namespace {

class RsaRaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
        mbedtls_rsa_init(&rsa_);
#else
        mbedtls_rsa_init(&rsa_, MBEDTLS_RSA_PKCS_V15, 0);
#endif
        ASSERT_EQ(mbedtls_rsa_gen_key(&rsa_, rsa_rand_rng, nullptr, 1024, 65537), 0);
        k_ = mbedtls_rsa_get_len(&rsa_);
        ASSERT_EQ(k_, 128u);
    }
    void TearDown() override { mbedtls_rsa_free(&rsa_); }
    // The raw private-key operation on a block built by hand.
    std::vector<unsigned char> raw_private(const std::vector<unsigned char> &block)
    {
        std::vector<unsigned char> out(k_);
        EXPECT_EQ(mbedtls_rsa_private(&rsa_, rsa_rand_rng, nullptr, block.data(), out.data()), 0);
        return out;
    }
    mbedtls_rsa_context rsa_;
    size_t k_ = 0;
};

const unsigned char msg[] = "attack at dawn";
const size_t msg_len = sizeof msg - 1;

TEST_F(RsaRaw, PublicEncryptPrivateDecrypt)
{
    std::vector<unsigned char> ct(k_), pt(k_);
    size_t clen = ct.size();
    ASSERT_EQ(rsa_pkcs1_public_encrypt(&rsa_, ct.data(), &clen, msg, msg_len), 0);
    EXPECT_EQ(clen, k_);
    size_t plen = pt.size();
    ASSERT_EQ(rsa_pkcs1_private_decrypt(&rsa_, pt.data(), &plen, ct.data(), clen), 0);
    EXPECT_EQ(std::string((char *)pt.data(), plen), (const char *)msg);

    // The library's own PKCS #1 v1.5 decryption reads the same block.
    unsigned char lib[256];
    size_t llen = 0;
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    ASSERT_EQ(mbedtls_rsa_pkcs1_decrypt(&rsa_, rsa_rand_rng, nullptr, &llen, ct.data(), lib, sizeof lib), 0);
#else
    ASSERT_EQ(mbedtls_rsa_pkcs1_decrypt(&rsa_, rsa_rand_rng, nullptr, MBEDTLS_RSA_PRIVATE, &llen, ct.data(), lib,
                                        sizeof lib),
              0);
#endif
    EXPECT_EQ(std::string((char *)lib, llen), (const char *)msg);
}

TEST_F(RsaRaw, PrivateEncryptIsTheLibrarysRawSignature)
{
    std::vector<unsigned char> sig(k_), pt(k_);
    size_t slen = sig.size();
    ASSERT_EQ(rsa_pkcs1_private_encrypt(&rsa_, sig.data(), &slen, msg, msg_len), 0);
    EXPECT_EQ(slen, k_);
    std::vector<unsigned char> lib(k_);
#if MBEDTLS_VERSION_NUMBER >= 0x03000000
    ASSERT_EQ(mbedtls_rsa_pkcs1_sign(&rsa_, rsa_rand_rng, nullptr, MBEDTLS_MD_NONE, msg_len, msg, lib.data()), 0);
#else
    ASSERT_EQ(mbedtls_rsa_pkcs1_sign(&rsa_, rsa_rand_rng, nullptr, MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_NONE,
                                     (unsigned)msg_len, msg, lib.data()),
              0);
#endif
    EXPECT_EQ(sig, lib);
    size_t plen = pt.size();
    ASSERT_EQ(rsa_pkcs1_public_decrypt(&rsa_, pt.data(), &plen, sig.data(), slen), 0);
    EXPECT_EQ(std::string((char *)pt.data(), plen), (const char *)msg);
}

// Eight 0xFF bytes are the least padding; seven fail.
TEST_F(RsaRaw, PublicDecryptNeedsEightPaddingBytes)
{
    for (size_t ff : {8u, 7u}) {
        std::vector<unsigned char> block(k_, 0x41);
        block[0] = 0x00;
        block[1] = 0x01;
        memset(&block[2], 0xFF, ff);
        block[2 + ff] = 0x00;
        std::vector<unsigned char> sig = raw_private(block);
        std::vector<unsigned char> out(k_);
        size_t olen = out.size();
        EXPECT_EQ(rsa_pkcs1_public_decrypt(&rsa_, out.data(), &olen, sig.data(), sig.size()), ff == 8 ? 0 : -1)
            << ff;
        if (ff == 8) {
            EXPECT_EQ(olen, k_ - 11);
        }
    }
}

TEST_F(RsaRaw, Refusals)
{
    std::vector<unsigned char> out(k_), big(k_ - 10, 'x');
    size_t olen = k_ - 1; // capacity below k
    EXPECT_EQ(rsa_pkcs1_public_encrypt(&rsa_, out.data(), &olen, msg, msg_len), -1);
    olen = k_;
    EXPECT_EQ(rsa_pkcs1_public_encrypt(&rsa_, out.data(), &olen, big.data(), big.size()), -1); // no room for padding
    olen = k_;
    EXPECT_EQ(rsa_pkcs1_private_encrypt(&rsa_, out.data(), &olen, big.data(), big.size()), -1);
    std::vector<unsigned char> too_long(k_ + 1, 1);
    olen = k_;
    EXPECT_EQ(rsa_pkcs1_private_decrypt(&rsa_, out.data(), &olen, too_long.data(), too_long.size()), -1);
    // An input shorter than the key is the number it stands for, read no
    // further than its end.
    olen = k_;
    EXPECT_EQ(rsa_pkcs1_public_decrypt(&rsa_, out.data(), &olen, msg, msg_len), -1);
    // A block of the other type (00 02) is no signature block.
    std::vector<unsigned char> block(k_, 0x41);
    block[0] = 0x00;
    block[1] = 0x02;
    block[20] = 0x00;
    std::vector<unsigned char> sig = raw_private(block);
    olen = k_;
    EXPECT_EQ(rsa_pkcs1_public_decrypt(&rsa_, out.data(), &olen, sig.data(), sig.size()), -1);
}

TEST(RsaRng, FillsEveryLength)
{
    unsigned char buf[13];
    for (size_t n = 0; n <= sizeof buf; n++) {
        memset(buf, 0, sizeof buf);
        EXPECT_EQ(rsa_rand_rng(nullptr, buf, n), 0);
        for (size_t i = n; i < sizeof buf; i++)
            EXPECT_EQ(buf[i], 0) << "wrote past " << n;
    }
}

} // namespace
