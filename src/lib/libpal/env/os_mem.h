// The one road to the heap: three replaceable hooks (allocate, reallocate,
// free) and the allocation front functions around them. Blocks handed out
// belong to the caller until passed to os_free (os_aligned_free for the
// aligned family).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef void *(*pl_malloc_fn)(size_t size);
typedef void *(*pl_realloc_fn)(void *ptr, size_t size);
typedef void (*pl_free_fn)(void *ptr);

extern int mem_pagesize;          // bytes; 4096 when the system gives none
extern uint64_t mem_phys_total;   // total physical memory in bytes

int mem_init(void);
// Installs the three hooks; a NULL hook stops the process.
void pl_malloc_init(pl_malloc_fn m, pl_realloc_fn r, pl_free_fn f);
// The installed hooks (tests put fault-injecting hooks in front of them).
void pl_malloc_get(pl_malloc_fn *m, pl_realloc_fn *r, pl_free_fn *f);

void *os_malloc(size_t size);
void *os_zalloc(size_t size);
void *os_zalloc_raw(size_t size);
// NULL when count * size overflows.
void *os_calloc(size_t count, size_t size);
void *os_realloc(void *ptr, size_t size);
// Logs that the grown tail is not cleared, then reallocates.
void *os_realloc0(void *ptr, size_t size);
void os_free(void *ptr);

// Aligned blocks keep the raw block's address in the pointer-sized word just
// before the aligned address. alignment must be a power of two.
void *os_aligned_malloc(size_t size, size_t alignment);
void *os_aligned_zalloc(size_t size, size_t alignment);
void os_aligned_free(void *ptr);

// Sets a leak of a third-party library aside for LeakSanitizer: rule is a
// suppression line ("leak:" and a module or function name) in static
// storage; called by the code that knows the library leaks, once it knows
// (the rules are read at exit). Without the sanitizer it changes nothing.
void os_mem_leak_set_aside(const char *rule);

void *os_memdup(const void *src, size_t len);
char *os_strdup(const char *s);
size_t os_strnlen(const char *s, size_t limit);
char *os_strndup(const char *s, size_t limit);
char *os_strdup_empty(void);

int os_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
// Formats into a new block from `allocator`: called as (ctx, size) when ctx is
// not NULL, else as (size). Returns the length, or -1 with *out NULL.
int os_vasprintf_imp(char **out, const char *fmt, va_list ap, void *allocator, void *ctx);
int os_vasprintf(char **out, const char *fmt, va_list ap);
int os_vasprintf_raw(char **out, const char *fmt, va_list ap);
int os_asprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
