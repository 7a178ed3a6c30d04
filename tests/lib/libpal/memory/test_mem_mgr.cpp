#include "libpal/memory/mem_mgr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

// ---- Block list ------------------------------------------------------------

namespace {

struct cb_counts {
    int init = 0;
    int release = 0;
};

void count_init(void *, void *user)
{
    ((cb_counts *)user)->init++;
}

void count_release(void *, void *user)
{
    ((cb_counts *)user)->release++;
}

std::vector<void *> walk(lbuf *B)
{
    std::vector<void *> out;
    lbuf_iter it;
    lbuf_iter_init(B, &it);
    for (void *p; (p = lbuf_iter_next(&it)) != nullptr;)
        out.push_back(p);
    return out;
}

// A list with counting callbacks, released at the end of the test.
struct LbufFixture : ::testing::Test {
    cb_counts counts;
    lbuf *B = nullptr;
    void SetUp() override
    {
        lbuf_conf conf = {"blocks", count_init, count_release, &counts, 32};
        B = lbuf_init(&conf);
        ASSERT_NE(B, nullptr);
    }
    void TearDown() override { lbuf_exit(B); }
};

} // namespace

TEST_F(LbufFixture, FreeKeepsOrderAndOwnership)
{
    void *a = lbuf_malloc(B, 10), *b = lbuf_malloc(B, 20), *c = lbuf_malloc(B, 30);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(counts.init, 3);
    lbuf_free(B, b);
    EXPECT_EQ(counts.release, 1);
    EXPECT_EQ(lbuf_count(B), 2u);
    EXPECT_EQ(walk(B), (std::vector<void *>{a, c}));
    EXPECT_EQ(lbuf_owns(B, a), 1);
    EXPECT_EQ(lbuf_owns(B, b), 0);
    EXPECT_EQ(lbuf_owns(B, (char *)a + 1), 0);
    lbuf_free(B, nullptr);
    EXPECT_EQ(lbuf_count(B), 2u);
}

TEST_F(LbufFixture, ClearReleasesEachBlockOnceAndListStaysUsable)
{
    for (int i = 0; i < 5; i++)
        ASSERT_NE(lbuf_malloc(B, 8), nullptr);
    lbuf_clear(B);
    EXPECT_EQ(counts.release, 5);
    EXPECT_EQ(lbuf_count(B), 0u);
    EXPECT_TRUE(walk(B).empty());
    void *p = lbuf_slab_malloc0(B);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string((char *)p, 32), std::string(32, '\0'));
    EXPECT_EQ(walk(B), std::vector<void *>{p});
}

TEST_F(LbufFixture, ReallocNeverShrinks)
{
    char *p = (char *)lbuf_realloc(B, nullptr, 8);
    ASSERT_NE(p, nullptr);
    memcpy(p, "abcdefg", 8);
    EXPECT_EQ(lbuf_realloc(B, p, 4), p);
    EXPECT_EQ(lbuf_realloc(B, p, 8), p);
    char *q = (char *)lbuf_realloc(B, p, 5000);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "abcdefg");
    EXPECT_EQ(lbuf_count(B), 1u);
    EXPECT_EQ(lbuf_owns(B, p), 0);
    EXPECT_EQ(lbuf_realloc(B, q, 0), nullptr);
    EXPECT_EQ(lbuf_count(B), 0u);
}

TEST_F(LbufFixture, TextForms)
{
    EXPECT_STREQ(lbuf_strdup(B, "hello"), "hello");
    EXPECT_STREQ(lbuf_strndup(B, "hello", 3), "hel");
    EXPECT_STREQ(lbuf_strndup(B, "hi", 10), "hi");
    EXPECT_EQ(lbuf_strdup(B, nullptr), nullptr);
    EXPECT_STREQ(lbuf_asprintf(B, "%s-%d", "x", 42), "x-42");
    EXPECT_EQ(lbuf_count(B), 4u);
    // Every text block belongs to the list: clearing releases them.
    lbuf_clear(B);
    EXPECT_EQ(counts.release, 4);
}

