#include <gtest/gtest.h>
#include <stddef.h>

#include <vector>

#include "libpal/memory/pl_list.h"

namespace {

struct item {
    int value;
    list_node link;
};

constexpr size_t k_off = offsetof(item, link);

std::vector<int> values(const list_head *h)
{
    std::vector<int> out;
    for (const list_node *n = h->next; n != h; n = n->next)
        out.push_back(static_cast<const item *>(list_node_to_entry(n, k_off))->value);
    return out;
}

std::vector<int> values_backward(const list_head *h)
{
    std::vector<int> out;
    for (const list_node *n = h->prev; n != h; n = n->prev)
        out.insert(out.begin(), static_cast<const item *>(list_node_to_entry(n, k_off))->value);
    return out;
}

struct ListTest : ::testing::Test {
    list_head h;
    item it[6];
    void SetUp() override
    {
        list_head_init(&h);
        for (int i = 0; i < 6; i++)
            it[i].value = i;
    }
    // Both directions agree and every link is consistent.
    void expect(std::vector<int> want)
    {
        EXPECT_EQ(values(&h), want);
        EXPECT_EQ(values_backward(&h), want);
        EXPECT_EQ(list_check(&h, nullptr), &h);
    }
};

}  // namespace

TEST_F(ListTest, AddVariantsAndDelete)
{
    EXPECT_TRUE(list_empty(&h));
    list_add_tail(&h, &it[1].link);
    list_add(&h, &it[0].link);
    list_add_tail(&h, &it[3].link);
    list_add_before(&h, &it[3].link, &it[2].link);
    list_add_after(&h, &it[3].link, &it[5].link);
    list_add_after(&h, &it[3].link, &it[4].link);
    expect({0, 1, 2, 3, 4, 5});
    EXPECT_FALSE(list_empty(&h));
    list_del(&it[2].link);
    list_del_from(&h, &it[5].link);
    list_del_init(&it[0].link);
    EXPECT_TRUE(list_empty(&it[0].link));
    expect({1, 3, 4});
    list_swap(&it[3].link, &it[2].link);
    expect({1, 2, 4});
}

TEST_F(ListTest, TopTailPopAndEntries)
{
    EXPECT_EQ(list_top(&h, k_off), nullptr);
    EXPECT_EQ(list_tail(&h, k_off), nullptr);
    EXPECT_EQ(list_pop(&h, k_off), nullptr);
    for (int i = 0; i < 3; i++)
        list_add_tail(&h, &it[i].link);
    EXPECT_EQ(list_top(&h, k_off), &it[0]);
    EXPECT_EQ(list_tail(&h, k_off), &it[2]);
    EXPECT_EQ(list_entry_to_node(&it[1], k_off), &it[1].link);
    EXPECT_EQ(list_entry_or_null(&h, &h, k_off), nullptr);
    EXPECT_EQ(list_entry_or_null(&h, &it[1].link, k_off), &it[1]);
    EXPECT_EQ(list_pop(&h, k_off), &it[0]);
    expect({1, 2});
}

TEST_F(ListTest, AppendAndPrependLists)
{
    list_head src;
    list_head_init(&src);
    list_add_tail(&h, &it[2].link);
    list_append_list(&h, &src);
    list_prepend_list(&h, &src);
    expect({2});
    list_add_tail(&src, &it[3].link);
    list_add_tail(&src, &it[4].link);
    list_append_list(&h, &src);
    EXPECT_TRUE(list_empty(&src));
    expect({2, 3, 4});
    list_add_tail(&src, &it[0].link);
    list_add_tail(&src, &it[1].link);
    list_prepend_list(&h, &src);
    EXPECT_TRUE(list_empty(&src));
    expect({0, 1, 2, 3, 4});
    list_head empty_dst;
    list_head_init(&empty_dst);
    list_append_list(&empty_dst, &h);
    EXPECT_TRUE(list_empty(&h));
    EXPECT_EQ(values(&empty_dst), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ListTest, CheckFindsABrokenPrevLink)
{
    for (int i = 0; i < 3; i++)
        list_add_tail(&h, &it[i].link);
    it[1].link.prev = &it[2].link;
    EXPECT_EQ(list_check(&h, nullptr), nullptr);
    it[1].link.prev = &it[0].link;
    h.prev = &it[1].link;
    EXPECT_EQ(list_check(&h, nullptr), nullptr);
    h.prev = &it[2].link;
    EXPECT_EQ(list_check(&h, nullptr), &h);
}

TEST_F(ListTest, CheckWithAbortTextStops)
{
    list_add_tail(&h, &it[0].link);
    list_add_tail(&h, &it[1].link);
    it[1].link.prev = &h;
    EXPECT_DEATH(list_check(&h, "walk"), "walk: prev corrupt in node 0x[0-9a-f]+ \\(2\\) of 0x[0-9a-f]+");
    it[1].link.prev = &it[0].link;
    h.prev = &it[0].link;
    EXPECT_DEATH(list_check(&h, "tail"), "tail: prev corrupt in node 0x[0-9a-f]+ \\(0\\)");
}

TEST_F(ListTest, DelFromEmptyListStops)
{
    EXPECT_DEATH(list_del_from(&h, &it[0].link), "expr\\[!list_empty\\(h\\)\\]: assert failed");
}
