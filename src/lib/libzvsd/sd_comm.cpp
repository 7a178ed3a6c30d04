#include "libzvsd/sd_comm.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_comm"

static bool s_inited;
// The recovery's pause for the old context to end its command.
static uint32_t s_fix_pause_ms = 1000;

void zvsd_cli_set_fix_pause_ms(uint32_t ms)
{
    s_fix_pause_ms = ms;
}

// Bytes kept free before every request body that cli_begin starts (the
// frame's first four), and the size up to which another frame is copied to
// go out in one write.
#define ZVSD_FRAME_LEAD 4
#define ZVSD_SMALL_FRAME 2048

int zvsd_cli_init(void)
{
    if (s_inited)
        return 0;
    zcomp_lib_init();
    s_inited = true; // the reply policies are constant tables (sd_policy.cpp)
    return 0;
}

void zvsd_cli_deinit(void)
{
    s_inited = false;
}

const char *zvsd_cli_err_str(int ret)
{
    static constexpr const char *names[] = {
        "ok",           "net error",         "net data error",    "timeout error", "zvsd srv error",
        "memory error", "user stop error",   "unpack data error", "data len error",
    };
    if (ret < 0 || ret >= (int)(sizeof names / sizeof names[0]))
        return "unkown error";
    return names[ret];
}

void zvsd_cli_set_last_error(zvsd_cli_ctx *ctx, int ret)
{
    const int eno = errno;
    err_info *e = ctx->err;
    switch (ret) {
    case ZVSD_OK:
        ERR_SET(e, 0, "%s", "");
        break;
    case ZVSD_ERR_NET:
        if (eno == 0) {
            ERR_SET(e, VERR_NET_IO_ERROR, "%s", "read data net error");
        } else if (eno < 0) {
            // A cancelled wait leaves a status code, not an errno
            // (NET_ERRNO_CANCELLED).
            ERR_SET(e, eno, "%s", verr2str(eno));
        } else {
            char text[256];
            ERR_SET(e, os_verr_get(eno), "%s", os_strerror(eno, text, sizeof text));
        }
        break;
    case ZVSD_ERR_DATA:
        ERR_SET(e, VERR_NET_PROTOCOL_ERROR, "%s", "read data content error");
        break;
    case ZVSD_ERR_TIMEOUT:
    case ZVSD_ERR_LEN:
        ERR_SET(e, VERR_TIMEOUT, "%s", "read data timeout");
        break;
    case ZVSD_ERR_SRV:
        ERR_SET(e, ctx->srv_errno, "%s", ctx->srv_errstr);
        break;
    case ZVSD_ERR_MEM:
        ERR_SET(e, VERR_NO_MEMORY, "%s", "memory allocation failed");
        break;
    case ZVSD_ERR_UNPACK:
        // Damaged data, not a broken connection: the whole reply was read and
        // the stream is in step. The file system answers EIO.
        ERR_SET(e, VERR_DEV_IO_ERROR, "%s", zvsd_cli_err_str(ret));
        break;
    default:
        ERR_SET(e, VERR_GENERAL_FAILURE, "unkown error=%d", ret);
        break;
    }
    errno = eno;
}

// The statuses first..last; the first row that holds a status decides, so
// the statuses of a lost connection come before the wider rows.
struct status_row {
    int first;
    int last;
    int eno; // ENO_SERVER: the status is the server's own errno
    bool lost;
};
#define ENO_SERVER (-1)

static constexpr status_row k_status_rows[] = {
    // Result 2: the stream is out of step (its connection is closed).
    {VERR_NET_PROTOCOL_ERROR, VERR_NET_PROTOCOL_ERROR, EIO, true},
    // Results 3 and 8, and every command after a failed recovery.
    {VERR_TIMEOUT, VERR_TIMEOUT, EIO, true},
    // Result 1 without an errno, or with one of a broken connection.
    {VERR_NET_IO_ERROR, VERR_NET_IO_ERROR, EIO, true},
    {VERR_NET_CONNECTION_ABORTED, VERR_NET_CONNECTION_ABORTED, EIO, true},
    {VERR_NET_CONNECTION_RESET_BY_PEER, VERR_NET_CONNECTION_RESET_BY_PEER, EIO, true},
    // An answer larger than the caller's buffer.
    {VERR_BUFFER_OVERFLOW, VERR_BUFFER_OVERFLOW, ERANGE, false},
    // Any other network failure.
    {VERR_NET_INCOMPLETE_TX_PACKET, VERR_NET_IO_ERROR, EIO, false},
    // A refusal of the server carries its errno; one no kernel knows is EIO.
    {1, 4095, ENO_SERVER, false},
    {4096, INT_MAX, EIO, false},
};

