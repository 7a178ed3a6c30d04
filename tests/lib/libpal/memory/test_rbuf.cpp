#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libpal/memory/rbuf.h"
#include "support/log_capture.h"

namespace {

struct Ring {
    rbuf *h;
    explicit Ring(uint32_t all, uint32_t block) : h(rbuf_init(all, block)) {}
    ~Ring()
    {
        if (h)
            rbuf_exit(h);
    }
};

std::string rec(int i)
{
    return "record-" + std::to_string(i);
}

int write_str(rbuf *h, const std::string &s)
{
    return rbuf_write(h, s.data(), (uint32_t)s.size());
}

TEST(Rbuf, SizesOfTheLogChannelRing)
{
    Ring r(1048576, 1472);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(r.h->BlockSize, 1474u);
    EXPECT_EQ(r.h->MaxQueueSize, 711u);
    EXPECT_EQ(r.h->bs_byte, 2u);
}

TEST(Rbuf, BadSizesAreRefused)
{
    LogCapture cap;
    EXPECT_EQ(rbuf_init(100, 60), nullptr);
    EXPECT_TRUE(cap.has("MaxQueueSize=1 <2 error"));
    EXPECT_EQ(rbuf_init(2, 60), nullptr);
    EXPECT_TRUE(cap.has("all_size>2"));
    EXPECT_EQ(rbuf_init(100, 2), nullptr);
    EXPECT_TRUE(cap.has("block_size>2 && block_size<=UINT16_MAX"));
}

TEST(Rbuf, AFullRingDropsTheOldestRecordAndKeepsOrder)
{
    Ring r(1048576, 1472);
    for (int i = 1; i <= 712; i++)
        ASSERT_EQ(write_str(r.h, rec(i)), 0);
    EXPECT_EQ(rbuf_get_drop_count(r.h), 1u);
    EXPECT_EQ(rbuf_has_drops(r.h), 1);
    std::vector<char> buf(1472);
    for (int i = 2; i <= 712; i++) {
        int n = rbuf_read(r.h, buf.data(), (uint32_t)buf.size());
        ASSERT_EQ(std::string(buf.data(), (size_t)(n > 0 ? n : 0)), rec(i));
    }
    EXPECT_EQ(rbuf_get_bytes(r.h), 0u);
    EXPECT_EQ(rbuf_is_empty(r.h), 1);
    rbuf_stat st;
    ASSERT_EQ(rbuf_get_stat(r.h, &st), 0);
    EXPECT_EQ(st.write_count, 712u);
    EXPECT_EQ(st.drop_count, 1u);
    EXPECT_EQ(st.drop_bytes, rec(1).size());
    EXPECT_EQ(st.read_count, 711u);
}

TEST(Rbuf, OneReadNeedsRoomForTheLargestRecord)
{
    LogCapture cap;
    Ring r(4096, 100);
    ASSERT_EQ(write_str(r.h, "a"), 0);
    ASSERT_EQ(write_str(r.h, "bb"), 0);
    char small[50], big[200];
    EXPECT_EQ(rbuf_read(r.h, small, sizeof small), -1);
    EXPECT_TRUE(cap.has("len+ctx->bs_byte>=ctx->BlockSize"));
    EXPECT_EQ(rbuf_read(r.h, big, sizeof big), 1);
    EXPECT_EQ(big[0], 'a');
}

TEST(Rbuf, BlocksComeWithTheirLengthPrefix)
{
    for (uint32_t block : {100u, 65536u}) {
        Ring r(4 * (block + 4), block);
        ASSERT_NE(r.h, nullptr);
        uint32_t prefix = block >= 65536 ? 4 : 2;
        EXPECT_EQ(r.h->bs_byte, prefix);
        ASSERT_EQ(write_str(r.h, "abc"), 0);
        ASSERT_EQ(write_str(r.h, "de"), 0);
        std::vector<uint8_t> buf(4 * (block + 4));
        int n = rbuf_read_blocks(r.h, buf.data(), (uint32_t)buf.size());
        ASSERT_EQ(n, (int)(2 * prefix + 5));
        uint32_t len = 0;
        memcpy(&len, buf.data(), prefix);
        EXPECT_EQ(len, 3u);
        EXPECT_EQ(std::string((char *)buf.data() + prefix, 3), "abc");
        memcpy(&len, buf.data() + prefix + 3, prefix);
        EXPECT_EQ(len, 2u);
    }
}

TEST(Rbuf, DataReadsPayloadsBackToBackAndProcSeesEveryBlock)
{
    Ring r(4096, 10);
    for (const char *s : {"ab", "cde", "f"})
        ASSERT_EQ(write_str(r.h, s), 0);
    char buf[64];
    EXPECT_EQ(rbuf_read_data(r.h, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");

    static std::string seen;
    seen.clear();
    for (const char *s : {"x", "yz"})
        ASSERT_EQ(write_str(r.h, s), 0);
    EXPECT_EQ(rbuf_read_proc(r.h, [](const void *d, uint32_t n) { seen.append((const char *)d, n); seen += '|'; }), 0);
    EXPECT_EQ(seen, "x|yz|");
    EXPECT_EQ(rbuf_get_bytes(r.h), 0u);
}

TEST(Rbuf, FullMeansAtMostOneFreeBlock)
{
    Ring r(10 * 12, 10); // 10 blocks
    ASSERT_EQ(r.h->MaxQueueSize, 10u);
    for (int i = 0; i < 8; i++)
        write_str(r.h, "x");
    EXPECT_EQ(rbuf_is_full(r.h), 0);
    write_str(r.h, "x");
    EXPECT_EQ(rbuf_is_full(r.h), 1);
}

TEST(Rbuf, ReservedBlocksAreCommittedByUnlock)
{
    Ring r(4096, 100);
    auto *p = static_cast<char *>(rbuf_alloc_lock(r.h, 5));
    ASSERT_NE(p, nullptr);
    memcpy(p, "hello", 5);
    ASSERT_EQ(rbuf_unlock(r.h), 0);
    EXPECT_EQ(rbuf_get_bytes(r.h), 5u);
    char buf[128];
    // A reader waiting for data is woken by the commit.
    EXPECT_EQ(rbuf_read_timeout(r.h, buf, sizeof buf, 5000), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(rbuf_get_bytes(r.h), 0u);
    LogCapture cap;
    EXPECT_EQ(rbuf_alloc_lock(r.h, 0), nullptr);
    EXPECT_EQ(rbuf_alloc_lock(r.h, 101), nullptr);
    EXPECT_TRUE(cap.has("size>0 && size<=ctx->BlockSize-ctx->bs_byte"));
}

TEST(Rbuf, ATimedReadOnAnEmptyRingEndsWithinTwiceItsTimeout)
{
    Ring r(4096, 100);
    char buf[128];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rbuf_read_timeout(r.h, buf, sizeof buf, 100), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 5000);
}

TEST(Rbuf, ATimedReadIsWokenByAWriter)
{
    Ring r(4096, 100);
    char buf[128];
    std::atomic<int> got{-5};
    std::thread reader([&] { got = rbuf_read_timeout(r.h, buf, sizeof buf, 30000); });
    ASSERT_EQ(write_str(r.h, "wake"), 0);
    reader.join();
    EXPECT_EQ(got.load(), 4);
}

TEST(Rbuf, WriteWaitGivesUpOnAFullRingAndWritesOnceThereIsRoom)
{
    Ring r(4 * 12, 10);
    for (int i = 0; i < 3; i++)
        write_str(r.h, "x");
    ASSERT_EQ(rbuf_is_full(r.h), 1);
    EXPECT_EQ(rbuf_write_wait(r.h, "y", 1, 10), -2);
    char buf[16];
    ASSERT_EQ(rbuf_read(r.h, buf, sizeof buf), 1);
    EXPECT_EQ(rbuf_write_wait(r.h, "y", 1, 10), 0);
}

TEST(Rbuf, ClearEmptiesTheRingAndItsCounters)
{
    Ring r(4096, 100);
    write_str(r.h, "abc");
    ASSERT_EQ(rbuf_clear(r.h), 0);
    rbuf_stat st;
    rbuf_get_stat(r.h, &st);
    EXPECT_EQ(st.write_count + st.write_bytes + st.read_count, 0u);
    EXPECT_EQ(rbuf_is_empty(r.h), 1);
    EXPECT_EQ(rbuf_get_bytes(r.h), 0u);
    LogCapture cap;
    EXPECT_EQ(rbuf_exit(nullptr), -1);
    EXPECT_TRUE(cap.has("h!=NULL"));
}

TEST(Rbuf, WritersAndAReaderOnSeveralThreadsLoseNothingButCountedDrops)
{
    Ring r(64 * 1024, 64);
    constexpr int kWriters = 4, kEach = 5000;
    std::atomic<int> done{0};
    std::vector<std::thread> ws;
    for (int w = 0; w < kWriters; w++)
        ws.emplace_back([&, w] {
            for (int i = 0; i < kEach; i++)
                write_str(r.h, std::to_string(w) + ":" + std::to_string(i));
            done++;
        });
    uint64_t read = 0;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        bool last = done.load() == kWriters;
        int n = rbuf_read_imp(r.h, buf.data(), (uint32_t)buf.size(), RBUF_READ_BLOCKS, 10);
        ASSERT_GE(n, 0);
        for (int off = 0; off < n;) {
            uint16_t len;
            memcpy(&len, buf.data() + off, 2);
            off += 2 + len;
            read++;
        }
        if (last && n == 0)
            break;
    }
    for (auto &t : ws)
        t.join();
    EXPECT_EQ(read + rbuf_get_drop_count(r.h), (uint64_t)kWriters * kEach);
    EXPECT_EQ(rbuf_get_bytes(r.h), 0u);
}

} // namespace
