// Whole-file operations on real files.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "file_test_util.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_file_util.h"
#include "libpal/os/os_stat.h"
#include "libpal/string/path.h"
#include "libpal/os/os_time.h"
#include "support/log_capture.h"

namespace {

struct Whole : ::testing::Test {
    TmpDir d;
};

TEST_F(Whole, LoadAndLoadStr)
{
    write_file(d / "ten", "0123456789");
    size_t len = 0;
    void *p = os_file_load((d / "ten").c_str(), &len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
    os_free(p);

    write_file(d / "empty", "");
    char *s = os_file_load_str((d / "empty").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    os_free(s);
    p = os_file_load((d / "empty").c_str(), &len);
    ASSERT_NE(p, nullptr) << "an empty file loads";
    EXPECT_EQ(len, 0u);
    os_free(p);

    const std::string big(10000, 'b');
    write_file(d / "big", big + std::string("\0tail", 5));
    p = os_file_load((d / "big").c_str(), &len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, 10005u);
    os_free(p);
    EXPECT_EQ(os_file_load((d / "missing").c_str(), &len), nullptr);
}

// A read error is not the end of the file: reporting the bytes before it as
// the whole file would hand out a cut copy.
TEST_F(Whole, LoadAndCopyFailOnAReadError)
{
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    size_t len = 77;
    EXPECT_EQ(os_file_load((d / "dir").c_str(), &len), nullptr);
    EXPECT_EQ(os_file_load_str((d / "dir").c_str()), nullptr);
    EXPECT_EQ(os_file_cat((d / "dir").c_str()), nullptr);
    EXPECT_EQ(os_file_copy((d / "dir").c_str(), (d / "copy").c_str()), -1);
}

TEST_F(Whole, CatStopsEachChunkAtANul)
{
    write_file(d / "t5000", std::string(5000, 't'));
    char *s = os_file_cat((d / "t5000").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strlen(s), 5000u);
    os_free(s);

    write_file(d / "nul", std::string("0123456789") + std::string(1, '\0') + "lost");
    s = os_file_cat((d / "nul").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "0123456789");
    os_free(s);
    write_file(d / "empty", "");
    s = os_file_cat((d / "empty").c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    os_free(s);
}

TEST_F(Whole, SaveCreatesParents)
{
    EXPECT_EQ(os_file_save_str((d / "a/b/text").c_str(), "hello"), 0);
    EXPECT_EQ(read_file(d / "a/b/text"), "hello");
    EXPECT_EQ(os_file_save_str((d / "a/b/text").c_str(), "hi"), 0);
    EXPECT_EQ(read_file(d / "a/b/text"), "hi") << "truncated";
    EXPECT_EQ(os_file_save((d / "c/bin").c_str(), "a\0b", 3), 0);
    EXPECT_EQ(read_file(d / "c/bin"), std::string("a\0b", 3));
    ASSERT_EQ(mkdir((d / "isdir").c_str(), 0755), 0);
    EXPECT_EQ(os_file_save_str((d / "isdir").c_str(), "x"), -1);
}

TEST_F(Whole, SaveReportsAFullDevice)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(os_file_save_str("/dev/full", "buffered bytes that cannot be flushed"), -1);
}

TEST_F(Whole, CopyIntoADirectoryAndOver)
{
    write_file(d / "f.txt", std::string(9000, 'c'));
    EXPECT_EQ(os_file_copy((d / "f.txt").c_str(), (d / "new/dir/").c_str()), 0);
    EXPECT_EQ(read_file(d / "new/dir/f.txt"), std::string(9000, 'c'));
    write_file(d / "g", "longer old contents");
    EXPECT_EQ(os_file_copy((d / "f.txt").c_str(), (d / "g").c_str()), 0);
    EXPECT_EQ(read_file(d / "g").size(), 9000u);
    EXPECT_EQ(os_file_copy((d / "missing").c_str(), (d / "x").c_str()), -1);
    EXPECT_FALSE(exists(d / "x"));
}

// "wb+" on the source itself would empty it before the copy reads it.
TEST_F(Whole, CopyOntoItselfKeepsTheFile)
{
    write_file(d / "self", "precious");
    ASSERT_EQ(link((d / "self").c_str(), (d / "hard").c_str()), 0);
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../self", (d / "sub/self").c_str()), 0);
    for (const std::string &dst : {d / "self", d / "hard", d / "sub/", d / "./self"}) {
        errno = 0;
        EXPECT_EQ(os_file_copy((d / "self").c_str(), dst.c_str()), -1) << dst;
        EXPECT_EQ(errno, EINVAL) << dst;
        EXPECT_EQ(read_file(d / "self"), "precious") << dst;
    }
}

TEST_F(Whole, IsFileAndTouch)
{
    write_file(d / "f", "keep");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (d / "f").c_str(), old, 0), 0);
    EXPECT_EQ(os_is_file((d / "f").c_str()), 1);
    EXPECT_EQ(os_is_file(d.path().c_str()), 0);
    EXPECT_EQ(os_is_file((d / "none").c_str()), -1);

    EXPECT_EQ(os_file_touch((d / "f").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((d / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "an existing file is left as it is";
    errno = 0;
    EXPECT_EQ(os_file_touch(d.path().c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(os_file_touch((d / "n1/n2/new").c_str()), 0);
    EXPECT_EQ(os_is_file((d / "n1/n2/new").c_str()), 1);

    os_timespec now;
    os_time_now(&now);
    EXPECT_EQ(os_file_touch_times((d / "f").c_str()), 0);
    ASSERT_EQ(stat((d / "f").c_str(), &st), 0);
    EXPECT_GE(st.st_mtim.tv_sec, now.sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(read_file(d / "f"), "keep");
    EXPECT_EQ(os_file_touch_times((d / "none").c_str()), -1);
}

TEST_F(Whole, SpaceCheckKeepsTheLength)
{
    write_file(d / "s", std::string(100, 's'));
    EXPECT_EQ(os_file_save_space_check((d / "s").c_str(), 50), 0);
    EXPECT_EQ(read_file(d / "s").size(), 100u);
    EXPECT_EQ(os_file_save_space_check((d / "s").c_str(), 1 << 30), 0);
    EXPECT_EQ(read_file(d / "s").size(), 100u);
    EXPECT_EQ(os_file_save_space_check((d / "new").c_str(), 4096), 0);
    EXPECT_TRUE(exists(d / "new"));
    EXPECT_EQ(read_file(d / "new").size(), 0u);
    EXPECT_EQ(os_file_save_space_check((d / "s").c_str(), UINT64_MAX), -1);

    // A size the process may not write fails (checked in a child: the limit
    // sends SIGXFSZ, ignored there).
    const std::string path = d / "s";
    EXPECT_EQ(in_child([&] {
                  signal(SIGXFSZ, SIG_IGN);
                  struct rlimit rl = {1000, 1000};
                  setrlimit(RLIMIT_FSIZE, &rl);
                  return os_file_save_space_check(path.c_str(), 5000) == -1 ? 0 : 1;
              }),
              0);
}

// When the length cannot be put back the file stays enlarged: that is no
// success, and the caller must hear of it.
TEST_F(Whole, SpaceCheckReportsALengthNotPutBack)
{
    write_file(d / "s", std::string(100, 's'));
    LogCapture log;
    g_fail_ftruncate_shrink = true;
    const int r = os_file_save_space_check((d / "s").c_str(), 4096);
    g_fail_ftruncate_shrink = false;
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(log.has("ftruncate error:"));
}

TEST_F(Whole, SpaceMessage)
{
    struct statvfs vs;
    ASSERT_EQ(statvfs(d.path().c_str(), &vs), 0);
    const uint64_t free_bytes = (uint64_t)vs.f_bfree * vs.f_frsize;
    char msg[PL_MAX_PATH] = "untouched";
    EXPECT_EQ(os_file_space_msg((d / "f").c_str(), nullptr, 1, msg), 0);
    EXPECT_STREQ(msg, "untouched");
    const uint64_t need = free_bytes * 2 + (1ull << 30);
    EXPECT_EQ(os_file_space_msg((d / "f").c_str(), nullptr, need, msg), 1);
    char need_txt[32];
    str_size_text(need, 0, need_txt, sizeof need_txt);
    const std::string m = msg;
    EXPECT_EQ(m.rfind(d.path() + "/ free=[", 0), 0u) << m;
    EXPECT_NE(m.find("]  need=[" + std::string(need_txt) + "] not enough space"), std::string::npos) << m;
    EXPECT_EQ(os_file_space_msg("/nonexistent/dir/f", nullptr, 1, msg), -1);
}

TEST_F(Whole, ByteOrderMark)
{
    FILE *fp = fopen((d / "bom").c_str(), "w+b");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(os_file_write_bom(fp), 1u);
    fputs("text", fp);
    rewind(fp);
    EXPECT_EQ(os_file_skip_bom(fp), 0);
    EXPECT_EQ(ftell(fp), 3);
    fclose(fp);

    write_file(d / "plain", "plain");
    fp = fopen((d / "plain").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(os_file_skip_bom(fp), 0);
    EXPECT_EQ(ftell(fp), 0);
    fclose(fp);
}

} // namespace
