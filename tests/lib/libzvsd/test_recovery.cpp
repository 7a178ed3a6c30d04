// Recovery of the interrupted command against the tests' volume server:
// writes, mkdir and rename interrupted at every point of the exchange are
// completed once (the stored reply collected, or the request sent again),
// the command counts of both sides agree after each recovery, and every way
// a recovery can fail leaves a session that fails at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session_fixture.h"
#include "support/log_capture.h"

namespace {

using sdtest::reply_maker;
using sdtest::req_text;
using sdtest::Session;
using zvsd_test::fault_action;
using zvsd_test::srv_config;
using zvsd_test::srv_request;

class CmdRecovery : public Session {
protected:
    // A session with automatic recovery and a read time-out of 1 s.
    void open_recovering(srv_config cfg = {})
    {
        open_session(cfg, "read_timeout=1");
        ASSERT_EQ(zvsd_cli_set_auto_reconnect(ctx), 0) << last_error();
        ASSERT_NE(ctx->ctx_addr, 0u);
        ASSERT_EQ(ctx->auto_reconnect, 1);
    }
    void fault(int cmd, int ctl, fault_action action, int arg = 0)
    {
        srv->add_fault({.cmd = cmd, .ctl = ctl, .action = action, .arg = arg});
    }
    // A mkdir whose reply the server holds back for 15 s, aborted from
    // another thread once the server has it: it fails well before then.
    void expect_aborted_mkdir(const char *dir)
    {
        fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_DELAY, 15000);
        const int before = srv->count(20);
        std::thread aborter([&] {
            wait_count(20, before + 1);
            zvsd_cli_abort(ctx);
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(zvsd_cli_mkdir(ctx, dir, 0755), -1);
        aborter.join();
        EXPECT_LT(ms_since(t0), 10000) << "not before the read time-out";
    }
    // Control codes of the session controls received, in order.
    std::vector<int> session_ctls() const
    {
        std::vector<int> out;
        for (const auto &h : srv->history())
            if (h.cmd == 8)
                out.push_back(h.ctl);
        return out;
    }
    bool has_ctl(int ctl) const
    {
        for (int c : session_ctls())
            if (c == ctl)
                return true;
        return false;
    }
    // The client's count is the server's index of the last command: a plain
    // command now gets the index the client counted for it.
    void expect_counts_agree()
    {
        pl_stat_rec st;
        ASSERT_EQ(zvsd_cli_stat(ctx, "/", &st), 0) << last_error();
        const auto h = srv->history();
        ASSERT_FALSE(h.empty());
        EXPECT_EQ(h.back().index, ctx->cmd_count);
        EXPECT_EQ(h.back().ctx, ctx->ctx_addr) << "the session's context is the one recovery keeps";
    }
};

// ---- one interrupted command, every kind of interruption ----

enum op_kind { OP_WRITE_AT, OP_WRITE_APPEND, OP_MKDIR, OP_RENAME };

struct FixCase {
    op_kind op;
    fault_action action;
    int arg;
    bool resent;  // the server never got it: re-attach and send again
    const char *name;
};

void PrintTo(const FixCase &c, std::ostream *os) { *os << c.name; }

class RecoveryPoints : public CmdRecovery, public ::testing::WithParamInterface<FixCase> {};

// The interrupted command's effect is there exactly once (an append written
// twice, a mkdir or rename executed twice would show), its caller sees
// success, and the server executed it once.
TEST_P(RecoveryPoints, CompletesTheCommandOnce)
{
    const FixCase &c = GetParam();
    open_recovering();
    cli_file_ctx *f = nullptr;
    int cmd = 20, ctl = -1;
    switch (c.op) {
    case OP_WRITE_AT:
        f = zvsd_cli_open(ctx, "/w", 0x8 | 0x4);
        cmd = 30;
        break;
    case OP_WRITE_APPEND:
        write_file(path("w"), "one;");
        f = zvsd_cli_open(ctx, "/w", 0x10 | 0x2);
        cmd = 13;
        break;
    case OP_MKDIR:
        ctl = ZVSD_IOCTL_MKDIR;
        break;
    case OP_RENAME:
        write_file(path("a"), "moved");
        ctl = ZVSD_IOCTL_RENAME;
        break;
    }
    if (c.op == OP_WRITE_AT || c.op == OP_WRITE_APPEND) {
        ASSERT_NE(f, nullptr) << last_error();
    }
    srv->clear_history();
    fault(cmd, ctl, c.action, c.arg);

    int r = -1;
    switch (c.op) {
    case OP_WRITE_AT:
        r = zvsd_cli_pwrite(f, "written once", 12, 0);
        EXPECT_EQ(r, 12) << last_error();
        break;
    case OP_WRITE_APPEND:
        r = zvsd_cli_pwrite(f, "two;", 4, ZVSD_OFF_CUR);
        EXPECT_EQ(r, 4) << last_error();
        break;
    case OP_MKDIR:
        r = zvsd_cli_mkdir(ctx, "/d", 0755);
        EXPECT_EQ(r, 0) << last_error();
        break;
    case OP_RENAME:
        r = zvsd_cli_rename(ctx, "/a", "/b", 0);
        EXPECT_EQ(r, 0) << last_error();
        break;
    }
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 0);
    EXPECT_EQ(srv->count(cmd, ctl), 1) << "executed once";
    EXPECT_TRUE(has_ctl(ZVSD_IOCTL2_CTX_REQ_STOP));
    EXPECT_EQ(has_ctl(ZVSD_IOCTL2_ATTACH_CTX), c.resent);
    EXPECT_EQ(has_ctl(ZVSD_IOCTL2_ATTACH_CTX_REPLY), !c.resent);
    expect_counts_agree();

