#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_vector.h"
#include "support/log_capture.h"

using Items = std::vector<std::string>;

static Items items_of(const str_vector &v)
{
    Items r;
    for (int i = 0; i < v.count; i++)
        r.push_back(v.items[i]);
    return r;
}

// Counts heap blocks handed out and not yet freed through the allocation hooks.
class LiveBlocks {
public:
    LiveBlocks()
    {
        pl_malloc_get(&m_, &r_, &f_);
        live_ = 0;
        pl_malloc_init(
            [](size_t n) {
                void *p = m_(n);
                live_ += p != nullptr;
                return p;
            },
            [](void *p, size_t n) {
                void *q = r_(p, n);
                live_ += (p == nullptr && q != nullptr);
                return q;
            },
            [](void *p) {
                live_ -= p != nullptr;
                f_(p);
            });
    }
    ~LiveBlocks() { pl_malloc_init(m_, r_, f_); }
    long live() const { return live_; }

private:
    static inline pl_malloc_fn m_;
    static inline pl_realloc_fn r_;
    static inline pl_free_fn f_;
    static inline long live_;
};

TEST(StrVector, InitFlags)
{
    str_vector v;
    str_vector_init(&v, 0);
    EXPECT_EQ(v.flags, 4);
    str_vector_init(&v, 64);
    EXPECT_EQ(v.flags, 68);
    str_vector_init(&v, SV_F_COPY | SV_F_UNIQ);
    EXPECT_EQ(v.flags, SV_F_COPY | SV_F_UNIQ);
    str_vector *h = str_vector_new(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->heap, 1);
    str_vector_free(h);
}

struct SplitCase {
    const char *text;
    const char *seps;
    int max;
    int flags;
    Items want;
};

TEST(StrVector, SplitTable)
{
    const SplitCase cases[] = {
        {"a,,b", ",", 0, 0, {"a", "", "b"}},
        {"a,,b", ",", 0, SV_F_SKIP_EMPTY, {"a", "b"}},
        {"a,b,c", ",", 2, 0, {"a", "b,c"}},
        {"a,b,c", ",", 1, 0, {"a,b,c"}},
        {"a", ",", 2, 0, {"a"}},
        {"a,", ",", 2, 0, {"a", ""}},
        {"a,b;c", ",;", 0, 0, {"a", "b", "c"}},
        {"a,b,c,d", ",", 3, 0, {"a", "b", "c,d"}},
        {"", ",", 0, 0, {""}},
        {"", ",", 0, SV_F_SKIP_EMPTY, {}},
        {",", ",", 0, 0, {"", ""}},
        {"x,X,x", ",", 0, SV_F_UNIQ, {"x", "X"}},
        {"x,X,x", ",", 0, SV_F_UNIQ | SV_F_ICASE, {"x"}},
        {"x,X,x", ",", 0, SV_F_COPY | SV_F_UNIQ, {"x", "X"}},
    };
    for (const auto &c : cases) {
        for (int copying = 0; copying < 2; copying++) {
            str_vector v;
            str_vector_init(&v, c.flags);
            std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
            int rc = copying ? str_split_n(c.text, c.seps, c.max, &v)
                             : str_split_inplace_n(buf.data(), c.seps, c.max, &v);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(items_of(v), c.want) << c.text << " max=" << c.max << " flags=" << c.flags;
            ASSERT_LT(v.count, v.capacity);
            EXPECT_EQ(v.items[v.count], nullptr);
            str_vector_exit(&v);
        }
    }
}

TEST(StrVector, CopyingSplitOwnsItsText)
{
    str_vector v;
    str_vector_init(&v, 0);
    std::string text = "k=v&x=y";
    ASSERT_EQ(str_split(text.c_str(), "&", &v), 0);
    text.assign(text.size(), '#');
    EXPECT_EQ(items_of(v), (Items{"k=v", "x=y"}));
    // A shorter text reuses the buffer; a longer one replaces it.
    char *buf = v.split_buf;
    ASSERT_EQ(str_split("a&b", "&", &v), 0);
    EXPECT_EQ(v.split_buf, buf);
    EXPECT_EQ(items_of(v), (Items{"a", "b"}));
    ASSERT_EQ(str_split("a&bbbbbbbbbbbbbbbbbbbbbbbb", "&", &v), 0);
    EXPECT_EQ(v.split_size, 27u);
    EXPECT_EQ(items_of(v), (Items{"a", "bbbbbbbbbbbbbbbbbbbbbbbb"}));
    str_vector_exit(&v);
}

