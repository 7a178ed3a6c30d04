#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "libpal/tframe/cache.h"
#include "support/log_capture.h"

namespace {

struct call {
    char op;        // 'r' or 'w'
    int64_t off;
    size_t len;
    bool operator==(const call &o) const { return op == o.op && off == o.off && len == o.len; }
};

std::ostream &operator<<(std::ostream &os, const call &c)
{
    return os << c.op << "(" << c.off << "," << c.len << ")";
}

// A driver over an in-memory file that records every call and can fail, write
// short or make no progress on demand.
struct fake_drv {
    std::vector<uint8_t> file;
    std::vector<call> calls;
    int fail_next = 0;          // that many coming calls fail with -1
    size_t max_write = 0;       // >0: a write takes at most this many bytes
    bool zero_write = false;    // writes report 0
    std::mt19937 *rng = nullptr; // random short writes and failures

    ssize_t do_write(const void *buf, size_t len, int64_t off)
    {
        calls.push_back({'w', off, len});
        if (fail_next > 0) {
            fail_next--;
            return -1;
        }
        if (zero_write)
            return 0;
        size_t n = len;
        if (max_write && n > max_write)
            n = max_write;
        if (rng && n > 1 && (*rng)() % 4 == 0)
            n = 1 + (*rng)() % n;
        if (rng && (*rng)() % 16 == 0)
            return -1;
        if (file.size() < off + n)
            file.resize(off + n, 0);
        memcpy(file.data() + off, buf, n);
        return static_cast<ssize_t>(n);
    }

    ssize_t do_read(void *buf, size_t len, int64_t off)
    {
        calls.push_back({'r', off, len});
        if (fail_next > 0) {
            fail_next--;
            return -1;
        }
        if (rng && (*rng)() % 16 == 0)
            return -1;
        if (static_cast<size_t>(off) >= file.size())
            return 0;
        size_t n = std::min(len, file.size() - off);
        memcpy(buf, file.data() + off, n);
        return static_cast<ssize_t>(n);
    }

    static ssize_t write_cb(void *h, const void *buf, size_t len, int64_t off)
    {
        return static_cast<fake_drv *>(h)->do_write(buf, len, off);
    }
    static ssize_t read_cb(void *h, void *buf, size_t len, int64_t off)
    {
        return static_cast<fake_drv *>(h)->do_read(buf, len, off);
    }

    void fill(size_t size, uint8_t salt = 0)
    {
        file.resize(size);
        for (size_t i = 0; i < size; i++)
            file[i] = static_cast<uint8_t>(i * 7 + salt);
    }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 3);
    return v;
}

class WriteCache : public ::testing::Test {
protected:
    fake_drv drv;
    cache_pwrite_ctx *wc = nullptr;
    void make(size_t cap)
    {
        cache_pwrite_conf conf = {cap, &drv, fake_drv::write_cb};
        wc = cache_pwrite_create(&conf);
        ASSERT_NE(wc, nullptr);
    }
    void TearDown() override
    {
        if (wc)
            cache_pwrite_close(wc);
    }
    // Model of what the file must hold: bytes written at offsets.
    std::vector<uint8_t> model;
    void put(const std::vector<uint8_t> &d, int64_t off)
    {
        if (model.size() < off + d.size())
            model.resize(off + d.size(), 0);
        std::copy(d.begin(), d.end(), model.begin() + off);
    }
    ssize_t write(const std::vector<uint8_t> &d, int64_t off)
    {
        return cache_pwrite(wc, d.data(), d.size(), off);
    }
};

TEST_F(WriteCache, GathersContiguousWritesIntoOneDriverWrite)
{
    make(4096);
    auto a = pattern(100, 1), b = pattern(100, 2);
    EXPECT_EQ(write(a, 0), 100);
    EXPECT_EQ(write(b, 100), 100);
    EXPECT_TRUE(drv.calls.empty());
    EXPECT_EQ(cache_pwrite_fflush(wc), 200);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'w', 0, 200}}));
    put(a, 0);
    put(b, 100);
    EXPECT_EQ(drv.file, model);
    EXPECT_EQ(cache_pwrite_fflush(wc), 0) << "nothing gathered any more";
    EXPECT_EQ(drv.calls.size(), 1u);
}

