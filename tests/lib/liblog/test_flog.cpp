// flog: the self-truncating text log with its own lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "liblog/flog.h"
#include "support/re_match.h"
#include "support/text.h"
#include "support/tmp_dir.h"

namespace {

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Flog, TimePrefixAndPlainWrites)
{
    TmpDir tmp;
    const std::string path = tmp / "login.log";
    write_file(path, "from before\n");
    flog_conf_t conf = {0, FLOG_F_TIME};
    flog_t *f = flog_open(path.c_str(), &conf);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(flog_printf(f, "\twarn\t%s\tlogin\tlogin failed form %s\n", "bob", "10.0.0.1"), 0);
    EXPECT_EQ(flog_get_result(f), 0);
    EXPECT_EQ(flog_write_raw(f, "raw\n", 4), 0);
    EXPECT_EQ(flog_close(f), 0);

    std::vector<std::string> got = lines_of(read_file(path));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "from before\n");
    EXPECT_TRUE(re_match(got[1], "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                 "\twarn\tbob\tlogin\tlogin failed form 10.0.0.1\n"))
        << got[1];
    EXPECT_EQ(got[2], "raw\n");
}

TEST(Flog, LimitKeepsWholeNewerLines)
{
    TmpDir tmp;
    const std::string path = tmp / "small.log";
    flog_conf_t conf = {1000, 0};
    flog_t *f = flog_open(path.c_str(), &conf);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(flog_printf(f, "entry %d %.*s\n", i, i % 40, "----------------------------------------"), 0);
        ASSERT_LT(size_of(path), 1000 + 60) << "after entry " << i;
    }
    flog_close(f);
    std::vector<std::string> got = lines_of(read_file(path));
    ASSERT_FALSE(got.empty());
    for (const std::string &l : got)
        EXPECT_TRUE(re_match(l, "entry [0-9]+ -*\n")) << l;
    EXPECT_EQ(got.back().rfind("entry 499 ", 0), 0u);
}

TEST(Flog, LongTextsAreCut)
{
    TmpDir tmp;
    const std::string path = tmp / "cut.log";
    flog_t *f = flog_open(path.c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    std::string big(10000, 'b');
    EXPECT_EQ(flog_printf(f, "%s", big.c_str()), 0);
    flog_close(f);
    EXPECT_EQ(read_file(path), std::string(FLOG_PRINTF_SIZE - 1, 'b'));
}

TEST(Flog, NullAndUnopenable)
{
    TmpDir tmp;
    EXPECT_EQ(flog_write(nullptr, "x", 1), -1);
    EXPECT_EQ(flog_write_raw(nullptr, "x", 1), -1);
    EXPECT_EQ(flog_printf(nullptr, "x"), -1);
    EXPECT_EQ(flog_get_result(nullptr), -1);
    EXPECT_EQ(flog_close(nullptr), -1);
    EXPECT_EQ(flog_open(nullptr, nullptr), nullptr);
    EXPECT_EQ(flog_open(tmp.path().c_str(), nullptr), nullptr); // a directory
    // No directories are made for it.
    EXPECT_EQ(flog_open((tmp / "none/x.log").c_str(), nullptr), nullptr);
    EXPECT_FALSE(exists(tmp / "none"));
}

TEST(Flog, NewFileIsPrivateWhateverTheMask)
{
    TmpDir tmp;
    mode_t old = umask(0);
    flog_t *f = flog_open((tmp / "p.log").c_str(), nullptr);
    umask(old);
    ASSERT_NE(f, nullptr);
    flog_close(f);
    struct stat st;
    ASSERT_EQ(stat((tmp / "p.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file is written by a name the program was given: a link planted at
// the name is refused (said once on standard error), and one planted in
// place of the open file is never opened by the size cut, which works on
// the file open.
TEST(Flog, PlantedLinksAreNeverWrittenThrough)
{
    TmpDir tmp;
    const std::string target = tmp / "precious", path = tmp / "login.log";
    write_file(target, "precious\n");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(flog_open(path.c_str(), nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "log file [" + path + "] refused: a symbolic link\n"), 1u) << err;

    ASSERT_EQ(unlink(path.c_str()), 0);
    flog_conf_t conf = {1000, 0};
    flog_t *f = flog_open(path.c_str(), &conf);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(flog_printf(f, "first\n"), 0);
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(flog_printf(f, "entry %d ----------------------------------------\n", i), 0);
    flog_close(f);
    EXPECT_EQ(read_file(target), "precious\n");
    const std::string kept = read_file(path + ".1");
    EXPECT_LT(kept.size(), 1000u);
    EXPECT_NE(kept.find("entry 99 "), std::string::npos) << kept;
}

// The time prefix and the text of one write stay together.
TEST(Flog, WritersOfSeveralThreadsNeverInterleave)
{
    TmpDir tmp;
    const std::string path = tmp / "mt.log";
    flog_conf_t conf = {0, FLOG_F_TIME};
    flog_t *f = flog_open(path.c_str(), &conf);
    ASSERT_NE(f, nullptr);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([f, t] {
            for (int i = 0; i < 200; i++)
                flog_printf(f, "thread %d line %d\n", t, i);
        });
    for (auto &t : ts)
        t.join();
    flog_close(f);
    std::vector<std::string> got = lines_of(read_file(path));
    EXPECT_EQ(got.size(), 800u);
    const ere line("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} thread [0-3] line [0-9]+\n");
    for (const std::string &l : got)
        ASSERT_TRUE(line.match(l)) << l;
}

TEST(Flog, DeletedFileIsWrittenAgainAfterAnError)
{
    // A file that cannot be opened any more makes writes fail; once it can,
    // the next write opens it again.
    TmpDir tmp;
    const std::string dir = tmp / "d";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string path = dir + "/x.log";
    flog_t *f = flog_open(path.c_str(), nullptr);
    ASSERT_NE(f, nullptr);
    fclose(f->fp);
    f->fp = nullptr; // as after a failed reopening
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    EXPECT_EQ(flog_printf(f, "lost\n"), -1);
    EXPECT_EQ(flog_get_result(f), -1);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(flog_printf(f, "back\n"), 0);
    flog_close(f);
    EXPECT_EQ(read_file(path), "back\n");
}

} // namespace
