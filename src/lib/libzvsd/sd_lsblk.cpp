// The server's block-device list (command 3).
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

int cli_lsblk(zvsd_cli_ctx *ctx, char *buf, size_t size)
{
    return cli_text_cmd(ctx, ZVSD_CMD_LSBLK, sd_policy_lsblk, buf, size);
}
