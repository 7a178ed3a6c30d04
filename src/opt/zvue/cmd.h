// The application's shell commands "mount" and "umount".
#pragma once

#include "libsh/libsh.h"

extern const libsh_cmd app_cmd_table[];

int cmd_mount(libsh_ctx *ctx, int argc, char **argv);
void cmd_mount_usage(libsh_ctx *ctx);
int cmd_umount(libsh_ctx *ctx, int argc, char **argv);
