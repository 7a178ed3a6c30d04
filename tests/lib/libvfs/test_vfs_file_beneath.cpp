// The local-file driver looks every name up below the root it opened at
// mount and never through a symbolic link: a link swapped in for a
// directory (an inner part) or for the name itself (the last part) leads
// none of its calls outside the served directory. Every call family, with
// the kernel's openat2 and with the part-by-part walk of older kernels.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "libpal/os/os_beneath.h"
#include "libpal/os/os_file.h"
#include "libvfs/file/vfs_file.h"
#include "libvfs/libvfs.h"
#include "support/needs_root.h"
#include "support/tmp_dir.h"

namespace {

// What a call may have changed outside the served directory.
struct Outside {
    std::vector<std::string> names;
    std::string secret;
    struct stat secret_st {};
    struct stat dir_st {};
    bool operator==(const Outside &o) const
    {
        auto same = [](const struct stat &a, const struct stat &b) {
            return a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
                   a.st_size == b.st_size && a.st_nlink == b.st_nlink && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
                   a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
                   a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
        };
        return names == o.names && secret == o.secret && same(secret_st, o.secret_st) && same(dir_st, o.dir_st);
    }
};

class VfsBeneath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        os_beneath_force_walk(GetParam());
        top = tmp.path();
        root = top + "/vol";
        out = top + "/out";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        m = vfs_mount(root.c_str(), nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(vfs_set_mnt_dir(m, "/mnt/x"), 0);
    }
    void TearDown() override
    {
        if (m)
            vfs_umount(m);
        libvfs_exit();
        os_beneath_force_walk(0);
    }
    // The served tree's names, and the directory outside they point at.
    void plant()
    {
        for (const std::string &name : list_dir(root))
            remove_tree(root + "/" + name);
        remove_tree(out);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        write_file(out + "/secret", "root only");
        ASSERT_EQ(chmod((out + "/secret").c_str(), 0600), 0);
        ASSERT_EQ(mkdir((out + "/sub").c_str(), 0700), 0);
        write_file(root + "/file", "inside");
        ASSERT_EQ(mkdir((root + "/dir").c_str(), 0755), 0);
        ASSERT_EQ(symlink(out.c_str(), (root + "/in").c_str()), 0);            // inner part
        ASSERT_EQ(symlink("../out/secret", (root + "/last").c_str()), 0);     // last part
        ASSERT_EQ(symlink("../out/new", (root + "/dangling").c_str()), 0);    // last part, nothing there
        ASSERT_EQ(symlink("../out/sub", (root + "/dirlink").c_str()), 0);     // last part, a directory
    }
    Outside outside()
    {
        Outside o;
        o.secret = read_file(out + "/secret");
        EXPECT_EQ(lstat((out + "/secret").c_str(), &o.secret_st), 0);
        EXPECT_EQ(lstat(out.c_str(), &o.dir_st), 0);
        o.names = list_dir(out);
        return o;
    }
    TmpDir tmp;
    std::string top, root, out;
    vfs_ctx *m = nullptr;
};

using Call = std::function<int(vfs_ctx *)>;

struct Family {
    const char *name;
    Call inner;  // a link as an inner part: refused (ELOOP)
    Call last;   // a link as the last part: refused, or the link itself used
};

vfs_times some_times()
{
    return {{1000000000, 0}, {1100000000, 0}, {0, OS_TIME_OMIT}};
}

// vfs_chdir, the process's directory put back after it.
int chdir_back(vfs_ctx *v, const char *path)
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return 0;
    const int r = vfs_chdir(v, path);
    return chdir(cwd) == 0 ? r : 0;
}

int opened(vfs_handle *h)
{
    if (!h)
        return -1;
    vfs_close(h);
    return 0;
}

