// Sessions of the remote-volume client against the tests' volume server on
// a scratch directory: the server, a connected session, the probe's clock
// (a fake one: the block size is what the test says, not what the machine's
// load makes of it), and replies built by hand for the faults no sound
// server shows.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "libnet/net_sock.h"
#include "libpal/libpal.h"
#include "libzvsd/sd_client.h"
#include "libzvsd/sd_comm.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"
#include "zvsd/zvsd_srv.h"

namespace sdtest {

// The probe's clock: microseconds that pass only when a test says so (the
// server's hook on the ping adds its round trip); sleeps take no time.
inline std::atomic<uint64_t> &fake_us()
{
    static std::atomic<uint64_t> us{1000000};
    return us;
}

inline void use_fake_clock(bool on)
{
    if (on)
        net_measure_rtt_set_clock([] { return fake_us().load(); }, [](uint32_t) {});
    else
        net_measure_rtt_set_clock(nullptr, nullptr);
}

// A reply root built field by field, beginning with "errno" and "errno_str".
class reply_maker {
public:
    explicit reply_maker(int eno = 0, const char *estr = "")
    {
        blob_buf_init(&b_, 2);
        blobmsg_add_u32(&b_, "errno", (uint32_t)eno);
        blobmsg_add_string(&b_, "errno_str", estr);
    }
    ~reply_maker() { blob_buf_free(&b_); }
    reply_maker(const reply_maker &) = delete;
    reply_maker &operator=(const reply_maker &) = delete;
    reply_maker &u32(const char *name, uint32_t v)
    {
        blobmsg_add_u32(&b_, name, v);
        return *this;
    }
    reply_maker &u64(const char *name, uint64_t v)
    {
        blobmsg_add_u64(&b_, name, v);
        return *this;
    }
    reply_maker &str(const char *name, const std::string &v)
    {
        blobmsg_add_string(&b_, name, v.c_str());
        return *this;
    }
    reply_maker &bin(const char *name, const void *data, size_t len)
    {
        blobmsg_add_field(&b_, BLOBMSG_TYPE_BINARY, name, data, (unsigned)len);
        return *this;
    }
    // "data" compressed with the codec of that name ("lz4" or "none").
    reply_maker &packed(const std::string &data, const char *codec = "lz4")
    {
        sdcomp_ctx c{};
        snprintf(c.name, sizeof c.name, "%s", codec);
        sdcomp_init(&c);
        std::vector<char> out((size_t)sdcomp_bound((int)data.size()) + 16);
        const int n = sdcomp_pack(&c, data.data(), (int)data.size(), out.data(), (int)out.size());
        sdcomp_free(&c);
        return bin("data", out.data(), n < 0 ? 0 : (size_t)n);
    }
    std::vector<uint8_t> root() const
    {
        const uint8_t *h = (const uint8_t *)b_.head;
        return std::vector<uint8_t>(h, h + blob_pad_len(b_.head));
    }

private:
    blob_buf b_{};
};

// A listing line in the long form (a regular file of 42 bytes, inode 77)
// with that name and, unless left out, a link target field.
inline std::string list_line(const std::string &name, const std::string &link = "", bool with_link_field = true)
{
    std::string l = "2\t33188\t0\t0\t1\t2\t3\t42\t100\t200\t300\t1\t5\t0\t77\t4096\t8\t" + name;
    if (with_link_field)
        l += "\t" + link;
    return l;
}

// The reply to a listing request that carries this block of listing text.
inline std::vector<uint8_t> listing_reply(const std::string &block)
{
    return reply_maker().u32("len", (uint32_t)block.size()).packed(block).root();
}

// The request's int32 or int64 field of that name (the server's record of it).
inline bool req_u64(const zvsd_test::srv_request &r, const char *name, uint64_t *v)
{
    if (r.body.size() < 4)
        return false;
    const blob_attr *root = (const blob_attr *)r.body.data();
    blob_attr *pos;
    size_t rem;
    blob_seq_for_each(pos, blob_data(root), blob_len(root), rem)
    {
        if (!blob_is_extended(pos) || !blobmsg_check_attr(pos, true) || strcmp(blobmsg_name(pos), name) != 0)
            continue;
        if (blob_id(pos) == BLOBMSG_TYPE_INT64)
            *v = blobmsg_get_u64(pos);
        else if (blob_id(pos) == BLOBMSG_TYPE_INT32)
            *v = blobmsg_get_u32(pos);
        else
            continue;
        return true;
    }
    return false;
}

// The request's "data" field as text (up to its NUL).
inline std::string req_text(const zvsd_test::srv_request &r)
{
    if (r.body.size() < 4)
        return {};
    const blob_attr *root = (const blob_attr *)r.body.data();
    blob_attr *pos;
    size_t rem;
    blob_seq_for_each(pos, blob_data(root), blob_len(root), rem)
    {
        if (blob_is_extended(pos) && blobmsg_check_attr(pos, true) && strcmp(blobmsg_name(pos), "data") == 0) {
            const char *d = (const char *)blobmsg_data(pos);
            return std::string(d, strnlen(d, blobmsg_data_len(pos)));
        }
    }
    return {};
}

// Bytes that do not compress into nothing (so that transfers really carry data).
inline std::string pattern(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)((i % 64 < 32) ? (x >> 16) : ('a' + i % 26));
    }
    return s;
}

// The server on a scratch directory and one session to it.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        zvsd_cli_init();
        libnet_init();
        use_fake_clock(true);
    }
    void TearDown() override
    {
        if (ctx)
            zvsd_cli_exit(ctx);
        ctx = nullptr;
        if (srv)
            srv->stop();
        use_fake_clock(false);
    }
    // Starts the server with cfg (its root is the scratch directory).
    void serve(zvsd_test::srv_config cfg = {})
    {
        cfg.root = dir.path();
        srv = std::make_unique<zvsd_test::server>(cfg);
        ASSERT_EQ(srv->start(), 0) << srv->error();
        srv->keep_bodies(true);
    }
    // Connects with the server's URL (its credentials) and extra query items.
    zvsd_cli_ctx *connect(const std::string &query = "", const std::string &path = "/")
    {
        err = {};
        return zvsd_cli_connect(srv->url(path, query).c_str(), &err);
    }
    // serve() and connect(); the test fails when either does.
    void open_session(zvsd_test::srv_config cfg = {}, const std::string &query = "")
    {
        serve(cfg);
        ctx = connect(query);
        ASSERT_NE(ctx, nullptr) << err.code << " " << err.msg;
    }
    std::string path(const std::string &rel) const { return dir / rel; }
    // Requests received since the last clear, as (command, control) pairs.
    std::vector<std::pair<int, int>> sent() const
    {
        std::vector<std::pair<int, int>> out;
        for (const auto &h : srv->history())
            out.emplace_back(h.cmd, h.ctl);
        return out;
    }
    // Awaits n requests of a command (bounded).
    bool wait_count(int cmd, int n, int timeout_ms = 10000) const
    {
        return wait_for([&] { return srv->count(cmd) >= n; }, timeout_ms);
    }
    const char *last_error() const { return zvsd_cli_get_last_error(ctx); }

    TmpDir dir;
    std::unique_ptr<zvsd_test::server> srv;
    err_info err{};
    zvsd_cli_ctx *ctx = nullptr;
};

} // namespace sdtest
