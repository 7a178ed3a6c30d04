// The recovery dialogue against a server whose answers are the input: a
// command whose connection breaks is recovered on a new connection to a
// peer on 127.0.0.1 that sends the scripted replies (login, then the
// answers to session controls 107, 106 and 103, the stored reply or the
// reply to the request sent again, and the final 103) and records what the
// client sent. Whatever the answers, the command ends; it succeeds only
// when the dialogue was whole and its answers agree (run status not 1, the
// server's index the client's count or one behind it, decimal texts), and
// then the client's count is the final answer + 1; a failed recovery leaves
// a session that fails at once.
//
// Input: byte 0 picks the command (stat, mkdir, read) and the session's
// flags, byte 1 the command count before it; then records of a type byte,
// a length byte and that many bytes: a text answer with or without its
// NUL, a refusal (errno and text), raw bytes, or a sound reply of the
// interrupted command.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fuzz_quiet.h"
#include "fuzz_session.h"
#include "libpal/env/os_mem.h"
#include "libzvsd/blobmsg.h"
#include "libzvsd/sd_client.h"
#include "libzvsd/sd_comm.h"

namespace {

// A reply root built field by field after "errno" and "errno_str".
struct root_builder {
    blob_buf b{};
    root_builder(uint32_t eno, const std::string &text)
    {
        blob_buf_init(&b, 2);
        blobmsg_add_u32(&b, "errno", eno);
        blobmsg_add_string(&b, "errno_str", text.c_str());
    }
    ~root_builder() { blob_buf_free(&b); }
    std::vector<uint8_t> frame(uint8_t cmd) const
    {
        std::vector<uint8_t> f = {'Z', 'V', 1, cmd};
        const uint8_t *h = (const uint8_t *)b.head;
        f.insert(f.end(), h, h + blob_pad_len(b.head));
        return f;
    }
};

// One scripted reply, and the answer text it carries when it is a text.
struct reply {
    std::vector<uint8_t> bytes;
    bool text = false;
    std::string answer;
    bool raw = false;
};

enum { CMD_STAT, CMD_MKDIR, CMD_READ };

std::vector<reply> parse_script(const uint8_t *p, size_t n, int which)
{
    std::vector<reply> out;
    // The reconnect's login probe is answered: no login needed.
    {
        root_builder r(0, "");
        blobmsg_add_u32(&r.b, "os_type", 0);
        out.push_back({r.frame(1), false, "", false});
    }
    size_t i = 0;
    while (i + 2 <= n && out.size() < 64) {
        const uint8_t type = p[i] % 5;
        size_t len = p[i + 1];
        i += 2;
        if (len > n - i)
            len = n - i;
        const std::string payload((const char *)p + i, len);
        i += len;
        reply rp;
        switch (type) {
        case 0:
        case 1: {
            root_builder r(0, "");
            blobmsg_add_field(&r.b, BLOBMSG_TYPE_BINARY, "data", payload.c_str(),
                              (unsigned)(payload.size() + (type == 0 ? 1 : 0)));
            rp.bytes = r.frame(8);
            rp.text = true;
            rp.answer = std::string(payload.c_str()); // as the client reads it: to its NUL
            break;
        }
        case 2: {
            root_builder r(payload.empty() ? 13 : (uint8_t)payload[0] | 1u, payload);
            rp.bytes = r.frame(8);
            break;
        }
        case 3:
            rp.bytes.assign(payload.begin(), payload.end());
            rp.raw = true;
            break;
        default: {
            root_builder r(0, "");
            uint64_t v = 0;
            memcpy(&v, payload.data(), payload.size() < 8 ? payload.size() : 8);
            if (which == CMD_STAT) {
                const char *u32s[] = {"type", "attrib_mode", "uid", "gid"};
                for (const char *f : u32s)
                    blobmsg_add_u32(&r.b, f, (uint32_t)v);
                const char *u64s[] = {"len", "time_access", "time_write", "time_create"};
                for (const char *f : u64s)
                    blobmsg_add_u64(&r.b, f, v);
                const char *ns[] = {"time_access_ns", "time_write_ns", "time_create_ns"};
                for (const char *f : ns)
                    blobmsg_add_u32(&r.b, f, (uint32_t)v % 1000000000u);
                const char *rest[] = {"st_nlink", "st_dev", "st_rdev", "st_ino", "st_blksize", "st_blocks"};
                for (const char *f : rest)
                    blobmsg_add_u64(&r.b, f, v);
            } else if (which == CMD_READ) {
                const uint32_t cnt = (uint32_t)(v % 65);
                blobmsg_add_u32(&r.b, "len", cnt);
                blobmsg_add_u32(&r.b, "flags", 0);
                std::string data(cnt, 'r');
                blobmsg_add_field(&r.b, BLOBMSG_TYPE_BINARY, "data", data.data(), cnt);
            }
            rp.bytes = r.frame(which == CMD_STAT ? 7 : which == CMD_READ ? 29 : 20);
            break;
        }
        }
        out.push_back(std::move(rp));
    }
    return out;
}

// A request as the peer read it.
struct request {
    int cmd = 0;
    int ctl = -1;
    std::string text;
};

bool read_full(int fd, uint8_t *p, size_t n)
{
    while (n) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 3000) <= 0)
            return false;
        const ssize_t r = read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t)r;
    }
    return true;
}

