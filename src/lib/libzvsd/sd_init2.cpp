// The challenge login: command 90 answers a certificate, command 91 sends
// the login key built from the user, the password and that certificate.
#include "liblog/liblog.h"
#include "libpwd/libpwd.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_init2"

int cli_init2(zvsd_cli_ctx *ctx, const char *user, const char *pwd)
{
    if (!user)
        user = "";
    if (!pwd)
        pwd = "";
    blob_attr *tb[4];
    if (blob_buf_init(&ctx->req, 2) != 0 || blobmsg_add_string(&ctx->req, "user", user) != 0 ||
        blobmsg_add_u32(&ctx->req, "ver", 1) != 0)
        return ZVSD_ERR_MEM;
    int ret = cli_request(ctx, ZVSD_CMD_CERT, sd_policy_cert, tb);
    if (ret != ZVSD_OK)
        return ret;
    const int ver = (int)blobmsg_get_u32(tb[2]);
    // A certificate too long for its field stays empty: the key then fails
    // the server's check instead of being built from a cut text.
    char cert[LIBPWD_CERT_SIZE];
    cli_copy_text(cert, sizeof cert, blobmsg_get_string(tb[3]));
    libpwd_build_key(user, pwd, ver, cert, ctx->login_key, sizeof ctx->login_key);
    if (blob_buf_init(&ctx->req, 2) != 0 || blobmsg_add_string(&ctx->req, "lkey", ctx->login_key) != 0)
        return ZVSD_ERR_MEM;
    ret = cli_request(ctx, ZVSD_CMD_LKEY, sd_policy_errno, tb);
    LOGV("cli_init3 ret=%d\n", ret);
    return ret;
}
