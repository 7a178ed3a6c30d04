// Growable arrays of text pointers: str_vector (filled by the splitting
// functions) and the leaner str_array. Both start with the same four members
// (items, count, capacity, flags) and share the sort and unique operations.
// Operations answer 0 on success and -1 on failure unless said otherwise; a
// failed growth leaves the array and its capacity as they were.
#pragma once

#include <stddef.h>

// Flags shared by the text containers.
enum {
    SV_F_COPY = 1,         // items are own heap copies (made on push)
    SV_F_KIND_STR = 2,     // storage kind: items compared as texts
    SV_F_KIND_PTR = 4,     // default storage kind: item pointers compared
    SV_F_KIND_REC = 8,     // storage kind: items point to records whose first word is a text
    SV_F_ICASE = 16,       // search without regard to case
    SV_F_SKIP_EMPTY = 32,  // pushing an empty text does nothing
    SV_F_UNIQ = 64,        // pushing a text already present does nothing
};
#define SV_F_KINDS (SV_F_COPY | SV_F_KIND_STR | SV_F_KIND_PTR | SV_F_KIND_REC)

struct str_vector {
    char **items;       // after a split, items[count] is NULL
    int count;
    int capacity;
    int flags;
    int heap;           // 1: the object came from str_vector_new
    char *split_buf;    // own copy of the last text split by a copying split
    size_t split_size;  // bytes allocated for split_buf
};

int str_vector_init(str_vector *v, int flags);
str_vector *str_vector_new(int flags);
// Room for one more slot, and a NULL terminator at index count.
int str_vector_reserve(str_vector *v);
int str_vector_push_back(str_vector *v, const char *s);
int str_vector_find_exact(const str_vector *v, const char *s);
int str_vector_find_icase(const str_vector *v, const char *s);
int str_vector_find(const str_vector *v, const char *s);
// Removes every item equal to s; 0 when at least one was removed.
int str_vector_remove(str_vector *v, const char *s);
int str_vector_sort(str_vector *v);
int str_vector_uniq(str_vector *v);
int str_vector_clear(str_vector *v);
int str_vector_exit(str_vector *v);
int str_vector_free(str_vector *v);

// Splitting. Every split first empties the vector (freeing owned copies) and
// ends with a NULL terminator behind the last item. Fields are taken as with
// strsep: adjacent separators give empty fields. A maximum m above 1 pushes
// the rest of the text behind the (m-1)-th field as the last field; 1 pushes
// the whole text; 0 means no limit.
int str_split_inplace_n(char *s, const char *seps, int max_count, str_vector *v);
int str_split_inplace(char *s, const char *seps, str_vector *v);
int str_split_n(const char *s, const char *seps, int max_count, str_vector *v);
int str_split(const char *s, const char *seps, str_vector *v);
// Splits a copy of the text at separators outside quotes; a quote opened by
// one quote character is closed only by the same character, and the quote
// characters stay in the fields. An unclosed quote logs "syntax error\n" and
// answers -1. Items are appended to what the vector holds.
int str_split_esape(const char *s, const char *seps, const char *quotes, str_vector *v);
// One item per string of a zz list, reading no further than `bound` bytes
// ((size_t)-1 or 0xFFFFFFFF: no bound).
int str_vector_split_zz(const char *zz, size_t bound, str_vector *v);

struct str_array {
    char **items;  // always NULL-terminated at index count
    int count;
    int capacity;
    int flags;     // SV_F_COPY, storage kinds
};

// capacity must be at least 1.
str_array *str_array_new(int capacity, int flags);
int str_array_push(str_array *a, const char *s);
int str_array_truncate(str_array *a, int n);
void str_array_free(str_array *a);
int str_array_sort(str_array *a);
int str_array_uniq(str_array *a);
// A new array (copies) of every field of the text, empty fields included.
str_array *str_array_split(const char *s, const char *seps);