zvsd_status_verdict zvsd_cli_status_verdict(int status)
{
    for (const status_row &r : k_status_rows) {
        if (status >= r.first && status <= r.last)
            return {r.eno == ENO_SERVER ? status : r.eno, r.lost};
    }
    return {0, false};
}

int zvsd_cli_set_state(zvsd_cli_ctx *ctx, int state)
{
    ctx->state = state;
    return 0;
}

bool cli_conn_open(const zvsd_cli_ctx *ctx)
{
    switch (ctx->conn.type) {
    case NET_SOCK_TYPE:
    case NET_SOCK2_TYPE:
    case NET_MEM_TYPE:
        return ctx->conn.handle != 0;
    default:
        return true;
    }
}

bool cli_cancelled(const zvsd_cli_ctx *ctx)
{
    const net_abort_hook *h = ctx->conn.abort_hook;
    return __atomic_load_n(&ctx->conn.abort, __ATOMIC_RELAXED) || (h && __atomic_load_n(&h->flag, __ATOMIC_RELAXED));
}

void cli_conn_drop(zvsd_cli_ctx *ctx, const char *why)
{
    if (!cli_conn_open(ctx))
        return;
    const int eno = errno;
    LOGV("close connection: %s\n", why);
    net_close(&ctx->conn);
    errno = eno;
}

// Writes all of buf; false on an error or a short write.
static bool write_all(zvsd_cli_ctx *ctx, const void *buf, size_t len)
{
    return net_write(&ctx->conn, buf, len) == (ssize_t)len;
}

// The free bytes before a root built by cli_begin in `b` (they take the
// frame's first four), or NULL.
static uint8_t *lead_of(const blob_buf *b, const blob_attr *root)
{
    if (!b->buf || root != b->head || (const char *)root != (const char *)b->buf + ZVSD_FRAME_LEAD)
        return nullptr;
    return (uint8_t *)b->buf;
}

// Writes one request frame. Every frame goes out in one write where it can:
// sent as header and body, the body reaches the peer as a second segment,
// which wakes the server a second time, and a proxy or TLS front in between
// may hold it back until the first is acknowledged.
static int send_frame(zvsd_cli_ctx *ctx, int cmd, const blob_attr *root, int len, uint8_t *lead)
{
    if (ctx->fix_failed)
        return ZVSD_ERR_TIMEOUT;
    if (!ctx->fix_running) {
        ctx->cmd_count++;
        ctx->last_cmd = cmd;
        if (ctx->state == 2)
            return ZVSD_OK;
    }
    if (len < (int)sizeof(blob_attr)) {
        LOGD("reqest need len >= 4 [len=%d]\n", len);
        return ZVSD_OK;
    }
    // A closed connection (after a failed receive) is not written to; the
    // receive that follows reports it.
    if (!cli_conn_open(ctx)) {
        LOGV("net_write head len=%d error\n", ZVSD_FRAME_HDR);
        return ZVSD_OK;
    }
    const uint8_t head[4] = {'Z', 'V', ZVSD_PROTO, (uint8_t)cmd};
    uint8_t small[ZVSD_SMALL_FRAME];
    if (!lead && (size_t)len + 4 <= sizeof small)
        lead = small;
    if (lead) {
        memcpy(lead, head, 4);
        if (lead == small)
            memcpy(small + 4, root, (size_t)len);
        if (!write_all(ctx, lead, (size_t)len + 4))
            LOGV("net_write data len=%d error\n", len - 4);
        return ZVSD_OK;
    }
    uint8_t hdr[ZVSD_FRAME_HDR];
    memcpy(hdr, head, 4);
    memcpy(hdr + 4, root, 4);
    if (!write_all(ctx, hdr, sizeof hdr)) {
        LOGV("net_write head len=%d error\n", (int)sizeof hdr);
        return ZVSD_OK;
    }
    if (!write_all(ctx, (const uint8_t *)root + 4, (size_t)len - 4)) {
        LOGV("net_write data len=%d error\n", len - 4);
        return ZVSD_OK;
    }
    return ZVSD_OK;
}

