#include <string.h>

#include <algorithm>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/tframe/cache.h"
#include "libpal/tframe/cache_imp.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/tframe/cache_pread"

cache_pread_ctx *cache_pread_create(const cache_pread_conf *conf)
{
    PL_CHECK(conf != NULL && conf->read != NULL, nullptr);
    auto *ctx = cache_ctx_new<cache_pread_ctx>(conf->capacity, conf->handle);
    if (!ctx)
        return nullptr;
    ctx->file_size = conf->file_size;
    ctx->read = conf->read;
    return ctx;
}

static void drop_window(cache_pread_ctx *ctx)
{
    ctx->consumed = 0;
    ctx->valid = 0;
}

// How much one refill at `off` asks for. The file size is only a hint taken
// when the cache was made: below it the refill stops at it (but still covers
// the request, in case the file grew); at or beyond it the file may have grown,
// so the driver is asked for a whole window and tells the end by itself.
static size_t refill_size(const cache_pread_ctx *ctx, int64_t off, size_t rest)
{
    const uint64_t pos = static_cast<uint64_t>(off);
    if (ctx->file_size == 0 || pos >= ctx->file_size)
        return ctx->capacity;
    const uint64_t left = ctx->file_size - pos;
    const uint64_t want = std::max<uint64_t>(left, rest);
    return static_cast<size_t>(std::min<uint64_t>(want, ctx->capacity));
}

ssize_t cache_pread(cache_pread_ctx *ctx, void *dst, size_t len, int64_t off)
{
    PL_CHECK(ctx != NULL, -1);
    PL_CHECK(cache_range_ok(off, len), -1);
    if (len >= ctx->capacity) {
        drop_window(ctx);
        return ctx->read(ctx->handle, dst, len, off);
    }
    if (len == 0)
        return 0;

    auto *out = static_cast<uint8_t *>(dst);
    size_t copied = 0;

    // Serve from the window when it continues exactly at the request.
    if (ctx->valid) {
        if (ctx->start + static_cast<int64_t>(ctx->consumed) == off) {
            const size_t k = std::min(len, ctx->valid - ctx->consumed);
            memcpy(out, ctx->buffer + ctx->consumed, k);
            ctx->consumed += k;
            copied = k;
            if (ctx->consumed == ctx->valid)
                drop_window(ctx);
            if (copied == len)
                return static_cast<ssize_t>(copied);
            off += static_cast<int64_t>(k);
        } else {
            drop_window(ctx);
        }
    }

    // One refill for the rest. Whatever was already copied is the answer when
    // the driver fails or ends here: the caller received those bytes.
    const size_t rest = len - copied;
    const size_t want = refill_size(ctx, off, rest);
    const ssize_t r = ctx->read(ctx->handle, ctx->buffer, want, off);
    if (r < 0) {
        LOGE("read of %zu bytes at %lld failed ret=%zd\n", want, static_cast<long long>(off), r);
        return copied ? static_cast<ssize_t>(copied) : -1;
    }
    const size_t got = std::min(static_cast<size_t>(r), want);
    const size_t k = std::min(rest, got);
    if (k)
        memcpy(out + copied, ctx->buffer, k);
    ctx->start = off;
    ctx->consumed = k;
    ctx->valid = k == got ? 0 : got;
    if (!ctx->valid)
        ctx->consumed = 0;
    return static_cast<ssize_t>(copied + k);
}

int cache_pread_clear(cache_pread_ctx *ctx)
{
    PL_CHECK(ctx != NULL, -1);
    drop_window(ctx);
    return 0;
}

int cache_pread_close(cache_pread_ctx *ctx)
{
    PL_CHECK(ctx != NULL, -1);
    os_free(ctx->buffer);
    os_free(ctx);
    return 0;
}
