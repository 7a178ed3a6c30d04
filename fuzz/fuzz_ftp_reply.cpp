// Replies of an FTP control connection: whatever bytes a server sends, in
// whatever pieces, ftp_reply answers a reply code (100..599) with the line
// that ended the reply beginning with it, or 0 / -1 / -2; the lines it
// reads hold no CR, LF or NUL and fit their buffer; the input comes to an
// end.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "fuzz_quiet.h"
#include "libnet/net_sock.h"
#include "libpal/comm/err_info.h"
#include "libvfs/ftp/ftp_proto.h"
#include "libvfs/ftp/vfs_ftp.h"

// The line reader alone, fed in pieces of `piece` bytes.
static void lines_in_pieces(const uint8_t *data, size_t size, size_t piece, size_t cap)
{
    auto lr = std::make_unique<ftp_lines>();
    *lr = ftp_lines{};
    std::unique_ptr<char[]> out(new char[cap]);
    size_t fed = 0, calls = 0;
    for (;;) {
        const bool at_end = fed == size;
        const int r = ftp_lines_take(lr.get(), out.get(), cap, at_end);
        if (++calls > 4 * size + 16)
            abort();  // no progress
        if (r >= 0) {
            const size_t len = strnlen(out.get(), cap);
            if (len != static_cast<size_t>(r) || memchr(out.get(), '\r', len) || memchr(out.get(), '\n', len))
                abort();
        } else if (r == FTP_LINE_MORE) {
            if (at_end)
                break;
            const size_t n = piece < size - fed ? piece : size - fed;
            fed += ftp_lines_feed(lr.get(), data + fed, n);
        } else if (r != FTP_LINE_LONG) {
            abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size < 1)
        return 0;
    lines_in_pieces(data + 1, size - 1, 1 + data[0] % 61, 2 + data[0] * 31u);
    // The whole reply reader over a memory connection.
    auto c = std::make_unique<ftp_ctl>();
    memset(c.get(), 0, sizeof(ftp_ctl));
    err_info e = {};
    if (net_open3(&c->conn, "net://mem", nullptr, &e) != 0)
        return 0;
    c->conn.read_timeout = 60000;
    if (size > 1 && net_write(&c->conn, data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        abort();
    for (size_t replies = 0;; replies++) {
        if (replies > size + 1)
            abort();
        const int code = ftp_reply(c.get(), nullptr);
        if (code <= 0) {
            if (code < -2 || !c->broken)
                abort();
            break;
        }
        if (code < 100 || code > 599)
            abort();
        if (c->last[0] - '0' != code / 100 || c->last[1] - '0' != code / 10 % 10 || c->last[2] - '0' != code % 10 ||
            c->last[3] == '-')
            abort();
    }
    net_close(&c->conn);
    return 0;
}
