#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_buf.h"
#include "support/log_capture.h"

TEST(StrBuf, GrowthSteps)
{
    str_buf *b = str_buf_new();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->cap, 4096u);
    std::string chunk(5000, 'x');
    ASSERT_EQ(str_buf_append(b, chunk.data(), chunk.size()), 0);
    EXPECT_EQ(b->cap, 16384u);
    EXPECT_EQ(b->len, 5000u);
    EXPECT_EQ(b->data[5000], '\0');
    // length + 1 + n equal to the capacity still fits.
    std::string fill(16384 - 1 - 5000, 'y');
    ASSERT_EQ(str_buf_append(b, fill.data(), fill.size()), 0);
    EXPECT_EQ(b->cap, 16384u);
    ASSERT_EQ(str_buf_append_chr(b, 'z'), 0); // one byte over: grows by 4
    EXPECT_EQ(b->cap, 65536u);
    std::string big(65536, 'w');
    ASSERT_EQ(str_buf_append(b, big.data(), big.size()), 0);
    EXPECT_EQ(b->cap, 131072u); // doubles from 64 KiB on
    // Bytes behind the text stay zero.
    for (size_t i = b->len; i < b->cap; i++)
        ASSERT_EQ(b->data[i], '\0') << i;
    str_buf_free(b);
}

TEST(StrBuf, FailedGrowthKeepsText)
{
    str_buf *b = str_buf_new();
    str_buf_append_str(b, "keep");
    std::string big(5000, 'x');
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(str_buf_append(b, big.data(), big.size()), -1);
    }
    EXPECT_STREQ(str_buf_cstr(b), "keep");
    EXPECT_EQ(b->cap, 4096u);
    str_buf_free(b);
}

TEST(StrBuf, EditingOperations)
{
    str_buf *b = str_buf_new();
    EXPECT_EQ(str_buf_cstr(b), nullptr);
    EXPECT_EQ(str_buf_pop_chr(b), (char *)(intptr_t)-1);
    EXPECT_EQ(str_buf_append(b, nullptr, 0), 0);
    str_buf_append_str(b, "path");
    str_buf_append_chr_once(b, '/');
    str_buf_append_chr_once(b, '/');
    EXPECT_STREQ(str_buf_cstr(b), "path/");
    EXPECT_EQ(str_buf_printf(b, "%s-%d", "n", 42), 4);
    EXPECT_EQ(str_buf_printf(b, "%s", ""), 0);
    EXPECT_STREQ(b->data, "path/n-42");
    char *at = str_buf_pop_chr(b);
    EXPECT_EQ(at, b->data + 8);
    EXPECT_STREQ(b->data, "path/n-4");
    str_buf_cut_tail(b, 3);
    EXPECT_STREQ(b->data, "path/");
    str_buf_cut_tail(b, 100);
    EXPECT_EQ(b->len, 0u);
    EXPECT_EQ(memcmp(b->data, "\0\0\0\0\0\0\0\0", 8), 0);
    str_buf_append_str(b, "a.b.c");
    EXPECT_EQ(str_buf_replace(b, ".", "::"), 0);
    EXPECT_STREQ(b->data, "a::b::c");
    EXPECT_EQ(b->len, 7u);
    EXPECT_EQ(str_buf_replace(b, "::", ""), 0);
    EXPECT_STREQ(b->data, "abc");
    EXPECT_EQ(b->data[4], '\0');
    {
        LogCapture cap;
        EXPECT_EQ(str_buf_replace(b, "", "x"), -1);
    }
    EXPECT_STREQ(b->data, "abc");
    str_buf_reset(b);
    EXPECT_EQ(b->len, 0u);
    EXPECT_EQ(str_buf_cstr(b), nullptr);
    str_buf_free(b);
}

TEST(StrBuf, ReplaceBeyondCapacity)
{
    str_buf *b = str_buf_new();
    std::string text(3000, '.');
    str_buf_append_str(b, text.c_str());
    ASSERT_EQ(str_buf_replace(b, ".", "ab"), 0);
    EXPECT_EQ(b->len, 6000u);
    EXPECT_EQ(b->cap, 16384u);
    EXPECT_EQ(b->data[6000], '\0');
    str_buf_free(b);
}

TEST(StrBuf, Detach)
{
    str_buf *b = str_buf_new();
    EXPECT_EQ(str_buf_detach(b), nullptr);
    b = str_buf_new();
    char *s = str_buf_detach_or_empty(b);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    os_free(s);
    b = str_buf_new();
    str_buf_append_str(b, "text");
    s = str_buf_detach(b);
    EXPECT_STREQ(s, "text");
    os_free(s);
}

// ---- str_tail_buf -------------------------------------------------------------

