// Base64 and hex texts of binary values.
//
// Base64 comes in two alphabets: the standard one with '=' padding and a
// URL-safe one ('-' and '_' for '+' and '/') whose padding character is ','.
// The decoder accepts both at once. Hex texts are two digits per byte, high
// nibble first; encoders write lower case, decoders accept both cases.
// No decoder writes beyond the size it is given.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Encoded size of n input bytes, the terminating NUL included.
#define PL_BASE64_ENCODE_LEN(n) (((n) + 2) / 3 * 4 + 1)

// Encodes `in` bytes into ob (size on, at least PL_BASE64_ENCODE_LEN(in)).
// Returns the output length without the NUL, or -1 for a NULL argument, an
// input of 0x3FFFFFFF bytes or more, or a short output (assertion logged).
int str_base64_encode_imp(const void *ib, size_t in, char *ob, size_t on, int url_safe);
int str_base64_encode(const void *ib, size_t in, char *ob, size_t on);
int str_base64url_encode(const void *ib, size_t in, char *ob, size_t on);
// A new zeroed block of PL_BASE64_ENCODE_LEN(in) bytes holding the encoding;
// NULL when memory or the arguments fail.
char *str_base64_encode_new(const void *ib, size_t in);
char *str_base64url_encode_new(const void *ib, size_t in);

// Encodes the text's bytes INCLUDING its terminating NUL. ob is emptied first
// and stays empty on failure. Returns ob.
char *str_base64_encode_buf_imp(const char *s, char *ob, size_t on, int url_safe);
char *str_base64_encode_str(const char *s, char *ob, size_t on);
char *str_base64url_encode_str(const char *s, char *ob, size_t on);
// Standard encoding of the text's characters (without the NUL), appended in
// groups of four with the strict concatenation: an output that cannot hold
// the whole encoding is left empty. Returns ob.
char *str_base64_text(const char *s, char *ob, size_t on);

// Decodes up to the end of the text, '=' or ','. Returns the byte count (the
// output is not terminated), or -1 for a NULL argument, a character outside
// both alphabets, or an output that would exceed `on`.
int str_base64_decode(const char *ib, void *ob, size_t on);
// A new block of strlen(ib) bytes (at least one) holding the decoded bytes,
// their count in *on; NULL on failure. NULL arguments stop the process.
void *str_base64_decode_alloc(const char *ib, size_t *on);
// Decodes into ob as a NUL-terminated text; ob is emptied first and stays
// empty on failure. Returns ob.
char *str_base64_decode_buf(const char *ib, char *ob, size_t on);

// Count value meaning "the text length of the bytes" for str_bin2hex.
#define PL_HEX_STRLEN 0xFFFFFFFFu

// With ob NULL: 2 * in + 1. Otherwise the lower-case hex text, terminated,
// and 2 * in; -1 when on is below 2 * in + 1.
long str_bin2hex(const void *ib, size_t in, char *ob, size_t on);
char *str_bin2hex_new(const void *ib, size_t in);
// A new hex text of the text's characters.
char *str_to_hex(const char *s);
// 1 with the hex text; 0 with an empty ob when on is too small.
int str_bin2hex_buf(const void *ib, size_t in, char *ob, size_t on);

// The byte count, a NUL written behind the bytes when `nul` is set (counted
// in `on` but not in the result); with ob NULL the size needed. -1 for an
// odd length, a short output or a character that is not a hex digit.
long str_hex2bin(const char *hex, int nul, void *ob, size_t on);
// A new block of the decoded bytes (NUL-terminated behind them), the count in
// *len; NULL on failure.
void *str_hex2bin_new(const char *hex, size_t *len);
// Removes blanks, tabs, CR and LF from hex in place, then str_hex2bin_new.
void *str_hex2bin_new_trim(char *hex, size_t *len);
// The decoded bytes as a new NUL-terminated text; NULL on failure.
char *str_hex2str_new(const char *hex);
// The decoded text; unless `keep`, each pair of decimal digits has its two
// characters swapped ("2143" -> "1234"). NULL for a decoding failure, or,
// when swapping, an odd or empty decoded length or a pair that is not two
// decimal digits.
char *str_hex2str_swap(const char *hex, int keep);
// Decodes hex[0..len). 1 when every pair was decoded and len was even, 0 when
// one character was left over (*count set in both cases); 0 with *count
// untouched on a bad digit or a full output.
int str_hex2bin_n(const char *hex, size_t len, void *ob, size_t on, size_t *count);
// Bytes from hex pairs; ' ', '-', '.', ':' and '_' are skipped between bytes.
// -1 when len < 2, on <= len / 3, a digit is bad or the output is full;
// otherwise the byte count.
int str_hex2bin_sep(const char *s, size_t len, void *ob, size_t on);
// Pairs of hex digits, each followed by *sep when sep is given (the last pair
// may end the text instead). ob must hold strlen(s) / 2 bytes. 0 on success
// (also for a NULL text or ob); 1 for a missing or bad digit, a wrong
// separator or a field longer than one pair.
int str_hex_sep_parse(const char *s, const char *sep, uint8_t *ob);
// A byte pattern of hex pairs and "??" wildcard bytes: values get the byte
// (0 for a wildcard), mask gets '_' for a fixed byte and '?' for a wildcard.
// Characters other than a hex digit between the two digits of a pair are
// skipped. Returns the byte count, or -1 for a malformed pattern. values and
// mask may be NULL (count only).
int str_hex_mask_parse(const char *pattern, uint8_t *values, char *mask);
// Two new blocks of *count bytes filled by str_hex_mask_parse. Returns the
// count, a value below 1 from the counting pass, or -1 when memory fails.
int str_hex_mask_new(const char *pattern, uint8_t **values, int *count, char **mask);

// The value 0..15 of a hex digit, or 255.
uint8_t hex_chr_val(int c);
// 1 with the value stored in *out, or 0.
int hex_chr_get(uint8_t *out, int c);
// The value of a hex digit through a constant 256-entry table, -1 otherwise.
int hex_chr_val_tab(int c);
