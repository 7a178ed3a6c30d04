#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "libbsvf/pcap.h"
#include "lib/libbsvf/capture_messages.h"
#include "libpal/env/os_mem.h"
#include "liblog/liblog.h"
#include "support/bytes.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

std::vector<uint8_t> log_record(int type, const std::string &msg)
{
    std::vector<uint8_t> r(BSV_LOG_REC_MAX);
    int n = bsv_log_record(r.data(), L_INFO, "vfs", "f.cpp", 1, "fn", msg.c_str());
    r.resize((size_t)n);
    if (type == 2) { // the same record in big-endian order
        std::reverse(r.begin(), r.begin() + 8);
        std::reverse(r.begin() + 8, r.begin() + 12);
    }
    return r;
}

TEST(BsvfPcap, ALogRecordBecomesOnePacket)
{
    TmpDir dir;
    for (int type : {1, 2}) {
        std::string path = dir / ("t" + std::to_string(type) + ".pcap");
        bsvf_pcap_t *f = bsvf_pcap_file_create(path.c_str(), type);
        ASSERT_NE(f, nullptr);
        auto rec = log_record(type, "hello");
        ASSERT_EQ(bsvf_pcap_write(f, rec.data(), (int)rec.size()), (int)rec.size() - 12);
        bsvf_pcap_flush(f);
        bsvf_pcap_close(f);
        std::string file = read_file(path);
        bool be = type == 2;
        ASSERT_EQ(file.size(), 24 + 16 + rec.size() - 12);
        EXPECT_EQ(file.substr(0, 4), be ? std::string("\xa1\xb2\xc3\xd4") : std::string("\xd4\xc3\xb2\xa1"));
        EXPECT_EQ(get32(file, 20, be), (uint32_t)(146 + type));
        uint32_t sec = (uint32_t)bsv_get_u64(be, rec.data(), 0);
        EXPECT_EQ(get32(file, 24, be), sec);
        EXPECT_EQ(get32(file, 28, be), bsv_get_u32(be, 8, rec.data()));
        EXPECT_EQ(get32(file, 32, be), rec.size() - 12);
        EXPECT_EQ(file.substr(40), std::string(rec.begin() + 12, rec.end()));
    }
}

TEST(BsvfPcap, AppendingKeepsTheOneHeader)
{
    TmpDir dir;
    std::string path = dir / "a.pcap";
    auto rec = log_record(1, "x");
    for (int i = 0; i < 2; i++) {
        bsvf_pcap_t *f = bsvf_pcap_file_append(path.c_str(), 1);
        ASSERT_NE(f, nullptr);
        bsvf_pcap_write(f, rec.data(), (int)rec.size());
        bsvf_pcap_close(f);
    }
    EXPECT_EQ(read_file(path).size(), 24 + 2 * (16 + rec.size() - 12));
}

TEST(BsvfPcap, BadTypesAndShortRecords)
{
    LogCapture cap;
    EXPECT_EQ(bsvf_type_2_dlt(0), -1);
    EXPECT_EQ(bsvf_type_2_dlt(16), -1);
    EXPECT_TRUE(cap.has("type=16 error"));
    EXPECT_EQ(bsvf_type_2_dlt(15), 161);
    TmpDir dir;
    EXPECT_EQ(bsvf_pcap_file_create((dir / "x.pcap").c_str(), 4), nullptr); // no layout
    EXPECT_TRUE(cap.has("bsv_value_init_form_type failed."));
    EXPECT_EQ(bsvf_pcap_file_create((dir / "no/dir.pcap").c_str(), 1), nullptr);
    EXPECT_TRUE(cap.has("pcap_dump_open failed."));
    bsvf_pcap_t *f = bsvf_pcap_file_create((dir / "s.pcap").c_str(), 1);
    ASSERT_NE(f, nullptr);
    uint8_t rec[12] = {};
    EXPECT_EQ(bsvf_pcap_write(f, rec, 12), -1);
    EXPECT_TRUE(cap.has("len > 12"));
    EXPECT_EQ(bsvf_pcap_reset(f), -1);
    bsvf_pcap_close(f);
    EXPECT_EQ(read_file(dir / "s.pcap").size(), 24u);
}

// The largest block asked of the heap while alive.
class LargestAlloc {
public:
    LargestAlloc()
    {
        pl_malloc_get(&m_, &r_, &f_);
        g_largest = 0;
        g_m = m_;
        g_r = r_;
        pl_malloc_init(
            [](size_t n) {
                g_largest = std::max(g_largest, n);
                return g_m(n);
            },
            [](void *p, size_t n) {
                g_largest = std::max(g_largest, n);
                return g_r(p, n);
            },
            f_);
    }
    ~LargestAlloc() { pl_malloc_init(m_, r_, f_); }
    size_t largest() const { return g_largest; }

private:
    pl_malloc_fn m_;
    pl_realloc_fn r_;
    pl_free_fn f_;
    static inline size_t g_largest;
    static inline pl_malloc_fn g_m;
    static inline pl_realloc_fn g_r;
};

// Writes the records "<prefix> 0" ... into a new capture; the packet
// sizes vary so that no limit falls on a boundary by luck.
void fill(const std::string &path, const std::string &prefix, int count)
{
    bsvf_pcap_t *f = bsvf_pcap_file_create(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < count; i++) {
        auto rec = log_record(1, prefix + " " + std::to_string(i) + std::string(i * 7 % 200, '.'));
        bsvf_pcap_write(f, rec.data(), (int)rec.size());
    }
    bsvf_pcap_close(f);
}

