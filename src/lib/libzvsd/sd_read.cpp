// Reading remote files: positioned reads in block-size chunks (command 29
// from servers 1.6.4 on, else a seek and command 12), each chunk's payload
// decompressed straight into the caller's buffer, and the raw form that
// hands the payload over as it travels.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"
#include "libzvsd/sd_xfer.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_read"

enum { SLOT_LEN = 2, SLOT_FLAGS = 3, SLOT_DATA = 4 };

// Builds and sends a read of `chunk` bytes and checks the reply; the
// server's count is checked against what was asked.
static int read_request(zvsd_cli_ctx *ctx, uint64_t fd, uint32_t chunk, uint64_t offset, blob_attr *(&tb)[5],
                        uint32_t *count)
{
    const bool at = offset != ZVSD_OFF_CUR;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0 ||
        blobmsg_add_u32(&ctx->req, "len", chunk) != 0 || (at && blobmsg_add_u64(&ctx->req, "offset", offset) != 0))
        return ZVSD_ERR_MEM;
    const int ret = cli_request(ctx, at ? ZVSD_CMD_PREAD : ZVSD_CMD_READ, sd_policy_read, tb);
    if (ret != ZVSD_OK) {
        LOGD("client_recv_response ret=%d\n", ret);
        return ret;
    }
    const int32_t n = (int32_t)blobmsg_get_u32(tb[SLOT_LEN]);
    if (n < 0 || (uint32_t)n > chunk) {
        LOGE("read len=%d outside 0..%u\n", (int)n, chunk);
        return ZVSD_ERR_DATA;
    }
    *count = (uint32_t)n;
    return ZVSD_OK;
}

int cli_read_imp(zvsd_cli_ctx *ctx, uint64_t fd, void *buf, uint32_t chunk, uint64_t offset, uint32_t *count)
{
    blob_attr *tb[5];
    uint32_t n = 0;
    const int ret = read_request(ctx, fd, chunk, offset, tb, &n);
    if (ret != ZVSD_OK)
        return ret;
    const void *data = blobmsg_data(tb[SLOT_DATA]);
    const int plen = (int)blobmsg_data_len(tb[SLOT_DATA]);
    const int m = sdcomp_unpack(&ctx->comp, data, plen, buf, (int)chunk);
    if (m < 0) {
        LOGD("sdcomp_unpack pack_len=%d buf_len=%d ret=%d\n", plen, (int)chunk, m);
        return ZVSD_ERR_UNPACK;
    }
    // The codec never writes past the chunk; a payload that decompresses to
    // another count than the reply states is not the data it claims to be.
    if ((uint32_t)m != n) {
        LOGE("read len=%u but data unpacks to %d\n", n, m);
        return ZVSD_ERR_DATA;
    }
    *count = n;
    return ZVSD_OK;
}

// Steps before a transfer: the server-side read time-out of a Windows
// server's descriptor, and a seek for servers that cannot read at an offset.
static int read_prepare(cli_file_ctx *f, uint64_t offset)
{
    zvsd_cli_ctx *ctx = f->ctx;
    if (f->read_timeout_first) {
        char text[32];
        snprintf(text, sizeof text, "%d", ctx->read_timeout - 1000);
        if (zvsd_cli_ioctl(f, ZVSD_IOCTL_READ_TIMEOUT, text, strlen(text) + 1) != 0) {
            LOGW("warn: set_read_timeout %s\n", zvsd_cli_get_last_error(ctx));
            return -1;
        }
        f->read_timeout_first = 0;
    }
    return cli_xfer_seek(f, offset);
}

int zvsd_cli_pread(cli_file_ctx *f, void *buf, size_t len, uint64_t offset)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE && (buf != NULL || len == 0) && len <= INT_MAX, -1);
    if (!cli_xfer_offset_ok(f->ctx, offset) || read_prepare(f, offset) != 0)
        return -1;
    char *dst = (char *)buf;
    return cli_xfer_chunks(f, len, offset, [f, dst](size_t done, uint32_t chunk, uint64_t at, uint32_t *count) {
        return cli_read_imp(f->ctx, f->fd, dst + done, chunk, at, count);
    });
}

int zvsd_cli_pread_raw(cli_file_ctx *f, void *buf, size_t len, uint32_t *unpacked, uint32_t *packed, uint64_t offset)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE && buf != NULL && len <= INT_MAX, -1);
    zvsd_cli_ctx *ctx = f->ctx;
    if (read_prepare(f, offset) != 0)
        return -1;
    blob_attr *tb[5];
    uint32_t n = 0;
    int ret = read_request(ctx, f->fd, (uint32_t)len, cli_xfer_at(f, offset), tb, &n);
    if (ret == ZVSD_OK) {
        const uint32_t plen = blobmsg_data_len(tb[SLOT_DATA]);
        // The payload goes into the caller's buffer of len bytes as it came:
        // one that does not fit there is refused, however it would unpack.
        if (plen > len) {
            LOGD("pack_len=%u > len=%u\n", plen, (unsigned)len);
            ret = ZVSD_ERR_UNPACK;
        } else {
            memcpy(buf, blobmsg_data(tb[SLOT_DATA]), plen);
            f->pos += n;
            if (unpacked)
                *unpacked = n;
            if (packed)
                *packed = plen;
        }
    }
    return cli_done(ctx, ret);
}