TEST(StrTailBuf, KeepsNewestWholeLines)
{
    char area[100];
    memset(area, 'Q', sizeof area);
    str_tail_buf t;
    str_tail_buf_init(&t, area, sizeof area);
    // 11 lines of 9 bytes: 99 bytes plus NUL fill the buffer exactly.
    for (int i = 0; i < 11; i++) {
        char line[16];
        snprintf(line, sizeof line, "line-%02d.\n", i);
        ASSERT_EQ(str_tail_buf_add(&t, line), 0);
    }
    EXPECT_EQ(t.len, 99u);
    EXPECT_EQ(strlen(area), 99u);
    // 12 bytes more: the two oldest lines (18 bytes, the shortest run of
    // whole lines of at least 12) go.
    ASSERT_EQ(str_tail_buf_add(&t, "new-line-12\n"), 0);
    EXPECT_EQ(t.len, 99u - 18 + 12);
    EXPECT_EQ(std::string(area, 9), "line-02.\n");
    EXPECT_EQ(std::string(area + t.len - 12), "new-line-12\n");
    // A text of the buffer's size or more is dropped outright.
    std::string huge(100, 'h');
    EXPECT_EQ(str_tail_buf_add(&t, huge.c_str()), -1);
    EXPECT_EQ(t.len, 93u);
    std::string fits(99, 'f');
    EXPECT_EQ(str_tail_buf_add(&t, fits.c_str()), -1); // not enough line feeds before 99
    EXPECT_EQ(t.len, 93u);
}

TEST(StrTailBuf, WithoutLineFeedsNewTextIsDropped)
{
    char area[8];
    str_tail_buf t;
    str_tail_buf_init(&t, area, sizeof area);
    ASSERT_EQ(str_tail_buf_add(&t, "abcdefg"), 0); // exact fit
    EXPECT_EQ(str_tail_buf_add(&t, "h"), -1);
    EXPECT_STREQ(area, "abcdefg");
    EXPECT_EQ(str_tail_buf_add(&t, ""), 0);
    str_tail_buf zero;
    str_tail_buf_init(&zero, nullptr, 0);
    EXPECT_EQ(str_tail_buf_add(&zero, "x"), -1);
}

// ---- mem_reader / mem_bbuf ------------------------------------------------------

TEST(MemReader, ReadsItsOwnCopy)
{
    char block[] = "0123456789";
    mem_reader *r = mem_reader_new(block, 10);
    ASSERT_NE(r, nullptr);
    block[0] = 'X';
    char out[16];
    EXPECT_EQ(mem_reader_read(r, out, 6), 6);
    EXPECT_EQ(std::string(out, 6), "012345");
    EXPECT_EQ(mem_reader_read(r, out, 10), 4);
    EXPECT_EQ(std::string(out, 4), "6789");
    EXPECT_EQ(mem_reader_read(r, out, 10), 0);
    mem_reader_free(r);

    r = mem_reader_new(nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(mem_reader_read(r, out, 4), 0);
    mem_reader_free(r);
}

TEST(MemReader, PipelineHandOver)
{
    mem_bbuf *o = mem_bbuf_new();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->buf.cap, 4096u);
    EXPECT_EQ(mem_bbuf_write(o, "abc", 3), 3);
    EXPECT_EQ(mem_bbuf_write(o, "de", 2), 2);
    mem_reader *r = mem_reader_new("old", 3);
    ASSERT_EQ(mem_reader_take_buf(r, &o->buf), 0);
    EXPECT_EQ(o->buf.data, nullptr);
    EXPECT_EQ(o->buf.len, 0u);
    char out[8];
    EXPECT_EQ(mem_reader_read(r, out, sizeof out), 5);
    EXPECT_EQ(std::string(out, 5), "abcde");
    mem_reader_free(r);

    EXPECT_EQ(mem_bbuf_write(o, "xyz", 3), 3);
    char *data = nullptr;
    EXPECT_EQ(mem_bbuf_detach(o, &data), 3u);
    EXPECT_STREQ(data, "xyz");
    os_free(data);
    EXPECT_EQ(o->buf.data, nullptr);
    EXPECT_EQ(mem_bbuf_detach(o, &data), 0u);
    EXPECT_EQ(data, nullptr);
    mem_bbuf_free(o);

    o = mem_bbuf_new();
    mem_bbuf_write(o, "abc", 3);
    mem_bbuf_reset(o);
    EXPECT_EQ(o->buf.len, 0u);
    EXPECT_EQ(o->buf.data[0], '\0');
    EXPECT_EQ(mem_bbuf_detach(o, &data), 0u); // empty: data freed, NULL out
    EXPECT_EQ(data, nullptr);
    mem_bbuf_free(o);
}
