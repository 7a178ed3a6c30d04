#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/hash/rc4.h"

static std::vector<uint8_t> unhex(const char *h)
{
    std::vector<uint8_t> v;
    for (size_t i = 0; h[i] && h[i + 1]; i += 2)
        v.push_back((uint8_t)std::stoi(std::string(h + i, 2), nullptr, 16));
    return v;
}

TEST(Rc4, PublishedVectors)
{
    struct {
        std::vector<uint8_t> key;
        std::string plain;
        const char *cipher;
    } cases[] = {
        {{'K', 'e', 'y'}, "Plaintext", "bbf316e8d940af0ad3"},
        {{'W', 'i', 'k', 'i'}, "pedia", "1021bf0420"},
        {{'S', 'e', 'c', 'r', 'e', 't'}, "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
        // RFC 6229, 40-bit key, keystream from offset 0.
        {unhex("0102030405"), std::string(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (auto &c : cases) {
        rc4_ctx ctx;
        rc4_setup(&ctx, c.key.data(), c.key.size());
        std::vector<uint8_t> out(c.plain.size());
        rc4_crypt(&ctx, c.plain.data(), out.data(), out.size());
        EXPECT_EQ(out, unhex(c.cipher)) << c.plain;
    }
}

TEST(Rc4, SetupBeforeEachMessageRoundTripsInPlace)
{
    const char key[] = "scramble-key";
    std::string msg = "record packet payload \x01\x02\x03 with binary bytes";
    std::vector<uint8_t> buf(msg.begin(), msg.end());
    rc4_ctx ctx;
    rc4_setup(&ctx, key, strlen(key));
    rc4_crypt(&ctx, buf.data(), buf.data(), buf.size());
    EXPECT_NE(std::string(buf.begin(), buf.end()), msg);
    rc4_setup(&ctx, key, strlen(key));
    rc4_crypt(&ctx, buf.data(), buf.data(), buf.size());
    EXPECT_EQ(std::string(buf.begin(), buf.end()), msg);
    // A one-byte key is allowed.
    rc4_setup(&ctx, "k", 1);
    EXPECT_EQ(ctx.i, 0u);
    EXPECT_EQ(ctx.j, 0u);
}
