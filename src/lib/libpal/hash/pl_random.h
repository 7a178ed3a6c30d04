// Random-number sources: a 32-bit xorshift generator (the "random" file
// backend and random texts), the C library's generator (GUIDs, certificate
// codes, the TLS fallback source), and a 31-word additive generator. None of
// them is for cryptographic use; their states are process-wide and unlocked,
// so concurrent draws may return equal values.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// The least buffer size guid_fmt_str accepts.
#define PL_GUID_MAX_STR 40

// State = seed - 1 (a seed of 1 leaves the generator at 0, yielding zeros).
void pl_xorshift_seed(uint32_t seed);
uint32_t pl_xorshift_next(void);

// 32 bits from two draws of the C library's generator. The generator is
// seeded once per process from the system's random source; callers need not
// seed it.
uint32_t pl_rand32(void);
// A value with low <= value < high; low when the range is empty.
uint32_t pl_rand_range(uint32_t low, uint32_t high);
// size - 1 random characters of [0-9a-zA-Z] (or [0-9a-f]) and a NUL; 0, or 1
// without writing anything when size < 2.
int pl_rand_alnum_str(char *buf, size_t size);
int pl_rand_hex_str(char *buf, size_t size);

void pl_srandom(uint64_t seed);
// Next 31-bit value of the additive generator.
uint32_t pl_random(void);

// Fills buf with random bytes from the xorshift (gen 0) or the C library's
// generator (gen 1); the length, 0 for length 0, -1 for a NULL buffer.
ssize_t memory_random_imp(int gen, void *buf, size_t len);
ssize_t memory_random(void *buf, size_t len);
ssize_t memory_random_rand(void *buf, size_t len);

// 16 random bytes; a length other than 16 stops the process.
void guid_get_buf(void *buf, size_t len);
// "{%08X-%04X-%04X-%04X-%04X%04X%04X}" (38 characters); a size below
// PL_GUID_MAX_STR stops the process. Returns buf.
char *guid_fmt_str(const void *guid, char *buf, size_t size);
char *guid_new_str(char *buf, size_t size);
