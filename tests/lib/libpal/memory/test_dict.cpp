#include "libpal/memory/dict.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "support/log_capture.h"

namespace {

const uint32_t OWNED = DICT_F_KEY_COPY | DICT_F_VAL_STR;

// Every live entry of d, read through dict_next.
std::map<std::string, std::string> contents(const dict_t *d)
{
    std::map<std::string, std::string> m;
    const char *k;
    void *v;
    int pos = 0;
    while ((pos = dict_next(d, pos, &k, &v)) >= 0)
        m[k] = v ? (const char *)v : "<null>";
    return m;
}

// Checks d against the reference both ways: through lookups and a walk.
void expect_same(const dict_t *d, const std::map<std::string, std::string> &ref)
{
    ASSERT_EQ(dict_count(d), ref.size());
    for (const auto &[k, v] : ref) {
        const char *got = (const char *)dict_get(d, k.c_str(), nullptr);
        ASSERT_NE(got, nullptr) << k;
        ASSERT_EQ(std::string(got), v) << k;
    }
    ASSERT_EQ(contents(d), ref);
}

// Two distinct keys of the form prefixN that start their probe at the same
// slot of a table of `size` slots.
std::pair<std::string, std::string> colliding(const char *prefix, uint32_t size)
{
    std::map<uint32_t, std::string> first;
    for (int i = 0;; i++) {
        std::string k = prefix + std::to_string(i);
        uint32_t slot = dict_hash(k.c_str()) & (size - 1);
        auto it = first.find(slot);
        if (it == first.end())
            first[slot] = k;
        else
            return {it->second, k};
    }
}

} // namespace

TEST(Dict, HashBasics)
{
    EXPECT_EQ(dict_hash(""), 0u);
    EXPECT_NE(dict_hash("a"), dict_hash("b"));
    // Only the bytes of the text count, not where it lives.
    std::string a = "key-value", b = "key-value";
    EXPECT_EQ(dict_hash(a.c_str()), dict_hash(b.c_str()));
    EXPECT_NE(dict_hash("abcd"), dict_hash("abce"));
    EXPECT_NE(dict_hash("abcde"), dict_hash("abcdf"));
}

TEST(Dict, GetSetDelete)
{
    dict_t *d = dict_new(OWNED);
    ASSERT_NE(d, nullptr);
    char def[] = "def";
    EXPECT_EQ(dict_get(d, "k", def), def);
    EXPECT_EQ(dict_get(nullptr, "k", def), def);
    EXPECT_EQ(dict_get(d, nullptr, def), def);
    EXPECT_EQ(dict_set(d, "k", "v1"), 0);
    EXPECT_EQ(dict_set(d, "k", "v2"), 0); // first copy released (leak check)
    EXPECT_EQ(dict_count(d), 1u);
    EXPECT_STREQ((char *)dict_get(d, "k", def), "v2");
    EXPECT_EQ(dict_set(d, "", "empty"), 0);
    EXPECT_STREQ((char *)dict_get(d, "", def), "empty");
    EXPECT_EQ(dict_set(d, "n", nullptr), 0);
    EXPECT_EQ(dict_get(d, "n", def), nullptr);
    EXPECT_EQ(dict_del(d, "k"), 0);
    EXPECT_EQ(dict_del(d, "k"), -1);
    EXPECT_EQ(dict_get(d, "k", def), def);
    EXPECT_EQ(dict_count(d), 2u);
    EXPECT_EQ(dict_count(nullptr), 0u);
    dict_exit(d);
}

TEST(Dict, KeysAndValuesAsGiven)
{
    dict_t *d = dict_new(0);
    static char key[] = "k";
    static int v1, v2;
    EXPECT_EQ(dict_set(d, key, &v1), 0);
    EXPECT_EQ(dict_set(d, "k", &v2), 0); // another pointer, equal text
    EXPECT_EQ(dict_count(d), 1u);
    const char *k;
    void *v;
    EXPECT_EQ(dict_next(d, 0, &k, &v) > 0, true);
    EXPECT_EQ(k, key);
    EXPECT_EQ(v, &v2);
    dict_exit(d);
}

TEST(Dict, OwnedValuesReleasedOnceEvenWhenSetAgain)
{
    dict_t *d = dict_new(DICT_F_KEY_COPY | DICT_F_VAL_FREE);
    char *v = os_strdup("x");
    EXPECT_EQ(dict_set(d, "a", v), 0);
    EXPECT_EQ(dict_set(d, "a", v), 0); // the same block must not be released
    EXPECT_STREQ((char *)dict_get(d, "a", nullptr), "x");
    EXPECT_EQ(dict_set(d, "a", os_strdup("y")), 0);
    EXPECT_EQ(dict_set(d, "b", os_strdup("z")), 0);
    EXPECT_EQ(dict_del(d, "b"), 0);
    dict_exit(d); // ASan reports a leak or a double release
}