TEST_F(LbufFixture, SizeThatWrapsIsRefused)
{
    EXPECT_EQ(lbuf_malloc(B, SIZE_MAX), nullptr);
    EXPECT_EQ(lbuf_malloc0(B, SIZE_MAX - 3), nullptr);
    EXPECT_EQ(lbuf_count(B), 0u);
    EXPECT_EQ(counts.init, 0);
}

TEST_F(LbufFixture, FailedAllocationLeavesListAsItWas)
{
    void *a = lbuf_malloc(B, 10);
    {
        AllocFail f(0, -1);
        EXPECT_EQ(lbuf_malloc(B, 10), nullptr);
        EXPECT_EQ(lbuf_strdup(B, "x"), nullptr);
        EXPECT_EQ(lbuf_asprintf(B, "%d", 1), nullptr);
        EXPECT_EQ(lbuf_realloc(B, a, 100), nullptr);
    }
    EXPECT_EQ(lbuf_count(B), 1u);
    EXPECT_EQ(walk(B), std::vector<void *>{a});
    EXPECT_EQ(counts.init, 1);
}

TEST_F(LbufFixture, HolderFreesDuringWalk)
{
    for (int i = 0; i < 4; i++)
        lbuf_malloc(B, 16);
    ASSERT_EQ(lbuf_lock(B), 1);
    lbuf_iter it;
    lbuf_iter_init(B, &it);
    for (void *p; (p = lbuf_iter_next(&it)) != nullptr;)
        lbuf_free(B, p);
    EXPECT_EQ(lbuf_unlock(B), 1);
    EXPECT_EQ(lbuf_count(B), 0u);
    EXPECT_EQ(B->held, 0);
}

TEST(Lbuf, ConcurrentAllocAndFree)
{
    lbuf *B = lbuf_init(nullptr);
    ASSERT_NE(B, nullptr);
    std::vector<std::thread> th;
    for (int t = 0; t < 4; t++)
        th.emplace_back([B] {
            for (int i = 0; i < 2000; i++) {
                void *p = lbuf_malloc(B, 24);
                if (i % 2)
                    lbuf_free(B, p);
            }
        });
    for (auto &t : th)
        t.join();
    EXPECT_EQ(lbuf_count(B), 4u * 1000);
    EXPECT_EQ(walk(B).size(), 4u * 1000);
    lbuf_exit(B);
}

TEST(Lbuf, ZeroItemSizeAndNullIterator)
{
    lbuf *B = lbuf_init(nullptr);
    {
        LogCapture log;
        EXPECT_EQ(lbuf_slab_malloc(B), nullptr);
        EXPECT_EQ(lbuf_slab_malloc0(B), nullptr);
        EXPECT_EQ(log.count("expr[B->item_size != 0]: assert failed\n"), 2u);
    }
    EXPECT_EQ(lbuf_count(B), 0u);
    lbuf_exit(B);
    EXPECT_DEATH(lbuf_iter_next(nullptr), "iter != NULL");
}

TEST(Lbuf, InitFailuresLeakNothing)
{
    lbuf_conf conf = {"name", nullptr, nullptr, nullptr, 0};
    for (long n = 0; n < 3; n++) {
        AllocFail f(n);
        EXPECT_EQ(lbuf_init(&conf), nullptr) << n;
    }
    lbuf *B = lbuf_init(&conf);
    ASSERT_NE(B, nullptr);
    EXPECT_STREQ(B->name, "name");
    lbuf_exit(B);
}

// ---- Allocator managers ----------------------------------------------------

