// Reading remote directories: listing blocks (command 44 from servers 1.5.3
// on, else 42) of TAB-separated entry lines, decompressed into the
// directory's block and handed out entry by entry; positions through
// session control 10050.
#include <stdio.h>
#include <string.h>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_number.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_readdir"

#define NO_POS UINT32_MAX
// Longest name handed out: the kernel takes no longer one (NAME_MAX).
#define LISTING_NAME_MAX 255
// Skipped entries of one listing that are logged one by one.
#define LISTING_SKIPS_LOGGED 10

// Number fields of a line before the name: kind, mode, uid, gid (u32),
// atime, mtime, ctime, size (u64); the long form adds three nanosecond
// fields (u32) and nlink, dev, rdev, ino, blksize, blocks (u64).
static constexpr bool k_short_u32[8] = {true, true, true, true, false, false, false, false};
static constexpr bool k_long_u32[17] = {true, true, true, true, false, false, false, false, true,
                                        true, true, false, false, false, false, false, false};

// Decimal digits only, within the field's width.
static bool parse_num(const char *p, size_t n, bool u32, uint64_t *out)
{
    uint64_t v = 0;
    if (n > 20 || !str_dec_u64n(p, n, &v))
        return false;
    if (u32 && v > UINT32_MAX)
        return false;
    *out = v;
    return true;
}

int dir_info_parse(pl_dir_entry *e, int ext, const char *line)
{
    memset(e, 0, sizeof *e);
    const size_t nnum = ext ? 17 : 8;
    const bool *widths = ext ? k_long_u32 : k_short_u32;
    uint64_t v[17];
    const char *p = line;
    for (size_t i = 0; i < nnum; i++) {
        const char *tab = strchr(p, '\t');
        if (!tab || !parse_num(p, (size_t)(tab - p), widths[i], &v[i]))
            return -1;
        p = tab + 1;
    }
    // The name, then (optionally) the link target; nothing after it.
    const char *tab = strchr(p, '\t');
    const size_t nlen = tab ? (size_t)(tab - p) : strlen(p);
    const char *link = tab ? tab + 1 : "";
    const size_t llen = strlen(link);
    if (nlen == 0 || nlen >= sizeof e->name || llen >= sizeof e->link || strchr(link, '\t'))
        return -1;
    memcpy(e->name, p, nlen);
    e->name[nlen] = '\0';
    memcpy(e->link, link, llen + 1);
    pl_stat_rec *st = &e->st;
    st->kind = (uint32_t)v[0];
    st->mode = (uint32_t)v[1];
    st->uid = (uint32_t)v[2];
    st->gid = (uint32_t)v[3];
    st->atime.sec = (int64_t)v[4];
    st->mtime.sec = (int64_t)v[5];
    st->ctime.sec = (int64_t)v[6];
    st->size = v[7];
    if (ext) {
        st->atime.nsec = (uint32_t)v[8];
        st->mtime.nsec = (uint32_t)v[9];
        st->ctime.nsec = (uint32_t)v[10];
        st->nlink = v[11];
        st->dev = v[12];
        st->rdev = v[13];
        st->ino = v[14];
        st->blksize = (int64_t)v[15];
        st->blocks = v[16];
    }
    return 0;
}

// Fetches one listing block into d->block (block_size bytes of text); the
// reply's "len" must be the decompressed length and fit the block.
static int cli_readdir(zvsd_cli_ctx *ctx, cli_dir_ctx *d)
{
    const uint32_t cap = (uint32_t)ctx->block_size;
    if (cli_begin(ctx) != ZVSD_OK || blobmsg_add_u64(&ctx->req, "fd", d->fd) != 0 ||
        blobmsg_add_u32(&ctx->req, "len", cap) != 0)
        return ZVSD_ERR_MEM;
    blob_attr *tb[4];
    const int ret = cli_request(ctx, ctx->ext ? ZVSD_CMD_READDIR_EXT : ZVSD_CMD_READDIR, sd_policy_readdir, tb);
    if (ret != ZVSD_OK) {
        if (ret == ZVSD_ERR_SRV)
            LOGV("ctx->last_error=%d\n", ctx->srv_errno);
        else
            LOGD("client_recv_response ret=%d\n", ret);
        return ret;
    }
    const int32_t n = (int32_t)blobmsg_get_u32(tb[2]);
    if (n < 0 || (uint32_t)n > cap) {
        LOGE("readdir len=%d outside 0..%u\n", (int)n, cap);
        return ZVSD_ERR_DATA;
    }
    const int plen = (int)blobmsg_data_len(tb[3]);
    const int m = sdcomp_unpack(&ctx->comp, blobmsg_data(tb[3]), plen, d->block, (int)cap);
    if (m < 0) {
        LOGD("sdcomp_unpack pack_len=%d buf_len=%d ret=%d\n", plen, (int)cap, m);
        return ZVSD_ERR_UNPACK;
    }
    if (m != n) {
        LOGE("readdir len=%d but data unpacks to %d\n", (int)n, m);
        return ZVSD_ERR_DATA;
    }
    // The text ends where the data ends, whatever the server put there.
    d->block[m] = '\0';
    d->block_len = m;
    return ZVSD_OK;
}

static uint64_t (*s_listing_clock)(void);

void zvsd_cli_set_listing_clock(uint64_t (*now_ms)(void))
{
    s_listing_clock = now_ms;
}

static uint64_t listing_now(void)
{
    return s_listing_clock ? s_listing_clock() : os_mono_ms();
}

