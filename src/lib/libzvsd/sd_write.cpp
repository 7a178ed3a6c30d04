// Writing remote files: positioned writes in block-size chunks (command 30
// from servers 1.6.4 on, else a seek and command 13), each chunk compressed
// straight into the request, and the raw form that sends packed bytes as
// the caller gives them.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"
#include "libzvsd/sd_xfer.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_write"

// The request head of a write: fd, flags 0, len, [offset].
static int write_head(zvsd_cli_ctx *ctx, uint64_t fd, uint32_t len, uint64_t offset)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0 ||
        blobmsg_add_u32(&ctx->req, "flags", 0) != 0 || blobmsg_add_u32(&ctx->req, "len", len) != 0 ||
        (offset != ZVSD_OFF_CUR && blobmsg_add_u64(&ctx->req, "offset", offset) != 0))
        return ZVSD_ERR_MEM;
    return ZVSD_OK;
}

// Sends the write built in the request buffer; the server's count must lie
// in 0..len: a larger (or negative) one would count bytes never asked for.
static int write_send(zvsd_cli_ctx *ctx, uint32_t len, uint64_t offset, uint32_t *count)
{
    blob_attr *tb[3];
    const int ret = cli_request(ctx, offset != ZVSD_OFF_CUR ? ZVSD_CMD_PWRITE : ZVSD_CMD_WRITE, sd_policy_len, tb);
    if (ret != ZVSD_OK) {
        LOGD("client_recv_response ret=%d\n", ret);
        return ret;
    }
    const int32_t n = (int32_t)blobmsg_get_u32(tb[2]);
    if (n < 0 || (uint32_t)n > len) {
        LOGE("write len=%d outside 0..%u\n", (int)n, len);
        return ZVSD_ERR_DATA;
    }
    *count = (uint32_t)n;
    return ZVSD_OK;
}

int cli_write(zvsd_cli_ctx *ctx, uint64_t fd, const void *buf, uint32_t chunk, uint64_t offset, uint32_t *count)
{
    int ret = write_head(ctx, fd, chunk, offset);
    if (ret != ZVSD_OK)
        return ret;
    const int bound = sdcomp_bound((int)chunk);
    void *dst = nullptr;
    blob_attr *field = bound > 0 ? blobmsg_reserve_field(&ctx->req, "data", (unsigned)bound, &dst) : nullptr;
    if (!field)
        return ZVSD_ERR_MEM;
    const int m = sdcomp_pack(&ctx->comp, buf, (int)chunk, dst, bound);
    if (m < 0) {
        LOGD("sdcomp_pack len=%u ret=%d\n", chunk, m);
        return ZVSD_ERR_UNPACK;
    }
    blobmsg_set_data_len(&ctx->req, field, (unsigned)m);
    return write_send(ctx, chunk, offset, count);
}

static int write_prepare(cli_file_ctx *f, uint64_t offset)
{
    zvsd_cli_ctx *ctx = f->ctx;
    if (f->write_timeout_first) {
        char text[32];
        snprintf(text, sizeof text, "%d", ctx->write_timeout);
        if (zvsd_cli_ioctl(f, ZVSD_IOCTL_WRITE_TIMEOUT, text, strlen(text) + 1) != 0)
            LOGW("warn: set_write_timeout %s\n", zvsd_cli_get_last_error(ctx));
        f->write_timeout_first = 0; // not tried again
    }
    return cli_xfer_seek(f, offset);
}

int zvsd_cli_pwrite(cli_file_ctx *f, const void *buf, size_t len, uint64_t offset)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE && (buf != NULL || len == 0) && len <= INT_MAX, -1);
    if (!cli_xfer_offset_ok(f->ctx, offset) || write_prepare(f, offset) != 0)
        return -1;
    const char *src = (const char *)buf;
    return cli_xfer_chunks(f, len, offset, [f, src](size_t done, uint32_t chunk, uint64_t at, uint32_t *count) {
        return cli_write(f->ctx, f->fd, src + done, chunk, at, count);
    });
}

int zvsd_cli_pwrite_raw(cli_file_ctx *f, const void *packed, uint32_t unpacked_len, uint32_t packed_len,
                        uint64_t offset)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE && (packed != NULL || packed_len == 0), -1);
    zvsd_cli_ctx *ctx = f->ctx;
    if (write_prepare(f, offset) != 0)
        return -1;
    const uint64_t at = cli_xfer_at(f, offset);
    uint32_t count = 0;
    int ret = write_head(ctx, f->fd, unpacked_len, at);
    if (ret == ZVSD_OK && blobmsg_add_field(&ctx->req, BLOBMSG_TYPE_BINARY, "data", packed, packed_len) != 0)
        ret = ZVSD_ERR_MEM;
    if (ret == ZVSD_OK)
        ret = write_send(ctx, unpacked_len, at, &count);
    if (ret != ZVSD_OK)
        return cli_done(ctx, ret);
    f->pos += count;
    zvsd_cli_set_last_error(ctx, ZVSD_OK);
    return (int)count;
}
