// Volume statistics of a remote path (command 5).
#include <string.h>

#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_statfs"

static int cli_statfs(zvsd_cli_ctx *ctx, const char *path, os_volume_info *info)
{
    if (!cli_names_ok(ctx, path, nullptr))
        return ZVSD_ERR_RECORDED;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_string(&ctx->req, "path", path) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[9];
    const int ret = cli_request(ctx, ZVSD_CMD_STATFS, sd_policy_statfs, tb);
    if (ret != ZVSD_OK)
        return ret;
    info->zero = blobmsg_get_u32(tb[2]); // the server's flags word
    info->max_name = blobmsg_get_u32(tb[3]);
    info->avail_bytes = blobmsg_get_u64(tb[4]);
    info->free_bytes = blobmsg_get_u64(tb[5]);
    info->total_bytes = blobmsg_get_u64(tb[6]);
    // Names too long for their fields stay empty rather than cut.
    cli_copy_text(info->type, sizeof info->type, blobmsg_get_string(tb[7]));
    cli_copy_text(info->label, sizeof info->label, blobmsg_get_string(tb[8]));
    return ZVSD_OK;
}

int zvsd_cli_statfs(zvsd_cli_ctx *ctx, const char *path, os_volume_info *info)
{
    PL_CHECK(ctx != NULL && path != NULL && info != NULL, -1);
    return cli_done(ctx, cli_statfs(ctx, path, info));
}
