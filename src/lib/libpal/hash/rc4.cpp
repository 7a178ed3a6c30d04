#include "libpal/hash/rc4.h"

#include <utility>

#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/hash/rc4"

void rc4_setup(rc4_ctx *ctx, const void *key, size_t key_len)
{
    PL_CHECK(key && key_len > 0, );
    auto *k = (const uint8_t *)key;
    for (int i = 0; i < 256; i++)
        ctx->S[i] = (uint8_t)i;
    uint8_t j = 0;
    for (size_t i = 0; i < 256; i++) {
        j = (uint8_t)(j + ctx->S[i] + k[i % key_len]);
        std::swap(ctx->S[i], ctx->S[j]);
    }
    ctx->i = 0;
    ctx->j = 0;
}

void rc4_crypt(rc4_ctx *ctx, const void *in, void *out, size_t len)
{
    auto *src = (const uint8_t *)in;
    auto *dst = (uint8_t *)out;
    uint8_t i = 0, j = 0;
    uint8_t *S = ctx->S;
    for (size_t n = 0; n < len; n++) {
        i = (uint8_t)(i + 1);
        j = (uint8_t)(j + S[i]);
        std::swap(S[i], S[j]);
        dst[n] = src[n] ^ S[(uint8_t)(S[i] + S[j])];
    }
    ctx->i = i;
    ctx->j = j;
}
