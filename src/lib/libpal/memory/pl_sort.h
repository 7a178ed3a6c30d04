// Sorting and searching of arrays of fixed-size elements (base pointer,
// element count, element size), and the comparator tables through which
// typed containers pick a comparator by value-type code or mode word.
//
// Comparators answer <0, 0 or >0 for "first before", "equal", "first after".
// One function type serves every plain form:
//   - element comparators take the addresses of two elements;
//   - value comparators (even type codes) take two values carried in the
//     pointer words themselves;
//   - find procedures take the key by value in the first word and the
//     element by address in the second.
// A word is pointer-sized, so on this host a 64-bit key travels whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int (*pl_cmp_fn)(const void *a, const void *b);
typedef int (*pl_cmp_r_fn)(const void *a, const void *b, void *ctx);

// Value-type codes of the comparator tables (odd: by address, even: by value).
enum {
    PL_VT_U64_VAL = 14,
    PL_VT_U64 = 15,
    PL_VT_I8_VAL = 16,
    PL_VT_I8 = 17,
    PL_VT_I32_VAL = 22,
    PL_VT_I32 = 23,
    PL_VT_U32_VAL = 24,  // pointer-sized unsigned words
    PL_VT_U32 = 25,      // pointer-sized unsigned elements
    PL_VT_STR_VAL = 28,
    PL_VT_STR = 29,
};

// Mode word bits of cmp_array_get_proc (arrays of pointers).
enum {
    PL_CMP_ARR_STR = 0x1,   // elements hold text pointers (strcmp)
    PL_CMP_ARR_STR2 = 0x2,  // same as PL_CMP_ARR_STR
    PL_CMP_ARR_NUM = 0x4,   // elements compared as unsigned pointer-sized numbers
    PL_CMP_ARR_REC = 0x8,   // elements point to records whose first field is a text pointer
};

// Character classes of str_is_class.
enum {
    STR_CLASS_ALPHA = 0x1,
    STR_CLASS_DIGIT = 0x2,
    STR_CLASS_XDIGIT = 0x4,
};

// Context comparator that calls the plain comparator passed as its context.
int pl_qsort_cmp2(const void *a, const void *b, void *ctx);

// Three-way quicksort; not stable, no allocation.
void pl_qsort(void *base, size_t count, size_t size, pl_cmp_fn cmp);
void pl_qsort3_r(void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx);
void pl_qsort3_r_front(void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx);
// alg: 0 nothing, 1 three-way quicksort, 2 non-recursive quicksort, 3 timsort.
// Answers 0, or timsort's -1. Any other alg is a crit (process stop).
int pl_qsort_r(int alg, void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx);
// Stable sort. 0, or -1 when its work area cannot be had (the elements are
// then a permutation of the input).
int timsort_r(void *base, size_t count, size_t size, pl_cmp_r_fn cmp, void *ctx);

// 0 unordered, 1 all equal (also for fewer than two), 2 ascending, 3 descending.
int pl_sort_order(const void *base, size_t count, size_t size, pl_cmp_fn cmp);
// Moves the first element of every run of equal neighbours to the front, in
// order, and answers how many there are; the rest stay behind them.
size_t pl_unique(void *base, size_t count, size_t size, pl_cmp_fn cmp);
// 1 when no two elements compare equal, else 0.
int pl_is_unique(const void *base, size_t count, size_t size, pl_cmp_fn cmp);

// Searches with a find procedure (key word, element address). Index or -1.
long pl_bsearch_r(const void *key, const void *base, size_t count, size_t size, pl_cmp_r_fn find, void *ctx);
long pl_bsearch(const void *key, const void *base, size_t count, size_t size, pl_cmp_fn find);
long pl_lsearch_r(const void *key, const void *base, size_t count, size_t size, pl_cmp_r_fn find, void *ctx);
long pl_lsearch(const void *key, const void *base, size_t count, size_t size, pl_cmp_fn find);
size_t pl_count_r(const void *key, const void *base, size_t count, size_t size, pl_cmp_r_fn find, void *ctx);
size_t pl_count(const void *key, const void *base, size_t count, size_t size, pl_cmp_fn find);

// Comparator of a value-type code (ascending or descending table); NULL with
// an err line and the call stack for a code without a row.
pl_cmp_fn cmp_val_get_proc(int val_type, int desc);
// Find procedure of a value-type code (29, 17, 23, 15, 25); NULL otherwise.
pl_cmp_fn cmp2_val_get_find_proc(int val_type);
// cmp when not NULL, else the array comparator of the mode (PL_CMP_ARR_*).
pl_cmp_fn cmp_array_get_proc(int mode, pl_cmp_fn cmp, int desc);

// Table comparators (ascending and descending twins).
int cmp_u64_val(const void *a, const void *b);
int cmp_u64(const void *a, const void *b);
int cmp_i8_val(const void *a, const void *b);
int cmp_i8(const void *a, const void *b);
int cmp_i32_val(const void *a, const void *b);
int cmp_i32(const void *a, const void *b);
int cmp_u32_val(const void *a, const void *b);
int cmp_u32(const void *a, const void *b);
int cmp_str_val(const void *a, const void *b);
int cmp_str(const void *a, const void *b);
int cmp_u64_val_desc(const void *a, const void *b);
int cmp_u64_desc(const void *a, const void *b);
int cmp_i8_val_desc(const void *a, const void *b);
int cmp_i8_desc(const void *a, const void *b);
int cmp_i32_val_desc(const void *a, const void *b);
int cmp_i32_desc(const void *a, const void *b);
int cmp_u32_val_desc(const void *a, const void *b);
int cmp_u32_desc(const void *a, const void *b);
int cmp_str_val_desc(const void *a, const void *b);
int cmp_str_desc(const void *a, const void *b);
// Comparators no table lists.
int cmp_i64_val(const void *a, const void *b);
int cmp_i64(const void *a, const void *b);
int cmp_i64_val_desc(const void *a, const void *b);
int cmp_i64_desc(const void *a, const void *b);
// Unequal values answer 1 when a is not below b, else -1.
int cmp_double_val(double a, double b);

// Find procedures (key word, element address).
int find_str(const void *key, const void *elem);      // text key, element holds a text pointer
int find_i8(const void *key, const void *elem);
int find_i32(const void *key, const void *elem);
int find_u64(const void *key, const void *elem);      // the whole key word against a u64 element
int find_u32(const void *key, const void *elem);      // pointer-sized unsigned
int find_rec_str(const void *key, const void *elem);  // text key, element points to a record led by a text pointer
int find_i64(const void *key, const void *elem);      // signed key word against an i64 element

// Array comparators of cmp_array_get_proc.
int cmp_array_str(const void *a, const void *b);
int cmp_array_str_desc(const void *a, const void *b);
int cmp_array_num(const void *a, const void *b);
int cmp_array_num_desc(const void *a, const void *b);
int cmp_array_rec(const void *a, const void *b);
int cmp_array_rec_desc(const void *a, const void *b);

void pl_sort_i8_array(int8_t *base, size_t count);
void pl_sort_str_array(char **base, size_t count);
void pl_sort_rec_array(void **base, size_t count);
void pl_sort_u32_array(uint32_t *base, size_t count);
long pl_bsearch_str_array(char *const *base, size_t count, const char *key);
long pl_bsearch_rec_array(void *const *base, size_t count, const char *key);

// 1 when every character of s belongs to one of the classes in flags
// (STR_CLASS_*), else 0; the empty text answers 1.
int str_is_class(const char *s, int flags);
