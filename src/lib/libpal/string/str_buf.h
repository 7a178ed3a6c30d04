// Growable text buffer: the text is always NUL-terminated and the bytes
// beyond it are kept zero.
#pragma once

#include <stddef.h>

struct str_buf {
    char *data;
    size_t len;
    size_t cap;
};

str_buf *str_buf_new(void);
void str_buf_free(str_buf *b);
// Frees the object and returns its text; an empty text comes back as a new
// empty string.
char *str_buf_detach_or_empty(str_buf *b);
// 0, or -1 with the buffer unchanged when memory fails.
int str_buf_append(str_buf *b, const void *bytes, size_t n);
int str_buf_append_str(str_buf *b, const char *s);
