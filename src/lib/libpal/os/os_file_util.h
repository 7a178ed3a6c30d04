// Whole-file operations on the C library's buffered streams: load a file into
// memory, save a block or a text (creating the parent directories), copy,
// touch, remove, space checks and the UTF-8 byte-order mark.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The file's bytes in a heap block (os_free), or NULL when the file cannot be
// opened or reading fails before the end.
void *os_file_load(const char *path, size_t *len);
// The file's bytes and a terminating NUL, or NULL.
char *os_file_load_str(const char *path);
void *os_file_load_imp(const char *path, size_t *len, int terminate);
// The file as text: each 4096-byte chunk up to its first NUL, until the
// first short chunk; NULL when it cannot be opened.
char *os_file_cat(const char *path);
int os_file_save_str(const char *path, const char *text);
int os_file_save(const char *path, const void *data, size_t len);
// A destination ending in a separator receives the source's base name. A
// destination that is the source itself is refused (EINVAL).
int os_file_copy(const char *src, const char *dst);
// 1 exists and is not a directory, 0 a directory, -1 stat fails.
int os_is_file(const char *path);
int os_file_touch(const char *path);
int os_file_touch_times(const char *path);
int os_remove_any(const char *path);
// 0 when the file may grow to `size` (its length stays as it was), -1 when
// it cannot, or when its length could not be put back.
int os_file_save_space_check(const char *path, uint64_t size);
// 0 enough space, 1 not (msg of 4096 bytes written), -1 no volume values.
int os_file_space_msg(const char *path, const void *ignored, uint64_t need, char *msg);
int os_file_skip_bom(FILE *fp);
size_t os_file_write_bom(FILE *fp);
