// The tests' volume server as the client meets it: logins, version gates,
// the served directory (and nothing outside it), the codecs, the recovery
// contexts and the fault switches, all through the framing layer.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>

#include "libpwd/libpwd.h"
#include "sd_fixture.h"

namespace {

using zvsd_test::fault_rule;
using zvsd_test::server;
using zvsd_test::srv_config;

constexpr uint64_t NO_OFFSET = ~0ull;

// A session with the file commands built by hand.
struct remote : cli_session {
    blob_attr *tb[SD_POLICY_STAT_LONG] = {};

    int open_file(const std::string &path, uint64_t pflags, uint64_t *fd)
    {
        begin();
        blobmsg_add_string(&ctx->req, "path", path.c_str());
        blobmsg_add_u64(&ctx->req, "mode", pflags);
        const int ret = call(10, sd_policy_fd, 3, tb);
        if (ret == 0)
            *fd = blobmsg_get_u64(tb[2]);
        return ret;
    }
    int close_file(uint64_t fd)
    {
        begin();
        blobmsg_add_u64(&ctx->req, "fd", fd);
        return call(11, sd_policy_errno, 2, tb);
    }
    int read(uint64_t fd, uint32_t len, uint64_t off, std::string *out)
    {
        begin();
        blobmsg_add_u64(&ctx->req, "fd", fd);
        blobmsg_add_u32(&ctx->req, "len", len);
        if (off != NO_OFFSET)
            blobmsg_add_u64(&ctx->req, "offset", off);
        const int ret = call(off == NO_OFFSET ? 12 : 29, sd_policy_read, 5, tb);
        if (ret)
            return ret;
        const uint32_t n = blobmsg_get_u32(tb[2]);
        std::string buf(len + 1, '\0');
        const int m = sdcomp_unpack(&ctx->comp, blobmsg_data(tb[4]), (int)blobmsg_data_len(tb[4]), buf.data(), (int)len);
        if (m != (int)n)
            return ZVSD_ERR_UNPACK;
        *out = buf.substr(0, n);
        return 0;
    }
    int write(uint64_t fd, const std::string &data, uint64_t off, uint32_t *put = nullptr)
    {
        begin();
        blobmsg_add_u64(&ctx->req, "fd", fd);
        blobmsg_add_u32(&ctx->req, "flags", 0);
        blobmsg_add_u32(&ctx->req, "len", (uint32_t)data.size());
        if (off != NO_OFFSET)
            blobmsg_add_u64(&ctx->req, "offset", off);
        const int bound = sdcomp_bound((int)data.size());
        void *dst;
        blob_attr *f = blobmsg_reserve_field(&ctx->req, "data", (unsigned)bound, &dst);
        const int m = sdcomp_pack(&ctx->comp, data.data(), (int)data.size(), dst, bound);
        if (!f || m < 0)
            return ZVSD_ERR_UNPACK;
        blobmsg_set_data_len(&ctx->req, f, (unsigned)m);
        const int ret = call(off == NO_OFFSET ? 13 : 30, sd_policy_len, 3, tb);
        if (ret == 0 && put)
            *put = blobmsg_get_u32(tb[2]);
        return ret;
    }
    int stat(const std::string &path, int cmd = 7)
    {
        begin();
        blobmsg_add_string(&ctx->req, "path", path.c_str());
        return call(cmd, sd_policy_stat, cmd == 6 ? SD_POLICY_STAT_SHORT : SD_POLICY_STAT_LONG, tb);
    }
    uint64_t stat_u64(int slot) { return blobmsg_get_u64(tb[slot]); }
    uint32_t stat_u32(int slot) { return blobmsg_get_u32(tb[slot]); }
    int opendir(const std::string &path, uint64_t *fd, const std::string &pattern = "")
    {
        begin();
        blobmsg_add_string(&ctx->req, "path", path.c_str());
        blobmsg_add_string(&ctx->req, "pattern", pattern.c_str());
        const int ret = call(41, sd_policy_fd, 3, tb);
        if (ret == 0)
            *fd = blobmsg_get_u64(tb[2]);
        return ret;
    }
    // One listing block as text (up to its NUL).
    int readdir(uint64_t fd, uint32_t len, std::string *text, int cmd = 44)
    {
        begin();
        blobmsg_add_u64(&ctx->req, "fd", fd);
        blobmsg_add_u32(&ctx->req, "len", len);
        const int ret = call(cmd, sd_policy_readdir, 4, tb);
        if (ret)
            return ret;
        std::string buf(len, '\0');
        const int m = sdcomp_unpack(&ctx->comp, blobmsg_data(tb[3]), (int)blobmsg_data_len(tb[3]), buf.data(), (int)len);
        if (m <= 0 || m != (int)blobmsg_get_u32(tb[2]))
            return ZVSD_ERR_UNPACK;
        *text = std::string(buf.c_str());
        return 0;
    }
    int use_codec(const char *name)
    {
        const int ret = ioctl(0, 10001, name);
        if (ret == 0) {
            snprintf(ctx->comp.name, sizeof ctx->comp.name, "%s", name);
            sdcomp_init(&ctx->comp);
        }
        return ret;
    }
};

class Srv : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init();
        zvsd_cli_init();
    }
    void start(srv_config cfg = {})
    {
        fx = std::make_unique<srv_fixture>(cfg);
        ASSERT_GT(fx->srv->port(), 0);
    }
    std::unique_ptr<remote> connect(int read_timeout_ms = 5000)
    {
        auto r = std::make_unique<remote>();
        EXPECT_EQ(r->open(fx->url(), read_timeout_ms), 0) << r->err.msg;
        return r;
    }
    server &srv() { return *fx->srv; }
    std::string path(const std::string &rel) { return fx->dir / rel; }
    std::unique_ptr<srv_fixture> fx;
};

