// Pieces shared by the block digests of this family (64-byte blocks, a bit
// count in two 32-bit words, a 64-byte pending buffer).
#pragma once

#include <stddef.h>
#include <stdint.h>

// 0, or -1 (buf emptied) when the text does not fit.
int hash_ctx_to_str(const uint32_t *state, size_t nstate, const uint32_t count[2],
                    const uint8_t buffer[64], char *buf, size_t size);
// Loads a text of exactly nstate + 2 + 64 hex fields (state and count fields
// at most 8 digits, buffer fields at most 2); -1, nothing written, otherwise.
int hash_ctx_from_str(const char *text, uint32_t *state, size_t nstate, uint32_t count[2],
                      uint8_t buffer[64]);

typedef void (*hash_transform_fn)(uint32_t *state, const uint8_t block[64]);

// Adds len bytes: complete blocks go through transform, the rest waits in
// buffer. The bit count carries from the low into the high word.
void hash_block_update(uint32_t *state, uint32_t count[2], uint8_t buffer[64],
                       hash_transform_fn transform, const void *data, size_t len);
// Pads with 0x80, zeros and the 64-bit bit length (big- or little-endian) and
// runs the last block(s).
void hash_block_pad(uint32_t *state, uint32_t count[2], uint8_t buffer[64],
                    hash_transform_fn transform, bool big_endian);
