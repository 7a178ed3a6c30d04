#include "libpal/memory/avl.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "support/log_capture.h"

namespace {

void *W(uintptr_t v)
{
    return (void *)v;
}

int height(const avl_node *n)
{
    if (!n)
        return 0;
    int l = height(n->left), r = height(n->right);
    return (l > r ? l : r) + 1;
}

std::vector<uintptr_t> keys_of(avl_t *t, int dir)
{
    std::vector<uintptr_t> out;
    avl_iter it;
    for (avl_iter_init(&it, t, dir); it.node; avl_iter_next(&it)) {
        EXPECT_EQ(it.key, it.node->key);
        EXPECT_EQ(it.value, it.node->value);
        out.push_back((uintptr_t)it.key);
    }
    EXPECT_EQ(it.key, nullptr);
    EXPECT_EQ(it.value, nullptr);
    return out;
}

std::vector<std::string> text_keys(avl_t *t)
{
    std::vector<std::string> out;
    avl_iter it;
    for (avl_iter_init(&it, t, 0); it.node; avl_iter_next(&it))
        out.push_back((const char *)it.key);
    return out;
}

int g_released;
void count_release(void *)
{
    g_released++;
}

} // namespace

TEST(Avl, SetGetReplace)
{
    avl_t *t = avl_new(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(avl_set(t, W(5), W(50)), 1);
    EXPECT_EQ(avl_set(t, W(5), W(51)), 0);
    EXPECT_EQ(avl_count(t), 1u);
    EXPECT_EQ(avl_get(t, W(5)), W(51));
    EXPECT_EQ(avl_get(t, W(6)), nullptr);
    EXPECT_EQ(avl_find(t, W(6)), nullptr);
    ASSERT_NE(avl_find(t, W(5)), nullptr);
    EXPECT_EQ(avl_del(t, W(6)), 0);
    EXPECT_EQ(avl_del(t, W(5)), 1);
    EXPECT_EQ(avl_count(t), 0u);
    EXPECT_EQ(avl_check(t), 1);
    avl_free(t);
}

TEST(Avl, DefaultComparatorIsUnsignedForNumbers)
{
    avl_t *t = avl_new(nullptr);
    avl_set(t, W(1), nullptr);
    avl_set(t, W(UINTPTR_MAX), nullptr); // would sort first if compared signed
    avl_set(t, W(0x80000000u), nullptr);
    EXPECT_EQ(keys_of(t, 0), (std::vector<uintptr_t>{1, 0x80000000u, UINTPTR_MAX}));
    avl_free(t);
}

TEST(Avl, SequentialInsertsStayBalanced)
{
    avl_t *t = avl_new(nullptr);
    for (uintptr_t i = 1; i <= 1000; i++) {
        ASSERT_EQ(avl_set(t, W(i), W(i * 2)), 1);
        ASSERT_EQ(avl_check(t), 1) << i;
    }
    EXPECT_LE(height(t->root), 14); // 1.44 * log2(1001)
    for (uintptr_t i = 2; i <= 1000; i += 2)
        ASSERT_EQ(avl_del(t, W(i)), 1);
    EXPECT_EQ(avl_check(t), 1);
    EXPECT_EQ(avl_count(t), 500u);
    EXPECT_LE(height(t->root), 13);
    std::vector<uintptr_t> want;
    for (uintptr_t i = 1; i <= 1000; i += 2)
        want.push_back(i);
    EXPECT_EQ(keys_of(t, 0), want);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(keys_of(t, 1), want);
    avl_free(t);
}

TEST(Avl, EmptyTreeIteration)
{
    avl_t *t = avl_new(nullptr);
    avl_iter it;
    avl_iter_init(&it, t, 1);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(it.key, nullptr);
    avl_iter_next(&it); // stays at the end
    EXPECT_EQ(it.node, nullptr);
    avl_free(t);
}

TEST(Avl, RandomAgainstMap)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        avl_t *t = avl_new(nullptr);
        std::map<uintptr_t, uintptr_t> ref;
        const uintptr_t range = seed == 1 ? 64 : 1000; // small range: many replaces and hits
        for (int op = 0; op < 4000; op++) {
            uintptr_t k = rng() % range;
            if (rng() % 3) {
                bool fresh = ref.find(k) == ref.end();
                ASSERT_EQ(avl_set(t, W(k), W(op)), fresh ? 1 : 0);
                ref[k] = op;
            } else {
                ASSERT_EQ(avl_del(t, W(k)), ref.erase(k) ? 1 : 0);
            }
            ASSERT_EQ(avl_check(t), 1) << seed << " " << op;
            ASSERT_EQ(avl_count(t), ref.size());
        }
        std::vector<uintptr_t> want;
        for (const auto &[k, v] : ref) {
            want.push_back(k);
            ASSERT_EQ(avl_get(t, W(k)), W(v));
        }
        EXPECT_EQ(keys_of(t, 0), want);
        // Emptying the tree through every balance case.
        for (const auto &[k, v] : ref) {
            ASSERT_EQ(avl_del(t, W(k)), 1);
            ASSERT_EQ(avl_check(t), 1);
        }
        EXPECT_EQ(t->root, nullptr);
        avl_free(t);
    }
}

