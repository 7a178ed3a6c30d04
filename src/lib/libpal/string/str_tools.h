// String tools: trimming, deleting, searching, heads of texts.
#pragma once

#include <stddef.h>

// Cuts from the right, then from the left, every character that `is_class`
// accepts or that equals `c`; a byte of 0x80 or above stops on that side.
char *str_trim_imp(char *s, int (*is_class)(int), int c);
char *str_trim(char *s);
// At most size - 1 characters of `info`, with carriage returns and line feeds
// removed.
char *str_get_head(const char *info, char *buf, size_t size);