TEST(StrVector, ResplittingOwnedCopiesFreesTheOldOnes)
{
    LiveBlocks blocks;
    long before = blocks.live();
    str_vector v;
    str_vector_init(&v, SV_F_COPY);
    char t1[] = "a,b,c";
    char t2[] = "d,e";
    ASSERT_EQ(str_split_inplace(t1, ",", &v), 0);
    ASSERT_EQ(str_split_inplace(t2, ",", &v), 0);
    ASSERT_EQ(str_vector_split_zz("p\0q\0", (size_t)-1, &v), 0);
    EXPECT_EQ(items_of(v), (Items{"p", "q"}));
    // Items array plus two copies.
    EXPECT_EQ(blocks.live() - before, 3);
    str_vector_exit(&v);
    EXPECT_EQ(blocks.live(), before);
}

TEST(StrVector, PushFindRemove)
{
    LogCapture cap;
    str_vector v;
    str_vector_init(&v, SV_F_COPY | SV_F_ICASE);
    EXPECT_EQ(str_vector_push_back(&v, nullptr), -1);
    EXPECT_TRUE(cap.has("expr[str!=NULL]: assert failed\n"));
    for (const char *s : {"b", "A", "c", "a", "B"})
        ASSERT_EQ(str_vector_push_back(&v, s), 0);
    EXPECT_EQ(str_vector_find(&v, "a"), 1);
    EXPECT_EQ(str_vector_find_exact(&v, "a"), 3);
    EXPECT_EQ(str_vector_find_exact(&v, "z"), -1);
    EXPECT_EQ(str_vector_remove(&v, "A"), 0); // both letter cases go
    EXPECT_EQ(items_of(v), (Items{"b", "c", "B"}));
    EXPECT_EQ(v.items[v.count], nullptr);
    EXPECT_EQ(str_vector_remove(&v, "zz"), -1);
    str_vector_exit(&v);
    EXPECT_EQ(v.items, nullptr);
    EXPECT_EQ(v.capacity, 0);
}

TEST(StrVector, GrowthDoublesAndFailureKeepsState)
{
    str_vector v;
    str_vector_init(&v, 0);
    ASSERT_EQ(str_vector_reserve(&v), 0);
    EXPECT_EQ(v.capacity, 16);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(str_vector_push_back(&v, "x"), 0);
    char **items = v.items;
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(str_vector_push_back(&v, "y"), -1);
        EXPECT_EQ(str_vector_reserve(&v), -1);
    }
    EXPECT_EQ(v.items, items);
    EXPECT_EQ(v.capacity, 16);
    EXPECT_EQ(v.count, 16);
    ASSERT_EQ(str_vector_push_back(&v, "y"), 0);
    EXPECT_EQ(v.capacity, 32);
    str_vector_exit(&v);
}

TEST(StrVector, SortAndUniq)
{
    str_vector v;
    str_vector_init(&v, SV_F_COPY);
    for (const char *s : {"b", "a", "c", "a", "b"})
        str_vector_push_back(&v, s);
    str_vector_sort(&v);
    EXPECT_EQ(items_of(v), (Items{"a", "a", "b", "b", "c"}));
    str_vector_uniq(&v);
    EXPECT_EQ(items_of(v), (Items{"a", "b", "c"}));
    str_vector_exit(&v);
}

struct EscCase {
    const char *text;
    const char *seps;
    const char *quotes;
    int rc;
    Items want;
};

