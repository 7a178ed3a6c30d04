// The archive driver through the virtual file system's calls, on archives
// made by the real archivers (zip, 7z) in a temporary directory.
#include <gtest/gtest.h>

#include <errno.h>
#include <physfs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "libpal/os/os_file.h"
#include "libpal/string/url.h"
#include "libvfs/libvfs.h"
#include "libvfs/physfs/vfs_phy.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"
#include "support/zip_writer.h"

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

// Archives written by the tests' own zip writer: damaged and hostile ones
// the zip program never makes.
class VfsPhyWritten : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(libvfs_init(), 0); }
    void TearDown() override
    {
        for (vfs_ctx *m : mounts)
            vfs_umount(m);
        libvfs_exit();
    }
    // Mounts the archive written to name, reads going straight to the driver.
    vfs_ctx *mount_bytes(const std::string &name, const std::string &bytes, err_info *err = nullptr,
                         const std::string &query = "?rcache_size=0")
    {
        write_file(tmp / name, bytes);
        vfs_ctx *m = vfs_mount((tmp / name + query).c_str(), err);
        if (m)
            mounts.push_back(m);
        return m;
    }
    static std::set<std::string> names(vfs_ctx *m, const char *dir)
    {
        std::set<std::string> out;
        vfs_handle *d = vfs_opendir(m, dir);
        if (!d)
            return {"<opendir failed>"};
        while (pl_dir_entry *e = vfs_readdir(d))
            out.insert(e->name);
        vfs_closedir(d);
        return out;
    }
    // Reads a member in order in pieces: the bytes served and the errno of
    // the read that failed (0: none).
    static std::pair<std::string, int> read_in_order(vfs_ctx *m, const char *path, size_t piece)
    {
        vfs_handle *h = vfs_open(m, path, OS_PF_READ);
        if (!h)
            return {"<open failed>", vfs_get_errno(m)};
        std::string out, buf(piece, '\0');
        int eno = 0;
        for (;;) {
            const ssize_t n = vfs_read(h, &buf[0], piece, int64_t(out.size()));
            if (n < 0)
                eno = vfs_get_errno(m);
            if (n <= 0)
                break;
            out.append(buf, 0, size_t(n));
        }
        vfs_close(h);
        return {out, eno};
    }
    TmpDir tmp;
    std::vector<vfs_ctx *> mounts;
};

