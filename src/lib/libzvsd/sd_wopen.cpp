// Opening CreateFile-style (command 24): access, sharing, a creation
// disposition and attributes, as a Windows server takes them.
#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_wopen"

int cli_wopen(zvsd_cli_ctx *ctx, const char *path, uint32_t desire_access, uint32_t share_mode, uint32_t creat_disp,
              uint32_t flag_attrib, uint32_t temp_handle, uint64_t *fd)
{
    if (!cli_names_ok(ctx, path, nullptr))
        return ZVSD_ERR_RECORDED;
    blob_buf *b = &ctx->req;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_string(b, "path", path) != 0 ||
        blobmsg_add_u32(b, "desire_access", desire_access) != 0 || blobmsg_add_u32(b, "share_mode", share_mode) != 0 ||
        blobmsg_add_string(b, "sec_attrib", "") != 0 || blobmsg_add_u32(b, "creat_disp", creat_disp) != 0 ||
        blobmsg_add_u32(b, "flag_attrib", flag_attrib) != 0 || blobmsg_add_u64(b, "temp_handle", temp_handle) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[3];
    const int ret = cli_request(ctx, ZVSD_CMD_WOPEN, sd_policy_fd, tb);
    if (ret == ZVSD_OK)
        *fd = blobmsg_get_u64(tb[2]);
    return ret;
}

cli_file_ctx *zvsd_cli_wopen(zvsd_cli_ctx *ctx, const char *path, uint32_t desire_access, uint32_t share_mode,
                             void *sec_attrib, uint32_t creat_disp, uint32_t flag_attrib, uint32_t temp_handle)
{
    PL_CHECK(ctx != NULL && path != NULL, nullptr);
    (void)sec_attrib; // never sent: the server takes its own defaults
    cli_file_ctx *f = cli_file_new(ctx, path, desire_access);
    if (!f) {
        zvsd_cli_set_last_error(ctx, ZVSD_ERR_MEM);
        return nullptr;
    }
    uint64_t fd = 0;
    const int ret = cli_wopen(ctx, path, desire_access, share_mode, creat_disp, flag_attrib, temp_handle, &fd);
    return cli_file_opened(f, ret, fd);
}
