// Request framing and transport results: frames written and read over the
// memory loopback (the peer's bytes written by hand) and over TCP against
// the tests' volume server with its fault switches.
#include <errno.h>

#include <functional>

#include "sd_fixture.h"
#include "support/log_capture.h"

namespace {

using bytes = std::vector<uint8_t>;

// A reply body built with the writer (itself pinned by the golden bytes).
bytes reply_body(const std::function<void(blob_buf *)> &fields)
{
    blob_buf b{};
    blob_buf_init(&b, 2);
    fields(&b);
    const uint8_t *p = (const uint8_t *)b.head;
    bytes out(p, p + blob_pad_len(b.head));
    blob_buf_free(&b);
    return out;
}

bytes errno_reply(uint32_t eno, const char *text)
{
    return reply_body([&](blob_buf *b) {
        blobmsg_add_u32(b, "errno", eno);
        blobmsg_add_string(b, "errno_str", text);
    });
}

bytes frame(const bytes &root, uint8_t proto = 1, uint8_t m1 = 'V')
{
    bytes f = {'Z', m1, proto, 0};
    f.insert(f.end(), root.begin(), root.end());
    return f;
}

class Framing : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        zvsd_cli_init();
        ASSERT_EQ(s.open("net://mem"), 0);
    }
    // What the peer sends: bytes waiting in the loopback.
    void peer(const bytes &b) { ASSERT_EQ(net_write(&s.ctx->conn, b.data(), b.size()), (ssize_t)b.size()); }
    int recv(int *len = nullptr)
    {
        int l = -1;
        const int r = client_recv_response(s.ctx, &l);
        if (len)
            *len = l;
        return r;
    }
    cli_session s;
};

TEST_F(Framing, EmptyRequestIsEightBytes)
{
    s.begin();
    ASSERT_EQ(zvsd_send_request(s.ctx, 4, s.ctx->req.head, 4), 0);
    uint8_t got[16];
    ASSERT_EQ(net_read(&s.ctx->conn, got, sizeof got), 8);
    EXPECT_EQ(bytes(got, got + 8), bytes({0x5A, 0x56, 0x01, 0x04, 0x02, 0x00, 0x00, 0x04}));
    EXPECT_EQ(s.ctx->cmd_count, 1u);
    EXPECT_EQ(s.ctx->last_cmd, 4);
}

// A body started by cli_begin keeps the frame's first four bytes free before
// it, so that a frame of any size leaves in one write: large (a write's
// data) or small, the bytes on the wire are the frame, whole.
TEST_F(Framing, RequestsOfEverySizeLeaveAsOneFrame)
{
    for (size_t n : {size_t(0), size_t(10), size_t(3000), size_t(70000)}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(cli_begin(s.ctx), ZVSD_OK);
        const std::string data(n, 'd');
        ASSERT_EQ(blobmsg_add_field(&s.ctx->req, BLOBMSG_TYPE_BINARY, "data", data.data(), (unsigned)n), 0);
        const blob_attr *root = s.ctx->req.head;
        EXPECT_EQ((const char *)root, (const char *)s.ctx->req.buf + 4);
        const bytes want = frame(bytes((const uint8_t *)root, (const uint8_t *)root + blob_pad_len(root)));
        ASSERT_EQ(zvsd_send_request(s.ctx, 30, root, (int)blob_pad_len(root)), 0);
        bytes got(want.size() + 8);
        size_t have = 0;
        while (have < want.size()) {
            const ssize_t r = net_read(&s.ctx->conn, got.data() + have, got.size() - have);
            ASSERT_GT(r, 0);
            have += (size_t)r;
        }
        got.resize(have);
        bytes w = want;
        w[3] = 30;
        EXPECT_TRUE(got == w);
    }
    // The buffer also carries a body that outgrew it: the lead stays.
    blob_buf b{};
    ASSERT_EQ(blob_buf_init_lead(&b, 2, 4), 0);
    EXPECT_EQ((const char *)b.head, (const char *)b.buf + 4);
    ASSERT_EQ(blobmsg_add_field(&b, BLOBMSG_TYPE_BINARY, "big", std::string(100000, 'x').data(), 100000), 0);
    EXPECT_EQ((const char *)b.head, (const char *)b.buf + 4);
    EXPECT_GT(blob_pad_len(b.head), 100000u);
    blob_buf_free(&b);
}

