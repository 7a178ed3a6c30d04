// The FUSE callbacks called as the FUSE library calls them, on a local
// volume in a temporary directory (no kernel mount needed).
#define FUSE_USE_VERSION 27
#include <fuse.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libpal/env/os_mem.h"
#include "liblog/liblog.h"
#include "opt/zvue/fuse/myfuse.h"
#include "lib/libvfs/fake_drv.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"
#include "support/needs_root.h"

namespace {

class Adapter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tmp.path().empty());
        top = tmp.path();
        mount_volume(top + "/vol");
    }
    void TearDown() override
    {
        if (g_vol)
            vfs_umount(g_vol);
        g_vol = nullptr;
        g_debug = 0;
        libvfs_exit();
        if (!tmpfs.empty())
            umount2(tmpfs.c_str(), MNT_DETACH);
    }
    void mount_volume(const std::string &dir)
    {
        if (g_vol)
            vfs_umount(g_vol);
        root = dir;
        mkdir(root.c_str(), 0755);
        g_vol = vfs_mount(root.c_str(), nullptr);
        ASSERT_NE(g_vol, nullptr);
        vfs_set_mnt_dir(g_vol, (top + "/mnt").c_str());
    }
    std::string slurp(const std::string &p)
    {
        std::ifstream f(root + p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void spit(const std::string &p, const std::string &d) { std::ofstream(root + p) << d; }
    std::string disk(const std::string &p) { return root + p; }
    uint32_t open_files() { return g_vol->files.count; }

    const fuse_operations &ops = myfuse_ops;
    TmpDir tmp;
    std::string top, root, tmpfs;
};

TEST_F(Adapter, GetattrOfAMissingNameIsEnoentLoggedAsSuccess)
{
    spit("/a", "12345");
    struct stat st;
    memset(&st, 0, sizeof st);
    ASSERT_EQ(ops.getattr("/a", &st), 0);
    EXPECT_EQ(st.st_size, 5);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    LogCapture log;
    EXPECT_EQ(ops.getattr("/nope", &st), -ENOENT);
    ASSERT_EQ(log.count("path=[/nope]"), 1u);
    for (auto &l : log.lines()) {
        if (l.msg.find("path=[/nope]") != std::string::npos) {
            EXPECT_EQ(l.level, L_VERB) << l.msg;
        }
    }

    // Another failure is logged as one.
    log.clear();
    EXPECT_EQ(ops.unlink("/nope"), -ENOENT);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, L_ERR);
    EXPECT_NE(log.lines()[0].msg.find("eno="), std::string::npos);
}

