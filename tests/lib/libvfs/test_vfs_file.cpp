// The local-file driver through the virtual file system's calls, on a real
// temporary directory.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <string>

#include "libpal/os/os_file.h"
#include "libvfs/file/vfs_file.h"
#include "libvfs/libvfs.h"
#include "support/tmp_dir.h"

namespace {

class VfsLocal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path().empty());
        top = tmp.path();
        root = top + "/vol";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        m = vfs_mount(root.c_str(), nullptr);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override
    {
        if (m)
            vfs_umount(m);
        libvfs_exit();
    }
    static std::string slurp(const std::string &p) { return read_file(p); }
    static void spit(const std::string &p, const std::string &d) { write_file(p, d); }
    TmpDir tmp;
    std::string top, root;
    vfs_ctx *m = nullptr;
};

TEST(VfsFileJoin, PathsStayBelowTheRoot)
{
    struct {
        const char *root, *path, *want;
    } rows[] = {
        {"/srv/data/", "/a/b", "/srv/data/a/b"},
        {"/srv/data/", "a//b/", "/srv/data/a/b"},
        {"/srv/data/", "/", "/srv/data/"},
        {"/srv/data/", "", "/srv/data/"},
        {"/srv/data/", "/../../etc/passwd", "/srv/data/etc/passwd"},
        {"/srv/data/", "/a/../../b", "/srv/data/b"},
        {"/srv/data/", "/a/./b/..", "/srv/data/a"},
        {"/srv/data/", "..", "/srv/data/"},
        {"/", "/x/../..", "/"},
        {"/srv/data/", "/a..b/.c", "/srv/data/a..b/.c"},
    };
    for (auto &r : rows) {
        char out[4096];
        ASSERT_EQ(vfs_file_join(r.root, r.path, out, sizeof(out)), 0) << r.path;
        EXPECT_STREQ(out, r.want) << r.path;
    }
    char small[12];
    EXPECT_EQ(vfs_file_join("/srv/data/", "/abc", small, sizeof(small)), -1);
}

