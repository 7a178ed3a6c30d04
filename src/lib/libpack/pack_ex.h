// Payload codecs of the remote-volume protocol: a table of named codecs,
// codec objects, and the per-session codec context with a cached page-aligned
// output buffer. A compressed payload is the codec's raw output (LZ4 block
// format for "lz4", no frame); the uncompressed length travels in the
// protocol's own fields.
//
// Every compress and decompress result is the output length or a negative
// value; no codec writes beyond the capacity it is given, and a result that
// does not fit is refused, never cut.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ZCOMP_NAME_SIZE 16
// Sources above this length cannot be compressed (sdcomp_bound gives 0).
#define ZCOMP_MAX_INPUT 2113929216

enum {
    ZCOMP_ID_NONE = 0,
    ZCOMP_ID_LZ4 = 1,
};

// One codec row.
struct zcomp_codec {
    const char *name;
    int32_t id;
    void *(*create)(int arg);
    void (*destroy)(void *state);
    int (*compress)(void *state, const void *src, int len, void *dst, int cap);
    int (*decompress)(void *state, const void *src, int len, void *dst, int cap);
};

// A codec object: the row and the state its create returned.
struct zcomp_t {
    const zcomp_codec *codec;
    void *state;
};

// The codec context of a remote-volume session.
struct sdcomp_ctx {
    zcomp_t *comp;              // NULL until sdcomp_init
    void *buf;                  // cached page-aligned output buffer, or NULL
    int32_t buf_len;            // its capacity
    char name[ZCOMP_NAME_SIZE]; // codec name; empty: chosen by id
    int32_t id;
    int32_t arg;                // handed to the codec's create
};

// The codec rows in search order, ended by NULL.
extern const zcomp_codec *const zcomp_codec_list[];

int zcomp_lib_init(void);
zcomp_t *zcomp_new(const zcomp_codec *codec, int arg);
// Exact, case-sensitive name match; NULL when no row has the name.
zcomp_t *zcomp_new_by_name(const char *name, int arg);
zcomp_t *zcomp_new_by_name0(const char *name);
zcomp_t *zcomp_new_by_id(int id, int arg);
zcomp_t *zcomp_new_by_id0(int id);
void zcomp_free(zcomp_t *comp);
int zcomp_get_id(const zcomp_t *comp);
int zcomp_compress(zcomp_t *comp, const void *src, int len, void *dst, int cap);
int zcomp_decompress(zcomp_t *comp, const void *src, int len, void *dst, int cap);

// 0, or -1 when no codec has the context's name (or, with an empty name, id).
int sdcomp_init(sdcomp_ctx *ctx);
int sdcomp_free(sdcomp_ctx *ctx);
int sdcomp_pack(sdcomp_ctx *ctx, const void *src, int len, void *dst, int cap);
int sdcomp_unpack(sdcomp_ctx *ctx, const void *src, int len, void *dst, int cap);
// Decompresses into the cached buffer; 0 with *out set only when exactly
// `expected` bytes came out, else -1.
int sdcomp_unpack_alloc(sdcomp_ctx *ctx, const void *src, int len, void **out, int expected);
// Worst-case compressed size of n bytes: n + n/255 + 16; 0 above ZCOMP_MAX_INPUT.
int sdcomp_bound(int n);
// The cached buffer when it holds `size` bytes, else a new page-aligned one
// (the old one freed); its first byte is 0. NULL on failure (nothing cached).
void *zcomp_alloc_align_pagesize(sdcomp_ctx *ctx, int size);
