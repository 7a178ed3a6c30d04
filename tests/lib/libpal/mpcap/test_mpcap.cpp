#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libpal/mpcap/mpcap.h"
#include "libpal/os/os_own_file.h"
#include "support/bytes.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

struct Packet {
    uint32_t sec, caplen;
    std::string bytes;
};

// Walks a whole file: the header must be there and every packet whole.
std::vector<Packet> packets(const std::string &file, bool be)
{
    std::vector<Packet> out;
    EXPECT_GE(file.size(), 24u);
    size_t off = 24;
    while (off + 16 <= file.size()) {
        Packet p{get32(file, off, be), get32(file, off + 8, be), ""};
        EXPECT_EQ(get32(file, off + 12, be), p.caplen);
        EXPECT_LE(off + 16 + p.caplen, file.size());
        p.bytes = file.substr(off + 16, p.caplen);
        out.push_back(p);
        off += 16 + p.caplen;
    }
    EXPECT_EQ(off, file.size());
    return out;
}

int dump(mpcap_dumper_t *d, uint32_t sec, const std::string &bytes)
{
    mpcap_pkthdr h{sec, 7, (uint32_t)bytes.size(), (uint32_t)bytes.size()};
    return pcap_dump(d, &h, (const uint8_t *)bytes.data());
}

TEST(Mpcap, HeaderAndPacketsInEitherByteOrder)
{
    TmpDir dir;
    for (int swapped : {0, 1}) {
        std::string path = dir / ("f" + std::to_string(swapped));
        mpcap_t *p = pcap_open_dead(147, 65536, swapped);
        mpcap_dumper_t *d = pcap_dump_open(p, path.c_str());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(dump(d, 1000, "hello"), 5);
        pcap_dump_close(d);
        pcap_close(p);
        std::string f = read_file(path);
        ASSERT_EQ(f.size(), 24u + 16 + 5);
        EXPECT_EQ(f.substr(0, 4), swapped ? std::string("\xa1\xb2\xc3\xd4") : std::string("\xd4\xc3\xb2\xa1"));
        EXPECT_EQ(get32(f, 16, swapped), 65536u);
        EXPECT_EQ(get32(f, 20, swapped), 147u);
        auto pk = packets(f, swapped);
        ASSERT_EQ(pk.size(), 1u);
        EXPECT_EQ(pk[0].sec, 1000u);
        EXPECT_EQ(pk[0].bytes, "hello");
    }
}

// The capture is written by a name the program was given: a link there is
// refused in both modes and its target keeps its bytes; a new capture is
// private whatever the creation mask.
TEST(Mpcap, ALinkAtTheNameIsRefusedANewFileIsPrivate)
{
    TmpDir dir;
    const std::string target = dir / "precious", path = dir / "x.pcap";
    write_file(target, "precious\n");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    mpcap_t *p = pcap_open_dead(147, 65536, 0);
    EXPECT_EQ(pcap_dump_open(p, path.c_str()), nullptr);
    EXPECT_EQ(os_own_refusal(), OS_OWN_LINK);
    EXPECT_EQ(pcap_dump_open_append(p, path.c_str()), nullptr);
    EXPECT_EQ(os_own_refusal(), OS_OWN_LINK);
    EXPECT_EQ(read_file(target), "precious\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    const mode_t old = umask(0);
    mpcap_dumper_t *d = pcap_dump_open_append(p, path.c_str());
    umask(old);
    ASSERT_NE(d, nullptr);
    pcap_dump_close(d);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 24);
    pcap_close(p);
}

TEST(Mpcap, AppendingWritesNoSecondHeader)
{
    TmpDir dir;
    std::string path = dir / "a.pcap";
    mpcap_t *p = pcap_open_dead(147, 65536, 0);
    for (int i = 0; i < 3; i++) {
        mpcap_dumper_t *d = pcap_dump_open_append(p, path.c_str());
        ASSERT_NE(d, nullptr);
        dump(d, (uint32_t)i, "x" + std::to_string(i));
        pcap_dump_close(d);
    }
    pcap_close(p);
    auto pk = packets(read_file(path), false);
    ASSERT_EQ(pk.size(), 3u);
    EXPECT_EQ(pk[2].bytes, "x2");
    EXPECT_EQ(pcap_dump_open(p = pcap_open_dead(147, 65536, 0), (dir / "no/such/dir").c_str()), nullptr);
    pcap_close(p);
}