TEST_F(WriteCache, NonContiguousOrOverfullWriteFlushesFirstInOrder)
{
    make(256);
    auto a = pattern(200, 1), b = pattern(50, 2), c = pattern(100, 3), d = pattern(30, 4);
    write(a, 0);
    EXPECT_EQ(write(b, 500), 50);                  // a gap: flush 0..199 first
    EXPECT_EQ(write(c, 550), 100);                 // contiguous, fits 150 <= 256
    EXPECT_EQ(write(d, 560), 30);                  // overlap: flush, newer bytes win
    EXPECT_EQ(cache_pwrite_fflush(wc), 30);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'w', 0, 200}, {'w', 500, 150}, {'w', 560, 30}}));
    put(a, 0);
    put(b, 500);
    put(c, 550);
    put(d, 560);
    EXPECT_EQ(drv.file, model);

    drv.calls.clear();
    auto e = pattern(200, 5), f = pattern(100, 6);
    write(e, 1000);
    write(f, 1200);                                // contiguous but 300 > 256
    cache_pwrite_fflush(wc);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'w', 1000, 200}, {'w', 1200, 100}}));
}

TEST_F(WriteCache, WriteOfCapacityFlushesThenGoesStraightToDriver)
{
    make(4096);
    auto a = pattern(10, 1), big = pattern(4096, 2);
    write(a, 0);
    EXPECT_EQ(write(big, 10), 4096);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'w', 0, 10}, {'w', 10, 4096}}));
    EXPECT_EQ(cache_pwrite_fflush(wc), 0);

    // A failing flush stops the large write from overtaking the gathered bytes.
    write(a, 9000);
    drv.fail_next = 1;
    EXPECT_EQ(write(big, 20000), -1);
    EXPECT_EQ(drv.calls.back(), (call{'w', 9000, 10}));
    EXPECT_EQ(cache_pwrite_fflush(wc), 10);
}

TEST_F(WriteCache, FailedFlushKeepsEveryGatheredByte)
{
    make(4096);
    auto a = pattern(300, 1), b = pattern(40, 2);
    write(a, 0);
    drv.fail_next = 1;
    EXPECT_EQ(cache_pwrite_fflush(wc), -1);
    EXPECT_TRUE(drv.file.empty());
    // A write that needs a flush fails too and leaves both runs as they were.
    drv.fail_next = 1;
    EXPECT_EQ(write(b, 1000), -1);
    EXPECT_EQ(cache_pwrite_fflush(wc), 300);
    put(a, 0);
    EXPECT_EQ(drv.file, model);
}

TEST_F(WriteCache, ShortDriverWritesAreCompleted)
{
    make(4096);
    drv.max_write = 64;
    auto a = pattern(200, 1);
    write(a, 10);
    EXPECT_EQ(cache_pwrite_fflush(wc), 200);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'w', 10, 200}, {'w', 74, 136}, {'w', 138, 72}, {'w', 202, 8}}));
    put(a, 10);
    EXPECT_EQ(drv.file, model);
}

TEST_F(WriteCache, NoProgressFailsAndKeepsTheUnwrittenRest)
{
    make(4096);
    auto a = pattern(200, 1);
    write(a, 0);
    drv.zero_write = true;
    EXPECT_EQ(cache_pwrite_fflush(wc), -1) << "a write of 0 is no success";
    drv.zero_write = false;

    // Part written, then a failure: only the rest is kept and written later.
    drv.calls.clear();
    drv.max_write = 64;
    drv.fail_next = 0;
    struct fail_second {
        static ssize_t cb(void *h, const void *buf, size_t len, int64_t off)
        {
            auto *d = static_cast<fake_drv *>(h);
            if (d->calls.size() == 1)
                d->fail_next = 1;
            return d->do_write(buf, len, off);
        }
    };
    wc->write = fail_second::cb;
    EXPECT_EQ(cache_pwrite_fflush(wc), -1);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'w', 0, 200}, {'w', 64, 136}}));
    drv.calls.clear();
    drv.max_write = 0;
    EXPECT_EQ(cache_pwrite_fflush(wc), 136);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'w', 64, 136}}));
    put(a, 0);
    EXPECT_EQ(drv.file, model);
}

TEST_F(WriteCache, CloseWritesGatheredBytesAndReportsAFailedFlush)
{
    make(4096);
    auto a = pattern(50, 1);
    write(a, 0);
    EXPECT_EQ(cache_pwrite_close(wc), 0);
    wc = nullptr;
    put(a, 0);
    EXPECT_EQ(drv.file, model);

    make(4096);
    write(a, 100);
    drv.fail_next = 1;
    LogCapture log;
    EXPECT_EQ(cache_pwrite_close(wc), -1);
    wc = nullptr;
}