TEST(Dict, GrowthPoints)
{
    struct row {
        int keys;
        uint32_t size;
    };
    // Growth when fill * 3 >= size * 2, to the first power of two above used * 4.
    const row rows[] = {{1, 8}, {5, 8}, {6, 32}, {21, 32}, {22, 128}, {85, 128}, {86, 512}};
    dict_t *d = dict_new(OWNED);
    int n = 0;
    for (const auto &r : rows) {
        for (; n < r.keys; n++)
            ASSERT_EQ(dict_set(d, ("key" + std::to_string(n)).c_str(), "v"), 0);
        EXPECT_EQ(d->size, r.size) << r.keys;
        EXPECT_EQ(d->used, (uint32_t)r.keys);
        EXPECT_EQ(d->fill, (uint32_t)r.keys);
    }
    dict_exit(d);
}

TEST(Dict, ChurnNeverRefusesNewKeys)
{
    // Insert-then-delete keeps the live count tiny while every slot of the
    // table gets used; deleted slots must be reclaimed without growth.
    dict_t *d = dict_new(OWNED);
    ASSERT_EQ(dict_set(d, "stay", "1"), 0);
    for (int i = 0; i < 2000; i++) {
        std::string k = "tmp" + std::to_string(i);
        ASSERT_EQ(dict_set(d, k.c_str(), "x"), 0) << i;
        ASSERT_EQ(dict_del(d, k.c_str()), 0) << i;
    }
    EXPECT_EQ(d->size, 16u); // used * 4 = 8 is not below 8 slots: one doubling
    EXPECT_LT(d->fill * 3, d->size * 2);
    EXPECT_STREQ((char *)dict_get(d, "stay", nullptr), "1");
    EXPECT_EQ(dict_count(d), 1u);
    dict_exit(d);
}

TEST(Dict, RandomAgainstMap)
{
    for (uint32_t flags : {OWNED, (uint32_t)DICT_F_VAL_STR}) {
        std::mt19937 rng(1234 + flags);
        dict_t *d = dict_new(flags);
        std::map<std::string, std::string> ref;
        std::vector<std::string> keys; // keep texts alive for the non-copying table
        keys.reserve(400);
        for (int i = 0; i < 400; i++)
            keys.push_back("k" + std::to_string(i * 7919));
        for (int op = 0; op < 20000; op++) {
            const std::string &k = keys[rng() % (op < 10000 ? keys.size() : 40)];
            int what = rng() % 10;
            if (what < 5) {
                std::string v = std::to_string(op);
                ASSERT_EQ(dict_set(d, k.c_str(), v.c_str()), 0);
                ref[k] = v;
            } else if (what < 9) {
                ASSERT_EQ(dict_del(d, k.c_str()), ref.erase(k) ? 0 : -1);
            } else {
                const char *got = (const char *)dict_get(d, k.c_str(), nullptr);
                auto it = ref.find(k);
                ASSERT_EQ(got != nullptr, it != ref.end());
            }
            if (op % 1000 == 0)
                expect_same(d, ref);
            ASSERT_LT((uint64_t)d->fill * 3, (uint64_t)d->size * 2);
        }
        expect_same(d, ref);
        dict_exit(d);
    }
}

TEST(Dict, FailedCopiesLeaveProbeChainsIntact)
{
    // a and b share their first slot, so b lies behind a's slot. Deleting a
    // leaves a deleted marker that c reuses; a failed copy for c must put the
    // marker back, or b becomes unreachable.
    auto [a, b] = colliding("p", 8);
    std::string c_same;
    for (int i = 0;; i++) {
        c_same = "q" + std::to_string(i);
        if ((dict_hash(c_same.c_str()) & 7) == (dict_hash(a.c_str()) & 7))
            break;
    }
    for (long fail_at : {0L, 1L}) {
        dict_t *d = dict_new(OWNED);
        ASSERT_EQ(dict_set(d, a.c_str(), "A"), 0);
        ASSERT_EQ(dict_set(d, b.c_str(), "B"), 0);
        ASSERT_EQ(dict_del(d, a.c_str()), 0);
        {
            AllocFail f(fail_at); // value copy, then key copy
            EXPECT_EQ(dict_set(d, c_same.c_str(), "C"), -1);
        }
        EXPECT_STREQ((char *)dict_get(d, b.c_str(), nullptr), "B") << fail_at;
        EXPECT_EQ(dict_get(d, c_same.c_str(), nullptr), nullptr);
        EXPECT_EQ(dict_count(d), 1u);
        EXPECT_EQ(dict_del(d, b.c_str()), 0);
        dict_exit(d);
    }
}