TEST_P(VfsBeneath, NoCallFamilyReachesOutsideThroughALink)
{
    pl_stat_rec st;
    pl_dir_entry e;
    pl_statfs_rec fs;
    char buf[256];
    const vfs_times t = some_times();
    const Family rows[] = {
        {"stat", [&](vfs_ctx *v) { return vfs_stat(v, "/in/secret", &st); },
         [&](vfs_ctx *v) { return vfs_stat(v, "/last", &st); }},
        {"lstat", [&](vfs_ctx *v) { return vfs_lstat(v, "/in/secret", &st); },
         [&](vfs_ctx *v) { return vfs_lstat(v, "/last", &st); }},
        {"stat_ex", [&](vfs_ctx *v) { return vfs_stat_ex(v, "/in/secret", &e, 2); },
         [&](vfs_ctx *v) { return vfs_stat_ex(v, "/last", &e, 2); }},
        {"open", [](vfs_ctx *v) { return opened(vfs_open(v, "/in/secret", OS_PF_READ)); },
         [](vfs_ctx *v) { return opened(vfs_open(v, "/last", OS_PF_READ)); }},
        {"open to write",
         [](vfs_ctx *v) { return opened(vfs_open(v, "/in/secret", OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC)); },
         [](vfs_ctx *v) { return opened(vfs_open(v, "/last", OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC)); }},
        {"open to create", [](vfs_ctx *v) { return opened(vfs_open(v, "/in/new/deeper", OS_PF_WRITE | OS_PF_CREATE)); },
         [](vfs_ctx *v) { return opened(vfs_open(v, "/dangling", OS_PF_WRITE | OS_PF_CREATE)); }},
        {"open2", [](vfs_ctx *v) { return opened(vfs_open2(v, "/in/secret", PL_O_RDWR | PL_O_TRUNC, 0)); },
         [](vfs_ctx *v) { return opened(vfs_open2(v, "/last", PL_O_RDWR | PL_O_TRUNC, 0)); }},
        {"open2 to create", [](vfs_ctx *v) { return opened(vfs_open2(v, "/in/new", PL_O_WRONLY | PL_O_CREAT, 0644)); },
         [](vfs_ctx *v) { return opened(vfs_open2(v, "/dangling", PL_O_WRONLY | PL_O_CREAT, 0644)); }},
        {"wopen", [](vfs_ctx *v) { return opened(vfs_wopen(v, "/in/secret", 0x40000000, 0, nullptr, 2, 0, nullptr)); },
         [](vfs_ctx *v) { return opened(vfs_wopen(v, "/last", 0x40000000, 0, nullptr, 2, 0, nullptr)); }},
        {"opendir",
         [](vfs_ctx *v) {
             vfs_handle *d = vfs_opendir(v, "/in/sub");
             return d ? vfs_closedir(d) : -1;
         },
         [](vfs_ctx *v) {
             vfs_handle *d = vfs_opendir(v, "/dirlink");
             return d ? vfs_closedir(d) : -1;
         }},
        {"chmod", [](vfs_ctx *v) { return vfs_chmod(v, "/in/secret", 0666); },
         [](vfs_ctx *v) { return vfs_chmod(v, "/last", 0666); }},
        {"lchmod", [](vfs_ctx *v) { return vfs_lchmod(v, "/in/secret", 0666); },
         [](vfs_ctx *v) { return vfs_lchmod(v, "/last", 0666); }},
        {"chown", [](vfs_ctx *v) { return vfs_chown(v, "/in/secret", 1234, 1234); },
         [](vfs_ctx *v) { return vfs_chown(v, "/last", 1234, 1234); }},
        {"lchown", [](vfs_ctx *v) { return vfs_lchown(v, "/in/secret", 1234, 1234); },
         [](vfs_ctx *v) { return vfs_lchown(v, "/last", 1234, 1234); }},
        {"truncate", [](vfs_ctx *v) { return vfs_truncate(v, "/in/secret", 0); },
         [](vfs_ctx *v) { return vfs_truncate(v, "/last", 0); }},
        {"utimens", [&](vfs_ctx *v) { return vfs_utimens(v, "/in/secret", &t); },
         [&](vfs_ctx *v) { return vfs_utimens(v, "/last", &t); }},
        {"lutimens", [&](vfs_ctx *v) { return vfs_lutimens(v, "/in/secret", &t); },
         [&](vfs_ctx *v) { return vfs_lutimens(v, "/last", &t); }},
        {"readlink", [&](vfs_ctx *v) { return vfs_readlink(v, "/in/secret", buf, sizeof buf); },
         [&](vfs_ctx *v) { return vfs_readlink(v, "/last", buf, sizeof buf); }},
        {"access", [](vfs_ctx *v) { return vfs_access(v, "/in/secret", W_OK); },
         [](vfs_ctx *v) { return vfs_access(v, "/last", W_OK); }},
        {"statfs", [&](vfs_ctx *v) { return vfs_statfs_path(v, "/in/sub", &fs); },
         [&](vfs_ctx *v) { return vfs_statfs_path(v, "/dirlink", &fs); }},
        {"mkdir", [](vfs_ctx *v) { return vfs_mkdir(v, "/in/new", 0755); },
         [](vfs_ctx *v) { return vfs_mkdir(v, "/dangling", 0755); }},
        {"create_dir", [](vfs_ctx *v) { return vfs_create_dir(v, "/in/new"); },
         [](vfs_ctx *v) { return vfs_create_dir(v, "/dangling"); }},
        {"create_file", [](vfs_ctx *v) { return vfs_create_file(v, "/in/new"); },
         [](vfs_ctx *v) { return vfs_create_file(v, "/dangling"); }},
        {"mknod", [](vfs_ctx *v) { return vfs_mknod(v, "/in/new", S_IFREG | 0644, 0); },
         [](vfs_ctx *v) { return vfs_mknod(v, "/dangling", S_IFREG | 0644, 0); }},
        {"mkfifo", [](vfs_ctx *v) { return vfs_mkfifo(v, "/in/new", 0644); },
         [](vfs_ctx *v) { return vfs_mkfifo(v, "/dangling", 0644); }},
        {"symlink", [](vfs_ctx *v) { return vfs_symlink(v, "x", "/in/new"); },
         [](vfs_ctx *v) { return vfs_symlink(v, "x", "/dangling"); }},
        {"unlink", [](vfs_ctx *v) { return vfs_unlink(v, "/in/secret"); },
         [](vfs_ctx *v) { return vfs_unlink(v, "/last"); }},
        {"remove2", [](vfs_ctx *v) { return vfs_remove2(v, "/in/secret", 0); },
         [](vfs_ctx *v) { return vfs_remove2(v, "/last", 0); }},
        {"rmdir", [](vfs_ctx *v) { return vfs_rmdir(v, "/in/sub"); },
         [](vfs_ctx *v) { return vfs_rmdir(v, "/dirlink"); }},
        {"rmdir2", [](vfs_ctx *v) { return vfs_rmdir2(v, "/in/sub", 0); },
         [](vfs_ctx *v) { return vfs_rmdir2(v, "/dirlink", 0); }},
        {"rename from", [](vfs_ctx *v) { return vfs_rename(v, "/in/secret", "/stolen", 1); },
         [](vfs_ctx *v) { return vfs_rename(v, "/last", "/moved", 1); }},
        {"rename to", [](vfs_ctx *v) { return vfs_rename(v, "/file", "/in/secret", 1); },
         [](vfs_ctx *v) { return vfs_rename(v, "/file", "/dangling", 1); }},
        {"link from", [](vfs_ctx *v) { return vfs_link(v, "/in/secret", "/hard"); },
         [](vfs_ctx *v) { return vfs_link(v, "/last", "/hard"); }},
        {"link to", [](vfs_ctx *v) { return vfs_link(v, "/file", "/in/hard"); },
         [](vfs_ctx *v) { return vfs_link(v, "/file", "/dangling"); }},
        {"getxattr", [&](vfs_ctx *v) { return vfs_getxattr(v, "/in/secret", "user.k", buf, sizeof buf); },
         [&](vfs_ctx *v) { return vfs_getxattr(v, "/last", "user.k", buf, sizeof buf); }},
        {"setxattr", [](vfs_ctx *v) { return vfs_setxattr(v, "/in/secret", "user.k", "v", 1, 0); },
         [](vfs_ctx *v) { return vfs_setxattr(v, "/last", "user.k", "v", 1, 0); }},
        {"listxattr", [&](vfs_ctx *v) { return vfs_listxattr(v, "/in/secret", buf, sizeof buf); },
         [&](vfs_ctx *v) { return vfs_listxattr(v, "/last", buf, sizeof buf); }},
        {"removexattr", [](vfs_ctx *v) { return vfs_removexattr(v, "/in/secret", "user.k"); },
         [](vfs_ctx *v) { return vfs_removexattr(v, "/last", "user.k"); }},
        {"chdir", [](vfs_ctx *v) { return chdir_back(v, "/in/sub"); },
         [](vfs_ctx *v) { return chdir_back(v, "/dirlink"); }},
        {"chdir_mt",
         [](vfs_ctx *v) {
             char d[PATH_MAX] = "/";
             return vfs_chdir_mt(v, d, sizeof d, "in/sub");
         },
         [](vfs_ctx *v) {
             char d[PATH_MAX] = "/";
             return vfs_chdir_mt(v, d, sizeof d, "dirlink");
         }},
    };
    // The calls that may act on a link in the last place: on the link
    // itself, which lies inside (a file made only where nothing is finds
    // the name taken).
    const std::vector<std::string> may_succeed = {"lstat",  "stat_ex", "lchown",      "lutimens",  "readlink",
                                                  "access", "statfs",  "unlink",      "remove2",   "rename from",
                                                  "rename to", "link from", "listxattr", "create_file"};
    for (const Family &f : rows) {
        SCOPED_TRACE(f.name);
        plant();
        const Outside before = outside();
        vfs_clear_last_error(m);
        EXPECT_EQ(f.inner(m), -1);
        EXPECT_EQ(vfs_get_errno(m), ELOOP);
        EXPECT_TRUE(outside() == before);

        plant();
        const Outside again = outside();
        vfs_clear_last_error(m);
        const int r = f.last(m);
        if (std::find(may_succeed.begin(), may_succeed.end(), f.name) != may_succeed.end())
            EXPECT_GE(r, 0) << vfs_get_last_error_str(m);
        else
            EXPECT_EQ(r, -1);
        EXPECT_TRUE(outside() == again);
    }
}

