#include "libpack/pack_ex.h"

#include <lz4.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "liblog/liblog.h"

#define LOG_TAG "pack"
#define LOG_SRC "src/lib/libpack/pack_ex"

// LZ4 trades ratio for speed on every payload at this setting.
static constexpr int LZ4_ACCELERATION = 17;

// ---- "none": a plain copy that refuses what does not fit ----

static void *none_create(int)
{
    return (void *)1;
}

static void none_destroy(void *) {}

static int none_copy(void *, const void *src, int len, void *dst, int cap)
{
    if (len < 0 || len > cap)
        return -1; // the length comes from the peer: never copy past the capacity
    if (len > 0 && dst != src)
        memmove(dst, src, (size_t)len);
    return len;
}

// ---- "lz4": block format, a fresh-state compression per payload ----

static void *lz4_create(int)
{
    return LZ4_createStream();
}

static void lz4_destroy(void *state)
{
    LZ4_freeStream((LZ4_stream_t *)state);
}

static int lz4_compress(void *state, const void *src, int len, void *dst, int cap)
{
    if (len < 0 || cap < 0)
        return -1;
    const int n = LZ4_compress_fast_extState(state, (const char *)src, (char *)dst, len, cap,
                                             LZ4_ACCELERATION);
    // LZ4 answers 0 when the output does not fit: a failure, not an empty payload.
    return n > 0 ? n : -1;
}

static int lz4_decompress(void *, const void *src, int len, void *dst, int cap)
{
    if (len < 0 || cap < 0)
        return -1;
    return LZ4_decompress_safe((const char *)src, (char *)dst, len, cap);
}

static const zcomp_codec codec_none = {"none", ZCOMP_ID_NONE, none_create, none_destroy, none_copy, none_copy};
static const zcomp_codec codec_lz4 = {"lz4", ZCOMP_ID_LZ4, lz4_create, lz4_destroy, lz4_compress, lz4_decompress};

const zcomp_codec *const zcomp_codec_list[] = {&codec_none, &codec_lz4, nullptr};

int zcomp_lib_init(void)
{
    return 0;
}

zcomp_t *zcomp_new(const zcomp_codec *codec, int arg)
{
    if (!codec)
        return nullptr;
    zcomp_t *comp = (zcomp_t *)os_zalloc(sizeof *comp);
    if (!comp)
        return nullptr;
    comp->codec = codec;
    comp->state = codec->create(arg);
    if (!comp->state) {
        LOGE("codec [%s] create failed\n", codec->name);
        os_free(comp);
        return nullptr;
    }
    return comp;
}

zcomp_t *zcomp_new_by_name(const char *name, int arg)
{
    if (!name)
        return nullptr;
    for (const zcomp_codec *const *c = zcomp_codec_list; *c; c++)
        if (strcmp((*c)->name, name) == 0)
            return zcomp_new(*c, arg);
    return nullptr;
}

zcomp_t *zcomp_new_by_name0(const char *name)
{
    return zcomp_new_by_name(name, 0);
}

zcomp_t *zcomp_new_by_id(int id, int arg)
{
    for (const zcomp_codec *const *c = zcomp_codec_list; *c; c++)
        if ((*c)->id == id)
            return zcomp_new(*c, arg);
    return nullptr;
}

zcomp_t *zcomp_new_by_id0(int id)
{
    return zcomp_new_by_id(id, 0);
}

void zcomp_free(zcomp_t *comp)
{
    if (!comp)
        return;
    comp->codec->destroy(comp->state);
    os_free(comp);
}

int zcomp_get_id(const zcomp_t *comp)
{
    return comp ? comp->codec->id : -1;
}

int zcomp_compress(zcomp_t *comp, const void *src, int len, void *dst, int cap)
{
    if (!comp)
        return -1;
    return comp->codec->compress(comp->state, src, len, dst, cap);
}

int zcomp_decompress(zcomp_t *comp, const void *src, int len, void *dst, int cap)
{
    if (!comp)
        return -1;
    return comp->codec->decompress(comp->state, src, len, dst, cap);
}

int sdcomp_free(sdcomp_ctx *ctx)
{
    zcomp_free(ctx->comp);
    ctx->comp = nullptr;
    if (ctx->buf)
        os_aligned_free(ctx->buf);
    ctx->buf = nullptr;
    ctx->buf_len = 0;
    return 0;
}

int sdcomp_init(sdcomp_ctx *ctx)
{
    sdcomp_free(ctx);
    ctx->name[sizeof ctx->name - 1] = '\0';
    ctx->comp = ctx->name[0] ? zcomp_new_by_name(ctx->name, ctx->arg) : zcomp_new_by_id(ctx->id, ctx->arg);
    if (!ctx->comp) {
        LOGD("no codec name=[%s] id=%d\n", ctx->name, ctx->id);
        return -1;
    }
    ctx->id = zcomp_get_id(ctx->comp);
    return 0;
}

int sdcomp_pack(sdcomp_ctx *ctx, const void *src, int len, void *dst, int cap)
{
    return zcomp_compress(ctx->comp, src, len, dst, cap);
}

int sdcomp_unpack(sdcomp_ctx *ctx, const void *src, int len, void *dst, int cap)
{
    return zcomp_decompress(ctx->comp, src, len, dst, cap);
}

int sdcomp_unpack_alloc(sdcomp_ctx *ctx, const void *src, int len, void **out, int expected)
{
    if (expected < 0)
        return -1;
    void *buf = zcomp_alloc_align_pagesize(ctx, expected);
    if (!buf)
        return -1;
    const int n = sdcomp_unpack(ctx, src, len, buf, expected);
    if (n != expected)
        return -1;
    *out = buf;
    return 0;
}

int sdcomp_bound(int n)
{
    if ((unsigned int)n > (unsigned int)ZCOMP_MAX_INPUT)
        return 0;
    return n + n / 255 + 16;
}

void *zcomp_alloc_align_pagesize(sdcomp_ctx *ctx, int size)
{
    if (mem_pagesize < 2) {
        LOGW("align must >=2\n");
        return nullptr;
    }
    if (size < 0)
        return nullptr;
    if (!ctx->buf || ctx->buf_len < size) {
        if (ctx->buf)
            os_aligned_free(ctx->buf);
        ctx->buf_len = 0;
        ctx->buf = os_aligned_malloc(size > 0 ? (size_t)size : 1, (size_t)mem_pagesize);
        if (!ctx->buf)
            return nullptr;
        ctx->buf_len = size;
    }
    *(char *)ctx->buf = 0;
    return ctx->buf;
}