int zvsd_send_request(zvsd_cli_ctx *ctx, int cmd, const blob_attr *root, int len)
{
    return send_frame(ctx, cmd, root, len, lead_of(&ctx->req, root));
}

int zvsd_recv_request_len(zvsd_cli_ctx *ctx, int *len)
{
    if (!ctx->fix_running && ctx->state != 0)
        return ZVSD_ERR_NET;
    if (!cli_conn_open(ctx)) {
        errno = ECONNABORTED;
        return ZVSD_ERR_NET;
    }
    uint8_t hdr[ZVSD_FRAME_HDR];
    const ssize_t n = net_read(&ctx->conn, hdr, sizeof hdr);
    if (n < 0)
        return ZVSD_ERR_NET;
    if (n != (ssize_t)sizeof hdr || hdr[0] != 'Z' || hdr[1] != 'V') {
        // Kept for the message: what answered in place of a frame.
        ctx->odd_len = (uint8_t)(n < (ssize_t)sizeof ctx->odd_head ? n : (ssize_t)sizeof ctx->odd_head);
        memcpy(ctx->odd_head, hdr, ctx->odd_len);
        ctx->odd_closed = ctx->conn.disconnected;
    }
    if (n == 0)
        return ZVSD_ERR_TIMEOUT;
    if (n != (ssize_t)sizeof hdr) {
        LOGV("net_read head len=%d need=%d\n", (int)n, (int)sizeof hdr);
        return ZVSD_ERR_LEN;
    }
    if (hdr[0] != 'Z' || hdr[1] != 'V') {
        LOGV("magic error %02x %02x\n", hdr[0], hdr[1]);
        return ZVSD_ERR_DATA;
    }
    if (ctx->proto == 0)
        ctx->proto = hdr[2];
    const uint32_t raw = ((uint32_t)hdr[4] << 16 | (uint32_t)hdr[5] << 8 | hdr[6]) << 8 | hdr[7];
    const int32_t rawlen = (int32_t)(raw & BLOB_ATTR_LEN_MASK);
    if (rawlen < (int32_t)sizeof(blob_attr))
        return ZVSD_ERR_LEN;
    const int32_t pad = (rawlen + 3) & ~3;
    if (pad + 3 >= ctx->resp_cap) {
        uint8_t *buf = (uint8_t *)os_malloc((size_t)pad + 4);
        if (!buf) {
            LOGE("malloc [%d] erorr\n", pad);
            os_free(ctx->resp);
            ctx->resp = nullptr;
            ctx->resp_cap = 0;
            return ZVSD_ERR_MEM;
        }
        os_free(ctx->resp);
        ctx->resp = buf;
        ctx->resp_cap = pad + 4;
    }
    const size_t need = (size_t)pad - 4;
    if (need) {
        const ssize_t got = net_read(&ctx->conn, ctx->resp + 4, need);
        if (got < 0)
            return ZVSD_ERR_NET;
        if ((size_t)got != need) {
            LOGD("net_read len=%d need=%d\n", (int)got, (int)need);
            return ZVSD_ERR_LEN;
        }
    }
    memcpy(ctx->resp, hdr + 4, 4);
    *len = pad;
    return ZVSD_OK;
}

bool cli_dec_answer(const char *text, uint64_t *v)
{
    return strlen(text) <= 20 && str_dec_u64(text, v);
}

// The server's text of a failed control call, or the result's name.
static const char *ctl_error(const zvsd_cli_ctx *ctx, int ret)
{
    return ret == ZVSD_ERR_SRV ? ctx->srv_errstr : zvsd_cli_err_str(ret);
}