TEST_F(Framing, ReceiveResults)
{
    const bytes ok = frame(errno_reply(0, ""), 2);
    struct row {
        const char *what;
        bytes in;
        int result;
    } rows[] = {
        {"nothing arrives", {}, ZVSD_ERR_TIMEOUT},
        {"short header", bytes(ok.begin(), ok.begin() + 5), ZVSD_ERR_LEN},
        {"ZX magic", frame(errno_reply(0, ""), 1, 'X'), ZVSD_ERR_DATA},
        {"raw length 3", {'Z', 'V', 1, 0, 0x02, 0, 0, 3}, ZVSD_ERR_LEN},
        {"stalled body", bytes(ok.begin(), ok.begin() + 20), ZVSD_ERR_LEN},
        {"whole reply", ok, ZVSD_OK},
    };
    for (const auto &r : rows) {
        cli_session t;
        ASSERT_EQ(t.open("net://mem"), 0);
        if (!r.in.empty()) {
            ASSERT_EQ(net_write(&t.ctx->conn, r.in.data(), r.in.size()), (ssize_t)r.in.size());
        }
        int len = -1;
        EXPECT_EQ(client_recv_response(t.ctx, &len), r.result) << r.what;
        // A failed receive leaves the stream out of step: the connection is closed.
        EXPECT_EQ(cli_conn_open(t.ctx), r.result == ZVSD_OK) << r.what;
        if (r.result == ZVSD_OK) {
            EXPECT_EQ(len, 40);
            EXPECT_EQ(t.ctx->proto, 2);
            EXPECT_EQ(bytes(t.ctx->resp, t.ctx->resp + 40), errno_reply(0, ""));
        }
    }
}

TEST_F(Framing, ReplyBufferGrowsOnlyAndProtocolByteIsKept)
{
    peer(frame(errno_reply(0, ""), 2));
    int len;
    ASSERT_EQ(recv(&len), 0);
    EXPECT_EQ(s.ctx->resp_cap, 44); // raw length 40 needs 44 bytes
    uint8_t *buf = s.ctx->resp;
    // A 16-byte reply (just "errno") reuses it; a later protocol byte is ignored.
    peer(frame(reply_body([](blob_buf *b) { blobmsg_add_u32(b, "errno", 0); }), 7));
    ASSERT_EQ(recv(&len), 0);
    EXPECT_EQ(len, 20);
    EXPECT_EQ(s.ctx->resp, buf);
    EXPECT_EQ(s.ctx->resp_cap, 44);
    EXPECT_EQ(s.ctx->proto, 2);
}

TEST_F(Framing, ReplyChecks)
{
    const blobmsg_policy *p = sd_policy_fd;
    blob_attr *tb[3];
    struct row {
        const char *what;
        bytes body;
        int result;
    } rows[] = {
        {"refusal without fields", reply_body([](blob_buf *b) {
             blobmsg_add_u32(b, "errno", 5);
             blobmsg_add_string(b, "errno_str", "Input/output error");
         }), ZVSD_ERR_SRV},
        {"success missing its field", errno_reply(0, ""), ZVSD_ERR_DATA},
        {"no errno_str", reply_body([](blob_buf *b) {
             blobmsg_add_u32(b, "errno", 0);
             blobmsg_add_u64(b, "fd", 3);
         }), ZVSD_ERR_DATA},
        {"errno of the wrong type", reply_body([](blob_buf *b) {
             blobmsg_add_u64(b, "errno", 0);
             blobmsg_add_string(b, "errno_str", "");
             blobmsg_add_u64(b, "fd", 3);
         }), ZVSD_ERR_DATA},
        {"complete", reply_body([](blob_buf *b) {
             blobmsg_add_u32(b, "errno", 0);
             blobmsg_add_string(b, "errno_str", "");
             blobmsg_add_u64(b, "fd", 3);
         }), ZVSD_OK},
    };
    for (const auto &r : rows) {
        cli_session t;
        ASSERT_EQ(t.open("net://mem"), 0);
        const bytes f = frame(r.body);
        ASSERT_EQ(net_write(&t.ctx->conn, f.data(), f.size()), (ssize_t)f.size());
        int len;
        ASSERT_EQ(client_recv_response(t.ctx, &len), 0) << r.what;
        EXPECT_EQ(cli_reply_check(t.ctx, p, 3, tb, len), r.result) << r.what;
        if (r.result == ZVSD_ERR_SRV) {
            EXPECT_EQ(t.ctx->srv_errno, 5);
            EXPECT_STREQ(t.ctx->srv_errstr, "Input/output error");
        }
        if (r.result == ZVSD_OK) {
            EXPECT_EQ(blobmsg_get_u64(tb[2]), 3u);
        }
        // A reply that does not fit its request may belong to another one.
        EXPECT_EQ(cli_conn_open(t.ctx), r.result != ZVSD_ERR_DATA) << r.what;
    }
}