TEST_F(WriteCache, ZeroCapacityMeansTwoMebibytes)
{
    make(0);
    EXPECT_EQ(wc->capacity, 2097152u);
}

TEST(CacheCheck, MissingCacheFailsTheCheck)
{
    LogCapture log;
    uint8_t b[4] = {};
    EXPECT_EQ(cache_pwrite(nullptr, b, 4, 0), -1);
    EXPECT_EQ(cache_pwrite_fflush(nullptr), -1);
    EXPECT_EQ(cache_pwrite_close(nullptr), -1);
    EXPECT_EQ(log.count("expr[ctx != NULL]: assert failed\n"), 3u);
    EXPECT_EQ(cache_pread(nullptr, b, 4, 0), -1);
}

TEST(CacheCheck, RequestsOutsideTheOffsetRangeAreRefused)
{
    fake_drv drv;
    cache_pwrite_conf wconf = {64, &drv, fake_drv::write_cb};
    cache_pread_conf rconf = {64, 0, &drv, fake_drv::read_cb};
    cache_pwrite_ctx *wc = cache_pwrite_create(&wconf);
    cache_pread_ctx *rc = cache_pread_create(&rconf);
    ASSERT_TRUE(wc && rc);
    uint8_t b[16] = {};
    const struct {
        int64_t off;
        size_t len;
    } bad[] = {{-1, 4}, {INT64_MAX - 3, 4}, {INT64_MAX, 1}, {0, SIZE_MAX}};
    LogCapture log;
    for (const auto &c : bad) {
        EXPECT_EQ(cache_pwrite(wc, b, c.len, c.off), -1) << c.off;
        EXPECT_EQ(cache_pread(rc, b, c.len, c.off), -1) << c.off;
    }
    EXPECT_EQ(log.count("assert failed"), 2 * std::size(bad));
    EXPECT_TRUE(drv.calls.empty());
    // The last byte a 64-bit offset can name is still writable.
    EXPECT_EQ(cache_pwrite(wc, b, 4, INT64_MAX - 4), 4);
    EXPECT_EQ(wc->length, 4u);
    wc->length = 0;
    cache_pwrite_close(wc);
    cache_pread_close(rc);
}

// The caches sit on every read and write: once made, they never allocate.
TEST(CacheCheck, NoAllocationAfterCreation)
{
    fake_drv drv;
    drv.fill(5000);
    cache_pwrite_conf wconf = {256, &drv, fake_drv::write_cb};
    cache_pread_conf rconf = {256, 5000, &drv, fake_drv::read_cb};
    cache_pwrite_ctx *wc = cache_pwrite_create(&wconf);
    cache_pread_ctx *rc = cache_pread_create(&rconf);
    ASSERT_TRUE(wc && rc);
    std::vector<uint8_t> buf(1024, 1);
    long calls;
    {
        AllocFail fail(0, -1);
        drv.max_write = 50;
        for (int64_t off = 0; off < 3000; off += 100)
            EXPECT_EQ(cache_pwrite(wc, buf.data(), 100, off), 100);
        EXPECT_EQ(cache_pwrite(wc, buf.data(), 1024, 4000), 50);
        drv.fail_next = 1;
        EXPECT_EQ(cache_pwrite(wc, buf.data(), 10, 9000), 10);
        EXPECT_EQ(cache_pwrite(wc, buf.data(), 10, 100), -1);
        EXPECT_EQ(cache_pwrite_fflush(wc), 10);
        for (int64_t off = 0; off < 5000; off += 30)
            EXPECT_GT(cache_pread(rc, buf.data(), 30, off), 0);
        EXPECT_EQ(cache_pread(rc, buf.data(), 300, 17), 300);
        calls = fail.calls();
        EXPECT_EQ(cache_pwrite_close(wc), 0);
        EXPECT_EQ(cache_pread_close(rc), 0);
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(WriteCache, EmptyWriteLeavesTheGatheredRunAlone)
{
    make(4096);
    auto a = pattern(100, 1);
    write(a, 0);
    EXPECT_EQ(cache_pwrite(wc, a.data(), 0, 3000), 0);
    EXPECT_TRUE(drv.calls.empty());
    EXPECT_EQ(write(a, 100), 100);
    EXPECT_EQ(cache_pwrite_fflush(wc), 200);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'w', 0, 200}}));
}

