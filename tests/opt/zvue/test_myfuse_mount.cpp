// Steps of the FUSE mount that need no kernel mount: the mount options, the
// look-up of what is mounted on the mount directory, its preparation, the
// FUSE support probe, the times of utimens and the failure results.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "libpal/string/path.h"
#include "opt/zvue/fuse/help.h"
#include "opt/zvue/fuse/mount_items.h"
#include "opt/zvue/fuse/mount_point.h"
#include "opt/zvue/fuse/myfuse.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(top.empty()); }
    std::string file(const std::string &name, const std::string &text)
    {
        std::string p = top + "/" + name;
        write_file(p, text);
        return p;
    }
    TmpDir tmp;
    std::string top = tmp.path();
};

TEST(MyfuseOptions, ReadOnlyUnlessRwOnAWritableVolume)
{
    struct {
        const char *options;
        int readonly;
        const char *want;
    } rows[] = {
        {"", 0, "ro,subtype=zvue,max_read=131072"},
        {"", 1, "ro,subtype=zvue,max_read=131072"},
        {"rw", 0, "subtype=zvue,max_read=131072"},
        // A shared mount gets the kernel's mode checks.
        {"rw,allow_other,noexec", 0, "allow_other,noexec,default_permissions,subtype=zvue,max_read=131072"},
        {"allow_other,rw,rw", 0, "allow_other,default_permissions,subtype=zvue,max_read=131072"},
        {"rw,default_permissions,allow_other", 0, "default_permissions,allow_other,subtype=zvue,max_read=131072"},
        {"rw,allow_root", 0, "allow_root,subtype=zvue,max_read=131072"},
        {"rw", 1, "rw,ro,subtype=zvue,max_read=131072"},
        {"ro,allow_root", 0, "ro,allow_root,subtype=zvue,max_read=131072"},
        {"rwx", 0, "rwx,ro,subtype=zvue,max_read=131072"},
        {"rw,subtype=other,max_read=4096", 0, "subtype=other,max_read=4096"},
    };
    for (auto &r : rows) {
        LogCapture log;
        char out[8192];
        ASSERT_EQ(myfuse_build_options(r.options, r.readonly, out, sizeof out), 0) << r.options;
        EXPECT_STREQ(out, r.want) << r.options << " ro=" << r.readonly;
        const bool forced = r.readonly && std::string(r.options) == "rw";
        EXPECT_EQ(log.has("VFS read-only Forced to read-only mount"), forced) << r.options;
    }
}

TEST(MyfuseOptions, AListThatDoesNotFitIsRefused)
{
    LogCapture log;
    char out[24];
    EXPECT_EQ(myfuse_build_options("allow_other", 0, out, sizeof out), -1);
    std::string huge(9000, 'a');
    char big[8192];
    EXPECT_EQ(myfuse_build_options(huge.c_str(), 0, big, sizeof big), -1);
}

// The words of "options" as FUSE's mount takes them: flags whole, value
// words with their '='; near misses are refused with the word named.
TEST(MyfuseOptions, WordsTheMountDoesNotKnowAreRefused)
{
    struct {
        const char *options;
        const char *refused;  // "" when taken
    } cases[] = {
        {"", ""},
        {"rw", ""},
        {"rw,allow_other,default_permissions,noexec,nosuid,nodev,noatime,nonempty", ""},
        {"ro,allow_root,auto_unmount,sync,dirsync,async,atime,exec,suid,dev,large_read,blkdev", ""},
        {"fsname=data,subtype=x,max_read=4096,blksize=4096,user=u,context=c,fscontext=c,defcontext=c,rootcontext=c", ""},
        {"rw,,allow_other,", ""},
        {"rww", "[rww]"},
        {"rw,RW", "[RW]"},
        {"fsname", "[fsname]"},
        {"rw=1", "[rw=1]"},
        {"allow_other,uid=0", "[uid=0]"},
        {"kernel_cache", "[kernel_cache]"},
        {"rw allow_other", "[rw allow_other]"},
    };
    for (auto &c : cases) {
        char err[1024] = "";
        EXPECT_EQ(mount_options_check(c.options, err, sizeof err), c.refused[0] ? -1 : 0) << c.options;
        if (c.refused[0]) {
            EXPECT_NE(strstr(err, c.refused), nullptr) << c.options << ": " << err;
        }
    }
}

