// ".pcap" log files of the logger with the record layer installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libbsv/bsv_log.h"
#include "libbsvf/record_ops.h"
#include "lib/libbsvf/capture_messages.h"
#include "liblog/log_handle.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/text.h"
#include "support/tmp_dir.h"

namespace {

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
    EXPECT_EQ(capture_messages(read_file(path)), (std::vector<std::string>{"one", "record only", "three"}));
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
    EXPECT_EQ(capture_messages(read_file(path)).size(), 51u);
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
    EXPECT_EQ(capture_messages(read_file(path)), (std::vector<std::string>{"first run", "second run"}));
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
    auto m = capture_messages(read_file(path));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "message 199");
    EXPECT_NE(m.front(), "message 0");
}

// Log rotation deletes the capture, renames it away or empties it: each
// time the next record makes a capture at the name again, header first.
TEST_F(PcapLog, ADeletedRenamedOrEmptiedCaptureIsMadeAgain)
{
    std::string path = dir / "rot.pcap";
    ASSERT_EQ(open(path), 0);
    say("first");
    ASSERT_EQ(unlink(path.c_str()), 0);
    say("after the deletion");
    EXPECT_EQ(capture_messages(read_file(path)), std::vector<std::string>{"after the deletion"});
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    say("after the rename");
    say("and on");
    EXPECT_EQ(capture_messages(read_file(path)), (std::vector<std::string>{"after the rename", "and on"}));
    EXPECT_EQ(capture_messages(read_file(path + ".1")), std::vector<std::string>{"after the deletion"});
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    say("after emptying");
    EXPECT_EQ(capture_messages(read_file(path)), std::vector<std::string>{"after emptying"});
    // Renamed away and replaced by an empty file, as "create" rotation does.
    ASSERT_EQ(rename(path.c_str(), (path + ".2").c_str()), 0);
    write_file(path, "");
    say("into the new file");
    EXPECT_EQ(capture_messages(read_file(path)), std::vector<std::string>{"into the new file"});
    EXPECT_EQ(capture_messages(read_file(path + ".2")), std::vector<std::string>{"after emptying"});
}

// A capture that cannot be made again is said once; records reach it
// again once its place is usable, and a new failure is said anew.
TEST_F(PcapLog, ACaptureThatCannotBeMadeAgainIsSaidOnce)
{
    const std::string sub = dir / "sub", path = sub + "/x.pcap";
    ASSERT_EQ(open(path), 0);
    say("first");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    write_file(sub, "a file where the directory was\n");
    const std::string said = "log file [" + path + "] not written: Not a directory\n";
    testing::internal::CaptureStderr();
    say("lost");
    say("lost too");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, said), 1u) << err;
    ASSERT_EQ(unlink(sub.c_str()), 0);
    say("back");
    EXPECT_EQ(capture_messages(read_file(path)), std::vector<std::string>{"back"});
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    write_file(sub, "again\n");
    testing::internal::CaptureStderr();
    say("lost again");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, said), 1u) << err;
}

// Older captures are counted by the name pattern among this logger's own
// captures only: another program's capture of a matching name stays.
TEST_F(PcapLog, OlderCapturesKeptByCountAreTheLoggersOwn)
{
    const std::string logs = dir / "logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    EnvVar run("ZV_TEST_RUN", "1");
    log2_ioctl(h, LOG_IOCTL_FILE_DIR, (intptr_t)logs.c_str(), 0);
    for (const char *n : {"1", "2", "3"}) {
        setenv("ZV_TEST_RUN", n, 1);
        ASSERT_EQ(open("z_${ZV_TEST_RUN}.pcap"), 0);
        say(std::string("run ") + n);
    }
    // A capture of another link type, and a text file of the same pattern.
    std::string other = std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
                        std::string("\x00\x00\x01\x00\x01\x00\x00\x00", 8);
    write_file(logs + "/z_0.pcap", other);
    write_file(logs + "/z_00.pcap", "not a capture\n");
    setenv("ZV_TEST_RUN", "4", 1);
    ASSERT_EQ(open("z_${ZV_TEST_RUN}.pcap"), 0);
    ASSERT_EQ(log2_ioctl(h, LOG_IOCTL_FILE_MAX_NUM, 2, 0), 0);
    say("run 4");
    EXPECT_FALSE(exists(logs + "/z_1.pcap"));
    EXPECT_FALSE(exists(logs + "/z_2.pcap"));
    EXPECT_EQ(capture_messages(read_file(logs + "/z_3.pcap")), std::vector<std::string>{"run 3"});
    EXPECT_EQ(capture_messages(read_file(logs + "/z_4.pcap")), std::vector<std::string>{"run 4"});
    EXPECT_EQ(read_file(logs + "/z_0.pcap"), other);
    EXPECT_EQ(read_file(logs + "/z_00.pcap"), "not a capture\n");
}

// The capture's name may lie in a directory that others can write to: a
// link planted at the name, before the open or in place of a capture that
// rotation renamed away, is refused with the reason, said once, and what it
// leads to gets no record.
TEST_F(PcapLog, APlantedLinkIsRefusedNeverWrittenThrough)
{
    const std::string target = dir / "precious.pcap", path = dir / "zvue.pcap";
    write_file(target, "precious\n");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    const std::string said = "log file [" + path + "] refused: a symbolic link\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(path), -1);
    say("lost");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, said), 1u) << err;
    EXPECT_EQ(read_file(target), "precious\n");

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(open(path), 0);
    say("first");
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    testing::internal::CaptureStderr();
    say("lost 1");
    say("lost 2");
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, said), 1u) << err;
    EXPECT_EQ(read_file(target), "precious\n");
    EXPECT_EQ(capture_messages(read_file(path + ".1")), std::vector<std::string>{"first"});
    // The name free again: a new private capture.
    ASSERT_EQ(unlink(path.c_str()), 0);
    say("back");
    EXPECT_EQ(capture_messages(read_file(path)), std::vector<std::string>{"back"});
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// An unwritable name is refused, and said once on standard error.
TEST_F(PcapLog, AnUnwritableNameIsRefused)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(open("/proc/no/such/dir/x.pcap"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(log2_get_file_name(h), "");
    EXPECT_EQ(count_of(err, "log file [/proc/no/such/dir/x.pcap] not opened: "), 1u) << err;
}

} // namespace