// Session control with an address text and a text answer of ans_size bytes
// (always NUL-terminated; empty on failure).
static int fix_ctl(zvsd_cli_ctx *ctx, int code, const char *addr, char *ans, size_t ans_size)
{
    if (ans)
        return cli_ioctl2_text(ctx, 0, code, addr, ans, ans_size);
    return cli_ioctl2_imp(ctx, 0, code, addr, SIZE_MAX, nullptr, 0, nullptr, nullptr, 0);
}

// Reconnects (at most three attempts, another one only after a time-out),
// stops the old context's command, waits for it, and either collects the
// reply the server stored or re-attaches and sends the kept request again.
// `saved` holds the interrupted request. The result of the interrupted
// command's reply, or the failing step's result.
static int fix_steps(zvsd_cli_ctx *ctx, blob_buf *saved, int *len, char *ans, size_t ans_size)
{
    for (int attempt = 1;; attempt++) {
        if (zvsd_cli_reconnect(ctx) == 0) {
            LOGD("zvsd_cli_reconnect ok\n");
            break;
        }
        const int code = ctx->err ? ctx->err->code : -1;
        LOGD("zvsd_cli_reconnect eno=%d erorr: %s\n", code, ctx->err ? err_msg(ctx->err) : "");
        if (code != VERR_TIMEOUT || attempt >= 3)
            return ZVSD_ERR_NET;
    }
    char addr[32];
    snprintf(addr, sizeof addr, "%llu", (unsigned long long)ctx->ctx_addr);

    int ret = fix_ctl(ctx, ZVSD_IOCTL2_CTX_REQ_STOP, addr, nullptr, 0);
    if (ret != ZVSD_OK) {
        LOGD("ZVSD_IOCTL2_CTX_REQ_STOP addr=%s ret=%d error:%s\n", addr, ret, ctl_error(ctx, ret));
        return ret;
    }
    // Time for the old context to end its command (its connection's
    // thread may still be finishing it on the server).
    os_sleep_ms(s_fix_pause_ms);

    ret = fix_ctl(ctx, ZVSD_IOCTL2_CTX_RUN_STATUS, addr, ans, ans_size);
    if (ret != ZVSD_OK) {
        LOGD("ZVSD_IOCTL2_CTX_RUN_STATUS addr=%s ret=%d failed\n", addr, ret);
        return ret;
    }
    LOGD("run status=[%s]\n", ans);
    uint64_t running = 0;
    if (!cli_dec_answer(ans, &running)) {
        LOGE("run status [%s] is not a number\n", ans);
        return ZVSD_ERR_DATA;
    }
    if (running == 1) {
        LOGD("ctx thread now is runing\n");
        return ZVSD_ERR_NET;
    }

    ret = fix_ctl(ctx, ZVSD_IOCTL2_GET_LAST_CMD_IDX, addr, ans, ans_size);
    if (ret != ZVSD_OK) {
        LOGD("ZVSD_IOCTL2_GET_LAST_CMD_IDX addr=%s ret=%d failed\n", addr, ret);
        return ret;
    }
    uint64_t idx = 0;
    if (!cli_dec_answer(ans, &idx)) {
        LOGE("cmd_send_count=%llu srv_last_idx=? [%s]\n", (unsigned long long)ctx->cmd_count, ans);
        return ZVSD_ERR_DATA;
    }
    if (idx == ctx->cmd_count) {
        // The server received the interrupted command and keeps its reply.
        LOGD("ZVSD_IOCTL2_ATTACH_CTX_REPLY\n");
        ret = fix_ctl(ctx, ZVSD_IOCTL2_ATTACH_CTX_REPLY, addr, nullptr, 0);
        if (ret != ZVSD_OK) {
            LOGD("ZVSD_IOCTL2_ATTACH_CTX_REPLY addr=%s ret=%d failed\n", addr, ret);
            return ret;
        }
        return zvsd_recv_request_len(ctx, len);
    }
    if (idx + 1 == ctx->cmd_count) {
        // The server never received it: it goes out once more.
        LOGD("ZVSD_IOCTL2_ATTACH_CTX\n");
        ret = fix_ctl(ctx, ZVSD_IOCTL2_ATTACH_CTX, addr, nullptr, 0);
        if (ret != ZVSD_OK) {
            LOGD("ZVSD_IOCTL2_ATTACH_CTX addr=%s ret=%d failed\n", addr, ret);
            return ret;
        }
        ret = send_frame(ctx, ctx->last_cmd, saved->head, (int)blob_pad_len(saved->head),
                         lead_of(saved, saved->head));
        return ret != ZVSD_OK ? ret : zvsd_recv_request_len(ctx, len);
    }
    LOGE("cmd_send_count=%llu srv_last_idx=%llu [%s]\n", (unsigned long long)ctx->cmd_count,
         (unsigned long long)idx, ans);
    return ZVSD_ERR_NET;
}