// Why an entry the line describes is not handed out, or NULL when it is.
// A name the kernel cannot take (empty, over NAME_MAX bytes, holding '/'),
// a second "." or "..", would fail the whole listing there.
static const char *entry_refused(cli_dir_ctx *d, const pl_dir_entry *e, size_t nlen)
{
    if (nlen > LISTING_NAME_MAX)
        return "a name of more than 255 bytes";
    if (memchr(e->name, '/', nlen))
        return "a name holding '/'";
    const bool dot = strcmp(e->name, ".") == 0;
    if (dot || strcmp(e->name, "..") == 0) {
        // The same line read again after a seek is still the first one.
        uint64_t *seen = dot ? &d->dot_pos : &d->dotdot_pos;
        if (*seen != UINT64_MAX && *seen != d->pos)
            return dot ? "a second \".\"" : "a second \"..\"";
        *seen = d->pos;
    }
    return nullptr;
}

// The next block of the listing into d->block, within the listing's bounds.
static int fetch_block(cli_dir_ctx *d)
{
    zvsd_cli_ctx *ctx = d->ctx;
    if (d->listed >= ZVSD_LISTING_MAX || d->waited_ms >= ZVSD_LISTING_MS) {
        cli_set_error(ctx, VERR_DEV_IO_ERROR, "listing without end: %s",
                      d->listed >= ZVSD_LISTING_MAX ? "more than 128 MiB of entries"
                                                    : "300 s spent waiting for its blocks");
        return ZVSD_ERR_RECORDED;
    }
    const uint64_t t0 = listing_now();
    const int ret = cli_readdir(ctx, d);
    const uint64_t t1 = listing_now();
    d->waited_ms += t1 > t0 ? t1 - t0 : 0;
    zvsd_cli_set_last_error(ctx, ret);
    if (ret != ZVSD_OK) {
        // The listing is lost with its position: the session counts as
        // disconnected, and the volume is reopened.
        cli_conn_drop(ctx, "listing block failed");
        return ret;
    }
    d->listed += (uint64_t)d->block_len;
    d->rpos = 0;
    return ZVSD_OK;
}

pl_dir_entry *zvsd_cli_readdir(cli_dir_ctx *d)
{
    PL_CHECK(d != NULL && d->type == ZVSD_HANDLE_DIR, nullptr);
    zvsd_cli_ctx *ctx = d->ctx;
    if (!d->block) {
        d->block = (char *)os_malloc((size_t)ctx->block_size + 1);
        if (!d->block) {
            zvsd_cli_set_last_error(ctx, ZVSD_ERR_MEM);
            return nullptr;
        }
    }
    for (;;) {
        if (d->rpos == NO_POS && fetch_block(d) != ZVSD_OK)
            return nullptr;
        char *text = d->block + d->rpos;
        const size_t avail = (size_t)d->block_len - d->rpos;
        char *nl = text[0] ? (char *)memchr(text, '\n', avail) : nullptr;
        if (!nl) {
            LOGE("error: info=[%s]\n", text);
            zvsd_cli_set_last_error(ctx, ZVSD_ERR_DATA);
            return nullptr;
        }
        if (nl == text) { // the empty line after the last entry
            zvsd_cli_set_last_error(ctx, ZVSD_OK);
            return nullptr;
        }
        *nl = '\0';
        const size_t llen = (size_t)(nl - text);
        const char *why = nullptr;
        if (strlen(text) != llen)
            why = "a NUL inside the line";
        else if (dir_info_parse(&d->entry, ctx->ext, text) != 0)
            why = "a line that does not parse";
        else
            why = entry_refused(d, &d->entry, strlen(d->entry.name));
        *nl = '\n'; // the block stays as it came (a seek reads it again)
        d->rpos = (uint32_t)(nl + 1 - d->block);
        if ((int32_t)d->rpos >= d->block_len || d->block[d->rpos] == '\0')
            d->rpos = NO_POS; // the next read fetches the next block
        const uint64_t at = d->pos++;
        if (why) {
            // One entry the client cannot take is left out; the listing and
            // the session go on. A server sending nothing else does not
            // flood the log.
            if (d->skipped < LISTING_SKIPS_LOGGED)
                LOGW("listing entry %llu of %zu bytes skipped: %s\n", (unsigned long long)at, llen, why);
            else if (d->skipped == LISTING_SKIPS_LOGGED)
                LOGW("listing entry %llu skipped: %s; further ones of this listing are not logged\n",
                     (unsigned long long)at, why);
            d->skipped++;
            continue;
        }
        pl_stat_rec *st = &d->entry.st;
        cli_stat_fill(st, ctx->ext);
        if (st->ino == 0)
            st->ino = cli_hash_ino(cli_name_hash(d->path_hash, d->entry.name, strlen(d->entry.name)));
        zvsd_cli_set_last_error(ctx, ZVSD_OK);
        return &d->entry;
    }
}

bool zvsd_cli_readdir_fetches(const cli_dir_ctx *d)
{
    return d && d->rpos == NO_POS;
}

uint64_t zvsd_cli_telldir(cli_dir_ctx *d)
{
    PL_CHECK(d != NULL, 0);
    return d->pos;
}

int zvsd_cli_seekdir(cli_dir_ctx *d, uint64_t pos)
{
    PL_CHECK(d != NULL && d->type == ZVSD_HANDLE_DIR, -1);
    char text[32];
    snprintf(text, sizeof text, "%llu", (unsigned long long)pos);
    if (zvsd_cli_ioctl2(d, ZVSD_IOCTL2_SEEKDIR, text, strlen(text) + 1, nullptr, 0, nullptr) != 0)
        return -1;
    d->pos = pos;
    d->rpos = NO_POS;
    if (pos == 0) { // a rewind starts the listing anew, bounds included
        d->listed = d->waited_ms = 0;
    }
    return 0;
}
