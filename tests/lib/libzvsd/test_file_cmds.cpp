// File commands of the session against the tests' volume server, compared
// with the served directory: opens, chunked reads and writes, seek,
// truncate, status, times, locks, sector information, the extended write,
// the raw transfers, the Windows time-outs; and replies whose counts break
// the contract.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session_fixture.h"
#include "support/log_capture.h"

namespace {

using sdtest::reply_maker;
using sdtest::req_u64;
using sdtest::Session;
using zvsd_test::srv_config;
using zvsd_test::srv_request;

class Files : public Session {
protected:
    // Requests of one command received so far.
    std::vector<srv_request> of(int cmd) const
    {
        std::vector<srv_request> out;
        for (const auto &h : srv->history())
            if (h.cmd == cmd)
                out.push_back(h);
        return out;
    }
    uint64_t field(const srv_request &r, const char *name) const
    {
        uint64_t v = ~0ull;
        EXPECT_TRUE(req_u64(r, name, &v)) << name;
        return v;
    }
    cli_file_ctx *open_rw(const std::string &rel, const std::string &content)
    {
        write_file(path(rel), content);
        cli_file_ctx *f = zvsd_cli_open(ctx, ("/" + rel).c_str(), 4);
        EXPECT_NE(f, nullptr) << last_error();
        return f;
    }
};

TEST_F(Files, ThreeOpenStylesOpenAndCreate)
{
    open_session();
    write_file(path("old"), "old");
    cli_file_ctx *a = zvsd_cli_open(ctx, "/old", 1);
    ASSERT_NE(a, nullptr) << last_error();
    EXPECT_STREQ(a->path, "/old");
    EXPECT_EQ(ctx->files.count, 1u);
    // 0x8 creates, 0x4 read-write.
    cli_file_ctx *b = zvsd_cli_open(ctx, "/new1", 0x8 | 0x4);
    ASSERT_NE(b, nullptr) << last_error();
    cli_file_ctx *c = zvsd_cli_open2(ctx, "/new2", 0x4 | 0x2, 0640);
    ASSERT_NE(c, nullptr) << last_error();
    struct stat st;
    ASSERT_EQ(stat(path("new2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~(unsigned)umask(umask(0)));
    // GENERIC_WRITE, CREATE_ALWAYS.
    cli_file_ctx *d = zvsd_cli_wopen(ctx, "/new3", 0x40000000u, 0, nullptr, 2, 0x80, 0xdeadbeef);
    ASSERT_NE(d, nullptr) << last_error();
    EXPECT_EQ(access(path("new1").c_str(), F_OK), 0);
    EXPECT_EQ(access(path("new3").c_str(), F_OK), 0);
    const auto w = of(24);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(field(w[0], "temp_handle"), 0xdeadbeefull);
    EXPECT_EQ(ctx->files.count, 4u);
    for (cli_file_ctx *f : {a, b, c, d})
        EXPECT_EQ(zvsd_cli_close(f), 0) << last_error();
    EXPECT_EQ(ctx->files.count, 0u);
    EXPECT_EQ(srv->count(11), 4);

    EXPECT_EQ(zvsd_cli_open(ctx, "/missing", 1), nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENOENT);
    EXPECT_EQ(zvsd_cli_open2(ctx, "/old", 0x4 | 0x40, 0644), nullptr); // create exclusive
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), EEXIST);
    EXPECT_EQ(ctx->files.count, 0u);
}

TEST_F(Files, OpenFlagsAboveTheServersVersionSendNothing)
{
    srv_config cfg;
    cfg.ver = "1.6.6";
    open_session(cfg);
    write_file(path("f"), "x");
    srv->clear_history();
    EXPECT_EQ(zvsd_cli_open(ctx, "/f", 1 | 0x10000), nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -12);
    EXPECT_EQ(zvsd_cli_open(ctx, "/f", 1 | 0x100000), nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -12);
    EXPECT_TRUE(srv->history().empty());
    // An empty list of paths sends nothing either.
    EXPECT_EQ(zvsd_cli_open(ctx, "\0", 1 | 0x80000), nullptr);
    EXPECT_STREQ(last_error(), "unkown error=9");
    EXPECT_TRUE(srv->history().empty());
}

// 5 MiB at 2 MiB blocks: three requests of 2, 2 and 1 MiB each way.
TEST_F(Files, FiveMegabytesTravelInThreeRequests)
{
    open_session();
    ASSERT_EQ(ctx->block_size, 2 << 20);
    const std::string data = sdtest::pattern(5 << 20, 7);
    cli_file_ctx *f = open_rw("big", "");
    ASSERT_NE(f, nullptr);
    srv->clear_history();
    ASSERT_EQ(zvsd_cli_pwrite(f, data.data(), data.size(), 0), (int)data.size()) << last_error();
    const auto w = of(30);
    ASSERT_EQ(w.size(), 3u);
    const uint64_t lens[] = {2 << 20, 2 << 20, 1 << 20}, offs[] = {0, 2 << 20, 4 << 20};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(field(w[i], "len"), lens[i]);
        EXPECT_EQ(field(w[i], "offset"), offs[i]);
    }
    EXPECT_TRUE(read_file(path("big")) == data);
    EXPECT_EQ(f->pos, data.size());

    srv->clear_history();
    std::string back(data.size(), '\0');
    ASSERT_EQ(zvsd_cli_pread(f, &back[0], back.size(), 0), (int)data.size()) << last_error();
    EXPECT_TRUE(back == data);
    const auto r = of(29);
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(field(r[i], "len"), lens[i]);
        EXPECT_EQ(field(r[i], "offset"), offs[i]);
    }
    EXPECT_EQ(srv->history().size(), 3u) << "no seek from 1.6.4 on";
    EXPECT_EQ(zvsd_cli_close(f), 0);
}

