// Typed values: a type code and a 64-bit payload, with numeric conversions.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    VALUE2_I32 = 8,     // signed 32-bit in the payload's low word
    VALUE2_U32 = 10,    // unsigned 32-bit in the payload's low word
    VALUE2_I64 = 12,
    VALUE2_U64 = 14,
    VALUE2_INT = 22,    // an integer in the payload's low word
    VALUE2_INT_PTR = 23, // pointer to an int held elsewhere
    VALUE2_DOUBLE = 26,
};

struct value2 {
    uint32_t type;
    union {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
        int *pint;
    } v;
};

// Types VALUE2_INT and VALUE2_INT_PTR: the text's integer (str_atoi) stored
// in the payload or through the pointer; 0. Other types: -1 (logged).
int value2_set_str(value2 *val, const char *text);
// Types VALUE2_INT and VALUE2_INT_PTR: "%d" of the integer (strict); 0.
// Other types: -1 (logged).
int value2_get_str(const value2 *val, char *buf, size_t size);

// Numeric conversions of types 8, 10, 12, 14 and 26; another type logs the
// call stack and gives all ones (-1, -1.0).
uint64_t value2_get_u64(const value2 *val);
int64_t value2_get_i64(const value2 *val);
double value2_get_double(const value2 *val);
// Negates in place. Signed types and doubles answer -2 when the value was
// negative before (the negated value is stored all the same); unsigned types
// are negated in two's complement and answer 0.
int value2_minus(value2 *val);