int client_fix_last_error(zvsd_cli_ctx *ctx, int *len)
{
    LOGD("==>\n");
    if (!ctx->req.head) // nothing was ever built: there is no command to recover
        return ZVSD_ERR_NET;
    char *ans = (char *)os_malloc(ZVSD_TEXT_SIZE);
    if (!ans)
        return ZVSD_ERR_MEM;
    // The interrupted request stays in its own buffer; the recovery's
    // control calls build theirs in a fresh one.
    blob_buf saved = ctx->req;
    ctx->req = blob_buf{};
    ctx->fix_running = 1;
    int ret = fix_steps(ctx, &saved, len, ans, ZVSD_TEXT_SIZE);
    ctx->fix_running = 0;
    blob_buf_free(&ctx->req);
    ctx->req = saved;
    if (ret == ZVSD_OK) {
        ctx->state = 0;
        // The reply stays aside while the context's index is asked for.
        uint8_t *reply = ctx->resp;
        const int32_t cap = ctx->resp_cap;
        const int reply_len = *len;
        ctx->resp = nullptr;
        ctx->resp_cap = 0;
        ret = cli_ioctl2_text(ctx, 0, ZVSD_IOCTL2_GET_LAST_CMD_IDX, "0", ans, ZVSD_TEXT_SIZE);
        uint64_t idx = 0;
        if (ret == ZVSD_OK && !cli_dec_answer(ans, &idx))
            ret = ZVSD_ERR_DATA;
        os_free(ctx->resp);
        ctx->resp = reply;
        ctx->resp_cap = cap;
        if (ret == ZVSD_OK) {
            // The answer leaves out the asking request itself, which this
            // side counted: both sides now count the same commands.
            ctx->cmd_count = idx + 1;
            *len = reply_len;
            LOGD("last_cmd_len=%d cmd_send_count=%llu fix ok\n", reply_len, (unsigned long long)ctx->cmd_count);
        } else {
            LOGE("ZVSD_IOCTL2_GET_LAST_CMD_IDX addr=[%s] ret=%d failed\n", "0", ret);
        }
    }
    os_free(ans);
    return ret;
}

int client_recv_response(zvsd_cli_ctx *ctx, int *len)
{
    if (ctx->fix_failed) {
        LOGV("have_fix_error_fail return\n");
        return ZVSD_ERR_TIMEOUT;
    }
    // Only a receive that touched the stream can leave it out of step.
    const bool io = ctx->fix_running || ctx->state == 0;
    const int ret = zvsd_recv_request_len(ctx, len);
    if (ret == ZVSD_OK)
        return ret;
    if (ret == ZVSD_ERR_MEM) {
        if (io)
            cli_conn_drop(ctx, "reply body left unread");
        return ret;
    }
    LOGV("ret=%d error:[%s]\n", ret, zvsd_cli_err_str(ret));
    // A cancelled wait (the abort word or the owner's hook) is the owner's
    // stop, not a lost connection: nothing is recovered now, and the reply
    // still in transit goes with the connection, so that it is never read as
    // a later command's. The session stays recoverable: the next command
    // finds the connection closed and recovers as after any loss.
    if (cli_cancelled(ctx)) {
        if (io)
            cli_conn_drop(ctx, "wait cancelled");
        errno = NET_ERRNO_CANCELLED;
        return ZVSD_ERR_NET;
    }
    if (!ctx->auto_reconnect) {
        LOGV("!net_error_reconnect return\n");
        if (io)
            cli_conn_drop(ctx, zvsd_cli_err_str(ret));
        return ret;
    }
    if (ctx->fix_running) {
        LOGV("now_fix_last_error return\n");
        cli_conn_drop(ctx, zvsd_cli_err_str(ret));
        return ret;
    }
    LOGV("start fix..\n");
    const int fix = client_fix_last_error(ctx, len);
    if (fix == ZVSD_OK)
        return ZVSD_OK;
    if (cli_cancelled(ctx)) {
        // The recovery itself was cancelled: the command fails as cancelled
        // and the next one starts a recovery of its own.
        LOGV("ret=%d fix cancelled\n", fix);
        cli_conn_drop(ctx, "recovery cancelled");
        errno = NET_ERRNO_CANCELLED;
        return ZVSD_ERR_NET;
    }
    LOGV("ret=%d fix failed need reopen...\n", fix);
    ctx->fix_failed = 1;
    cli_conn_drop(ctx, "recovery failed");
    return ZVSD_ERR_TIMEOUT;
}