TEST(CacheCheck, CreationFailsCleanlyWhenMemoryRunsOut)
{
    fake_drv drv;
    cache_pwrite_conf wconf = {4096, &drv, fake_drv::write_cb};
    cache_pread_conf rconf = {4096, 0, &drv, fake_drv::read_cb};
    for (long n = 0; n < 2; n++) {
        {
            AllocFail fail(n);
            EXPECT_EQ(cache_pwrite_create(&wconf), nullptr) << n;
        }
        AllocFail fail(n);
        EXPECT_EQ(cache_pread_create(&rconf), nullptr) << n;
    }
}

class ReadCache : public ::testing::Test {
protected:
    fake_drv drv;
    cache_pread_ctx *rc = nullptr;
    void make(size_t cap, uint64_t size)
    {
        cache_pread_conf conf = {cap, size, &drv, fake_drv::read_cb};
        rc = cache_pread_create(&conf);
        ASSERT_NE(rc, nullptr);
    }
    void TearDown() override
    {
        if (rc)
            cache_pread_close(rc);
    }
    // Reads and checks the bytes against the fake file; returns the count.
    ssize_t read(size_t len, int64_t off)
    {
        std::vector<uint8_t> buf(len + 1, 0xEE);
        ssize_t r = cache_pread(rc, buf.data(), len, off);
        if (r > 0) {
            EXPECT_LE(static_cast<size_t>(r), len);
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + r, drv.file.begin() + off))
                << "wrong bytes at " << off;
        }
        EXPECT_EQ(buf[len], 0xEE) << "wrote past the request";
        return r;
    }
};

TEST_F(ReadCache, SequentialReadsAreServedFromOneWindow)
{
    drv.fill(100);
    make(0, 100);
    EXPECT_EQ(rc->capacity, 2097152u);
    EXPECT_EQ(read(10, 0), 10);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'r', 0, 100}}));
    for (int64_t off = 10; off < 100; off += 10)
        EXPECT_EQ(read(10, off), 10);
    EXPECT_EQ(drv.calls.size(), 1u);
}

TEST_F(ReadCache, JumpDropsTheWindowAndRefillsThere)
{
    drv.fill(100);
    make(4096, 100);
    read(10, 0);
    EXPECT_EQ(read(10, 50), 10);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'r', 0, 100}, {'r', 50, 50}}));
    EXPECT_EQ(read(20, 90), 10);
}

TEST_F(ReadCache, RequestPastTheWindowTakesTailAndHeadOfTheNext)
{
    drv.fill(1000);
    make(64, 0);
    EXPECT_EQ(read(40, 0), 40);
    EXPECT_EQ(read(40, 40), 40);       // 24 from the window, 16 from a refill at 64
    EXPECT_EQ(drv.calls, (std::vector<call>{{'r', 0, 64}, {'r', 64, 64}}));
    EXPECT_EQ(read(48, 80), 48);       // the rest of the second window exactly
    EXPECT_EQ(read(10, 128), 10);
    EXPECT_EQ(drv.calls.size(), 3u);
}

TEST_F(ReadCache, LargeReadBypassesAndDropsTheWindow)
{
    drv.fill(1000);
    make(64, 1000);
    read(10, 0);
    EXPECT_EQ(read(64, 10), 64);
    EXPECT_EQ(read(10, 74), 10);
    EXPECT_EQ(drv.calls, (std::vector<call>{{'r', 0, 64}, {'r', 10, 64}, {'r', 74, 64}}));
}

TEST_F(ReadCache, EndOfFileAndAGrownFile)
{
    drv.fill(100);
    make(4096, 100);
    EXPECT_EQ(read(50, 80), 20);
    EXPECT_EQ(read(10, 100), 0) << "end of file";
    EXPECT_EQ(drv.calls.back(), (call{'r', 100, 4096})) << "the size is only a hint";

    // The file grows after the cache was made: the new bytes are seen, both
    // beyond the old size and in a request that crosses it.
    drv.fill(300);
    EXPECT_EQ(read(10, 100), 10);
    EXPECT_EQ(read(50, 90), 50);
    for (int64_t off = 140; off < 300; off += 40)
        EXPECT_EQ(read(40, off), 40);
    EXPECT_EQ(read(40, 300), 0);
}