TEST_F(Framing, ResultsRecordedInTheErrorRecord)
{
    s.ctx->srv_errno = 13;
    snprintf(s.ctx->srv_errstr, sizeof s.ctx->srv_errstr, "Permission denied");
    struct row {
        int result, eno, code;
        const char *text;
    } rows[] = {
        {0, 0, 0, ""},
        {1, 0, -400, "read data net error"},
        {1, ECONNRESET, -454, strerror(ECONNRESET)},
        {2, 0, -466, "read data content error"},
        {3, 0, -40, "read data timeout"},
        {8, 0, -40, "read data timeout"},
        {4, 0, 13, "Permission denied"},
        {5, 0, -8, "memory allocation failed"},
        {6, 0, -1, "unkown error=6"},
        {7, 0, VERR_DEV_IO_ERROR, "unpack data error"},
        {9, 0, -1, "unkown error=9"},
    };
    for (const auto &r : rows) {
        errno = r.eno;
        zvsd_cli_set_last_error(s.ctx, r.result);
        EXPECT_EQ(s.err.code, r.code) << r.result;
        EXPECT_STREQ(s.err.msg, r.text) << r.result;
        EXPECT_EQ(errno, r.eno);
    }
    EXPECT_STREQ(zvsd_cli_err_str(0), "ok");
    EXPECT_STREQ(zvsd_cli_err_str(8), "data len error");
    EXPECT_STREQ(zvsd_cli_err_str(9), "unkown error");
    EXPECT_STREQ(zvsd_cli_err_str(-1), "unkown error");
}

// The road from a transport result to what a file system answers: the
// result becomes a status in the session's record, the status an errno and
// a verdict on the connection.
TEST_F(Framing, ResultsBecomeAnErrnoAndAVerdictOnTheConnection)
{
    struct row {
        int result, eno_in; // the transport result and errno after it
        int srv_errno;      // the server's "errno" for result 4
        int eno;            // what the file system answers; 0: the status's own
        bool lost;
    } rows[] = {
        {1, 0, 0, EIO, true},                    // a read failed without an errno
        {1, ECONNRESET, 0, EIO, true},
        {1, ECONNABORTED, 0, EIO, true},
        {1, EPIPE, 0, 0, false},                 // no network status: its own errno
        {1, ENETUNREACH, 0, EIO, false},         // another network status
        {1, NET_ERRNO_CANCELLED, 0, 0, false},   // the owner's stop is no loss
        {2, 0, 0, EIO, true},
        {3, 0, 0, EIO, true},
        {8, 0, 0, EIO, true},
        {4, 0, ENOENT, ENOENT, false},           // the server's refusal, as it is
        {4, 0, 4095, 4095, false},
        {4, 0, 4096, EIO, false},                // beyond any errno
        {4, 0, VERR_FILE_NOT_FOUND, 0, false},   // a server that answers statuses
        {4, 0, VERR_BUFFER_OVERFLOW, ERANGE, false},
        {5, 0, 0, 0, false},
        {7, 0, 0, 0, false},                     // damaged data: the stream is in step
        {9, 0, 0, 0, false},
    };
    for (const auto &r : rows) {
        s.ctx->srv_errno = r.srv_errno;
        errno = r.eno_in;
        zvsd_cli_set_last_error(s.ctx, r.result);
        const zvsd_status_verdict v = zvsd_cli_status_verdict(zvsd_cli_get_last_errno(s.ctx));
        EXPECT_EQ(v.eno, r.eno) << r.result << " " << r.eno_in << " " << r.srv_errno;
        EXPECT_EQ(v.lost, r.lost) << r.result << " " << r.eno_in << " " << r.srv_errno;
    }
    // Statuses no transport result gives: success, the driver's refusal of a
    // volume that needs a remount, the ends of the network area.
    struct status_row {
        int status, eno;
        bool lost;
    } statuses[] = {
        {0, 0, false},
        {VERR_NET_NOT_CONNECTED, EIO, false},
        {VERR_NET_INCOMPLETE_TX_PACKET, EIO, false},
        {VERR_NET_IO_ERROR + 1, 0, false},
        {VERR_NET_INCOMPLETE_TX_PACKET - 1, 0, false},
        {VERR_DEV_IO_ERROR, 0, false},
    };
    for (const auto &r : statuses) {
        const zvsd_status_verdict v = zvsd_cli_status_verdict(r.status);
        EXPECT_EQ(v.eno, r.eno) << r.status;
        EXPECT_EQ(v.lost, r.lost) << r.status;
    }
}