TEST_F(TempDir, MountinfoTellsAStaleZvueFromOtherMounts)
{
    const std::string info = file(
        "mountinfo",
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "30 22 0:30 / /mnt/a rw,relatime shared:5 - tmpfs tmpfs rw,size=1024k\n"
        "31 22 0:31 / /mnt/b rw,nosuid,nodev,relatime - fuse.zvue zvue rw,user_id=0,group_id=0\n"
        "32 22 0:32 / /mnt/with\\040blank rw master:1 shared:2 - fuse.zvue zvue rw\n"
        "33 22 0:33 / /mnt/stacked rw - fuse.zvue zvue rw\n"
        "34 33 0:34 / /mnt/stacked rw - ext4 /dev/sda1 rw\n"
        "35 22 0:35 / /mnt/c rw - fuse.sshfs host: rw\n");
    struct {
        const char *dir;
        int kind;
        const char *type;
    } rows[] = {
        {"/mnt/a", MYFUSE_MNT_OTHER, "tmpfs"},
        {"/mnt/b", MYFUSE_MNT_ZVUE, "fuse.zvue"},
        {"/mnt/with blank", MYFUSE_MNT_ZVUE, "fuse.zvue"},
        {"/mnt/stacked", MYFUSE_MNT_OTHER, "ext4"},  // the last mount on a path is the one seen
        {"/mnt/c", MYFUSE_MNT_OTHER, "fuse.sshfs"},
        {"/mnt/bb", MYFUSE_MNT_NONE, ""},
        {"/mnt", MYFUSE_MNT_NONE, ""},
        {"/mnt/with\\040blank", MYFUSE_MNT_NONE, ""},
    };
    for (auto &r : rows) {
        char type[64] = "x";
        EXPECT_EQ(myfuse_mount_kind(info.c_str(), r.dir, type, sizeof type), r.kind) << r.dir;
        EXPECT_STREQ(type, r.type) << r.dir;
    }
    EXPECT_EQ(myfuse_mount_kind((top + "/none").c_str(), "/mnt/a", nullptr, 0), -1);
}

TEST_F(TempDir, MountinfoSkipsOverLongLines)
{
    std::string longline = "40 22 0:40 / /mnt/" + std::string(9000, 'x') + " rw - tmpfs tmpfs rw\n";
    const std::string info = file("mountinfo", longline + "41 22 0:41 / /mnt/b rw - fuse.zvue zvue rw\n");
    EXPECT_EQ(myfuse_mount_kind(info.c_str(), "/mnt/b", nullptr, 0), MYFUSE_MNT_ZVUE);
}

