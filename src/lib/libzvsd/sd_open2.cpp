// Opening with portable flags and a mode (command 25).
#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_open2"

int cli_open2(zvsd_cli_ctx *ctx, const char *path, int flag, int mode, uint64_t *fd)
{
    if (!cli_names_ok(ctx, path, nullptr))
        return ZVSD_ERR_RECORDED;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_string(&ctx->req, "path", path) != 0 ||
        blobmsg_add_u32(&ctx->req, "flag", (uint32_t)flag) != 0 || blobmsg_add_u32(&ctx->req, "mode", (uint32_t)mode) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[3];
    const int ret = cli_request(ctx, ZVSD_CMD_OPEN2, sd_policy_fd, tb);
    if (ret == ZVSD_OK)
        *fd = blobmsg_get_u64(tb[2]);
    return ret;
}

cli_file_ctx *zvsd_cli_open2(zvsd_cli_ctx *ctx, const char *path, int flag, int mode)
{
    PL_CHECK(ctx != NULL && path != NULL, nullptr);
    cli_file_ctx *f = cli_file_new(ctx, path, (uint32_t)flag);
    if (!f) {
        zvsd_cli_set_last_error(ctx, ZVSD_ERR_MEM);
        return nullptr;
    }
    uint64_t fd = 0;
    const int ret = cli_open2(ctx, path, flag, mode, &fd);
    return cli_file_opened(f, ret, fd);
}