TEST(Dict, FailedValueCopyKeepsOldValue)
{
    dict_t *d = dict_new(OWNED);
    ASSERT_EQ(dict_set(d, "k", "old"), 0);
    {
        AllocFail f(0);
        EXPECT_EQ(dict_set(d, "k", "new"), -1);
    }
    EXPECT_STREQ((char *)dict_get(d, "k", nullptr), "old");
    EXPECT_EQ(dict_count(d), 1u);
    dict_exit(d);
}

TEST(Dict, AllocationFailuresWalked)
{
    // Every allocation of a run of inserts that crosses two growth points
    // fails once in turn; the table must stay consistent with the keys that
    // were accepted.
    for (long n = 0; n < 40; n++) {
        dict_t *d = dict_new(OWNED);
        ASSERT_NE(d, nullptr);
        std::map<std::string, std::string> ref;
        {
            AllocFail f(n);
            for (int i = 0; i < 25; i++) {
                std::string k = "key" + std::to_string(i);
                if (dict_set(d, k.c_str(), k.c_str()) == 0)
                    ref[k] = k;
            }
        }
        expect_same(d, ref);
        ASSERT_GE(ref.size(), 24u) << n;
        dict_exit(d);
    }
    for (long n = 0; n < 2; n++) {
        AllocFail f(n);
        EXPECT_EQ(dict_new(0), nullptr);
    }
}

TEST(Dict, NextAndKeyList)
{
    dict_t *d = dict_new(DICT_F_KEY_COPY);
    for (const char *k : {"one", "two", "three", "four"})
        dict_set(d, k, nullptr);
    dict_del(d, "two");
    std::vector<std::string> walked;
    const char *k = nullptr;
    void *v = (void *)1;
    int pos = 0, last = 0;
    while ((pos = dict_next(d, pos, &k, &v)) >= 0) {
        EXPECT_GT(pos, last);
        last = pos;
        walked.push_back(k);
    }
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(walked.size(), 3u);

    const char *keep = "x";
    EXPECT_EQ(dict_next(nullptr, 0, &keep, &v), -1);
    EXPECT_EQ(dict_next(d, -1, &keep, &v), -1);
    EXPECT_EQ(dict_next(d, 0, nullptr, &v), -1);
    EXPECT_STREQ(keep, "x");

    dict_key_node *head = nullptr;
    EXPECT_EQ(dict_get_key_list(d, &head), 3);
    std::vector<std::string> listed;
    while (head) {
        dict_key_node *n = head;
        listed.push_back(n->key);
        head = n->next;
        os_free(n);
    }
    EXPECT_EQ(listed, walked);
    {
        AllocFail f(1);
        EXPECT_EQ(dict_get_key_list(d, &head), 1);
        os_free(head);
    }
    dict_exit(d);
}

TEST(Dict, Dump)
{
    dict_t *d = dict_new(OWNED);
    dict_set(d, "a", "1");
    dict_set(d, "b", nullptr);
    char *text = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&text, &len);
    dict_dump(d, fp);
    dict_dump(nullptr, fp);
    fclose(fp);
    std::string out(text, len);
    free(text);
    const char *k;
    void *v;
    std::string want;
    for (int pos = 0; (pos = dict_next(d, pos, &k, &v)) >= 0;)
        want += "[rank=" + std::to_string(pos) + "] " + k + ": " + (v ? (char *)v : "UNDEF") + "\n";
    EXPECT_EQ(out, want);
    EXPECT_NE(out.find("b: UNDEF\n"), std::string::npos);
    dict_dump(d, nullptr);
    dict_exit(d);
}

TEST(Dict, NullArgumentsStop)
{
    dict_t *d = dict_new(0);
    EXPECT_DEATH(dict_set(nullptr, "k", nullptr), "d!=NULL");
    EXPECT_DEATH(dict_set(d, nullptr, nullptr), "key!=NULL");
    EXPECT_DEATH(dict_del(nullptr, "k"), "d!=NULL");
    EXPECT_DEATH(dict_exit(nullptr), "d!=NULL");
    dict_exit(d);
}
