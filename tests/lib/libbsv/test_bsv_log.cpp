#include <gtest/gtest.h>

#include <string.h>

#include <stdarg.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "support/log_capture.h"

namespace {

struct Seen {
    int level;
    std::vector<uint8_t> bytes;
};

void keep(int level, const void *data, int len, void *ctx)
{
    auto *v = static_cast<std::vector<Seen> *>(ctx);
    auto *p = static_cast<const uint8_t *>(data);
    v->push_back({level, std::vector<uint8_t>(p, p + len)});
}

struct Sink : ::testing::Test {
    std::vector<Seen> net, file;
    bsv_value_t *layout = nullptr;
    void SetUp() override
    {
        bsv_chan_close_all();
        bsv_set_net_cb(keep, &net);
        bsv_set_file_cb(keep, &file);
        layout = bsv_type_open_value(1);
    }
    void TearDown() override
    {
        bsv_set_net_cb(nullptr, nullptr);
        bsv_set_file_cb(nullptr, nullptr);
        bsv_chan_close_all();
        bsv_value_exit(layout);
    }
    bsv_log_rec parse(const std::vector<uint8_t> &r)
    {
        bsv_log_rec out;
        EXPECT_EQ(bsv_log_parse(r.data(), (int)r.size(), layout, &out), 0);
        return out;
    }
};

TEST_F(Sink, ARecordPerMessageForTheFileAndPacketsOnlyWhenAsked)
{
    bsv_log_sink(L_INFO, "vfs", "src/x.cpp", 42, "fn", "plain");
    bsv_log_sink(L_WARN | L_F_BSV, "vfs", "src/x.cpp", 43, "fn", "sent");
    bsv_log_sink(L_ERR | L_F_BSV_ONLY, "vfs", "src/x.cpp", 44, "fn", "only");
    ASSERT_EQ(file.size(), 3u);
    ASSERT_EQ(net.size(), 2u);
    bsv_log_rec r = parse(file[0].bytes);
    EXPECT_EQ(r.level, L_INFO);
    EXPECT_STREQ(r.tag, "vfs");
    EXPECT_STREQ(r.file, "src/x.cpp");
    EXPECT_STREQ(r.line, "42");
    EXPECT_STREQ(r.func, "fn");
    EXPECT_STREQ(r.msg, "plain");
    EXPECT_NE(r.pid, 0u);
    EXPECT_NE(r.tid, 0u);
    EXPECT_GT(r.sec, 1600000000u);
    EXPECT_EQ(net[0].level, L_WARN | L_F_BSV);
    std::vector<uint8_t> pkt = net[0].bytes;
    EXPECT_EQ(bsv_parse_net_type(pkt.data(), (int)pkt.size()), BSV_TYPE_SESSION);
}

TEST_F(Sink, TheRecordAndNetworkModulesNeverFeedThemselves)
{
    bsv_log_sink(L_ERR | L_F_BSV, "net", "f", 1, "fn", "x");
    bsv_log_sink(L_ERR | L_F_BSV, "bsv", "f", 1, "fn", "x");
    bsv_log_type();
    char err[BSV_ERR_SIZE];
    bsv_reader *rd = bsv_open("log", err);
    ASSERT_NE(rd, nullptr) << err;
    bsv_log_sink(L_ERR | L_F_BSV, "net", "f", 1, "fn", "x");
    EXPECT_TRUE(net.empty());
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(rbuf_get_bytes(rd->rb), 0u);
    bsv_close(rd);
}

TEST_F(Sink, TheBuildPrefixIsStripped)
{
    bsv_log_sink(L_INFO, "vfs", "d:\\work\\zvs\\src\\a.cpp", 1, "fn", "x");
    bsv_log_sink(L_INFO, "vfs", "e:\\work\\zvs\\src\\a.cpp", 1, "fn", "x");
    ASSERT_EQ(file.size(), 2u);
    EXPECT_STREQ(parse(file[0].bytes).file, "src\\a.cpp");
    EXPECT_STREQ(parse(file[1].bytes).file, "e:\\work\\zvs\\src\\a.cpp");
}

TEST_F(Sink, ALongMessageFillsTheTextAreaExactly)
{
    std::string msg(2000, 'm');
    bsv_log_sink(L_INFO, "vfs", "f", 1, "fn", msg.c_str());
    ASSERT_EQ(file.size(), 1u);
    ASSERT_EQ(file[0].bytes.size(), (size_t)BSV_LOG_REC_MAX);
    EXPECT_EQ(file[0].bytes.back(), 0);
    bsv_log_rec r = parse(file[0].bytes);
    size_t texts = 0;
    for (const char *t : {r.tag, r.tid_name, r.file, r.line, r.func, r.msg})
        texts += strlen(t) + 1;
    EXPECT_EQ(texts, (size_t)BSV_LOG_TEXT_MAX);
    EXPECT_EQ(std::string(r.msg), std::string(strlen(r.msg), 'm'));
}

TEST_F(Sink, RemovingAConsumerNeedsItsContext)
{
    std::vector<Seen> other;
    bsv_set_file_cb(nullptr, &other); // not the installed one: stays
    bsv_log_sink(L_INFO, "vfs", "f", 1, "fn", "x");
    EXPECT_EQ(file.size(), 1u);
    bsv_set_file_cb(nullptr, &file);
    bsv_log_sink(L_INFO, "vfs", "f", 1, "fn", "x");
    EXPECT_EQ(file.size(), 1u);
}

TEST(BsvRecord, Type3HasCpuAndIrql)
{
    uint8_t buf[BSV_LOG_REC_MAX];
    int n = bsv_log3_record(buf, L_DBG, "t", "f", 7, "fn", "m");
    ASSERT_GT(n, 24);
    bsv_value_t *l = bsv_type_open_value(3);
    bsv_log_rec r;
    ASSERT_EQ(bsv_log3_parse(buf, n, l, &r), 0);
    EXPECT_EQ(r.cpu_num, 1);
    EXPECT_EQ(r.irql, 2);
    EXPECT_EQ(r.level, L_DBG);
    EXPECT_STREQ(r.msg, "m");
    bsv_value_exit(l);
}

struct Chan : Sink {};

TEST_F(Chan, ReadersGetTheRingOfTheirQueryAndUnknownNamesFail)
{
    char err[BSV_ERR_SIZE] = "";
    EXPECT_EQ(bsv_log_type(), 1);
    bsv_reader *r = bsv_open("log?bsv_rbuf_size=64k", err);
    ASSERT_NE(r, nullptr) << err;
    EXPECT_EQ(r->rb->all_size, 65536u);
    bsv_reader_info_t info;
    ASSERT_EQ(bsv_reader_info(r, &info), 0);
    EXPECT_EQ(info.block_size, 1472u);
    EXPECT_STREQ(info.desc, BSV_LOG_DESC);
    EXPECT_EQ(bsv_reader_attached(r), 0);
    bsv_close(r);
    EXPECT_EQ(bsv_open("nosuch", err), nullptr);
    EXPECT_STREQ(err, "name does not exist");
    r = bsv_open("log?bsv_rbuf_size=0", err);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rb->all_size, 1048576u);
    bsv_close(r);
}