TEST_F(Framing, StateWordTwoCountsWithoutWriting)
{
    zvsd_cli_set_state(s.ctx, 2);
    s.begin();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(zvsd_send_request(s.ctx, 12, s.ctx->req.head, 4), 0);
    EXPECT_EQ(s.ctx->cmd_count, 3u);
    uint8_t b[8];
    EXPECT_EQ(net_read(&s.ctx->conn, b, sizeof b), 0);
    EXPECT_EQ(recv(), ZVSD_ERR_NET);
    EXPECT_TRUE(cli_conn_open(s.ctx)); // nothing was read: the stream is intact
}

TEST_F(Framing, FailedRecoveryFailsEveryLaterExchange)
{
    s.ctx->auto_reconnect = 1;
    EXPECT_EQ(recv(), ZVSD_ERR_TIMEOUT);
    EXPECT_EQ(s.ctx->fix_failed, 1);
    s.begin();
    EXPECT_EQ(zvsd_send_request(s.ctx, 12, s.ctx->req.head, 4), ZVSD_ERR_TIMEOUT);
    EXPECT_EQ(s.ctx->cmd_count, 0u);
    EXPECT_EQ(recv(), ZVSD_ERR_TIMEOUT);
    zvsd_cli_set_last_error(s.ctx, ZVSD_ERR_TIMEOUT);
    EXPECT_EQ(s.err.code, -40);
    EXPECT_STREQ(s.err.msg, "read data timeout");
}

TEST_F(Framing, NoReplyBufferIsAMemoryErrorWithoutRecovery)
{
    s.ctx->auto_reconnect = 1;
    peer(frame(errno_reply(0, "")));
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(recv(), ZVSD_ERR_MEM);
    }
    EXPECT_EQ(s.ctx->fix_failed, 0);
    EXPECT_EQ(s.ctx->resp_cap, 0);
    // Its body is still in the stream: the connection is not used again.
    EXPECT_FALSE(cli_conn_open(s.ctx));
    errno = 0;
    EXPECT_EQ(zvsd_recv_request_len(s.ctx, nullptr), ZVSD_ERR_NET);
    zvsd_cli_set_last_error(s.ctx, ZVSD_ERR_NET);
    EXPECT_EQ(s.err.code, -453); // a connection error the volume driver acts on
}

TEST(CliBlobmsgParse, ErrnoAndItsTextFirst)
{
    LogCapture log;
    blob_attr *tb[3];
    const bytes only_errno = reply_body([](blob_buf *b) { blobmsg_add_u32(b, "errno", 0); });
    EXPECT_EQ(cli_blobmsg_parse(sd_policy_fd, 3, tb, only_errno.data() + 4, only_errno.size() - 4), -1);
    EXPECT_TRUE(log.has("ba[1]=NULL error\n"));
    const bytes none = reply_body([](blob_buf *) {});
    EXPECT_EQ(cli_blobmsg_parse(sd_policy_fd, 3, tb, none.data() + 4, none.size() - 4), -1);
    EXPECT_TRUE(log.has("ba[0]=NULL error\n"));
    const bytes e = errno_reply(0, "");
    EXPECT_EQ(cli_blobmsg_parse(sd_policy_fd, 3, tb, e.data() + 4, e.size() - 4), -1);
    EXPECT_TRUE(log.has("ba[2]=NULL error\n"));
}

