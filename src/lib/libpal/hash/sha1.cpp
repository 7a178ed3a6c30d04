#include <string.h>

#include "libpal/hash/hash.h"
#include "libpal/hash/hash_imp.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/hash/sha1"

static inline uint32_t rol(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

void hash_sha1_transform(uint32_t state[5], const uint8_t block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | block[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void hash_sha1_init(sha1_ctx *ctx)
{
    static const uint32_t k_init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                       0xC3D2E1F0u};
    memset(ctx, 0, sizeof *ctx);
    memcpy(ctx->state, k_init, sizeof k_init);
}

void hash_sha1_update(sha1_ctx *ctx, const void *data, size_t len)
{
    hash_block_update(ctx->state, ctx->count, ctx->buffer, hash_sha1_transform, data, len);
}

void hash_sha1_final(sha1_ctx *ctx, uint8_t digest[SHA1_DIGEST_LEN])
{
    hash_block_pad(ctx->state, ctx->count, ctx->buffer, hash_sha1_transform, true);
    for (int i = 0; i < SHA1_DIGEST_LEN; i++)
        digest[i] = (uint8_t)(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
    memset(ctx, 0, sizeof *ctx);
}

void hash_sha1(const void *data, size_t len, uint8_t digest[SHA1_DIGEST_LEN])
{
    sha1_ctx ctx;
    hash_sha1_init(&ctx);
    hash_sha1_update(&ctx, data, len);
    hash_sha1_final(&ctx, digest);
}

int hash_sha1_ctx_to_str(const sha1_ctx *ctx, char *buf, size_t size)
{
    return hash_ctx_to_str(ctx->state, 5, ctx->count, ctx->buffer, buf, size);
}

int hash_sha1_ctx_from_str(sha1_ctx *ctx, const char *text)
{
    return hash_ctx_from_str(text, ctx->state, 5, ctx->count, ctx->buffer);
}
