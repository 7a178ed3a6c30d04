#include <string.h>

#include "libpal/hash/hash.h"
#include "libpal/hash/hash_file.h"
#include "libpal/hash/hash_imp.h"
#include "libpal/string/str_base64.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/hash/md5"

namespace {

constexpr uint32_t k_md5_t[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int k_md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t rol(uint32_t v, int n)
{
    return (v << n) | (v >> (32 - n));
}

} // namespace

void hash_md5_transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 |
               (uint32_t)block[4 * i + 2] << 16 | (uint32_t)block[4 * i + 3] << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        int round = i / 16;
        uint32_t f;
        int g;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rol(a + f + k_md5_t[i] + x[g], k_md5_shift[round][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void hash_md5_init(md5_ctx *ctx)
{
    static const uint32_t k_init[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    memset(ctx, 0, sizeof *ctx);
    memcpy(ctx->state, k_init, sizeof k_init);
}

void hash_md5_update(md5_ctx *ctx, const void *data, size_t len)
{
    hash_block_update(ctx->state, ctx->count, ctx->buffer, hash_md5_transform, data, len);
}

void hash_md5_final(md5_ctx *ctx, uint8_t digest[MD5_DIGEST_LEN])
{
    hash_block_pad(ctx->state, ctx->count, ctx->buffer, hash_md5_transform, false);
    for (int i = 0; i < MD5_DIGEST_LEN; i++)
        digest[i] = (uint8_t)(ctx->state[i / 4] >> (8 * (i % 4)));
    memset(ctx, 0, sizeof *ctx);
}

void hash_md5(const void *data, size_t len, uint8_t digest[MD5_DIGEST_LEN])
{
    md5_ctx ctx;
    hash_md5_init(&ctx);
    hash_md5_update(&ctx, data, len);
    hash_md5_final(&ctx, digest);
}

int hash_md5_ctx_to_str(const md5_ctx *ctx, char *buf, size_t size)
{
    return hash_ctx_to_str(ctx->state, 4, ctx->count, ctx->buffer, buf, size);
}

int hash_md5_ctx_from_str(md5_ctx *ctx, const char *text)
{
    return hash_ctx_from_str(text, ctx->state, 4, ctx->count, ctx->buffer);
}

void hash_md5_str(const char *text, char out[33])
{
    uint8_t digest[MD5_DIGEST_LEN];
    hash_md5(text ? text : "", text ? strlen(text) : 0, digest);
    str_bin2hex(digest, MD5_DIGEST_LEN, out, 33);
}

int hash_md5_file(const char *path, uint8_t digest[MD5_DIGEST_LEN])
{
    md5_ctx ctx;
    hash_md5_init(&ctx);
    int r = hash_file_feed(path, [&](const uint8_t *p, size_t n) { hash_md5_update(&ctx, p, n); });
    if (r == 0)
        hash_md5_final(&ctx, digest);
    return r;
}

int hash_md5_file_str(const char *path, char out[33])
{
    uint8_t digest[MD5_DIGEST_LEN];
    if (hash_md5_file(path, digest) != 0) {
        out[0] = '\0';
        return -1;
    }
    str_bin2hex(digest, MD5_DIGEST_LEN, out, 33);
    return 0;
}
