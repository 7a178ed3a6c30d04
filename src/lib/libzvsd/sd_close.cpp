// Closing a remote file (command 11).
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_close"

int cli_close(zvsd_cli_ctx *ctx, uint64_t fd)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[2];
    return cli_request(ctx, ZVSD_CMD_CLOSE, sd_policy_errno, tb);
}

int zvsd_cli_close_imp(cli_file_ctx *f, int unlist, int notify)
{
    PL_CHECK(f != NULL && f->type == ZVSD_HANDLE_FILE, -1);
    zvsd_cli_ctx *ctx = f->ctx;
    int ret = ZVSD_OK;
    // Without a connection there is nothing to tell: the server dropped the
    // descriptor with it.
    if (notify && cli_conn_open(ctx)) {
        ret = cli_close(ctx, f->fd);
        zvsd_cli_set_last_error(ctx, ret);
    }
    if (unlist)
        mem_ptrvec_remove(&ctx->files, f);
    os_free(f->path);
    os_free(f);
    return ret == ZVSD_OK ? 0 : -1;
}

int zvsd_cli_close(cli_file_ctx *f)
{
    return zvsd_cli_close_imp(f, 1, 1);
}
