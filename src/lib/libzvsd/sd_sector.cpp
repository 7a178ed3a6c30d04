// Sector information of a remote file or device (command 19).
#include <string.h>

#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_sector"

int cli_sector_info(zvsd_cli_ctx *ctx, uint64_t fd, zvsd_sector_rec *out)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[7];
    const int ret = cli_request(ctx, ZVSD_CMD_SECTOR, sd_policy_sector, tb);
    if (ret != ZVSD_OK)
        return ret;
    out->type = (int32_t)blobmsg_get_u32(tb[2]);
    out->len = (int64_t)blobmsg_get_u64(tb[3]);
    out->offset = (int64_t)blobmsg_get_u64(tb[4]);
    out->sector_bytes = (int32_t)blobmsg_get_u32(tb[5]);
    if (!cli_copy_text(out->info, sizeof out->info, blobmsg_get_string(tb[6])))
        LOGW("sector info text too long, left empty\n");
    return ZVSD_OK;
}

static uint64_t sector_field(cli_file_ctx *f, bool len)
{
    PL_CHECK(f != NULL, UINT64_MAX);
    zvsd_sector_rec rec;
    memset(&rec, 0, sizeof rec);
    if (zvsd_cli_ioctl(f, ZVSD_IOCTL_SECTOR, &rec, sizeof rec) != 0)
        return UINT64_MAX;
    return (uint64_t)(len ? rec.len : rec.offset);
}

uint64_t zvsd_cli_sector_len(cli_file_ctx *f)
{
    return sector_field(f, true);
}

uint64_t zvsd_cli_sector_offset(cli_file_ctx *f)
{
    return sector_field(f, false);
}