TEST(Avl, OwnedTextKeysAndValues)
{
    avl_opts o = {};
    o.flags = AVL_F_KEY_COPY | AVL_F_VAL_STR;
    avl_t *t = avl_new(&o);
    std::mt19937 rng(7);
    std::map<std::string, std::string> ref;
    for (int op = 0; op < 3000; op++) {
        char key[16], val[16];
        snprintf(key, sizeof key, "k%u", (unsigned)(rng() % 300));
        snprintf(val, sizeof val, "v%d", op);
        if (rng() % 4) {
            avl_set(t, key, val);
            ref[key] = val;
        } else {
            ASSERT_EQ(avl_del(t, key), ref.erase(key) ? 1 : 0);
        }
        memset(key, 'X', sizeof key - 1); // the tree must not keep the caller's texts
        memset(val, 'Y', sizeof val - 1);
    }
    EXPECT_EQ(avl_check(t), 1);
    std::vector<std::string> want;
    for (const auto &[k, v] : ref) {
        want.push_back(k);
        EXPECT_STREQ((const char *)avl_get(t, k.c_str()), v.c_str());
    }
    EXPECT_EQ(text_keys(t), want);
    // Every node and copied text is linked in the managers: no copies leak
    // into the pool as the tree changes.
    EXPECT_EQ(lbuf_count(t->hslab->B), ref.size());
    EXPECT_EQ(lbuf_count(t->hpool->B), 2 * ref.size());
    avl_free(t);
}

TEST(Avl, ValueReleaseForms)
{
    avl_opts o = {};
    o.flags = AVL_F_VAL_CB;
    o.release = count_release;
    g_released = 0;
    avl_t *t = avl_new(&o);
    avl_set(t, W(1), W(10));
    avl_set(t, W(2), W(20));
    avl_set(t, W(1), W(11)); // replaced value let go
    EXPECT_EQ(g_released, 1);
    avl_set(t, W(1), W(11)); // the same value again is kept
    EXPECT_EQ(g_released, 1);
    avl_del(t, W(2));
    EXPECT_EQ(g_released, 2);
    avl_free(t);
    EXPECT_EQ(g_released, 3);

    o.flags = AVL_F_KEY_STR | AVL_F_VAL_FREE;
    o.release = nullptr;
    t = avl_new(&o);
    EXPECT_EQ(avl_set(t, "b", os_strdup("1")), 1);
    EXPECT_EQ(avl_set(t, "a", os_strdup("2")), 1);
    EXPECT_EQ(avl_set(t, "b", os_strdup("3")), 0);
    EXPECT_STREQ((char *)avl_get(t, "b"), "3");
    EXPECT_EQ(text_keys(t), (std::vector<std::string>{"a", "b"}));
    avl_del(t, "a");
    avl_free(t); // ASan: leaks or double releases
}

TEST(Avl, CustomComparator)
{
    avl_opts o = {};
    o.cmp = [](const void *a, const void *b) -> int {
        uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
        return x > y ? -5 : (x < y ? 7 : 0); // descending, not normalised
    };
    avl_t *t = avl_new(&o);
    for (uintptr_t i = 0; i < 50; i++)
        avl_set(t, W(i), nullptr);
    EXPECT_EQ(avl_check(t), 1);
    EXPECT_EQ(keys_of(t, 0).front(), 49u);
    avl_free(t);
}

TEST(Avl, AllocationFailures)
{
    for (long n = 0; n < 6; n++) {
        AllocFail f(n);
        avl_t *t = avl_new(nullptr);
        if (t) // all creation steps passed before the failing call
            avl_free(t);
    }
    {
        LogCapture log;
        AllocFail f(0);
        EXPECT_EQ(avl_new(nullptr), nullptr);
        EXPECT_TRUE(log.has("expr[avl != NULL]: assert failed\n"));
    }

    avl_opts o = {};
    o.flags = AVL_F_KEY_COPY | AVL_F_VAL_STR;
    avl_t *t = avl_new(&o);
    for (int i = 0; i < 20; i++)
        avl_set(t, ("k" + std::to_string(i)).c_str(), "v");
    // Node, key copy, value copy: each failure leaves the tree unchanged.
    for (long n = 0; n < 3; n++) {
        LogCapture log;
        {
            AllocFail f(n);
            EXPECT_EQ(avl_set(t, "new", "v"), 0);
        }
        EXPECT_EQ(avl_get(t, "new"), nullptr);
        EXPECT_EQ(avl_count(t), 20u);
        EXPECT_EQ(avl_check(t), 1);
        EXPECT_EQ(lbuf_count(t->hpool->B), 40u) << n;
        EXPECT_EQ(lbuf_count(t->hslab->B), 20u) << n;
        if (n == 0) {
            ASSERT_TRUE(log.has("expr[node != NULL]: assert failed\n"));
            for (const auto &l : log.lines()) {
                if (l.msg.find("node != NULL") != std::string::npos) {
                    EXPECT_EQ(l.func, "mkNode");
                }
            }
        }
    }
    // Replacing: a failed key or value copy keeps the old entry.
    for (long n = 0; n < 2; n++) {
        AllocFail f(n);
        EXPECT_EQ(avl_set(t, "k3", "changed"), 0);
    }
    EXPECT_STREQ((char *)avl_get(t, "k3"), "v");
    EXPECT_EQ(lbuf_count(t->hpool->B), 40u);
    avl_free(t);
}
