// Reply frames from a peer read by the client over a memory connection: the
// receive either fails with a transport result (and closes the connection)
// or holds exactly one whole frame's root attribute; the reply check of any
// policy then reads nothing outside it. Several frames may follow each other.
#include <stdint.h>
#include <stdlib.h>

#include "fuzz_pal.h"
#include "fuzz_quiet.h"
#include "libpal/env/os_mem.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    static bool once = (fuzz_pal_init(), zvsd_cli_init(), true);
    (void)once;
    if (size < 1)
        return 0;
    static const int rows = [] {
        int n = 0;
        while (sd_reply_policies[n].name)
            n++;
        return n;
    }();
    const uint8_t mode = data[0];
    data++;
    size--;
    zvsd_cli_ctx *ctx = (zvsd_cli_ctx *)os_zalloc(sizeof *ctx);
    err_info err{};
    ctx->err = &err;
    ctx->auto_reconnect = mode & 1;
    if (net_open3(&ctx->conn, "net://mem", nullptr, &err) == 0) {
        if (size)
            net_write(&ctx->conn, data, size);
        size_t consumed = 0;
        for (int i = 0; i < 8; i++) {
            int len = -1;
            const int ret = client_recv_response(ctx, &len);
            if (ret < 0 || ret > ZVSD_ERR_LEN)
                abort();
            if (ret != ZVSD_OK) {
                if (cli_conn_open(ctx))
                    abort(); // a stream out of step is never read again
                break;
            }
            consumed += 4 + (size_t)len;
            if (len < 4 || len + 4 > ctx->resp_cap || consumed > size)
                abort();
            const sd_policy_row &row = sd_reply_policies[(mode >> 1) % rows];
            blob_attr *tb[SD_POLICY_STAT_LONG];
            const int chk = cli_reply_check(ctx, row.policy, row.count, tb, len);
            if (chk != ZVSD_OK && chk != ZVSD_ERR_DATA && chk != ZVSD_ERR_SRV)
                abort();
            if (chk == ZVSD_ERR_DATA) {
                if (cli_conn_open(ctx))
                    abort();
                break;
            }
        }
        zvsd_cli_set_last_error(ctx, ZVSD_ERR_SRV);
    }
    net_close(&ctx->conn);
    os_free(ctx->resp);
    blob_buf_free(&ctx->req);
    os_free(ctx);
    return 0;
}