TEST(MemMgr, SlabAndPool)
{
    mem_mgr *slab = mem_slab_mgr_init(0, nullptr, 48);
    mem_mgr *pool = mem_pool_mgr_init(0, nullptr);
    ASSERT_TRUE(slab && pool);
    void *a = mem_mgr_alloc(slab, 1); // the size is ignored: 48 bytes
    ASSERT_NE(a, nullptr);
    memset(a, 1, 48);
    char *s = mem_mgr_strdup(pool, "text");
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(mem_mgr_strdup(pool, nullptr), nullptr);
    void *big = mem_mgr_alloc(pool, 10000);
    memset(big, 2, 10000);
    EXPECT_EQ(lbuf_count(pool->B), 2u);
    mem_mgr_free_item(pool, s);
    EXPECT_EQ(lbuf_count(pool->B), 1u);
    mem_mgr_clear(slab);
    EXPECT_EQ(lbuf_count(slab->B), 0u);
    mem_mgr_free(slab);
    mem_mgr_free(pool); // releases the block still held
}

TEST(MemMgr, SlabCopiesOnlyTextsThatFitItsItems)
{
    LogCapture cap;
    mem_mgr *slab = mem_slab_mgr_init(0, nullptr, 8);
    ASSERT_NE(slab, nullptr);
    EXPECT_STREQ(mem_mgr_strdup(slab, "seven.."), "seven..");
    // Nine bytes with the NUL: more than one fixed-size block holds.
    EXPECT_EQ(mem_mgr_strdup(slab, "eight..."), nullptr);
    EXPECT_EQ(cap.count("assert failed"), 1u);
    EXPECT_EQ(lbuf_count(slab->B), 1u);
    mem_mgr_free(slab);
}

TEST(MemMgr, UnknownTypeStops)
{
    EXPECT_DEATH(mem_slab_mgr_init(1, nullptr, 8), "expr\\[0\\]: assert failed");
    EXPECT_DEATH(mem_pool_mgr_init(2, nullptr), "expr\\[0\\]: assert failed");
}

TEST(MemMgr, CreationFailures)
{
    for (long n = 0; n < 3; n++) {
        AllocFail f(n);
        EXPECT_EQ(mem_pool_mgr_init(0, nullptr), nullptr);
    }
}

// ---- Pointer vector --------------------------------------------------------

namespace {
void *P(uintptr_t i)
{
    return (void *)(i * 16 + 16);
}
} // namespace

TEST(PtrVec, DuplicatesFlag)
{
    for (uint32_t flags : {0u, (uint32_t)MEM_PTRVEC_F_UNIQUE}) {
        mem_ptrvec v = {};
        v.flags = flags;
        ASSERT_EQ(mem_ptrvec_init(&v), 0);
        uint32_t i1 = 99, i2 = 99, i3 = 99;
        EXPECT_EQ(mem_ptrvec_push(&v, P(1), &i1), 0);
        EXPECT_EQ(mem_ptrvec_push(&v, P(2), &i2), 0);
        EXPECT_EQ(mem_ptrvec_push(&v, P(1), &i3), 0);
        EXPECT_EQ(i1, 0u);
        EXPECT_EQ(i2, 1u);
        if (flags) {
            // The index of the entry already present is handed out.
            EXPECT_EQ(i3, 0u);
            EXPECT_EQ(v.count, 2u);
        } else {
            EXPECT_EQ(i3, 2u);
            EXPECT_EQ(v.count, 3u);
        }
        mem_ptrvec_exit(&v);
    }
}

TEST(PtrVec, GrowthKeepsNullTerminator)
{
    mem_ptrvec v = {};
    ASSERT_EQ(mem_ptrvec_init(&v), 0);
    EXPECT_EQ(v.capacity, 16u);
    for (uint32_t i = 0; i < 40; i++) {
        ASSERT_EQ(mem_ptrvec_add(&v, P(i)), 0);
        for (uint32_t k = v.count; k <= v.capacity; k++)
            ASSERT_EQ(v.items[k], nullptr) << i << " " << k;
    }
    EXPECT_EQ(v.capacity, 64u);
    EXPECT_EQ(mem_ptrvec_get(&v, 39), P(39));
    EXPECT_EQ(mem_ptrvec_get(&v, 40), nullptr);
    mem_ptrvec_exit(&v);
    EXPECT_EQ(v.count, 0u);
}