TEST_F(TempDir, MountDirIsCreatedAbsoluteAndAnotherMountRefused)
{
    const std::string empty = file("mountinfo", "");
    char out[PL_MAX_PATH];
    char err[4096] = "";

    // Created with its parents; an existing directory is fine the second time.
    const std::string deep = top + "/a/b/c";
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(myfuse_prepare_mount_dir((deep + "/").c_str(), nullptr, empty.c_str(), out, err, sizeof err), 0) << err;
        EXPECT_EQ(std::string(out), deep);
        struct stat st;
        ASSERT_EQ(stat(deep.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }

    // A relative directory becomes absolute (the daemon leaves the working
    // directory behind it).
    char cwd[PL_MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(top.c_str()), 0);
    int r = myfuse_prepare_mount_dir("rel/./x/../y", nullptr, empty.c_str(), out, err, sizeof err);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(r, 0) << err;
    EXPECT_EQ(std::string(out), top + "/rel/y");

    // Something else mounted there is never touched.
    const std::string other = file("mountinfo2", "30 22 0:30 / " + deep + " rw - tmpfs tmpfs rw\n");
    EXPECT_EQ(myfuse_prepare_mount_dir(deep.c_str(), nullptr, other.c_str(), out, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("already a mount point (tmpfs)"), std::string::npos) << err;

    // A file in the way, the archive to be served among them: named as
    // what it is.
    const std::string f = file("plain", "x");
    EXPECT_EQ(myfuse_prepare_mount_dir(f.c_str(), nullptr, empty.c_str(), out, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("mount dir [" + f + "] is not a directory"), std::string::npos) << err;
}

// A mount dir equal to, inside or around the served directory would make
// the serving thread wait for itself: refused before anything is created.
TEST_F(TempDir, MountDirOverlappingTheServedDirectoryIsRefused)
{
    const std::string empty = file("mountinfo", "");
    const std::string served = top + "/srv";
    ASSERT_EQ(mkdir(served.c_str(), 0755), 0);
    char out[PL_MAX_PATH];
    char err[4096] = "";
    struct {
        std::string dir, served;
        bool refused;
    } rows[] = {
        {served + "/view", served, true},
        {served, served, true},
        {served + "/", served + "/", true},
        {top, served, true},
        {top + "/srv2", served, false},
        {top + "/sr", served, false},
        {top + "/other", "", false},
    };
    for (auto &r : rows) {
        err[0] = '\0';
        const int res = myfuse_prepare_mount_dir(r.dir.c_str(), r.served.empty() ? nullptr : r.served.c_str(),
                                                 empty.c_str(), out, err, sizeof err);
        EXPECT_EQ(res, r.refused ? -1 : 0) << r.dir << " " << r.served << ": " << err;
        if (r.refused)
            EXPECT_NE(std::string(err).find("overlap"), std::string::npos) << err;
    }
    struct stat st;
    EXPECT_NE(stat((served + "/view").c_str(), &st), 0) << "a refused mount dir was created";
}

// A live zvue mount on the dir is refused; only a stale one (ENOTCONN) would
// be replaced. Here the mountinfo names a zvue mount on a plain directory,
// which answers: live.
TEST_F(TempDir, ALiveZvueMountIsRefused)
{
    const std::string dir = top + "/mnt";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string info = file("mountinfo", "41 22 0:41 / " + dir + " rw - fuse.zvue zvue rw\n");
    char out[PL_MAX_PATH];
    char err[4096] = "";
    EXPECT_EQ(myfuse_prepare_mount_dir(dir.c_str(), nullptr, info.c_str(), out, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("served by a running zvue"), std::string::npos) << err;
}

// A mount that fails after the volume was opened releases the volume.
TEST_F(TempDir, AFailedMountReleasesTheVolume)
{
    LogCapture log;
    const std::string served = top + "/srv";
    ASSERT_EQ(mkdir(served.c_str(), 0755), 0);
    const std::string text = served + "?fuse_mount_point=" + served + "/view";
    char err[MYFUSE_ERR_SIZE] = "";
    EXPECT_EQ(myfuse_mount(text.c_str(), err), -1);
    EXPECT_NE(std::string(err).find("overlap"), std::string::npos) << err;
    EXPECT_EQ(g_vol, nullptr);
    EXPECT_EQ(g_mnt_dir[0], '\0');
    libvfs_exit();
}

// The mount dir is taken as the real directory it is: a link there is
// refused (whatever it leads to stays as it was), and so is a way through
// another user's link; the directory prepared is the one the mount target
// names.
TEST_F(TempDir, AMountDirThatIsALinkIsRefused)
{
    const std::string empty = file("mountinfo", "");
    const std::string target = top + "/target", link = top + "/link";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    char out[PL_MAX_PATH];
    char err[4096] = "";
    EXPECT_EQ(myfuse_prepare_mount_dir(link.c_str(), nullptr, empty.c_str(), out, err, sizeof err), -1);
    EXPECT_EQ(std::string(err), "mount dir [" + link + "] is a symbolic link; give the directory itself");
    char at[64];
    EXPECT_EQ(myfuse_mount_target(at, sizeof at), -1) << "nothing prepared";
    // A dangling link is not made a directory through.
    const std::string dangling = top + "/dangling";
    ASSERT_EQ(symlink((top + "/made").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(myfuse_prepare_mount_dir(dangling.c_str(), nullptr, empty.c_str(), out, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("is a symbolic link"), std::string::npos) << err;
    struct stat st;
    EXPECT_NE(lstat((top + "/made").c_str(), &st), 0);

    // A link on the way made by root leads to its directory, shown by its
    // real path; the target names that very directory.
    ASSERT_EQ(mkdir((target + "/mnt").c_str(), 0755), 0);
    ASSERT_EQ(myfuse_prepare_mount_dir((link + "/mnt").c_str(), nullptr, empty.c_str(), out, err, sizeof err), 0)
        << err;
    EXPECT_EQ(std::string(out), target + "/mnt");
    ASSERT_EQ(myfuse_mount_target(at, sizeof at), 0);
    struct stat a, b;
    ASSERT_EQ(stat(at, &a), 0);
    ASSERT_EQ(stat((target + "/mnt").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    myfuse_mount_ended();
    EXPECT_EQ(myfuse_mount_target(at, sizeof at), -1);

    if (geteuid() == 0) {
        // Another user's link would choose where root mounts.
        const std::string theirs = top + "/theirs";
        ASSERT_EQ(symlink(target.c_str(), theirs.c_str()), 0);
        ASSERT_EQ(lchown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_EQ(myfuse_prepare_mount_dir((theirs + "/mnt").c_str(), nullptr, empty.c_str(), out, err, sizeof err),
                  -1);
        EXPECT_EQ(std::string(err), "mount dir [" + theirs + "/mnt] refused: symbolic link [" + theirs +
                                        "] owned by uid 65534, neither root nor the effective user");
    }
}

TEST_F(TempDir, FuseSupportProbe)
{
    struct {
        const char *text;
        int kind;
    } rows[] = {
        {"nodev\tsysfs\n\text4\nnodev\tfuse\n\tfuseblk\n", 3},
        {"nodev\tsysfs\nnodev\tfuse\nnodev\tfusectl\n", 2},
        {"nodev\tsysfs\nnodev\tfusectl\n\text4\n", 0},
        {"", 0},
    };
    for (auto &r : rows) {
        const std::string p = file("filesystems", r.text);
        EXPECT_EQ(fuse_fstype_probe_file(p.c_str()), r.kind) << r.text;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(fuse_fstype_probe_file((top + "/none").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open /proc/filesystems");
}

TEST(MyfuseTimes, OmitAndNowStayMarksAndGivenTimesPassUnchanged)
{
    vfs_times t;
    // Given times pass as they are, the first second of 1970 too.
    const struct timespec given[][2] = {{{1000, 5}, {2000, 999999999}}, {{0, 1}, {0, 0}}};
    for (const auto &g : given) {
        xmp_times_from_kernel(g, &t);
        EXPECT_EQ(t.atime.sec, g[0].tv_sec);
        EXPECT_EQ(t.atime.nsec, uint32_t(g[0].tv_nsec));
        EXPECT_EQ(t.mtime.sec, g[1].tv_sec);
        EXPECT_EQ(t.mtime.nsec, uint32_t(g[1].tv_nsec));
        EXPECT_EQ(t.ctime.nsec, OS_TIME_OMIT);  // the creation time is kept
    }
    // Kept by the file system, and the current time as the volume sets it.
    const struct timespec omit_now[2] = {{123, UTIME_OMIT}, {456, UTIME_NOW}};
    xmp_times_from_kernel(omit_now, &t);
    EXPECT_EQ(t.atime.nsec, OS_TIME_OMIT);
    EXPECT_EQ(t.mtime.nsec, OS_TIME_NOW);
    xmp_times_from_kernel(nullptr, &t);  // no times: both are now
    EXPECT_EQ(t.atime.nsec, OS_TIME_NOW);
    EXPECT_EQ(t.mtime.nsec, OS_TIME_NOW);
    EXPECT_EQ(t.ctime.nsec, OS_TIME_OMIT);
}

TEST(MyfuseErrors, AFailureWithoutErrnoIsEio)
{
    EXPECT_EQ(myfuse_errno_ret(ENOENT), -ENOENT);
    EXPECT_EQ(myfuse_errno_ret(ENOSPC), -ENOSPC);
    EXPECT_EQ(myfuse_errno_ret(0), -EIO);
    EXPECT_EQ(myfuse_errno_ret(-5), -EIO);
}

TEST(MyfuseErrors, AMountTextWithoutMountPointIsRefusedBeforeTheVolumeOpens)
{
    LogCapture log;
    for (const char *text : {"", "/srv/data", "/srv/data?debug=1&options=rw"}) {
        char err[MYFUSE_ERR_SIZE] = "x";
        EXPECT_EQ(myfuse_mount(text, err), -1) << text;
        EXPECT_STREQ(err, "need mount dir") << text;
    }
}

TEST(MyfuseStop, NothingServedAnswersAtOnce)
{
    EXPECT_EQ(fuse_loop_stop(30000, 5000), 0);
}

} // namespace

namespace {

// A mount that gets as far as opening the volume and then fails on its mount
// point: the URL's password is in no log line and not in the error text.
TEST_F(TempDir, PasswordOfTheUrlStaysOutOfTheLog)
{
    ASSERT_EQ(mkdir((top + "/vol").c_str(), 0755), 0);
    file("plain", "");
    const std::string text =
        "ftp://someone:sekrit@127.0.0.1" + top + "/vol?fuse_mount_point=" + top + "/plain/below&debug=3";
    LogCapture log;
    char err[MYFUSE_ERR_SIZE] = "";
    EXPECT_EQ(myfuse_mount(text.c_str(), err), -1);
    EXPECT_NE(err[0], '\0');
    EXPECT_EQ(std::string(err).find("sekrit"), std::string::npos) << err;
    EXPECT_TRUE(log.has("url="));
    EXPECT_FALSE(log.has("sekrit")) << log.text();
}

} // namespace
