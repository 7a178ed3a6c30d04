// Which configuration files a program running as root reads and rewrites:
// the status records alone, then real files (another owner, modes, links,
// a directory, a FIFO) read and written through the descriptor checks.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "libpal/libpal.h"
#include "libpal/os/os_conf_trust.h"
#include "libpal/string/path.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

// Neither root nor the user the tests run as.
uid_t other_uid()
{
    return geteuid() == 65534 ? 65533 : 65534;
}

struct stat status(mode_t mode, uid_t uid)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_mode = mode;
    st.st_uid = uid;
    st.st_nlink = 1;
    return st;
}

// A file of the test's own with the mode (the creation mask not applied).
void own_file(const std::string &path, mode_t mode, const std::string &text = "[s]\nk=v\n")
{
    write_file(path, text);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

class ConfTrust : public ::testing::Test {
protected:
    void SetUp() override { pl_init(); }
    std::string p(const std::string &name) const { return tmp_ / name; }
    TmpDir tmp_;
};

} // namespace

TEST_F(ConfTrust, StatusRecords)
{
    const uid_t me = geteuid(), other = other_uid();
    const std::string owned = "file owned by uid " + std::to_string(other) + ", neither root nor the effective user";
    const struct {
        const char *what;
        struct stat st;
        const char *why;  // nullptr: trusted
    } cases[] = {
        {"root's 0644", status(S_IFREG | 0644, 0), nullptr},
        {"the effective user's 0600", status(S_IFREG | 0600, me), nullptr},
        {"root's 0444", status(S_IFREG | 0444, 0), nullptr},
        {"another user's 0644", status(S_IFREG | 0644, other), owned.c_str()},
        {"another user's 0600", status(S_IFREG | 0600, other), owned.c_str()},
        {"group-writable", status(S_IFREG | 0664, 0), "writable by group or others (mode 0664)"},
        {"writable by others", status(S_IFREG | 0646, 0), "writable by group or others (mode 0646)"},
        {"sticky and writable by all", status(S_IFREG | 01666, 0), "writable by group or others (mode 1666)"},
        {"a directory", status(S_IFDIR | 0755, 0), "not a regular file"},
        {"a FIFO", status(S_IFIFO | 0644, 0), "not a regular file"},
        {"a character device", status(S_IFCHR | 0644, 0), "not a regular file"},
        {"a symbolic link", status(S_IFLNK | 0777, 0), "not a regular file"},
    };
    for (const auto &c : cases) {
        char why[256] = "unchanged";
        const int rc = os_conf_stat_check(&c.st, why, sizeof why);
        if (!c.why) {
            EXPECT_EQ(rc, 0) << c.what << ": " << why;
        } else {
            EXPECT_EQ(rc, -1) << c.what;
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.what << ": " << why;
        }
    }
}

