// Lines read from a connection: whatever bytes come, net_gets and
// net_gets0 stay inside the caller's buffer, terminate the text, take out
// every CR, never answer a length the text does not have, and come to an
// end of the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_quiet.h"
#include "libnet/net_sock.h"
#include "libpal/comm/err_info.h"

static void read_lines(const uint8_t *data, size_t size, size_t cap, bool nul_only)
{
    net_conn nc = {};
    err_info e = {};
    if (net_open3(&nc, "net://mem", nullptr, &e) != 0)
        return;
    nc.read_timeout = 60000;
    if (size && net_write(&nc, data, size) != (ssize_t)size)
        abort();
    // Exactly cap bytes, so that the sanitizers see a write past them.
    std::vector<char> buf(cap);
    size_t calls = 0;
    for (;;) {
        int r = nul_only ? net_gets0(&nc, buf.data(), cap) : net_gets(&nc, buf.data(), cap);
        if (r == 0)
            break;
        // Every call takes at least one byte: the input comes to an end.
        if (++calls > size + 1)
            abort();
        const size_t len = strnlen(buf.data(), cap);
        if (len == cap)
            abort(); // not terminated
        if (r < 0) {
            if (r != -1)
                abort();
            continue;
        }
        if (memchr(buf.data(), '\r', len) || (!nul_only && memchr(buf.data(), '\n', len)))
            abort();
        if (!(static_cast<size_t>(r) == len || (r == 1 && len == 0)))
            abort();
    }
    net_close(&nc);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size == 0)
        return 0;
    const size_t cap = 1 + data[0] % 64;
    read_lines(data + 1, size - 1, cap, false);
    read_lines(data + 1, size - 1, cap, true);
    return 0;
}
