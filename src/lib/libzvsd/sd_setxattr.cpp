// Setting an extended attribute of a remote path (command 9): the value
// travels compressed, "len" carries its size.
#include <limits.h>

#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_setxattr"

static int cli_setxattr(zvsd_cli_ctx *ctx, const char *path, const char *name, const void *value, size_t size,
                        int flags)
{
    if (!cli_names_ok(ctx, path, name))
        return ZVSD_ERR_RECORDED;
    blob_buf *b = &ctx->req;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_string(b, "path", path) != 0 ||
        blobmsg_add_string(b, "name", name) != 0 || blobmsg_add_u32(b, "flags", (uint32_t)flags) != 0 ||
        blobmsg_add_u32(b, "len", (uint32_t)size) != 0)
        return ZVSD_ERR_MEM;
    const int bound = sdcomp_bound((int)size);
    void *dst = nullptr;
    blob_attr *field = bound > 0 ? blobmsg_reserve_field(b, "data", (unsigned)bound, &dst) : nullptr;
    if (!field)
        return ZVSD_ERR_MEM;
    const int m = sdcomp_pack(&ctx->comp, value, (int)size, dst, bound);
    if (m < 0) {
        LOGD("sdcomp_pack len=%zu ret=%d\n", size, m);
        return ZVSD_ERR_UNPACK;
    }
    blobmsg_set_data_len(b, field, (unsigned)m);
    blob_attr *tb[3];
    return cli_request(ctx, ZVSD_CMD_SETXATTR, sd_policy_len, tb);
}

int zvsd_cli_setxattr(void *handle, const char *path, const char *name, const void *value, size_t size, int flags)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    if (!ctx)
        return -1;
    PL_CHECK(path != NULL && name != NULL && (value != NULL || size == 0) && size <= INT_MAX, -1);
    return cli_done(ctx, cli_setxattr(ctx, path, name, value, size, flags));
}