TEST_F(Files, AShortChunkEndsTheRead)
{
    open_session();
    const std::string data = sdtest::pattern(3 << 20, 3);
    cli_file_ctx *f = open_rw("three", data);
    ASSERT_NE(f, nullptr);
    srv->clear_history();
    std::string back(5 << 20, '\x55');
    EXPECT_EQ(zvsd_cli_pread(f, &back[0], back.size(), 0), (int)data.size());
    EXPECT_EQ(of(29).size(), 2u);
    EXPECT_TRUE(back.compare(0, data.size(), data) == 0);
    EXPECT_EQ(back[data.size()], '\x55') << "nothing written past the count";
    zvsd_cli_close(f);
}

TEST_F(Files, ZeroLengthTransfersAreStillOneRequest)
{
    open_session();
    cli_file_ctx *f = open_rw("z", "abc");
    ASSERT_NE(f, nullptr);
    srv->clear_history();
    char c = 'q';
    EXPECT_EQ(zvsd_cli_pread(f, &c, 0, 0), 0);
    EXPECT_EQ(zvsd_cli_pwrite(f, &c, 0, 1), 0);
    const auto h = srv->history();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].cmd, 29);
    EXPECT_EQ(field(h[0], "len"), 0u);
    EXPECT_EQ(h[1].cmd, 30);
    EXPECT_EQ(field(h[1], "len"), 0u);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(read_file(path("z")), "abc");
    zvsd_cli_close(f);
}

