// The archive driver through the virtual file system's calls, on archives
// made by the real archivers (zip, 7z) in a temporary directory.
#include <gtest/gtest.h>

#include <errno.h>
#include <physfs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "libpal/os/os_file.h"
#include "libpal/string/url.h"
#include "libvfs/libvfs.h"
#include "libvfs/physfs/vfs_phy.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

bool have_tool(const char *name)
{
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The files of every test archive (the source tree they are made of).
const std::vector<std::pair<std::string, std::string>> &tree()
{
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "hello\n"},
        {"dir/sub/b.bin", pattern(300000, 1)},
        {"dir/q?x#y.txt", "query and hash\n"},
        {"blank name \xc3\xbc.txt", "utf-8\n"},
        {"empty", ""},
    };
    return files;
}

class VfsPhy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_tool("zip"))
            GTEST_SKIP() << "the zip program is missing (package zip)";
        src = tmp / "src";
        ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((src + "/dir").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((src + "/dir/sub").c_str(), 0755), 0);
        for (auto &f : tree())
            write_file(src + "/" + f.first, f.second);
        zip = tmp / "pack.zip";
        ASSERT_EQ(sh("cd '" + src + "' && zip -qrX '" + zip + "' ."), 0);
        ASSERT_EQ(libvfs_init(), 0);
    }
    void TearDown() override
    {
        for (vfs_ctx *m : mounts)
            vfs_umount(m);
        libvfs_exit();
    }
    static int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }
    vfs_ctx *mount(const std::string &url, err_info *err = nullptr)
    {
        vfs_ctx *m = vfs_mount(url.c_str(), err);
        if (m)
            mounts.push_back(m);
        return m;
    }
    static std::string slurp(vfs_ctx *m, const std::string &path)
    {
        vfs_handle *h = vfs_open(m, path.c_str(), OS_PF_READ);
        if (!h)
            return "<open failed>";
        std::string out;
        char buf[65536];
        for (int64_t off = 0;;) {
            const ssize_t n = vfs_read(h, buf, sizeof(buf), off);
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
            off += n;
        }
        vfs_close(h);
        return out;
    }
    static std::set<std::string> names(vfs_ctx *m, const char *dir)
    {
        std::set<std::string> out;
        vfs_handle *d = vfs_opendir(m, dir);
        if (!d)
            return out;
        while (pl_dir_entry *e = vfs_readdir(d))
            out.insert(e->name);
        vfs_closedir(d);
        return out;
    }
    TmpDir tmp;
    std::string src, zip;
    std::vector<vfs_ctx *> mounts;
};

TEST_F(VfsPhy, ProbeTakesLocalArchivesOnly)
{
    const vfs_drv *d = vfs_phy_drv();
    ASSERT_EQ(mkdir((tmp / "dir.zip").c_str(), 0755), 0);
    write_file(tmp / "noext", "x");
    struct {
        std::string url;
        int want;
    } rows[] = {
        {zip, 0},
        {tmp / "PACK.ZIP", 0},           // letters compared without case, missing or not
        {tmp / "x.7z", 0},
        {tmp / "x.Iso", 0},
        {"file://" + zip, 0},
        {zip + "?fuse_mount_point=/mnt", 0},
        {tmp / "noext", -1},
        {tmp / "noext?mount_fs=physfs", 0},
        {tmp / "dir.zip", -1},           // a directory named like an archive
        {tmp / "dir.zip?mount_fs=physfs", 0},  // asked for: refused at mount
        {zip + "/", -1},
        {"zvp://host/vol/a.iso", -1},    // never a local file of the same path
        {"ftp://h" + zip, -1},
        {"http://h/x.zip", -1},
        {"ftp://h/x?mount_fs=physfs", -1},
        {"mem://0x1234_10", 0},           // claimed, checked at mount
        {tmp / "x.txt", -1},
    };
    for (auto &r : rows)
        EXPECT_EQ(d->probe(r.url.c_str()) == 0 ? 0 : -1, r.want) << r.url;
}

