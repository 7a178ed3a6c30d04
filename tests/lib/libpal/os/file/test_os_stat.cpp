// Path operations and the portable records on real files.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "file_test_util.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_util.h"
#include "libpal/os/os_stat.h"
#include "libpal/string/path.h"
#include "support/log_capture.h"
#include "support/needs_root.h"

namespace {

struct stat lstat_of(const std::string &path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

std::string zz(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const auto &p : parts) {
        s += p;
        s += '\0';
    }
    s += '\0';
    return s;
}

// An attribute name this file system takes: user.* where allowed, else
// trusted.* (root only).
std::string xattr_ns(const std::string &probe_file)
{
    if (setxattr(probe_file.c_str(), "user.zv_probe", "1", 1, 0) == 0) {
        removexattr(probe_file.c_str(), "user.zv_probe");
        return "user.";
    }
    return "trusted.";
}

TEST(StatRec, ConvertsBothWays)
{
    TmpDir d;
    write_file(d / "f", "12345");
    ASSERT_EQ(symlink("f", (d / "l").c_str()), 0);
    pl_stat_rec st;
    memset(&st, 0x5a, sizeof st);
    ASSERT_EQ(os_stat2((d / "f").c_str(), &st), 0);
    const struct stat ref = lstat_of(d / "f");
    EXPECT_EQ(st.kind, (uint32_t)PL_KIND_FILE);
    EXPECT_EQ(st.mode, ref.st_mode);
    EXPECT_EQ(st.size, 5u);
    EXPECT_EQ(st.ino, ref.st_ino);
    EXPECT_EQ(st.mtime.sec, ref.st_mtim.tv_sec);
    EXPECT_EQ(st.mtime.nsec, (uint32_t)ref.st_mtim.tv_nsec);
    EXPECT_EQ(st.reserved, 0x5a5a5a5a5a5a5a5aull) << "the reserved word is not written";

    ASSERT_EQ(os_lstat2((d / "l").c_str(), &st), 0);
    EXPECT_EQ(st.kind, (uint32_t)(PL_KIND_FILE | PL_KIND_LINK));
    ASSERT_EQ(os_stat2(d.path().c_str(), &st), 0);
    EXPECT_EQ(st.kind, (uint32_t)PL_KIND_DIR);
    EXPECT_EQ(os_stat2((d / "none").c_str(), &st), -1);

    struct stat back;
    pl_stat_rec rec = {};
    rec.kind = 0x801;
    rec.mode = 0100600;
    rec.size = 77;
    rec.mtime = {1234, 56};
    pl_stat_2_os(&rec, &back);
    EXPECT_EQ(back.st_mode, 16893u);
    EXPECT_EQ(back.st_size, 77);
    EXPECT_EQ(back.st_mtim.tv_sec, 1234);
    EXPECT_EQ(back.st_mtim.tv_nsec, 56);
    rec.kind = 0x802;
    pl_stat_2_os(&rec, &back);
    EXPECT_EQ(back.st_mode, 33277u);
    rec.kind = 2;
    pl_stat_2_os(&rec, &back);
    EXPECT_EQ(back.st_mode, 0100600u);

    pl_statfs_rec fs = {4096, 1024, 100, 50, 40, 1000, 321, 300, 9, 1, 255};
    struct statvfs vs;
    pl_statfs_2_os(&fs, &vs);
    EXPECT_EQ(vs.f_ffree, 321u);
    EXPECT_EQ(vs.f_frsize, 1024u);
    EXPECT_EQ(vs.f_namemax, 255u);
}

TEST(PathDirs, MkdirAndMkdirs)
{
    TmpDir d;
    ASSERT_EQ(mkdir((d / "a").c_str(), 0755), 0);
    EXPECT_EQ(os_mkdirs((d / "a/b/c").c_str()), 0);
    EXPECT_EQ(os_is_dir((d / "a/b/c").c_str()), 1);
    EXPECT_EQ(os_mkdirs((d / "x/y/").c_str()), 0);
    EXPECT_EQ(os_is_dir((d / "x/y").c_str()), 1);
    EXPECT_EQ(os_mkdirs((d / "x//y").c_str()), 0) << "existing: fine";

    write_file(d / "a/file", "");
    EXPECT_EQ(os_mkdirs((d / "a/file/c").c_str()), -1);
    errno = 0;
    EXPECT_EQ(os_mkdirs((d / "a/file").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(os_mkdir((d / "a").c_str(), 0700), 0);
    errno = 0;
    EXPECT_EQ(os_mkdir((d / "a/file").c_str(), 0700), -1);
    EXPECT_EQ(errno, EACCES);

    EXPECT_EQ(os_mkdirs_parent((d / "p/q/leaf").c_str()), 0);
    EXPECT_EQ(os_is_dir((d / "p/q").c_str()), 1);
    EXPECT_FALSE(exists(d / "p/q/leaf"));
    EXPECT_EQ(os_mkdirs_parent("noslash"), -1);
    EXPECT_EQ(os_is_dir((d / "none").c_str()), -1);
    EXPECT_EQ(os_is_dir((d / "a/file").c_str()), 0);
    EXPECT_EQ(os_rmdir((d / "x/y").c_str()), 0);
    EXPECT_EQ(os_rmdir2((d / "a").c_str(), 0), -1) << "not empty";
}

TEST(PathNames, RemoveRenameAndLinks)
{
    TmpDir d;
    write_file(d / "f", "f");
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    errno = 0;
    EXPECT_EQ(os_rename2((d / "f").c_str(), (d / "dir").c_str(), 0), -1);
    EXPECT_EQ(errno, EEXIST);
    write_file(d / "g", "g");
    EXPECT_EQ(os_rename2((d / "f").c_str(), (d / "g").c_str(), 1), 0);
    EXPECT_EQ(read_file(d / "g"), "f");
    EXPECT_EQ(os_rename2((d / "g").c_str(), (d / "h").c_str(), 0), 0);

    EXPECT_EQ(os_link((d / "h").c_str(), (d / "h2").c_str()), 0);
    EXPECT_EQ(os_is_same_file((d / "h").c_str(), (d / "h2").c_str()), 1);
    EXPECT_EQ(os_is_same_file((d / "h").c_str(), (d / "dir").c_str()), 0);
    EXPECT_EQ(os_is_same_file((d / "h").c_str(), (d / "none").c_str()), 0);
    EXPECT_EQ(os_unlink((d / "h2").c_str()), 0);
    EXPECT_EQ(os_mkfifo((d / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(S_ISFIFO(lstat_of(d / "fifo").st_mode));
    EXPECT_EQ(os_mknod((d / "node").c_str(), S_IFREG | 0600, 0), 0);
    EXPECT_EQ(os_remove((d / "node").c_str()), 0);
    EXPECT_EQ(os_remove2((d / "dir").c_str(), 1), 0) << "an empty directory";
    EXPECT_EQ(os_remove_any((d / "fifo").c_str()), 0);
    EXPECT_EQ(os_remove_any((d / "none").c_str()), -1);
    EXPECT_EQ(os_truncate((d / "h").c_str(), 100), 0);
    EXPECT_EQ(lstat_of(d / "h").st_size, 100);
    EXPECT_EQ(os_path_nop(nullptr, nullptr), 0);
    const mode_t old = os_umask(077);
    EXPECT_EQ(os_umask(old), 077u);
}

TEST(PathLinks, ReadBack)
{
    TmpDir d;
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0);
    ASSERT_EQ(os_symlink("../target", (d / "sub/rel").c_str()), 0);
    ASSERT_EQ(os_symlink("/abs/target", (d / "abs").c_str()), 0);
    char buf[PATH_MAX];
    EXPECT_EQ(os_readlink((d / "sub/rel").c_str(), buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "../target");
    char small[5];
    EXPECT_EQ(os_readlink((d / "sub/rel").c_str(), small, sizeof small), 4) << "cut to size - 1";
    EXPECT_STREQ(small, "../t");
    EXPECT_EQ(os_readlink((d / "none").c_str(), buf, sizeof buf), -1);

    ASSERT_EQ(os_readlink_full((d / "sub/rel").c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), d / "sub/../target");
    ASSERT_EQ(os_readlink_full((d / "abs").c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/abs/target");
    EXPECT_EQ(os_path_resolve_link((d / "sub").c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), d / "sub");

    char real[PL_MAX_PATH];
    write_file(d / "target", "t");
    os_realpath((d / "sub/rel").c_str(), real, sizeof real);
    EXPECT_EQ(std::string(real), d / "target");
    os_realpath2((d / "none").c_str(), real);
    EXPECT_STREQ(real, "");

    pl_dir_entry e = {};
    ASSERT_EQ(os_lstat_info((d / "sub/rel/").c_str(), 1, &e), 0) << "a trailing separator is removed";
    EXPECT_STREQ(e.name, "rel");
    EXPECT_STREQ(e.link, "../target");
    ASSERT_EQ(os_lstat_info((d / "sub/rel").c_str(), 2, &e), 0);
    EXPECT_EQ(std::string(e.link), d / "sub/../target");
    EXPECT_EQ(os_lstat_info((d / "none").c_str(), 1, &e), -1);
}

TEST(PathAttrs, TimesByPathAndLinkItself)
{
    ZV_SKIP_UNLESS_ROOT("giving a file to another owner");
    TmpDir d;
    write_file(d / "f", "x");
    ASSERT_EQ(symlink("f", (d / "l").c_str()), 0);
    const os_file_times t = {{1500000000, 5}, {1400000000, 7}, {99, 0}};
    EXPECT_EQ(os_utimes((d / "l").c_str(), &t), 0);
    EXPECT_EQ(lstat_of(d / "f").st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(lstat_of(d / "f").st_atim.tv_nsec, 5);
    const os_file_times t2 = {{1300000000, 0}, {1200000000, 0}, {0, 0}};
    EXPECT_EQ(os_lutimes((d / "l").c_str(), &t2), 0);
    EXPECT_EQ(lstat_of(d / "l").st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(lstat_of(d / "f").st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(os_chmod((d / "f").c_str(), 0600), 0);
    EXPECT_EQ(lstat_of(d / "f").st_mode & 0777, 0600u);
    EXPECT_EQ(os_chown((d / "f").c_str(), 65534, 65534), 0);
    EXPECT_EQ(os_lchown((d / "l").c_str(), 1, 1), 0);
    EXPECT_EQ(lstat_of(d / "l").st_uid, 1u);
    EXPECT_EQ(lstat_of(d / "f").st_uid, 65534u);
}

// An attribute record's time of 0 is one it does not give: the file keeps
// its time, by path and through an open file alike.
TEST(PathAttrs, AnAttributeTimeOf0IsKept)
{
    TmpDir d;
    write_file(d / "f", "x");
    const struct timespec before[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (d / "f").c_str(), before, 0), 0);
    pl_file_attr a = {};
    a.kind = PL_KIND_FILE;
    a.mode = 0644;
    a.uid = geteuid();
    a.gid = getegid();
    a.mtime = 1200000000;
    EXPECT_EQ(os_path_set_attr((d / "f").c_str(), &a), 0);
    EXPECT_EQ(lstat_of(d / "f").st_atim.tv_sec, 1000000000);
    EXPECT_EQ(lstat_of(d / "f").st_mtim.tv_sec, 1200000000);
    os_file *f = os_file_open((d / "f").c_str(), OS_PF_WRITE);
    ASSERT_NE(f, nullptr);
    a.mtime = 0;
    a.atime = 1300000000;
    EXPECT_EQ(os_file_set_attr(f, &a), 0);
    os_file_close(f);
    EXPECT_EQ(lstat_of(d / "f").st_atim.tv_sec, 1300000000);
    EXPECT_EQ(lstat_of(d / "f").st_mtim.tv_sec, 1200000000);
}

// Applying attributes to a symbolic link must not reach its target, which
// may be any file of the system (root would change it).
TEST(PathAttrs, SetAttrOnALinkLeavesTheTargetAlone)
{
    TmpDir d;
    write_file(d / "outside", "secret");
    ASSERT_EQ(chmod((d / "outside").c_str(), 0600), 0);
    ASSERT_EQ(chown((d / "outside").c_str(), 0, 0), 0);
    ASSERT_EQ(symlink((d / "outside").c_str(), (d / "link").c_str()), 0);

    pl_file_attr a = {};
    a.kind = PL_KIND_FILE;
    a.mode = 0666;
    a.uid = 65534;
    a.gid = 65534;
    a.atime = 1100000000;
    a.mtime = 1200000000;
    EXPECT_EQ(os_path_set_attr((d / "link").c_str(), &a), 0);
    const struct stat target = lstat_of(d / "outside");
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    EXPECT_EQ(target.st_uid, 0u);
    EXPECT_NE(target.st_mtim.tv_sec, 1200000000);
    const struct stat link = lstat_of(d / "link");
    EXPECT_EQ(link.st_uid, 65534u);
    EXPECT_EQ(link.st_mtim.tv_sec, 1200000000);

    // The same through the creation of a link with attributes.
    a.kind = PL_KIND_FILE | PL_KIND_LINK;
    a.link = (d / "outside").c_str();
    EXPECT_EQ(os_create_file_or_dir((d / "link2").c_str(), &a), 0);
    EXPECT_EQ(lstat_of(d / "outside").st_mode & 07777, 0600u);
    EXPECT_EQ(lstat_of(d / "outside").st_uid, 0u);
    EXPECT_EQ(lstat_of(d / "link2").st_uid, 65534u);

    // A plain file gets all of it.
    write_file(d / "plain", "p");
    a.kind = PL_KIND_FILE;
    EXPECT_EQ(os_path_set_attr((d / "plain").c_str(), &a), 0);
    const struct stat plain = lstat_of(d / "plain");
    EXPECT_EQ(plain.st_mode & 07777, 0666u);
    EXPECT_EQ(plain.st_uid, 65534u);
    EXPECT_EQ(plain.st_atim.tv_sec, 1100000000);
}

TEST(PathCreate, FilesDirectoriesLinksAndJunctions)
{
    TmpDir d;
    pl_file_attr a = {};
    a.kind = PL_KIND_DIR;
    a.mode = 0750;
    a.mtime = 1000000000;
    a.atime = 1000000000;
    EXPECT_EQ(os_create_file_or_dir((d / "x/y").c_str(), &a), 0);
    EXPECT_EQ(lstat_of(d / "x/y").st_mode & 07777, 0750u);

    a.kind = PL_KIND_FILE | PL_KIND_NO_MODE;
    a.mode = 0600;
    a.alt_mode = 0640;
    write_file(d / "x/file", "old contents");
    EXPECT_EQ(os_create_file_or_dir((d / "x/file").c_str(), &a), 0);
    const struct stat f = lstat_of(d / "x/file");
    EXPECT_EQ(f.st_size, 0) << "truncated";
    EXPECT_EQ(f.st_mode & 07777, 0640u) << "the alternative mode";
    EXPECT_EQ(f.st_uid, geteuid()) << "owner 0/0 with the flag: the process's own";
    EXPECT_EQ(f.st_mtim.tv_sec, 1000000000);

    LogCapture log;
    a.kind = PL_KIND_FILE | PL_KIND_LINK | PL_KIND_JUNCTION;
    a.link = "/somewhere";
    errno = 0;
    EXPECT_EQ(os_create_file_or_dir((d / "j").c_str(), &a), -1);
    EXPECT_EQ(errno, verr_2_posix(VERR_NOT_SUPPORTED));
    EXPECT_TRUE(log.has("os_create_junction [" + (d / "j") + "]->[/somewhere] error: not supported"));

    // A link replaces what is there.
    ASSERT_EQ(mkdir((d / "was_dir").c_str(), 0755), 0);
    a.kind = PL_KIND_DIR | PL_KIND_LINK;
    a.link = "x";
    EXPECT_EQ(os_create_file_or_dir((d / "was_dir").c_str(), &a), 0);
    EXPECT_TRUE(S_ISLNK(lstat_of(d / "was_dir").st_mode));

    // A file created where a symbolic link stands replaces the link; the
    // link's target keeps its contents.
    write_file(d / "target", "keep me");
    ASSERT_EQ(symlink((d / "target").c_str(), (d / "via_link").c_str()), 0);
    a.kind = PL_KIND_FILE;
    EXPECT_EQ(os_create_file_or_dir((d / "via_link").c_str(), &a), 0);
    EXPECT_TRUE(S_ISREG(lstat_of(d / "via_link").st_mode));
    EXPECT_EQ(lstat_of(d / "target").st_size, 7);

    a.kind = PL_KIND_FILE;
    EXPECT_EQ(os_create_zz(zz({d / "zzfile"}).c_str(), &a), 0);
    EXPECT_TRUE(exists(d / "zzfile"));
    EXPECT_EQ(os_create_zz(zz({d / "zzfile", "S", "n"}).c_str(), &a), -1);
    EXPECT_EQ(errno, verr_2_posix(VERR_NOT_SUPPORTED));
    EXPECT_EQ(os_create_zz(zz({d / "zzfile", "X"}).c_str(), &a), -1);
    EXPECT_EQ(errno, verr_2_posix(VERR_INVALID_PARAMETER));
}

TEST(PathXattr, WrappersListingAndRemoval)
{
    TmpDir d;
    const std::string f = d / "f";
    write_file(f, "x");
    const std::string ns = xattr_ns(f);
    const std::string a = ns + "a";
    ASSERT_EQ(os_lsetxattr(f.c_str(), a.c_str(), "hello", 5, 0), 0);
    EXPECT_EQ(os_lsetxattr(f.c_str(), a.c_str(), "x", 1, 1), -1) << "create only";
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(os_lsetxattr(f.c_str(), (ns + "new").c_str(), "x", 1, 2), -1) << "replace only";
    char buf[16] = {};
    EXPECT_EQ(os_lgetxattr(f.c_str(), a.c_str(), buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_GT(os_llistxattr(f.c_str(), buf, sizeof buf), 0);

    char *info = os_get_file_xattr_info(f.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_NE(strstr(info, (a + "\tX\t5\n").c_str()), nullptr) << info;
    os_free(info);

    EXPECT_EQ(os_create_zz(zz({f, "X", ns + "empty"}).c_str(), nullptr), 0);
    EXPECT_EQ(os_lgetxattr(f.c_str(), (ns + "empty").c_str(), nullptr, 0), 0);
    EXPECT_EQ(os_remove_zz(zz({f, "X", ns + "empty"}).c_str()), 0);
    EXPECT_EQ(os_lgetxattr(f.c_str(), (ns + "empty").c_str(), nullptr, 0), -1);
    EXPECT_EQ(os_lremovexattr(f.c_str(), a.c_str()), 0);
    EXPECT_EQ(os_get_file_xattr_info(f.c_str()), nullptr) << "no attributes";

    EXPECT_EQ(os_remove_zz(zz({f, "A", "n"}).c_str()), -1);
    EXPECT_EQ(errno, verr_2_posix(VERR_NOT_SUPPORTED));
    EXPECT_EQ(os_remove_zz(std::string("\0\0", 2).c_str()), -1);
    EXPECT_EQ(errno, verr_2_posix(VERR_INVALID_PARAMETER));
    EXPECT_EQ(os_remove_zz(zz({f}).c_str()), 0);
    EXPECT_FALSE(exists(f));

    LogCapture log;
    EXPECT_EQ(pl_setxattr_flag_2_os(7), 0);
    EXPECT_EQ(os_setxattr_flag_2_pl(2), 2);
    EXPECT_TRUE(log.has("flag=7 error: unspport"));
}

TEST(PathXattr, ListToStandardOutput)
{
    TmpDir d;
    const std::string f = d / "f";
    write_file(f, "x");
    const std::string a = xattr_ns(f) + "shown";
    ASSERT_EQ(os_lsetxattr(f.c_str(), a.c_str(), "value", 5, 0), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(os_llistxattr2(f.c_str()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(a + ": value"), std::string::npos) << out;
    EXPECT_EQ(os_llistxattr2((d / "none").c_str()), -1);
}

TEST(Chdir, ResolveAgainstACallersDirectory)
{
    struct Case {
        const char *base, *arg, *want;
    } cases[] = {
        {"/x/y", "..", "/x"}, {"/x/y", ".", "/x/y"}, {"/x/y", "z", "/x/y/z"},
        {"/x/y", "/q", "/q"}, {"/", "..", "/"},      {"/x", "..", "/"},
        {"/x/y", "\\q\\r", "/q/r"},
    };
    for (const auto &c : cases) {
        char out[PL_MAX_PATH];
        EXPECT_STREQ(os_chdir_resolve(c.base, c.arg, out, sizeof out), c.want) << c.base << " " << c.arg;
    }
}

TEST(Chdir, MtKeepsTheProcessDirectory)
{
    TmpDir d;
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0);
    write_file(d / "file", "");
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    char cwd[PL_MAX_PATH];
    strcpy(cwd, d.path().c_str());
    EXPECT_EQ(os_chdir_mt(cwd, sizeof cwd, "sub"), 0);
    EXPECT_EQ(std::string(cwd), d / "sub");
    LogCapture log;
    errno = 0;
    EXPECT_EQ(os_chdir_mt(cwd, sizeof cwd, "../file"), -1);
    EXPECT_EQ(errno, verr_2_posix(VERR_NOT_A_DIRECTORY));
    EXPECT_TRUE(log.has("is_failed"));
    EXPECT_EQ(std::string(cwd), d / "sub");
    EXPECT_EQ(os_chdir_mt(cwd, sizeof cwd, "/"), 0);
    EXPECT_STREQ(cwd, "/");
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

} // namespace
