#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_map.h"
#include "support/log_capture.h"

class StrMapLayouts : public ::testing::TestWithParam<int> {};

TEST_P(StrMapLayouts, AddGetSetDel)
{
    const int flags = GetParam();
    str_map *m = str_map_new(flags);
    ASSERT_NE(m, nullptr);
    if (!(flags & 0xF))
        EXPECT_EQ(m->flags, flags | SM_F_KIND_REC);
    // Texts that outlive the map for the pointer layouts.
    static const char *keys[] = {"k0", "k1", "k2"};
    static const char *vals[] = {"v0", "value1", ""};
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(str_map_add(m, keys[i], vals[i]), 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(str_map_find(m, keys[i]), i);
        EXPECT_STREQ(str_map_get(m, keys[i]), vals[i]);
        EXPECT_STREQ(str_map_key_at(m, i), keys[i]);
        EXPECT_STREQ(str_map_val_at(m, i), vals[i]);
        // Copied parts are copies; others are the caller's pointers.
        EXPECT_EQ(str_map_key_at(m, i) == keys[i], !(flags & SM_F_KEY_COPY));
        EXPECT_EQ(str_map_val_at(m, i) == vals[i], !(flags & SM_F_VAL_COPY));
    }
    EXPECT_EQ(str_map_key_at(m, 3), nullptr);
    EXPECT_EQ(str_map_val_at(m, -1), nullptr);
    EXPECT_EQ(str_map_get(m, "nope"), nullptr);

    static const char longer[] = "a much longer value";
    ASSERT_EQ(str_map_set(m, "k0", longer), 0);
    EXPECT_STREQ(str_map_get(m, "k0"), longer);
    ASSERT_EQ(str_map_set(m, "k3", "new"), 0);
    EXPECT_EQ(str_map_find(m, "k3"), 3);

    EXPECT_EQ(str_map_del(m, "k1"), 0);
    EXPECT_EQ(str_map_del(m, "k1"), -1);
    EXPECT_EQ(m->count, 3);
    EXPECT_EQ(m->entries[3], nullptr);
    EXPECT_STREQ(str_map_key_at(m, 1), "k2");
    EXPECT_STREQ(str_map_get(m, "k3"), "new");
    str_map_free(m);
}

INSTANTIATE_TEST_SUITE_P(Flags, StrMapLayouts,
                         ::testing::Values(0, SM_F_VAL_COPY, SM_F_KEY_COPY, SM_F_KEY_COPY | SM_F_VAL_COPY));

TEST(StrMap, EntryBytesFollowTheLayout)
{
    static const char val[] = "pointed";
    str_map *m = str_map_new(SM_F_KEY_COPY);
    ASSERT_EQ(str_map_add(m, "key", val), 0);
    const char *e = (const char *)m->entries[0];
    EXPECT_STREQ(e, "key");
    const char *stored;
    memcpy(&stored, e + 4, sizeof stored); // unaligned, right behind the NUL
    EXPECT_EQ(stored, val);
    str_map_free(m);

    m = str_map_new(SM_F_KEY_COPY | SM_F_VAL_COPY);
    ASSERT_EQ(str_map_add(m, "key", "val"), 0);
    EXPECT_EQ(memcmp(m->entries[0], "key\0val", 8), 0);
    str_map_free(m);
}

TEST(StrMap, SetCopiedValueInPlaceOrByNewEntry)
{
    str_map *m = str_map_new(SM_F_KEY_COPY | SM_F_VAL_COPY);
    ASSERT_EQ(str_map_add(m, "k", "12345"), 0);
    void *entry = m->entries[0];
    ASSERT_EQ(str_map_set(m, "k", "abcde"), 0); // same length: in place
    EXPECT_EQ(m->entries[0], entry);
    ASSERT_EQ(str_map_set(m, "k", "ab"), 0); // shorter: in place
    EXPECT_EQ(m->entries[0], entry);
    EXPECT_STREQ(str_map_get(m, "k"), "ab");
    // Longer than the current text, though the block once held more.
    ASSERT_EQ(str_map_set(m, "k", "abc"), 0);
    EXPECT_STREQ(str_map_get(m, "k"), "abc");
    EXPECT_STREQ(str_map_key_at(m, 0), "k");
    {
        LogCapture cap;
        AllocFail fail(0, -1);
        EXPECT_EQ(str_map_set(m, "k", "a longer text now"), -1);
        EXPECT_TRUE(cap.has("expr[nval]: assert failed\n"));
    }
    EXPECT_STREQ(str_map_get(m, "k"), "abc");
    str_map_free(m);
}