TEST_F(ReadCache, ClearMakesARewrittenFileVisible)
{
    drv.fill(100, 0);
    make(4096, 100);
    read(10, 0);
    drv.fill(100, 55);
    cache_pread_clear(rc);
    EXPECT_EQ(read(10, 10), 10);        // checks against the new contents
    EXPECT_EQ(drv.calls.size(), 2u);
}

TEST_F(ReadCache, DriverFailures)
{
    drv.fill(1000);
    make(64, 0);
    drv.fail_next = 1;
    EXPECT_EQ(read(10, 0), -1);
    EXPECT_EQ(rc->valid, 0u) << "a failure leaves no window";

    // A refill that fails after the window's tail was copied reports the tail.
    EXPECT_EQ(read(60, 0), 60);
    drv.fail_next = 1;
    EXPECT_EQ(read(10, 60), 4);
    EXPECT_EQ(read(10, 64), 10);
}

// Random reads and writes against an in-memory file through both caches, with
// a driver that writes short and fails at random.
TEST(CacheModel, RandomOperationsMatchTheFile)
{
    for (unsigned seed = 1; seed <= 20; seed++) {
        std::mt19937 rng(seed);
        fake_drv drv;
        drv.rng = &rng;
        std::vector<uint8_t> model;
        const size_t cap = 1 + rng() % 512;
        cache_pwrite_conf wconf = {cap, &drv, fake_drv::write_cb};
        cache_pwrite_ctx *wc = cache_pwrite_create(&wconf);
        ASSERT_NE(wc, nullptr);
        LogCapture log;

        // Writes: mostly contiguous runs, some jumps and overlaps.
        int64_t pos = 0;
        for (int i = 0; i < 400; i++) {
            if (rng() % 5 == 0)
                pos = rng() % 2048;
            const size_t n = rng() % 8 == 0 ? cap + rng() % 64 : rng() % (cap + 1);
            auto d = pattern(n, static_cast<uint8_t>(rng()));
            ssize_t r = cache_pwrite(wc, d.data(), n, pos);
            if (r < 0)
                continue;
            ASSERT_LE(static_cast<size_t>(r), n);
            if (model.size() < pos + static_cast<size_t>(r))
                model.resize(pos + r, 0);
            std::copy(d.begin(), d.begin() + r, model.begin() + pos);
            pos += r;
            if (rng() % 10 == 0)
                cache_pwrite_fflush(wc);
        }
        drv.rng = nullptr;
        ASSERT_GE(cache_pwrite_fflush(wc), 0);
        ASSERT_EQ(cache_pwrite_close(wc), 0);
        ASSERT_EQ(drv.file.size(), model.size()) << "seed " << seed;
        ASSERT_EQ(drv.file, model) << "seed " << seed;

        // Reads: mostly sequential; the owner rewrites or grows the file now
        // and then and drops the window as the contract asks.
        drv.rng = &rng;
        cache_pread_conf rconf = {cap, rng() % 2 ? model.size() : 0, &drv, fake_drv::read_cb};
        cache_pread_ctx *rc = cache_pread_create(&rconf);
        ASSERT_NE(rc, nullptr);
        pos = 0;
        for (int i = 0; i < 600; i++) {
            if (rng() % 7 == 0)
                pos = rng() % (drv.file.size() + 64);
            if (rng() % 40 == 0) {
                const size_t at = rng() % (drv.file.size() + 1);
                auto d = pattern(1 + rng() % 300, static_cast<uint8_t>(rng()));
                if (drv.file.size() < at + d.size())
                    drv.file.resize(at + d.size());
                std::copy(d.begin(), d.end(), drv.file.begin() + at);
                cache_pread_clear(rc);
            }
            const size_t n = rng() % 8 == 0 ? cap + rng() % 64 : rng() % (cap + 1);
            std::vector<uint8_t> buf(n);
            ssize_t r = cache_pread(rc, buf.data(), n, pos);
            if (r < 0)
                continue;
            const size_t avail = static_cast<size_t>(pos) < drv.file.size() ? drv.file.size() - pos : 0;
            ASSERT_LE(static_cast<size_t>(r), std::min(n, avail)) << "seed " << seed << " op " << i;
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + r, drv.file.begin() + pos))
                << "seed " << seed << " op " << i;
            if (r == 0) {
                ASSERT_TRUE(n == 0 || avail == 0) << "early end, seed " << seed << " op " << i;
            }
            pos += r;
        }
        cache_pread_close(rc);
    }
}

} // namespace
