// Names opened below a directory descriptor: never through a symbolic link,
// never above the directory; the kernel's openat2 and the part-by-part walk
// answer alike.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "libpal/os/os_beneath.h"
#include "support/tmp_dir.h"

namespace {

class OsBeneath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        os_beneath_force_walk(GetParam());
        top = tmp.path();
        ASSERT_EQ(mkdir((top + "/in").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/in/d").c_str(), 0755), 0);
        write_file(top + "/in/d/f", "inside");
        ASSERT_EQ(mkdir((top + "/out").c_str(), 0700), 0);
        write_file(top + "/out/f", "outside");
        ASSERT_EQ(symlink("../out", (top + "/in/l").c_str()), 0);
        ASSERT_EQ(symlink(top.c_str(), (top + "/in/abs").c_str()), 0);
        ASSERT_EQ(symlink("d/f", (top + "/in/lf").c_str()), 0);
        dir = open((top + "/in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
    }
    void TearDown() override
    {
        if (dir >= 0)
            close(dir);
        os_beneath_force_walk(0);
    }
    // open of rel below "in": the descriptor's contents, or "errno N".
    std::string open_read(const std::string &rel, int flags = O_RDONLY)
    {
        errno = 0;
        const int fd = os_open_beneath(dir, rel.c_str(), rel.size(), flags, 0);
        if (fd < 0)
            return "errno " + std::to_string(errno);
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        return n < 0 ? "read failed" : std::string(buf, static_cast<size_t>(n));
    }
    TmpDir tmp;
    std::string top;
    int dir = -1;
};

TEST_P(OsBeneath, NamesBelowTheDirectoryOpen)
{
    EXPECT_EQ(open_read("d/f"), "inside");
    // Only the first len bytes count.
    const std::string longer = "d/f/ignored";
    const int fd = os_open_beneath(dir, longer.c_str(), 3, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    close(fd);
    // The empty name is the directory itself.
    const int self = os_open_beneath(dir, "", 0, O_PATH | O_DIRECTORY, 0);
    ASSERT_GE(self, 0);
    struct stat a, b;
    ASSERT_EQ(fstat(self, &a), 0);
    ASSERT_EQ(stat((top + "/in").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    close(self);
    // O_CREAT makes the name in the directory it resolved.
    const int nf = os_open_beneath(dir, "d/new", 5, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(nf, 0);
    close(nf);
    struct stat st;
    ASSERT_EQ(stat((top + "/in/d/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A mode with its type bits (as FUSE's create sends it) is taken as
    // open(2) takes it.
    const int typed = os_open_beneath(dir, "d/typed", 7, O_WRONLY | O_CREAT | O_EXCL, S_IFREG | 0640);
    ASSERT_GE(typed, 0) << strerror(errno);
    close(typed);
    ASSERT_EQ(stat((top + "/in/d/typed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(OsBeneath, ALinkInAnyPlaceIsRefused)
{
    const std::string eloop = "errno " + std::to_string(ELOOP);
    for (const char *rel : {"l/f", "abs/out/f", "lf", "l"})
        EXPECT_EQ(open_read(rel), eloop) << rel;
    EXPECT_EQ(open_read("l", O_RDONLY | O_DIRECTORY), eloop);
    EXPECT_EQ(open_read("l", O_PATH | O_DIRECTORY), eloop);
    // Creating through a link, inner or last, makes nothing outside.
    for (const char *rel : {"l/new", "lf"}) {
        errno = 0;
        EXPECT_LT(os_open_beneath(dir, rel, strlen(rel), O_WRONLY | O_CREAT | O_TRUNC, 0644), 0) << rel;
        EXPECT_EQ(errno, ELOOP) << rel;
    }
    EXPECT_FALSE(exists(top + "/out/new"));
    EXPECT_EQ(read_file(top + "/in/d/f"), "inside");
    // O_PATH takes a last link as the link itself; an inner one stays refused.
    const int fd = os_open_beneath(dir, "lf", 2, O_PATH, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    close(fd);
    errno = 0;
    EXPECT_LT(os_open_beneath(dir, "l/f", 3, O_PATH, 0), 0);
    EXPECT_EQ(errno, ELOOP);
}

TEST_P(OsBeneath, ErrorsOfThePartsAreTheKernels)
{
    struct {
        const char *rel;
        int eno;
    } rows[] = {
        {"missing/f", ENOENT},
        {"d/missing", ENOENT},
        {"d/f/under", ENOTDIR},
    };
    for (auto &r : rows)
        EXPECT_EQ(open_read(r.rel), "errno " + std::to_string(r.eno)) << r.rel;
    const std::string long_part = "d/" + std::string(NAME_MAX + 1, 'n');
    EXPECT_EQ(open_read(long_part), "errno " + std::to_string(ENAMETOOLONG));
}

// A name longer than the kernel takes in one call is walked part by part,
// in both modes; its parts stay below the directory.
TEST_P(OsBeneath, NamesLongerThanAPathOpen)
{
    const std::string part(200, 'p');
    std::string rel;
    int cur = dup(dir);
    ASSERT_GE(cur, 0);
    while (rel.size() < PATH_MAX + 200) {
        ASSERT_EQ(mkdirat(cur, part.c_str(), 0755), 0);
        const int next = openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(cur);
        ASSERT_GE(next, 0);
        cur = next;
        rel += part + "/";
    }
    const int made = openat(cur, "deep", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(made, 0);
    ASSERT_EQ(write(made, "deep", 4), 4);
    close(made);
    close(cur);
    rel += "deep";
    EXPECT_EQ(open_read(rel), "deep");
    // A link at the top of such a name is refused as well.
    const std::string via_link = "l/" + rel;
    EXPECT_EQ(open_read(via_link), "errno " + std::to_string(ELOOP));
}

INSTANTIATE_TEST_SUITE_P(Modes, OsBeneath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Walk" : "Openat2"; });

} // namespace