TEST(StrMap, SortedMapStaysSortedThroughSet)
{
    str_map *m = str_map_new(SM_F_KEY_COPY | SM_F_VAL_COPY);
    for (const char *k : {"m", "c", "x", "a"})
        str_map_add(m, k, k);
    EXPECT_EQ(str_map_find(m, "x"), 2);
    ASSERT_EQ(str_map_sort(m), 0);
    EXPECT_TRUE(m->flags & SM_F_SORTED);
    ASSERT_EQ(str_map_set(m, "d", "D"), 0);
    const char *want[] = {"a", "c", "d", "m", "x"};
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(str_map_key_at(m, i), want[i]);
        EXPECT_EQ(str_map_find(m, want[i]), i);
    }
    EXPECT_EQ(str_map_find(m, "b"), -1);
    EXPECT_EQ(str_map_find(m, "z"), -1);
    ASSERT_EQ(str_map_add(m, "b", "B"), 0); // add keeps no order
    EXPECT_STREQ(str_map_key_at(m, 5), "b");
    str_map_free(m);

    // Key pointers (storage kind 8): sorted by the texts they point to.
    static const char *keys[] = {"q", "b", "k"};
    m = str_map_new(0);
    for (const char *k : keys)
        str_map_add(m, k, nullptr);
    str_map_sort(m);
    EXPECT_STREQ(str_map_key_at(m, 0), "b");
    EXPECT_EQ(str_map_find(m, "q"), 2);
    str_map_free(m);
}

TEST(StrMap, OwnedValuesFreedOnReplaceAndDelete)
{
    str_map *m = str_map_new(SM_F_KEY_COPY | SM_F_VAL_OWNED);
    ASSERT_EQ(str_map_add(m, "a", os_strdup("one")), 0);
    ASSERT_EQ(str_map_set(m, "a", os_strdup("two")), 0);
    ASSERT_EQ(str_map_add(m, "b", os_strdup("three")), 0);
    EXPECT_STREQ(str_map_get(m, "a"), "two");
    ASSERT_EQ(str_map_del(m, "a"), 0);
    str_map_free(m); // the leak checker reports any value left behind
}

TEST(StrMap, UnsortedSearchStopsAtEmptySlot)
{
    str_map *m = str_map_new(SM_F_KEY_COPY | SM_F_VAL_COPY);
    for (const char *k : {"a", "b", "c"})
        str_map_add(m, k, "v");
    str_map_entry_free(m, 1);
    EXPECT_EQ(m->entries[1], nullptr);
    EXPECT_EQ(str_map_find(m, "a"), 0);
    EXPECT_EQ(str_map_find(m, "c"), -1);
    str_map_free(m);
}

TEST(StrMap, GrowthAndPresetCapacity)
{
    str_map *m = str_map_new(SM_F_KEY_COPY | SM_F_VAL_COPY);
    char key[8];
    for (int i = 0; i < 17; i++) {
        snprintf(key, sizeof key, "k%d", i);
        ASSERT_EQ(str_map_add(m, key, "v"), 0);
        EXPECT_EQ(m->capacity, i < 16 ? 16 : 64);
    }
    EXPECT_EQ(str_map_find(m, "k16"), 16);
    str_map_clear(m);
    EXPECT_EQ(m->count, 0);
    EXPECT_EQ(m->capacity, 64);
    str_map_free(m);

    str_map embedded = {};
    embedded.capacity = 3;
    ASSERT_EQ(str_map_init(&embedded, SM_F_KEY_COPY), 0);
    ASSERT_NE(embedded.entries, nullptr);
    EXPECT_EQ(embedded.entries[2], nullptr);
    for (const char *k : {"x", "y", "z", "w"})
        ASSERT_EQ(str_map_add(&embedded, k, nullptr), 0);
    EXPECT_EQ(embedded.capacity, 12);
    EXPECT_EQ(str_map_find(&embedded, "w"), 3);
    str_map_exit(&embedded);
}

TEST(StrMap, AllocationFailureKeepsTheMap)
{
    str_map *m = str_map_new(SM_F_KEY_COPY | SM_F_VAL_COPY);
    ASSERT_EQ(str_map_add(m, "a", "1"), 0);
    LogCapture cap;
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(str_map_add(m, "b", "2"), -1);
    }
    EXPECT_TRUE(cap.has("assert failed"));
    EXPECT_EQ(m->count, 1);
    EXPECT_EQ(str_map_find(m, "b"), -1);
    str_map_free(m);
}