TEST(PtrVec, EditOperations)
{
    mem_ptrvec v = {};
    ASSERT_EQ(mem_ptrvec_init(&v), 0);
    for (uint32_t i = 0; i < 6; i++)
        mem_ptrvec_add(&v, P(i));
    void *out = nullptr;
    EXPECT_EQ(mem_ptrvec_take(&v, 1, &out), 0);
    EXPECT_EQ(out, P(1));
    EXPECT_EQ(mem_ptrvec_take(&v, 5, &out), -1);
    EXPECT_EQ(mem_ptrvec_erase(&v, 0), 0);          // 2 3 4 5
    EXPECT_EQ(mem_ptrvec_remove(&v, P(4)), 2);      // 2 3 5
    EXPECT_EQ(mem_ptrvec_remove(&v, P(4)), -1);
    EXPECT_EQ(mem_ptrvec_find(&v, P(5)), 2);
    EXPECT_EQ(mem_ptrvec_set(&v, 0, P(9)), 0);      // 9 3 5
    EXPECT_EQ(mem_ptrvec_set(&v, 3, P(9)), -1);
    EXPECT_EQ(v.items[3], nullptr);
    EXPECT_EQ(mem_ptrvec_erase_head(&v, 1), 1u);    // 3 5
    EXPECT_EQ(mem_ptrvec_get(&v, 0), P(3));
    EXPECT_EQ(v.items[2], nullptr);
    EXPECT_EQ(mem_ptrvec_erase_head(&v, UINT32_MAX), 2u);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.items[0], nullptr);
    mem_ptrvec_add(&v, P(1));
    mem_ptrvec_clear(&v);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.capacity, 16u);
    EXPECT_EQ(v.items[0], nullptr);
    EXPECT_EQ(mem_ptrvec_reset(&v), 0);
    mem_ptrvec_exit(&v);
}

TEST(PtrVec, Reserve)
{
    mem_ptrvec v = {};
    ASSERT_EQ(mem_ptrvec_init(&v), 0);
    EXPECT_EQ(mem_ptrvec_reserve(&v, 16), -1);
    EXPECT_EQ(mem_ptrvec_reserve(&v, 8), -1);
    EXPECT_EQ(mem_ptrvec_reserve(&v, 100), 0);
    EXPECT_EQ(v.capacity, 100u);
    EXPECT_EQ(v.items[100], nullptr);
    {
        AllocFail f(0);
        EXPECT_EQ(mem_ptrvec_reserve(&v, 200), -1);
    }
    EXPECT_EQ(v.capacity, 100u);
    mem_ptrvec_exit(&v);
}

TEST(PtrVec, FailedGrowthLeavesVectorAsItWas)
{
    mem_ptrvec v = {};
    ASSERT_EQ(mem_ptrvec_init(&v), 0);
    for (uint32_t i = 0; i < 16; i++)
        mem_ptrvec_add(&v, P(i));
    {
        AllocFail f(0);
        uint32_t idx = 77;
        EXPECT_EQ(mem_ptrvec_push(&v, P(16), &idx), -1);
        EXPECT_EQ(idx, 77u);
    }
    EXPECT_EQ(v.count, 16u);
    EXPECT_EQ(v.capacity, 16u);
    for (uint32_t i = 0; i < 16; i++)
        EXPECT_EQ(mem_ptrvec_get(&v, i), P(i));
    EXPECT_EQ(mem_ptrvec_add(&v, P(16)), 0);
    mem_ptrvec_exit(&v);

    for (long n = 0; n < 2; n++) {
        mem_ptrvec w = {};
        w.lock = 1;
        AllocFail f(n);
        EXPECT_EQ(mem_ptrvec_init(&w), -1) << n;
    }
}

