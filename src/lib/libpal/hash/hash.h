// SHA-1 (FIPS 180) and MD5 (RFC 1321) digests. A running context can be saved
// as a text and loaded back, so that a digest over a long stream is continued
// later: every field as lower-case hex without leading zeros, comma separated,
// in the order state words, the two count words (low first), the 64 buffer
// bytes (71 fields for SHA-1, 70 for MD5).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SHA1_DIGEST_LEN 20
#define MD5_DIGEST_LEN 16
// Buffer sizes that always hold a saved-state text and its NUL.
#define SHA1_CTX_STR_MAX 255
#define MD5_CTX_STR_MAX 246

typedef struct sha1_ctx {
    uint32_t state[5];
    uint32_t count[2]; // bits hashed so far, low word first
    uint8_t buffer[64];
} sha1_ctx;

typedef struct md5_ctx {
    uint32_t state[4];
    uint32_t count[2]; // bits hashed so far, low word first
    uint8_t buffer[64];
} md5_ctx;

void hash_sha1_init(sha1_ctx *ctx);
void hash_sha1_update(sha1_ctx *ctx, const void *data, size_t len);
// Writes the 20-byte digest, then clears the whole context.
void hash_sha1_final(sha1_ctx *ctx, uint8_t digest[SHA1_DIGEST_LEN]);
void hash_sha1_transform(uint32_t state[5], const uint8_t block[64]);
void hash_sha1(const void *data, size_t len, uint8_t digest[SHA1_DIGEST_LEN]);
// 0, or -1 (buffer emptied) when the text does not fit.
int hash_sha1_ctx_to_str(const sha1_ctx *ctx, char *buf, size_t size);
// 0 when the text has exactly 71 hex fields, which are loaded; -1 otherwise,
// the context untouched.
int hash_sha1_ctx_from_str(sha1_ctx *ctx, const char *text);

void hash_md5_init(md5_ctx *ctx);
void hash_md5_update(md5_ctx *ctx, const void *data, size_t len);
// Writes the 16-byte digest, then clears the whole context.
void hash_md5_final(md5_ctx *ctx, uint8_t digest[MD5_DIGEST_LEN]);
void hash_md5_transform(uint32_t state[4], const uint8_t block[64]);
void hash_md5(const void *data, size_t len, uint8_t digest[MD5_DIGEST_LEN]);
int hash_md5_ctx_to_str(const md5_ctx *ctx, char *buf, size_t size);
// As hash_sha1_ctx_from_str with 70 fields.
int hash_md5_ctx_from_str(md5_ctx *ctx, const char *text);
// Lower-case hex MD5 of a text into out[33] (the empty text has a digest too).
void hash_md5_str(const char *text, char out[33]);
// MD5 of a whole file; 0, or -1 when it cannot be opened or read.
int hash_md5_file(const char *path, uint8_t digest[MD5_DIGEST_LEN]);
// The file's MD5 as lower-case hex into out[33]; 0, or -1 with out empty.
int hash_md5_file_str(const char *path, char out[33]);
