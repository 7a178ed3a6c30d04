// The memory loopback and the text calls over it: net_gets/net_gets0,
// net_getc, net_read_first, net_printf, net_put_nul, and the dispatch of
// unknown types.
#include <gtest/gtest.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "libnet/net_sock.h"
#include "libpal/comm/err_info.h"
#include "net_test_util.h"
#include "support/log_capture.h"

namespace {

class MemConn : public ::testing::Test {
protected:
    void SetUp() override
    {
        nettest::init();
        err_info e = {};
        ASSERT_EQ(net_open3(&nc_, "net://mem", nullptr, &e), 0) << err_msg(&e);
        ASSERT_EQ(nc_.type, NET_MEM_TYPE);
        ASSERT_NE(nc_.handle, 0u);
    }
    void TearDown() override { EXPECT_EQ(net_close(&nc_), 0); }
    void put(const std::string &s) { ASSERT_EQ(net_write(&nc_, s.data(), s.size()), (ssize_t)s.size()); }
    std::string drain()
    {
        std::string out;
        char b[64];
        ssize_t n;
        while ((n = net_read(&nc_, b, sizeof b)) > 0)
            out.append(b, (size_t)n);
        return out;
    }
    net_conn nc_ = {};
};

TEST_F(MemConn, ReadsBackWhatWasWritten)
{
    put("hello ");
    put("world");
    EXPECT_EQ(drain(), "hello world");
    // All read: nothing more, and no error.
    char b[4];
    EXPECT_EQ(net_read(&nc_, b, sizeof b), 0);
}

TEST_F(MemConn, WriteAfterReadStartsAFreshMessage)
{
    put("first message");
    char b[5];
    ASSERT_EQ(net_read(&nc_, b, sizeof b), 5);
    put("second");
    EXPECT_EQ(drain(), "second");
}

TEST_F(MemConn, LargeWritesGrowTheBuffer)
{
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7 + 3);
    put(big);
    EXPECT_EQ(drain(), big);
}

TEST_F(MemConn, WriteOfNothingIsZeroAtOnce)
{
    EXPECT_EQ(net_write(&nc_, "", 0), 0);
    EXPECT_EQ(drain(), "");
}

TEST_F(MemConn, FailedGrowthIsAWriteError)
{
    put("x");
    AllocFail fail(0, -1);
    std::string big(64 * 1024, 'a');
    EXPECT_EQ(net_write(&nc_, big.data(), big.size()), -1);
}

TEST_F(MemConn, CloseTwiceFreesOnce)
{
    put("abc");
    EXPECT_EQ(net_close(&nc_), 0);
    EXPECT_EQ(nc_.handle, 0u);
    // TearDown closes again: nothing left to free (ASan would report it).
}

struct gets_case {
    const char *name;
    std::string input;
    size_t size;
    int want;
    std::string text;
};

class MemGets : public MemConn, public ::testing::WithParamInterface<gets_case> {};

