// Shared set-up of the two caches: a zeroed record and its buffer, both from
// the allocation hooks, or nothing at all.
#pragma once

#include <stdint.h>

#include "libpal/env/os_mem.h"
#include "libpal/tframe/cache.h"

// A request [off, off + len) must lie in the range a 64-bit file offset can
// name, so that the window and gathering arithmetic cannot overflow.
static inline bool cache_range_ok(int64_t off, size_t len)
{
    return off >= 0 && len <= static_cast<uint64_t>(INT64_MAX) &&
           off <= INT64_MAX - static_cast<int64_t>(len);
}

template <class Ctx>
static Ctx *cache_ctx_new(size_t capacity, void *handle)
{
    if (!capacity)
        capacity = CACHE_DEFAULT_CAPACITY;
    auto *ctx = static_cast<Ctx *>(os_zalloc(sizeof(Ctx)));
    if (!ctx)
        return nullptr;
    ctx->buffer = static_cast<uint8_t *>(os_malloc(capacity));
    if (!ctx->buffer) {
        os_free(ctx);
        return nullptr;
    }
    ctx->capacity = capacity;
    ctx->handle = handle;
    return ctx;
}
