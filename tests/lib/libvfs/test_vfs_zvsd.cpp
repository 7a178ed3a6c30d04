// The remote-volume driver through the virtual file system's calls, against
// the tests' volume server on a scratch directory: the probe, the version
// gates, every slot and control compared with the served directory, the
// kernel's errno for each failure, a lost connection with and without open
// files, new sessions set up like the first, the shadow-copy root.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/libzvsd/session_fixture.h"
#include "libnet/net_sock.h"
#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libvfs/libvfs.h"
#include "libvfs/zvsd/vfs_zvsd.h"
#include "libzvsd/sd_comm.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"
#include "zvsd/zvsd_srv.h"

namespace {

using zvsd_test::srv_config;

class Zvsd : public ::testing::Test {
protected:
    void SetUp() override
    {
        pl_init(); // as the application: a write to a closed socket is no signal
        ASSERT_EQ(libvfs_init(), 0);
        libnet_init();
        sdtest::use_fake_clock(true);
    }
    void TearDown() override
    {
        if (m)
            vfs_umount(m);
        m = nullptr;
        if (srv)
            srv->stop();
        libvfs_exit();
        sdtest::use_fake_clock(false);
        zvsd_acache_set_clock(nullptr);
    }
    void serve(srv_config c = {})
    {
        c.root = dir.path();
        cfg = c;
        srv = std::make_unique<zvsd_test::server>(cfg);
        ASSERT_EQ(srv->start(), 0) << srv->error();
        srv->keep_bodies(true);
    }
    // The server goes away; with `back` a new one serves the same directory
    // on the same port (a restarted server: none of the old contexts).
    void restart(bool back = true)
    {
        if (srv) {
            cfg.port = srv->port();
            srv->stop();
            srv.reset();
        }
        if (!back)
            return;
        srv = std::make_unique<zvsd_test::server>(cfg);
        ASSERT_EQ(srv->start(), 0) << srv->error();
    }
    vfs_ctx *mount(const std::string &path = "/", const std::string &query = "read_timeout=1")
    {
        err = {};
        return vfs_mount(srv->url(path, query).c_str(), &err);
    }
    void serve_and_mount(srv_config c = {}, const std::string &path = "/")
    {
        serve(c);
        m = mount(path);
        ASSERT_NE(m, nullptr) << err.code << " " << err.msg;
    }
    vfs_zvsd_vol *vol() const { return static_cast<vfs_zvsd_vol *>(m->drv_ctx); }
    std::string p(const std::string &rel) const { return dir / rel; }
    uint32_t conn_lost() const
    {
        uint32_t lost = 9;
        EXPECT_EQ(vfs_get_conn_lost(m, &lost), 0);
        return lost;
    }
    // Requests of a command (and control code) received by the current server.
    int count(int cmd, int ctl = -1) const { return srv->count(cmd, ctl); }
    // The attribute cache's clock stands still at cache_now until the test
    // moves it: nothing turns stale by the time a slow run takes.
    static uint64_t cache_clock() { return cache_now; }
    void freeze_cache_clock() { zvsd_acache_set_clock(cache_clock); }
    // A mount on the cache's frozen clock whose cache holds the listing of
    // /d, which holds the file f with these contents.
    void serve_listed(const std::string &contents)
    {
        freeze_cache_clock();
        serve_and_mount();
        ASSERT_EQ(mkdir(p("d").c_str(), 0755), 0);
        write_file(p("d/f"), contents);
        list("/d");
    }
    // Lists dir through the volume; its entries' names.
    std::vector<std::string> list(const char *dir)
    {
        std::vector<std::string> names;
        vfs_handle *d = vfs_opendir(m, dir);
        EXPECT_NE(d, nullptr) << dir << ": " << vfs_get_last_error_str(m);
        if (!d)
            return names;
        while (pl_dir_entry *e = vfs_readdir(d))
            names.push_back(e->name);
        vfs_closedir(d);
        return names;
    }
    // The volume's lstat of path agrees with the served file's own.
    ::testing::AssertionResult agrees(const std::string &path)
    {
        pl_stat_rec got{};
        const int r = vfs_lstat(m, path.c_str(), &got);
        struct stat want;
        if (lstat(p(path.substr(1)).c_str(), &want) != 0)
            return r == -1 && vfs_get_errno(m) == ENOENT
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << path << " is gone but the volume answers " << r;
        if (r != 0)
            return ::testing::AssertionFailure() << path << ": " << vfs_get_last_error_str(m);
        if (got.mode != want.st_mode || got.size != uint64_t(want.st_size) || got.nlink != want.st_nlink ||
            got.uid != want.st_uid || got.ino != want.st_ino || got.mtime.sec != want.st_mtim.tv_sec ||
            got.mtime.nsec != uint32_t(want.st_mtim.tv_nsec) || got.ctime.sec != want.st_ctim.tv_sec ||
            got.ctime.nsec != uint32_t(want.st_ctim.tv_nsec))
            return ::testing::AssertionFailure() << path << ": mode " << std::oct << got.mode << "/" << want.st_mode
                                                 << std::dec << " size " << got.size << "/" << want.st_size
                                                 << " nlink " << got.nlink << "/" << want.st_nlink;
        return ::testing::AssertionSuccess();
    }

    static inline uint64_t cache_now = 1000000;