void parse_request(const std::vector<uint8_t> &body, request *rq)
{
    const blob_attr *root = (const blob_attr *)body.data();
    blob_attr *pos;
    size_t rem;
    blob_seq_for_each(pos, blob_data(root), blob_len(root), rem)
    {
        if (!blob_is_extended(pos) || !blobmsg_check_attr(pos, true))
            continue;
        if (strcmp(blobmsg_name(pos), "cmd") == 0 && blob_id(pos) == BLOBMSG_TYPE_INT32)
            rq->ctl = (int)blobmsg_get_u32(pos);
        if (strcmp(blobmsg_name(pos), "data") == 0) {
            const char *d = (const char *)blobmsg_data(pos);
            rq->text.assign(d, strnlen(d, blobmsg_data_len(pos)));
        }
    }
}

// The peer: one connection gets the script and is read to its end.
struct peer {
    int lfd = -1;
    int port = 0;
    peer()
    {
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof a;
        if (lfd < 0 || bind(lfd, (sockaddr *)&a, sizeof a) != 0 || listen(lfd, 8) != 0 ||
            getsockname(lfd, (sockaddr *)&a, &al) != 0)
            abort();
        port = ntohs(a.sin_port);
    }
    // Connections a run left behind (none when every run connects once).
    void drain()
    {
        for (int c; (c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            close(c);
    }
    void serve(const std::vector<reply> *script, std::vector<request> *got)
    {
        pollfd pf{lfd, POLLIN, 0};
        if (poll(&pf, 1, 3000) <= 0)
            return;
        const int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        std::vector<uint8_t> all;
        for (const auto &r : *script)
            all.insert(all.end(), r.bytes.begin(), r.bytes.end());
        size_t off = 0;
        while (off < all.size()) {
            const ssize_t w = send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            off += (size_t)w;
        }
        shutdown(c, SHUT_WR);
        for (;;) {
            uint8_t hdr[8];
            if (!read_full(c, hdr, sizeof hdr))
                break;
            const uint32_t raw =
                ((uint32_t)hdr[4] << 24 | (uint32_t)hdr[5] << 16 | (uint32_t)hdr[6] << 8 | hdr[7]) & BLOB_ATTR_LEN_MASK;
            if (raw < 4 || raw > (1u << 24))
                break;
            std::vector<uint8_t> body((raw + 3) & ~3u);
            memcpy(body.data(), hdr + 4, 4);
            if (!read_full(c, body.data() + 4, body.size() - 4))
                break;
            request rq;
            rq.cmd = hdr[3];
            parse_request(body, &rq);
            got->push_back(rq);
        }
        close(c);
    }
};

bool dec(const std::string &t, uint64_t *v)
{
    return cli_dec_answer(t.c_str(), v);
}

// The answer to request j, when it was a text the harness knows: replies
// answer requests one to one while each is one whole frame (raw bytes may
// hold several, or part of one).
const reply *answer_of(const std::vector<reply> &script, size_t j)
{
    for (size_t k = 0; k <= j && k < script.size(); k++)
        if (script[k].raw)
            return nullptr;
    return j < script.size() && script[j].text ? &script[j] : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    fuzz_session_init();
    zvsd_cli_set_fix_pause_ms(0);
    static peer srv;
    if (size < 2)
        return 0;
    const int which = data[0] % 3;
    const uint8_t flags = data[0] / 3;
    const uint64_t count0 = data[1] % 16;
    const std::vector<reply> script = parse_script(data + 2, size - 2, which);

    // The broken connection: its peer end is gone before the command.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    close(sv[1]);
    err_info err{};
    zvsd_cli_ctx *ctx = cli_ctx_new(&err);
    if (!ctx) {
        close(sv[0]);
        return 0;
    }
    fuzz_session_attach(ctx, sv[0], 4096);
    ctx->ext = flags & 1;
    ctx->v164 = 1;
    snprintf(ctx->ver, sizeof ctx->ver, "%s", "1.8.2");
    snprintf(ctx->url, sizeof ctx->url, "zvp://127.0.0.1:%d/?read_timeout=1", srv.port);
    ctx->user = os_strdup("");
    ctx->pwd = os_strdup("");
    snprintf(ctx->comp.name, sizeof ctx->comp.name, "%s", (flags >> 1) & 1 ? "lz4" : "none");
    ctx->ctx_addr = 1000 + data[1];
    ctx->auto_reconnect = 1;
    ctx->cmd_count = count0;
    if (!ctx->user || !ctx->pwd || sdcomp_init(&ctx->comp) != 0) {
        zvsd_cli_exit_quiet(ctx);
        return 0;
    }

    std::vector<request> got;
    srv.drain();
    std::thread th([&] { srv.serve(&script, &got); });

    int r = -1;
    cli_file_ctx *f = nullptr;
    char buf[64];
    switch (which) {
    case CMD_STAT: {
        pl_stat_rec st;
        r = zvsd_cli_stat(ctx, "/f", &st);
        if (r == 0)
            CHECK(st.nlink >= 1 && st.blksize > 0 && st.ino != 0);
        break;
    }
    case CMD_MKDIR:
        r = zvsd_cli_mkdir(ctx, "/d", 0755);
        break;
    default:
        f = cli_file_new(ctx, "/f", 4);
        if (f) {
            f->fd = 3;
            r = zvsd_cli_pread(f, buf, sizeof buf, 0);
            CHECK(r >= -1 && r <= (int)sizeof buf);
            r = r < 0 ? -1 : 0;
        }
        break;
    }
    CHECK(r == 0 || r == -1);
    const uint64_t count_after = ctx->cmd_count;
    const bool lost = zvsd_cli_conn_lost(ctx) != 0;
    const bool fix_failed = ctx->fix_failed != 0;
    if (fix_failed) {
        // A failed recovery: every later command fails at once.
        pl_stat_rec st;
        CHECK(lost);
        CHECK(zvsd_cli_stat(ctx, "/g", &st) == -1);
    }
    if (f)
        zvsd_cli_close_imp(f, 0, 0);
    zvsd_cli_exit_quiet(ctx); // closes the connection: the peer reads to its end
    th.join();

    // What the peer saw: the probe, then the recovery's controls in order.
    if (r == 0) {
        CHECK(!got.empty());
        size_t j = 0;
        auto next = [&](int cmd, int ctl) {
            while (j < got.size() && !(got[j].cmd == cmd && (ctl < 0 || got[j].ctl == ctl)))
                j++;
            return j < got.size() ? j++ : SIZE_MAX;
        };
        const size_t j107 = next(8, ZVSD_IOCTL2_CTX_REQ_STOP);
        const size_t j106 = next(8, ZVSD_IOCTL2_CTX_RUN_STATUS);
        const size_t j103 = next(8, ZVSD_IOCTL2_GET_LAST_CMD_IDX);
        CHECK(j107 != SIZE_MAX && j106 != SIZE_MAX && j103 != SIZE_MAX);
        const size_t jmode = j103 + 1;
        CHECK(jmode < got.size() && got[jmode].cmd == 8 &&
              (got[jmode].ctl == ZVSD_IOCTL2_ATTACH_CTX_REPLY || got[jmode].ctl == ZVSD_IOCTL2_ATTACH_CTX));
        uint64_t v = 0;
        if (const reply *a = answer_of(script, j106))
            CHECK(dec(a->answer, &v) && v != 1);
        if (const reply *a = answer_of(script, j103)) {
            CHECK(dec(a->answer, &v));
            // The index is the interrupted command's (count0 + 1) when its
            // reply was stored, one behind when it is sent again.
            CHECK(got[jmode].ctl == ZVSD_IOCTL2_ATTACH_CTX_REPLY ? v == count0 + 1 : v + 1 == count0 + 1);
        }
        // The final control: the index of the connection's own context.
        size_t jlast = SIZE_MAX;
        for (size_t k = jmode; k < got.size(); k++)
            if (got[k].cmd == 8 && got[k].ctl == ZVSD_IOCTL2_GET_LAST_CMD_IDX && got[k].text == "0") {
                jlast = k;
                break;
            }
        CHECK(jlast != SIZE_MAX);
        if (const reply *a = answer_of(script, jlast)) {
            CHECK(dec(a->answer, &v));
            CHECK(count_after == v + 1);
        }
    }
    return 0;
}