TEST_F(Files, TransfersAtTheCurrentPositionAdvanceIt)
{
    open_session();
    cli_file_ctx *f = open_rw("cur", "0123456789");
    ASSERT_NE(f, nullptr);
    srv->clear_history();
    char buf[8];
    ASSERT_EQ(zvsd_cli_pread(f, buf, 4, ZVSD_OFF_CUR), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_EQ(zvsd_cli_pread(f, buf, 4, ZVSD_OFF_CUR), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");
    EXPECT_EQ(f->pos, 8u);
    ASSERT_EQ(zvsd_cli_pwrite(f, "XY", 2, ZVSD_OFF_CUR), 2);
    EXPECT_EQ(f->pos, 10u);
    EXPECT_EQ(read_file(path("cur")), "01234567XY");
    for (const auto &h : srv->history()) {
        EXPECT_TRUE(h.cmd == 12 || h.cmd == 13) << h.cmd;
        uint64_t off;
        EXPECT_FALSE(req_u64(h, "offset", &off));
    }
    EXPECT_EQ(zvsd_cli_lseek(f, -3, SEEK_END), 7);
    EXPECT_EQ(f->pos, 7u);
    ASSERT_EQ(zvsd_cli_pread(f, buf, 8, ZVSD_OFF_CUR), 3);
    EXPECT_EQ(std::string(buf, 3), "7XY");
    zvsd_cli_close(f);
}

// A 1.6.3 server cannot read at an offset: one seek, then plain reads.
TEST_F(Files, BeforeVersion164APositionedTransferSeeksFirst)
{
    srv_config cfg;
    cfg.ver = "1.6.3";
    open_session(cfg);
    const std::string data = sdtest::pattern(5 << 20, 9);
    cli_file_ctx *f = open_rw("old", data);
    ASSERT_NE(f, nullptr);
    srv->clear_history();
    std::string back(data.size() - 100, '\0');
    ASSERT_EQ(zvsd_cli_pread(f, &back[0], back.size(), 100), (int)back.size()) << last_error();
    EXPECT_TRUE(back == data.substr(100));
    std::vector<int> cmds;
    for (const auto &h : srv->history())
        cmds.push_back(h.cmd);
    EXPECT_EQ(cmds, (std::vector<int>{15, 12, 12, 12}));
    EXPECT_EQ(field(srv->history()[0], "offset"), 100u);

    srv->clear_history();
    ASSERT_EQ(zvsd_cli_pwrite(f, "abc", 3, 1), 3);
    cmds.clear();
    for (const auto &h : srv->history())
        cmds.push_back(h.cmd);
    EXPECT_EQ(cmds, (std::vector<int>{15, 13}));
    EXPECT_EQ(read_file(path("old")).substr(0, 4), data.substr(0, 1) + "abc");
    zvsd_cli_close(f);
}

TEST_F(Files, StatusMatchesTheServedFile)
{
    open_session();
    cli_file_ctx *f = open_rw("s", sdtest::pattern(12345));
    ASSERT_NE(f, nullptr);
    struct stat want;
    ASSERT_EQ(stat(path("s").c_str(), &want), 0);
    pl_stat_rec st{};
    ASSERT_EQ(zvsd_cli_fstat(f, &st), 0) << last_error();
    EXPECT_EQ(st.kind, 2u);
    EXPECT_EQ(st.mode, want.st_mode);
    EXPECT_EQ(st.uid, want.st_uid);
    EXPECT_EQ(st.gid, want.st_gid);
    EXPECT_EQ(st.size, 12345u);
    EXPECT_EQ(st.mtime.sec, want.st_mtim.tv_sec);
    EXPECT_EQ(st.mtime.nsec, (uint32_t)want.st_mtim.tv_nsec);
    EXPECT_EQ(st.atime.sec, want.st_atim.tv_sec);
    EXPECT_EQ(st.ctime.nsec, (uint32_t)want.st_ctim.tv_nsec);
    EXPECT_EQ(st.nlink, want.st_nlink);
    EXPECT_EQ(st.ino, want.st_ino);
    EXPECT_EQ(st.dev, want.st_dev);
    EXPECT_EQ(st.blocks, (uint64_t)want.st_blocks);
    EXPECT_EQ(st.blksize, want.st_blksize);
    EXPECT_EQ(of(26).size(), 1u);
    zvsd_cli_close(f);
}

// Before 1.5.3: commands 21 and 6, ten rows. What the short reply lacks gets
// sound values, whatever the record held before: no nanoseconds, one link,
// an I/O size of 4096, the 512-byte blocks the size takes, and an inode
// number of the path, the same for the file's status, the path's (however
// written) and every later call.
TEST_F(Files, ShortStatusOfAnOldServer)
{
    srv_config cfg;
    cfg.ver = "1.5.2";
    open_session(cfg);
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    cli_file_ctx *f = open_rw("d/s", std::string(513, 's'));
    ASSERT_NE(f, nullptr);
    pl_stat_rec st;
    memset(&st, 0x5a, sizeof st);
    ASSERT_EQ(zvsd_cli_fstat(f, &st), 0) << last_error();
    EXPECT_EQ(st.size, 513u);
    EXPECT_EQ(st.mtime.nsec, 0u);
    EXPECT_EQ(st.nlink, 1u);
    EXPECT_EQ(st.blksize, 4096);
    EXPECT_EQ(st.blocks, 2u);
    EXPECT_EQ(st.dev, 0u);
    EXPECT_EQ(st.rdev, 0u);
    EXPECT_GT(st.ino, 1u);
    EXPECT_EQ(of(21).size(), 1u);
    const uint64_t ino = st.ino;
    for (const char *p : {"/d/s", "//d/./s", "/d/s"}) {
        memset(&st, 0xa5, sizeof st);
        ASSERT_EQ(zvsd_cli_stat(ctx, p, &st), 0) << last_error();
        EXPECT_EQ(st.ino, ino) << p;
        EXPECT_EQ(st.nlink, 1u) << p;
    }
    ASSERT_EQ(zvsd_cli_stat(ctx, "/d", &st), 0) << last_error();
    EXPECT_NE(st.ino, ino);
    EXPECT_EQ(st.nlink, 1u) << "a directory's count is not known";
    EXPECT_EQ(of(6).size(), 4u);
    zvsd_cli_close(f);
}

TEST_F(Files, TimesAreSetWithNanosecondsFrom153)
{
    for (const char *ver : {"1.5.2", "1.8.2"}) {
        srv_config cfg;
        cfg.ver = ver;
        open_session(cfg);
        cli_file_ctx *f = open_rw("t", "t");
        ASSERT_NE(f, nullptr);
        os_file_times t{};
        t.atime = {1000000000, 123456789};
        t.mtime = {1100000000, 987654321};
        t.ctime = {1200000000, 5};
        ASSERT_EQ(zvsd_cli_futime(f, &t), 0) << last_error();
        struct stat st;
        ASSERT_EQ(stat(path("t").c_str(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        const bool ext = std::string(ver) == "1.8.2";
        EXPECT_EQ(st.st_atim.tv_nsec, ext ? 123456789 : 0) << ver;
        EXPECT_EQ(st.st_mtim.tv_nsec, ext ? 987654321 : 0) << ver;
        EXPECT_EQ(of(ext ? 27 : 22).size(), 1u) << ver;
        zvsd_cli_exit(ctx);
        ctx = nullptr;
        srv->stop();
    }
}

TEST_F(Files, LocksSectorsFlushAndTruncate)
{
    open_session();
    cli_file_ctx *f = open_rw("l", "0123456789");
    ASSERT_NE(f, nullptr);
    srv->clear_history();
    EXPECT_EQ(zvsd_cli_flock(f, 1, 2, 3), 0) << last_error();
    EXPECT_EQ(zvsd_cli_flock(f, 2, 2, 3), 0) << last_error();
    const auto l = of(23);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(field(l[0], "type"), 1u);
    EXPECT_EQ(field(l[0], "offset"), 2u);
    EXPECT_EQ(field(l[0], "len"), 3u);
    EXPECT_EQ(zvsd_cli_flock(f, 9, 0, 1), -1); // a type the server does not know
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), EINVAL);

    EXPECT_EQ(zvsd_cli_sector_len(f), 10u);
    EXPECT_EQ(zvsd_cli_sector_offset(f), 0u);
    zvsd_sector_rec rec{};
    ASSERT_EQ(zvsd_cli_ioctl(f, ZVSD_IOCTL_SECTOR, &rec, sizeof rec), 0);
    EXPECT_EQ(rec.sector_bytes, 512);
    EXPECT_STREQ(rec.info, "regular file");

    EXPECT_EQ(zvsd_cli_fsync(f), 0);
    EXPECT_EQ(of(14).size(), 1u);

    ASSERT_EQ(zvsd_cli_lseek(f, 0, SEEK_END), 10);
    srv->clear_history();
    ASSERT_EQ(zvsd_cli_ftruncate(f, 4), 0) << last_error();
    EXPECT_EQ(read_file(path("l")), "0123");
    std::vector<int> cmds;
    for (const auto &h : srv->history())
        cmds.push_back(h.cmd);
    EXPECT_EQ(cmds, (std::vector<int>{16, 15})) << "the position is asked again";
    EXPECT_EQ(f->pos, 10u); // the server's descriptor kept its offset
    zvsd_cli_close(f);
}

TEST_F(Files, ARefusedTruncateCarriesTheServersErrno)
{
    open_session();
    cli_file_ctx *f = open_rw("ro", "data");
    ASSERT_NE(f, nullptr);
    srv->set_readonly(true);
    EXPECT_EQ(zvsd_cli_ftruncate(f, 1), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), EROFS);
    EXPECT_STREQ(last_error(), "read-only volume");
    EXPECT_EQ(read_file(path("ro")), "data");
    zvsd_cli_close(f);
}

TEST_F(Files, TheExtendedWriteInBothForms)
{
    for (const char *ver : {"1.6.1", "1.6.2"}) {
        srv_config cfg;
        cfg.ver = ver;
        open_session(cfg);
        cli_file_ctx *f = open_rw("x", "abcdefgh");
        ASSERT_NE(f, nullptr);
        srv->clear_history();
        ASSERT_EQ(zvsd_cli_pwritex(f, 0, 3, 2), 3) << last_error();
        EXPECT_EQ(read_file(path("x")), std::string("ab\0\0\0fgh", 8));
        const bool v162 = std::string(ver) == "1.6.2";
        const auto h = srv->history();
        ASSERT_EQ(h.size(), 1u);
        if (v162) {
            EXPECT_EQ(h[0].cmd, 8);
            EXPECT_EQ(h[0].ctl, 10108);
            EXPECT_EQ(sdtest::req_text(h[0]), std::to_string(2) + "\t3");
        } else {
            EXPECT_EQ(h[0].cmd, 50);
            EXPECT_EQ(field(h[0], "len"), 3u);
            EXPECT_EQ(field(h[0], "offset"), 2u);
        }
        zvsd_cli_exit(ctx);
        ctx = nullptr;
        srv->stop();
    }
}

TEST_F(Files, RawTransfersCarryThePayloadAsItTravels)
{
    open_session();
    const std::string data = sdtest::pattern(4000, 5);
    cli_file_ctx *f = open_rw("raw", "");
    ASSERT_NE(f, nullptr);
    std::vector<char> packed((size_t)sdcomp_bound((int)data.size()));
    const int plen = sdcomp_pack(&ctx->comp, data.data(), (int)data.size(), packed.data(), (int)packed.size());
    ASSERT_GT(plen, 0);
    ASSERT_EQ(zvsd_cli_pwrite_raw(f, packed.data(), (uint32_t)data.size(), (uint32_t)plen, 0), (int)data.size())
        << last_error();
    EXPECT_TRUE(read_file(path("raw")) == data);

    std::vector<char> buf(data.size());
    uint32_t un = 0, pk = 0;
    ASSERT_EQ(zvsd_cli_pread_raw(f, buf.data(), buf.size(), &un, &pk, 0), 0) << last_error();
    EXPECT_EQ(un, data.size());
    std::string back(data.size(), '\0');
    EXPECT_EQ(sdcomp_unpack(&ctx->comp, buf.data(), (int)pk, &back[0], (int)back.size()), (int)data.size());
    EXPECT_TRUE(back == data);
    zvsd_cli_close(f);
}

// A payload that does not fit the caller's buffer is refused, not copied
// past its end (the reply may be up to twice as long as asked).
TEST_F(Files, ARawPayloadLongerThanTheBufferIsRefused)
{
    open_session();
    cli_file_ctx *f = open_rw("raw", "0123456789");
    ASSERT_NE(f, nullptr);
    const std::string big(18, 'P');
    srv->set_reply_hook([&big](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 29)
            *root = reply_maker().u32("len", 10).u32("flags", 0).bin("data", big.data(), big.size()).root();
    });
    std::vector<char> buf(10);
    uint32_t un = 0, pk = 0;
    EXPECT_EQ(zvsd_cli_pread_raw(f, buf.data(), buf.size(), &un, &pk, 0), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), VERR_DEV_IO_ERROR);
    EXPECT_STREQ(last_error(), "unpack data error");
    zvsd_cli_close(f);
}