    switch (c.op) {
    case OP_WRITE_AT:
        EXPECT_EQ(read_file(path("w")), "written once");
        break;
    case OP_WRITE_APPEND:
        EXPECT_EQ(read_file(path("w")), "one;two;");
        break;
    case OP_MKDIR: {
        struct stat st;
        EXPECT_EQ(stat(path("d").c_str(), &st), 0);
        break;
    }
    case OP_RENAME:
        EXPECT_FALSE(exists(path("a")));
        EXPECT_EQ(read_file(path("b")), "moved");
        break;
    }
    // The session goes on: the open file still works on the old context.
    if (f) {
        EXPECT_EQ(zvsd_cli_pwrite(f, "!", 1, ZVSD_OFF_CUR), 1) << last_error();
        EXPECT_EQ(zvsd_cli_close(f), 0) << last_error();
    }
}

using zvsd_test::FAULT_BAD_MAGIC;
using zvsd_test::FAULT_DELAY;
using zvsd_test::FAULT_DROP_AFTER;
using zvsd_test::FAULT_DROP_BEFORE;
using zvsd_test::FAULT_TRUNCATE;

INSTANTIATE_TEST_SUITE_P(
    Points, RecoveryPoints,
    ::testing::Values(FixCase{OP_WRITE_AT, FAULT_DROP_BEFORE, 0, true, "WriteAtDropBefore"},
                      FixCase{OP_WRITE_AT, FAULT_DROP_AFTER, 0, false, "WriteAtDropAfter"},
                      FixCase{OP_WRITE_AT, FAULT_DELAY, 4000, false, "WriteAtDelayedPastTimeout"},
                      FixCase{OP_WRITE_AT, FAULT_TRUNCATE, 10, false, "WriteAtTruncatedReply"},
                      FixCase{OP_WRITE_APPEND, FAULT_DROP_BEFORE, 0, true, "AppendDropBefore"},
                      FixCase{OP_WRITE_APPEND, FAULT_DROP_AFTER, 0, false, "AppendDropAfter"},
                      FixCase{OP_WRITE_APPEND, FAULT_BAD_MAGIC, 0, false, "AppendBadMagic"},
                      FixCase{OP_MKDIR, FAULT_DROP_BEFORE, 0, true, "MkdirDropBefore"},
                      FixCase{OP_MKDIR, FAULT_DROP_AFTER, 0, false, "MkdirDropAfter"},
                      FixCase{OP_MKDIR, FAULT_DELAY, 4000, false, "MkdirDelayedPastTimeout"},
                      FixCase{OP_MKDIR, FAULT_TRUNCATE, 6, false, "MkdirTruncatedReply"},
                      FixCase{OP_RENAME, FAULT_DROP_BEFORE, 0, true, "RenameDropBefore"},
                      FixCase{OP_RENAME, FAULT_DROP_AFTER, 0, false, "RenameDropAfter"},
                      FixCase{OP_RENAME, FAULT_TRUNCATE, 12, false, "RenameTruncatedReply"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the counts of both sides over several recoveries ----

// The client sets its count to the server's answer for the address "0" plus
// one; the server leaves the asking request out of that answer. Were either
// side to count it the other way, the second recovery would resend a
// command the server already executed (or fail): here a rename, which fails
// when it runs twice.
TEST_F(CmdRecovery, TwoRecoveriesInOneSessionKeepTheCountsTogether)
{
    open_recovering();
    write_file(path("a"), "x");
    fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_DROP_AFTER);
    ASSERT_EQ(zvsd_cli_mkdir(ctx, "/d1", 0755), 0) << last_error();
    expect_counts_agree();
    ASSERT_EQ(zvsd_cli_rename(ctx, "/a", "/b", 0), 0) << last_error();
    ASSERT_EQ(zvsd_cli_mkdir(ctx, "/d2", 0755), 0) << last_error();

    srv->clear_faults();
    fault(20, ZVSD_IOCTL_RENAME, zvsd_test::FAULT_DROP_AFTER);
    ASSERT_EQ(zvsd_cli_rename(ctx, "/b", "/c", 0), 0) << last_error();
    expect_counts_agree();

    srv->clear_faults();
    fault(20, ZVSD_IOCTL_RMDIR, zvsd_test::FAULT_DROP_BEFORE);
    ASSERT_EQ(zvsd_cli_rmdir(ctx, "/d2"), 0) << last_error();
    expect_counts_agree();

    EXPECT_EQ(srv->count(20, ZVSD_IOCTL_RENAME), 2);
    EXPECT_EQ(srv->count(20, ZVSD_IOCTL_RMDIR), 1);
    EXPECT_EQ(read_file(path("c")), "x");
    EXPECT_TRUE(exists(path("d1")));
    EXPECT_FALSE(exists(path("d2")));
    EXPECT_EQ(srv->count(8, ZVSD_IOCTL2_CTX_REQ_STOP), 3);
    EXPECT_EQ(ctx->fix_failed, 0);
}

// The creation mask the owner set goes to every new connection of a
// recovery, before the old context is asked for: a server that keeps the
// mask per connection would otherwise create with its own again. A session
// whose owner never set one sends none.
TEST_F(CmdRecovery, TheNewConnectionGetsTheCreationMaskAgain)
{
    open_recovering();
    fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_DROP_AFTER);
    ASSERT_EQ(zvsd_cli_mkdir(ctx, "/plain", 0755), 0) << last_error();
    EXPECT_FALSE(has_ctl(ZVSD_IOCTL2_UMASK));

    ASSERT_EQ(zvsd_cli_umask(ctx, 0, nullptr), 0) << last_error();
    srv->clear_faults();
    srv->clear_history();
    fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_DROP_AFTER);
    ASSERT_EQ(zvsd_cli_mkdir(ctx, "/open", 0777), 0) << last_error();
    expect_counts_agree();
    const auto h = srv->history();
    ASSERT_GE(h.size(), 2u);
    const int first_conn = h.front().conn;
    int umask_at = -1, stop_at = -1;
    for (size_t i = 0; i < h.size(); i++) {
        if (h[i].cmd == 8 && h[i].ctl == ZVSD_IOCTL2_UMASK && umask_at < 0) {
            umask_at = (int)i;
            EXPECT_NE(h[i].conn, first_conn) << "on the new connection";
            EXPECT_EQ(req_text(h[i]), "0");
        }
        if (h[i].cmd == 8 && h[i].ctl == ZVSD_IOCTL2_CTX_REQ_STOP && stop_at < 0)
            stop_at = (int)i;
    }
    ASSERT_GE(umask_at, 0) << "no creation mask on the new connection";
    EXPECT_LT(umask_at, stop_at);
    struct stat st;
    ASSERT_EQ(stat(path("open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
}

// ---- failed recoveries ----

// After a failed recovery every command fails at once with "read data
// timeout", without a byte on the connection.
void expect_session_lost(zvsd_test::server *srv, zvsd_cli_ctx *ctx)
{
    EXPECT_EQ(ctx->fix_failed, 1);
    EXPECT_EQ(zvsd_cli_conn_lost(ctx), 1);
    const size_t before = srv->history().size();
    pl_stat_rec st;
    EXPECT_EQ(zvsd_cli_stat(ctx, "/", &st), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -40);
    EXPECT_STREQ(zvsd_cli_get_last_error(ctx), "read data timeout");
    EXPECT_EQ(srv->history().size(), before);
}

// An index two behind the client's count fits neither case: nothing is
// collected or sent again.
TEST_F(CmdRecovery, IndexTwoBehindFailsTheSession)
{
    open_recovering();
    srv->set_reply_hook([](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 8 && r.ctl == ZVSD_IOCTL2_GET_LAST_CMD_IDX && req_text(r) != "0")
            *root = reply_maker().bin("data", "1", 2).root();
    });
    // The index the hook answers is far behind the count: the session's
    // context counted its login, codec agreement, probes and controls.
    fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_DROP_AFTER);
    LogCapture log;
    EXPECT_EQ(zvsd_cli_mkdir(ctx, "/d", 0755), -1);
    EXPECT_TRUE(log.has("srv_last_idx=1")) << log.text();
    EXPECT_FALSE(has_ctl(ZVSD_IOCTL2_ATTACH_CTX));
    EXPECT_FALSE(has_ctl(ZVSD_IOCTL2_ATTACH_CTX_REPLY));
    expect_session_lost(srv.get(), ctx);
}

// A reconnect that times out is tried three times; one whose login is
// refused ends the recovery at once. Either way the interrupted mkdir ran
// as often as it reached the server before the cut, never again.
TEST_F(CmdRecovery, ReconnectAttempts)
{
    struct Row {
        fault_action login;
        fault_action cut;
        int logins;  // login requests after the cut (the probe with user ":" among them)
        int mkdirs;
        const char *log;
    } rows[] = {
        {zvsd_test::FAULT_HANG_LOGIN, zvsd_test::FAULT_DROP_BEFORE, 3, 0, "zvsd_cli_reconnect eno=-40"},
        {zvsd_test::FAULT_REFUSE_LOGIN, zvsd_test::FAULT_DROP_AFTER, 2, 1, "zvsd_cli_reconnect eno=1 "},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.log);
        srv_config cfg;
        cfg.user = "u";
        cfg.pwd = "p";
        open_recovering(cfg);
        srv->clear_history();
        fault(20, ZVSD_IOCTL_MKDIR, row.cut);
        srv->add_fault({.cmd = 1, .times = -1, .action = row.login});
        LogCapture log;
        EXPECT_EQ(zvsd_cli_mkdir(ctx, "/d", 0755), -1);
        EXPECT_EQ(srv->count(1), row.logins);
        EXPECT_EQ(srv->count(8), 0);
        EXPECT_EQ(srv->count(20, ZVSD_IOCTL_MKDIR), row.mkdirs);
        EXPECT_TRUE(log.has(row.log)) << log.text();
        expect_session_lost(srv.get(), ctx);
        zvsd_cli_exit(ctx);
        ctx = nullptr;
        srv->stop();
        srv.reset();
    }
}

// A context still running its command (it ignores the stop) may still
// change the volume: the recovery gives up even though the indexes match.
TEST_F(CmdRecovery, ContextStillRunningEndsTheRecovery)
{
    open_recovering();
    fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_STALL, 8000);
    LogCapture log;
    EXPECT_EQ(zvsd_cli_mkdir(ctx, "/d", 0755), -1);
    EXPECT_TRUE(log.has("run status=[1]")) << log.text();
    EXPECT_TRUE(log.has("ctx thread now is runing")) << log.text();
    EXPECT_FALSE(has_ctl(ZVSD_IOCTL2_GET_LAST_CMD_IDX));
    expect_session_lost(srv.get(), ctx);
}