TEST_F(Chan, TheTableHoldsEightChannels)
{
    bsv_log_type();
    static bsv_chan extra[8];
    int ok = 0;
    for (int i = 0; i < 8; i++) {
        extra[i] = {"x", "a-u8", 1, 0, 16, 1, 0, nullptr};
        if (bsv_chan_register(&extra[i]) == 0)
            ok++;
    }
    EXPECT_EQ(ok, 7); // "log" holds the first slot
    EXPECT_EQ(bsv_chan_register(&extra[0]), 0); // already there
}

TEST_F(Chan, AReaderOfAFullChannelIsRefused)
{
    bsv_log_type();
    char err[BSV_ERR_SIZE];
    std::vector<bsv_reader *> rs;
    for (int i = 0; i < BSV_LOG_READERS; i++) {
        rs.push_back(bsv_open("log?bsv_rbuf_size=8k", err));
        ASSERT_NE(rs.back(), nullptr) << err;
    }
    EXPECT_EQ(bsv_open("log?bsv_rbuf_size=8k", err), nullptr);
    EXPECT_STREQ(err, "no free reader slot");
    bsv_close(rs.back());
    rs.pop_back();
    bsv_reader *again = bsv_open("log?bsv_rbuf_size=8k", err);
    EXPECT_NE(again, nullptr);
    bsv_close(again);
    for (auto *r : rs)
        bsv_close(r);
}

TEST_F(Chan, InactiveReadersReceiveNothingAndFiltersChoose)
{
    char err[BSV_ERR_SIZE];
    bsv_log_type();
    bsv_reader *idle = bsv_open("log", err), *warn = bsv_open("log", err), *all = bsv_open("log", err);
    ASSERT_TRUE(idle && warn && all);
    bsv_reader_stop(idle);
    ASSERT_EQ(bsv_reader_set_filter(warn, "@rule_mode and\nlevel <= 4\n! tag == noisy"), 0);
    ASSERT_EQ(bsv_reader_set_filter(all, "# nothing to say\n~ level == 1"), 0);
    bsv_log_sink(L_INFO, "vfs", "f", 1, "fn", "info");
    bsv_log_sink(L_WARN, "vfs", "f", 1, "fn", "warn");
    bsv_log_sink(L_WARN, "noisy", "f", 1, "fn", "warn");
    EXPECT_EQ(rbuf_get_bytes(idle->rb), 0u);
    rbuf_stat st;
    bsv_reader_stat(warn, &st);
    EXPECT_EQ(st.write_count, 1u);
    bsv_reader_stat(all, &st);
    EXPECT_EQ(st.write_count, 3u);
    EXPECT_EQ(bsv_reader_set_filter(warn, "level bogus 1"), -1);
    bsv_close(idle);
    bsv_close(warn);
    bsv_close(all);
}

