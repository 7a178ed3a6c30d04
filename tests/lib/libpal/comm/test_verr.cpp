#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/comm/err_info.h"
#include "support/log_capture.h"

TEST(Verr, Sentences)
{
    struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "Success."},
        {-40, "Timeout."},
        {203, "RTDirReadEx() failed to retrieve the extra data which was requested."},
        {-203, "Invalid error code"},
        {5, "Invalid error code"},
        {-230, "Internal error: Unexpected status code."},
        {-232, "Internal error: Unexpected status code."},
        {-460, "Too many references: can't splice."},
        {-57, "Encountered a '-' during conversion to an unsigned value."},
        {-902, "An account is restricted in a certain way."},
    };
    for (auto &c : cases)
        EXPECT_STREQ(verr2str(c.code), c.text) << c.code;
}

TEST(Verr, ErrnoMappingBothWays)
{
    struct {
        int eno, code, back;
    } cases[] = {
        {ETIMEDOUT, -40, ETIMEDOUT}, {EACCES, -38, EPERM},   {EPERM, -38, EPERM},
        {ENFILE, -106, EMFILE},      {EMFILE, -106, EMFILE}, {EOPNOTSUPP, -37, EOPNOTSUPP},
        {ENODEV, -102, ENOENT},      {ENOENT, -102, ENOENT}, {EDQUOT, -152, ENOSPC},
        {ENODATA, -304, ENODATA},    {ENXIO, -258, ENXIO},   {ERANGE, -2, EINVAL},
    };
    for (auto &c : cases) {
        EXPECT_EQ(os_verr_get(c.eno), c.code) << c.eno;
        EXPECT_EQ(verr_2_posix(c.code), c.back) << c.code;
    }
    EXPECT_EQ(os_verr_get(0), 0);
    EXPECT_EQ(verr_2_posix(0), 0);
    EXPECT_EQ(verr_2_posix(-445), EOPNOTSUPP);
    EXPECT_EQ(verr_2_posix(-252), ENXIO);
}

TEST(Verr, UnknownValuesAndTheirLogLines)
{
    LogCapture cap;
    EXPECT_EQ(verr_2_posix(-1), EPERM);
    EXPECT_EQ(cap.lines().size(), 0u);
    EXPECT_EQ(verr_2_posix(-3), EPERM);
    EXPECT_EQ(cap.count("unkown verrno = -3\n"), 1u);
    EXPECT_EQ(os_verr_get(99999), -1);
    EXPECT_EQ(cap.count("unkown eno=99999\n"), 1u);
    verr2str(-203);
    EXPECT_EQ(cap.count("Invalid errno=-203 (0xffffff35)\n"), 1u);
}

TEST(ErrInfo, MessageOrSentence)
{
    err_info e{};
    err_set(&e, __FILE__, __LINE__, __func__, -102, nullptr);
    EXPECT_STREQ(err_msg(&e), "File not found.");
    err_set(&e, __FILE__, __LINE__, __func__, -102, "open %s", "x");
    EXPECT_STREQ(err_msg(&e), "open x");
    err_set(nullptr, __FILE__, __LINE__, __func__, -1, "ignored");
}

TEST(ErrInfo, LongMessagesAreCutNotLost)
{
    err_info e{};
    std::string big(5000, 'a');
    err_set(&e, __FILE__, __LINE__, __func__, -1, "%s", big.c_str());
    EXPECT_EQ(strlen(e.msg), 4095u);
    err_set_ext(&e, __FILE__, __LINE__, __func__, -1, "extra", "%s", big.c_str());
    EXPECT_EQ(strlen(e.msg), 4095u); // the message stays, the extra is cut
    err_set_ext(&e, __FILE__, __LINE__, __func__, -1, "extra", "%s", std::string(4090, 'b').c_str());
    EXPECT_EQ(std::string(e.msg + 4090), " extr");
}

TEST(ErrInfo, ExtAddsOneBlank)
{
    err_info a{}, b{};
    err_set_ext(&a, "f", 1, "fn", -2, "tail", "head ");
    err_set_ext(&b, "f", 1, "fn", -2, "tail", "head");
    EXPECT_STREQ(a.msg, "head tail");
    EXPECT_STREQ(b.msg, "head tail");
    err_info c{};
    err_copy(&c, &a);
    EXPECT_STREQ(c.msg, "head tail");
    EXPECT_EQ(c.code, -2);
    err_copy(&c, &c);
}

TEST(Verr, Strerror)
{
    char buf[64];
    EXPECT_STREQ(os_strerror(0, buf, sizeof buf), "ok");
    EXPECT_STREQ(os_strerror(ENOENT, buf, sizeof buf), "No such file or directory");
    errno = 0;
    EXPECT_STREQ(os_errno_str(), "ok");
    EXPECT_EQ(os_errno_set_verr(-40), ETIMEDOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(Verr, TableHoldsEveryAreaAndNothingElse)
{
    LogCapture cap; // codes without a row log at dbg
    struct {
        int lo, hi, rows;
    } areas[] = {
        {0, 0, 1},          {-99, -1, 94},      {-159, -100, 60},   {-202, -200, 3},
        {203, 203, 1},      {-234, -225, 10},   {-258, -250, 9},    {-308, -300, 9},
        {-377, -350, 28},   {-467, -400, 37},   {-619, -600, 5},    {-902, -901, 2},
    };
    int total = 0;
    for (auto &a : areas) {
        int rows = 0;
        for (int c = a.lo; c <= a.hi; c++) {
            const char *s = verr2str(c);
            if (strcmp(s, "Invalid error code") == 0)
                continue;
            rows++;
            EXPECT_EQ(s[strlen(s) - 1], '.') << c;
        }
        EXPECT_EQ(rows, a.rows) << a.lo;
        total += rows;
    }
    EXPECT_EQ(total, 259);
    int everywhere = 0;
    for (int c = -1100; c <= 1100; c++)
        everywhere += strcmp(verr2str(c), "Invalid error code") != 0;
    EXPECT_EQ(everywhere, 259);
}

TEST(Verr, EveryKnownErrnoComesBackToItsCode)
{
    LogCapture cap;
    int known = 0;
    for (int eno = 1; eno < 140; eno++) {
        int code = os_verr_get(eno);
        if (code == -1)
            continue;
        known++;
        EXPECT_LT(code, 0) << eno;
        EXPECT_EQ(os_verr_get(verr_2_posix(code)), code) << eno;
    }
    EXPECT_GE(known, 70);
}

TEST(ErrInfo, ContextAddedAroundTheRecordsOwnMessage)
{
    err_info e{};
    err_set(&e, "f", 1, "fn", -102, "open %s", "a.txt");
    err_set(&e, "g", 2, "gn", -102, "mount: %s (%d)", err_msg(&e), 7);
    EXPECT_STREQ(e.msg, "mount: open a.txt (7)");
    err_set_ext(&e, "h", 3, "hn", -102, "tail", "%s;", e.msg);
    EXPECT_STREQ(e.msg, "mount: open a.txt (7); tail");
    EXPECT_STREQ(e.func, "hn");
}