// ---- over TCP, against the tests' volume server ----

class Wire : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        zvsd_cli_init();
        fx = std::make_unique<srv_fixture>();
    }
    std::unique_ptr<srv_fixture> fx;
    srv_fixture &f_() { return *fx; }
    zvsd_test::server &srv() { return *fx->srv; }
};

TEST_F(Wire, HeaderInPiecesIsOneReply)
{
    cli_session s;
    ASSERT_EQ(s.open(fx->url(), 5000), 0);
    srv().add_fault({4, -1, 1, 1, zvsd_test::FAULT_TRICKLE, 3, 5});
    std::string info;
    ASSERT_EQ(s.info(&info), 0);
    EXPECT_NE(info.find("ver=[1.8.2]"), std::string::npos) << info;
}

TEST_F(Wire, BrokenRepliesGiveTheirResults)
{
    struct row {
        const char *what;
        zvsd_test::fault_action action;
        int arg;
        int result;
    } rows[] = {
        {"stalled header", zvsd_test::FAULT_DELAY, 3000, ZVSD_ERR_TIMEOUT},
        {"stalled body", zvsd_test::FAULT_TRUNCATE, 20, ZVSD_ERR_LEN},
        {"header cut short", zvsd_test::FAULT_TRUNCATE, 5, ZVSD_ERR_LEN},
        {"ZX", zvsd_test::FAULT_BAD_MAGIC, 0, ZVSD_ERR_DATA},
        {"connection dropped", zvsd_test::FAULT_DROP_AFTER, 0, ZVSD_ERR_TIMEOUT},
    };
    for (const auto &r : rows) {
        cli_session s;
        ASSERT_EQ(s.open(fx->url(), 300), 0);
        srv().clear_faults();
        srv().add_fault({4, -1, 1, 1, r.action, r.arg, 20});
        std::string info;
        EXPECT_EQ(s.info(&info), r.result) << r.what;
        EXPECT_FALSE(cli_conn_open(s.ctx)) << r.what;
    }
}

// The reply that arrives after its command timed out must not be taken for
// the reply of the next command.
TEST_F(Wire, LateReplyIsNeverTakenForTheNextCommand)
{
    cli_session s;
    ASSERT_EQ(s.open(fx->url(), 300), 0);
    srv().add_fault({12, -1, 1, 1, zvsd_test::FAULT_DELAY, 600, 20});
    write_file(fx->dir / "a", "stale data");
    s.begin();
    blobmsg_add_string(&s.ctx->req, "path", "/a");
    blobmsg_add_u64(&s.ctx->req, "mode", 1);
    blob_attr *tb[5] = {};
    ASSERT_EQ(s.call(10, sd_policy_fd, 3, tb), 0);
    const uint64_t fd = blobmsg_get_u64(tb[2]);
    s.begin();
    blobmsg_add_u64(&s.ctx->req, "fd", fd);
    blobmsg_add_u32(&s.ctx->req, "len", 100);
    EXPECT_EQ(s.call(12, sd_policy_read, 5, tb), ZVSD_ERR_TIMEOUT);
    // Wait until the late reply has surely been sent (the server is idle again).
    for (int i = 0; i < 200 && srv().open_connections() > 0; i++)
        usleep(10000);
    // The next read must fail: it may not return the first read's reply.
    s.begin();
    blobmsg_add_u64(&s.ctx->req, "fd", fd);
    blobmsg_add_u32(&s.ctx->req, "len", 100);
    errno = 0;
    EXPECT_EQ(s.call(12, sd_policy_read, 5, tb), ZVSD_ERR_NET);
    zvsd_cli_set_last_error(s.ctx, ZVSD_ERR_NET);
    EXPECT_EQ(s.err.code, -453);
    EXPECT_EQ(srv().count(12), 1); // the second read never left the client
}

} // namespace
