// Bounded copy, concatenation and formatting into caller buffers. Strict forms
// never store a cut text: the destination is emptied, the needed size and the
// call stack are logged. Truncating forms keep what fits. A NULL destination,
// a zero size or a NULL source stops the process.
#pragma once

#include <stdarg.h>
#include <stddef.h>

int str_safecopy_imp(char *dest, size_t size, const char *src, int strict);
int str_safecopy(char *dest, size_t size, const char *src);
int str_safecopy_trunc(char *dest, size_t size, const char *src);
size_t str_safecopy_len(char *dest, const char *src, size_t size);
int str_safecat_imp(char *dest, size_t size, const char *src, int strict);
int str_safecat(char *dest, size_t size, const char *src);
int str_safecat_trunc(char *dest, size_t size, const char *src);
int str_safecat_chr(char *dest, size_t size, char c);

int str_vsprintf_s_imp(char *dest, size_t size, const char *fmt, va_list ap, int strict);
int str_vsprintf_s(char *dest, size_t size, const char *fmt, va_list ap);
int str_vsprintf_s2(char *dest, size_t size, const char *fmt, va_list ap);
int str_sprintf_s(char *dest, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int str_sprintf_s2(char *dest, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int strcat_vprintf(char *dest, size_t size, const char *fmt, va_list ap, int strict);
int strcat_printf(char *dest, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int strcat_printf2(char *dest, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Allocation wrappers whose failures are crit lines ("... Bailing out").
void *safe_malloc(size_t size);
void *safe_calloc(size_t count, size_t size);
void *safe_realloc(void *ptr, size_t size);
char *safe_strdup(const char *s);
int safe_vasprintf(char **out, const char *fmt, va_list ap);
int safe_asprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
