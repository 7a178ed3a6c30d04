// Opening remote files (command 10) and the file records every open style
// shares.
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_escape.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_open"

// Open flags with a server version of their own.
#define OPEN_F_ZZ 0x80000       // the path is a zz list of texts
#define OPEN_F_1_6_7 0x10000
#define OPEN_F_1_8_2 0x100000
// Result of an empty zz list: nothing was sent.
#define OPEN_EMPTY_LIST 9

cli_file_ctx *cli_file_new(zvsd_cli_ctx *ctx, const char *path, uint32_t arg)
{
    cli_file_ctx *f = (cli_file_ctx *)os_zalloc(sizeof *f);
    if (!f)
        return nullptr;
    f->path = os_strdup(path);
    if (!f->path) {
        os_free(f);
        return nullptr;
    }
    f->type = ZVSD_HANDLE_FILE;
    f->ctx = ctx;
    f->arg = arg;
    f->read_timeout_first = ctx->windows;
    f->write_timeout_first = ctx->windows;
    return f;
}

static void file_free(cli_file_ctx *f)
{
    os_free(f->path);
    os_free(f);
}

cli_file_ctx *cli_file_opened(cli_file_ctx *f, int ret, uint64_t fd)
{
    zvsd_cli_ctx *ctx = f->ctx;
    if (ret == ZVSD_OK && mem_ptrvec_add(&ctx->files, f) != 0) {
        // The server holds a descriptor the client could not list: give it back.
        cli_close(ctx, fd);
        ret = ZVSD_ERR_MEM;
    }
    if (cli_done(ctx, ret) != 0) {
        file_free(f);
        return nullptr;
    }
    f->fd = fd;
    return f;
}

int cli_open(zvsd_cli_ctx *ctx, const char *path, int flags, uint64_t *fd)
{
    LOGV("%s mode=%d\n", (flags & OPEN_F_ZZ) ? "(list)" : path, flags);
    if (!(flags & OPEN_F_ZZ) && !cli_names_ok(ctx, path, nullptr))
        return ZVSD_ERR_RECORDED;
    int ret = cli_begin(ctx);
    if (ret != ZVSD_OK)
        return ret;
    if (flags & OPEN_F_ZZ) {
        char *rec = (char *)os_malloc(ZVSD_URL_SIZE);
        if (!rec)
            return ZVSD_ERR_MEM;
        if (str_escape_tab_zz_buf(path, 0, rec, ZVSD_URL_SIZE) != 0) {
            os_free(rec);
            cli_set_error(ctx, VERR_FILENAME_TOO_LONG, "path list too long");
            return ZVSD_ERR_RECORDED;
        }
        if (strcmp(rec, "\\0\\0") == 0) {
            os_free(rec);
            return OPEN_EMPTY_LIST;
        }
        // The list ends within the escaped record's bound: each of its texts
        // (file path, kind, attribute name) is a name of the volume.
        for (const char *t = path; *t; t += strlen(t) + 1) {
            if (!cli_names_ok(ctx, t, nullptr)) {
                os_free(rec);
                return ZVSD_ERR_RECORDED;
            }
        }
        ret = blobmsg_add_string(&ctx->req, "path", rec);
        os_free(rec);
    } else {
        ret = blobmsg_add_string(&ctx->req, "path", path);
    }
    if (ret != 0 || blobmsg_add_u64(&ctx->req, "mode", (uint64_t)(int64_t)flags) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[3];
    ret = cli_request(ctx, ZVSD_CMD_OPEN, sd_policy_fd, tb);
    if (ret == ZVSD_OK)
        *fd = blobmsg_get_u64(tb[2]);
    return ret;
}

cli_file_ctx *zvsd_cli_open(zvsd_cli_ctx *ctx, const char *path, int flags)
{
    PL_CHECK(ctx != NULL && path != NULL, nullptr);
    if (((uint32_t)flags & OPEN_F_1_6_7) && !cli_ver_gate(ctx, "1.6.7"))
        return nullptr;
    if (((uint32_t)flags & OPEN_F_1_8_2) && !cli_ver_gate(ctx, "1.8.2"))
        return nullptr;
    // A zz list is kept as its first text.
    cli_file_ctx *f = cli_file_new(ctx, path, (uint32_t)flags);
    if (!f) {
        zvsd_cli_set_last_error(ctx, ZVSD_ERR_MEM);
        return nullptr;
    }
    uint64_t fd = 0;
    const int ret = cli_open(ctx, path, flags, &fd);
    return cli_file_opened(f, ret, fd);
}
