// Read-ahead and write-behind caches between a file user and a driver's
// positional read and write. They know nothing of files: each holds an opaque
// driver handle and calls the driver through a callback. A cache is not
// locked; its owner serializes every call on it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Driver callbacks: (driver handle, buffer, length, offset) -> count
// transferred, 0 at end of file for a read, negative on failure.
typedef ssize_t (*cache_write_fn)(void *handle, const void *buf, size_t len, int64_t off);
typedef ssize_t (*cache_read_fn)(void *handle, void *buf, size_t len, int64_t off);

// Capacity used when a configuration gives 0.
#define CACHE_DEFAULT_CAPACITY 2097152u

typedef struct cache_pwrite_conf {
    size_t capacity;       // gathering buffer size; 0: CACHE_DEFAULT_CAPACITY
    void *handle;
    cache_write_fn write;
} cache_pwrite_conf;

// Write-behind: gathers contiguous writes into one driver write.
typedef struct cache_pwrite_ctx {
    uint8_t *buffer;       // the gathering buffer
    size_t capacity;       // its size in bytes
    size_t length;         // bytes gathered, 0 when empty
    int64_t start;         // file offset of the first gathered byte
    void *handle;
    cache_write_fn write;
} cache_pwrite_ctx;

typedef struct cache_pread_conf {
    size_t capacity;       // window size; 0: CACHE_DEFAULT_CAPACITY
    uint64_t file_size;    // size hint; 0: unknown
    void *handle;
    cache_read_fn read;
} cache_pread_conf;

// Read-ahead: serves sequential reads from one window filled by one driver
// read. Invariant: consumed <= valid <= capacity; the next byte the window can
// serve is at start + consumed.
typedef struct cache_pread_ctx {
    size_t capacity;       // window size in bytes
    uint8_t *buffer;       // the window's bytes
    size_t consumed;       // window bytes handed out
    size_t valid;          // window bytes holding data; 0: no window
    uint64_t file_size;    // size hint given at creation; 0: unknown
    int64_t start;         // file offset of the window's first byte
    void *handle;
    cache_read_fn read;
} cache_pread_ctx;

// NULL when an allocation fails.
cache_pwrite_ctx *cache_pwrite_create(const cache_pwrite_conf *conf);
// Bytes accepted, or the driver's result for a write of at least the
// capacity; -1 when a needed flush failed (the data of this call is then not
// taken and the gathered bytes are kept), or for a negative offset or a range
// past the largest 64-bit offset. A write of 0 bytes changes nothing.
ssize_t cache_pwrite(cache_pwrite_ctx *ctx, const void *data, size_t len, int64_t off);
// 0 when nothing was gathered; the gathered count once all of it reached the
// driver; -1 when the driver failed or made no progress, with every gathered
// byte kept for a later flush.
ssize_t cache_pwrite_fflush(cache_pwrite_ctx *ctx);
// Flushes and frees the cache; 0, or -1 when the flush failed (the gathered
// bytes are lost then, and the caller must report it).
int cache_pwrite_close(cache_pwrite_ctx *ctx);

// NULL when an allocation fails.
cache_pread_ctx *cache_pread_create(const cache_pread_conf *conf);
// Bytes copied (0 at end of file), or the driver's result for a read of at
// least the capacity; -1 when the driver failed before anything was copied,
// or for a negative offset or a range past the largest 64-bit offset.
ssize_t cache_pread(cache_pread_ctx *ctx, void *dst, size_t len, int64_t off);
// Drops the window so that the next read asks the driver; the owner calls it
// whenever the file changed underneath (its own flushed writes included).
int cache_pread_clear(cache_pread_ctx *ctx);
int cache_pread_close(cache_pread_ctx *ctx);
