// Feeds a whole file to a digest or checksum in 2 MiB pieces (shared by the
// file digests of this family).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef void (*hash_feed_fn)(void *ctx, const uint8_t *data, size_t len);

// 0, or -1 when the file cannot be opened or read or no block can be had.
int hash_file_feed_imp(const char *path, hash_feed_fn feed, void *ctx);

template <typename F>
int hash_file_feed(const char *path, F &&feed)
{
    return hash_file_feed_imp(
        path, [](void *ctx, const uint8_t *data, size_t len) { (*(F *)ctx)(data, len); },
        (void *)&feed);
}