// Writes packets of 100 bytes (116 in the file) until the limit cuts.
TEST(Mpcap, TheSizeLimitKeepsTheHeaderAndTheNewestPacketsThatFitInHalf)
{
    TmpDir dir;
    for (int append : {0, 1}) {
        std::string path = dir / ("cut" + std::to_string(append));
        mpcap_t *p = pcap_open_dead(147, 65536, 1);
        mpcap_dumper_t *d = append ? pcap_dump_open_append(p, path.c_str()) : pcap_dump_open(p, path.c_str());
        ASSERT_NE(d, nullptr);
        uint32_t n = 0;
        long size = 24;
        while (size < 10000) {
            dump(d, n++, std::string(100, 'a' + n % 26));
            size += 116;
            EXPECT_EQ(pcap_dump_set_fsize(d, 10000), 0);
            pcap_dump_flush(d);
        }
        auto before = n;
        // The cut happened at the record that reached the limit.
        std::string f = read_file(path);
        auto pk = packets(f, true);
        ASSERT_FALSE(pk.empty());
        // 24 + 86 * 116 = 10000 reached the limit; from 24 + 43 * 116 = 5012
        // on, the tail (4988 bytes) is the first that fits in 5000.
        EXPECT_EQ(pk.front().sec, 43u);
        EXPECT_EQ(pk.back().sec, before - 1);
        EXPECT_EQ(f.size(), 24u + (size_t)(before - 43) * 116);
        // The stream goes on at the new end.
        dump(d, 999, "tail");
        pcap_dump_close(d);
        pcap_close(p);
        EXPECT_EQ(packets(read_file(path), true).back().sec, 999u);
    }
}

// The cut works on the open file itself, also after its name is gone; one
// that cannot have its window of memory leaves file and stream as they were.
TEST(Mpcap, ACutWorksOnTheOpenFileAndOneWithoutMemoryChangesNothing)
{
    TmpDir dir;
    std::string path = dir / "gone.pcap";
    mpcap_t *p = pcap_open_dead(147, 65536, 0);
    mpcap_dumper_t *d = pcap_dump_open(p, path.c_str());
    ASSERT_NE(d, nullptr);
    for (uint32_t i = 0; i < 3; i++)
        dump(d, i, std::string(200, 'x'));
    pcap_dump_flush(d);
    std::string full = read_file(path);
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(pcap_dump_set_fsize(d, 500), -1);
    }
    EXPECT_EQ(pcap_dump_flush(d), 0);
    EXPECT_EQ(read_file(path), full);
    ASSERT_EQ(link(path.c_str(), (dir / "kept.pcap").c_str()), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(pcap_dump_set_fsize(d, 500), 0);
    EXPECT_GE(dump(d, 9, "still"), 0);
    EXPECT_EQ(pcap_dump_flush(d), 0);
    pcap_dump_close(d);
    pcap_close(p);
    auto pk = packets(read_file(dir / "kept.pcap"), false);
    ASSERT_EQ(pk.size(), 2u);
    EXPECT_EQ(pk[0].sec, 2u);
    EXPECT_EQ(pk[1].bytes, "still");
}

// A packet whose length runs past the end leaves no boundary to trust
// behind it: the cut says so and the capture starts over with its header.
TEST(Mpcap, ACorruptPacketLengthIsReportedAndTheCaptureStartsOver)
{
    TmpDir dir;
    std::string path = dir / "bad.pcap";
    mpcap_t *p = pcap_open_dead(147, 65536, 0);
    mpcap_dumper_t *d = pcap_dump_open(p, path.c_str());
    mpcap_pkthdr h{1, 0, 0xfffff, 0xfffff};
    ASSERT_EQ(pcap_dump(d, &h, (const uint8_t *)std::string(0xfffff, 'y').data()), 0xfffff);
    pcap_dump_flush(d);
    // Cut the packet short behind the stream's back: its header now claims
    // more than the file holds.
    ASSERT_EQ(truncate(path.c_str(), 24 + 16 + 10), 0);
    LogCapture cap;
    EXPECT_EQ(pcap_dump_set_fsize(d, 50), -1);
    EXPECT_TRUE(cap.has("file error offset=24 fsize=50"));
    EXPECT_EQ(read_file(path), std::string((const char *)p->header, 24));
    dump(d, 2, "next");
    pcap_dump_close(d);
    pcap_close(p);
    auto pk = packets(read_file(path), false);
    ASSERT_EQ(pk.size(), 1u);
    EXPECT_EQ(pk[0].bytes, "next");
}

TEST(Mpcap, InMemoryOperationsAreRefusedForFiles)
{
    TmpDir dir;
    mpcap_t *p = pcap_open_dead(147, 65536, 0);
    mpcap_dumper_t *d = pcap_dump_open(p, (dir / "m").c_str());
    EXPECT_EQ(pcap_dump_reset(d), -1);
    EXPECT_EQ(pcap_dump_sync(d), -1);
    pcap_dump_close(d);
    pcap_close(p);
}

} // namespace
