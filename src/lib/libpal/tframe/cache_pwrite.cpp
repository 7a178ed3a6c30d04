#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/tframe/cache.h"
#include "libpal/tframe/cache_imp.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/tframe/cache_pwrite"

cache_pwrite_ctx *cache_pwrite_create(const cache_pwrite_conf *conf)
{
    PL_CHECK(conf != NULL && conf->write != NULL, nullptr);
    auto *ctx = cache_ctx_new<cache_pwrite_ctx>(conf->capacity, conf->handle);
    if (!ctx)
        return nullptr;
    ctx->write = conf->write;
    return ctx;
}

// Writes every gathered byte, repeating after short driver writes. When the
// driver fails or makes no progress, what it did take is dropped from the
// front and the rest stays gathered, so nothing is lost and nothing already
// written is written twice. The move of the rest happens only on that failure
// path; a successful flush copies nothing.
static ssize_t flush_all(cache_pwrite_ctx *ctx)
{
    const size_t total = ctx->length;
    size_t done = 0;
    while (done < total) {
        const size_t rest = total - done;
        ssize_t r = ctx->write(ctx->handle, ctx->buffer + done, rest,
                               ctx->start + static_cast<int64_t>(done));
        if (r <= 0) {
            LOGE("write of %zu bytes at %lld failed ret=%zd\n", rest,
                 static_cast<long long>(ctx->start) + static_cast<long long>(done), r);
            if (done) {
                memmove(ctx->buffer, ctx->buffer + done, rest);
                ctx->start += static_cast<int64_t>(done);
                ctx->length = rest;
            }
            return -1;
        }
        // A driver that claims more than it was given wrote all of it.
        done += static_cast<size_t>(r) < rest ? static_cast<size_t>(r) : rest;
    }
    ctx->length = 0;
    return static_cast<ssize_t>(total);
}

ssize_t cache_pwrite(cache_pwrite_ctx *ctx, const void *data, size_t len, int64_t off)
{
    PL_CHECK(ctx != NULL, -1);
    PL_CHECK(cache_range_ok(off, len), -1);
    if (len == 0)
        return 0;
    if (len >= ctx->capacity) {
        if (flush_all(ctx) < 0)
            return -1;
        return ctx->write(ctx->handle, data, len, off);
    }
    if (ctx->length && !(off == ctx->start + static_cast<int64_t>(ctx->length) &&
                         ctx->length + len <= ctx->capacity)) {
        if (flush_all(ctx) < 0)
            return -1;
    }
    if (!ctx->length)
        ctx->start = off;
    memcpy(ctx->buffer + ctx->length, data, len);
    ctx->length += len;
    return static_cast<ssize_t>(len);
}

ssize_t cache_pwrite_fflush(cache_pwrite_ctx *ctx)
{
    PL_CHECK(ctx != NULL, -1);
    return flush_all(ctx);
}

int cache_pwrite_close(cache_pwrite_ctx *ctx)
{
    PL_CHECK(ctx != NULL, -1);
    const ssize_t r = flush_all(ctx);
    if (r < 0)
        LOGE("closing with %zu unwritten bytes at %lld\n", ctx->length,
             static_cast<long long>(ctx->start));
    os_free(ctx->buffer);
    os_free(ctx);
    return r < 0 ? -1 : 0;
}
