// Key/value texts and separated lists: fields, substrings, key=value items,
// list editing in a caller's buffer and boolean words.
//
// Keys and values are compared after trimming white space at both ends.
// Searches answer 0 (found) or -1; a field of KV_FIELD_SIZE characters or
// more cannot be read (logged by str_ctok, and the search fails). Writers
// into a caller's buffer never store half a result: when the new text does
// not fit, the buffer keeps what it held and -1 is answered.
#pragma once

#include <stddef.h>

// Working size of one field of a key/value text.
#define KV_FIELD_SIZE 8192

// Modes of str_kv_list_set (shared with the URL query editor).
enum {
    KV_SET_ALWAYS = 1,    // "set_always": every item of the key gets the value; appended when absent
    KV_SET_NOT_EXIST = 2, // "set_not_exist": appended only when absent
    KV_SET_EXIST = 3,     // "set_exist": every item of the key gets the value; nothing when absent
    KV_DEL_EXIST = 4,     // "del_exist": every item of the key is removed
};
// The name of a mode code, or "unkown(%d)" (shared buffer) for other codes.
const char *url_query_mode_str(int code);

// ---- substrings and fields ----

// At most `length` characters of `text` from `start`, cut to fit the buffer;
// empty when the start is at or behind the end. length > 0 and a text are
// required (fatal otherwise).
char *str_substr_buf(const char *text, size_t start, size_t length, char *buf, size_t size);
// The same as a new text; NULL when the start is at or behind the end or
// memory fails.
char *str_substr(const char *text, size_t start, size_t length);
// The first size - 1 characters of the text, cut again at the last `sep`
// inside them (the separator removed); a text that fits whole is copied
// whole, and a head without separator is kept as it is. size >= 2 (fatal).
char *str_get_sep_max_substr_buf(const char *text, int sep, char *buf, size_t size);
// The n-th field (from 0) as strtok_r cuts `text` in place (empty fields are
// skipped), or NULL.
char *str_get_field(char *text, const char *seps, int n);
// The same on a copy, answered as a new text, or NULL.
char *str_get_field_dup(const char *text, const char *seps, int n);
// The n-th field (from 0) counted by separator characters, empty fields
// counting; NULL when there are fewer fields or it does not fit the buffer.
char *str_get_field_buf(const char *text, const char *seps, int n, char *buf, size_t size);
// Fields 0 and 1: 0, or -1 when either is missing or does not fit.
int str_split_kv(const char *text, const char *seps, char *key, size_t key_size, char *val,
                 size_t val_size);
// Over the lines of `text`: the first line whose field m (strtok style)
// equals `wanted` gives its field n, trimmed, as a new text; NULL when none.
char *str_lines_get_field(const char *text, const char *seps, const char *wanted, int m, int n);
// The first line that contains `sub` gives its field n, trimmed, as a new
// text; NULL when none (or when that line has no field n).
char *str_lines_find_field(const char *text, const char *sub, const char *seps, int n);
// 1 for "true,t,yes,y,on,up,running,enabled,available", 0 for
// "false,f,no,n,off,down,unused,disabled,unavailable" (any letter case), -1
// otherwise (a text of 16 characters or more included).
int str_to_bool(const char *text);
// 0 when one non-empty field, trimmed, equals `item`; -1 otherwise.
int str_tok_has(const char *text, const char *seps, const char *item);

// ---- key/value reading (0 found, -1 not found) ----

// The value of `key` copied trimmed into out. Fields without the key
// separator are skipped. -1 also when the value does not fit out (out empty).
int str_kv_get(const char *text, const char *seps, int ksep, const char *key, char *out, size_t size);
// The key of the first item whose trimmed value equals `value`.
int str_kv_get_key(const char *text, const char *seps, int ksep, const char *value, char *out,
                   size_t size);
int str_kv_get_eq(const char *text, const char *seps, const char *key, char *out, size_t size);
// Separators "\r\n".
int str_kv_get_lines(const char *text, const char *key, char *out, size_t size);
// Separator "&", the value percent-decoded into out.
int str_kv_get_unescape(const char *text, const char *key, char *out, size_t size);
// Separator "\n", then the part of the value between its first '[' and the
// last ']' behind it (-1 without such a pair).
int str_kv_get_bracket(const char *text, const char *key, char *out, size_t size);
// str_kv_get, then one pair of enclosing '', "" or [] taken off the value.
int str_kv_get_unwrap(const char *text, const char *seps, int ksep, const char *key, char *out,
                      size_t size);
int str_kv_get_lines_unwrap(const char *text, const char *key, char *out, size_t size);

// ---- list editing in a caller's buffer ----

// Appends "&" (when buf is not empty) and "key=value" with the value
// percent-encoded as a URL argument. Returns buf, unchanged when the item
// does not fit.
char *str_kv_add_escape(char *buf, size_t size, const char *key, const char *value);
// Sets, adds or deletes key=value items by mode (KV_*); `seps` is the single
// separator between items. 0, or -1 (list unchanged) for a bad mode or a
// result that does not fit.
int str_kv_list_set(char *list, size_t size, const char *seps, int mode, const char *key,
                    const char *value);
// 1 when an item equals `item` exactly, else 0.
int str_list_has(const char *list, const char *seps, const char *item);
// Removes every item equal to `item` (duplicates and empty items go too).
int str_list_del(char *list, size_t size, const char *seps, const char *item);
// Adds the item behind the first separator character unless present; -1
// (list unchanged) when it does not fit.
int str_list_add(char *list, size_t size, const char *seps, const char *item);
