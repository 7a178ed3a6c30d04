// Received "bsv" datagrams: the packet reader and the session reader never
// read outside the datagram (a heap copy of exactly its size), a session's
// host name and data lie inside it, and a session packet built around any
// record reads back to that record.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_quiet.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"

static bsv_value_t *session_layout()
{
    static bsv_value_t *l = bsv_type_open_value(BSV_TYPE_SESSION);
    return l;
}

static void read_packet(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> pkt(data, data + size);
    int type = bsv_parse_net_type(pkt.data(), (int)pkt.size());
    if (type < 0)
        return;
    bsv_net_session s;
    if (bsv_net_session_parse(pkt.data(), (int)pkt.size(), session_layout(), &s) != 0)
        return;
    const uint8_t *begin = pkt.data(), *end = pkt.data() + pkt.size();
    size_t hl = strlen(s.hostname);
    if ((const uint8_t *)s.hostname < begin || (const uint8_t *)s.hostname + hl >= end)
        abort();
    if (s.data < begin || s.data_len < 0 || s.data + s.data_len > end)
        abort();
}

static void round_trip(const uint8_t *data, size_t size)
{
    uint8_t pkt[BSV_NET_MAX];
    bsv_net_set_scramble(size & 1);
    int n = bsv_net_session_pack(pkt, 0, data, (int)size);
    if (n < 0)
        abort(); // every record fits once cut
    std::vector<uint8_t> copy(pkt, pkt + n);
    if (bsv_parse_net_type(copy.data(), n) != BSV_TYPE_SESSION)
        abort();
    bsv_net_session s;
    if (bsv_net_session_parse(copy.data(), n, session_layout(), &s) != 0)
        abort();
    size_t kept = (size_t)s.data_len;
    if (kept > size || (kept == size ? memcmp(s.data, data, size) != 0
                                     : kept == 0 || memcmp(s.data, data, kept - 1) != 0 || s.data[kept - 1] != 0))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    read_packet(data, size);
    round_trip(data, size);
    return 0;
}
