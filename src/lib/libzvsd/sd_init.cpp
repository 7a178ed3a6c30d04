// Login: the probe with the user ":" and no password, then the "{SHA}"
// login (command 1) or the challenge login (commands 90 and 91) as the
// server's protocol byte says.
#include <string.h>

#include "liblog/liblog.h"
#include "libpwd/libpwd.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_init"

int cli_init1(zvsd_cli_ctx *ctx, const char *user, const char *pwd)
{
    char sha[LIBPWD_SHA_SIZE];
    libpwd_sha_pwd(pwd, sha, sizeof sha);
    if (blob_buf_init(&ctx->req, 2) != 0 || blobmsg_add_string(&ctx->req, "user", user ? user : "") != 0 ||
        blobmsg_add_string(&ctx->req, "passwd", sha) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[3];
    const int ret = cli_request(ctx, ZVSD_CMD_LOGIN, sd_policy_login, tb);
    LOGV("cli_init1 ret=%d\n", ret);
    // Every login reply carries the server's system type, a refusal too.
    if ((ret == ZVSD_OK || ret == ZVSD_ERR_SRV) && tb[2])
        ctx->os_type = (int32_t)blobmsg_get_u32(tb[2]);
    return ret;
}

int cli_init(zvsd_cli_ctx *ctx, const char *user, const char *pwd)
{
    const int ret = cli_init1(ctx, ":", "");
    if (ret == ZVSD_OK)
        return ret; // the server needs no login
    if (ret != ZVSD_ERR_SRV || ctx->srv_errno != 1)
        return ret;
    return ctx->proto == 1 ? cli_init1(ctx, user, pwd) : cli_init2(ctx, user, pwd);
}
