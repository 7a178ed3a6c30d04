// Status replies shared by the path and file status commands (6/7, 28,
// 21/26): receive, check against 19 rows (servers from 1.5.3) or 10, fill
// the portable stat record. What a server before 1.5.3 does not send (and a
// later one leaves 0) gets sound values, never what the record held.
#include <string.h>

#include "libpal/hash/crc.h"
#include "libpal/os/os_assert.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_stat_comm"

uint64_t cli_name_hash(uint64_t h, const char *name, size_t len)
{
    if (len == 0 || (len == 1 && name[0] == '.'))
        return h;
    return hash_crc64(name, len, hash_crc64("/", 1, h));
}

uint64_t cli_path_hash(const char *path)
{
    uint64_t h = 0;
    for (const char *p = path; *p;) {
        const char *e = strchr(p, '/');
        const size_t n = e ? (size_t)(e - p) : strlen(p);
        h = cli_name_hash(h, p, n);
        p += n;
        if (*p)
            p++;
    }
    return h;
}

uint64_t cli_hash_ino(uint64_t h)
{
    h >>= 1;
    return h < 2 ? h + 2 : h;
}

void cli_stat_fill(pl_stat_rec *st, bool ext)
{
    if (!ext) {
        st->atime.nsec = st->mtime.nsec = st->ctime.nsec = 0;
        st->dev = st->rdev = 0;
        st->nlink = 0;
        st->blksize = 0;
        st->blocks = (st->size + 511) / 512;
        st->ino = 0;
    }
    if (st->nlink == 0)
        st->nlink = 1;
    if (st->blksize <= 0)
        st->blksize = 4096;
}

int cli_stat_get(zvsd_cli_ctx *ctx, pl_stat_rec *st, const char *path)
{
    int len = 0;
    int ret = client_recv_response(ctx, &len);
    if (ret != ZVSD_OK) {
        LOGD("client_recv_response ret=%d\n", ret);
        return ret;
    }
    blob_attr *tb[SD_POLICY_STAT_LONG];
    const int rows = ctx->ext ? SD_POLICY_STAT_LONG : SD_POLICY_STAT_SHORT;
    ret = cli_reply_check(ctx, sd_policy_stat, rows, tb, len);
    if (ret != ZVSD_OK) {
        if (ret == ZVSD_ERR_DATA)
            LOGE("cli_blobmsg_parse ret=%d\n", ret);
        return ret;
    }
    auto u32 = [&](int i) { return blobmsg_get_u32(tb[i]); };
    auto u64 = [&](int i) { return blobmsg_get_u64(tb[i]); };
    st->kind = u32(2);
    st->mode = u32(3);
    st->uid = u32(4);
    st->gid = u32(5);
    st->size = u64(6);
    st->atime.sec = (int64_t)u64(7);
    st->mtime.sec = (int64_t)u64(8);
    st->ctime.sec = (int64_t)u64(9);
    if (ctx->ext) {
        st->atime.nsec = u32(10);
        st->mtime.nsec = u32(11);
        st->ctime.nsec = u32(12);
        st->nlink = u64(13);
        st->dev = u64(14);
        st->rdev = u64(15);
        st->ino = u64(16);
        st->blksize = (int64_t)u64(17);
        st->blocks = u64(18);
    }
    cli_stat_fill(st, ctx->ext);
    if (st->ino == 0)
        st->ino = cli_hash_ino(cli_path_hash(path ? path : ""));
    return ZVSD_OK;
}

// Sends the request in the buffer as `cmd` and reads the stat reply.
static int stat_request(zvsd_cli_ctx *ctx, zvsd_cmd cmd, pl_stat_rec *st, const char *path)
{
    const int ret = zvsd_send_request(ctx, cmd, ctx->req.head, (int)blob_pad_len(ctx->req.head));
    return ret != ZVSD_OK ? ret : cli_stat_get(ctx, st, path);
}

static int path_stat(zvsd_cli_ctx *ctx, zvsd_cmd cmd, const char *path, pl_stat_rec *st)
{
    if (!cli_names_ok(ctx, path, nullptr))
        return ZVSD_ERR_RECORDED;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_string(&ctx->req, "path", path) != 0)
        return ZVSD_ERR_MEM;
    return stat_request(ctx, cmd, st, path);
}

int cli_fstat(zvsd_cli_ctx *ctx, uint64_t fd, const char *path, pl_stat_rec *st)
{
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", fd) != 0)
        return ZVSD_ERR_MEM;
    return stat_request(ctx, ctx->ext ? ZVSD_CMD_FSTAT_EXT : ZVSD_CMD_FSTAT, st, path);
}

int zvsd_cli_stat(zvsd_cli_ctx *ctx, const char *path, pl_stat_rec *st)
{
    PL_CHECK(ctx != NULL && path != NULL && st != NULL, -1);
    return cli_done(ctx, path_stat(ctx, ctx->ext ? ZVSD_CMD_STAT_EXT : ZVSD_CMD_STAT, path, st));
}

int zvsd_cli_lstat(zvsd_cli_ctx *ctx, const char *path, pl_stat_rec *st)
{
    PL_CHECK(ctx != NULL && path != NULL && st != NULL, -1);
    return cli_done(ctx, path_stat(ctx, ZVSD_CMD_LSTAT, path, st));
}

int zvsd_cli_fstat(cli_file_ctx *f, pl_stat_rec *st)
{
    PL_CHECK(f != NULL && st != NULL, -1);
    return zvsd_cli_ioctl(f, ZVSD_IOCTL_FSTAT, st, sizeof *st);
}