int cli_blobmsg_parse(const blobmsg_policy *policy, int count, blob_attr **tb, const void *data, unsigned int len)
{
    PL_CHECK(count >= 2, -1);
    blobmsg_parse(policy, count, tb, data, len);
    if (!tb[SD_SLOT_ERRNO] || !tb[SD_SLOT_ERRNO_STR]) {
        LOGV("ba[%d]=NULL error\n", tb[SD_SLOT_ERRNO] ? 1 : 0);
        return -1;
    }
    if (blobmsg_get_u32(tb[SD_SLOT_ERRNO]) != 0)
        return 0;
    for (int i = 2; i < count; i++) {
        if (!tb[i]) {
            LOGE("ba[%d]=NULL error\n", i);
            return -1;
        }
    }
    return 0;
}

int cli_reply_check(zvsd_cli_ctx *ctx, const blobmsg_policy *policy, int count, blob_attr **tb, int len)
{
    // The root's own length, never more than what was received.
    const blob_attr *root = (const blob_attr *)ctx->resp;
    const bool whole = ctx->resp && len >= (int)sizeof(blob_attr) && blob_raw_len(root) >= sizeof(blob_attr) &&
                       blob_raw_len(root) <= (uint32_t)len;
    if (!whole || cli_blobmsg_parse(policy, count, tb, blob_data(root), blob_len(root)) != 0) {
        LOGE("parse data error\n");
        cli_conn_drop(ctx, "reply does not fit its request");
        return ZVSD_ERR_DATA;
    }
    const int32_t eno = (int32_t)blobmsg_get_u32(tb[SD_SLOT_ERRNO]);
    if (eno != 0) {
        ctx->srv_errno = eno;
        // A text from the server: its control characters never reach a
        // terminal or a log raw through the messages it goes into.
        const char *text = blobmsg_get_string(tb[SD_SLOT_ERRNO_STR]);
        str_escape_ctl(text, strlen(text), ctx->srv_errstr, sizeof ctx->srv_errstr, STR_CTL_ALL);
        return ZVSD_ERR_SRV;
    }
    ctx->srv_errno = 0;
    return ZVSD_OK;
}

int cli_request(zvsd_cli_ctx *ctx, int cmd, const blobmsg_policy *policy, int count, blob_attr **tb)
{
    int ret = zvsd_send_request(ctx, cmd, ctx->req.head, (int)blob_pad_len(ctx->req.head));
    if (ret != ZVSD_OK)
        return ret;
    int len = 0;
    ret = client_recv_response(ctx, &len);
    if (ret != ZVSD_OK)
        return ret;
    return cli_reply_check(ctx, policy, count, tb, len);
}

int cli_begin(zvsd_cli_ctx *ctx)
{
    return blob_buf_init_lead(&ctx->req, 2, ZVSD_FRAME_LEAD) == 0 ? ZVSD_OK : ZVSD_ERR_MEM;
}

bool cli_copy_text(char *dst, size_t size, const char *src)
{
    const size_t n = strlen(src);
    if (n >= size) {
        if (size)
            dst[0] = '\0';
        return false;
    }
    memcpy(dst, src, n + 1);
    return true;
}
