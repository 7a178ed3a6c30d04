// Server information (command 4) and the end of a session (command 2).
#include <string.h>

#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_info"

// Commands 3 and 4: "param" "" in, one text out. A text that does not fit
// the caller's buffer is refused, never cut: a cut information text would
// silently lose the keys behind the cut ("readonly" among them).
int cli_text_cmd(zvsd_cli_ctx *ctx, zvsd_cmd cmd, const blobmsg_policy (&policy)[3], char *buf, size_t size)
{
    if (blob_buf_init(&ctx->req, 2) != 0 || blobmsg_add_string(&ctx->req, "param", "") != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[3];
    const int ret = cli_request(ctx, cmd, policy, tb);
    if (ret != ZVSD_OK)
        return ret;
    if (!cli_copy_text(buf, size, blobmsg_get_string(tb[2]))) {
        cli_set_error(ctx, VERR_BUFFER_OVERFLOW, "%s text of %zu bytes does not fit %zu", policy[2].name,
                      strlen(blobmsg_get_string(tb[2])), size);
        return ZVSD_ERR_RECORDED;
    }
    return ZVSD_OK;
}

int cli_info(zvsd_cli_ctx *ctx, char *buf, size_t size)
{
    return cli_text_cmd(ctx, ZVSD_CMD_INFO, sd_policy_info, buf, size);
}

int cli_bye(zvsd_cli_ctx *ctx)
{
    if (blob_buf_init(&ctx->req, 2) != 0)
        return ZVSD_ERR_MEM;
    return zvsd_send_request(ctx, ZVSD_CMD_BYE, ctx->req.head, (int)blob_pad_len(ctx->req.head));
}
