// Reply bodies from a peer indexed by every reply policy of the client:
// whatever the bytes, a parse hands out only fields that lie wholly inside
// the body, carry the row's name and type, and whose values keep their
// type's rules; the reply check answers 0 only with errno and its text
// present. The body sits in a block of exactly its size, so that the
// sanitizers see any read past it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_quiet.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

static volatile uint8_t g_sink;

static void check_slot(const blobmsg_policy &row, const blob_attr *a, const uint8_t *data, size_t len)
{
    const uint8_t *p = (const uint8_t *)a;
    if (p < data || p + 4 > data + len || p + blob_raw_len(a) > data + len || blob_raw_len(a) < 4)
        abort();
    if (!blobmsg_check_attr(a, true) || strcmp(blobmsg_name(a), row.name) != 0)
        abort();
    if (row.type != BLOBMSG_TYPE_UNSPEC && blob_id(a) != row.type)
        abort();
    const uint8_t *v = (const uint8_t *)blobmsg_data(a);
    const uint32_t n = blobmsg_data_len(a);
    if (v < p + 4 || v + n > p + blob_raw_len(a))
        abort();
    switch (blob_id(a)) {
    case BLOBMSG_TYPE_STRING:
        if (n < 1 || v[n - 1] != 0)
            abort();
        break;
    case BLOBMSG_TYPE_INT32:
        if (n != 4)
            abort();
        break;
    case BLOBMSG_TYPE_INT64:
        if (n != 8)
            abort();
        break;
    default:
        break;
    }
    uint8_t x = 0; // every value byte is read: a byte outside the body would show
    for (uint32_t i = 0; i < n; i++)
        x ^= v[i];
    g_sink = x;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    std::vector<uint8_t> body(data, data + size);
    for (const sd_policy_row *r = sd_reply_policies; r->name; r++) {
        blob_attr *tb[SD_POLICY_STAT_LONG];
        const int ret = blobmsg_parse(r->policy, r->count, tb, body.data(), (unsigned)body.size());
        for (int i = 0; i < r->count; i++)
            if (tb[i])
                check_slot(r->policy[i], tb[i], body.data(), body.size());
        if (ret == 0 && cli_blobmsg_parse(r->policy, r->count, tb, body.data(), (unsigned)body.size()) == 0) {
            if (!tb[SD_SLOT_ERRNO] || !tb[SD_SLOT_ERRNO_STR])
                abort();
            if (blobmsg_get_u32(tb[SD_SLOT_ERRNO]) == 0)
                for (int i = 0; i < r->count; i++)
                    if (!tb[i])
                        abort();
        }
    }
    return 0;
}
