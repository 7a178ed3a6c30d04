#include "libzvsd/sd_xfer.h"

#include <stdio.h>

bool cli_xfer_offset_ok(zvsd_cli_ctx *ctx, uint64_t offset)
{
    if (offset != ZVSD_OFF_CUR && offset > INT64_MAX) {
        cli_set_error(ctx, VERR_INVALID_PARAMETER, "offset %llu out of range", (unsigned long long)offset);
        return false;
    }
    return true;
}

int cli_xfer_seek(cli_file_ctx *f, uint64_t offset)
{
    if (offset != ZVSD_OFF_CUR) {
        if (!f->ctx->v164 && zvsd_cli_lseek(f, (int64_t)offset, SEEK_SET) < 0)
            return -1;
        f->pos = offset;
    }
    return 0;
}