// Counts that break the contract: result 2 and nothing counted twice.
TEST_F(Files, WriteCountsOutsideTheChunkAreRefused)
{
    open_session();
    cli_file_ctx *f = open_rw("w", "");
    ASSERT_NE(f, nullptr);
    for (uint32_t bad : {11u, 0xffffffffu, 0x80000000u}) {
        srv->set_reply_hook([bad](const srv_request &r, std::vector<uint8_t> *root) {
            if (r.cmd == 30)
                *root = reply_maker().u32("len", bad).root();
        });
        LogCapture log;
        EXPECT_EQ(zvsd_cli_pwrite(f, "0123456789", 10, 0), -1) << bad;
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466);
        EXPECT_STREQ(last_error(), "read data content error");
        EXPECT_TRUE(log.has("write len=")) << log.text();
    }
    srv->set_reply_hook(nullptr);
    EXPECT_EQ(zvsd_cli_pwrite(f, "0123456789", 10, 0), 10) << "the session stays usable";
    zvsd_cli_close(f);
}

TEST_F(Files, ExtendedWriteAnswersOutsideTheLengthAreRefused)
{
    open_session();
    cli_file_ctx *f = open_rw("x", "abcdef");
    ASSERT_NE(f, nullptr);
    for (const char *bad : {"4", "-1", "", "2x", "99999999999"}) {
        const std::string ans = bad;
        srv->set_reply_hook([ans](const srv_request &r, std::vector<uint8_t> *root) {
            if (r.cmd == 8 && r.ctl == 10108)
                *root = reply_maker().bin("data", ans.c_str(), ans.size() + 1).root();
        });
        EXPECT_EQ(zvsd_cli_pwritex(f, 0, 3, 0), -1) << bad;
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466) << bad;
    }
    // An answer without its NUL that fills the whole answer buffer.
    const std::string full(600, '1');
    srv->set_reply_hook([&full](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 8 && r.ctl == 10108)
            *root = reply_maker().bin("data", full.data(), full.size()).root();
    });
    EXPECT_EQ(zvsd_cli_pwritex(f, 0, 3, 0), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466);
    srv->set_reply_hook([](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 8 && r.ctl == 10108)
            *root = reply_maker().bin("data", "3", 1).root(); // no NUL, but a count
    });
    EXPECT_EQ(zvsd_cli_pwritex(f, 0, 3, 0), 3);
    zvsd_cli_close(f);
}

