// Names walked from "/" on descriptors: links resolved as the kernel does,
// each link and (with OS_TRUST_DIRS) each directory judged on the way, the
// directory reached handed over as a descriptor with the last name.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "libpal/os/os_trust_walk.h"
#include "support/tmp_dir.h"

namespace {

// Neither root nor the user the tests run as.
uid_t other_uid()
{
    return geteuid() == 65534 ? 65533 : 65534;
}

std::string owned_by_other(const std::string &what)
{
    return what + " owned by uid " + std::to_string(other_uid()) + ", neither root nor the effective user";
}

struct TrustWalk : ::testing::Test {
    TmpDir tmp;
    std::string t = tmp.path();
    // A directory of the test's own with the mode (the mask not applied).
    std::string dir(const std::string &rel, mode_t mode = 0755)
    {
        const std::string p = t + "/" + rel;
        EXPECT_EQ(mkdir(p.c_str(), mode), 0) << p;
        EXPECT_EQ(chmod(p.c_str(), mode), 0) << p;
        return p;
    }
    // A link at rel to target, given to the other user when asked.
    void link_at(const std::string &rel, const std::string &target, bool other = false)
    {
        const std::string p = t + "/" + rel;
        ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
        if (other) {
            ASSERT_EQ(lchown(p.c_str(), other_uid(), other_uid()), 0) << p;
        }
    }
};

struct Walked {
    int rc;
    int eno;
    os_walk w;
    Walked(const std::string &path, int flags)
    {
        errno = 0;
        rc = os_trust_walk(path.c_str(), flags, &w);
        eno = errno;
    }
    ~Walked() { os_walk_close(&w); }
};

// Where the walk ends and what it refuses, one row per kind of way.
TEST_F(TrustWalk, LinksAreResolvedAndEveryStepJudged)
{
    const bool root = geteuid() == 0;
    dir("ok");
    write_file(t + "/ok/f", "x");
    dir("ww", 0777);
    dir("gw", 0775);
    dir("sticky", 01777);
    if (root) {
        dir("theirs");
        ASSERT_EQ(chown((t + "/theirs").c_str(), other_uid(), other_uid()), 0);
        link_at("sticky/their_link", t + "/ok", true);
        link_at("sticky/their_last", t + "/ok/f", true);
    }
    link_at("rel_link", "ok");
    link_at("abs_link", t + "/ok");
    link_at("chain", "rel_link/../abs_link");
    link_at("file_link", "ok/f");
    link_at("loop", "loop");
    const struct {
        const char *name;
        std::string path;
        int flags;
        bool needs_root;
        int rc;           // 0, or -1 with eno
        int eno;
        std::string dir;  // the directory reached (rc 0)
        std::string last;
        std::string why;  // part of the reason (EPERM)
    } rows[] = {
        {"plain", t + "/ok/f", OS_TRUST_DIRS, false, 0, 0, t + "/ok", "f", ""},
        {"relative link", t + "/rel_link/f", OS_TRUST_DIRS, false, 0, 0, t + "/ok", "f", ""},
        {"absolute link", t + "/abs_link/f", OS_TRUST_DIRS, false, 0, 0, t + "/ok", "f", ""},
        {"link through a link and ..", t + "/chain/f", OS_TRUST_DIRS, false, 0, 0, t + "/ok", "f", ""},
        {"..", t + "/ok/../ok/./f", OS_TRUST_DIRS, false, 0, 0, t + "/ok", "f", ""},
        {"last link kept", t + "/file_link", OS_TRUST_DIRS, false, 0, 0, t, "file_link", ""},
        {"last link followed", t + "/file_link", OS_TRUST_DIRS | OS_TRUST_FOLLOW, false, 0, 0, t + "/ok", "f", ""},
        {"absent last name followed", t + "/ok/none", OS_TRUST_DIRS | OS_TRUST_FOLLOW, false, 0, 0, t + "/ok",
         "none", ""},
        {"whole", t + "/abs_link", OS_TRUST_DIRS | OS_TRUST_WHOLE, false, 0, 0, t + "/ok", "", ""},
        {"sticky world-writable", t + "/sticky/f", OS_TRUST_DIRS, false, 0, 0, t + "/sticky", "f", ""},
        {"world-writable", t + "/ww/f", OS_TRUST_DIRS, false, -1, EPERM, "", "",
         "directory [" + t + "/ww] writable by group or others, not sticky (mode 0777)"},
        {"group-writable", t + "/gw/f", OS_TRUST_DIRS, false, -1, EPERM, "", "",
         "directory [" + t + "/gw] writable by group or others, not sticky (mode 0775)"},
        {"world-writable, directories not judged", t + "/ww/f", 0, false, 0, 0, t + "/ww", "f", ""},
        {"another user's directory", t + "/theirs/sub/f", OS_TRUST_DIRS, true, -1, EPERM, "", "",
         owned_by_other("directory [" + t + "/theirs]")},
        {"another user's link on the way", t + "/sticky/their_link/f", 0, true, -1, EPERM, "", "",
         owned_by_other("symbolic link [" + t + "/sticky/their_link]")},
        {"another user's link at the name", t + "/sticky/their_last", OS_TRUST_FOLLOW, true, -1, EPERM, "", "",
         owned_by_other("a symbolic link")},
        {"another user's link at the name, not followed", t + "/sticky/their_last", OS_TRUST_DIRS, true, 0, 0,
         t + "/sticky", "their_last", ""},
        {"a file on the way", t + "/ok/f/g", OS_TRUST_DIRS, false, -1, ENOTDIR, "", "", ""},
        {"a missing directory", t + "/none/f", OS_TRUST_DIRS, false, -1, ENOENT, "", "", ""},
        {"a link loop", t + "/loop/f", OS_TRUST_DIRS, false, -1, ELOOP, "", "", ""},
        {"no last name", t + "/ok/..", OS_TRUST_DIRS, false, -1, EISDIR, "", "", ""},
        {"empty", "", OS_TRUST_DIRS, false, -1, ENOENT, "", "", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.needs_root && !root)
            continue;
        Walked k(r.path, r.flags);
        ASSERT_EQ(k.rc, r.rc) << strerror(k.eno) << " " << k.w.why;
        if (r.rc == 0) {
            ASSERT_GE(k.w.dir, 0);
            EXPECT_EQ(std::string(k.w.path), r.dir);
            EXPECT_EQ(std::string(k.w.name), r.last);
            EXPECT_STREQ(k.w.why, "");
            struct stat a, b;
            ASSERT_EQ(fstat(k.w.dir, &a), 0);
            ASSERT_EQ(stat(r.dir.c_str(), &b), 0);
            EXPECT_EQ(a.st_ino, b.st_ino) << "the descriptor is the directory named";
        } else {
            EXPECT_EQ(k.eno, r.eno) << strerror(k.eno);
            EXPECT_EQ(k.w.dir, -1);
            if (!r.why.empty()) {
                EXPECT_EQ(std::string(k.w.why), r.why);
            }
        }
    }
}

// A relative name is walked from the working directory, whose path the
// walk names from "/".
TEST_F(TrustWalk, ARelativeNameStartsAtTheWorkingDirectory)
{
    dir("ok");
    char cwd[PL_MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(t.c_str()), 0);
    Walked k("ok/f", OS_TRUST_DIRS);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(k.rc, 0) << k.w.why;
    EXPECT_EQ(std::string(k.w.path), t + "/ok");
    EXPECT_EQ(std::string(k.w.name), "f");
}

// Missing directories are made below trusted ones only; a probe goes on
// past a refused directory, so that the caller can tell an absent name.
TEST_F(TrustWalk, MakingAndProbing)
{
    {
        Walked k(t + "/a/b/f", OS_TRUST_DIRS | OS_TRUST_MAKE);
        ASSERT_EQ(k.rc, 0) << strerror(k.eno);
        EXPECT_EQ(std::string(k.w.path), t + "/a/b");
        struct stat st;
        ASSERT_EQ(stat((t + "/a/b").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_FALSE(exists(t + "/a/b/f")) << "the last name is the caller's";
    }
    {
        Walked k(t + "/c/d", OS_TRUST_DIRS | OS_TRUST_MAKE | OS_TRUST_WHOLE);
        ASSERT_EQ(k.rc, 0) << strerror(k.eno);
        EXPECT_TRUE(exists(t + "/c/d"));
    }
    dir("ww", 0777);
    {
        Walked k(t + "/ww/new/f", OS_TRUST_DIRS | OS_TRUST_MAKE);
        EXPECT_EQ(k.rc, -1);
        EXPECT_EQ(k.eno, EPERM);
        EXPECT_FALSE(exists(t + "/ww/new")) << "made below a refused directory";
    }
    dir("ww/sub");
    {
        Walked k(t + "/ww/sub/f", OS_TRUST_DIRS | OS_TRUST_PROBE);
        EXPECT_EQ(k.rc, -1);
        EXPECT_EQ(k.eno, EPERM);
        ASSERT_GE(k.w.dir, 0) << "the probe reaches the directory";
        EXPECT_EQ(std::string(k.w.name), "f");
        EXPECT_NE(std::string(k.w.why).find("directory [" + t + "/ww]"), std::string::npos) << k.w.why;
    }
    {
        Walked k(t + "/ww/none/f", OS_TRUST_DIRS | OS_TRUST_PROBE);
        EXPECT_EQ(k.rc, -1);
        EXPECT_EQ(k.eno, ENOENT) << "absent beyond the refused directory";
    }
}

} // namespace
