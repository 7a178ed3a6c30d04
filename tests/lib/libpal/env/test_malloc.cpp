#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "libpal/basic/pl_thread_name.h"
#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "liblog/liblog.h"
#include "support/log_capture.h"

TEST(Malloc, StrdupForms)
{
    EXPECT_EQ(os_strdup(nullptr), nullptr);
    char *e = os_strdup("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], '\0');
    os_free(e);
    char *a = os_strndup("abcdef", 3);
    EXPECT_STREQ(a, "abc");
    os_free(a);
    char *b = os_strndup("abcdef", 10);
    EXPECT_STREQ(b, "abcdef");
    os_free(b);
    EXPECT_EQ(os_strnlen("abcdef", 4), 4u);
}

TEST(Malloc, AlignedBlocksAtManyAlignments)
{
    for (size_t align : {1u, 2u, 8u, 16u, 64u, 4096u}) {
        for (size_t size : {0u, 1u, 100u, 5000u}) {
            auto *p = (unsigned char *)os_aligned_zalloc(size, align);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ((uintptr_t)p % align, 0u) << align;
            for (size_t i = 0; i < size; i++)
                ASSERT_EQ(p[i], 0);
            memset(p, 0xab, size); // ASan catches a block too small for the size
            os_aligned_free(p);
        }
    }
    os_aligned_free(nullptr);
    EXPECT_EQ(os_aligned_malloc(10, 3), nullptr);
}

TEST(Malloc, CallocOverflowFails)
{
    EXPECT_EQ(os_calloc(SIZE_MAX / 2, 3), nullptr);
    void *p = os_calloc(4, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(((uint64_t *)p)[3], 0u);
    os_free(p);
}

TEST(Malloc, FailedAllocationReturnsNullAndTouchesNothing)
{
    LogCapture cap;
    char *out = (char *)1;
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(os_strdup("abc"), nullptr);
        EXPECT_EQ(os_zalloc(10), nullptr);
        EXPECT_EQ(os_asprintf(&out, "%d", 42), -1);
    }
    EXPECT_EQ(out, nullptr);
}

TEST(Malloc, DefaultHookLogsTheSizeAndTheStack)
{
    LogCapture cap;
    void *p = os_malloc(SIZE_MAX - 4096);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cap.count(" malloc failed\n"), 1u);
    ASSERT_GE(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[1].msg.front(), '[');
}

TEST(Malloc, Realloc0LogsOnEveryCall)
{
    LogCapture cap;
    void *p = os_realloc0(nullptr, 16);
    ASSERT_NE(p, nullptr);
    p = os_realloc0(p, 32);
    os_free(p);
    EXPECT_EQ(cap.count("_realloc not support extend mem clear 0"), 2u);
}

TEST(Malloc, Asprintf)
{
    char *s = nullptr;
    EXPECT_EQ(os_asprintf(&s, "%s-%d", "x", 12), 4);
    EXPECT_STREQ(s, "x-12");
    os_free(s);
}

TEST(Malloc, NullHookIsFatal)
{
    EXPECT_DEATH(pl_malloc_init(nullptr, nullptr, nullptr), "m!=NULL");
}

TEST(PlInit, TwiceAndExitWithoutInit)
{
    EXPECT_EQ(pl_exit(), 0);
    {
        LogCapture cap;
        EXPECT_EQ(pl_init(), 0);
        EXPECT_EQ(pl_init(), 0);
        // Each call says it was entered; only the first starts anything.
        size_t enter = 0, page = 0;
        for (const auto &l : cap.lines()) {
            enter += l.msg == "==>" && l.level == L_VERB;
            page += l.msg.rfind("pagesize=", 0) == 0;
        }
        EXPECT_EQ(enter, 2u);
        EXPECT_EQ(page, 1u);
    }
    EXPECT_GT(mem_pagesize, 0);
    EXPECT_EQ(pl_exit(), 0);
    EXPECT_EQ(pl_exit(), 0);
}

TEST(PlInit, ExitReleasesTheThreadNameTable)
{
    ASSERT_EQ(pl_init(), 0);
    ASSERT_EQ(os_thread_name_set("main"), 0);
    char buf[96];
    EXPECT_EQ(strncmp(os_thread_name_get(buf, sizeof buf), "main_", 5), 0) << buf;
    EXPECT_EQ(pl_exit(), 0);
    // The names went with the table: the thread shows as its bare id.
    EXPECT_EQ(std::to_string(os_gettid()), os_thread_name_get(buf, sizeof buf));
}
