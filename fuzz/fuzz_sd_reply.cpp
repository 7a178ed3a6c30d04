// Arbitrary reply frames to every command of the session, and arbitrary
// listing lines to the listing parser. The replies wait in a socket pair
// (the client's requests go the other way and are never read); the command
// either fails with a recorded error or succeeds with counts, lengths and
// texts inside what it asked for and what its buffers hold.
//
// Input: byte 0 picks the command, byte 1 the session's flags (long status
// form, offsets, codec, Windows, protocol byte), byte 2 a size; the rest is
// what the server sends.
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
#include "libzvsd/sd_client.h"
#include "libzvsd/sd_comm.h"

namespace {

constexpr int BLOCK = 4096;

// A text of at most size bytes ends inside them.
void check_text(const char *s, size_t size)
{
    CHECK(memchr(s, '\0', size) != nullptr);
}

void run_listing_line(const uint8_t *data, size_t size, int ext)
{
    std::string line((const char *)data, size);
    line = line.c_str(); // a line never holds a NUL
    pl_dir_entry e;
    memset(&e, 0x5a, sizeof e);
    if (dir_info_parse(&e, ext, line.c_str()) == 0) {
        check_text(e.name, sizeof e.name);
        check_text(e.link, sizeof e.link);
        CHECK(e.name[0] != '\0');
        CHECK(strchr(e.name, '\t') == nullptr && strchr(e.link, '\t') == nullptr);
        CHECK(e.xattr == nullptr);
        if (!ext)
            CHECK(e.st.nlink == 0 && e.st.atime.nsec == 0);
    }
}

void run_command(zvsd_cli_ctx *ctx, int which, size_t n)
{
    cli_file_ctx *f = cli_file_new(ctx, "/f", 4);
    if (!f)
        return;
    f->fd = 3;
    const size_t len = n % (3 * BLOCK + 1);
    switch (which) {
    case 0: {
        std::vector<char> buf(len);
        const int r = zvsd_cli_pread(f, buf.data(), len, (n & 1) ? ZVSD_OFF_CUR : 5);
        CHECK(r >= -1 && (r < 0 || (size_t)r <= len));
        break;
    }
    case 1: {
        std::vector<char> buf(len, 'w');
        const int r = zvsd_cli_pwrite(f, buf.data(), len, (n & 1) ? ZVSD_OFF_CUR : 5);
        CHECK(r >= -1 && (r < 0 || (size_t)r <= len));
        break;
    }
    case 2: {
        std::vector<char> buf(len + 1);
        uint32_t un = 0, pk = 0;
        if (zvsd_cli_pread_raw(f, buf.data(), len + 1, &un, &pk, 0) == 0)
            CHECK(un <= len + 1 && pk <= len + 1);
        break;
    }
    case 3: {
        pl_stat_rec st;
        zvsd_cli_stat(ctx, "/f", &st);
        zvsd_cli_lstat(ctx, "/f", &st);
        zvsd_cli_fstat(f, &st);
        break;
    }
    case 4: {
        os_volume_info info;
        if (zvsd_cli_statfs(ctx, "/", &info) == 0) {
            check_text(info.type, sizeof info.type);
            check_text(info.label, sizeof info.label);
        }
        pl_statfs_rec rec;
        zvsd_cli_statvfs(ctx, "/", &rec);
        break;
    }
    case 5: {
        cli_dir_ctx *d = (cli_dir_ctx *)os_zalloc(sizeof *d);
        if (!d)
            break;
        d->type = ZVSD_HANDLE_DIR;
        d->ctx = ctx;
        d->fd = 4;
        d->rpos = UINT32_MAX;
        d->dot_pos = d->dotdot_pos = UINT64_MAX;
        uint64_t last = 0;
        for (int i = 0; i < 2000; i++) {
            pl_dir_entry *e = zvsd_cli_readdir(d);
            if (!e)
                break;
            check_text(e->name, sizeof e->name);
            check_text(e->link, sizeof e->link);
            // Lines left out count too: the position is the server's.
            CHECK(zvsd_cli_telldir(d) > last);
            last = zvsd_cli_telldir(d);
        }
        zvsd_cli_closedir_imp(d, 0, 0);
        break;
    }
    case 6: {
        const size_t size = n % 64;
        std::vector<char> buf(size);
        const int r = zvsd_cli_getxattr(ctx, "/f", "user.a", size ? buf.data() : nullptr, size);
        CHECK(r >= -1 && (r <= 0 || size == 0 || (size_t)r <= size));
        const int l = zvsd_cli_listxattr(ctx, "/f", size ? buf.data() : nullptr, size);
        CHECK(l >= -1 && (l <= 0 || size == 0 || (size_t)l <= size));
        break;
    }
    case 7: {
        const size_t size = 1 + n % 32;
        std::vector<char> buf(size);
        const int r = zvsd_cli_readlink(ctx, "/l", buf.data(), size);
        if (r >= 0)
            CHECK((size_t)r < size && buf[(size_t)r] == '\0');
        char dir[16] = "/";
        zvsd_cli_chdir_mt(ctx, dir, sizeof dir, "x");
        check_text(dir, sizeof dir);
        zvsd_cli_realpath_mt(ctx, "/", "x", dir, sizeof dir);
        check_text(dir, sizeof dir);
        uint32_t prev;
        zvsd_cli_umask(ctx, 022, &prev);
        break;
    }
    case 8: {
        const int r = zvsd_cli_pwritex(f, 0, (uint32_t)len, 0);
        CHECK(r >= -1 && (r < 0 || (size_t)r <= len));
        uint64_t lim;
        zvsd_cli_ioctl2_10110(f, &lim);
        int allow;
        zvsd_cli_allow_set_readonly(ctx, &allow);
        break;
    }
    case 9: {
        const size_t size = 1 + n % 32;
        std::vector<char> buf(size);
        size_t got = 0;
        if (zvsd_cli_ioctl2(ctx, 10114, "q", 2, buf.data(), size, &got) == 0) {
            CHECK(got <= size);
            if (got < size)
                CHECK(buf[got] == '\0');
        }
        zvsd_cli_disk_scan(ctx, buf.data(), size);
        check_text(buf.data(), size);
        break;
    }
    case 10: {
        zvsd_cli_lseek(f, 0, (int)(n % 3));
        zvsd_cli_ftruncate(f, 1);
        zvsd_sector_rec rec;
        if (zvsd_cli_ioctl(f, ZVSD_IOCTL_SECTOR, &rec, sizeof rec) == 0)
            check_text(rec.info, sizeof rec.info);
        break;
    }
    case 11: {
        cli_file_ctx *o = zvsd_cli_open(ctx, "/f", 1);
        if (o)
            zvsd_cli_close(o);
        cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
        if (d)
            zvsd_cli_closedir(d);
        break;
    }
    case 12: {
        const size_t size = 1 + n % 64;
        std::vector<char> buf(size);
        if (zvsd_cli_get_info(ctx, buf.data(), size) == 0)
            check_text(buf.data(), size);
        if (zvsd_cli_lsblk(ctx, buf.data(), size) == 0)
            check_text(buf.data(), size);
        break;
    }
    default:
        cli_init(ctx, "u", "p");
        break;
    }
    zvsd_cli_close_imp(f, 0, 0);
    // Whatever happened, the record holds a terminated text.
    check_text(ctx->err->msg, sizeof ctx->err->msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    fuzz_session_init();
    if (size < 3)
        return 0;
    const int which = data[0] % 16;
    const uint8_t flags = data[1];
    const size_t n = data[2] * 67u;
    data += 3;
    size -= 3;
    if (which == 15) {
        run_listing_line(data, size, flags & 1);
        return 0;
    }
    int sv[2];
    if (!fuzz_server_bytes(data, size, sv))
        return 0;

    err_info err{};
    zvsd_cli_ctx *ctx = cli_ctx_new(&err);
    if (ctx) {
        fuzz_session_attach(ctx, sv[0], BLOCK);
        ctx->ext = flags & 1;
        ctx->v164 = (flags >> 1) & 1;
        ctx->windows = (flags >> 3) & 1;
        ctx->proto = (flags >> 4) & 1 ? 1 : 0;
        snprintf(ctx->ver, sizeof ctx->ver, "%s", (flags >> 5) & 1 ? "1.8.2" : "1.6.1");
        snprintf(ctx->comp.name, sizeof ctx->comp.name, "%s", (flags >> 2) & 1 ? "lz4" : "none");
        if (sdcomp_init(&ctx->comp) == 0)
            run_command(ctx, which, n);
        zvsd_cli_exit_quiet(ctx); // closes sv[0]
    } else {
        close(sv[0]);
    }
    close(sv[1]);
    return 0;
}
