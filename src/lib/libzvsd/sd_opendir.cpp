// Opening (command 41) and closing (command 43) remote directories.
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_opendir"

static int cli_opendir(zvsd_cli_ctx *ctx, const char *path, const char *pattern, uint64_t *fd)
{
    if (!cli_names_ok(ctx, path, nullptr))
        return ZVSD_ERR_RECORDED;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_string(&ctx->req, "path", path) != 0 ||
        blobmsg_add_string(&ctx->req, "pattern", pattern ? pattern : "") != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[3];
    const int ret = cli_request(ctx, ZVSD_CMD_OPENDIR, sd_policy_fd, tb);
    if (ret == ZVSD_ERR_DATA)
        LOGE("[%s] error: parse data\n", path);
    if (ret == ZVSD_OK)
        *fd = blobmsg_get_u64(tb[2]);
    return ret;
}

static int cli_closedir(zvsd_cli_ctx *ctx, uint64_t fd)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[2];
    return cli_request(ctx, ZVSD_CMD_CLOSEDIR, sd_policy_errno, tb);
}

cli_dir_ctx *zvsd_cli_opendir2(zvsd_cli_ctx *ctx, const char *path, const char *pattern)
{
    PL_CHECK(ctx != NULL && path != NULL, nullptr);
    cli_dir_ctx *d = (cli_dir_ctx *)os_zalloc(sizeof *d);
    if (!d) {
        zvsd_cli_set_last_error(ctx, ZVSD_ERR_MEM);
        return nullptr;
    }
    d->type = ZVSD_HANDLE_DIR;
    d->ctx = ctx;
    d->rpos = UINT32_MAX;
    d->path_hash = cli_path_hash(path);
    d->dot_pos = d->dotdot_pos = UINT64_MAX;
    int ret = cli_opendir(ctx, path, pattern, &d->fd);
    if (ret == ZVSD_OK && mem_ptrvec_add(&ctx->dirs, d) != 0) {
        cli_closedir(ctx, d->fd);
        ret = ZVSD_ERR_MEM;
    }
    if (cli_done(ctx, ret) != 0) {
        os_free(d);
        return nullptr;
    }
    return d;
}

cli_dir_ctx *zvsd_cli_opendir(zvsd_cli_ctx *ctx, const char *path)
{
    return zvsd_cli_opendir2(ctx, path, nullptr);
}

int zvsd_cli_closedir_imp(cli_dir_ctx *d, int unlist, int notify)
{
    PL_CHECK(d != NULL && d->type == ZVSD_HANDLE_DIR, -1);
    zvsd_cli_ctx *ctx = d->ctx;
    int ret = ZVSD_OK;
    if (notify && cli_conn_open(ctx)) {
        ret = cli_closedir(ctx, d->fd);
        zvsd_cli_set_last_error(ctx, ret);
    }
    if (unlist)
        mem_ptrvec_remove(&ctx->dirs, d);
    os_free(d->block);
    os_free(d);
    return ret == ZVSD_OK ? 0 : -1;
}

int zvsd_cli_closedir(cli_dir_ctx *d)
{
    return zvsd_cli_closedir_imp(d, 1, 1);
}
