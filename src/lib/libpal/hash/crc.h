// Table-driven CRCs. Each takes the bytes, their length and an initial value
// so that a checksum can be continued over several pieces (pass the previous
// result as the initial value; 0 to start).
#pragma once

#include <stddef.h>
#include <stdint.h>

// CRC-8/SMBUS: polynomial 0x07, MSB first, no reflection, no final XOR.
// Check value of "123456789": 0xF4. NULL data logs a failed check and gives 0.
uint8_t hash_crc8(const void *data, size_t len, uint8_t init);
// CRC-16/UMTS (polynomial 0x8005, MSB first, no reflection, no final XOR)
// kept in a byte-swapped register: the result, and the initial value, are
// that CRC with its two bytes exchanged. Check value of "123456789": 0xE8FE.
uint16_t hash_crc16(const void *data, size_t len, uint16_t init);
// CRC-32/ISO-HDLC (reflected 0xEDB88320, inverted before and after).
// Check value: 0xCBF43926.
uint32_t hash_crc32(const void *data, size_t len, uint32_t init);
// CRC-64 with the Jones polynomial 0xad93d23594c935a9, reflected in and out,
// no inversion. Check value: 0xe9c6d914c4b8d9ca.
uint64_t hash_crc64(const void *data, size_t len, uint64_t init);

// The CRC-32 (from 0) as 8 lower-case hex digits in one process-wide buffer
// (not for concurrent use); returns that buffer.
const char *hash_crc32_str(const void *data, size_t len);
// CRC-32 of a whole file; 0, or -1 when it cannot be opened or read.
int hash_crc32_file(const char *path, uint32_t *out);