    TmpDir dir;
    srv_config cfg;
    std::unique_ptr<zvsd_test::server> srv;
    err_info err{};
    vfs_ctx *m = nullptr;
};

TEST(ZvsdProbe, SchemesWithoutRegardToCase)
{
    struct {
        const char *url;
        int want;
    } rows[] = {
        {"zvp://h/x", 0}, {"zvps://h/x", 0}, {"ZVP://h", 0}, {"ZvPs://h:1/", 0}, {"zvpx://h", 1},
        {"zv://h", 1},    {"ftp://h/", 1},   {"/srv/data", 1}, {"file:///x", 1}, {"", 1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(vfs_zvsd_probe(r.url), r.want) << r.url;
    EXPECT_EQ(vfs_zvsd_drv()->id(), 2u);
    EXPECT_STREQ(vfs_zvsd_drv()->name(), "zvsd");
    // Every slot is filled, but the one the protocol has no call for: space
    // reservation (the kernel then hears EOPNOTSUPP).
    const vfs_drv *d = vfs_zvsd_drv();
    const void *const *slot = reinterpret_cast<const void *const *>(d);
    for (size_t i = 0; i < offsetof(vfs_drv, fallocate) / sizeof(void *); i++)
        EXPECT_NE(slot[i], nullptr) << "slot " << i;
    EXPECT_EQ(d->fallocate, nullptr);
}

struct GateCase {
    const char *ver;
    bool mounts;
    bool recovery;
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.ver; }

class ZvsdGates : public Zvsd, public ::testing::WithParamInterface<GateCase> {};

// Below 1.5.2 the mount is refused with the upgrade text; automatic
// recovery is switched on from 1.5.4.
TEST_P(ZvsdGates, VersionDecidesMountAndRecovery)
{
    srv_config c;
    c.ver = GetParam().ver;
    serve(c);
    m = mount();
    if (!GetParam().mounts) {
        ASSERT_EQ(m, nullptr);
        EXPECT_EQ(err.code, -1);
        EXPECT_STREQ(err.msg, "not supported, please upgrade zvsd to the latest version");
        return;
    }
    ASSERT_NE(m, nullptr) << err.msg;
    EXPECT_EQ(count(8, ZVSD_IOCTL2_START_RECOVERY) == 1, GetParam().recovery);
    EXPECT_EQ(vol()->sess->auto_reconnect, GetParam().recovery ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ZvsdGates,
                         ::testing::Values(GateCase{"1.5.1", false, false}, GateCase{"1.4.9.9", false, false},
                                           GateCase{"1.5.2", true, false}, GateCase{"1.5.3", true, false},
                                           GateCase{"1.5.4", true, true}, GateCase{"1.8.2", true, true}),
                         [](const auto &info) {
                             std::string n = info.param.ver;
                             for (char &ch : n)
                                 if (ch == '.')
                                     ch = '_';
                             return "V" + n;
                         });

// The URL's path is the remote root; paths of the volume stay below it.
TEST_F(Zvsd, TheUrlPathIsTheRoot)
{
    serve();
    ASSERT_EQ(mkdir(p("sub").c_str(), 0755), 0);
    m = mount("/sub/");
    ASSERT_NE(m, nullptr) << err.msg;
    EXPECT_STREQ(vol()->root, "/sub/");
    EXPECT_EQ(vol()->tag, 'V');
    ASSERT_EQ(vfs_create_file(m, "/inside"), 0) << vfs_get_last_error_str(m);
    EXPECT_TRUE(exists(p("sub/inside")));
    int ro = 9;
    EXPECT_EQ(vfs_get_readonly(m, &ro), 0);
    EXPECT_EQ(ro, 0);
}

// A root that is missing or no directory fails the mount, as a local one
// does: mounted, its mount directory itself would answer ENOENT. A server
// refuses with its errno or, some servers, with a status code (-102 for a
// missing file): both forms are understood. A name longer than the server
// takes names nothing.
TEST_F(Zvsd, MissingOrFileRootFailsTheMount)
{
    const std::string too_long = "/" + std::string(300, 'n') + "/";
    const struct {
        std::string path, text;
        int eno;
    } cases[] = {{"/missing/", "source [/missing/] does not exist", ENOENT},
                 {"/afile", "source [/afile] is not a directory", ENOTDIR},
                 {"/afile/below", "source [/afile/below] is not a directory", ENOTDIR},
                 {too_long, "source [" + too_long + "] does not exist", ENOENT}};
    for (const bool codes : {false, true}) {
        srv_config c;
        c.status_codes = codes;
        serve(c);
        write_file(p("afile"), "x");
        for (const auto &k : cases) {
            SCOPED_TRACE(k.path + (codes ? " (status codes)" : " (errno)"));
            EXPECT_EQ(mount(k.path), nullptr);
            EXPECT_EQ(err.code, os_verr_get(k.eno));
            EXPECT_EQ(std::string(err.msg), k.text);
        }
        vfs_ctx *ok = mount("/");
        ASSERT_NE(ok, nullptr) << err.msg;
        EXPECT_EQ(err.code, 0);
        vfs_umount(ok);
        srv->stop();
    }
}

TEST_F(Zvsd, ReadOnlyServerIsReadOnlyAndRefusesWithEROFS)
{
    srv_config c;
    c.readonly = true;
    serve_and_mount(c);
    int ro = 0;
    EXPECT_EQ(vfs_get_readonly(m, &ro), 0);
    EXPECT_EQ(ro, 1);
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_mkdir(m, "/d", 0755), -1);
    EXPECT_EQ(vfs_get_errno(m), EROFS);
}

// Files: every file slot, the counts of open objects, positions.
TEST_F(Zvsd, FileSlots)
{
    serve_and_mount();
    write_file(p("f"), "0123456789");
    vfs_handle *h = vfs_open2(m, "/f", PL_O_RDWR, 0);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vol()->fcount, 1u);
    char buf[32] = {};
    EXPECT_EQ(vfs_read(h, buf, 4, 3), 4);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(vfs_write(h, "ab", 2, 8), 2);
    EXPECT_EQ(vfs_fsync(h), 0);
    EXPECT_EQ(read_file(p("f")), "01234567ab");
    pl_stat_rec st;
    EXPECT_EQ(vfs_fstat(h, &st), 0);
    EXPECT_EQ(st.size, 10u);
    EXPECT_EQ(vfs_ftruncate(h, 4), 0);
    EXPECT_EQ(read_file(p("f")), "0123");
    EXPECT_EQ(vfs_lseek(h, 0, SEEK_END), 4);
    vfs_times t{};
    t.atime.sec = 1000000000;
    t.mtime.sec = 1200000000;
    t.ctime.sec = 1200000000;
    EXPECT_EQ(vfs_futime(h, &t), 0);
    struct stat lst;
    ASSERT_EQ(stat(p("f").c_str(), &lst), 0);
    EXPECT_EQ(lst.st_mtime, 1200000000);
    EXPECT_EQ(vfs_flock_range(h, 1, 0, 2), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_fioctl_101(h, 0600), 0) << vfs_get_last_error_str(m);
    {
        // Nothing in transit at the end of a file's writes, and nothing logged.
        LogCapture log;
        EXPECT_EQ(vfs_fioctl_104(h), 0) << vfs_get_last_error_str(m);
        EXPECT_FALSE(log.has("unspport")) << log.text();
    }
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(vol()->fcount, 0u);

    // open and wopen (the CreateFile style: GENERIC_WRITE, CREATE_ALWAYS).
    h = vfs_open(m, "/g", OS_PF_CREATE | OS_PF_RDWR);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_write(h, "open", 4, 0), 4);
    EXPECT_EQ(vfs_close(h), 0);
    h = vfs_wopen(m, "/w", 0x40000000u, 0, nullptr, 2, 0x80, nullptr);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(read_file(p("g")), "open");
    EXPECT_TRUE(exists(p("w")));
    EXPECT_EQ(vol()->fcount, 0u);
}

TEST_F(Zvsd, DirectorySlots)
{
    serve_and_mount();
    ASSERT_EQ(mkdir(p("d").c_str(), 0755), 0);
    for (const char *n : {"a", "b", "c"})
        write_file(p(std::string("d/") + n), n);
    vfs_handle *d = vfs_opendir(m, "/d");
    ASSERT_NE(d, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vol()->dcount, 1u);
    std::vector<std::string> names;
    while (pl_dir_entry *e = vfs_readdir(d))
        names.push_back(e->name);
    EXPECT_EQ(vfs_get_last_errno(m), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(vfs_telldir(d), 3);
    EXPECT_EQ(vfs_seekdir(d, 1), 0);
    pl_dir_entry *e = vfs_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "b");
    EXPECT_EQ(vfs_closedir(d), 0);
    EXPECT_EQ(vol()->dcount, 0u);
    // A failed opendir counts nothing.
    EXPECT_EQ(vfs_opendir(m, "/missing"), nullptr);
    EXPECT_EQ(vfs_get_errno(m), ENOENT);
    EXPECT_EQ(vol()->dcount, 0u);
}

// A '\\' in a name is a character of the name on a server that is not
// Windows: the open family reaches the file every other call names (x\\y),
// never the file of another directory (x/y); a Windows server takes it for
// a separator.
TEST_F(Zvsd, BackslashIsANameCharacterUnlessTheServerIsWindows)
{
    for (const bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "windows" : "linux");
        srv_config c;
        c.windows = windows;
        serve_and_mount(c);
        ASSERT_EQ(mkdir(p("x").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(p("x/d").c_str(), 0755), 0);
        write_file(p("x/y"), "slash");
        const std::string opened = windows ? "x/y" : "x\\y";
        if (!windows) {
            write_file(p("x\\y"), "backslash");
            ASSERT_EQ(mkdir(p("x\\d").c_str(), 0755), 0);
            write_file(p("x\\d/in"), "i");
        }
        char buf[16] = {};
        vfs_handle *h = vfs_open2(m, "/x\\y", PL_O_RDWR, 0);
        ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
        const ssize_t n = vfs_read(h, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << vfs_get_last_error_str(m);
        EXPECT_EQ(std::string(buf, size_t(n)), windows ? "slash" : "backslash");
        EXPECT_EQ(vfs_write(h, "W", 1, 0), 1);
        EXPECT_EQ(vfs_close(h), 0) << vfs_get_last_error_str(m);
        EXPECT_EQ(read_file(p(opened)).substr(0, 1), "W");
        if (!windows)
            EXPECT_EQ(read_file(p("x/y")), "slash") << "another directory's file was written";

        h = vfs_open(m, "/x\\y", OS_PF_READ);
        ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
        EXPECT_EQ(vfs_close(h), 0);
        vfs_handle *d = vfs_opendir(m, "/x\\d");
        ASSERT_NE(d, nullptr) << vfs_get_last_error_str(m);
        std::vector<std::string> names;
        while (pl_dir_entry *e = vfs_readdir(d))
            names.push_back(e->name);
        EXPECT_EQ(vfs_closedir(d), 0);
        EXPECT_EQ(names, windows ? std::vector<std::string>{} : std::vector<std::string>{"in"});

        vfs_umount(m);
        m = nullptr;
        srv->stop();
        srv.reset();
        for (const char *f : {"x/y", "x\\y", "x\\d/in"})
            unlink(p(f).c_str());
        for (const char *f : {"x/d", "x\\d", "x"})
            rmdir(p(f).c_str());
    }
}

// Every path control, each checked on the served directory.
TEST_F(Zvsd, PathControls)
{
    serve_and_mount();
    ASSERT_EQ(vfs_set_mnt_dir(m, "/mnt"), 0);
    EXPECT_EQ(vfs_mkdir(m, "/d", 0750), 0);
    struct stat st;
    ASSERT_EQ(stat(p("d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(vfs_create_dir(m, "/d2"), 0);
    EXPECT_TRUE(exists(p("d2")));
    EXPECT_EQ(vfs_create_file(m, "/d/new"), 0);
    EXPECT_TRUE(exists(p("d/new")));
    write_file(p("f"), "content");
    EXPECT_EQ(vfs_rename(m, "/f", "/d/g", 0), 0);
    EXPECT_EQ(read_file(p("d/g")), "content");
    EXPECT_EQ(vfs_link(m, "/d/g", "/hard"), 0);
    EXPECT_EQ(read_file(p("hard")), "content");
    EXPECT_EQ(vfs_symlink(m, "d/g", "/soft"), 0);
    char link[64] = {};
    EXPECT_EQ(vfs_readlink(m, "/soft", link, sizeof link), 3);
    EXPECT_STREQ(link, "d/g");
    pl_stat_rec rec;
    EXPECT_EQ(vfs_stat(m, "/soft", &rec), 0);
    EXPECT_EQ(rec.size, 7u);
    EXPECT_EQ(vfs_lstat(m, "/soft", &rec), 0);
    EXPECT_NE(rec.kind & PL_KIND_LINK, 0u);
    EXPECT_EQ(vfs_chmod(m, "/hard", 0604), 0);
    ASSERT_EQ(stat(p("hard").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    if (geteuid() == 0) {
        EXPECT_EQ(vfs_chown(m, "/hard", 1234, 5678), 0);
        ASSERT_EQ(stat(p("hard").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(vfs_lchown(m, "/soft", 4321, 8765), 0);
    }
    vfs_times t{};
    t.atime.sec = 1100000000;
    t.mtime.sec = 1100000001;
    t.ctime.sec = 1100000001;
    EXPECT_EQ(vfs_utimens(m, "/hard", &t), 0);
    ASSERT_EQ(stat(p("hard").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1100000001);
    EXPECT_EQ(vfs_truncate(m, "/hard", 3), 0);
    EXPECT_EQ(read_file(p("d/g")), "con");
    EXPECT_EQ(vfs_access(m, "/hard", R_OK), 0);
    EXPECT_EQ(vfs_access(m, "/", R_OK | X_OK), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_mkfifo(m, "/fifo", 0600), 0);
    ASSERT_EQ(lstat(p("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(vfs_mknod(m, "/node", S_IFREG | 0600, 0), 0);
    EXPECT_TRUE(exists(p("node")));

    pl_statfs_rec sfs{};
    EXPECT_EQ(vfs_statfs_path(m, "/", &sfs), 0);
    EXPECT_GT(sfs.blocks, 0u);
    os_volume_info vi{};
    EXPECT_EQ(vfs_volume_info(m, "/", &vi), 0);
    EXPECT_EQ(vfs_statfs(m, &vi), 0);
    uint32_t os = 9;
    EXPECT_EQ(vfs_get_os_type(m, &os), 0);
    EXPECT_EQ(os, 0u);
    uint32_t old = 0;
    EXPECT_EQ(vfs_umask(m, 027, &old), 0);
    EXPECT_EQ(vfs_ioctl_50(m, "/hard", 1), 0);

    // Extended attributes, with the size probe and a buffer too small.
    if (setxattr(p("hard").c_str(), "user.probe", "1", 1, 0) == 0) {
        EXPECT_EQ(vfs_setxattr(m, "/hard", "user.k", "value", 5, 0), 0) << vfs_get_last_error_str(m);
        EXPECT_EQ(vfs_getxattr(m, "/hard", "user.k", nullptr, 0), 5);
        char val[8] = {};
        EXPECT_EQ(vfs_getxattr(m, "/hard", "user.k", val, sizeof val), 5);
        EXPECT_STREQ(val, "value");
        vfs_clear_last_error(m);
        EXPECT_EQ(vfs_getxattr(m, "/hard", "user.k", val, 2), -1);
        EXPECT_EQ(vfs_get_errno(m), ERANGE);
        char list[128] = {};
        const int n = vfs_listxattr(m, "/hard", list, sizeof list);
        EXPECT_GT(n, 0);
        EXPECT_EQ(vfs_removexattr(m, "/hard", "user.k"), 0);
        EXPECT_EQ(getxattr(p("hard").c_str(), "user.k", val, sizeof val), -1);
    }

    // The current directory: what the change of directory set.
    char cwd[64] = "x";
    EXPECT_EQ(vfs_getcwd(m, cwd, sizeof cwd), 0) << vfs_get_last_error_str(m);
    EXPECT_STREQ(cwd, "/");
    EXPECT_EQ(vfs_chdir(m, "/d"), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_getcwd(m, cwd, sizeof cwd), 0);
    EXPECT_STREQ(cwd, "/d");
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_getcwd(m, cwd, 2), -1);
    EXPECT_EQ(vfs_get_errno(m), ERANGE);
    char rp[256] = {};
    EXPECT_EQ(vfs_realpath_mt(m, "/d", "g", rp, sizeof rp), 0) << vfs_get_last_error_str(m);

    EXPECT_EQ(vfs_unlink(m, "/hard"), 0);
    EXPECT_FALSE(exists(p("hard")));
    EXPECT_EQ(vfs_remove2(m, "/soft", 0), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_rmdir(m, "/d2"), 0);
    EXPECT_FALSE(exists(p("d2")));
    ASSERT_EQ(mkdir(p("d3").c_str(), 0755), 0);
    EXPECT_EQ(vfs_rmdir2(m, "/d3", 0), 0) << vfs_get_last_error_str(m);

    // Control 58 has no counterpart on the server.
    LogCapture log;
    pl_dir_entry de;
    EXPECT_EQ(vfs_stat_ex(m, "/d", &de, 0), -1);
    EXPECT_TRUE(log.has("unspport cmd=58")) << log.text();
}

// The server's errno of each refusal is what the kernel is told, and so is
// the errno of a status code from a server that sends those instead.
class ZvsdErrnoForms : public Zvsd, public ::testing::WithParamInterface<bool> {};

TEST_P(ZvsdErrnoForms, ErrnosOfTheServerReachTheCaller)
{
    srv_config c;
    c.status_codes = GetParam();
    serve_and_mount(c);
    ASSERT_EQ(mkdir(p("full").c_str(), 0755), 0);
    write_file(p("full/x"), "x");
    write_file(p("file"), "x");
    struct Row {
        const char *what;
        std::function<int()> call;
        int eno;
    } rows[] = {
        {"stat missing", [&] { pl_stat_rec s; return vfs_stat(m, "/nope", &s); }, ENOENT},
        {"mkdir existing", [&] { return vfs_mkdir(m, "/full", 0755); }, EEXIST},
        {"rmdir not empty", [&] { return vfs_rmdir(m, "/full"); }, ENOTEMPTY},
        {"rmdir of a file", [&] { return vfs_rmdir(m, "/file"); }, ENOTDIR},
        {"mkdir of the root", [&] { return vfs_mkdir(m, "/", 0755); }, EEXIST},
        {"open missing", [&] { return vfs_open2(m, "/nope", PL_O_RDONLY, 0) ? 0 : -1; }, ENOENT},
        {"unlink missing", [&] { return vfs_unlink(m, "/nope"); }, ENOENT},
        {"path above the root", [&] { pl_stat_rec s; return vfs_stat(m, "/../etc", &s); }, EACCES},
        {"path too long", [&] { pl_stat_rec s; return vfs_stat(m, ("/" + std::string(5000, 'a')).c_str(), &s); },
         ENAMETOOLONG},
    };
    for (const auto &r : rows) {
        vfs_clear_last_error(m);
        EXPECT_EQ(r.call(), -1) << r.what;
        // A status code carries what its errno maps to (EACCES and EPERM
        // share one); a refusal of this side (a path too long) is the same
        // in both forms.
        const int want = GetParam() && r.eno != ENAMETOOLONG ? verr_2_posix(os_verr_get(r.eno)) : r.eno;
        EXPECT_EQ(vfs_get_errno(m), want) << r.what << ": " << vfs_get_last_error_str(m);
    }
    // None of it is a lost connection.
    EXPECT_EQ(conn_lost(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, ZvsdErrnoForms, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "StatusCodes" : "Errnos"); });

// A reply whose data does not unpack (damaged or longer than asked) fails
// the read with EIO; the whole reply was read, so the session and the open
// file go on.
TEST_F(Zvsd, AReplyThatDoesNotUnpackIsEio)
{
    serve_and_mount();
    write_file(p("f"), "0123456789");
    vfs_handle *h = vfs_open2(m, "/f", PL_O_RDONLY, 0);
    ASSERT_NE(h, nullptr);
    const std::string junk(64, '\xff');
    srv->set_reply_hook([&junk](const zvsd_test::srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 29)
            *root = sdtest::reply_maker().u32("len", 10).u32("flags", 0).bin("data", junk.data(), junk.size()).root();
    });
    char buf[16];
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_read(h, buf, 10, 0), -1);
    EXPECT_EQ(vfs_get_errno(m), EIO) << vfs_get_last_error_str(m);
    EXPECT_STREQ(vfs_get_last_error_str(m), "unpack data error");
    srv->set_reply_hook(nullptr);
    EXPECT_EQ(vfs_read(h, buf, 10, 0), 10) << vfs_get_last_error_str(m);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(conn_lost(), 0u);
    EXPECT_EQ(vfs_close(h), 0);
}

// ---- lost connections ----

// With nothing open, a restarted server is met by a new session set up like
// the first (automatic recovery on again); a query that met the loss is made
// once more on it.
TEST_F(Zvsd, NothingOpenTheNextOperationConnectsAnew)
{
    serve_and_mount();
    zvsd_cli_ctx *first = vol()->sess;
    restart();
    pl_stat_rec st;
    EXPECT_EQ(vfs_stat(m, "/", &st), 0) << vfs_get_last_error_str(m);
    EXPECT_NE(vol()->sess, nullptr);
    (void)first;
    EXPECT_EQ(conn_lost(), 0u);
    EXPECT_EQ(count(8, ZVSD_IOCTL2_START_RECOVERY), 1) << "the new session recovers too";
    EXPECT_EQ(vol()->sess->auto_reconnect, 1);

    // A change that met the loss is not made again; the next operation
    // connects anew.
    restart();
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_mkdir(m, "/d", 0755), -1);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_FALSE(exists(p("d")));
    EXPECT_EQ(vfs_mkdir(m, "/d", 0755), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(conn_lost(), 0u);
}

// The modes a mount passes on already carry the caller's mask: every
// session of the volume, the first and each new one, sets the server's
// creation mask (022 on the tests' server, as on others) to 0 at its
// set-up, or to what control 8 asked for.
TEST_F(Zvsd, EverySessionCreatesWithTheModesAsked)
{
    serve_and_mount();
    auto mode_of = [&](const std::string &rel) {
        struct stat st;
        return lstat(p(rel).c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffffu;
    };
    auto create_all = [&](const std::string &tag, uint32_t mode) {
        vfs_handle *h = vfs_open2(m, ("/f" + tag).c_str(), PL_O_RDWR | PL_O_CREAT, (int)mode);
        EXPECT_NE(h, nullptr) << vfs_get_last_error_str(m);
        if (h)
            EXPECT_EQ(vfs_close(h), 0);
        EXPECT_EQ(vfs_mkdir(m, ("/d" + tag).c_str(), mode | 0111), 0) << vfs_get_last_error_str(m);
        EXPECT_EQ(vfs_mkfifo(m, ("/p" + tag).c_str(), mode), 0) << vfs_get_last_error_str(m);
        EXPECT_EQ(vfs_mknod(m, ("/n" + tag).c_str(), S_IFREG | mode, 0), 0) << vfs_get_last_error_str(m);
    };
    auto expect_modes = [&](const std::string &tag, uint32_t mode, uint32_t dmode) {
        EXPECT_EQ(mode_of("f" + tag), mode) << tag;
        EXPECT_EQ(mode_of("d" + tag), dmode) << tag;
        EXPECT_EQ(mode_of("p" + tag), mode) << tag;
        EXPECT_EQ(mode_of("n" + tag), mode) << tag;
    };
    EXPECT_EQ(count(8, ZVSD_IOCTL2_UMASK), 1);
    create_all("1", 0666);
    expect_modes("1", 0666, 0777);

    // A new session after the server restarted (the first operation meets
    // the loss and connects anew): set up the same way.
    pl_stat_rec st;
    restart();
    EXPECT_EQ(vfs_stat(m, "/", &st), 0) << vfs_get_last_error_str(m);
    create_all("2", 0666);
    expect_modes("2", 0666, 0777);

    // A mask the owner set (control 8) goes to the next session too.
    uint32_t old = 0777;
    ASSERT_EQ(vfs_umask(m, 027, &old), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(old, 0u);
    restart();
    EXPECT_EQ(vfs_stat(m, "/", &st), 0) << vfs_get_last_error_str(m);
    create_all("3", 0666);
    expect_modes("3", 0640, 0750);
}

// The FUSE open does not connect again by itself: it fails once and the
// next operation connects anew; so do open, wopen, opendir and statfs.
TEST_F(Zvsd, Open2FailsOnceTheOpeningSlotsConnectAnew)
{
    serve_and_mount();
    write_file(p("f"), "f");
    restart();
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_open2(m, "/f", PL_O_RDONLY, 0), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    vfs_handle *h = vfs_open2(m, "/f", PL_O_RDONLY, 0);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_close(h), 0);

    restart();
    h = vfs_open(m, "/f", OS_PF_READ);
    ASSERT_NE(h, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_close(h), 0);
    restart();
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_closedir(d), 0);
    restart();
    os_volume_info vi;
    EXPECT_EQ(vfs_statfs(m, &vi), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(conn_lost(), 0u);
}

// With a file open the server-side handle died with the server: the read
// fails with EIO, the volume needs a remount, and every later operation
// fails at once without a request; closing still works.
TEST_F(Zvsd, FileOpenTheVolumeNeedsARemount)
{
    serve_and_mount();
    write_file(p("f"), "0123456789");
    vfs_handle *h = vfs_open2(m, "/f", PL_O_RDONLY, 0);
    ASSERT_NE(h, nullptr);
    char buf[16];
    ASSERT_EQ(vfs_read(h, buf, 4, 0), 4);
    restart();
    // A read that reaches the volume meets the loss.
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_read(h, buf, 2, 1), -1);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_EQ(conn_lost(), 1u);
    const size_t before = srv->history().size();
    // Nothing is answered from the read-ahead window any more either.
    ASSERT_EQ(vfs_read(h, buf, 4, 4) < 0 ? 0 : 1, 0);
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_read(h, buf, 4, 4), -1);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_EQ(vfs_write(h, "x", 1, 0), -1);
    pl_stat_rec st;
    EXPECT_EQ(vfs_stat(m, "/f", &st), -1);
    EXPECT_EQ(vfs_open2(m, "/f", PL_O_RDONLY, 0), nullptr);
    EXPECT_EQ(vfs_opendir(m, "/"), nullptr);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_EQ(vol()->dcount, 0u);
    os_volume_info vi;
    EXPECT_EQ(vfs_statfs(m, &vi), -1);
    EXPECT_EQ(srv->history().size(), before) << "nothing reached the server";
    uint64_t last = 0;
    EXPECT_EQ(vfs_get_last_access(m, &last), 0);
    EXPECT_GT(last, 0u);
    vfs_close(h);
    EXPECT_EQ(vol()->fcount, 0u);
    EXPECT_EQ(conn_lost(), 1u) << "never cleared";
    EXPECT_EQ(vfs_stat(m, "/f", &st), -1);
}

// A listing cut by the loss is reported, never taken for its end.
TEST_F(Zvsd, ListingCutByTheLossIsAFailure)
{
    serve_and_mount();
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr);
    restart();
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_readdir(d), nullptr);
    EXPECT_NE(vfs_get_last_errno(m), 0);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_EQ(conn_lost(), 1u);
    vfs_closedir(d);
    EXPECT_EQ(vol()->dcount, 0u);
}

// A server that is away a while: the operations that meet it fail (EIO),
// each trying a new session, and none of them costs the volume (nothing is
// open): the first operation after the server is back connects anew. A
// server that stays away is the heartbeat's to find: its probe (statfs)
// fails like any other operation.
TEST_F(Zvsd, ServerAwayWithNothingOpenTheVolumeLivesOn)
{
    serve_and_mount();
    write_file(p("f"), "f");
    restart(false);
    pl_stat_rec st;
    for (int i = 0; i < 3; i++) {
        vfs_clear_last_error(m);
        EXPECT_EQ(vfs_stat(m, "/f", &st), -1);
        EXPECT_EQ(vfs_get_errno(m), EIO);
        EXPECT_EQ(conn_lost(), 0u);
    }
    EXPECT_EQ(vol()->sess, nullptr);
    EXPECT_EQ(vfs_opendir(m, "/"), nullptr);
    EXPECT_EQ(vfs_open2(m, "/f", PL_O_RDONLY, 0), nullptr);
    os_volume_info vi;
    EXPECT_EQ(vfs_statfs(m, &vi), -1);
    EXPECT_EQ(conn_lost(), 0u);

    restart(true);
    EXPECT_EQ(vfs_stat(m, "/f", &st), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(st.size, 1u);
    vfs_handle *d = vfs_opendir(m, "/");
    ASSERT_NE(d, nullptr) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_closedir(d), 0);
    EXPECT_EQ(vfs_mkdir(m, "/d", 0755), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(conn_lost(), 0u);
}

// A server before 1.5.4 has no recovery: a connection it drops fails the
// command, which is not sent again.
TEST_F(Zvsd, OldServerDropTheCommandFailsAndIsNotResent)
{
    srv_config c;
    c.ver = "1.5.3";
    serve_and_mount(c);
    srv->add_fault({.cmd = 20, .ctl = ZVSD_IOCTL_MKDIR, .action = zvsd_test::FAULT_DROP_AFTER});
    vfs_clear_last_error(m);
    EXPECT_EQ(vfs_mkdir(m, "/d", 0755), -1);
    EXPECT_EQ(vfs_get_errno(m), EIO);
    EXPECT_EQ(count(20, ZVSD_IOCTL_MKDIR), 1);
    EXPECT_EQ(count(8), count(8, ZVSD_IOCTL2_UMASK)) << "a session control other than the creation mask";
    EXPECT_TRUE(exists(p("d")));
    // The next operation connects anew.
    EXPECT_EQ(vfs_mkdir(m, "/e", 0755), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(count(20, ZVSD_IOCTL_MKDIR), 2);
    EXPECT_EQ(srv->connections(), 2);
}

// Recovery through the driver: an interrupted write on an open file is
// completed once and the volume stays usable.
TEST_F(Zvsd, RecoveredWriteKeepsTheVolume)
{
    serve_and_mount();
    vfs_handle *h = vfs_open2(m, "/f", PL_O_WRONLY | PL_O_CREAT, 0644);
    ASSERT_NE(h, nullptr);
    srv->add_fault({.cmd = 30, .action = zvsd_test::FAULT_DROP_AFTER});
    const std::string data = sdtest::pattern(300000, 4);
    EXPECT_EQ(vfs_write(h, data.data(), data.size(), 0), ssize_t(data.size())) << vfs_get_last_error_str(m);
    EXPECT_EQ(vfs_close(h), 0);
    EXPECT_EQ(read_file(p("f")), data);
    EXPECT_EQ(conn_lost(), 0u);
    EXPECT_EQ(count(8, ZVSD_IOCTL2_ATTACH_CTX_REPLY), 1);
}

// ---- shadow-copy root ----

// A Windows server asked for "vss": the drive's shadow copy is mounted and
// the path served below its root; a new session mounts it again.
TEST_F(Zvsd, ShadowCopyRootOnAWindowsServer)
{
    srv_config c;
    c.windows = true;
    serve(c);
    ASSERT_EQ(mkdir(p("Users").c_str(), 0755), 0);
    write_file(p("Users/u.txt"), "u");
    m = mount("/C:/Users", "read_timeout=1&flags=vss");
    ASSERT_NE(m, nullptr) << err.msg;
    EXPECT_EQ(vol()->vss, 1);
    EXPECT_STREQ(vol()->root, "/Users");
    ASSERT_EQ(count(8, ZVSD_IOCTL2_VSS_MOUNT), 1);
    std::string drive;
    for (const auto &h : srv->history())
        if (h.cmd == 8 && h.ctl == ZVSD_IOCTL2_VSS_MOUNT)
            drive = sdtest::req_text(h);
    EXPECT_EQ(drive, "C:\\");
    pl_stat_rec st;
    EXPECT_EQ(vfs_stat(m, "/u.txt", &st), 0) << vfs_get_last_error_str(m);

    restart();
    EXPECT_EQ(vfs_stat(m, "/u.txt", &st), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(count(8, ZVSD_IOCTL2_VSS_MOUNT), 1) << "the new session's shadow copy";
    EXPECT_EQ(count(8, ZVSD_IOCTL2_START_RECOVERY), 1);
    vfs_umount(m);
    m = nullptr;
    EXPECT_EQ(count(8, ZVSD_IOCTL2_VSS_UMOUNT), 1);
}

// ---- allocation ----

// Reads and writes of an open file allocate nothing per request once the
// session's buffers have grown to the transfer size.
TEST_F(Zvsd, NoAllocationPerReadOrWrite)
{
    serve_and_mount();
    const std::string data = sdtest::pattern(1 << 20, 9);
    write_file(p("f"), data);
    vfs_ctx *mm = m;
    void *h = vfs_open2(mm, "/f", PL_O_RDWR, 0);
    ASSERT_NE(h, nullptr);
    vfs_zvsd_file *f = static_cast<vfs_zvsd_file *>(static_cast<vfs_handle *>(h)->drv_handle);
    std::vector<char> buf(131072);
    const vfs_drv *d = vfs_zvsd_drv();
    // Warm up: the request and reply buffers grow to the largest of these
    // transfers (their packed sizes differ).
    for (int i = 0; i < 8; i++) {
        const int64_t off = int64_t(i) * int64_t(buf.size());
        ASSERT_EQ(d->read(f, buf.data(), buf.size(), off), ssize_t(buf.size()));
        ASSERT_EQ(d->write(f, data.data() + off, buf.size(), off), ssize_t(buf.size()));
    }
    AllocFail counter(LONG_MAX);
    for (int i = 0; i < 32; i++) {
        const int64_t off = int64_t(i % 8) * int64_t(buf.size());
        ASSERT_EQ(d->read(f, buf.data(), buf.size(), off), ssize_t(buf.size()));
        ASSERT_EQ(d->write(f, data.data() + off, buf.size(), off), ssize_t(buf.size()));
    }
    const long calls = counter.calls();
    EXPECT_EQ(calls, 0) << "allocations on the read and write paths";
    vfs_close(static_cast<vfs_handle *>(h));
}

// ---- the attribute cache ----

// The questions ls -l asks of every entry it listed: a look-up and a stat
// are answered from the stat records the listing brought, with what the
// server's lstat would say; the two attribute reads cost one question of
// the file's attribute names (no listing of the protocol carries them),
// and their "no data" answers are then given from the cache. No allocation
// on an answer from it.
TEST_F(Zvsd, ListingAnswersTheQuestionsAboutItsEntries)
{
    freeze_cache_clock();
    serve_and_mount();
    ASSERT_EQ(mkdir(p("d").c_str(), 0755), 0);
    const int n = 40;
    for (int i = 0; i < n; i++)
        write_file(p("d/f" + std::to_string(i)), std::string(size_t(i), 'x'));
    ASSERT_EQ(mkdir(p("d/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("f1", p("d/link").c_str()), 0);
    EXPECT_EQ(list("/d").size(), size_t(n + 2));
    srv->clear_history();
    for (int i = 0; i < n; i++)
        EXPECT_TRUE(agrees("/d/f" + std::to_string(i)));
    EXPECT_TRUE(agrees("/d/sub"));
    EXPECT_TRUE(agrees("/d/link"));
    EXPECT_EQ(count(28), 0) << "a stat request per entry";
    {
        AllocFail counter(LONG_MAX);
        pl_stat_rec st;
        for (int i = 0; i < n; i++)
            ASSERT_EQ(vfs_lstat(m, ("/d/f" + std::to_string(i)).c_str(), &st), 0);
        EXPECT_EQ(counter.calls(), 0) << "allocations answering from the cache";
    }

    // The attributes ls -l reads, where the served file system answers
    // "no data" for them.
    std::vector<std::string> names;
    for (const char *name : {"security.selinux", "system.posix_acl_access"})
        if (lgetxattr(p("d/f0").c_str(), name, nullptr, 0) == -1 && errno == ENODATA)
            names.push_back(name);
    for (int round = 0; round < 2; round++) {
        srv->clear_history();
        for (int i = 0; i < n; i++) {
            for (const auto &name : names) {
                vfs_clear_last_error(m);
                EXPECT_EQ(vfs_getxattr(m, ("/d/f" + std::to_string(i)).c_str(), name.c_str(), nullptr, 0), -1);
                EXPECT_EQ(vfs_get_errno(m), ENODATA) << name << " round " << round;
            }
        }
        EXPECT_EQ(count(8, ZVSD_IOCTL2_LISTXATTR), round == 0 && !names.empty() ? n : 0) << "round " << round;
        EXPECT_EQ(count(8, ZVSD_IOCTL2_GETXATTR), 0) << "round " << round;
    }
    EXPECT_EQ(count(28), 0);
}

// A change made on the server (by someone else) is seen once the answer
// the cache holds is a second old, never later.
TEST_F(Zvsd, AServerSideChangeIsSeenWithinASecond)
{
    serve_listed("1");
    const uint64_t listed = cache_now;
    write_file(p("d/f"), "123");
    srv->clear_history();
    pl_stat_rec st{};
    cache_now = listed + ZVSD_ACACHE_FRESH_MS - 1;
    ASSERT_EQ(vfs_lstat(m, "/d/f", &st), 0);
    EXPECT_EQ(st.size, 1u) << "still fresh";
    EXPECT_EQ(count(28), 0);
    cache_now = listed + ZVSD_ACACHE_FRESH_MS;
    ASSERT_EQ(vfs_lstat(m, "/d/f", &st), 0);
    EXPECT_EQ(st.size, 3u);
    EXPECT_EQ(count(28), 1);
}

struct ChangeCase {
    const char *name;
    std::function<int(vfs_ctx *)> change;  // 0 on success
    std::vector<std::string> touched;       // names whose answers must come anew
};

// Every change made through the volume drops the entries of the names it
// touches and of their directories before it returns: the answers after it
// come from the server and agree with the served files, without the clock
// moving. Before each change the cache holds the listing of /d and of the
// root, and "no data" for the attribute user.x of /d/f.
TEST_F(Zvsd, ChangesThroughTheVolumeAreSeenAtOnce)
{
    freeze_cache_clock();
    const bool root = geteuid() == 0;
    vfs_times t{};
    t.atime.sec = 1100000000;
    t.mtime.sec = 1100000001;
    const std::vector<ChangeCase> rows = {
        {"create",
         [](vfs_ctx *v) {
             vfs_handle *h = vfs_open2(v, "/d/new", PL_O_CREAT | PL_O_WRONLY, 0644);
             return h ? vfs_close(h) : -1;
         },
         {"/d/new", "/d"}},
        {"mknod", [](vfs_ctx *v) { return vfs_mknod(v, "/d/node", S_IFREG | 0600, 0); }, {"/d/node", "/d"}},
        {"mkfifo", [](vfs_ctx *v) { return vfs_mkfifo(v, "/d/fifo", 0600); }, {"/d/fifo", "/d"}},
        {"mkdir", [](vfs_ctx *v) { return vfs_mkdir(v, "/d/sub2", 0700); }, {"/d/sub2", "/d"}},
        {"unlink", [](vfs_ctx *v) { return vfs_unlink(v, "/d/f"); }, {"/d/f", "/d"}},
        {"rmdir", [](vfs_ctx *v) { return vfs_rmdir(v, "/d/sub"); }, {"/d/sub", "/d"}},
        {"rename", [](vfs_ctx *v) { return vfs_rename(v, "/d/f", "/e/g", 1); }, {"/d/f", "/d", "/e/g", "/e"}},
        {"rename over", [](vfs_ctx *v) { return vfs_rename(v, "/d/f", "/e/f", 1); }, {"/d/f", "/d", "/e/f", "/e"}},
        {"rename dir", [](vfs_ctx *v) { return vfs_rename(v, "/d", "/moved", 1); }, {"/d", "/d/f", "/", "/moved"}},
        {"link", [](vfs_ctx *v) { return vfs_link(v, "/d/f", "/e/h"); }, {"/d/f", "/d", "/e/h", "/e"}},
        {"symlink", [](vfs_ctx *v) { return vfs_symlink(v, "f", "/d/s"); }, {"/d/s", "/d"}},
        {"write",
         [](vfs_ctx *v) {
             vfs_handle *h = vfs_open2(v, "/d/f", PL_O_WRONLY, 0);
             if (!h || vfs_write(h, "longer", 6, 0) != 6)
                 return -1;
             return vfs_close(h);
         },
         {"/d/f", "/d"}},
        {"truncate", [](vfs_ctx *v) { return vfs_truncate(v, "/d/f", 1); }, {"/d/f", "/d"}},
        {"chmod", [](vfs_ctx *v) { return vfs_chmod(v, "/d/f", 0600); }, {"/d/f", "/d"}},
        {"chown", [root](vfs_ctx *v) { return root ? vfs_lchown(v, "/d/f", 4321, 8765) : 0; }, {"/d/f", "/d"}},
        {"utimens", [&t](vfs_ctx *v) { return vfs_lutimens(v, "/d/f", &t); }, {"/d/f", "/d"}},
        {"setxattr", [](vfs_ctx *v) { return vfs_setxattr(v, "/d/f", "user.x", "v", 1, 0); }, {"/d/f", "/d"}},
        {"removexattr", [](vfs_ctx *v) { return vfs_removexattr(v, "/d/f", "user.y"); }, {"/d/f", "/d"}},
    };
    serve_and_mount();
    ASSERT_EQ(vfs_set_mnt_dir(m, "/mnt"), 0);
    write_file(p("probe"), "");
    const bool xattrs = setxattr(p("probe").c_str(), "user.probe", "1", 1, 0) == 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (!xattrs && strstr(row.name, "xattr"))
            continue;
        ASSERT_EQ(system(("rm -rf " + p("d") + " " + p("e") + " " + p("moved")).c_str()), 0);
        ASSERT_EQ(mkdir(p("d").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(p("d/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(p("e").c_str(), 0755), 0);
        write_file(p("d/f"), "data");
        write_file(p("e/f"), "other");
        if (xattrs)
            ASSERT_EQ(setxattr(p("d/f").c_str(), "user.y", "1", 1, 0), 0);
        cache_now += 10 * ZVSD_ACACHE_FRESH_MS;  // what earlier rows left is stale
        list("/");
        list("/d");
        list("/e");
        if (xattrs) {
            EXPECT_EQ(vfs_getxattr(m, "/d/f", "user.x", nullptr, 0), -1);
            EXPECT_EQ(vfs_get_errno(m), ENODATA);
        }
        ASSERT_EQ(row.change(m), 0) << vfs_get_last_error_str(m);
        srv->clear_history();
        for (const auto &name : row.touched)
            EXPECT_TRUE(agrees(name));
        EXPECT_EQ(count(28), int(row.touched.size())) << "each touched name asked anew";
        if (xattrs && std::string(row.name) == "setxattr")
            EXPECT_EQ(vfs_getxattr(m, "/d/f", "user.x", nullptr, 0), 1);
    }
}

// A file open for writing is never answered from the cache: its size is
// what was written through it, gathered or not; its close drops it too.
TEST_F(Zvsd, AFileOpenForWritingIsAskedForEveryTime)
{
    serve_listed("ab");
    vfs_handle *h = vfs_open2(m, "/d/f", PL_O_WRONLY, 0);
    ASSERT_NE(h, nullptr);
    srv->clear_history();
    pl_stat_rec st{};
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(vfs_lstat(m, "/d/f", &st), 0);
        EXPECT_EQ(st.size, 2u);
    }
    EXPECT_EQ(count(28), 2);
    ASSERT_EQ(vfs_write(h, "abcdef", 6, 0), 6);  // gathered
    ASSERT_EQ(vfs_lstat(m, "/d/f", &st), 0);
    EXPECT_EQ(st.size, 6u);
    // Renamed while open, it is asked for under its new name.
    ASSERT_EQ(vfs_rename(m, "/d/f", "/d/g", 1), 0);
    list("/d");
    srv->clear_history();
    ASSERT_EQ(vfs_lstat(m, "/d/g", &st), 0);
    EXPECT_EQ(count(28), 1);
    ASSERT_EQ(vfs_write(h, "abcdefgh", 8, 0), 8);
    EXPECT_EQ(vfs_close(h), 0);
    ASSERT_EQ(vfs_lstat(m, "/d/g", &st), 0);
    EXPECT_EQ(st.size, 8u);
    ASSERT_EQ(vfs_lstat(m, "/d/g", &st), 0);
    EXPECT_EQ(count(28), 2) << "closed, the answer is kept again";
}

// A change through an open handle (one opened for reading here, whose
// answers the cache may give) is seen at once, before the close.
TEST_F(Zvsd, AChangeThroughAHandleIsSeenAtOnce)
{
    serve_listed("ab");
    vfs_handle *h = vfs_open2(m, "/d/f", PL_O_RDONLY, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(agrees("/d/f"));
    ASSERT_EQ(vfs_fioctl_101(h, 0600), 0) << vfs_get_last_error_str(m);
    EXPECT_TRUE(agrees("/d/f"));
    vfs_times t{};
    t.atime.sec = 1000000000;
    t.mtime.sec = 1200000000;
    ASSERT_EQ(vfs_futime(h, &t), 0) << vfs_get_last_error_str(m);
    EXPECT_TRUE(agrees("/d/f"));
    EXPECT_EQ(vfs_close(h), 0);
}

// A listing block fetched before a change may show the old state: entries
// handed out of it after the change are not kept.
TEST_F(Zvsd, AListingBlockFromBeforeAChangeIsNotKept)
{
    freeze_cache_clock();
    serve_and_mount();
    ASSERT_EQ(mkdir(p("d").c_str(), 0755), 0);
    for (const char *n : {"a", "b", "c"})
        write_file(p(std::string("d/") + n), n);
    vfs_handle *d = vfs_opendir(m, "/d");
    ASSERT_NE(d, nullptr);
    pl_dir_entry *e = vfs_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "a");
    ASSERT_EQ(vfs_chmod(m, "/d/c", 0600), 0);
    while (vfs_readdir(d)) {
    }
    vfs_closedir(d);
    EXPECT_TRUE(agrees("/d/c"));
}

// A session that connected again (a recovery) or a new one may have missed
// changes: nothing kept is answered. So is a Windows server never (one
// file, names in any case), and the short listing of an old server does not
// feed the cache (it lacks link counts and inodes), nor do its lstat answers
// of files (one of several names could change through another), while
// those of its directories do.
TEST_F(Zvsd, WhatTheCacheDoesNotAnswer)
{
    serve_listed("x");
    pl_stat_rec st;
    const auto asked = [&](const char *path) {
        const int before = count(28);
        EXPECT_EQ(vfs_lstat(m, path, &st), 0) << vfs_get_last_error_str(m);
        return count(28) - before;
    };
    EXPECT_EQ(asked("/d/f"), 0);
    srv->add_fault({.cmd = 8, .ctl = ZVSD_IOCTL2_LISTXATTR, .action = zvsd_test::FAULT_DROP_BEFORE});
    vfs_getxattr(m, "/d/f", "user.x", nullptr, 0);
    EXPECT_EQ(count(8, ZVSD_IOCTL2_ATTACH_CTX), 1) << "recovered";
    EXPECT_EQ(asked("/d/f"), 1) << "after a recovery";
    list("/d");
    restart();
    EXPECT_EQ(asked("/d"), 1) << "meets the loss and asks again on a new session";
    EXPECT_EQ(asked("/d/f"), 1) << "nothing of the old session";
    EXPECT_EQ(asked("/d/f"), 0);
    vfs_umount(m);
    m = nullptr;
    srv->stop();

    for (const bool windows : {true, false}) {
        srv_config c;
        c.windows = windows;
        c.ver = windows ? "1.8.2" : "1.5.2";
        serve_and_mount(c);
        list("/d");
        EXPECT_EQ(asked("/d/f"), 1) << (windows ? "windows" : "short listing");
        EXPECT_EQ(asked("/d/f"), 1) << (windows ? "windows" : "short listing");
        EXPECT_EQ(asked("/d"), 1) << (windows ? "windows" : "short listing");
        EXPECT_EQ(asked("/d"), windows ? 1 : 0) << (windows ? "windows" : "short listing");
        vfs_umount(m);
        m = nullptr;
        srv->stop();
    }
}

// "No data" answers of a file with several names are not kept: a change
// through another name would leave them standing. Those of a file with one
// name come from one question of its attribute names, which also tells
// what it has; a server that lacks that question is asked for the
// attribute itself from then on.
TEST_F(Zvsd, AttributeProbesAnsweredFromTheNamesAFileHas)
{
    serve_listed("x");
    const auto probe = [&](const char *path, const char *name) {
        vfs_clear_last_error(m);
        char v[16];
        const int r = vfs_getxattr(m, path, name, v, sizeof v);
        return r >= 0 ? std::string(v, size_t(r)) : "errno " + std::to_string(vfs_get_errno(m));
    };
    if (setxattr(p("d/f").c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "no user attributes on the served file system";
    ASSERT_EQ(removexattr(p("d/f").c_str(), "user.probe"), 0);
    ASSERT_EQ(link(p("d/f").c_str(), p("d/twin").c_str()), 0);
    write_file(p("d/g"), "y");
    ASSERT_EQ(setxattr(p("d/g").c_str(), "user.has", "val", 3, 0), 0);
    list("/d");
    const std::string nodata = "errno " + std::to_string(ENODATA);

    srv->clear_history();
    EXPECT_EQ(probe("/d/f", "user.x"), nodata);
    ASSERT_EQ(vfs_setxattr(m, "/d/twin", "user.x", "new", 3, 0), 0) << vfs_get_last_error_str(m);
    EXPECT_EQ(probe("/d/f", "user.x"), "new") << "through the other name";
    EXPECT_EQ(probe("/d/f", "user.z"), nodata);
    EXPECT_EQ(probe("/d/f", "user.z"), nodata);
    EXPECT_EQ(count(8, ZVSD_IOCTL2_GETXATTR), 4) << "a file of two names is asked every time";

    // One name: its names are asked for once; an attribute it has is read.
    srv->clear_history();
    EXPECT_EQ(probe("/d/g", "user.has"), "val");
    EXPECT_EQ(probe("/d/g", "security.selinux"), nodata);
    EXPECT_EQ(probe("/d/g", "system.posix_acl_access"), nodata);
    EXPECT_EQ(probe("/d/g", "user.has"), "val");
    EXPECT_EQ(count(8, ZVSD_IOCTL2_LISTXATTR), 1);
    EXPECT_EQ(count(8, ZVSD_IOCTL2_GETXATTR), 2) << "only the attribute it has";

    // A server without the question.
    srv->set_reply_hook([](const zvsd_test::srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 8 && r.ctl == ZVSD_IOCTL2_LISTXATTR)
            *root = sdtest::reply_maker(ENOSYS, "unsupported").root();
    });
    list("/d");
    srv->clear_history();
    EXPECT_EQ(probe("/d/g", "user.none"), nodata);
    EXPECT_EQ(probe("/d/g", "user.none"), nodata);
    EXPECT_EQ(probe("/d/g", "user.other"), nodata);
    EXPECT_EQ(count(8, ZVSD_IOCTL2_LISTXATTR), 1);
    EXPECT_EQ(count(8, ZVSD_IOCTL2_GETXATTR), 2);
}

} // namespace