TEST_F(Files, ReadCountsThatBreakTheContractAreRefused)
{
    open_session();
    cli_file_ctx *f = open_rw("r", "0123456789");
    ASSERT_NE(f, nullptr);
    struct row {
        const char *what;
        uint32_t len;
        std::string data;
        int code;
    };
    const row rows[] = {
        {"len above the chunk", 11, "0123456789A", -466},
        {"negative len", 0xfffffff0u, "", -466},
        {"len not what the data unpacks to", 8, "0123456789", -466},
        {"data longer than the chunk", 10, std::string(40, 'z'), VERR_DEV_IO_ERROR},
    };
    for (const auto &rw : rows) {
        const row *p = &rw;
        srv->set_reply_hook([p](const srv_request &r, std::vector<uint8_t> *root) {
            if (r.cmd == 29)
                *root = reply_maker().u32("len", p->len).u32("flags", 0).packed(p->data).root();
        });
        std::vector<char> buf(10, 'x');
        EXPECT_EQ(zvsd_cli_pread(f, buf.data(), buf.size(), 0), -1) << rw.what;
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), rw.code) << rw.what;
    }
    zvsd_cli_close(f);
}

TEST_F(Files, ASeekAnswerBeyondTheSignedRangeIsRefused)
{
    open_session();
    cli_file_ctx *f = open_rw("s", "abc");
    ASSERT_NE(f, nullptr);
    srv->set_reply_hook([](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 15)
            *root = reply_maker().u64("offset", 0x8000000000000000ull).root();
    });
    EXPECT_EQ(zvsd_cli_lseek(f, 0, SEEK_END), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466);
    zvsd_cli_close(f);
}