TEST_P(MemGets, OneLine)
{
    const gets_case &c = GetParam();
    put(c.input);
    std::vector<char> buf(c.size, 'Z');
    EXPECT_EQ(net_gets(&nc_, buf.data(), buf.size()), c.want);
    EXPECT_EQ(std::string(buf.data()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MemGets,
    ::testing::Values(gets_case{"CrLf", "abc\r\nrest", 16, 3, "abc"},
                      gets_case{"EmptyLine", "\nabc\n", 16, 1, ""},
                      gets_case{"NulEndsALine", std::string("ab\0cd", 5), 16, 2, "ab"},
                      gets_case{"NulAlone", std::string("\0x", 2), 16, 1, ""},
                      gets_case{"NothingCame", "", 16, 0, ""},
                      gets_case{"LastLineWithoutNewline", "tail", 16, 4, "tail"},
                      gets_case{"CrInside", "a\rb\r\n", 16, 2, "ab"},
                      gets_case{"OnlyCrIsAnEmptyLine", "\r\r\n", 16, 1, ""},
                      gets_case{"FitsWithItsNul", "abcd\n", 5, 4, "abcd"},
                      gets_case{"AsLongAsTheBuffer", "abcde\n", 5, -1, ""},
                      gets_case{"LongerThanTheBuffer", "abcdefghij\nnext\n", 5, -1, ""}),
    [](const ::testing::TestParamInfo<gets_case> &i) { return std::string(i.param.name); });

TEST_F(MemConn, GetsReadsLineAfterLineAndDropsTheRestOfALongOne)
{
    put("0123456789\nok\n");
    char buf[4];
    EXPECT_EQ(net_gets(&nc_, buf, sizeof buf), -1);
    // The rest of the long line was dropped: the next line is whole.
    EXPECT_EQ(net_gets(&nc_, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ok");
    EXPECT_EQ(net_gets(&nc_, buf, sizeof buf), 0);
}

TEST_F(MemConn, Gets0KeepsNewlinesAndStopsAtNul)
{
    put(std::string("one\ntwo\r\n\0next", 14));
    char buf[32];
    EXPECT_EQ(net_gets0(&nc_, buf, sizeof buf), 8);
    EXPECT_STREQ(buf, "one\ntwo\n");
    EXPECT_EQ(net_gets0(&nc_, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "next");
}

TEST_F(MemConn, GetcGivesBytesThenNothing)
{
    put(std::string("\xff\x00", 2));
    int got = -1;
    EXPECT_EQ(net_getc(&nc_, &got), 255);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(net_getc(&nc_, &got), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(net_getc(&nc_, &got), 0);
    EXPECT_EQ(got, 0);
}

TEST_F(MemConn, PrintfAndPutNul)
{
    EXPECT_EQ(net_printf(&nc_, "%s=%d", "x", 42), 4);
    EXPECT_EQ(net_put_nul(&nc_), 1);
    EXPECT_EQ(drain(), std::string("x=42\0", 5));
}

TEST_F(MemConn, PrintfCutsAtItsBuffer)
{
    std::string big(NET_PRINTF_SIZE + 100, 'q');
    EXPECT_EQ(net_printf(&nc_, "%s", big.c_str()), NET_PRINTF_SIZE - 1);
    EXPECT_EQ(drain(), big.substr(0, NET_PRINTF_SIZE - 1));
}

TEST_F(MemConn, ReadFirstRestoresTheReadTimeOut)
{
    nc_.read_timeout = 1234;
    put("abcdef");
    char b[4];
    EXPECT_EQ(net_read_first(&nc_, b, sizeof b, 10), 4);
    EXPECT_EQ(std::string(b, 4), "abcd");
    EXPECT_EQ(nc_.read_timeout, 1234);
    // Only the first byte there: 1 + 0.
    EXPECT_EQ(net_read_first(&nc_, b, sizeof b, 10), 2);
    EXPECT_EQ(net_read_first(&nc_, b, sizeof b, 10), 0);
}

// Every allocation of the open failing in turn: a clean refusal each time.
TEST(MemConnAlloc, FailedAllocationsAreRefused)
{
    nettest::init();
    for (long n = 0; n < 4; n++) {
        net_conn nc = {};
        err_info e = {};
        int r;
        {
            AllocFail fail(n);
            r = net_open3(&nc, "net://mem", nullptr, &e);
        }
        if (r == 0) {
            EXPECT_EQ(net_write(&nc, "ok", 2), 2);
            EXPECT_EQ(net_close(&nc), 0);
            break;
        }
        EXPECT_EQ(r, -1);
        EXPECT_EQ(e.code, -8);
        EXPECT_EQ(nc.handle, 0u);
    }
}

// The handle's fields keep their known order; the write time-out, which the
// layer adds, sits behind them.
TEST(NetConnType, FieldsInTheirOrder)
{
    const size_t order[] = {offsetof(net_conn, type),         offsetof(net_conn, handle),
                            offsetof(net_conn, ssl),          offsetof(net_conn, read_timeout),
                            offsetof(net_conn, disconnected), offsetof(net_conn, abort),
                            offsetof(net_conn, abort_hook),   offsetof(net_conn, ssl_read),
                            offsetof(net_conn, ssl_write),    offsetof(net_conn, write_timeout)};
    for (size_t i = 1; i < sizeof order / sizeof order[0]; i++)
        EXPECT_LT(order[i - 1], order[i]) << "field " << i;
    const size_t opts[] = {offsetof(net_conn_opts, connect_timeout), offsetof(net_conn_opts, buf_size),
                           offsetof(net_conn_opts, block_connect), offsetof(net_conn_opts, proxy),
                           offsetof(net_conn_opts, abort_hook)};
    for (size_t i = 1; i < sizeof opts / sizeof opts[0]; i++)
        EXPECT_LT(opts[i - 1], opts[i]) << "option " << i;
}

TEST(NetConnType, UnknownTypesFail)
{
    nettest::init();
    net_conn nc = {};
    nc.type = 9;
    char b[1];
    EXPECT_EQ(net_read(&nc, b, 1), -1);
    EXPECT_EQ(net_write(&nc, "x", 1), -1);
    EXPECT_EQ(net_close(&nc), -1);
    nc.type = NET_SERIAL_TYPE;
    EXPECT_EQ(net_close(&nc), -1);
}

TEST(NetConnType, SslProcsWithoutAnyStopTheProcess)
{
    nettest::init();
    net_conn nc = {};
    nc.ssl = &nc; // looks like a TLS handle, but no proc is set anywhere
    char b[1];
    EXPECT_DEATH(net_read(&nc, b, 1), "");
    EXPECT_DEATH(net_write(&nc, "x", 1), "");
}

ssize_t fake_read(net_conn *, void *buf, size_t len)
{
    memset(buf, 'g', len);
    return (ssize_t)len;
}
ssize_t fake_write(net_conn *, const void *, size_t len)
{
    return (ssize_t)len + 100;
}
ssize_t own_write(net_conn *, const void *, size_t len)
{
    return (ssize_t)len + 1;
}

TEST(NetConnType, TlsProcsOwnBeforeGlobal)
{
    nettest::init();
    net_conn nc = {};
    nc.ssl = &nc;
    net_set_ssl_global_procs(fake_read, fake_write);
    char b[3];
    EXPECT_EQ(net_read(&nc, b, 3), 3);
    EXPECT_EQ(std::string(b, 3), "ggg");
    EXPECT_EQ(net_write(&nc, "ab", 2), 102);
    net_set_ssl_procs(&nc, nullptr, own_write);
    EXPECT_EQ(net_write(&nc, "ab", 2), 3);
    net_set_ssl_global_procs(nullptr, nullptr);
}

} // namespace
