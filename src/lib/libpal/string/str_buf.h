// Growable text buffer (str_buf), newest-lines buffer over a caller array
// (str_tail_buf), and the byte carriers between the commands of a shell
// pipeline (mem_reader reads a block, mem_bbuf collects written bytes).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

#include "libpal/memory/mem_mgr.h"

struct str_buf {
    char *data;  // always NUL-terminated; bytes behind the text are zero
    size_t len;  // bytes of text
    size_t cap;  // bytes allocated (4096 at creation)
};

str_buf *str_buf_new(void);
void str_buf_free(str_buf *b);
// Frees the object and hands over its text (free with os_free); NULL when the
// text is empty.
char *str_buf_detach(str_buf *b);
// The same, but an empty text comes back as a new empty string.
char *str_buf_detach_or_empty(str_buf *b);
void str_buf_reset(str_buf *b);
// The text, or NULL when it is empty.
char *str_buf_cstr(const str_buf *b);
int str_buf_append(str_buf *b, const void *bytes, size_t n);
int str_buf_append_str(str_buf *b, const char *s);
int str_buf_append_chr(str_buf *b, int c);
// Appends c unless the text already ends with it.
int str_buf_append_chr_once(str_buf *b, int c);
// Appends the formatted text; answers the formatted count (a count below 1 is
// answered unchanged and nothing is appended).
int str_buf_vprintf(str_buf *b, const char *fmt, va_list ap);
int str_buf_printf(str_buf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Drops the last character and answers where it was; on an empty buffer the
// value -1 as a pointer, and nothing changes.
char *str_buf_pop_chr(str_buf *b);
// Drops the last n characters (at most all).
int str_buf_cut_tail(str_buf *b, size_t n);
// Replaces every occurrence of old_s; -1 when the new text cannot be made
// (an empty old_s included).
int str_buf_replace(str_buf *b, const char *old_s, const char *new_s);

struct str_tail_buf {
    char *buf;    // the caller's array
    size_t size;  // its size in bytes
    size_t len;   // bytes of text held
};

void str_tail_buf_init(str_tail_buf *t, char *buf, size_t size);
// Appends the text, first dropping the oldest whole lines when it does not
// fit; a text that cannot be made to fit is dropped.
int str_tail_buf_add(str_tail_buf *t, const char *s);

struct mem_reader {
    char *data;  // own copy of the block
    size_t pos;
    size_t len;
};

mem_reader *mem_reader_new(const void *block, size_t len);
void mem_reader_free(mem_reader *r);
// Copies min(n, len - pos) bytes and advances; 0 at the end.
ssize_t mem_reader_read(mem_reader *r, void *dst, size_t n);
// Frees the reader's data and takes over the byte buffer's data and length
// (position 0); the byte buffer is left zeroed, not freed.
int mem_reader_take_buf(mem_reader *r, mem_buf *b);

struct mem_bbuf {
    mem_buf buf;
};

// A byte buffer object with 4096 bytes reserved.
mem_bbuf *mem_bbuf_new(void);
void mem_bbuf_free(mem_bbuf *o);
// Appends n bytes: n, or -1 (shaped as a write callback).
ssize_t mem_bbuf_write(mem_bbuf *o, const void *bytes, size_t n);
// Hands the data to the caller (*out; NULL, and the data freed, when empty),
// zeroes the buffer record and answers the length.
size_t mem_bbuf_detach(mem_bbuf *o, char **out);
void mem_bbuf_reset(mem_bbuf *o);
