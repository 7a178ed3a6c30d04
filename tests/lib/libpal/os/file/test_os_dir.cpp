// Directory iteration on real directories.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "libpal/os/os_dir.h"
#include "support/needs_root.h"

namespace {

std::vector<std::string> read_all(os_dir *d)
{
    std::vector<std::string> names;
    while (pl_dir_entry *e = os_dir_read(d))
        names.push_back(e->name);
    return names;
}

struct Dir : ::testing::Test {
    TmpDir tmp;
    os_dir *d = nullptr;
    void TearDown() override { os_dir_close(d); }
};

TEST_F(Dir, PatternFiltersWhileThePositionCountsEveryEntry)
{
    for (const char *n : {"a.log", "b.txt", "c.dat", "d.log", "e.bin"})
        write_file(tmp / n, n);
    d = os_dir_open(tmp.path().c_str(), "*.log|*.txt", 1);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names = read_all(d);
    EXPECT_EQ(errno, 0) << "a plain end";
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"a.log", "b.txt", "d.log"}));
    EXPECT_EQ(os_dir_tell(d), 7u) << "five files, \".\" and \"..\"";
    EXPECT_EQ(std::string(os_dir_path(d)), tmp.path());
}

TEST_F(Dir, SeekBackAndForward)
{
    for (int i = 0; i < 6; i++)
        write_file(tmp / ("f" + std::to_string(i)), "x");
    d = os_dir_open_path(tmp.path().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> first;
    for (int i = 0; i < 5; i++) {
        pl_dir_entry *e = os_dir_read(d);
        ASSERT_NE(e, nullptr);
        first.push_back(e->name);
    }
    EXPECT_EQ(os_dir_tell(d), 5u);
    ASSERT_EQ(os_dir_seek(d, 0), 0);
    pl_dir_entry *e = os_dir_read(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, first[0]);
    EXPECT_EQ(os_dir_tell(d), 1u);

    ASSERT_EQ(os_dir_seek(d, 3), 0);
    e = os_dir_read(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, first[3]);
    EXPECT_EQ(os_dir_seek(d, 4), 0) << "the same position";
    EXPECT_EQ(os_dir_tell(d), 4u);

    ASSERT_EQ(os_dir_seek(d, 100), 0);
    EXPECT_EQ(os_dir_tell(d), 100u);
    EXPECT_EQ(os_dir_read(d), nullptr);
    EXPECT_EQ(errno, 0);
}

TEST_F(Dir, KindsLinksSparseFilesAndAttributes)
{
    ASSERT_EQ(mkdir((tmp / "sub").c_str(), 0755), 0);
    write_file(tmp / "file", "12345");
    ASSERT_EQ(symlink("sub", (tmp / "dirlink").c_str()), 0);
    ASSERT_EQ(symlink("missing", (tmp / "dangling").c_str()), 0);
    int fd = open((tmp / "sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "end", 3, 10 << 20), 3);
    close(fd);
    const bool have_xattr = setxattr((tmp / "file").c_str(), "user.k", "vv", 2, 0) == 0 ||
                            setxattr((tmp / "file").c_str(), "trusted.k", "vv", 2, 0) == 0;

    d = os_dir_open(tmp.path().c_str(), nullptr, OS_DIR_LINK_FULL | OS_DIR_XATTR);
    ASSERT_NE(d, nullptr);
    int seen = 0;
    while (pl_dir_entry *e = os_dir_read(d)) {
        const std::string n = e->name;
        if (n == "sub") {
            EXPECT_EQ(e->st.kind, (uint32_t)PL_KIND_DIR);
            EXPECT_TRUE(S_ISDIR(e->st.mode));
        } else if (n == "file") {
            EXPECT_EQ(e->st.kind, (uint32_t)PL_KIND_FILE);
            EXPECT_EQ(e->st.size, 5u);
            if (have_xattr) {
                ASSERT_NE(e->xattr, nullptr);
                EXPECT_NE(strstr(e->xattr, "k\tX\t2\n"), nullptr) << e->xattr;
            }
        } else if (n == "dirlink") {
            EXPECT_EQ(e->st.kind, (uint32_t)(PL_KIND_DIR | PL_KIND_LINK));
            EXPECT_EQ(std::string(e->link), tmp / "sub");
            EXPECT_TRUE(S_ISLNK(e->st.mode)) << "the status is the link's own";
        } else if (n == "dangling") {
            EXPECT_EQ(e->st.kind, (uint32_t)(PL_KIND_FILE | PL_KIND_LINK));
            EXPECT_EQ(std::string(e->link), tmp / "missing");
        } else if (n == "sparse") {
            EXPECT_EQ(e->st.kind, (uint32_t)(PL_KIND_FILE | PL_KIND_SPARSE));
        } else {
            continue;
        }
        seen++;
    }
    EXPECT_EQ(seen, 5);
}

TEST_F(Dir, RawLinkTargetsAndALinkedDirectory)
{
    ASSERT_EQ(mkdir((tmp / "real").c_str(), 0755), 0);
    write_file(tmp / "real/inner", "");
    ASSERT_EQ(symlink("inner", (tmp / "real/l").c_str()), 0);
    ASSERT_EQ(symlink("real", (tmp / "via").c_str()), 0);
    d = os_dir_open2((tmp / "via").c_str(), "l");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(os_dir_path(d)), tmp / "real") << "the link is resolved";
    pl_dir_entry *e = os_dir_read(d);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->link, "inner");
    EXPECT_EQ(os_dir_read(d), nullptr);

    EXPECT_EQ(os_dir_open((tmp / "missing").c_str(), nullptr, 1), nullptr);
    write_file(tmp / "plain", "");
    EXPECT_EQ(os_dir_open((tmp / "plain").c_str(), nullptr, 1), nullptr);
}

TEST_F(Dir, AMountPointIsShownAsALink)
{
    ZV_SKIP_UNLESS_ROOT("mounting a tmpfs");
    ASSERT_EQ(mkdir((tmp / "mnt").c_str(), 0755), 0);
    if (mount("zvtest", (tmp / "mnt").c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    d = os_dir_open_path(tmp.path().c_str());
    ASSERT_NE(d, nullptr);
    bool found = false;
    while (pl_dir_entry *e = os_dir_read(d)) {
        if (strcmp(e->name, "mnt") == 0) {
            found = true;
            EXPECT_EQ(e->st.kind, (uint32_t)(PL_KIND_DIR | PL_KIND_LINK));
            EXPECT_STREQ(e->link, ".");
        }
    }
    os_dir_close(d);
    d = nullptr;
    umount2((tmp / "mnt").c_str(), MNT_DETACH);
    EXPECT_TRUE(found);
}

TEST_F(Dir, KeepNewestRemovesTheNamesThatSortFirst)
{
    for (const char *n : {"log-2024-01.log", "log-2024-03.log", "log-2023-12.log", "log-2024-02.log",
                          "log-2024-04.log", "keep.txt"})
        write_file(tmp / n, "x");
    EXPECT_EQ(os_dir_keep_newest(tmp.path().c_str(), "*.log", 3), 0);
    EXPECT_FALSE(exists(tmp / "log-2023-12.log"));
    EXPECT_FALSE(exists(tmp / "log-2024-01.log"));
    for (const char *n : {"log-2024-02.log", "log-2024-03.log", "log-2024-04.log", "keep.txt"})
        EXPECT_TRUE(exists(tmp / n)) << n;
    EXPECT_EQ(os_dir_keep_newest((tmp / "missing").c_str(), "*", 1), -1);
    EXPECT_EQ(os_dir_keep_newest(tmp.path().c_str(), nullptr, 0), 0);
    EXPECT_TRUE(exists(tmp.path())) << "\".\" and \"..\" are never removed";
}

} // namespace