TEST_F(Adapter, ExtendedAttributes)
{
    spit("/f", "x");
    if (setxattr(disk("/f").c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user attributes on " << root;
    removexattr(disk("/f").c_str(), "user.probe");
    LogCapture log;  // the refusals below are expected

    char buf[64];
    EXPECT_EQ(ops.listxattr("/f", buf, sizeof buf), 0);
    // A missing attribute is ENODATA, not an empty value.
    EXPECT_EQ(ops.getxattr("/f", "user.k", buf, sizeof buf), -ENODATA);
    EXPECT_EQ(ops.getxattr("/f", "user.k", nullptr, 0), -ENODATA);
    log.clear();
    EXPECT_EQ(ops.removexattr("/f", "user.k"), -ENODATA);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, L_ERR) << log.lines()[0].msg;  // a failed removal is one

    ASSERT_EQ(ops.setxattr("/f", "user.k", "value", 5, 0), 0);
    EXPECT_EQ(ops.setxattr("/f", "user.k", "v", 1, XATTR_CREATE), -EEXIST);
    EXPECT_EQ(ops.setxattr("/f", "user.other", "v", 1, XATTR_REPLACE), -ENODATA);
    EXPECT_EQ(ops.getxattr("/f", "user.k", nullptr, 0), 5);  // the size probe
    ASSERT_EQ(ops.getxattr("/f", "user.k", buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "value");
    EXPECT_EQ(ops.getxattr("/f", "user.k", buf, 3), -ERANGE);

    EXPECT_EQ(ops.listxattr("/f", nullptr, 0), 7);
    ASSERT_EQ(ops.listxattr("/f", buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 7), std::string("user.k\0", 7));
    EXPECT_EQ(ops.listxattr("/f", buf, 2), -ERANGE);

    EXPECT_EQ(ops.removexattr("/f", "user.k"), 0);
    EXPECT_EQ(ops.getxattr("/missing", "user.k", buf, sizeof buf), -ENOENT);

    // Probes that callers make every day are no errors in the log: a
    // missing attribute, a buffer too small for the value.
    ASSERT_EQ(ops.setxattr("/f", "user.k", "value", 5, 0), 0);
    log.clear();
    EXPECT_EQ(ops.getxattr("/f", "security.capability", buf, sizeof buf), -ENODATA);
    EXPECT_EQ(ops.getxattr("/f", "user.k", buf, 3), -ERANGE);
    EXPECT_EQ(ops.listxattr("/f", buf, 2), -ERANGE);
    for (const auto &l : log.lines())
        EXPECT_GT(l.level, L_WARN) << l.msg;
}

// Opens as the FUSE library does: the file info carries the handle.
struct open_file {
    fuse_file_info fi;
    open_file(int flags) { memset(&fi, 0, sizeof fi), fi.flags = flags; }
};

TEST_F(Adapter, OpenAndCreateLogUnderTheirOwnNames)
{
    spit("/o", "x");
    open_file c(O_WRONLY | O_CREAT), o(O_RDONLY), missing(O_RDONLY);
    LogCapture log;
    struct {
        const char *what;
        std::function<int()> call;
        int ret;
        const char *func;
        int level;
    } rows[] = {
        {"create", [&] { return ops.create("/c", 0644, &c.fi); }, 0, "xmp_create", L_VERB},
        {"open", [&] { return ops.open("/o", &o.fi); }, 0, "xmp_open", L_VERB},
        {"open missing", [&] { return ops.open("/none", &missing.fi); }, -ENOENT, "xmp_open", L_ERR},
    };
    for (auto &r : rows) {
        log.clear();
        EXPECT_EQ(r.call(), r.ret) << r.what;
        ASSERT_EQ(log.lines().size(), 1u) << r.what << "\n" << log.text();
        EXPECT_EQ(log.lines()[0].func, r.func) << r.what;
        EXPECT_EQ(log.lines()[0].level, r.level) << r.what;
        EXPECT_NE(log.lines()[0].msg.find(" flag=0x"), std::string::npos) << log.lines()[0].msg;
    }
    EXPECT_EQ(ops.release("/c", &c.fi), 0);
    EXPECT_EQ(ops.release("/o", &o.fi), 0);
}

TEST_F(Adapter, GatheredWritesReachTheFileAtFlushAndRelease)
{
    open_file f(O_WRONLY | O_CREAT);
    ASSERT_EQ(ops.create("/w", 0644, &f.fi), 0);
    EXPECT_EQ(ops.write("/w", "hello ", 6, 0, &f.fi), 6);
    EXPECT_EQ(ops.write("/w", "world", 5, 6, &f.fi), 5);
    EXPECT_EQ(slurp("/w"), "");  // still gathered
    EXPECT_EQ(ops.flush("/w", &f.fi), 0);
    EXPECT_EQ(slurp("/w"), "hello world");

    EXPECT_EQ(ops.write("/w", "!", 1, 11, &f.fi), 1);
    EXPECT_EQ(ops.release("/w", &f.fi), 0);
    EXPECT_EQ(slurp("/w"), "hello world!");
    EXPECT_EQ(open_files(), 0u);

    open_file r(O_RDONLY);
    ASSERT_EQ(ops.open("/w", &r.fi), 0);
    char buf[32];
    EXPECT_EQ(ops.read("/w", buf, sizeof buf, 6, &r.fi), 6);
    EXPECT_EQ(std::string(buf, 6), "world!");
    EXPECT_EQ(ops.release("/w", &r.fi), 0);
    EXPECT_EQ(open_files(), 0u);
}

TEST_F(Adapter, AFullDiskReachesFsyncFlushAndTheHandleIsStillFreed)
{
    ZV_SKIP_UNLESS_ROOT("mounting a tmpfs");
    tmpfs = top + "/small";
    mkdir(tmpfs.c_str(), 0755);
    if (mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=64k") != 0) {
        tmpfs.clear();
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    mount_volume(tmpfs + "/vol");
    LogCapture log;  // the failures are expected
    std::string block(128 * 1024, 'x');
    open_file f(O_WRONLY | O_CREAT);
    ASSERT_EQ(ops.create("/big", 0644, &f.fi), 0);
    EXPECT_EQ(ops.write("/big", block.data(), block.size(), 0, &f.fi), (int)block.size());
    EXPECT_EQ(ops.fsync("/big", 0, &f.fi), -ENOSPC);
    EXPECT_EQ(ops.flush("/big", &f.fi), -ENOSPC);
    EXPECT_EQ(ops.release("/big", &f.fi), 0);
    EXPECT_EQ(open_files(), 0u);
    EXPECT_TRUE(log.has("gathered writes lost"));
}

// The serving thread's mask is its own and 0: the modes the kernel sends are
// applied as they are, and the process's other threads keep their mask.
TEST_F(Adapter, CreatedModesAreTheKernelsWhateverTheProcessMask)
{
    const mode_t old = umask(077);
    std::thread serving([&] {
        myfuse_serve_own_umask();
        open_file f(O_WRONLY | O_CREAT | O_EXCL);
        EXPECT_EQ(ops.create("/c", 0664, &f.fi), 0);
        EXPECT_EQ(ops.release("/c", &f.fi), 0);
        EXPECT_EQ(ops.mkdir("/d", 0775), 0);
        EXPECT_EQ(ops.mknod("/p", S_IFIFO | 0666, 0), 0);
    });
    serving.join();
    const mode_t now = umask(old);
    EXPECT_EQ(now, 077u);  // the process's own mask is untouched

    struct {
        const char *path;
        mode_t mode;
    } rows[] = {{"/c", 0664}, {"/d", 0775}, {"/p", 0666}};
    for (auto &r : rows) {
        struct stat st;
        ASSERT_EQ(stat(disk(r.path).c_str(), &st), 0) << r.path;
        EXPECT_EQ(st.st_mode & 07777, r.mode) << r.path;
    }
    EXPECT_TRUE(S_ISFIFO(([&] {
        struct stat st;
        stat(disk("/p").c_str(), &st);
        return st.st_mode;
    })()));
}

TEST_F(Adapter, UtimensOmitKeepsATime)
{
    spit("/t", "x");
    const struct timespec set[2] = {{1000000000, 0}, {1100000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, disk("/t").c_str(), set, 0), 0);

    const struct timespec only_atime[2] = {{1200000000, 7}, {0, UTIME_OMIT}};
    ASSERT_EQ(ops.utimens("/t", only_atime), 0);
    struct stat st;
    ASSERT_EQ(stat(disk("/t").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 7);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);

    const time_t before = time(nullptr);
    const struct timespec now_mtime[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ASSERT_EQ(ops.utimens("/t", now_mtime), 0);
    ASSERT_EQ(stat(disk("/t").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1200000000);
    EXPECT_GE(st.st_mtim.tv_sec, before);
}

// Collects what the callback hands over, refusing everything after `room`
// entries per call, as a full kernel buffer does.
struct dir_fill {
    std::vector<std::pair<std::string, off_t>> got;
    int room = 0;
    int taken = 0;
    static int fill(void *buf, const char *name, const struct stat *st, off_t off)
    {
        auto *self = static_cast<dir_fill *>(buf);
        if (self->taken == self->room)
            return 1;
        self->taken++;
        self->got.emplace_back(name, off);
        return 0;
    }
};

TEST_F(Adapter, ReaddirHandsARefusedEntryFirstOnTheNextCall)
{
    std::set<std::string> want = {".", ".."};
    for (int i = 0; i < 40; i++) {
        spit("/f" + std::to_string(i), "");
        want.insert("f" + std::to_string(i));
    }
    fuse_file_info fi;
    memset(&fi, 0, sizeof fi);
    ASSERT_EQ(ops.opendir("/", &fi), 0);

    dir_fill d;
    d.room = 7;
    off_t off = 0;
    for (int calls = 0; calls < 100; calls++) {
        d.taken = 0;
        ASSERT_EQ(ops.readdir("/", &d, dir_fill::fill, off, &fi), 0);
        if (d.taken == 0)
            break;
        off = d.got.back().second;
    }
    std::multiset<std::string> names;
    for (auto &e : d.got)
        names.insert(e.first);
    EXPECT_EQ(names.size(), want.size());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);

    // Back to an earlier offset: the directory is read again from there.
    dir_fill again;
    again.room = 3;
    ASSERT_EQ(ops.readdir("/", &again, dir_fill::fill, 0, &fi), 0);
    ASSERT_EQ(again.got.size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(again.got[i].first, d.got[i].first);

    EXPECT_EQ(ops.releasedir("/", &fi), 0);
    EXPECT_EQ(g_vol->dirs.count, 0u);
}

// The loop ended with a listing and a file the kernel never released (a
// stop before their releases): the end of serving closes both, writes out
// what the file had gathered and releases the volume. A cursor left
// allocated fails this test process's leak check.
TEST_F(Adapter, TheEndOfServingClosesWhatTheKernelLeftOpenAndReleasesTheVolume)
{
    spit("/a", "x");
    fuse_file_info dir;
    memset(&dir, 0, sizeof dir);
    ASSERT_EQ(ops.opendir("/", &dir), 0);
    dir_fill d;
    d.room = 1;  // the next entry stays pending in the cursor
    ASSERT_EQ(ops.readdir("/", &d, dir_fill::fill, 0, &dir), 0);
    open_file f(O_WRONLY | O_CREAT);
    ASSERT_EQ(ops.create("/w", 0644, &f.fi), 0);
    EXPECT_EQ(ops.write("/w", "kept", 4, 0, &f.fi), 4);
    EXPECT_EQ(slurp("/w"), "");  // still gathered

    EXPECT_EQ(myfuse_serving_ended(), 1);
    EXPECT_EQ(g_vol, nullptr);
    EXPECT_EQ(slurp("/w"), "kept");
    EXPECT_EQ(myfuse_serving_ended(), 0);
}

TEST_F(Adapter, PathOperations)
{
    LogCapture log;
    spit("/a", "A");
    spit("/b", "B");
    EXPECT_EQ(ops.rename("/a", "/b"), 0);  // replaces the target
    EXPECT_EQ(slurp("/b"), "A");
    EXPECT_EQ(ops.symlink("b", "/l"), 0);
    char link[64];
    EXPECT_EQ(ops.readlink("/l", link, sizeof link), 0);
    EXPECT_STREQ(link, "b");
    EXPECT_EQ(ops.readlink("/b", link, sizeof link), -EINVAL);
    EXPECT_EQ(ops.link("/b", "/h"), 0);
    EXPECT_EQ(ops.truncate("/h", 0), 0);
    EXPECT_EQ(slurp("/b"), "");
    EXPECT_EQ(ops.chmod("/b", 0600), 0);
    struct stat st;
    ASSERT_EQ(stat(disk("/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ops.access("/b", R_OK), 0);
    EXPECT_EQ(ops.access("/nope", R_OK), -ENOENT);
    EXPECT_EQ(ops.mkdir("/dir", 0755), 0);
    spit("/dir/x", "");
    EXPECT_EQ(ops.rmdir("/dir"), -ENOTEMPTY);
    EXPECT_EQ(ops.unlink("/dir/x"), 0);
    EXPECT_EQ(ops.rmdir("/dir"), 0);
    struct statvfs sv;
    EXPECT_EQ(ops.statfs("/", &sv), 0);
    EXPECT_GT(sv.f_blocks, 0u);
}

TEST_F(Adapter, ShowOpenFilesListsWhatIsOpen)
{
    spit("/o", "x");
    open_file f(O_RDONLY);
    ASSERT_EQ(ops.open("/o", &f.fi), 0);
    char *text = myfuse_show_openfile();
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("file_name=/o"), std::string::npos) << text;
    os_free(text);
    EXPECT_EQ(ops.release("/o", &f.fi), 0);

    vfs_umount(g_vol);
    g_vol = nullptr;
    text = myfuse_show_openfile();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    os_free(text);
}

// A volume whose driver answers every attribute request with "No data in
// pipe." (ENODATA), as a server without attribute support may.
namespace nodata {
int ioctl(void *ctx, int code, void *arg, ssize_t size)
{
    if (code == VFS_IOC_LISTXATTR || code == VFS_IOC_GETXATTR) {
        fake::fail(-304);
        return -1;
    }
    return fake::ioctl(ctx, code, arg, size);
}
const vfs_drv *drv()
{
    static vfs_drv d = [] {
        vfs_drv x = *fake::drv();
        x.ioctl = ioctl;
        return x;
    }();
    return &d;
}
} // namespace nodata

TEST(AdapterNoData, AttributesWithoutDataAreAnEmptyListAndNoAttribute)
{
    fake::st() = fake::state{};
    ASSERT_EQ(libvfs_init(), 0);
    ASSERT_EQ(vfs_drv_register(nodata::drv()), 0);
    g_vol = vfs_mount("fake://vol", nullptr);
    ASSERT_NE(g_vol, nullptr);
    fake::st().files["/f"] = std::make_shared<fake::file>();
    {
        LogCapture log;
        char buf[64];
        EXPECT_EQ(myfuse_ops.listxattr("/f", buf, sizeof buf), 0);
        EXPECT_EQ(myfuse_ops.listxattr("/f", nullptr, 0), 0);
        EXPECT_EQ(myfuse_ops.getxattr("/f", "user.k", buf, sizeof buf), -ENODATA);
        for (auto &l : log.lines()) {
            EXPECT_NE(l.level, L_ERR) << l.msg;  // not failures worth an error line
        }
    }
    vfs_umount(g_vol);
    g_vol = nullptr;
    libvfs_exit();
}

// A volume whose driver has no directory positions (as the FTP and archive
// drivers) is listed in one go with offset 0, never with the -1 of an empty
// telldir slot.
// A listing that fails after some entries hands those over and answers the
// failure (a negated errno) at the next call; a missing cursor is -EBADF.
TEST(AdapterListing, AnErrorInTheMiddleReachesTheCaller)
{
    LogCapture log;
    fake::st() = fake::state{};
    ASSERT_EQ(vfs_drv_register(fake::drv()), 0);
    g_vol = vfs_mount("fake://vol", nullptr);
    ASSERT_NE(g_vol, nullptr);
    for (int i = 0; i < 5; i++)
        fake::st().files["/f" + std::to_string(i)] = std::make_shared<fake::file>();
    fake::st().readdir_fail_after = 3;
    const fuse_operations &ops = myfuse_ops;
    fuse_file_info fi;
    memset(&fi, 0, sizeof fi);
    ASSERT_EQ(ops.opendir("/", &fi), 0);
    dir_fill d;
    d.room = 100;
    EXPECT_EQ(ops.readdir("/", &d, dir_fill::fill, 0, &fi), 0);
    EXPECT_EQ(d.got.size(), 3u);
    d.taken = 0;
    EXPECT_EQ(ops.readdir("/", &d, dir_fill::fill, 0, &fi), -EIO);
    EXPECT_EQ(ops.releasedir("/", &fi), 0);
    EXPECT_EQ(ops.readdir("/", &d, dir_fill::fill, 0, nullptr), -EBADF);
    EXPECT_EQ(ops.releasedir("/", nullptr), -EBADF);
    vfs_umount(g_vol);
    g_vol = nullptr;
    libvfs_exit();
}

TEST(AdapterNoPositions, ListingComesInOneGoWithOffsetZero)
{
    fake::st() = fake::state{};
    ASSERT_EQ(libvfs_init(), 0);
    ASSERT_EQ(vfs_drv_register(fake::drv()), 0);
    g_vol = vfs_mount("fake://vol", nullptr);
    ASSERT_NE(g_vol, nullptr);
    for (const char *n : {"/a", "/b", "/c"})
        fake::st().files[n] = std::make_shared<fake::file>();
    struct fuse_file_info fi;
    memset(&fi, 0, sizeof fi);
    ASSERT_EQ(myfuse_ops.opendir("/", &fi), 0);
    struct seen {
        std::vector<std::string> names;
        std::vector<off_t> offs;
    } got;
    auto filler = [](void *buf, const char *name, const struct stat *, off_t off) -> int {
        auto *g = static_cast<seen *>(buf);
        g->names.push_back(name);
        g->offs.push_back(off);
        return 0;
    };
    ASSERT_EQ(myfuse_ops.readdir("/", &got, filler, 0, &fi), 0);
    EXPECT_EQ(got.names, (std::vector<std::string>{"a", "b", "c"}));
    for (off_t o : got.offs)
        EXPECT_EQ(o, 0);
    EXPECT_EQ(myfuse_ops.releasedir("/", &fi), 0);
    vfs_umount(g_vol);
    g_vol = nullptr;
    libvfs_exit();
}

} // namespace