TEST(PtrVec, LockedVectorAcrossThreads)
{
    mem_ptrvec v = {};
    v.lock = 1;
    ASSERT_EQ(mem_ptrvec_init(&v), 0);
    ASSERT_NE(v.mutex, nullptr);
    std::vector<std::thread> th;
    for (int t = 0; t < 4; t++)
        th.emplace_back([&v, t] {
            for (uintptr_t i = 0; i < 500; i++)
                mem_ptrvec_add(&v, P(t * 1000 + i));
        });
    for (auto &t : th)
        t.join();
    EXPECT_EQ(v.count, 2000u);
    mem_ptrvec_exit(&v);
    EXPECT_EQ(v.mutex, nullptr);
}

// ---- Slot table ------------------------------------------------------------

TEST(Slot, GrowthClearsNewSlotsAndReusesFreedOnes)
{
    mem_slot t = {};
    ASSERT_EQ(mem_slot_init(&t), 0);
    EXPECT_EQ(t.capacity, 16u);
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t idx = 99;
        ASSERT_EQ(mem_slot_insert(&t, P(i), &idx), 0);
        EXPECT_EQ(idx, i);
    }
    uint32_t idx = 0;
    {
        LogCapture cap;
        ASSERT_EQ(mem_slot_insert(&t, P(16), &idx), 0);
        // The doubling goes through os_realloc0, which says it clears nothing.
        EXPECT_EQ(cap.count("_realloc not support extend mem clear 0"), 1u);
    }
    EXPECT_EQ(idx, 16u);
    EXPECT_EQ(t.capacity, 32u);
    EXPECT_EQ(t.used, 17u);
    for (uint32_t i = 17; i < 32; i++)
        EXPECT_EQ(t.slots[i], nullptr) << i;
    EXPECT_EQ(mem_slot_remove(&t, 3), 0);
    EXPECT_EQ(mem_slot_get(&t, 3), nullptr);
    EXPECT_EQ(t.used, 17u);
    ASSERT_EQ(mem_slot_insert(&t, P(99), &idx), 0);
    EXPECT_EQ(idx, 3u);
    // The grown tail holds free slots: the next inserts fill 17, 18, ...
    ASSERT_EQ(mem_slot_insert(&t, P(100), &idx), 0);
    EXPECT_EQ(idx, 17u);
    EXPECT_EQ(t.used, 18u);
    mem_slot_exit(&t);
}

TEST(Slot, HighWaterMarkBoundsAccess)
{
    mem_slot t = {};
    ASSERT_EQ(mem_slot_init(&t), 0);
    mem_slot_add(&t, P(0));
    mem_slot_add(&t, P(1));
    void *out = nullptr;
    EXPECT_EQ(mem_slot_take(&t, 1, &out), 0);
    EXPECT_EQ(out, P(1));
    EXPECT_EQ(t.used, 2u);
    EXPECT_EQ(mem_slot_take(&t, 2, &out), -1);
    EXPECT_EQ(mem_slot_set(&t, 1, P(7)), 0);
    EXPECT_EQ(mem_slot_set(&t, 2, P(7)), -1);
    EXPECT_EQ(mem_slot_get(&t, 2), nullptr);
    EXPECT_EQ(mem_slot_find(&t, P(7)), 1);
    EXPECT_EQ(mem_slot_find(&t, P(8)), -1);
    EXPECT_EQ(mem_slot_find(&t, nullptr), -1);
    EXPECT_EQ(mem_slot_remove_ptr(&t, P(7)), 0);
    EXPECT_EQ(mem_slot_remove_ptr(&t, P(7)), -1);
    EXPECT_EQ(mem_slot_reserve(&t, 16), -1);
    EXPECT_EQ(mem_slot_reserve(&t, 40), 0);
    EXPECT_EQ(t.capacity, 40u);
    for (uint32_t i = 16; i < 40; i++)
        EXPECT_EQ(t.slots[i], nullptr);
    mem_slot_exit(&t);
}

