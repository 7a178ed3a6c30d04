// Setting a remote file's times (command 27 with nanoseconds from servers
// 1.5.3 on, else 22).
#include "libpal/os/os_assert.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_times"

bool cli_wire_times(zvsd_cli_ctx *ctx, const os_file_times *in, os_file_times *out)
{
    const os_timespec *src[3] = {&in->atime, &in->mtime, &in->ctime};
    os_timespec *dst[3] = {&out->atime, &out->mtime, &out->ctime};
    for (int i = 0; i < 3; i++) {
        if (src[i]->nsec == OS_TIME_OMIT) {
            *dst[i] = {0, 0};
            continue;
        }
        // The change time is never applied: its seconds 0 change nothing.
        if (src[i]->sec == 0 && i < 2) {
            cli_set_error(ctx, VERR_INVALID_PARAMETER, "%s",
                          "a time whose seconds are 0 cannot be sent: the server reads it as \"keep\"");
            return false;
        }
        *dst[i] = *src[i];
    }
    return true;
}

int cli_set_times(zvsd_cli_ctx *ctx, uint64_t fd, const os_file_times *times)
{
    os_file_times wire;
    if (!cli_wire_times(ctx, times, &wire))
        return ZVSD_ERR_RECORDED;
    const os_file_times *t = &wire;
    blob_buf *b = &ctx->req;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(b, "fd", fd) != 0 ||
        blobmsg_add_u64(b, "time_access", (uint64_t)t->atime.sec) != 0 ||
        blobmsg_add_u64(b, "time_write", (uint64_t)t->mtime.sec) != 0 ||
        blobmsg_add_u64(b, "time_create", (uint64_t)t->ctime.sec) != 0)
        return ZVSD_ERR_MEM;
    if (ctx->ext && (blobmsg_add_u32(b, "time_access_ns", t->atime.nsec) != 0 ||
                     blobmsg_add_u32(b, "time_write_ns", t->mtime.nsec) != 0 ||
                     blobmsg_add_u32(b, "time_create_ns", t->ctime.nsec) != 0))
        return ZVSD_ERR_MEM;
    blob_attr *tb[2];
    return cli_request(ctx, ctx->ext ? ZVSD_CMD_FUTIME_EXT : ZVSD_CMD_FUTIME, sd_policy_errno, tb);
}

int zvsd_cli_futime(cli_file_ctx *f, const os_file_times *t)
{
    PL_CHECK(f != NULL && t != NULL, -1);
    return zvsd_cli_ioctl(f, ZVSD_IOCTL_FUTIME, (void *)t, sizeof *t);
}
