// The extended write: `len` bytes at `offset` written by the server in a way
// its mode names (command 50), or from servers 1.6.2 on session control
// 10108 without the mode.
#include <stdio.h>
#include <stdlib.h>

#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_pwritex"

// A count from the server: it must lie in 0..len.
static int take_count(int64_t n, uint32_t len, uint32_t *count)
{
    if (n < 0 || n > (int64_t)len) {
        LOGE("pwritex len=%lld outside 0..%u\n", (long long)n, len);
        return ZVSD_ERR_DATA;
    }
    *count = (uint32_t)n;
    return ZVSD_OK;
}

int cli_pwritex(zvsd_cli_ctx *ctx, uint64_t fd, uint32_t mode, uint32_t len, uint64_t offset, uint32_t *count)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0 ||
        blobmsg_add_u32(&ctx->req, "mode", mode) != 0 || blobmsg_add_u32(&ctx->req, "len", len) != 0 ||
        blobmsg_add_u64(&ctx->req, "offset", offset) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[3];
    const int ret = cli_request(ctx, ZVSD_CMD_PWRITEX, sd_policy_len, tb);
    if (ret != ZVSD_OK)
        return ret;
    return take_count((int32_t)blobmsg_get_u32(tb[2]), len, count);
}

// The decimal answer of control 10108: digits only.
static int parse_count(const char *text, uint32_t len, uint32_t *count)
{
    char *end = nullptr;
    const long long n = strtoll(text, &end, 10);
    if (end == text || *end != '\0') {
        LOGE("pwritex answer [%s] is not a count\n", text);
        return ZVSD_ERR_DATA;
    }
    return take_count(n, len, count);
}

int zvsd_cli_pwritex(cli_file_ctx *f, uint32_t mode, uint32_t len, uint64_t offset)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE, -1);
    zvsd_cli_ctx *ctx = f->ctx;
    if (!cli_ver_gate(ctx, "1.5.2"))
        return -1;
    if (f->write_timeout_first) {
        char text[32];
        snprintf(text, sizeof text, "%d", ctx->write_timeout);
        if (zvsd_cli_ioctl(f, ZVSD_IOCTL_WRITE_TIMEOUT, text, SIZE_MAX) != 0)
            LOGW("warn: set_write_timeout %s\n", zvsd_cli_get_last_error(ctx));
        f->write_timeout_first = 0;
    }
    uint32_t count = 0;
    int ret;
    if (!cli_ver_ge(ctx, "1.6.2")) {
        ret = cli_pwritex(ctx, f->fd, mode, len, offset, &count);
    } else {
        char text[64], ans[512];
        snprintf(text, sizeof text, "%lld\t%u", (long long)offset, len);
        ret = cli_ioctl2_text(ctx, f->fd, ZVSD_IOCTL2_PWRITEX, text, ans, sizeof ans);
        if (ret == ZVSD_OK)
            ret = parse_count(ans, len, &count);
    }
    if (cli_done(ctx, ret) != 0)
        return -1;
    return (int)count;
}