TEST(Slot, FailedGrowthLeavesTableAsItWas)
{
    mem_slot t = {};
    t.lock = 1;
    ASSERT_EQ(mem_slot_init(&t), 0);
    for (uint32_t i = 0; i < 16; i++)
        mem_slot_add(&t, P(i));
    {
        AllocFail f(0);
        uint32_t idx = 77;
        EXPECT_EQ(mem_slot_insert(&t, P(16), &idx), -1);
        EXPECT_EQ(idx, 77u);
    }
    EXPECT_EQ(t.capacity, 16u);
    EXPECT_EQ(t.used, 16u);
    EXPECT_EQ(mem_slot_get(&t, 15), P(15));
    EXPECT_EQ(mem_slot_add(&t, P(16)), 0);
    mem_slot_exit(&t);
}

// ---- Byte buffer -----------------------------------------------------------

TEST(MemBuf, GrowthPoints)
{
    struct step {
        size_t append;
        size_t cap_after;
    };
    const step steps[] = {
        {10, 4096},    // first append reserves one unit
        {4085, 4096},  // 4095 bytes + NUL fill it exactly
        {1, 12288},    // 4097 needed: twice, rounded up
        {8191, 12288}, // 12287 + NUL
        {1, 28672},    // 12289 needed: 24578 rounded up
    };
    mem_buf b;
    mem_buf_zero(&b);
    std::string mirror;
    for (const auto &s : steps) {
        std::string add(s.append, (char)('a' + mirror.size() % 26));
        ASSERT_EQ(mem_buf_append(&b, add.data(), add.size()), 0);
        mirror += add;
        EXPECT_EQ(b.cap, s.cap_after) << mirror.size();
        ASSERT_EQ(b.len, mirror.size());
        EXPECT_EQ(std::string(b.data, b.len), mirror);
        EXPECT_EQ(b.data[b.len], '\0');
    }
    mem_buf_free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.cap, 0u);
}

TEST(MemBuf, SpecExamples)
{
    mem_buf b;
    ASSERT_EQ(mem_buf_init(&b, 0), 0);
    char ten[10] = "012345678", more[5000];
    memset(more, 'x', sizeof more);
    ASSERT_EQ(mem_buf_append(&b, ten, 10), 0);
    EXPECT_EQ(b.cap, 4096u);
    EXPECT_EQ(b.len, 10u);
    EXPECT_EQ(b.data[10], '\0');
    ASSERT_EQ(mem_buf_append(&b, more, sizeof more), 0);
    EXPECT_EQ(b.cap, 12288u);
    mem_buf_reset(&b);
    EXPECT_EQ(b.len, 0u);
    EXPECT_EQ(b.data[0], '\0');
    EXPECT_EQ(b.cap, 12288u);
    mem_buf_free(&b);
}

TEST(MemBuf, ReserveAndSetLen)
{
    mem_buf b;
    ASSERT_EQ(mem_buf_init(&b, 1), 0);
    EXPECT_EQ(b.cap, 4096u);
    EXPECT_EQ(mem_buf_reserve(&b, 4096), 0);
    EXPECT_EQ(b.cap, 4096u);
    EXPECT_EQ(mem_buf_reserve(&b, 4097), 0);
    EXPECT_EQ(b.cap, 8192u);
    memcpy(b.data, "abcdef", 6);
    EXPECT_EQ(mem_buf_set_len(&b, 3), 0);
    EXPECT_STREQ(b.data, "abc");
    EXPECT_EQ(mem_buf_set_len(&b, 8192), 0);
    EXPECT_EQ(b.data[8192], '\0');
    EXPECT_EQ(mem_buf_set_len(&b, SIZE_MAX), -1);
    EXPECT_EQ(mem_buf_set_len(&b, SIZE_MAX - 10), -1);
    EXPECT_EQ(b.len, 8192u);
    mem_buf_free(&b);
}