// A file whose name goes at its close is removed where it was opened, in
// the served directory: a directory swapped for a link in between leads the
// removal nowhere else.
TEST_P(VfsBeneath, RemoveOnCloseStaysInside)
{
    plant();
    ASSERT_EQ(mkdir((out + "/d").c_str(), 0700), 0);
    write_file(out + "/d/f", "outside");
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    write_file(root + "/d/f", "inside");
    vfs_handle *h = vfs_open(m, "/d/f", OS_PF_RDWR);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vfs_fioctl_103(h, 1), 0);
    ASSERT_EQ(rename((root + "/d").c_str(), (root + "/d.old").c_str()), 0);
    ASSERT_EQ(symlink((out + "/d").c_str(), (root + "/d").c_str()), 0);
    vfs_close(h);
    EXPECT_EQ(read_file(out + "/d/f"), "outside");
    EXPECT_EQ(read_file(root + "/d.old/f"), "inside");
}

// A file created through the portable flags gets its missing directories,
// made below the root one by one; a link on the way stops them.
TEST_P(VfsBeneath, MissingParentsAreMadeBelowTheRoot)
{
    plant();
    vfs_handle *h = vfs_open(m, "/a/b/c/f", OS_PF_WRITE | OS_PF_CREATE);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_close(h), 0);
    struct stat st;
    ASSERT_EQ(stat((root + "/a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(exists(root + "/a/b/c/f"));
    const Outside before = outside();
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_open(m, "/dirlink/x/f", OS_PF_WRITE | OS_PF_CREATE), nullptr);
    EXPECT_EQ(vfs_open(m, "/in/x/f", OS_PF_WRITE | OS_PF_CREATE), nullptr);
    EXPECT_EQ(vfs_get_errno(m), ELOOP);
    EXPECT_TRUE(outside() == before);
}

// Without a path joined in a buffer, a name as long as the kernel takes
// from the mount works however deep the served directory lies, and the
// calls resolve it the same way beyond that length.
TEST_P(VfsBeneath, DeepNamesWork)
{
    const std::string part(250, 'p');
    std::string rel;
    int cur = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cur, 0);
    for (int depth = 0; depth < 17; depth++) {
        ASSERT_EQ(mkdirat(cur, part.c_str(), 0755), 0);
        const int next = openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(cur);
        ASSERT_GE(next, 0);
        cur = next;
        rel += "/" + part;
        // 16 parts: under PATH_MAX below the root, beyond it with the root.
        if (depth != 15 && depth != 16)
            continue;
        SCOPED_TRACE(rel.size());
        const std::string f = rel + "/f";
        vfs_handle *h = vfs_open2(m, f.c_str(), PL_O_WRONLY | PL_O_CREAT, 0644);
        ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
        EXPECT_EQ(vfs_write(h, "deep", 4, 0), 4);
        EXPECT_EQ(vfs_close(h), 0);
        pl_stat_rec st;
        ASSERT_EQ(vfs_lstat(m, f.c_str(), &st), 0) << vfs_get_last_error_str(m);
        EXPECT_EQ(st.size, 4u);
        EXPECT_EQ(vfs_mkdir(m, (rel + "/sub").c_str(), 0755), 0);
        EXPECT_EQ(vfs_rename(m, f.c_str(), (rel + "/sub/g").c_str(), 1), 0);
        EXPECT_EQ(vfs_unlink(m, (rel + "/sub/g").c_str()), 0);
        EXPECT_EQ(vfs_rmdir(m, (rel + "/sub").c_str()), 0);
        vfs_handle *d = vfs_opendir(m, rel.c_str());
        ASSERT_NE(d, nullptr);
        vfs_closedir(d);
    }
    close(cur);
}

// A file system mounted below the root is served: lookups cross mount
// points, they only refuse links.
TEST_P(VfsBeneath, MountPointsBelowTheRootAreServed)
{
    ZV_SKIP_UNLESS_ROOT("mounting a tmpfs");
    const std::string mp = root + "/mp";
    ASSERT_EQ(mkdir(mp.c_str(), 0755), 0);
    if (mount("zvtest", mp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    write_file(mp + "/inner", "on tmpfs");
    pl_stat_rec st;
    EXPECT_EQ(vfs_lstat(m, "/mp/inner", &st), 0) << vfs_get_last_error_str(m);
    vfs_handle *h = vfs_open2(m, "/mp/made", PL_O_WRONLY | PL_O_CREAT, 0644);
    EXPECT_NE(h, nullptr) << vfs_get_last_error_str(m);
    if (h)
        vfs_close(h);
    EXPECT_TRUE(exists(mp + "/made"));
    umount2(mp.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Modes, VfsBeneath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Walk" : "Openat2"; });

} // namespace