// Answers of the recovery's controls are texts read to their NUL: one that
// is no number fails the recovery instead of being read as 0.
TEST_F(CmdRecovery, AnswersThatAreNoNumbersFailTheRecovery)
{
    for (int ctl : {ZVSD_IOCTL2_CTX_RUN_STATUS, ZVSD_IOCTL2_GET_LAST_CMD_IDX}) {
        SCOPED_TRACE(ctl);
        open_recovering();
        srv->set_reply_hook([ctl](const srv_request &r, std::vector<uint8_t> *root) {
            if (r.cmd == 8 && r.ctl == ctl)
                *root = reply_maker().bin("data", "0x1", 3).root();
        });
        fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_DROP_AFTER);
        EXPECT_EQ(zvsd_cli_mkdir(ctx, "/d", 0755), -1);
        EXPECT_FALSE(has_ctl(ZVSD_IOCTL2_ATTACH_CTX_REPLY));
        expect_session_lost(srv.get(), ctx);
        zvsd_cli_exit(ctx);
        ctx = nullptr;
        srv->stop();
        srv.reset();
    }
}

// The session address: a decimal text cut at its NUL, or at the end of an
// answer that carries none; anything else is refused.
TEST_F(CmdRecovery, SessionAddressIsADecimalText)
{
    struct Row {
        std::string data;
        int ret;
        uint64_t addr;
    } rows[] = {
        {std::string("4242\0junk", 9), 0, 4242},
        {"77", 0, 77},
        {std::string("18446744073709551615\0", 21), 0, UINT64_MAX},
        {std::string("18446744073709551616\0", 21), -1, 0},
        {std::string("12ab\0", 5), -1, 0},
        {std::string("\0", 1), -1, 0},
    };
    open_session();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.data);
        srv->set_reply_hook([&row](const srv_request &r, std::vector<uint8_t> *root) {
            if (r.cmd == 8 && r.ctl == ZVSD_IOCTL2_CTX_ADDR)
                *root = reply_maker().bin("data", row.data.data(), row.data.size()).root();
        });
        ctx->ctx_addr = 0;
        ctx->auto_reconnect = 0;
        EXPECT_EQ(zvsd_cli_set_auto_reconnect(ctx), row.ret);
        EXPECT_EQ(ctx->ctx_addr, row.addr);
        EXPECT_EQ(ctx->auto_reconnect, row.ret == 0 ? 1 : 0);
        if (row.ret != 0) {
            EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466);
        }
    }
}