TEST(StrVector, SplitEscapeTable)
{
    const EscCase cases[] = {
        {"echo 'a b';ls", ";", "\"'", 0, {"echo 'a b'", "ls"}},
        {"echo 'a;b';ls", ";", "\"'", 0, {"echo 'a;b'", "ls"}},
        // A double-quoted apostrophe is text, not an open quote.
        {"echo \"it's\";ls", ";", "\"'", 0, {"echo \"it's\"", "ls"}},
        {"say 'x \"y' z", " ", "\"'", 0, {"say", "'x \"y'", "z"}},
        {"a;;'b';", ";", "\"'", 0, {"a", "", "'b'"}}, // no empty last field
        {"a;b", ";", "\"'", 0, {"a", "b"}},        // no quote: plain split
        {"a;b;", ";", nullptr, 0, {"a", "b", ""}}, // no quote set: plain split
        {"echo 'a", ";", "\"'", -1, {}},
        {"say 'x \"y' z\"", " ", "\"'", -1, {}},
        {"'';\"\"", ";", "\"'", 0, {"''", "\"\""}},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        str_vector v;
        str_vector_init(&v, 0);
        EXPECT_EQ(str_split_esape(c.text, c.seps, c.quotes, &v), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(items_of(v), c.want) << c.text;
            EXPECT_EQ(v.items[v.count], nullptr);
        } else {
            EXPECT_EQ(cap.count("syntax error\n"), 1u) << c.text;
        }
        str_vector_exit(&v);
    }
}

TEST(StrVector, SplitZzHonoursBound)
{
    static const char zz[] = "ab\0cd\0ef\0\0";
    str_vector v;
    str_vector_init(&v, 0);
    ASSERT_EQ(str_vector_split_zz(zz, 0xFFFFFFFFu, &v), 0);
    EXPECT_EQ(items_of(v), (Items{"ab", "cd", "ef"}));
    ASSERT_EQ(str_vector_split_zz(zz, 6, &v), 0);
    EXPECT_EQ(items_of(v), (Items{"ab", "cd"}));
    // "cd" ends at offset 5: a bound of 5 cuts it, so it is not taken.
    ASSERT_EQ(str_vector_split_zz(zz, 5, &v), 0);
    EXPECT_EQ(items_of(v), (Items{"ab"}));
    ASSERT_EQ(str_vector_split_zz(zz, 0, &v), 0);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.items[0], nullptr);
    str_vector_exit(&v);
}

// ---- str_array ----------------------------------------------------------------

TEST(StrArray, StaysTerminatedAcrossGrowth)
{
    str_array *a = str_array_new(1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->flags, 4);
    EXPECT_EQ(a->items[0], nullptr);
    const char *words[] = {"a", "b", "c", "d", "e", "f"};
    int caps[] = {1, 4, 4, 4, 16, 16};
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(str_array_push(a, words[i]), 0);
        EXPECT_EQ(a->capacity, caps[i]) << i;
        EXPECT_EQ(a->items[a->count], nullptr) << i;
    }
    EXPECT_EQ(a->items[5], words[5]); // not a copy
    str_array_free(a);
}

TEST(StrArray, RefusesBadArguments)
{
    LogCapture cap;
    EXPECT_EQ(str_array_new(0, 0), nullptr);
    str_array *a = str_array_new(2, SV_F_COPY);
    EXPECT_EQ(str_array_push(a, nullptr), -1);
    EXPECT_EQ(a->count, 0);
    str_array_free(a);
}

TEST(StrArray, SplitSortUniqTruncate)
{
    str_array *a = str_array_split("b,,a,b,c,a", ",");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 6);
    EXPECT_STREQ(a->items[1], "");
    ASSERT_EQ(str_array_uniq(a), 0); // no sort: only adjacent runs
    EXPECT_EQ(a->count, 6);
    str_array_sort(a);
    str_array_uniq(a);
    ASSERT_EQ(a->count, 4);
    EXPECT_STREQ(a->items[0], "");
    EXPECT_STREQ(a->items[1], "a");
    EXPECT_STREQ(a->items[3], "c");
    EXPECT_EQ(a->items[4], nullptr);
    str_array_truncate(a, 1);
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(a->items[1], nullptr);
    str_array_free(a);

    str_array *one = str_array_split("", ",");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->count, 1);
    str_array_uniq(one);
    EXPECT_EQ(one->count, 1);
    str_array_free(one);
}

TEST(StrArray, PointerKindSortsByAddress)
{
    static const char text[] = "xyz";
    str_array *a = str_array_new(4, 0);
    str_array_push(a, text + 2);
    str_array_push(a, text);
    str_array_push(a, text + 1);
    str_array_sort(a);
    EXPECT_EQ(a->items[0], text);
    EXPECT_EQ(a->items[2], text + 2);
    str_array_free(a);
}