// ---- logins ----

TEST_F(Srv, NoLoginNeeded)
{
    start();
    auto c = connect();
    int os = -1;
    EXPECT_EQ(c->login1(":", "", &os), 0);
    EXPECT_EQ(os, 0);
    EXPECT_EQ(c->ctx->proto, 1);
}

TEST_F(Srv, PlainLoginWithTheShaForm)
{
    srv_config cfg;
    cfg.user = "ann";
    cfg.pwd = "se cret";
    cfg.windows = true;
    start(cfg);
    auto c = connect();
    int os = -1;
    EXPECT_EQ(c->login1(":", "", &os), ZVSD_ERR_SRV);
    EXPECT_EQ(c->ctx->srv_errno, 1);
    EXPECT_EQ(os, 1); // every login reply carries the os type
    std::string info;
    EXPECT_EQ(c->info(&info), ZVSD_ERR_SRV) << "nothing is served before a login";
    EXPECT_EQ(c->login1("ann", "wrong"), ZVSD_ERR_SRV);
    EXPECT_STREQ(c->ctx->srv_errstr, "Wrong user or password");
    char sha[LIBPWD_SHA_SIZE];
    EXPECT_EQ(c->login1("ann", libpwd_sha_pwd("se cret", sha, sizeof sha)), 0);
    ASSERT_EQ(c->info(&info), 0);
    EXPECT_NE(info.find("plat=[windows]"), std::string::npos) << info;
    // The plain password is accepted as well.
    auto d = connect();
    EXPECT_EQ(d->login1("ann", "se cret"), 0);
}

TEST_F(Srv, ChallengeLogin)
{
    srv_config cfg;
    cfg.user = "ann";
    cfg.pwd = "pw";
    cfg.proto = 2;
    start(cfg);
    for (bool right : {false, true}) {
        auto c = connect();
        EXPECT_EQ(c->login1(":", ""), ZVSD_ERR_SRV);
        EXPECT_EQ(c->ctx->proto, 2);
        c->begin();
        blobmsg_add_string(&c->ctx->req, "user", "ann");
        blobmsg_add_u32(&c->ctx->req, "ver", 1);
        ASSERT_EQ(c->call(90, sd_policy_cert, 4, c->tb), 0);
        EXPECT_EQ(blobmsg_get_u32(c->tb[2]), 1u);
        const std::string cert = blobmsg_get_string(c->tb[3]);
        EXPECT_EQ(cert.size(), 256u);
        char key[LIBPWD_KEY_SIZE];
        libpwd_build_key("ann", right ? "pw" : "px", 1, cert.c_str(), key, sizeof key);
        c->begin();
        blobmsg_add_string(&c->ctx->req, "lkey", key);
        EXPECT_EQ(c->call(91, sd_policy_errno, 2, c->tb), right ? 0 : ZVSD_ERR_SRV);
        std::string info;
        EXPECT_EQ(c->info(&info), right ? 0 : ZVSD_ERR_SRV);
    }
}

