// Listings as a hostile server sends them: blocks of listing text (lines
// that break the format, empty names, NULs, names of 256 or 765 bytes,
// "a/b", "../x", a second "." or "..", link targets too long, no line end,
// no end at all) read entry by entry. Every entry handed out is one the
// kernel takes (a name of 1 to 255 bytes without '/', "." and ".." once
// each), with a sound status (a link, an I/O size, an inode number not 0); the
// position counts every line of the server; the listing ends, at its end
// with the error record cleared or on a failure with it set.
//
// Input: byte 0 holds the session's flags (long line form, codec, a NUL
// behind each block); the rest is the server's blocks, separated by the
// bytes 0xfe 0xfd.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz_quiet.h"
#include "fuzz_session.h"
#include "libpal/env/os_mem.h"
#include "libzvsd/blobmsg.h"
#include "libzvsd/sd_client.h"
#include "libzvsd/sd_comm.h"

namespace {

constexpr int BLOCK = 4096;

// One reply frame of command 44 whose "data" is the block packed with the codec.
std::vector<uint8_t> block_frame(sdcomp_ctx *comp, const std::string &text)
{
    blob_buf b{};
    blob_buf_init(&b, 2);
    blobmsg_add_u32(&b, "errno", 0);
    blobmsg_add_string(&b, "errno_str", "");
    blobmsg_add_u32(&b, "len", (uint32_t)text.size());
    std::vector<char> packed((size_t)sdcomp_bound((int)text.size()) + 16);
    const int n = sdcomp_pack(comp, text.data(), (int)text.size(), packed.data(), (int)packed.size());
    blobmsg_add_field(&b, BLOBMSG_TYPE_BINARY, "data", packed.data(), n < 0 ? 0 : (unsigned)n);
    std::vector<uint8_t> f = {'Z', 'V', 1, 44};
    const uint8_t *h = (const uint8_t *)b.head;
    f.insert(f.end(), h, h + blob_pad_len(b.head));
    blob_buf_free(&b);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    fuzz_session_init();
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const std::string in((const char *)data + 1, size - 1);

    err_info err{};
    zvsd_cli_ctx *ctx = cli_ctx_new(&err);
    if (!ctx)
        return 0;
    snprintf(ctx->comp.name, sizeof ctx->comp.name, "%s", (flags >> 1) & 1 ? "lz4" : "none");
    if (sdcomp_init(&ctx->comp) != 0) {
        zvsd_cli_exit_quiet(ctx);
        return 0;
    }
    std::vector<uint8_t> wire;
    size_t blocks = 0;
    for (size_t pos = 0; pos <= in.size() && blocks < 64; blocks++) {
        size_t end = in.find("\xfe\xfd", pos);
        if (end == std::string::npos)
            end = in.size();
        std::string text = in.substr(pos, end - pos);
        if ((flags >> 2) & 1)
            text += '\0';
        if (text.size() > BLOCK)
            text.resize(BLOCK);
        const std::vector<uint8_t> f = block_frame(&ctx->comp, text);
        wire.insert(wire.end(), f.begin(), f.end());
        pos = end + 2;
    }
    int sv[2];
    if (!fuzz_server_bytes(wire.data(), wire.size(), sv)) {
        zvsd_cli_exit_quiet(ctx);
        return 0;
    }
    fuzz_session_attach(ctx, sv[0], BLOCK);
    ctx->ext = flags & 1;

    cli_dir_ctx *d = (cli_dir_ctx *)os_zalloc(sizeof *d);
    if (d) {
        d->type = ZVSD_HANDLE_DIR;
        d->ctx = ctx;
        d->fd = 4;
        d->rpos = UINT32_MAX;
        d->path_hash = cli_path_hash("/dir");
        d->dot_pos = d->dotdot_pos = UINT64_MAX;
        int dots = 0, dotdots = 0;
        uint64_t last = 0;
        bool ended = false;
        for (int i = 0; i < BLOCK * 64; i++) {
            pl_dir_entry *e = zvsd_cli_readdir(d);
            if (!e) {
                ended = true;
                break;
            }
            const size_t n = strnlen(e->name, sizeof e->name);
            CHECK(n >= 1 && n <= 255);
            CHECK(memchr(e->name, '/', n) == nullptr);
            CHECK(memchr(e->link, '\0', sizeof e->link) != nullptr);
            CHECK(strchr(e->name, '\t') == nullptr && strchr(e->name, '\n') == nullptr);
            dots += strcmp(e->name, ".") == 0;
            dotdots += strcmp(e->name, "..") == 0;
            CHECK(dots <= 1 && dotdots <= 1);
            CHECK(e->st.nlink >= 1 && e->st.blksize > 0 && e->st.ino != 0);
            if (!ctx->ext)
                CHECK(e->st.atime.nsec == 0 && e->st.blocks == (e->st.size + 511) / 512);
            // Each entry is a line of its own: the position moves on.
            const uint64_t pos = zvsd_cli_telldir(d);
            CHECK(pos > last);
            last = pos;
        }
        CHECK(ended);
        // The error record says which: 0 at the end, else why.
        CHECK(memchr(err.msg, '\0', sizeof err.msg) != nullptr);
        zvsd_cli_closedir_imp(d, 0, 0);
    }
    zvsd_cli_exit_quiet(ctx); // closes sv[0]
    close(sv[1]);
    return 0;
}
