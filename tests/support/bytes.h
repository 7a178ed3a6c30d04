// Fields of binary files written by the code under test, read
// independently of it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// The 32-bit value at off, little-endian unless big_endian.
inline uint32_t get32(const std::string &s, size_t off, bool big_endian = false)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)(uint8_t)s[off + (big_endian ? 3 - i : i)] << (8 * i);
    return v;
}