TEST_F(Srv, RefusedAndHangingLogins)
{
    srv_config cfg;
    cfg.user = "ann";
    cfg.pwd = "pw";
    start(cfg);
    srv().add_fault({1, -1, 2, 1, zvsd_test::FAULT_REFUSE_LOGIN});
    auto c = connect();
    EXPECT_EQ(c->login1(":", ""), ZVSD_ERR_SRV); // the probe is not the refused one
    EXPECT_EQ(c->login1("ann", "pw"), ZVSD_ERR_SRV);
    EXPECT_EQ(c->login1("ann", "pw"), 0);
    srv().add_fault({1, -1, 1, 1, zvsd_test::FAULT_HANG_LOGIN});
    auto d = connect(300);
    EXPECT_EQ(d->login1("ann", "pw"), ZVSD_ERR_TIMEOUT);
}

// ---- information, versions, switches ----

TEST_F(Srv, VersionGatesAndSwitches)
{
    srv_config cfg;
    cfg.ver = "1.6.3";
    start(cfg);
    write_file(path("f"), "0123456789");
    auto c = connect();
    std::string info;
    ASSERT_EQ(c->info(&info), 0);
    EXPECT_NE(info.find("ver=[1.6.3]\n"), std::string::npos) << info;
    EXPECT_NE(info.find("readonly=[0]\n"), std::string::npos) << info;
    uint64_t fd;
    ASSERT_EQ(c->open_file("/f", 1, &fd), 0);
    std::string data;
    // Positioned reads came with 1.6.4: an older server does not know them.
    EXPECT_EQ(c->read(fd, 4, 2, &data), ZVSD_ERR_SRV);
    EXPECT_EQ(c->ctx->srv_errno, 38);
    EXPECT_EQ(c->read(fd, 4, NO_OFFSET, &data), 0);
    EXPECT_EQ(data, "0123");
    EXPECT_EQ(c->ioctl2(0, 101, "0"), 0); // recovery contexts: 1.5.4
    srv().set_ver("1.6.4");
    EXPECT_EQ(c->read(fd, 4, 2, &data), 0);
    EXPECT_EQ(data, "2345");
    srv().set_ver("1.5.3");
    EXPECT_EQ(c->ioctl2(0, 101, "0"), ZVSD_ERR_SRV);
    EXPECT_EQ(c->stat("/f", 7), 0);
    srv().set_ver("1.5.2");
    EXPECT_EQ(c->stat("/f", 7), ZVSD_ERR_SRV);
    EXPECT_EQ(c->stat("/f", 6), 0);
    EXPECT_EQ(c->stat_u64(6), 10u);

    EXPECT_EQ(c->ioctl(0, 10002, ""), 0);
    srv().set_refuse_ping(true);
    EXPECT_EQ(c->ioctl(0, 10002, ""), ZVSD_ERR_SRV);
    EXPECT_NE(strstr(c->ctx->srv_errstr, "unsupported"), nullptr);

    srv().set_readonly(true);
    ASSERT_EQ(c->info(&info), 0);
    EXPECT_NE(info.find("readonly=[1]\n"), std::string::npos) << info;
    EXPECT_EQ(c->write(fd, "x", NO_OFFSET), ZVSD_ERR_SRV);
    EXPECT_EQ(c->ctx->srv_errno, EROFS);
    EXPECT_EQ(c->ioctl(0, 10020, "/d\t493"), ZVSD_ERR_SRV);
    uint64_t wfd;
    EXPECT_EQ(c->open_file("/g", 2 | 8, &wfd), ZVSD_ERR_SRV);
    EXPECT_EQ(c->read(fd, 2, NO_OFFSET, &data), 0);
}