// Files on disk, read: the verdict of os_conf_open and os_conf_check, and the
// reason. Rows that give a file to another user need root.
TEST_F(ConfTrust, ReadingRealFiles)
{
    const bool root = geteuid() == 0;
    // The links reach files of their own: each file is warned about once.
    own_file(p("good"), 0644);
    own_file(p("other_w"), 0646);
    own_file(p("foreign"), 0644);
    if (root) {
        ASSERT_EQ(chown(p("foreign").c_str(), other_uid(), other_uid()), 0);
    }
    const struct {
        const char *name;
        std::function<int()> make;  // 0 when made
        bool needs_root;
        int want;         // os_conf_check: 1 trusted, 0 absent, -1 refused
        const char *why;  // part of the reason
    } cases[] = {
        {"good", [&] { return 0; }, false, 1, ""},
        {"own 0600", [&] { own_file(p("own 0600"), 0600); return 0; }, false, 1, ""},
        {"root's 0644", [&] { own_file(p("root's 0644"), 0644); return chown(p("root's 0644").c_str(), 0, 0); }, true,
         1, ""},
        {"group-writable", [&] { own_file(p("group-writable"), 0660); return 0; }, false, -1,
         "writable by group or others (mode 0660)"},
        {"other_w", [&] { return 0; }, false, -1, "writable by group or others (mode 0646)"},
        {"foreign", [&] { return 0; }, true, -1, "file owned by uid 65534, neither root nor the effective user"},
        {"link to other_w",
         [&] {
             own_file(p("other_w2"), 0646);
             return symlink(p("other_w2").c_str(), p("link to other_w").c_str());
         },
         false, -1,
         "writable by group or others (mode 0646)"},
        {"link to foreign",
         [&] {
             own_file(p("foreign2"), 0644);
             return chown(p("foreign2").c_str(), other_uid(), other_uid()) ||
                    symlink(p("foreign2").c_str(), p("link to foreign").c_str());
         },
         true, -1,
         "file owned by uid 65534"},
        {"link to good", [&] { return symlink(p("good").c_str(), p("link to good").c_str()); }, false, 1, ""},
        {"foreign link to good",
         [&] {
             return symlink(p("good").c_str(), p("foreign link to good").c_str()) ||
                    lchown(p("foreign link to good").c_str(), other_uid(), other_uid());
         },
         true, -1, "a symbolic link owned by uid 65534"},
        {"a directory", [&] { return mkdir(p("a directory").c_str(), 0755); }, false, -1, "not a regular file"},
        {"a FIFO", [&] { return mkfifo(p("a FIFO").c_str(), 0644); }, false, -1, "not a regular file"},
        {"link to a FIFO",
         [&] { return mkfifo(p("FIFO2").c_str(), 0644) || symlink(p("FIFO2").c_str(), p("link to a FIFO").c_str()); },
         false, -1,
         "not a regular file"},
        {"absent", [&] { return 0; }, false, 0, ""},
        {"dangling link", [&] { return symlink(p("absent").c_str(), p("dangling link").c_str()); }, false, 0, ""},
    };
    for (const auto &c : cases) {
        if (c.needs_root && !root)
            continue;
        ASSERT_EQ(c.make(), 0) << c.name << ": " << strerror(errno);
        const std::string path = p(c.name);
        char why[256] = "unchanged";
        const int fd = os_conf_open(path.c_str(), why, sizeof why);
        if (c.want == 1) {
            EXPECT_GE(fd, 0) << c.name << ": " << why;
            EXPECT_STREQ(why, "") << c.name;
            char buf[16] = "";
            EXPECT_EQ(read(fd, buf, 3), 3) << c.name;
            EXPECT_STREQ(buf, "[s]") << c.name;
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
            close(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.name << ": " << why;
            if (c.want == 0) {
                EXPECT_STREQ(why, "") << c.name;
            }
        }
        LogCapture cap;
        EXPECT_EQ(os_conf_check(path.c_str()), c.want) << c.name;
        const std::string warning = "configuration file [" + path + "] not used: " + c.why;
        EXPECT_EQ(cap.count(warning), c.want < 0 ? 1u : 0u) << c.name << "\n" << cap.text();
    }
}

// The directories on the way count too: a file below a directory others may
// write to (not sticky), or reached through another user's link, is not
// read, warned about once and naming what is not trusted; an absent name
// there is absent, without a warning; nothing is written or created there.
// A sticky directory of root's (as /tmp) is trusted.
TEST_F(ConfTrust, DirectoriesOnTheWayCount)
{
    const bool root = geteuid() == 0;
    const std::string ww = p("ww"), sticky = p("sticky");
    for (const std::string &d : {ww, sticky})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(chmod(ww.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    own_file(ww + "/zv_client.ini", 0644);
    own_file(sticky + "/zv_client.ini", 0644);
    own_file(p("good.ini"), 0644);
    const std::string their_link = sticky + "/their_dir";
    if (root) {
        ASSERT_EQ(symlink(tmp_.path().c_str(), their_link.c_str()), 0);
        ASSERT_EQ(lchown(their_link.c_str(), other_uid(), other_uid()), 0);
    }
    const std::string ww_why = "directory [" + ww + "] writable by group or others, not sticky (mode 0777)";
    const struct {
        std::string path;
        bool needs_root;
        int want;         // os_conf_check: 1 trusted, 0 absent, -1 refused
        std::string why;  // the reason, whole
    } cases[] = {
        {ww + "/zv_client.ini", false, -1, ww_why},
        {ww + "/absent.ini", false, 0, ""},
        {sticky + "/zv_client.ini", false, 1, ""},
        {their_link + "/good.ini", true, -1,
         "symbolic link [" + their_link + "] owned by uid " + std::to_string(other_uid()) +
             ", neither root nor the effective user"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.needs_root && !root)
            continue;
        char why[PL_MAX_PATH] = "unchanged";
        const int fd = os_conf_open(c.path.c_str(), why, sizeof why);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(fd >= 0, c.want == 1);
        EXPECT_EQ(std::string(why), c.why);
        LogCapture cap;
        EXPECT_EQ(os_conf_check(c.path.c_str()), c.want);
        EXPECT_EQ(cap.count("configuration file [" + c.path + "] not used: " + c.why + "\n"), c.want < 0 ? 1u : 0u)
            << cap.text();
    }
    char why[PL_MAX_PATH];
    EXPECT_EQ(os_conf_open_write((ww + "/zv_client.ini").c_str(), why, sizeof why), -1);
    EXPECT_EQ(std::string(why), ww_why);
    EXPECT_EQ(os_conf_create((ww + "/new.ini").c_str(), why, sizeof why), -1);
    EXPECT_EQ(std::string(why), ww_why);
    EXPECT_FALSE(exists(ww + "/new.ini"));
    EXPECT_EQ(read_file(ww + "/zv_client.ini"), "[s]\nk=v\n");
    const int fd = os_conf_create((sticky + "/new.ini").c_str(), why, sizeof why);
    EXPECT_GE(fd, 0) << why;
    if (fd >= 0)
        close(fd);
}

// A refused file loaded again, by the same name or another, is not warned
// about again.
TEST_F(ConfTrust, ARefusedFileIsWarnedAboutOnce)
{
    own_file(p("zv_client.ini"), 0666);
    ASSERT_EQ(symlink(p("zv_client.ini").c_str(), p("link.ini").c_str()), 0);
    LogCapture cap;
    EXPECT_EQ(os_conf_check(p("zv_client.ini").c_str()), -1);
    EXPECT_EQ(os_conf_check(p("zv_client.ini").c_str()), -1);
    EXPECT_EQ(os_conf_check(p("link.ini").c_str()), -1);
    EXPECT_EQ(os_conf_check((tmp_.path() + "/./zv_client.ini").c_str()), -1);
    os_conf_warn(p("zv_client.ini").c_str(), "again");
    EXPECT_EQ(cap.count("configuration file [" + p("zv_client.ini") + "] not used: writable by group or others"), 1u)
        << cap.text();
    EXPECT_EQ(cap.count("not used"), 1u) << cap.text();
}

// Rewriting: no symbolic link is written through, no file of more than one
// name, none that fails the reading checks; a new file is private; nothing
// is cut by the open.
TEST_F(ConfTrust, Writing)
{
    const bool root = geteuid() == 0;
    own_file(p("good"), 0644, "kept");
    own_file(p("other_w"), 0646, "kept");
    own_file(p("foreign"), 0644, "kept");
    own_file(p("hard"), 0644, "kept");
    ASSERT_EQ(link(p("hard").c_str(), p("hard2").c_str()), 0);
    ASSERT_EQ(symlink(p("good").c_str(), p("link").c_str()), 0);
    ASSERT_EQ(symlink(p("created_by_link").c_str(), p("dangling").c_str()), 0);
    if (root) {
        ASSERT_EQ(chown(p("foreign").c_str(), other_uid(), other_uid()), 0);
    }
    const struct {
        const char *name;
        bool needs_root;
        const char *why;  // nullptr: opened
    } cases[] = {
        {"good", false, nullptr},
        {"new", false, nullptr},
        {"other_w", false, "writable by group or others (mode 0646)"},
        {"foreign", true, "file owned by uid 65534"},
        {"hard", false, "it has 2 links"},
        {"link", false, "a symbolic link is not written through"},
        {"dangling", false, "a symbolic link is not written through"},
    };
    for (const auto &c : cases) {
        if (c.needs_root && !root)
            continue;
        char why[256] = "unchanged";
        const int fd = os_conf_open_write(p(c.name).c_str(), why, sizeof why);
        if (!c.why) {
            EXPECT_GE(fd, 0) << c.name << ": " << why;
            close(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.name << ": " << why;
        }
    }
    for (const char *name : {"good", "other_w", "hard"})
        EXPECT_EQ(read_file(p(name)), "kept") << name;
    struct stat st;
    ASSERT_EQ(stat(p("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0600, 0u) << std::oct << st.st_mode;
    EXPECT_FALSE(exists(p("created_by_link")));
    char why[256];
    EXPECT_EQ(os_conf_open_write("", why, sizeof why), -1);
    EXPECT_STRNE(why, "");
}
