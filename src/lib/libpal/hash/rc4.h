// RC4 stream cipher. Every user sets the key up before each message, so each
// message is enciphered with standard RC4 from the start of its keystream.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct rc4_ctx {
    uint8_t S[256];
    uint32_t i;
    uint32_t j;
} rc4_ctx;

// Standard key schedule (key_len 1 or more); i and j set to 0.
void rc4_setup(rc4_ctx *ctx, const void *key, size_t key_len);
// XORs in with the keystream into out (in == out allowed). Each call starts
// its keystream with i = j = 0 on the permutation as it stands.
void rc4_crypt(rc4_ctx *ctx, const void *in, void *out, size_t len);