// ---- the served directory ----

TEST_F(Srv, FilesThroughBothCodecs)
{
    start();
    auto c = connect();
    std::string big;
    for (int i = 0; big.size() < (3u << 20); i++)
        big += "row " + std::to_string(i) + "\n";
    for (const char *codec : {"lz4", "none"}) {
        ASSERT_EQ(c->use_codec(codec), 0) << codec;
        uint64_t fd;
        ASSERT_EQ(c->open_file(std::string("/") + codec, 4 | 8 | 0x20, &fd), 0);
        uint32_t put = 0;
        ASSERT_EQ(c->write(fd, big.substr(0, 2 << 20), NO_OFFSET, &put), 0);
        EXPECT_EQ(put, 2u << 20);
        ASSERT_EQ(c->write(fd, big.substr(2 << 20), NO_OFFSET, &put), 0);
        std::string back;
        ASSERT_EQ(c->read(fd, 2 << 20, 0, &back), 0);
        EXPECT_TRUE(back == big.substr(0, 2 << 20)) << codec;
        ASSERT_EQ(c->read(fd, 2 << 20, 2 << 20, &back), 0);
        EXPECT_TRUE(back == big.substr(2 << 20)) << codec; // a short last chunk
        ASSERT_EQ(c->close_file(fd), 0);
        EXPECT_TRUE(read_file(path(codec)) == big) << codec;
    }
    EXPECT_EQ(c->use_codec("zstd"), ZVSD_ERR_SRV);
    EXPECT_EQ(c->close_file(12345), ZVSD_ERR_SRV);
    EXPECT_EQ(c->ctx->srv_errno, EBADF);
}

TEST_F(Srv, NothingOutsideTheRoot)
{
    start();
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    write_file(path("in/f"), "inside");
    ASSERT_EQ(symlink("/etc", path("out").c_str()), 0);
    ASSERT_EQ(symlink("../..", path("in/up").c_str()), 0);
    ASSERT_EQ(symlink("f", path("in/near").c_str()), 0);
    auto c = connect();
    uint64_t fd;
    struct row {
        const char *path;
        bool ok;
    } rows[] = {
        {"/in/f", true},         {"in//./f", true},       {"/in/near", true},     {"/../etc/passwd", false},
        {"/in/../in/f", false},  {"/out/passwd", false},  {"/in/up/etc/passwd", false},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(c->open_file(r.path, 1, &fd), r.ok ? 0 : ZVSD_ERR_SRV) << r.path;
        EXPECT_EQ(c->stat(r.path), r.ok ? 0 : ZVSD_ERR_SRV) << r.path;
    }
    // The link itself can be looked at, not followed out.
    EXPECT_EQ(c->stat("/out", 28), 0);
    EXPECT_EQ(c->stat_u32(2), 0x102u);
    std::string target;
    EXPECT_EQ(c->ioctl2(0, 10002, "/out", &target), 0);
    EXPECT_EQ(target, "/etc");
    EXPECT_EQ(c->ioctl(0, 10016, "/in/f\t/../stolen\t1"), ZVSD_ERR_SRV);
    EXPECT_EQ(c->ctx->srv_errno, EACCES);
}

