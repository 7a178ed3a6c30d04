// Byte-range locks of a remote file (command 23); the lock types are the
// server's.
#include "libpal/os/os_assert.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_lock"

int cli_lock(zvsd_cli_ctx *ctx, uint64_t fd, const zvsd_lock_rec *lk)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0 ||
        blobmsg_add_u32(&ctx->req, "type", (uint32_t)lk->type) != 0 ||
        blobmsg_add_u64(&ctx->req, "offset", (uint64_t)lk->offset) != 0 ||
        blobmsg_add_u64(&ctx->req, "len", (uint64_t)lk->len) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[2];
    return cli_request(ctx, ZVSD_CMD_LOCK, sd_policy_errno, tb);
}

int zvsd_cli_flock(cli_file_ctx *f, int type, int64_t offset, int64_t len)
{
    PL_CHECK(f != NULL, -1);
    zvsd_lock_rec lk = {type, offset, len};
    return zvsd_cli_ioctl(f, ZVSD_IOCTL_FLOCK, &lk, sizeof lk);
}
