// Seek (command 15), flush (14) and truncate (16) of a remote file.
#include <stdio.h>

#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_seek"

int cli_seek(zvsd_cli_ctx *ctx, uint64_t fd, int64_t offset, int origin, uint64_t *out)
{
    LOGV("offset=%llu mode=%d\n", (unsigned long long)offset, origin);
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0 ||
        blobmsg_add_u64(&ctx->req, "offset", (uint64_t)offset) != 0 ||
        blobmsg_add_u64(&ctx->req, "mode", (uint64_t)(int64_t)origin) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[3];
    const int ret = cli_request(ctx, ZVSD_CMD_SEEK, sd_policy_seek, tb);
    if (ret != ZVSD_OK)
        return ret;
    const uint64_t pos = blobmsg_get_u64(tb[2]);
    // Positions are signed on both sides: one above the signed range would
    // read as a failure (-1) or a negative offset.
    if (pos > (uint64_t)INT64_MAX) {
        LOGE("seek offset=%llu out of range\n", (unsigned long long)pos);
        return ZVSD_ERR_DATA;
    }
    *out = pos;
    return ZVSD_OK;
}

int64_t zvsd_cli_lseek(cli_file_ctx *f, int64_t offset, int origin)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE, -1);
    uint64_t pos = 0;
    if (cli_done(f->ctx, cli_seek(f->ctx, f->fd, offset, origin, &pos)) != 0)
        return -1;
    f->pos = pos;
    return (int64_t)pos;
}

// Commands with the descriptor as their only field and no reply fields.
static int fd_cmd(zvsd_cli_ctx *ctx, zvsd_cmd cmd, uint64_t fd)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[2];
    return cli_request(ctx, cmd, sd_policy_errno, tb);
}

int cli_fsync(zvsd_cli_ctx *ctx, uint64_t fd)
{
    return fd_cmd(ctx, ZVSD_CMD_FSYNC, fd);
}

int zvsd_cli_fsync(cli_file_ctx *f)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE, -1);
    return cli_done(f->ctx, cli_fsync(f->ctx, f->fd));
}

int cli_ftruncate(zvsd_cli_ctx *ctx, uint64_t fd, int64_t len)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0 ||
        blobmsg_add_u64(&ctx->req, "len", (uint64_t)len) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[2];
    return cli_request(ctx, ZVSD_CMD_FTRUNCATE, sd_policy_errno, tb);
}

int zvsd_cli_ftruncate(cli_file_ctx *f, int64_t len)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE, -1);
    if (cli_done(f->ctx, cli_ftruncate(f->ctx, f->fd, len)) != 0)
        return -1;
    // The server's position may have moved with the size: ask it.
    return zvsd_cli_lseek(f, 0, SEEK_CUR) < 0 ? -1 : 0;
}
