#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_safe.h"
#include "support/log_capture.h"

TEST(StrSafe, CopyFitsAndOverflows)
{
    LogCapture cap;
    char buf[5];
    EXPECT_EQ(str_safecopy(buf, sizeof buf, "abcd"), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(str_safecopy(buf, sizeof buf, "abcde"), ERANGE);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(cap.count("need_size=6 buf_size=5 head=[abcde]\n"), 1u);
    EXPECT_EQ(str_safecopy_trunc(buf, sizeof buf, "abcdef"), 0);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(str_safecopy_len(buf, "abcdefgh", sizeof buf), 4u);
    EXPECT_EQ(str_safecopy_len(buf, "ab", sizeof buf), 2u);
}

TEST(StrSafe, CopyOntoItselfChangesNothing)
{
    char buf[8] = "keep";
    EXPECT_EQ(str_safecopy(buf, 0, buf), 0);
    EXPECT_STREQ(buf, "keep");
}

TEST(StrSafe, FailureLineShowsHeadWithoutLineEnds)
{
    LogCapture cap;
    char buf[4];
    std::string src = "line1\r\nline2\n" + std::string(40, 'x');
    str_safecopy(buf, sizeof buf, src.c_str());
    // 31 bytes are taken, then the three line-end bytes among them removed
    std::string head = "line1line2" + std::string(18, 'x');
    EXPECT_TRUE(cap.has("head=[" + head + "]")) << cap.text();
}

TEST(StrSafe, StrictCatEmptiesTheWholeDestination)
{
    LogCapture cap;
    char buf[8] = "abc";
    EXPECT_EQ(str_safecat(buf, sizeof buf, "defg"), 0);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(str_safecat(buf, sizeof buf, "h"), ERANGE);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(cap.count("need_size=9 buf_size=8 head=[h]\n"), 1u);
    strcpy(buf, "abc");
    EXPECT_EQ(str_safecat_trunc(buf, sizeof buf, "defghij"), 0);
    EXPECT_STREQ(buf, "abcdefg");
    strcpy(buf, "ab");
    EXPECT_EQ(str_safecat_chr(buf, sizeof buf, 'c'), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST(StrSafe, Formatting)
{
    LogCapture cap;
    char buf[4];
    EXPECT_EQ(str_sprintf_s(buf, sizeof buf, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(cap.count("need_size=11 buf_size=4 fmt=[%s]\n"), 1u);
    EXPECT_EQ(str_sprintf_s2(buf, sizeof buf, "%s", "0123456789"), 3);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(str_sprintf_s(buf, sizeof buf, "%s", "abc"), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(str_sprintf_s2(buf, sizeof buf, "%s", "abc"), 3);
}

TEST(StrSafe, Appending)
{
    LogCapture cap;
    char buf[8] = "abc";
    EXPECT_EQ(strcat_printf(buf, sizeof buf, "%d", 12), 5);
    EXPECT_STREQ(buf, "abc12");
    EXPECT_GE(strcat_printf(buf, sizeof buf, "%s", "toolong"), 8);
    EXPECT_STREQ(buf, "abc12"); // the earlier text stays
    EXPECT_TRUE(cap.has("ret<clen"));
    EXPECT_EQ(strcat_printf2(buf, sizeof buf, "%s", "xyzw"), 7);
    EXPECT_STREQ(buf, "abc12xy");
    EXPECT_EQ(strcat_printf2(buf, sizeof buf, "%s", "q"), 7);
    EXPECT_STREQ(buf, "abc12xy");
}

TEST(StrSafe, AppendToUnterminatedBufferRefuses)
{
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(strcat_printf2(full, sizeof full, "%s", "x"), -1);
}

TEST(StrSafe, ContractFaultsStopTheProcess)
{
    char buf[4];
    EXPECT_DEATH(str_safecopy(nullptr, 4, "a"), "\\(dest\\) != NULL && \\(size\\) > 0");
    EXPECT_DEATH(str_safecopy(buf, 4, nullptr), "\\(src\\) != NULL");
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_DEATH(str_safecat(full, 4, "x"), "String is not null terminated");
}

TEST(StrSafe, AllocationWrappers)
{
    void *p = safe_malloc(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(((char *)p)[15], 0);

    os_free(p);
    EXPECT_EXIT({ safe_strdup(nullptr); }, ::testing::ExitedWithCode(1), "safe_strdup called with NULL");
}