TEST_F(VfsPhyWritten, DamagedMembersNeverServeForeignOrWrongBytes)
{
    const std::string text = pattern(5000, 4), lines10k = std::string(10000, 'l'), good = pattern(70000, 5);
    std::string flipped = good;
    flipped[40000] ^= 0x20;
    std::vector<zip_entry> e(6);
    e[0].name = "long.bin";     // stored, declaring four times the bytes it holds
    e[0].data = text;
    e[0].usize = e[0].csize = 20000;
    e[1].name = "short.txt";    // deflated, declaring 10,000,000 bytes and holding 10,000
    e[1].data = lines10k;
    e[1].deflate = true;
    e[1].usize = 10000000;
    e[2].name = "flip.bin";     // a byte flipped after its CRC was taken
    e[2].data = good;
    e[2].raw = flipped;
    e[3].name = "flip.txt";     // inflates fine, its CRC does not match
    e[3].data = good;
    e[3].deflate = true;
    e[3].crc = ~int64_t(crc32(0, reinterpret_cast<const Bytef *>(good.data()), uInt(good.size()))) & 0xFFFFFFFF;
    e[4].name = "good.txt";
    e[4].data = good;
    e[4].deflate = true;
    e[5].name = "last.bin";
    e[5].data = "the last member";
    LogCapture log;
    vfs_ctx *m = mount_bytes("damaged.zip", zip_write(e));
    ASSERT_NE(m, nullptr);

    // The declared sizes are listed; what lies beyond a member's own data
    // (here the next member's header and the directory) is never served.
    pl_stat_rec st;
    ASSERT_EQ(vfs_stat(m, "/long.bin", &st), 0);
    EXPECT_EQ(st.size, 20000u);
    // The read that reaches the gap fails.
    auto got = read_in_order(m, "/long.bin", 4096);
    EXPECT_TRUE(got.first == text.substr(0, 4096));
    EXPECT_EQ(got.second, EIO);
    ASSERT_EQ(vfs_stat(m, "/short.txt", &st), 0);
    EXPECT_EQ(st.size, 10000000u);
    got = read_in_order(m, "/short.txt", 4096);
    EXPECT_TRUE(got.first == lines10k.substr(0, 8192));
    EXPECT_EQ(got.second, EIO);
    EXPECT_TRUE(log.has("member [/short.txt] ends before its declared size")) << log.text();

    // Read in order, the read that reaches the end checks the CRC.
    for (const char *p : {"/flip.bin", "/flip.txt"}) {
        log.clear();
        got = read_in_order(m, p, 16384);
        EXPECT_EQ(got.second, EIO) << p;
        EXPECT_EQ(got.first.size(), 65536u) << p;
        EXPECT_TRUE(log.has("fails its CRC check")) << p << log.text();
    }
    // A read out of order checks nothing (the kernel's pages come in order).
    vfs_handle *h = vfs_open(m, "/flip.bin", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    char buf[100];
    EXPECT_EQ(vfs_read(h, buf, sizeof(buf), 69950), 50);
    vfs_close(h);
    for (const char *p : {"/good.txt", "/last.bin"}) {
        got = read_in_order(m, p, 16384);
        EXPECT_EQ(got.second, 0) << p;
        EXPECT_TRUE(got.first == (p[1] == 'g' ? good : e[5].data)) << p;
    }
}

TEST_F(VfsPhyWritten, NamesAreNormalisedAsArchiveToolsExtractThem)
{
    const char *bad[] = {"../../etc/x", "..", ".", "a/../../b", "up/../x", "x/./y", "./", "/"};
    std::vector<zip_entry> e;
    auto add = [&e](const std::string &name, uint32_t mode = 0100644) {
        zip_entry z;
        z.name = name;
        z.data = "data of " + name;
        z.mode = mode;
        e.push_back(z);
    };
    add("/abs");
    add("//deep/abs/x");
    add("./c");
    add("././d/./e");       // "." only as leading parts: left out
    add("a/f");
    add(std::string("x\0y", 3));
    add(std::string(300, 'n'));
    add("long/" + std::string(256, 'p') + "/z");
    add(std::string(255, 'k'));
    add("link", 0120777);   // a symbolic link, as zip -y stores one
    add("abslink", 0120777);
    for (const char *b : bad)
        add(b);
    LogCapture log;
    vfs_ctx *m = mount_bytes("names.zip", zip_write(e));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(names(m, "/"), (std::set<std::string>{".", "..", "abs", "deep", "c", "a", std::string(255, 'k')}));
    EXPECT_EQ(names(m, "/deep/abs"), (std::set<std::string>{".", "..", "x"}));
    EXPECT_EQ(names(m, "/a"), (std::set<std::string>{".", "..", "f"}));
    pl_stat_rec st;
    EXPECT_EQ(vfs_stat(m, ("/" + std::string(255, 'k')).c_str(), &st), 0);
    vfs_handle *h = vfs_open(m, "/c", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    char buf[64];
    EXPECT_EQ(vfs_read(h, buf, sizeof(buf), 0), ssize_t(strlen("data of ./c")));
    vfs_close(h);
    for (const char *why : {"its path holds a \".\" or \"..\" part", "its name holds a NUL byte",
                            "a part of its name is longer than 255 bytes", "symbolic links are not shown",
                            "its name names no file"})
        EXPECT_TRUE(log.has(why)) << why << "\n" << log.text();
    EXPECT_TRUE(log.has("member [x\\x00y] left out")) << log.text();
}

TEST_F(VfsPhyWritten, ZipsThatCannotBeShownSayWhatIsWrong)
{
    std::vector<zip_entry> e(2);
    e[0].name = "dir";
    e[1].name = "dir/f";
    const std::string whole = zip_write(e);
    struct {
        std::string name, bytes, text;
    } rows[] = {
        {"both.zip", whole, "[dir] is both a file and a directory"},
        {"cut.zip", whole.substr(0, whole.size() - 30), "no end of central directory record (not a zip, or cut short)"},
        {"dirgone.zip", whole.substr(0, whole.find("PK\x01\x02")) + whole.substr(whole.size() - 22),
         "the central directory lies beyond its end record"},
    };
    for (auto &r : rows) {
        err_info err{};
        EXPECT_EQ(mount_bytes(r.name, r.bytes, &err), nullptr) << r.name;
        EXPECT_NE(strstr(err.msg, r.text.c_str()), nullptr) << r.name << ": " << err.msg;
    }
}

// An archive of no entries whose last bytes (here its comment) look like a
// zip64 locator: the directory written for the library must not be read as
// zip64 through them.
TEST_F(VfsPhyWritten, AnEmptyZipEndingInLocatorLikeBytesMountsEmpty)
{
    std::string comment("PK\x06\x07", 4);
    comment += std::string(16, '\0');
    std::string end("PK\x05\x06", 4);
    end += std::string(16, '\0');
    end += char(comment.size());
    end += '\0';
    err_info err{};
    vfs_ctx *m = mount_bytes("locator.zip", end + comment, &err);
    ASSERT_NE(m, nullptr) << err.msg;
    EXPECT_EQ(names(m, "/"), (std::set<std::string>{".", ".."}));
}

TEST_F(VfsPhyWritten, ACompressedMemberBeyond4GiBFailsThereAtOnce)
{
    const uint64_t size = 6ull << 30;
    const zip_entry z = zip_zeros("z", size);
    vfs_ctx *m = mount_bytes("big.zip", zip_write({z}));
    ASSERT_NE(m, nullptr);
    pl_stat_rec st;
    ASSERT_EQ(vfs_stat(m, "/z", &st), 0);
    EXPECT_EQ(st.size, size);
    vfs_handle *h = vfs_open(m, "/z", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    std::string buf(65536, 'x');
    EXPECT_EQ(vfs_read(h, &buf[0], buf.size(), 0), ssize_t(buf.size()));
    EXPECT_TRUE(buf == std::string(buf.size(), '\0'));
    // Past what the library's 32-bit positions reach: refused, not inflated.
    EXPECT_EQ(vfs_read(h, &buf[0], buf.size(), int64_t(4200) << 20), -1);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_NE(strstr(vfs_get_last_error_str(m), "cannot be inflated beyond 4 GiB"), nullptr)
        << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_read(h, &buf[0], buf.size(), int64_t(size) - 10), -1);
    EXPECT_EQ(vfs_read(h, &buf[0], 100, int64_t(size)), 0);
    vfs_close(h);
}

// The 7z reader unpacks a member whole at open: what it takes is bounded
// per mount ("unpack_max_mb") and given back at close.
TEST_F(VfsPhyWritten, SevenZipUnpackingIsBoundedAndGivenBackAtClose)
{
    if (!have_tool("7z"))
        GTEST_SKIP() << "the 7z program is missing (package p7zip-full)";
    const std::string src = tmp / "src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    const std::string mid1 = pattern(6 << 20, 1), mid2 = pattern(6 << 20, 2);
    write_file(src + "/zeros.bin", std::string(20 << 20, '\0'));
    write_file(src + "/mid1.bin", mid1);
    write_file(src + "/mid2.bin", mid2);
    write_file(src + "/small.txt", "small\n");
    ASSERT_EQ(system(("cd '" + src + "' && 7z a -bd -ms=off ../pack.7z . >/dev/null 2>&1").c_str()), 0);
    LogCapture log;
    vfs_ctx *m = vfs_mount((tmp / "pack.7z?rcache_size=0&unpack_max_mb=16").c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    mounts.push_back(m);
    const uint64_t idle = vfs_phy_lib_bytes();
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(read_in_order(m, "/mid1.bin", 1 << 20).first == mid1) << i;
        EXPECT_EQ(vfs_phy_lib_bytes(), idle) << "after close " << i;
    }
    // One member's unpacking over the bound: EFBIG, said in the log; the
    // mount stays and the others read.
    EXPECT_EQ(vfs_open(m, "/zeros.bin", OS_PF_READ), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EFBIG);
    EXPECT_TRUE(log.has("unpacking [zeros.bin] takes more than the 16 MiB one member may hold")) << log.text();
    EXPECT_EQ(vfs_phy_lib_bytes(), idle);
    EXPECT_EQ(read_in_order(m, "/small.txt", 100).first, "small\n");
    // Members open together share the bound: ENOMEM until one is closed.
    vfs_handle *h = vfs_open(m, "/mid1.bin", OS_PF_READ);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(vfs_phy_lib_bytes(), idle + mid1.size());
    EXPECT_EQ(vfs_open(m, "/mid2.bin", OS_PF_READ), nullptr);
    EXPECT_EQ(vfs_get_errno(m), ENOMEM);
    EXPECT_TRUE(log.has("would pass the 16 MiB the open members may hold at once")) << log.text();
    vfs_close(h);
    EXPECT_TRUE(read_in_order(m, "/mid2.bin", 1 << 20).first == mid2);
    EXPECT_EQ(vfs_phy_lib_bytes(), idle);

    // In a solid archive a small member is unpacked with its whole block.
    ASSERT_EQ(system(("cd '" + src + "' && 7z a -bd -ms=on ../solid.7z small.txt zeros.bin >/dev/null 2>&1").c_str()),
              0);
    m = vfs_mount((tmp / "solid.7z?unpack_max_mb=16").c_str(), nullptr);
    ASSERT_NE(m, nullptr);
    mounts.push_back(m);
    const uint64_t idle2 = vfs_phy_lib_bytes();
    EXPECT_EQ(vfs_open(m, "/small.txt", OS_PF_READ), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EFBIG);
    EXPECT_EQ(vfs_phy_lib_bytes(), idle2);
}

// Links stored by 7z -snl: the library would serve each as a file holding
// its target; they are left out as a zip's are, whatever the header's form.
TEST_F(VfsPhyWritten, SevenZipLinksAreLeftOut)
{
    if (!have_tool("7z"))
        GTEST_SKIP() << "the 7z program is missing (package p7zip-full)";
    const std::string src = tmp / "src";
    ASSERT_EQ(system(("mkdir -p '" + src + "/d' && echo file > '" + src + "/d/file' && cd '" + src +
                      "' && ln -s /etc/passwd d/abs && ln -s file d/rel && ln -s missing d/dangling && "
                      "7z a -bd -snl ../packed.7z d >/dev/null && 7z a -bd -snl -mhc=off ../plain.7z d >/dev/null && "
                      "7z a -bd -snl -m0=lzma2 ../lzma2.7z d >/dev/null")
                         .c_str()),
              0);
    for (const char *a : {"packed.7z", "plain.7z", "lzma2.7z"}) {
        LogCapture log;
        vfs_ctx *m = vfs_mount((tmp / a).c_str(), nullptr);
        ASSERT_NE(m, nullptr) << a;
        mounts.push_back(m);
        EXPECT_EQ(names(m, "/d"), (std::set<std::string>{".", "..", "file"})) << a;
        pl_stat_rec st;
        EXPECT_EQ(vfs_lstat(m, "/d/abs", &st), -1) << a;
        EXPECT_EQ(vfs_get_errno(m), ENOENT) << a;
        EXPECT_EQ(vfs_open(m, "/d/rel", OS_PF_READ), nullptr) << a;
        EXPECT_EQ(read_in_order(m, "/d/file", 100).first, "file\n") << a;
        EXPECT_TRUE(log.has("member [d/dangling] left out: symbolic links are not shown")) << a << log.text();
    }
}