TEST(MemBuf, OversizedAndFailedGrowthKeepData)
{
    mem_buf b;
    mem_buf_zero(&b);
    ASSERT_EQ(mem_buf_append(&b, "abc", 3), 0);
    EXPECT_EQ(mem_buf_append(&b, "x", SIZE_MAX - 1), -1);
    EXPECT_EQ(mem_buf_append(&b, "x", SIZE_MAX / 2), -1);
    EXPECT_EQ(mem_buf_reserve(&b, SIZE_MAX), -1);
    {
        AllocFail f(0);
        std::string big(5000, 'y');
        EXPECT_EQ(mem_buf_append(&b, big.data(), big.size()), -1);
    }
    EXPECT_EQ(b.len, 3u);
    EXPECT_EQ(b.cap, 4096u);
    EXPECT_STREQ(b.data, "abc");
    mem_buf_free(&b);

    mem_buf c;
    mem_buf_zero(&c);
    {
        AllocFail f(0);
        EXPECT_EQ(mem_buf_append(&c, "a", 1), -1);
    }
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(c.cap, 0u);
}

// ---- Packing ---------------------------------------------------------------

TEST(Pack, StrictTexts)
{
    struct row {
        size_t size;
        int result;
        std::string content; // bytes expected at the front
    };
    const row rows[] = {
        {9, 9, std::string("abc\0defg\0", 9)},
        {20, 9, std::string("abc\0defg\0", 9)},
        {8, -1, std::string("abc\0", 4)},
        {3, -1, ""},
    };
    for (const auto &r : rows) {
        char buf[32];
        memset(buf, '#', sizeof buf);
        LogCapture log;
        EXPECT_EQ(mem_add_strs(buf, r.size, "abc", "defg", (char *)nullptr), r.result) << r.size;
        EXPECT_EQ(std::string(buf, r.content.size()), r.content);
        EXPECT_EQ(buf[r.content.size()], '#');
        if (r.result < 0) {
            ASSERT_TRUE(log.has("expr[slen <= blen]: assert failed\n"));
            EXPECT_EQ(log.lines()[0].func, "mem_add_str");
        }
    }
}

TEST(Pack, TruncatingTexts)
{
    struct row {
        size_t size;
        std::vector<const char *> texts;
        int result;
        std::string content;
    };
    const row rows[] = {
        {8, {"0123456789"}, 8, std::string("0123456\0", 8)},
        {11, {"0123456789"}, 11, std::string("0123456789\0", 11)},
        {6, {"ab", "cdef"}, 6, std::string("ab\0cd\0", 6)},
        {7, {"ab", "cdef"}, 7, std::string("ab\0cde\0", 7)},
        {20, {"ab", "cd"}, 6, std::string("ab\0cd\0", 6)},
        {3, {"abc", "d"}, 3, std::string("ab\0", 3)},
        {0, {"abc"}, 0, ""},
    };
    for (const auto &r : rows) {
        char buf[32];
        memset(buf, '#', sizeof buf);
        int n;
        if (r.texts.size() == 1)
            n = mem_add_strs_trunc(buf, r.size, r.texts[0], (char *)nullptr);
        else
            n = mem_add_strs_trunc(buf, r.size, r.texts[0], r.texts[1], (char *)nullptr);
        EXPECT_EQ(n, r.result) << r.size;
        EXPECT_EQ(std::string(buf, r.content.size()), r.content) << r.size;
        EXPECT_EQ(buf[r.content.size()], '#');
    }
}

TEST(Pack, Pieces)
{
    const mem_piece pieces[] = {{"abc", 3}, {"\x01\x02", 2}, {"zz", 2}};
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(mem_add_bufs(buf, 7, pieces, 3), 7);
    EXPECT_EQ(std::string(buf, 7), "abc\x01\x02zz");
    {
        LogCapture log;
        EXPECT_EQ(mem_add_bufs(buf, 6, pieces, 3), -1);
        EXPECT_TRUE(log.has("expr[slen <= blen]"));
    }
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(mem_add_bufs_trunc(buf, 4, pieces, 3), 4);
    EXPECT_EQ(std::string(buf, 5), std::string("abc\0#", 5));
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(mem_add_bufs_trunc(buf, 10, pieces, 3), 7);
    EXPECT_EQ(buf[7], '#');
    EXPECT_EQ(mem_add_bufs_trunc(buf, 10, pieces, 0), 0);
    EXPECT_EQ(mem_add_bufs(buf, 10, pieces, 0), 0);
}
