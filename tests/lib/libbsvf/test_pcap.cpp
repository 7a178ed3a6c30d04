#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "libbsvf/pcap.h"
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

TEST(BsvfPcap, TheLimitKeepsTheNewerHalf)
{
    TmpDir dir;
    std::string path = dir / "cut.pcap";
    bsvf_pcap_t *f = bsvf_pcap_file_create(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 200; i++) {
        auto rec = log_record(1, "message " + std::to_string(i) + std::string(100, '.'));
        bsvf_pcap_write(f, rec.data(), (int)rec.size());
        bsvf_pcap_set_fsize(f, 10000);
        bsvf_pcap_flush(f);
        ASSERT_LT(read_file(path).size(), 10000u + 16 + rec.size());
    }
    bsvf_pcap_close(f);
    std::string file = read_file(path);
    EXPECT_GE(file.size(), 5000u - 200);
    EXPECT_NE(file.find("message 199"), std::string::npos);
    EXPECT_EQ(file.find("message 0."), std::string::npos);
}

} // namespace
