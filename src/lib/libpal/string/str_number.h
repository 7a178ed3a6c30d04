// Number texts: strict decimal and hex readers, typed value lists (a row of
// separator-joined numbers and texts read or written in one call), the
// C-literal number reader and the clamp of integer settings.
//
// The readers answer 0 for a text they refuse and say why in the log only:
// warn for an empty text or a character outside the class, err with the call
// stack for a value out of range.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "libpal/value/value.h"

// Optional '+' or '-', then decimal digits; surrounding white space ignored.
// A NULL text stops the process.
int str_atoi(const char *s);
int64_t str_atoll(const char *s);

// Decimal digits only. A NULL text stops the process.
uint64_t str_ato64u(const char *s);
uint32_t str_ato32u(const char *s);
uint16_t str_ato16u(const char *s);
uint8_t str_ato8u(const char *s);

// The strict reader for outside input (protocol replies, URL items, server
// answers): the n bytes at p, or the whole NUL-terminated text, are decimal
// digits, at least one, and their value fits in 64 bits. No sign, no white
// space (a caller that allows them trims first), nothing logged. true with
// the value in *out; false leaves *out as it was.
bool str_dec_u64n(const char *p, size_t n, uint64_t *out);
bool str_dec_u64(const char *s, uint64_t *out);

// Hex digits only (either case, no "0x"). A non-zero digit beyond the type's
// width is logged ("overlimit") and the digits to its right are returned.
uint64_t str_ato64x(const char *s);
uint32_t str_ato32x(const char *s);
uint16_t str_ato16x(const char *s);
uint8_t str_ato8x(const char *s);

// Typed value lists. `types` holds the type words "u64", "x64", "u32", "x32",
// "int", "str" and "estr" (reading only) joined by '|'. The reader splits
// `text` at any character of `seps` and stores min(values, types) values
// through the destination pointers that follow (each followed by its size in
// bytes when `with_size` is set). "str" and "estr" destinations are char **:
// with `copy` set they receive new texts the caller frees with os_free,
// otherwise pointers into the caller's text, which is cut in place. Result:
// the number of values stored, or -1 (errno from status -2) for a NULL
// destination or an unknown type word, after storing the values before it.
int str_scanf_sep_val_imp(char *text, int copy, const char *seps, int with_size,
                          const char *types, va_list ap);
int str_scanf_sep_val(const char *text, const char *seps, int with_size, const char *types, ...);
int str_scanf_sep_val_inplace(char *text, const char *seps, int with_size, const char *types, ...);

// Writes the values (u64/x64: uint64_t, u32/x32: uint32_t, int: int, str:
// const char *) joined by `sep` into out. Result: the number of values
// written; -1 for an unknown type word (errno from status -2) or when the row
// does not fit, and then out is left as it was given.
int str_sprintf_sep_val_imp(char *out, size_t size, const char *sep, const char *types, va_list ap);
int str_sprintf_sep_val(char *out, size_t size, const char *sep, const char *types, ...);

// Reads a C integer or floating-point literal (prefixes "0x", "0b", "0",
// suffixes U, L, LL, an optional leading '-'). base: 0 automatic, 10 or 16.
// Any failure (bad digit, value beyond 64 bits, a negative value beyond the
// signed 64-bit range) gives type 14 with the value 0. Messages are logged
// only with `log` set. Returns `out`.
value2 *str_parse_all_number_imp(value2 *out, const char *text, int base, int log);
uint64_t str_parse_number_u64(const char *text);
int64_t str_parse_number_i64(const char *text);
double str_parse_number_double(const char *text);
uint64_t str_parse_hex_u64(const char *text);

// `value` when min <= value and (max == 0 or value <= max); otherwise `fix`,
// with a warning naming the setting when `name` is not NULL.
int var_int_check(int value, const char *name, int min, int max, int fix);
// The check operation that accepts everything.
int var_chk_none(void *ctx, const char *value);
