#include <string.h>

#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"
#include "opt/zvue/cmd.h"
#include "opt/zvue/fuse/myfuse.h"

#define LOG_TAG "zvue"
#define LOG_SRC "src/opt/zvue/cmd_mount"

const libsh_cmd app_cmd_table[] = {
    {"mount", cmd_mount, nullptr, "Mount the url as a dokan device"},
    {"umount", cmd_umount, nullptr, "Unmount disk device"},
    {nullptr, nullptr, nullptr, nullptr},
};

void cmd_mount_usage(libsh_ctx *ctx)
{
    ctx->printf(ctx->conn, "mount [url]\n%s\nurl: Mount file path and parameters\n", libsh_cmd_help("mount"));
}

int cmd_mount(libsh_ctx *ctx, int argc, char **argv)
{
    if (argc != 2) {
        cmd_mount_usage(ctx);
        return -1;
    }
    if (strcmp(argv[1], "-h") == 0) {
        cmd_mount_usage(ctx);
        return 0;
    }
    char text[8192];
    if (strlen(argv[1]) >= sizeof text) {
        ctx->printf(ctx->conn, "error: url too long\n");
        return -1;
    }
    str_safecopy(text, sizeof text, argv[1]);
    char err[MYFUSE_ERR_SIZE] = "";
    // Serves the file system on this thread until it is unmounted.
    int r = myfuse_mount(text, err);
    LOGD("dokan_mount ret=%d\n", r);
    if (r < 0) {
        const char *log_file = log2_get_file_name(nullptr);
        ctx->printf(ctx->conn, "error: %s log_file=[%s]\n", err, log_file ? log_file : "");
    }
    return r;
}
