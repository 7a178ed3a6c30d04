#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "libpal/hash/crc.h"
#include "libpal/tframe/app.h"
#include "support/log_capture.h"

namespace {

// The application descriptor's values that session packets carry.
struct AppDesc : ::testing::Test {
    app_desc_t saved;
    void SetUp() override
    {
        saved = g_app;
        g_app.app_name = "zvue";
        g_app.app_ver_id = 0x01070602;
        g_app.mac_id = 0x0000a1b2c3d4e5f6ull;
        g_app.boot_time = 1700000000;
        g_app.start_time.sec = 1700000100;
        g_app.os_id = 2;
        g_app.arch_id = 21;
        strcpy(g_app.host_name, "h");
        bsv_net_set_scramble(0);
    }
    void TearDown() override
    {
        g_app = saved;
        bsv_net_set_scramble(0);
    }
};

std::vector<uint8_t> record(size_t n)
{
    std::vector<uint8_t> r(n);
    for (size_t i = 0; i < n; i++)
        r[i] = (uint8_t)('a' + i % 26);
    r[n - 1] = 0;
    return r;
}

TEST_F(AppDesc, SessionPacketLayout)
{
    auto rec = record(100);
    uint8_t pkt[BSV_NET_MAX];
    int n = bsv_net_session_pack(pkt, 0, rec.data(), (int)rec.size());
    ASSERT_EQ(n, 42 + 2 + 100 + 1);
    EXPECT_EQ(memcmp(pkt, "bsv\x02", 4), 0);
    EXPECT_EQ(bsv_get_u16(0, pkt, 4), 145);
    EXPECT_EQ(bsv_get_u16(0, pkt, 6), 5);
    EXPECT_EQ(pkt[144], hash_crc8(pkt + 3, 141, 0));
    EXPECT_EQ(bsv_get_u64(0, pkt, 8), 0x0000a1b2c3d4e5f6ull);
    EXPECT_EQ(bsv_get_u64(0, pkt, 16), 1700000000u);
    EXPECT_EQ(bsv_get_u64(0, pkt, 24), 1700000100u);
    EXPECT_EQ(bsv_get_u32(0, 32, pkt), 0x01070602u);
    EXPECT_EQ(bsv_get_u16(0, pkt, 36), 7);
    EXPECT_EQ(pkt[38], 2);
    EXPECT_EQ(pkt[39], 21);
    EXPECT_EQ(bsv_get_u16(0, pkt, 40), 1);
    EXPECT_STREQ((const char *)pkt + 42, "h");
    EXPECT_EQ(memcmp(pkt + 44, rec.data(), 100), 0);

    EXPECT_EQ(bsv_parse_net_type(pkt, n), 5);
    bsv_value_t *ses = bsv_type_open_value(5);
    bsv_net_session s;
    ASSERT_EQ(bsv_net_session_parse(pkt, n, ses, &s), 0);
    EXPECT_EQ(s.sid, 0x0000a1b2c3d4e5f6ull);
    EXPECT_EQ(s.app_id, 7);
    EXPECT_EQ(s.type_id, 1);
    EXPECT_STREQ(s.hostname, "h");
    EXPECT_EQ(s.data_len, 100);
    EXPECT_EQ(memcmp(s.data, rec.data(), 100), 0);
    bsv_value_exit(ses);
}

TEST_F(AppDesc, ScrambledPacketsDifferAndReadBack)
{
    auto rec = record(60);
    uint8_t plain[BSV_NET_MAX], mixed[BSV_NET_MAX];
    int n = bsv_net_session_pack(plain, 0, rec.data(), (int)rec.size());
    bsv_net_set_scramble(1);
    int m = bsv_net_session_pack(mixed, 0, rec.data(), (int)rec.size());
    ASSERT_EQ(n, m);
    EXPECT_EQ(mixed[3], 6);
    EXPECT_EQ(memcmp(plain, mixed, 3), 0);
    EXPECT_NE(memcmp(plain + 4, mixed + 4, (size_t)n - 4), 0);
    std::vector<uint8_t> again(mixed, mixed + m);
    bsv_net_scramble(again.data(), m);
    // Only the flags byte and so the CRC differ from the plain packet.
    EXPECT_EQ(memcmp(again.data() + 4, plain + 4, (size_t)n - 5), 0);
    EXPECT_EQ(bsv_parse_net_type(plain, n), 5);
    EXPECT_EQ(bsv_parse_net_type(mixed, m), 5);
    EXPECT_EQ(memcmp(mixed + 4, plain + 4, (size_t)n - 5), 0); // unscrambled in place
}

TEST_F(AppDesc, TheReaderRefusesBadPackets)
{
    auto rec = record(30);
    uint8_t good[BSV_NET_MAX];
    int n = bsv_net_session_pack(good, 0, rec.data(), (int)rec.size());
    struct Case {
        const char *why;
        void (*spoil)(uint8_t *p, int &n);
        const char *log;
    } cases[] = {
        {"short", [](uint8_t *, int &n) { n = 15; }, "len=15 error: len<16"},
        {"magic", [](uint8_t *p, int &) { p[0] = 'B'; }, "magic 0x42-0x73-0x76 error"},
        {"version", [](uint8_t *p, int &) { p[3] |= 0x10; }, "ver=1 not supportd"},
        {"crc", [](uint8_t *p, int &n) { p[n - 2] ^= 1; }, "crc check failed"},
        {"length", [](uint8_t *p, int &n) { n -= 1; }, "crc check failed"},
        {"length field", [](uint8_t *p, int &n) {
             p[4] ^= 1;
             p[n - 1] = hash_crc8(p + 3, (size_t)n - 4, 0);
         }, "error: len!=dlen"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> p(good, good + n);
        int len = n;
        c.spoil(p.data(), len);
        LogCapture cap;
        EXPECT_EQ(bsv_parse_net_type(p.data(), len), -1) << c.why;
        EXPECT_TRUE(cap.has(c.log)) << c.why << ": " << cap.text();
    }
}

TEST_F(AppDesc, ALongRecordIsCutToFitThePacket)
{
    memset(g_app.host_name, 'h', 127);
    g_app.host_name[127] = '\0';
    auto rec = record(BSV_LOG_REC_MAX);
    uint8_t pkt[BSV_NET_MAX];
    int n = bsv_net_session_pack(pkt, 0, rec.data(), (int)rec.size());
    ASSERT_EQ(n, BSV_NET_MAX);
    ASSERT_EQ(bsv_parse_net_type(pkt, n), 5);
    bsv_value_t *ses = bsv_type_open_value(5);
    bsv_net_session s;
    ASSERT_EQ(bsv_net_session_parse(pkt, n, ses, &s), 0);
    EXPECT_EQ(strlen(s.hostname), 127u);
    EXPECT_EQ(s.data_len, BSV_NET_MAX - 1 - 42 - 128);
    EXPECT_EQ(memcmp(s.data, rec.data(), (size_t)s.data_len - 1), 0);
    EXPECT_EQ(s.data[s.data_len - 1], 0);
    bsv_value_exit(ses);
    EXPECT_EQ(bsv_net_finish(pkt, BSV_NET_MAX), -1);
}

TEST_F(AppDesc, NoHostNameSendsNone)
{
    g_app.host_name[0] = '\0';
    uint8_t pkt[BSV_NET_MAX];
    auto rec = record(20);
    int n = bsv_net_session_pack(pkt, 3, rec.data(), (int)rec.size());
    ASSERT_GT(n, 0);
    EXPECT_STREQ((const char *)pkt + 42, "none");
    EXPECT_EQ(bsv_get_u16(0, pkt, 40), 3);
}

TEST(BsvNetParse, SessionParseStaysInsideThePacket)
{
    bsv_value_t *ses = bsv_type_open_value(5);
    uint8_t pkt[64];
    memset(pkt, 'x', sizeof pkt); // no NUL after the host offset
    memcpy(pkt, "bsv\x02", 4);
    bsv_net_session s;
    EXPECT_EQ(bsv_net_session_parse(pkt, sizeof pkt, ses, &s), -1);
    EXPECT_EQ(bsv_net_session_parse(pkt, 20, ses, &s), -1);
    bsv_value_exit(ses);
}

} // namespace