TEST_F(Srv, PathControls)
{
    start();
    auto c = connect();
    write_file(path("a"), "abc");
    write_file(path("b"), "b");
    EXPECT_EQ(c->ioctl(0, 10020, "/d\t488"), 0);
    struct stat st;
    ASSERT_EQ(::stat(path("d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(c->ioctl(0, 10016, "/a\t/b\t0"), ZVSD_ERR_SRV); // no replace flag: the target stays
    EXPECT_EQ(c->ctx->srv_errno, EEXIST);
    EXPECT_EQ(c->ioctl(0, 10016, "/a\t/b\t1"), 0);
    EXPECT_EQ(read_file(path("b")), "abc");
    EXPECT_EQ(c->ioctl(0, 10024, "b\t/d/l"), 0);
    std::string t;
    EXPECT_EQ(c->ioctl2(0, 10002, "/d/l", &t), 0);
    EXPECT_EQ(t, "b");
    EXPECT_EQ(c->ioctl(0, 10025, "/b\t384"), 0);
    ASSERT_EQ(::stat(path("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(c->ioctl(0, 10035, "/b\t1"), 0);
    EXPECT_EQ(read_file(path("b")), "a");
    EXPECT_EQ(c->ioctl(0, 10029, "/b\t1000\t2000\t0\t5\t6\t0"), 0);
    ASSERT_EQ(::stat(path("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 6);
    EXPECT_EQ(c->ioctl(0, 10015, "/d/l"), 0);
    EXPECT_EQ(c->ioctl(0, 10014, "/d"), 0);
    EXPECT_EQ(c->ioctl(0, 10014, "/d"), ZVSD_ERR_SRV);
    EXPECT_EQ(c->ctx->srv_errno, ENOENT);
    std::string ans;
    EXPECT_EQ(c->ioctl2(0, 10001, "/", &ans), 0);
    EXPECT_EQ(std::count(ans.begin(), ans.end(), '\t'), 10);
    EXPECT_EQ(c->ioctl2(0, 10007, "/\tx/../", &ans), 0);
    EXPECT_EQ(ans, "/");
    EXPECT_EQ(c->ioctl2(0, 10009, "3f", &ans), 0);
    EXPECT_EQ(ans, "12");
    // Extended attributes where the file system has them.
    if (setxattr(path("b").c_str(), "user.probe", "1", 1, 0) == 0) {
        EXPECT_EQ(c->ioctl2(0, 10004, "/b\tuser.probe", &ans), 0);
        EXPECT_EQ(ans, "1");
        EXPECT_EQ(c->ioctl2(0, 10005, "/b\tuser.probe", &ans), 0);
        EXPECT_EQ(c->ioctl2(0, 10004, "/b\tuser.probe", &ans), ZVSD_ERR_SRV);
    }
}

TEST_F(Srv, ListingBlocks)
{
    start();
    std::set<std::string> want;
    for (int i = 0; i < 40; i++) {
        const std::string n = "file_" + std::to_string(100 + i);
        write_file(path(n), std::string(i, 'x'));
        want.insert(n);
    }
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    want.insert("sub");
    auto c = connect();
    uint64_t dfd;
    ASSERT_EQ(c->opendir("/", &dfd), 0);
    std::set<std::string> got;
    std::string text;
    bool ended = false;
    for (int blocks = 0; !ended && blocks < 100; blocks++) {
        ASSERT_EQ(c->readdir(dfd, 600, &text), 0);
        ASSERT_LE(text.size() + 1, 600u);
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t nl = text.find('\n', pos);
            ASSERT_NE(nl, std::string::npos) << "whole lines only";
            if (nl == pos) {
                ended = true;
                break;
            }
            const std::string line = text.substr(pos, nl - pos);
            std::vector<std::string> f;
            size_t s = 0;
            for (size_t t; (t = line.find('\t', s)) != std::string::npos; s = t + 1)
                f.push_back(line.substr(s, t - s));
            f.push_back(line.substr(s));
            ASSERT_EQ(f.size(), 19u) << line;
            got.insert(f[17]);
            if (f[17] == "sub") {
                EXPECT_EQ(f[0], "1");
            }
            pos = nl + 1;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(got, want);
    // Position 3 lists the fourth name; the short form has 10 fields.
    EXPECT_EQ(c->ioctl2(dfd, 10050, "3"), 0);
    ASSERT_EQ(c->readdir(dfd, 200, &text, 42), 0);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(std::count(first.begin(), first.end(), '\t'), 9) << first;
    EXPECT_NE(first.find("\tfile_103\t"), std::string::npos) << first;
    uint64_t pfd;
    ASSERT_EQ(c->opendir("/", &pfd, "*_10?"), 0);
    ASSERT_EQ(c->readdir(pfd, 4096, &text), 0);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11); // 10 names and the end mark
}

// ---- recovery contexts ----

class Recovery : public Srv {
protected:
    void SetUp() override
    {
        Srv::SetUp();
        start();
        write_file(path("f"), "0123456789");
        a = connect(300);
        ASSERT_EQ(a->ioctl2(0, 101, "0"), 0);
        std::string ans;
        ASSERT_EQ(a->ioctl2(0, 102, "", &ans), 0);
        addr = ans;
        ASSERT_EQ(a->open_file("/f", 1, &fd), 0);
    }
    // The index the server holds for the old context, asked from a new connection.
    uint64_t last_index(remote &r, const std::string &which)
    {
        std::string ans;
        EXPECT_EQ(r.ioctl2(0, 103, which, &ans), 0);
        return strtoull(ans.c_str(), nullptr, 10);
    }
    std::unique_ptr<remote> a;
    std::string addr;
    uint64_t fd = 0;
};

TEST_F(Recovery, StoredReplyOfAnExecutedCommand)
{
    srv().add_fault({29, -1, 1, 1, zvsd_test::FAULT_DROP_AFTER});
    std::string data;
    EXPECT_EQ(a->read(fd, 4, 3, &data), ZVSD_ERR_TIMEOUT);
    auto b = connect();
    EXPECT_EQ(b->ioctl2(0, 107, addr), 0);
    std::string st;
    EXPECT_EQ(b->ioctl2(0, 106, addr, &st), 0);
    EXPECT_EQ(st, "0");
    EXPECT_EQ(last_index(*b, addr), a->ctx->cmd_count); // the read was received
    b->begin();
    blobmsg_add_u64(&b->ctx->req, "fd", 0);
    blobmsg_add_u32(&b->ctx->req, "cmd", 105);
    blobmsg_add_field(&b->ctx->req, BLOBMSG_TYPE_BINARY, "data", addr.c_str(), (unsigned)addr.size() + 1);
    blobmsg_add_u32(&b->ctx->req, "olen", 4096);
    ASSERT_EQ(zvsd_send_request(b->ctx, 8, b->ctx->req.head, (int)blob_pad_len(b->ctx->req.head)), 0);
    int len;
    ASSERT_EQ(zvsd_recv_request_len(b->ctx, &len), 0);
    ASSERT_EQ(cli_reply_check(b->ctx, sd_policy_read, 5, b->tb, len), 0);
    char out[8];
    ASSERT_EQ(sdcomp_unpack(&b->ctx->comp, blobmsg_data(b->tb[4]), (int)blobmsg_data_len(b->tb[4]), out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "3456");
    // The context goes on with the new connection: its open file is there.
    EXPECT_EQ(b->read(fd, 2, 0, &data), 0);
    EXPECT_EQ(data, "01");
}

TEST_F(Recovery, ResentCommandThatNeverRan)
{
    srv().add_fault({29, -1, 1, 1, zvsd_test::FAULT_DROP_BEFORE});
    std::string data;
    EXPECT_EQ(a->read(fd, 4, 3, &data), ZVSD_ERR_TIMEOUT);
    auto b = connect();
    EXPECT_EQ(last_index(*b, addr) + 1, a->ctx->cmd_count); // one behind: not received
    EXPECT_EQ(b->ioctl2(0, 104, addr), 0);
    EXPECT_EQ(b->read(fd, 4, 3, &data), 0);
    EXPECT_EQ(data, "3456");
    // Asked for its own context ("0"), the server leaves the asking request
    // out, so that the client's count can be set to the answer + 1.
    const uint64_t own = last_index(*b, "0");
    EXPECT_EQ(last_index(*b, addr), own + 1);
}

TEST_F(Recovery, RunStatusAndStop)
{
    srv().add_fault({29, -1, 1, 1, zvsd_test::FAULT_STALL, 60000}); // until the server stops
    std::string data, st;
    EXPECT_EQ(a->read(fd, 4, 3, &data), ZVSD_ERR_TIMEOUT);
    auto b = connect();
    EXPECT_EQ(b->ioctl2(0, 107, addr), 0);
    EXPECT_EQ(b->ioctl2(0, 106, addr, &st), 0);
    EXPECT_EQ(st, "1"); // a stalled command ignores the stop
    srv().add_fault({29, -1, 1, 1, zvsd_test::FAULT_DELAY, 60000});
    auto c = connect(300);
    ASSERT_EQ(c->ioctl2(0, 101, "0"), 0);
    std::string caddr;
    ASSERT_EQ(c->ioctl2(0, 102, "", &caddr), 0);
    uint64_t cfd;
    ASSERT_EQ(c->open_file("/f", 1, &cfd), 0);
    EXPECT_EQ(c->read(cfd, 4, 3, &data), ZVSD_ERR_TIMEOUT);
    EXPECT_EQ(b->ioctl2(0, 107, caddr), 0);
    // The delayed command ends at the stop; await it within a bound.
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(b->ioctl2(0, 106, caddr, &st), 0);
        if (st == "0")
            break;
        usleep(10000);
    }
    EXPECT_EQ(st, "0");
}

TEST_F(Recovery, ContextWithoutRecoveryDiesWithItsConnection)
{
    auto c = connect();
    std::string caddr;
    ASSERT_EQ(c->ioctl2(0, 102, "", &caddr), 0);
    c.reset();
    auto b = connect();
    std::string ans;
    for (int i = 0; i < 500; i++) { // the server notices the close in its own time
        if (b->ioctl2(0, 103, caddr, &ans) == ZVSD_ERR_SRV)
            break;
        usleep(10000);
    }
    EXPECT_EQ(b->ctx->srv_errno, ENOENT);
    EXPECT_EQ(b->ioctl2(0, 103, addr, &ans), 0); // the one with recovery stays
}

// ---- fault rules, hook and history ----

TEST_F(Srv, FaultRulesCountMatchingRequests)
{
    start();
    auto c = connect();
    srv().add_fault({4, -1, 2, 2, zvsd_test::FAULT_BAD_MAGIC});
    std::string info;
    EXPECT_EQ(c->info(&info), 0);
    EXPECT_EQ(c->info(&info), ZVSD_ERR_DATA);
    c = connect();
    EXPECT_EQ(c->info(&info), ZVSD_ERR_DATA);
    c = connect();
    EXPECT_EQ(c->info(&info), 0);
    zvsd_test::fault_rule r;
    ASSERT_TRUE(zvsd_test::parse_fault("cmd=20 ctl=10002 nth=1 times=-1 action=drop_before", &r));
    EXPECT_EQ(r.cmd, 20);
    EXPECT_EQ(r.ctl, 10002);
    EXPECT_EQ(r.times, -1);
    EXPECT_EQ(r.action, zvsd_test::FAULT_DROP_BEFORE);
    EXPECT_FALSE(zvsd_test::parse_fault("cmd=x action=delay", &r));
    EXPECT_FALSE(zvsd_test::parse_fault("cmd=1", &r));
}

TEST_F(Srv, HookAndHistory)
{
    start();
    srv().set_hook([](const zvsd_test::srv_request &q, int *) {
        return q.cmd == 20 && q.ctl == 10002 ? zvsd_test::FAULT_BAD_MAGIC : zvsd_test::FAULT_NONE;
    });
    auto c = connect();
    std::string info;
    EXPECT_EQ(c->info(&info), 0);
    EXPECT_EQ(c->ioctl(0, 10002, ""), ZVSD_ERR_DATA);
    const auto h = srv().history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].cmd, 4);
    EXPECT_EQ(h[0].index, 1u);
    EXPECT_EQ(h[1].cmd, 20);
    EXPECT_EQ(h[1].ctl, 10002);
    EXPECT_EQ(h[1].index, 2u);
    EXPECT_EQ(srv().count(20, 10002), 1);
}

TEST_F(Srv, AsAProgram)
{
    TmpDir dir;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(ZVSD_TEST_SRV, ZVSD_TEST_SRV, "--root", dir.path().c_str(), "--ver", "1.5.4", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    pollfd pfd = {out[0], POLLIN, 0};
    int port = 0, got = 0;
    FILE *f = fdopen(out[0], "r");
    if (poll(&pfd, 1, 10000) == 1) // it prints its port once it listens
        got = fscanf(f, "port=%d", &port);
    fclose(f);
    if (got == 1) {
        remote c;
        ASSERT_EQ(c.open("zvp://127.0.0.1:" + std::to_string(port) + "/"), 0);
        std::string info;
        EXPECT_EQ(c.info(&info), 0);
        EXPECT_NE(info.find("ver=[1.5.4]"), std::string::npos);
    }
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
