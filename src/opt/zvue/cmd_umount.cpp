#include <string.h>

#include "liblog/liblog.h"
#include "opt/zvue/cmd.h"
#include "opt/zvue/fuse/mount_point.h"
#include "opt/zvue/fuse/myfuse.h"

#define LOG_TAG "zvue"
#define LOG_SRC "src/opt/zvue/cmd_umount"

int cmd_umount(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "-h") == 0) {
        ctx->printf(ctx->conn, "umount %s\n", libsh_cmd_help("umount"));
        return 0;
    }
    char err[MYFUSE_ERR_SIZE] = "";
    int r = myfuse_unmount(err);
    LOGD("dokan_unmount ret=%d\n", r);
    if (r >= 0)
        ctx->printf(ctx->conn, "OK\n");
    else
        ctx->printf(ctx->conn, "error: %s\n", err);
    return 0;
}