// The numbers of the messages "<prefix> n...", in file order.
std::vector<int> numbers(const std::vector<std::string> &msgs, const std::string &prefix)
{
    std::vector<int> out;
    for (const std::string &m : msgs)
        if (m.rfind(prefix + " ", 0) == 0)
            out.push_back(atoi(m.c_str() + prefix.size() + 1));
    return out;
}

// After the record that brings the file to the limit it holds the newest
// packets that fit in half the limit, whole and in order.
TEST(BsvfPcap, TheLimitKeepsTheNewestPacketsThatFitInHalf)
{
    TmpDir dir;
    std::string path = dir / "cut.pcap";
    bsvf_pcap_t *f = bsvf_pcap_file_create(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    size_t last = 24;
    int cuts = 0;
    for (int i = 0; i < 300; i++) {
        auto rec = log_record(1, "message " + std::to_string(i) + std::string(i * 13 % 150, '.'));
        bsvf_pcap_write(f, rec.data(), (int)rec.size());
        bsvf_pcap_set_fsize(f, 10000);
        bsvf_pcap_flush(f);
        std::string file = read_file(path);
        ASSERT_LT(file.size(), 10000u) << i;
        if (file.size() < last) {
            cuts++;
            EXPECT_LE(file.size(), 24u + 5000) << i;
            EXPECT_GT(file.size() + 16 + BSV_LOG_REC_MAX, 24u + 5000) << "no more packets would fit, " << i;
            auto n = numbers(capture_messages(file), "message");
            ASSERT_FALSE(n.empty());
            EXPECT_EQ(n.back(), i);
            for (size_t k = 1; k < n.size(); k++)
                EXPECT_EQ(n[k], n[k - 1] + 1);
        }
        last = file.size();
    }
    bsvf_pcap_close(f);
    EXPECT_GT(cuts, 3);
}

// An old capture appended to far beyond the limit is cut to half the limit
// by the first record, never read into memory whole.
TEST(BsvfPcap, AnOldCaptureFarBeyondTheLimitIsCutInOneStep)
{
    TmpDir dir;
    std::string path = dir / "old.pcap";
    fill(path, "old", 30000);
    const size_t before = read_file(path).size();
    ASSERT_GT(before, 3u << 20);
    const long limit = 64 * 1024;
    bsvf_pcap_t *f = bsvf_pcap_file_append(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    auto rec = log_record(1, "new");
    bsvf_pcap_write(f, rec.data(), (int)rec.size());
    size_t largest;
    {
        LargestAlloc watch;
        EXPECT_EQ(bsvf_pcap_set_fsize(f, limit), 0);
        largest = watch.largest();
    }
    EXPECT_LE(largest, 64u * 1024) << "the cut read " << largest << " bytes at once";
    bsvf_pcap_flush(f);
    std::string file = read_file(path);
    EXPECT_LE(file.size(), 24u + limit / 2);
    EXPECT_GT(file.size(), 24u + limit / 2 - 16 - BSV_LOG_REC_MAX);
    auto msgs = capture_messages(file);
    ASSERT_GT(msgs.size(), 2u);
    EXPECT_EQ(msgs.back(), "new");
    msgs.pop_back();
    auto n = numbers(msgs, "old");
    ASSERT_EQ(n.size(), msgs.size());
    EXPECT_EQ(n.back(), 29999);
    for (size_t k = 1; k < n.size(); k++)
        EXPECT_EQ(n[k], n[k - 1] + 1);
    // The next records go behind the kept ones.
    bsvf_pcap_write(f, rec.data(), (int)rec.size());
    EXPECT_EQ(bsvf_pcap_set_fsize(f, limit), 0);
    bsvf_pcap_close(f);
    EXPECT_EQ(capture_messages(read_file(path)).size(), msgs.size() + 2);
}

// A newest packet larger than half the limit stays alone; a file whose
// packets cannot be walked starts over with its header and goes on.
TEST(BsvfPcap, APacketLargerThanHalfAndAnUnwalkableFile)
{
    TmpDir dir;
    std::string path = dir / "big.pcap";
    fill(path, "small", 20);
    bsvf_pcap_t *f = bsvf_pcap_file_append(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    auto big = log_record(1, "big" + std::string(1300, '#'));
    bsvf_pcap_write(f, big.data(), (int)big.size());
    EXPECT_EQ(bsvf_pcap_set_fsize(f, 1024), 0);
    bsvf_pcap_flush(f);
    std::string file = read_file(path);
    EXPECT_EQ(file.size(), 24 + 16 + big.size() - 12);
    EXPECT_EQ(capture_messages(file), std::vector<std::string>{"big" + std::string(1300, '#')});
    bsvf_pcap_close(f);

    // A packet length that runs past the end of the file.
    std::string bad = file.substr(0, 24) + std::string(8, '\0') + std::string("\xff\xff\x00\x00", 4) +
                      std::string(4, '\0') + std::string(3000, 'x');
    write_file(path, bad);
    f = bsvf_pcap_file_append(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    auto rec = log_record(1, "after");
    bsvf_pcap_write(f, rec.data(), (int)rec.size());
    {
        LogCapture cap;
        EXPECT_EQ(bsvf_pcap_set_fsize(f, 2048), -1);
        EXPECT_TRUE(cap.has("file error offset=24 fsize=")) << cap.text();
    }
    EXPECT_EQ(read_file(path), file.substr(0, 24));
    bsvf_pcap_write(f, rec.data(), (int)rec.size());
    bsvf_pcap_close(f);
    EXPECT_EQ(capture_messages(read_file(path)), std::vector<std::string>{"after"});
}

} // namespace
