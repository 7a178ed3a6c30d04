// String tools: wildcards, dotted versions, trimming and deleting in place,
// replacing, tests and searches, zz lists and a few builders of new texts.
// All work on NUL-terminated byte texts; letters are ASCII letters and white
// space is the space and the characters 9 to 13. In-place functions return
// the text they were given and never make it longer (except
// str_add_chr_not_exist_tail, which respects its size).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// ---- Wildcards --------------------------------------------------------------
// '?' one character, '*' any run, '[...]' a class ('!' negates, a-z ranges),
// '\\' makes the next character literal. 1 when the whole text matches.
// With `debug` the reason of a failure is logged at verb level.
int pl_glob_match(const char *pattern, const char *text, int icase, int debug);
// 1 when any pattern of the '|'-separated list matches.
int pl_glob_match_list(const char *text, const char *patterns, int icase, int debug);
int pl_glob_match_list_case(const char *text, const char *patterns);
int pl_glob_match_list_icase(const char *text, const char *patterns);
int pl_glob_match_list_case_dbg(const char *text, const char *patterns);
int pl_glob_match_list_icase_dbg(const char *text, const char *patterns);

// ---- Versions ---------------------------------------------------------------
// "a.b.c.d" (one to four decimal parts) read as a<<48 | b<<32 | c<<16 | d;
// 0 for no parts, more than four parts, or a first part reading as 0.
uint64_t str_version_parse(const char *s);
// -1, 0 or 1 comparing the parsed values as unsigned numbers.
int str_version_cmp(const char *a, const char *b);

// ---- Trimming and deleting (in place) ---------------------------------------
// Cuts from the right, then from the left, every character that `is_class`
// accepts or that equals `c`; a byte of 0x80 or above stops on that side.
char *str_trim_imp(char *s, int (*is_class)(int), int c);
char *str_trim(char *s);
char *str_trim_quotes(char *s);
char *str_trim_chr(char *s, int c);
char *str_rtrim_set(char *s, const char *set);
char *str_rtrim_blank(char *s);
char *str_rtrim_chr(char *s, int c);
char *str_del_chr_set(char *s, const char *set);
char *str_del_chr(char *s, int c);
char *str_del_chr_list(char *s, const char *set);
// Removes the last occurrence of c; a NULL text stops the process.
char *str_rdelchar(char *s, int c);
char *str_squeeze_chr(char *s, int c);
// Drops the first and last characters; texts shorter than 3 become empty.
char *str_strip_ends(char *s);
char *str_unwrap(char *s, int open, int close);
char *str_del_suffix(char *s, const char *suffix);
char *str_del_range(char *s, size_t pos, size_t n);
// Writes `s` without the range to `out`, which must hold strlen(s) + 1 bytes
// (the result is never longer than the text).
char *str_del_range_to(char *out, const char *s, size_t pos, size_t n);
// Removes the first occurrence of `sub`: 1 when one was removed (an empty sub
// removes nothing and answers 1), else 0.
int str_del_substr(char *s, const char *sub);
char *str_reverse(char *s);
char *str_tolower(char *s);
char *str_toupper(char *s);
// Overwrites every character with zero bytes; NULL is ignored.
char *str_wipe(char *s);
// Splits at the separator characters and joins the fields again with the
// whole `seps` text between them, when that fits in the length the text had;
// otherwise the text stays unchanged.
char *str_rejoin(char *s, const char *seps);

// ---- Replacing --------------------------------------------------------------
// Replaces non-overlapping occurrences of `old_s` left to right (at most
// `max_count` when it is not 0) by `new_s`. With `out` NULL the result is a
// new block of the exact size (free with os_free); otherwise it is written to
// `out` and NULL is answered when out cannot hold it and its NUL. An empty
// `old_s` is refused (assertion line, call stack, NULL).
char *str_replace_imp(const char *s, const char *old_s, const char *new_s, size_t max_count,
                      char *out, size_t out_size);
char *str_replace_all(const char *s, const char *old_s, const char *new_s);
char *str_replace_buf(const char *s, const char *old_s, const char *new_s, char *out, size_t size);
char *str_replace_chr(char *s, int a, int b);
// The first n occurrences (n = 0: all).
char *str_replace_chr_n(char *s, size_t n, int a, int b);
wchar_t *str_wreplace_chr(wchar_t *s, wchar_t a, wchar_t b);
char *str_set_last_chr(char *s, int c);
// Appends c unless the text already ends with it; a full buffer gets its last
// character replaced by c. 0, or -1 for a size below 2.
int str_add_chr_not_exist_tail(char *buf, size_t size, int c);
// Puts `prefix` in front of the text held in `buf` (strict: on overflow the
// buffer is emptied and the error code of the strict copy answered).
int str_prepend(char *buf, size_t size, const char *prefix);

// ---- Tests and searches -----------------------------------------------------
int str_has_prefix(const char *s, const char *prefix);
int str_has_suffix(const char *s, const char *suffix);
int str_has_prefix_icase(const char *s, const char *prefix);
int str_has_suffix_icase(const char *s, const char *suffix);
int str_is_wrapped(const char *s, int first, int last);
int str_is_all_chr(const char *s, int c);
int str_is_digits(const char *s);
int str_is_ipv6_like(const char *s);
// NULL arguments stop the process.
char *str_istr(const char *s, const char *sub);
char *str_rstr(const char *s, const char *sub);
// The first occurrence of `word` not touching a letter or digit on either
// side; `next` (when not NULL) receives where a further search would begin.
char *str_find_word_imp(const char *s, const char *word, const char **next, int icase);
char *str_find_word(const char *s, const char *word);
char *str_find_word_icase(const char *s, const char *word);
// For each character of `set` in set order, its first occurrence in the
// text; the first one found is answered (not necessarily the leftmost).
char *str_chr_set(const char *s, const char *set);
char *str_rchr_set(const char *s, const char *set);
// The n-th occurrence of c, counting from 1.
char *str_chr_nth(const char *s, int c, int n);
int str_chr_count(const char *s, int c);
int str_chr_set_count(const char *s, const char *set);
// 0 when `s` equals one item of the `sep`-separated list exactly, else -1.
int str_in_list(const char *s, const char *list, int sep);
char *str_skip_bom(const char *s);
char *str_skip_word(const char *s);
int str_is_space_chr(int c);
int str_is_quote_chr(int c);

// ---- Texts and tokens -------------------------------------------------------
// At most size - 1 characters of `info`, with carriage returns and line feeds
// removed.
char *str_get_head(const char *info, char *buf, size_t size);
// Copies the first field (up to a separator character or the end) into buf;
// answers the position of that separator (or the end), or NULL when the
// field and its NUL do not fit.
const char *str_ctok(const char *s, const char *seps, char *buf, size_t size);
char *str_concat_new(const char *a, const char *b);
char *str_dup_add_chr(const char *s, int c);
void str_cmp_show_dbg(const char *a, const char *b);

// ---- zz lists (texts back to back, ended by an empty text) -------------------
// Number of strings; their pointers go to `ptrs` (when given, room for
// `max_count`), the total size including the final empty string to
// `total_size`. More strings than `max_count` answer -1; with `ptrs` NULL a
// max_count of 0 or below means no limit.
int str_split_zz(const char *list, const char **ptrs, int max_count, size_t *total_size);
char *str_zz_dup(const char *list, int max_count);
// Offset of the first of the two final NULs within `max_len` bytes (0: 65536),
// or -1.
long str_zz_end(const char *list, size_t max_len);
int str_zz_find(const char *list, const char *s);
