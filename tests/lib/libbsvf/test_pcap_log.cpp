// ".pcap" log files of the logger with the record layer installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"
#include "libbsvf/record_ops.h"
#include "liblog/log_handle.h"
#include "support/bytes.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

// The messages of a little-endian capture of log records; fails the test
// when the file is not a header and whole packets.
std::vector<std::string> messages(const std::string &file)
{
    std::vector<std::string> out;
    EXPECT_GE(file.size(), 24u);
    if (file.size() < 24)
        return out;
    EXPECT_EQ(get32(file, 0), 0xa1b2c3d4u);
    EXPECT_EQ(get32(file, 20), 147u);
    bsv_value_t *l = bsv_type_open_value(1);
    size_t off = 24;
    while (off + 16 <= file.size()) {
        uint32_t n = get32(file, off + 8);
        EXPECT_LE(off + 16 + n, file.size());
        // The packet is the record without its 12 time bytes.
        std::string rec(12, '\0');
        rec += file.substr(off + 16, n);
        bsv_log_rec r;
        bsv_log_parse(rec.data(), (int)rec.size(), l, &r);
        out.push_back(r.msg);
        off += 16 + n;
    }
    EXPECT_EQ(off, file.size());
    bsv_value_exit(l);
    return out;
}

struct PcapLog : ::testing::Test {
    TmpDir dir;
    log2_t *h = nullptr;
    void SetUp() override
    {
        log2_set_record_ops(bsv_record_ops());
        h = log_new();
        log2_ioctl(h, LOG_IOCTL_CONSOLE_ON, 0, 0);
    }
    void TearDown() override
    {
        if (h)
            log_exit(h);
        log2_set_record_ops(nullptr);
    }
    int open(const std::string &name) { return log2_ioctl(h, LOG_IOCTL_FILE_OPEN, (intptr_t)name.c_str(), 0); }
    void say(const std::string &msg, const char *tag = "vfs")
    {
        log2_printf(h, L_INFO, tag, "src/a.cpp", 1, "fn", "%s", msg.c_str());
    }
};

TEST_F(PcapLog, EveryMessageBecomesAPacketButTheNetModulesOnes)
{
    std::string path = dir / "zvue.pcap";
    ASSERT_EQ(open(path), 0);
    say("one");
    say("from net", "net");
    log2_printf(h, L_WARN | L_F_BSV_ONLY, "vfs", "src/a.cpp", 2, "fn", "%s", "record only");
    say("three");
    EXPECT_EQ(messages(read_file(path)), (std::vector<std::string>{"one", "record only", "three"}));
}

// A line that passes the level costs its record and no text for the file:
// a capture file takes records only, so nothing is formatted (or allocated)
// for it beyond the line itself.
TEST_F(PcapLog, ALineAllocatesNothing)
{
    std::string path = dir / "quiet.pcap";
    ASSERT_EQ(open(path), 0);
    log2_ioctl(h, LOG_IOCTL_FILE_ON, 1, 0);
    say("warm-up");
    long calls;
    {
        AllocFail count(1L << 40); // counts, never fails
        for (int i = 0; i < 50; i++)
            log2_printf(h, L_INFO, "vfs", "src/a.cpp", 1, "fn", "line %d of %s", i, "the test");
        calls = count.calls();
    }
    EXPECT_EQ(calls, 0);
    log_exit(h);
    h = nullptr;
    EXPECT_EQ(messages(read_file(path)).size(), 51u);
}

TEST_F(PcapLog, AppendingWritesNoSecondHeaderAndClosingStopsTheRecords)
{
    std::string path = dir / "a.pcap";
    ASSERT_EQ(log_file_set_mode(&h->file, "a"), 0);
    ASSERT_EQ(open(path), 0);
    say("first run");
    log2_ioctl(h, LOG_IOCTL_FILE_OPEN, (intptr_t)(dir / "other.log").c_str(), 0);
    say("into the text file");
    ASSERT_EQ(open(path), 0);
    say("second run");
    log_exit(h);
    h = nullptr;
    bsv_log_sink(L_INFO, "vfs", "f", 1, "fn", "after the handle is gone");
    EXPECT_EQ(messages(read_file(path)), (std::vector<std::string>{"first run", "second run"}));
}

TEST_F(PcapLog, TheSizeLimitKeepsAReadableNewerHalf)
{
    std::string path = dir / "cut.pcap";
    log2_ioctl(h, LOG_IOCTL_FILE_SIZE, 4096, 0);
    ASSERT_EQ(open(path), 0);
    for (int i = 0; i < 200; i++) {
        say("message " + std::to_string(i));
        ASSERT_LT(read_file(path).size(), 4096u + 200) << i;
    }
    auto m = messages(read_file(path));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "message 199");
    EXPECT_NE(m.front(), "message 0");
}

TEST_F(PcapLog, AnUnwritableNameIsRefused)
{
    EXPECT_EQ(open("/proc/no/such/dir/x.pcap"), -1);
    EXPECT_STREQ(log2_get_file_name(h), "");
}

} // namespace