// ---- without automatic recovery ----

// A server before 1.5.4 has no recovery controls; a session without
// automatic recovery reports a broken exchange to the caller and sends
// nothing again (the next command fails at once on the closed connection).
TEST_F(CmdRecovery, WithoutAutomaticRecoveryTheFailureReachesTheCaller)
{
    srv_config cfg;
    cfg.ver = "1.5.3";
    open_session(cfg, "read_timeout=1");
    EXPECT_EQ(zvsd_cli_set_auto_reconnect(ctx), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 38);
    EXPECT_EQ(ctx->auto_reconnect, 0);
    srv->clear_history();
    fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_DROP_AFTER);
    EXPECT_EQ(zvsd_cli_mkdir(ctx, "/d", 0755), -1);
    EXPECT_TRUE(exists(path("d")));
    EXPECT_EQ(zvsd_cli_conn_lost(ctx), 1);
    pl_stat_rec st;
    EXPECT_EQ(zvsd_cli_stat(ctx, "/", &st), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -453);
    EXPECT_EQ(srv->count(8), 0);
    EXPECT_EQ(srv->count(20, ZVSD_IOCTL_MKDIR), 1);
    EXPECT_EQ(srv->count(1), 0) << "no reconnect";
}

// An abort from another thread ends a wait for a reply at once; without
// automatic recovery nothing is tried again.
TEST_F(CmdRecovery, StopAutoReconnectAndAbort)
{
    open_session({}, "read_timeout=20");
    ASSERT_EQ(zvsd_cli_set_auto_reconnect(ctx), 0);
    zvsd_cli_stop_auto_reconnect(ctx);
    EXPECT_EQ(ctx->auto_reconnect, 0);
    expect_aborted_mkdir("/d");
    EXPECT_EQ(srv->count(8, ZVSD_IOCTL2_CTX_REQ_STOP), 0);
    EXPECT_EQ(zvsd_cli_conn_lost(ctx), 1);
}

