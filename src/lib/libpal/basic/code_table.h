// Code tables: arrays of {code, value} rows (the value is a text in every
// table of the system) with a separate row count, used to name levels,
// opcodes, drivers and record types. A lookup never answers NULL: a missing
// code gives the text "unkown(%d)" in one process-wide buffer that every miss
// overwrites (not for concurrent use). Tables are read-only after start-up,
// except for code_table_set while the stream layer registers its drivers.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct code_table_t {
    int32_t code;
    const char *value;
} code_table_t;

// Sorts the rows by code ascending (for code_to_str_sorted).
void code_table_sort(code_table_t *table, size_t count);
// The value of the code's row or the miss text. Row i holding code i is found
// directly; otherwise a scan in order, or a binary search when `sorted`.
const char *code_table_name(int code, const code_table_t *table, size_t count, int sorted);
const char *code_to_str(int code, const code_table_t *table, size_t count);
const char *code_to_str_sorted(int code, const code_table_t *table, size_t count);
// Replaces the value of the code's row; 0, or -1 when no row has the code.
int code_table_set(int code, code_table_t *table, size_t count, const char *value);
// Code of the first row whose value equals `text` (rows with a NULL value are
// skipped); -1 when none.
int str_to_code(const char *text, const code_table_t *table, size_t count);
// Code of the first row whose value is that very pointer; -1 when none.
int code_by_name_ptr(const void *value, const code_table_t *table, size_t count);
