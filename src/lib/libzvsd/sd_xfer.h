// Positioned transfers of remote files, shared by reads and writes: the
// offset check, the step that puts the file at the offset, and the loop
// that splits a transfer into block-size chunks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libzvsd/sd_comm.h"

// Whether `offset` (ZVSD_OFF_CUR: the file's position) can start a
// transfer; an offset beyond the signed 64-bit range is recorded as
// VERR_INVALID_PARAMETER.
bool cli_xfer_offset_ok(zvsd_cli_ctx *ctx, uint64_t offset);

// Puts the file at `offset` before a transfer (ZVSD_OFF_CUR: leaves it where
// it is), with a seek on servers that cannot transfer at an offset (before
// 1.6.4). 0, or -1 with the seek's error recorded.
int cli_xfer_seek(cli_file_ctx *f, uint64_t offset);

// The offset a request of a transfer asked at `offset` names: the file's
// position on servers that transfer at an offset, else ZVSD_OFF_CUR (the
// file was put there by cli_xfer_seek).
inline uint64_t cli_xfer_at(const cli_file_ctx *f, uint64_t offset)
{
    return offset != ZVSD_OFF_CUR && f->ctx->v164 ? f->pos : ZVSD_OFF_CUR;
}

// Moves len bytes in block-size chunks, after cli_xfer_seek. `one(done,
// chunk, at, &count)` moves `chunk` bytes `done` bytes into the caller's
// buffer, the request naming `at`, and returns a transport result with the
// count moved (at most chunk); a short chunk ends the transfer. A
// zero-length transfer is still one request: the server answers its count.
// The bytes moved, or -1 with the failing chunk's result recorded.
template <typename One>
int cli_xfer_chunks(cli_file_ctx *f, size_t len, uint64_t offset, One one)
{
    zvsd_cli_ctx *ctx = f->ctx;
    const bool at = offset != ZVSD_OFF_CUR && ctx->v164;
    size_t total = 0, left = len;
    uint32_t count = 0, chunk = 0;
    do {
        chunk = (uint32_t)(left < (size_t)ctx->block_size ? left : (size_t)ctx->block_size);
        const int ret = one(total, chunk, at ? f->pos : ZVSD_OFF_CUR, &count);
        if (ret != ZVSD_OK)
            return cli_done(ctx, ret);
        f->pos += count;
        left -= chunk;
        total += count;
    } while (left > 0 && count == chunk);
    zvsd_cli_set_last_error(ctx, ZVSD_OK);
    return (int)total;
}