// With automatic recovery on, an abort is the owner's stop, not a loss: the
// wait ends at once without a recovery, the reply in transit goes with the
// connection, and the next command recovers in step (its own reply, the
// aborted command executed once).
TEST_F(CmdRecovery, AbortedWaitIsNoLossTheNextCommandRecoversInStep)
{
    open_session({}, "read_timeout=20");
    ASSERT_EQ(zvsd_cli_set_auto_reconnect(ctx), 0) << last_error();
    const int conns = srv->connections();
    expect_aborted_mkdir("/d");
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -70);
    EXPECT_EQ(srv->connections(), conns) << "no recovery for a cancelled wait";
    EXPECT_EQ(ctx->fix_failed, 0);
    EXPECT_EQ(zvsd_cli_conn_lost(ctx), 1) << "the reply in transit went with the connection";

    ASSERT_EQ(zvsd_cli_mkdir(ctx, "/e", 0755), 0) << last_error();
    EXPECT_EQ(srv->count(8, ZVSD_IOCTL2_CTX_REQ_STOP), 1);
    EXPECT_EQ(srv->count(20, ZVSD_IOCTL_MKDIR), 2) << "/d once, /e once";
    EXPECT_TRUE(exists(path("d")));
    EXPECT_TRUE(exists(path("e")));
    expect_counts_agree();
}

} // namespace