TEST_F(VfsLocal, RootGetsItsSeparatorAndNamesFilesBelowIt)
{
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
    spit(root + "/a/b", "bee");
    EXPECT_EQ(static_cast<vfs_file_vol *>(m->drv_ctx)->root, root + "/");
    pl_stat_rec st;
    ASSERT_EQ(vfs_stat(m, "/a/b", &st), 0);
    EXPECT_EQ(st.size, 3u);
    EXPECT_EQ(vfs_stat(m, "/a/missing", &st), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
    EXPECT_EQ(vfs_get_last_errno(m), VERR_FILE_NOT_FOUND);
}

TEST_F(VfsLocal, DotDotNeverReachesOutside)
{
    spit(top + "/secret", "outside");
    pl_stat_rec st;
    EXPECT_EQ(vfs_stat(m, "/../secret", &st), -1);
    EXPECT_EQ(vfs_create_file(m, "/../../escaped"), 0);
    EXPECT_EQ(access((root + "/escaped").c_str(), F_OK), 0);
    EXPECT_NE(access((top + "/escaped").c_str(), F_OK), 0);
    pl_dir_entry e;
    EXPECT_EQ(vfs_stat_ex(m, "/../secret", &e, 0), -1);
    // A change of directory is resolved within the volume.
    char dir[4096] = "/";
    EXPECT_EQ(vfs_chdir_mt(m, dir, sizeof(dir), ".."), 0);
    EXPECT_STREQ(dir, "/");
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    EXPECT_EQ(vfs_chdir_mt(m, dir, sizeof(dir), "sub"), 0);
    EXPECT_STREQ(dir, "/sub");
    EXPECT_EQ(vfs_chdir_mt(m, dir, sizeof(dir), "../../.."), 0);
    EXPECT_STREQ(dir, "/");
    EXPECT_EQ(vfs_chdir_mt(m, dir, sizeof(dir), "nodir"), -1);
    char out[4096];
    EXPECT_EQ(vfs_realpath_mt(m, "/sub", "../../x", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "/x");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    EXPECT_EQ(vfs_chdir(m, "/../sub"), 0);
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof(now)), nullptr);
    EXPECT_EQ(std::string(now), root + "/sub");
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(VfsLocal, ControlsAnsweredByTheLocalDriver)
{
    uint32_t v = 9;
    EXPECT_EQ(vfs_get_conn_lost(m, &v), -1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(vfs_get_os_type(m, &v), 0);
    EXPECT_EQ(v, 2u);
    uint64_t ms = 9;
    EXPECT_EQ(vfs_get_last_access(m, &ms), -1);
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(vfs_get_last_errno(m), VERR_INVALID_PARAMETER);
    EXPECT_EQ(vfs_ioctl_50(m, "/", 1), 0);
    int ro = 1;
    EXPECT_EQ(vfs_get_readonly(m, &ro), 0);
    EXPECT_EQ(ro, 0);
    os_volume_info vi{};
    EXPECT_EQ(vfs_statfs(m, &vi), 0);
    EXPECT_GT(vi.total_bytes, 0u);
    pl_statfs_rec fs{};
    EXPECT_EQ(vfs_statfs_path(m, "/", &fs), 0);
    EXPECT_GT(fs.blocks, 0u);
}

TEST_F(VfsLocal, PathOperations)
{
    ASSERT_EQ(vfs_mkdir(m, "/d", 0750), 0);
    EXPECT_EQ(vfs_mkdir(m, "/d", 0750), 0);  // an existing directory is fine
    int type = 0;
    ASSERT_EQ(vfs_get_type(m, "/d", &type), 0);
    EXPECT_EQ(type & 0xff, PL_KIND_DIR);
    EXPECT_EQ(vfs_dir_is_empty(m, "/d"), 1);
    EXPECT_EQ(vfs_dir_is_empty(m, "/nope"), -1);
    spit(root + "/d/f", "12345");
    EXPECT_EQ(vfs_dir_is_empty(m, "/d"), 0);
    ASSERT_EQ(vfs_truncate(m, "/d/f", 2), 0);
    EXPECT_EQ(slurp(root + "/d/f"), "12");
    ASSERT_EQ(vfs_chmod(m, "/d/f", 0600), 0);
    struct stat s;
    ASSERT_EQ(stat((root + "/d/f").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0600u);
    ASSERT_EQ(vfs_link(m, "/d/f", "/d/hard"), 0);
    ASSERT_EQ(vfs_set_mnt_dir(m, "/mnt/x"), 0);
    ASSERT_EQ(vfs_symlink(m, "../elsewhere/t", "/d/sym"), 0);
    char buf[256];
    ASSERT_GT(vfs_readlink(m, "/d/sym", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "../elsewhere/t");
    pl_stat_rec st;
    ASSERT_EQ(vfs_lstat(m, "/d/sym", &st), 0);
    EXPECT_TRUE(st.kind & PL_KIND_LINK);
    // Rename without the replace flag refuses an existing target.
    spit(root + "/d/g", "gee");
    EXPECT_EQ(vfs_rename(m, "/d/g", "/d/f", 0), -1);
    EXPECT_EQ(vfs_get_errno(m), EEXIST);
    ASSERT_EQ(vfs_rename(m, "/d/g", "/d/f", 1), 0);
    EXPECT_EQ(slurp(root + "/d/f"), "gee");
    ASSERT_EQ(vfs_unlink(m, "/d/f"), 0);
    ASSERT_EQ(vfs_mkfifo(m, "/d/fifo", 0644), 0);
    ASSERT_EQ(lstat((root + "/d/fifo").c_str(), &s), 0);
    EXPECT_TRUE(S_ISFIFO(s.st_mode));
    vfs_times t{{1000000000, 0}, {1100000000, 0}, {0, 0}};
    ASSERT_EQ(vfs_utimens(m, "/d/hard", &t), 0);
    ASSERT_EQ(stat((root + "/d/hard").c_str(), &s), 0);
    EXPECT_EQ(s.st_mtime, 1100000000);
    EXPECT_EQ(s.st_atime, 1000000000);
    ASSERT_EQ(vfs_unlink(m, "/d/hard"), 0);
    ASSERT_EQ(vfs_unlink(m, "/d/sym"), 0);
    ASSERT_EQ(vfs_unlink(m, "/d/fifo"), 0);
    ASSERT_EQ(vfs_rmdir(m, "/d"), 0);
    EXPECT_EQ(vfs_rmdir(m, "/d"), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
}

TEST_F(VfsLocal, ExtendedAttributes)
{
    spit(root + "/x", "");
    if (vfs_setxattr(m, "/x", "user.k", "val", 3, 0) < 0)
        GTEST_SKIP() << "no user xattrs on " << root;
    char buf[64];
    EXPECT_EQ(vfs_getxattr(m, "/x", "user.k", nullptr, 0), 3);
    ASSERT_EQ(vfs_getxattr(m, "/x", "user.k", buf, sizeof(buf)), 3);
    EXPECT_EQ(std::string(buf, 3), "val");
    EXPECT_EQ(vfs_getxattr(m, "/x", "user.none", buf, sizeof(buf)), -1);
    EXPECT_EQ(vfs_get_errno(m), ENODATA);
    const int n = vfs_listxattr(m, "/x", buf, sizeof(buf));
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf, n).find("user.k"), std::string::npos);
    ASSERT_EQ(vfs_removexattr(m, "/x", "user.k"), 0);
    EXPECT_EQ(vfs_getxattr(m, "/x", "user.k", buf, sizeof(buf)), -1);
}

TEST_F(VfsLocal, DirectoryListingAndPositions)
{
    for (int i = 0; i < 50; i++)
        spit(root + "/f" + std::to_string(i), "");
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr);
    int names = 0;
    int64_t mid = -1;
    while (pl_dir_entry *e = vfs_readdir(d)) {
        if (e->name[0] == 'f')
            names++;
        if (names == 25 && mid < 0)
            mid = vfs_telldir(d);
    }
    EXPECT_EQ(names, 50);
    ASSERT_EQ(vfs_seekdir(d, mid), 0);
    int rest = 0;
    while (vfs_readdir(d))
        rest++;
    EXPECT_GE(rest, 25);
    EXPECT_LE(rest, 27);
    EXPECT_EQ(vfs_closedir(d), 0);
    EXPECT_EQ(vfs_opendir(m, "/missing"), nullptr);
}

TEST_F(VfsLocal, FilesThroughTheCachesReachTheDisk)
{
    vfs_handle *w = vfs_open(m, "/data", OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
    ASSERT_NE(w, nullptr);
    std::string expect;
    for (int i = 0; i < 300; i++) {
        std::string piece(1000, static_cast<char>('a' + i % 26));
        ASSERT_EQ(vfs_write(w, piece.data(), piece.size(), static_cast<int64_t>(expect.size())), 1000);
        expect += piece;
    }
    // Another handle already sees what was accepted.
    vfs_handle *r = vfs_open(m, "/data", OS_PF_READ);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(vfs_get_fsize(r), static_cast<int64_t>(expect.size()));
    std::string got(expect.size(), 0);
    size_t at = 0;
    while (at < got.size()) {
        ssize_t n = vfs_read(r, got.data() + at, 4096, static_cast<int64_t>(at));
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, expect);
    EXPECT_EQ(vfs_close(w), 0);
    EXPECT_EQ(vfs_close(r), 0);
    EXPECT_EQ(slurp(root + "/data"), expect);
}

// Direct I/O is asked of the volume, not of the file below it: requests
// with buffers, offsets and lengths of any alignment are served.
TEST_F(VfsLocal, DirectOpensServeUnalignedRequests)
{
    spit(root + "/d", std::string(10000, 'd'));
    vfs_handle *hs[] = {vfs_open(m, "/d", OS_PF_RDWR | OS_PF_DIRECT),
                        vfs_open2(m, "/d", PL_O_RDWR | PL_O_DIRECT, 0)};
    char out[4097], in[4097];
    for (int i = 0; i < 4097; i++)
        out[i] = static_cast<char>('a' + i % 26);
    for (vfs_handle *h : hs) {
        ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
        ASSERT_EQ(vfs_write(h, out + 1, 4095, 3), 4095) << vfs_get_last_error_str(m);
        ASSERT_EQ(vfs_read(h, in + 1, 4095, 3), 4095) << vfs_get_last_error_str(m);
        EXPECT_EQ(memcmp(in + 1, out + 1, 4095), 0);
        EXPECT_EQ(vfs_close(h), 0);
    }
    EXPECT_EQ(slurp(root + "/d").substr(3, 4095), std::string(out + 1, 4095));
}

TEST_F(VfsLocal, OpenFileControls)
{
    spit(root + "/f", "abc");
    vfs_handle *h = vfs_open(m, "/f", OS_PF_RDWR);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vfs_fioctl_101(h, 0640), 0);
    struct stat s;
    ASSERT_EQ(stat((root + "/f").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 07777, 0640u);
    EXPECT_EQ(vfs_fioctl_100(h, "x", 1), -1);
    EXPECT_EQ(vfs_get_errno(m), EPERM);
    ASSERT_EQ(vfs_ftruncate(h, 1), 0);
    ASSERT_EQ(vfs_fallocate(h, 0, 0, 8192), 0) << vfs_get_last_error_str(m);
    ASSERT_EQ(stat((root + "/f").c_str(), &s), 0);
    EXPECT_EQ(s.st_size, 8192);
    EXPECT_EQ(vfs_fallocate(h, 0, -1, 10), -1);
    EXPECT_EQ(vfs_get_errno(m), EINVAL);
    // Times through the open file: as given, the first second of 1970 too.
    const vfs_times first{{0, 1}, {0, 123456789}, {0, OS_TIME_OMIT}};
    ASSERT_EQ(vfs_futime(h, &first), 0) << vfs_get_last_error_str(m);
    ASSERT_EQ(stat((root + "/f").c_str(), &s), 0);
    EXPECT_EQ(s.st_atim.tv_sec, 0);
    EXPECT_EQ(s.st_atim.tv_nsec, 1);
    EXPECT_EQ(s.st_mtim.tv_sec, 0);
    EXPECT_EQ(s.st_mtim.tv_nsec, 123456789);
    ASSERT_EQ(vfs_ftruncate(h, 1), 0);
    EXPECT_EQ(vfs_fsync(h), 0);
    // The whole file, locked and unlocked.
    EXPECT_EQ(vfs_flock(h, 2 | 0x10), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_flock_range_op3(h, 0, -1), 0);
    EXPECT_EQ(vfs_flock_range(h, 1, 10, 5), 0);
    EXPECT_EQ(vfs_fioctl_103(h, 1), 0);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_NE(access((root + "/f").c_str(), F_OK), 0);
}

TEST_F(VfsLocal, MountOfAnEmptyPathFails)
{
    err_info e{};
    EXPECT_EQ(vfs_mount("file://", &e), nullptr);
    EXPECT_EQ(e.code, VERR_INVALID_PARAMETER);
}

// A source that is missing or no directory fails the mount with a clear
// text, instead of "mounting" and failing every request inside.
TEST_F(VfsLocal, MountOfAMissingOrNonDirectorySourceFails)
{
    spit(top + "/plain", "x");
    struct {
        std::string url;
        const char *text;
    } rows[] = {
        {top + "/nothing", "does not exist"},
        {"file://" + top + "/nothing", "does not exist"},
        {top + "/plain", "is not a directory"},
    };
    for (auto &r : rows) {
        err_info e{};
        EXPECT_EQ(vfs_mount(r.url.c_str(), &e), nullptr) << r.url;
        EXPECT_NE(std::string(err_msg(&e)).find(r.text), std::string::npos) << err_msg(&e);
        EXPECT_NE(std::string(err_msg(&e)).find(r.url.substr(r.url.rfind('/'))), std::string::npos);
    }
}

TEST(VfsFileProbe, PlainPathsAndFileUrlsOnly)
{
    const vfs_drv *d = vfs_file_drv();
    for (const char *url : {"/srv/data", "relative/dir", "file:///srv", "FILE:///srv"})
        EXPECT_EQ(d->probe(url), 0) << url;
    for (const char *url : {"zvp://host/", "zvps://host/", "ftp://host/", "zpv://host/", "fpt://host/", "///session/x"})
        EXPECT_NE(d->probe(url), 0) << url;
}

// A listing hands the kernel name, inode and kind from the directory itself:
// a link is shown as a link, never followed (its target may be the mount).
TEST_F(VfsLocal, ListingTakesTheKindFromTheDirectoryAndFollowsNoLink)
{
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    spit(root + "/f", "x");
    ASSERT_EQ(symlink("/proc/self/root/nonexistent/never", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink(root.c_str(), (root + "/self").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/p").c_str(), 0644), 0);
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr);
    std::map<std::string, pl_stat_rec> seen;
    while (pl_dir_entry *e = vfs_readdir(d))
        seen[e->name] = e->st;
    vfs_closedir(d);
    struct {
        const char *name;
        uint32_t kind;
        mode_t type;
    } rows[] = {
        {"d", PL_KIND_DIR, S_IFDIR},
        {"f", PL_KIND_FILE, S_IFREG},
        {"dangling", PL_KIND_FILE | PL_KIND_LINK, S_IFLNK},
        {"self", PL_KIND_FILE | PL_KIND_LINK, S_IFLNK},
        {"p", PL_KIND_FILE, S_IFIFO},
    };
    for (auto &r : rows) {
        ASSERT_TRUE(seen.count(r.name)) << r.name;
        const pl_stat_rec &st = seen[r.name];
        EXPECT_EQ(st.kind, r.kind) << r.name;
        EXPECT_EQ(st.mode & S_IFMT, r.type) << r.name;
        struct stat ls;
        ASSERT_EQ(lstat((root + "/" + r.name).c_str(), &ls), 0);
        EXPECT_EQ(st.ino, ls.st_ino) << r.name;
    }
}

// The errno of the backing file system reaches the caller unbent.
TEST_F(VfsLocal, TheErrnoOfTheBackingFileSystemIsKept)
{
    spit(root + "/f", "x");
    ASSERT_EQ(mkdir((root + "/full").c_str(), 0755), 0);
    spit(root + "/full/x", "x");
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_rmdir(m, "/full"), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOTEMPTY);
    EXPECT_EQ(vfs_mkdir(m, ("/" + std::string(300, 'n')).c_str(), 0755), -1);
    EXPECT_EQ(vfs_get_errno(m), ENAMETOOLONG);
    if (setxattr((root + "/f").c_str(), "user.v", "value", 5, 0) == 0) {
        char small[2];
        EXPECT_EQ(vfs_getxattr(m, "/f", "user.v", small, sizeof small), -1);
        EXPECT_EQ(vfs_get_errno(m), ERANGE);
    }
}

} // namespace