// A Windows server gets its descriptor's time-outs before the first transfer.
TEST_F(Files, AWindowsServerGetsTheTimeoutsFirst)
{
    srv_config cfg;
    cfg.windows = true;
    open_session(cfg);
    cli_file_ctx *f = open_rw("w", "0123456789");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->read_timeout_first && f->write_timeout_first);
    srv->clear_history();
    char buf[4];
    ASSERT_EQ(zvsd_cli_pread(f, buf, 4, 0), 4);
    ASSERT_EQ(zvsd_cli_pread(f, buf, 4, 0), 4);
    ASSERT_EQ(zvsd_cli_pwrite(f, "ab", 2, 0), 2);
    ASSERT_EQ(zvsd_cli_pwrite(f, "ab", 2, 0), 2);
    const auto h = srv->history();
    std::vector<int> cmds;
    for (const auto &r : h)
        cmds.push_back(r.cmd == 20 ? r.ctl : r.cmd);
    EXPECT_EQ(cmds, (std::vector<int>{10100, 29, 29, 10105, 30, 30}));
    EXPECT_EQ(sdtest::req_text(h[0]), "14000");
    EXPECT_EQ(sdtest::req_text(h[3]), "8000");
    zvsd_cli_close(f);
}

TEST_F(Files, AFailedReadTimeoutFailsTheReadAndIsTriedAgain)
{
    srv_config cfg;
    cfg.windows = true;
    open_session(cfg);
    cli_file_ctx *f = open_rw("w", "0123456789");
    ASSERT_NE(f, nullptr);
    srv->set_reply_hook([](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 20 && (r.ctl == 10100 || r.ctl == 10105))
            *root = reply_maker(22, "bad time-out").root();
    });
    LogCapture log;
    char buf[4];
    EXPECT_EQ(zvsd_cli_pread(f, buf, 4, 0), -1);
    EXPECT_TRUE(log.has("warn: set_read_timeout bad time-out"));
    EXPECT_EQ(zvsd_cli_pwrite(f, "ab", 2, 0), 2) << "a failed write time-out is only logged";
    EXPECT_TRUE(log.has("warn: set_write_timeout bad time-out"));
    srv->set_reply_hook(nullptr);
    srv->clear_history();
    EXPECT_EQ(zvsd_cli_pread(f, buf, 4, 0), 4);
    EXPECT_EQ(zvsd_cli_pwrite(f, "ab", 2, 0), 2);
    std::vector<int> cmds;
    for (const auto &r : srv->history())
        cmds.push_back(r.cmd == 20 ? r.ctl : r.cmd);
    EXPECT_EQ(cmds, (std::vector<int>{10100, 29, 30}));
    zvsd_cli_close(f);
}

TEST_F(Files, ClosingWithoutAConnectionSucceedsLocally)
{
    open_session();
    cli_file_ctx *f = open_rw("c", "c");
    ASSERT_NE(f, nullptr);
    cli_conn_drop(ctx, "test");
    srv->clear_history();
    EXPECT_EQ(zvsd_cli_close(f), 0);
    EXPECT_EQ(ctx->files.count, 0u);
    EXPECT_TRUE(srv->history().empty());
}

} // namespace