// A line logged while a filter loads (here: the allocation failures, which
// the allocator logs) takes the log handle's lock, under which every logging
// thread's sink takes the channel table's lock. So loading must never hold
// the table lock: seen from another thread, the table stays free whenever
// such a line is logged.
void *failing_malloc(size_t size)
{
    log2_printf(nullptr, L_ERR, "pal", "test", __LINE__, __func__, "size=%zu malloc failed\n", size);
    return nullptr;
}

void *failing_realloc(void *, size_t size)
{
    return failing_malloc(size);
}

std::atomic<int> g_lines_with_table_held{0};
std::atomic<int> g_lines_seen{0};
bsv_reader *g_probe_reader = nullptr;

void probe_table(int, const char *, const char *, int, const char *, int, const char *, va_list)
{
    if (g_lines_seen++ > 0 && g_lines_with_table_held > 0)
        return; // found once is enough
    // Detached: with the table held by this thread it can only finish once
    // the load has returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> free_table = done->get_future();
    std::thread([done] {
        bsv_reader_attached(g_probe_reader);
        done->set_value();
    }).detach();
    if (free_table.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        g_lines_with_table_held++;
}

TEST_F(Chan, LoadingAFilterLogsWithoutHoldingTheTable)
{
    char err[BSV_ERR_SIZE];
    bsv_log_type();
    bsv_reader *r = bsv_open("log", err);
    ASSERT_NE(r, nullptr) << err;
    g_probe_reader = r;
    for (const char *rules : {"level <= 4", "tag == vfs"}) { // a new filter, then the same one again
        g_lines_seen = g_lines_with_table_held = 0;
        log2_set_hook(nullptr, probe_table);
        int rc;
        pl_malloc_fn m;
        pl_realloc_fn re;
        pl_free_fn f;
        pl_malloc_get(&m, &re, &f);
        pl_malloc_init(failing_malloc, failing_realloc, f);
        rc = bsv_reader_set_filter(r, rules);
        pl_malloc_init(m, re, f);
        log2_set_hook(nullptr, nullptr);
        EXPECT_EQ(rc, -1);
        EXPECT_GT(g_lines_seen.load(), 0) << "no allocation failure was logged";
        EXPECT_EQ(g_lines_with_table_held.load(), 0);
        if (!r->filter) { // the first round could not even make the filter
            ASSERT_EQ(bsv_reader_set_filter(r, "level <= 4"), 0);
        }
    }
    bsv_close(r);
}

TEST_F(Chan, LogReadersFormatLines)
{
    bsv_log_reader *h = bsv_open_log();
    ASSERT_NE(h, nullptr);
    bsv_log_sink(L_WARN, "vfs", "src/a.cpp", 3, "do_it", "hello");
    int level = 0;
    char line[512];
    int n = bsv_read_log(h, &level, line, sizeof line);
    ASSERT_GT(n, 0);
    EXPECT_EQ(level, L_WARN);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} WARN  \d+ --- \[[^\]]+\] vfs do_it\(\): hello)")))
        << line;
    EXPECT_EQ(bsv_read_log(h, &level, line, sizeof line), 0);
    char *stat = bsv_log_stat_text(h);
    ASSERT_NE(stat, nullptr);
    EXPECT_NE(std::string(stat).find("write_count=1\nread_count=1\n"), std::string::npos) << stat;
    os_free(stat);
    LogCapture cap;
    EXPECT_EQ(bsv_read_log(nullptr, &level, line, sizeof line), -1);
    EXPECT_TRUE(cap.has("h != NULL"));
    EXPECT_EQ(bsv_read_log(h, nullptr, line, sizeof line), -1);
    EXPECT_TRUE(cap.has("log_level != NULL"));
    bsv_close_log(h);
}

TEST_F(Chan, AZeroLengthBlockDoesNotStickTheReader)
{
    bsv_log_reader *h = bsv_open_log();
    ASSERT_NE(h, nullptr);
    memset(h->block, 0, 8);
    h->held = 8;
    h->pos = 0;
    {
        LogCapture cap;
        const uint8_t *rec;
        EXPECT_EQ(bsv_read_raw_log(h, &rec), -1);
        EXPECT_TRUE(cap.has("vlen != 0"));
    }
    bsv_log_sink(L_INFO, "vfs", "f", 1, "fn", "after");
    const uint8_t *rec = nullptr;
    int n = bsv_read_raw_log(h, &rec);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(parse(std::vector<uint8_t>(rec, rec + n)).msg, "after");
    bsv_close_log(h);
}

TEST_F(Chan, ClosingAllDetachesAndTheSinkRegistersAgain)
{
    char err[BSV_ERR_SIZE];
    bsv_log_type();
    bsv_reader *r = bsv_open("log", err);
    ASSERT_NE(r, nullptr);
    bsv_chan_close_all(); // closes r as well
    bsv_log_sink(L_INFO, "vfs", "f", 1, "fn", "x");
    bsv_reader *r2 = bsv_open("log", err);
    EXPECT_NE(r2, nullptr) << err;
    bsv_close(r2);
}

} // namespace
