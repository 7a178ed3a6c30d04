// Typed dynamic arrays: one member per element type, all with the same
// sixteen operations. The record and its data come from os_zalloc; the data
// always holds capacity + 1 elements and every element from index count up to
// capacity is zero, so the array is terminated by a zero element (a NUL for
// vec_i8, a NULL for vec_ptr).
//
// Failures (-1) never change the array: an index out of range or a failed
// growth. Nothing here locks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/memory/pl_sort.h"

struct vec_t {
    void *data;
    uint32_t count;
    uint32_t capacity;
};

// All-ones index or number: the last element (erase) / up to the end (erase_range).
#define VEC_NPOS UINT32_MAX

// vec_i8: int8_t elements.
vec_t *vec_i8_new(uint32_t capacity);  // 0 means 8; NULL when it cannot be had
int vec_i8_push_back(vec_t *v, int8_t val);
int vec_i8_insert(vec_t *v, uint32_t index, int8_t val);
int vec_i8_erase(vec_t *v, uint32_t index);
int vec_i8_erase_range(vec_t *v, uint32_t index, uint32_t num);
long vec_i8_remove(vec_t *v, int8_t val);
long vec_i8_find(const vec_t *v, int8_t val);
uint32_t vec_i8_count(const vec_t *v, int8_t val);
void vec_i8_free(vec_t *v);
void vec_i8_clear(vec_t *v);
void vec_i8_sort(vec_t *v, int desc);
int vec_i8_order(const vec_t *v);
void vec_i8_reverse(vec_t *v);
void vec_i8_unique(vec_t *v);
long vec_i8_bsearch(const vec_t *v, int8_t val);
int vec_i8_get(const vec_t *v, uint32_t index, int8_t *out);

// vec_i32: int32_t elements.
vec_t *vec_i32_new(uint32_t capacity);  // 0 means 8; NULL when it cannot be had
int vec_i32_push_back(vec_t *v, int32_t val);
int vec_i32_insert(vec_t *v, uint32_t index, int32_t val);
int vec_i32_erase(vec_t *v, uint32_t index);
int vec_i32_erase_range(vec_t *v, uint32_t index, uint32_t num);
long vec_i32_remove(vec_t *v, int32_t val);
long vec_i32_find(const vec_t *v, int32_t val);
uint32_t vec_i32_count(const vec_t *v, int32_t val);
void vec_i32_free(vec_t *v);
void vec_i32_clear(vec_t *v);
void vec_i32_sort(vec_t *v, int desc);
int vec_i32_order(const vec_t *v);
void vec_i32_reverse(vec_t *v);
void vec_i32_unique(vec_t *v);
long vec_i32_bsearch(const vec_t *v, int32_t val);
int vec_i32_get(const vec_t *v, uint32_t index, int32_t *out);

// vec_u16: uint16_t elements.
vec_t *vec_u16_new(uint32_t capacity);  // 0 means 8; NULL when it cannot be had
int vec_u16_push_back(vec_t *v, uint16_t val);
int vec_u16_insert(vec_t *v, uint32_t index, uint16_t val);
int vec_u16_erase(vec_t *v, uint32_t index);
int vec_u16_erase_range(vec_t *v, uint32_t index, uint32_t num);
long vec_u16_remove(vec_t *v, uint16_t val);
long vec_u16_find(const vec_t *v, uint16_t val);
uint32_t vec_u16_count(const vec_t *v, uint16_t val);
void vec_u16_free(vec_t *v);
void vec_u16_clear(vec_t *v);
void vec_u16_sort(vec_t *v, int desc);
int vec_u16_order(const vec_t *v);
void vec_u16_reverse(vec_t *v);
void vec_u16_unique(vec_t *v);
long vec_u16_bsearch(const vec_t *v, uint16_t val);
int vec_u16_get(const vec_t *v, uint32_t index, uint16_t *out);

// vec_u32: uint32_t elements.
vec_t *vec_u32_new(uint32_t capacity);  // 0 means 8; NULL when it cannot be had
int vec_u32_push_back(vec_t *v, uint32_t val);
int vec_u32_insert(vec_t *v, uint32_t index, uint32_t val);
int vec_u32_erase(vec_t *v, uint32_t index);
int vec_u32_erase_range(vec_t *v, uint32_t index, uint32_t num);
long vec_u32_remove(vec_t *v, uint32_t val);
long vec_u32_find(const vec_t *v, uint32_t val);
uint32_t vec_u32_count(const vec_t *v, uint32_t val);
void vec_u32_free(vec_t *v);
void vec_u32_clear(vec_t *v);
void vec_u32_sort(vec_t *v, int desc);
int vec_u32_order(const vec_t *v);
void vec_u32_reverse(vec_t *v);
void vec_u32_unique(vec_t *v);
long vec_u32_bsearch(const vec_t *v, uint32_t val);
int vec_u32_get(const vec_t *v, uint32_t index, uint32_t *out);

// vec_u64: uint64_t elements.
vec_t *vec_u64_new(uint32_t capacity);  // 0 means 8; NULL when it cannot be had
int vec_u64_push_back(vec_t *v, uint64_t val);
int vec_u64_insert(vec_t *v, uint32_t index, uint64_t val);
int vec_u64_erase(vec_t *v, uint32_t index);
int vec_u64_erase_range(vec_t *v, uint32_t index, uint32_t num);
long vec_u64_remove(vec_t *v, uint64_t val);
long vec_u64_find(const vec_t *v, uint64_t val);
uint32_t vec_u64_count(const vec_t *v, uint64_t val);
void vec_u64_free(vec_t *v);
void vec_u64_clear(vec_t *v);
void vec_u64_sort(vec_t *v, int desc);
int vec_u64_order(const vec_t *v);
void vec_u64_reverse(vec_t *v);
void vec_u64_unique(vec_t *v);
long vec_u64_bsearch(const vec_t *v, uint64_t val);
int vec_u64_get(const vec_t *v, uint32_t index, uint64_t *out);

// vec_ptr: void * elements.
vec_t *vec_ptr_new(uint32_t capacity);  // 0 means 8; NULL when it cannot be had
int vec_ptr_push_back(vec_t *v, void *val);
int vec_ptr_insert(vec_t *v, uint32_t index, void *val);
int vec_ptr_erase(vec_t *v, uint32_t index);
int vec_ptr_erase_range(vec_t *v, uint32_t index, uint32_t num);
long vec_ptr_remove(vec_t *v, void *val);
long vec_ptr_find(const vec_t *v, void *val);
uint32_t vec_ptr_count(const vec_t *v, void *val);
void vec_ptr_free(vec_t *v);
void vec_ptr_clear(vec_t *v);
void vec_ptr_sort(vec_t *v, int desc);
int vec_ptr_order(const vec_t *v);
void vec_ptr_reverse(vec_t *v);
void vec_ptr_unique(vec_t *v);
long vec_ptr_bsearch(const vec_t *v, void *val);
int vec_ptr_get(const vec_t *v, uint32_t index, void **out);

// Sorts a pointer array with the caller's comparator (element addresses).
void vec_ptr_sort_cmp(vec_t *v, pl_cmp_fn cmp);
// Index of the first word of arr equal to val, or -1.
long ptr_array_find(void *const *arr, size_t count, const void *val);
