// Key/value texts and separated lists: fields, substrings, key=value items.
#pragma once

#include <stddef.h>

// At most `length` characters of `text` from `start`, cut to fit the buffer;
// empty when the start is at or behind the end. length > 0 and a text are
// required (fatal otherwise).
char *str_substr_buf(const char *text, size_t start, size_t length, char *buf, size_t size);
// The n-th field (from 0) counted by separator characters, empty fields
// counting; NULL when there are fewer fields or it does not fit the buffer.
char *str_get_field_buf(const char *text, const char *seps, int n, char *buf, size_t size);
// Fields 0 and 1: 0, or -1 when either is missing or does not fit.
int str_split_kv(const char *text, const char *seps, char *key, size_t key_size, char *val,
                 size_t val_size);