TEST_F(VfsPhy, MountsTakeNumbersAndARefusedOneUsesNone)
{
    vfs_ctx *a = mount(zip);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->drv->name(), "physfs");
    const int n = static_cast<vfs_phy_vol *>(a->drv_ctx)->n;
    write_file(tmp / "bad.zip", "PK\x03\x04 this is no archive");
    err_info e{};
    EXPECT_EQ(mount(tmp / "bad.zip", &e), nullptr);
    vfs_ctx *b = mount(zip);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(static_cast<vfs_phy_vol *>(b->drv_ctx)->n, n + 1);
    // One archive mounted twice: each mount serves it, and unmounting one
    // leaves the other whole.
    EXPECT_EQ(slurp(b, "/a.txt"), "hello\n");
    const std::string name = static_cast<vfs_phy_vol *>(a->drv_ctx)->name;
    EXPECT_NE(PHYSFS_getMountPoint(name.c_str()), nullptr);
    vfs_umount(a);
    mounts.erase(mounts.begin());
    EXPECT_EQ(PHYSFS_getMountPoint(name.c_str()), nullptr) << "the unmount left the archive in the search path";
    EXPECT_EQ(slurp(b, "/dir/sub/b.bin"), tree()[1].second);
}

TEST_F(VfsPhy, RefusedMountsSayWhyWithAMatchingErrno)
{
    write_file(tmp / "bad.zip", pattern(5000, 3));
    write_file(tmp / "trunc.zip", read_file(zip).substr(0, 2000));
    // The central directory's first record broken: the zip reader claims the
    // archive and finds it corrupted.
    std::string broken = read_file(zip);
    const size_t cd = broken.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    broken[cd + 3] = 9;
    write_file(tmp / "broken.zip", broken);
    ASSERT_EQ(mkdir((tmp / "d.zip").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((tmp / "fifo.zip").c_str(), 0644), 0);
    struct {
        std::string url;
        int code;
        const char *text;
    } rows[] = {
        // Not an archive: the library's refusal, status -1 with its text.
        {tmp / "bad.zip", VERR_GENERAL_FAILURE, "unsupported"},
        // A zip cut short or with a damaged directory: what is wrong.
        {tmp / "trunc.zip", VERR_GENERAL_FAILURE, "no end of central directory record (not a zip, or cut short)"},
        {tmp / "broken.zip", VERR_GENERAL_FAILURE, "a central directory entry is damaged"},
        {tmp / "missing.zip", VERR_FILE_NOT_FOUND, "No such file"},
        {tmp / "d.zip?mount_fs=physfs", VERR_IS_A_DIRECTORY, "not a regular file"},
        {tmp / "fifo.zip", VERR_INVALID_PARAMETER, "not a regular file"},
    };
    for (auto &r : rows) {
        err_info e{};
        EXPECT_EQ(mount(r.url, &e), nullptr) << r.url;
        EXPECT_EQ(e.code, r.code) << r.url << ": " << e.msg;
        EXPECT_NE(strstr(e.msg, r.text), nullptr) << r.url << ": " << e.msg;
    }
    // On a mount the kernel gets the errno the refusal stands for beside it.
    vfs_ctx *m = mount(zip);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(vfs_open(m, "/missing.txt", OS_PF_READ), nullptr);
    EXPECT_EQ(vfs_get_last_errno(m), VERR_GENERAL_FAILURE);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
    EXPECT_STREQ(vfs_get_last_error_str(m), PHYSFS_getErrorByCode(PHYSFS_ERR_NOT_FOUND));
    EXPECT_EQ(vfs_open(m, "/dir", OS_PF_READ), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EISDIR);
}

TEST_F(VfsPhy, StatusOfTheRootFilesAndDirectories)
{
    vfs_ctx *m = mount(zip);
    ASSERT_NE(m, nullptr);
    int ro = 0;
    EXPECT_EQ(vfs_get_readonly(m, &ro), 0);
    EXPECT_EQ(ro, 1);
    pl_stat_rec st;
    ASSERT_EQ(vfs_lstat(m, "/", &st), 0);
    EXPECT_EQ(st.kind & 0xff, uint32_t(PL_KIND_DIR));
    EXPECT_EQ(st.mode, uint32_t(S_IFDIR | 0555));
    EXPECT_GT(st.mtime.sec, 0);
    ASSERT_EQ(vfs_lstat(m, "/dir/sub/b.bin", &st), 0);
    EXPECT_EQ(st.mode, uint32_t(S_IFREG | 0444));
    EXPECT_EQ(st.size, 300000u);
    const uint64_t ino = st.ino;
    EXPECT_GT(ino, 1u);
    ASSERT_EQ(vfs_stat(m, "/dir/sub", &st), 0);
    EXPECT_EQ(st.kind & 0xff, uint32_t(PL_KIND_DIR));
    EXPECT_NE(st.ino, ino);
    ASSERT_EQ(vfs_lstat(m, "/dir/q?x#y.txt", &st), 0);
    EXPECT_EQ(st.size, 15u);
    EXPECT_EQ(vfs_lstat(m, "/dir/missing", &st), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
    EXPECT_STREQ(vfs_get_last_error_str(m), "not found");
    // An open file tells its size (the read-ahead window is sized by it).
    vfs_handle *h = vfs_open(m, "/dir/sub/b.bin", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vfs_get_fsize(h), 300000);
    vfs_close(h);
}

TEST_F(VfsPhy, ListingsComeInOneGo)
{
    vfs_ctx *m = mount(zip);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(names(m, "/"), (std::set<std::string>{".", "..", "a.txt", "dir", "blank name \xc3\xbc.txt", "empty"}));
    EXPECT_EQ(names(m, "/dir"), (std::set<std::string>{".", "..", "sub", "q?x#y.txt"}));
    EXPECT_EQ(vfs_dir_is_empty(m, "/dir/sub"), 0);
    EXPECT_EQ(vfs_opendir(m, "/a.txt"), nullptr);
    EXPECT_EQ(vfs_get_errno(m), ENOTDIR);
    EXPECT_EQ(vfs_opendir(m, "/nope"), nullptr);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
    vfs_handle *d = vfs_opendir2(m, "/", "*.txt");
    ASSERT_NE(d, nullptr);
    std::set<std::string> got;
    while (pl_dir_entry *e = vfs_readdir(d))
        got.insert(e->name);
    vfs_closedir(d);
    EXPECT_EQ(got, (std::set<std::string>{".", "..", "a.txt", "blank name \xc3\xbc.txt"}));
}

TEST_F(VfsPhy, ReadsAtAnyOffsetAndNothingPastTheEnd)
{
    for (const char *cache : {"", "?rcache_size=0"}) {
        vfs_ctx *m = mount(zip + cache);
        ASSERT_NE(m, nullptr);
        const std::string &want = tree()[1].second;
        vfs_handle *h = vfs_open2(m, "/dir/sub/b.bin", PL_O_RDONLY, 0);
        ASSERT_NE(h, nullptr);
        // Forward, backward, a jump into the middle, across the end.
        const int64_t offs[] = {0, 4096, 131072, 100, 299990, 200000, 65536, 7};
        for (int64_t off : offs) {
            char buf[20000];
            const ssize_t n = vfs_read(h, buf, sizeof(buf), off);
            const size_t expect = std::min<size_t>(sizeof(buf), want.size() - size_t(off));
            ASSERT_EQ(n, ssize_t(expect)) << cache << " off=" << off;
            EXPECT_EQ(std::string(buf, size_t(n)), want.substr(size_t(off), expect)) << cache << " off=" << off;
        }
        char b;
        EXPECT_EQ(vfs_read(h, &b, 1, 300000), 0);
        EXPECT_EQ(vfs_read(h, &b, 1, int64_t(1) << 40), 0);
        EXPECT_EQ(vfs_lseek(h, 0, SEEK_END), -1);
        EXPECT_STREQ(vfs_get_last_error_str(m), "ony support whence==0");
        EXPECT_EQ(vfs_lseek(h, 10, SEEK_SET), 10);
        EXPECT_EQ(vfs_read(h, &b, 1, -1), 1);
        EXPECT_EQ(b, want[10]);
        EXPECT_EQ(vfs_close(h), 0);
        for (auto &f : tree())
            EXPECT_EQ(slurp(m, "/" + f.first), f.second) << f.first;
    }
}

TEST_F(VfsPhy, EveryChangeIsRefusedAsReadOnly)
{
    vfs_ctx *m = mount(zip);
    ASSERT_NE(m, nullptr);
    vfs_times t{};
    struct {
        const char *what;
        int r;
    } rows[] = {
        {"mkdir", vfs_mkdir(m, "/new", 0755)},
        {"unlink", vfs_unlink(m, "/a.txt")},
        {"rmdir", vfs_rmdir(m, "/dir/sub")},
        {"rename", vfs_rename(m, "/a.txt", "/b.txt", 1)},
        {"chmod", vfs_chmod(m, "/a.txt", 0777)},
        {"chown", vfs_lchown(m, "/a.txt", 1, 1)},
        {"truncate", vfs_truncate(m, "/a.txt", 0)},
        {"utimens", vfs_lutimens(m, "/a.txt", &t)},
        {"symlink", (vfs_set_mnt_dir(m, "/mnt"), vfs_symlink(m, "a.txt", "/l"))},
        {"mknod", vfs_mknod(m, "/n", S_IFREG | 0644, 0)},
        {"setxattr", vfs_setxattr(m, "/a.txt", "user.x", "1", 1, 0)},
        {"removexattr", vfs_removexattr(m, "/a.txt", "user.x")},
        {"create", vfs_open2(m, "/c", PL_O_WRONLY | PL_O_CREAT, 0644) ? 0 : -1},
        {"open for writing", vfs_open2(m, "/a.txt", PL_O_RDWR, 0) ? 0 : -1},
        {"access W_OK", vfs_access(m, "/a.txt", W_OK)},
    };
    for (auto &r : rows)
        EXPECT_EQ(r.r, -1) << r.what;
    EXPECT_EQ(vfs_mkdir(m, "/new", 0755), -1);
    EXPECT_EQ(vfs_get_errno(m), EROFS);
    EXPECT_EQ(vfs_open2(m, "/c", PL_O_WRONLY | PL_O_CREAT, 0644), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EROFS);
    vfs_handle *h = vfs_open(m, "/a.txt", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vfs_write(h, "x", 1, 0), -1);
    EXPECT_EQ(vfs_get_errno(m), EROFS);
    EXPECT_EQ(vfs_fsync(h), 0);  // nothing written, nothing to sync
    vfs_close(h);
    EXPECT_EQ(slurp(m, "/a.txt"), "hello\n");
}

TEST_F(VfsPhy, AccessAndAttributesAnswerLikeAReadOnlyTree)
{
    vfs_ctx *m = mount(zip);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(vfs_access(m, "/a.txt", R_OK), 0);
    EXPECT_EQ(vfs_access(m, "/dir", R_OK | X_OK), 0);
    EXPECT_EQ(vfs_access(m, "/a.txt", X_OK), -1);
    EXPECT_EQ(vfs_get_errno(m), EACCES);
    EXPECT_EQ(vfs_access(m, "/gone", R_OK), -1);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
    char buf[64];
    EXPECT_EQ(vfs_getxattr(m, "/a.txt", "user.x", buf, sizeof(buf)), -1);
    EXPECT_EQ(vfs_get_errno(m), ENODATA);
    EXPECT_EQ(vfs_listxattr(m, "/a.txt", buf, sizeof(buf)), 0);
    EXPECT_EQ(vfs_readlink(m, "/a.txt", buf, sizeof(buf)), -1);
    EXPECT_EQ(vfs_get_errno(m), EINVAL);
    pl_statfs_rec fs;
    ASSERT_EQ(vfs_statfs_path(m, "/", &fs), 0);
    EXPECT_EQ(fs.bfree, 0u);
    EXPECT_GT(fs.blocks, 0u);
    uint32_t type = 0;
    EXPECT_EQ(vfs_get_os_type(m, &type), 0);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(vfs_chdir(m, "/dir"), -1);
    EXPECT_EQ(vfs_get_errno(m), EOPNOTSUPP);
}

TEST_F(VfsPhy, TheMountedArchiveStaysWhatWasMounted)
{
    vfs_ctx *m = mount(zip);
    ASSERT_NE(m, nullptr);
    // Removed and replaced by other bytes: the volume serves what it opened.
    ASSERT_EQ(unlink(zip.c_str()), 0);
    write_file(zip, pattern(100000, 9));
    EXPECT_EQ(slurp(m, "/dir/sub/b.bin"), tree()[1].second);
    EXPECT_EQ(names(m, "/").count("a.txt"), 1u);
}

TEST_F(VfsPhy, MemoryArchivesOnlyWhenTheProgramNamedThem)
{
    if (!have_tool("7z"))
        GTEST_SKIP() << "the 7z program is missing (package p7zip-full)";
    const std::string bytes = read_file(zip);
    // A text of the same form that the program did not hand out: refused
    // before anything is read at that address.
    char url[URL_BUF_SIZE];
    snprintf(url, sizeof(url), "mem://%p_%zu", static_cast<const void *>(bytes.data()), bytes.size());
    err_info e{};
    EXPECT_EQ(mount(url, &e), nullptr);
    EXPECT_EQ(e.code, VERR_INVALID_PARAMETER);
    EXPECT_NE(strstr(e.msg, "invalid"), nullptr) << e.msg;
    EXPECT_EQ(mount("mem://0xdeadbeef_4096", &e), nullptr);
    EXPECT_EQ(mount("mem://garbage", &e), nullptr);

    ASSERT_NE(vfs_phy_mem_url(url, bytes.data(), bytes.size(), nullptr), nullptr);
    vfs_ctx *m = mount(url);
    ASSERT_NE(m, nullptr) << url;
    const std::string name = static_cast<vfs_phy_vol *>(m->drv_ctx)->name;
    EXPECT_EQ(name.substr(name.size() - 4), ".zip");
    EXPECT_EQ(slurp(m, "/dir/sub/b.bin"), tree()[1].second);

    // "ftype" picks the reader; a type word that is no plain extension is refused.
    const std::string sz = tmp / "pack.7z";
    ASSERT_EQ(sh("cd '" + src + "' && 7z a -bd -ms=on '" + sz + "' ."), 0);
    const std::string seven = read_file(sz);
    ASSERT_NE(vfs_phy_mem_url(url, seven.data(), seven.size(), "7z"), nullptr);
    vfs_ctx *m7 = mount(url);
    ASSERT_NE(m7, nullptr) << url;
    const std::string name7 = static_cast<vfs_phy_vol *>(m7->drv_ctx)->name;
    EXPECT_EQ(name7.substr(name7.size() - 3), ".7z");
    EXPECT_EQ(slurp(m7, "/a.txt"), "hello\n");
    ASSERT_NE(vfs_phy_mem_url(url, seven.data(), seven.size(), "../x"), nullptr);
    EXPECT_EQ(mount(url, &e), nullptr);
    // Forgotten areas are refused again.
    vfs_phy_mem_forget(bytes.data(), bytes.size());
    snprintf(url, sizeof(url), "mem://%p_%zu", static_cast<const void *>(bytes.data()), bytes.size());
    EXPECT_EQ(mount(url, &e), nullptr);
    vfs_phy_mem_forget(seven.data(), seven.size());
}

TEST_F(VfsPhy, SevenZipSolidArchivesReadWhole)
{
    if (!have_tool("7z"))
        GTEST_SKIP() << "the 7z program is missing (package p7zip-full)";
    const std::string sz = tmp / "pack.7z";
    ASSERT_EQ(sh("cd '" + src + "' && 7z a -bd -ms=on '" + sz + "' ."), 0);
    vfs_ctx *m = mount(sz);
    ASSERT_NE(m, nullptr);
    for (auto &f : tree())
        EXPECT_EQ(slurp(m, "/" + f.first), f.second) << f.first;
    EXPECT_EQ(names(m, "/dir/sub"), (std::set<std::string>{".", "..", "b.bin"}));
}

// Every allocation of a mount, a listing and a read may fail: the failure is
// reported, nothing is left half-made (the sanitizer checks for leaks).
TEST_F(VfsPhy, AllocationFailuresFailCleanly)
{
    for (long n = 0;; n++) {
        long calls = 0;
        bool done = false;
        {
            AllocFail f(n);
            err_info e{};
            vfs_ctx *m = vfs_mount(zip.c_str(), &e);
            if (m) {
                const std::string got = slurp(m, "/dir/sub/b.bin");
                const std::set<std::string> ls = names(m, "/dir");
                done = got == tree()[1].second && ls.size() == 4;
                vfs_umount(m);
            }
            calls = f.calls();
        }
        if (done && calls <= n)
            break;
        ASSERT_LT(n, 5000) << "allocation walk does not end";
    }
}

} // namespace
