// Path and directory commands of the session against the tests' volume
// server, compared with the served directory: status, volume statistics,
// every path operation, links, extended attributes, listings across blocks,
// positions; and listing blocks and answers that break the contract.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "session_fixture.h"
#include "support/log_capture.h"

namespace {

using sdtest::reply_maker;
using sdtest::Session;
using zvsd_test::srv_config;
using zvsd_test::srv_request;

class Paths : public Session {
protected:
    // A session whose transfer block is 16 KiB (a probe round trip of 150 ms).
    void open_small_blocks(srv_config cfg = {})
    {
        serve(cfg);
        srv->set_hook([](const srv_request &r, int *) {
            if (r.cmd == 20 && r.ctl == 10002)
                sdtest::fake_us() += 150000;
            return zvsd_test::FAULT_NONE;
        });
        ctx = connect();
        ASSERT_NE(ctx, nullptr) << err.msg;
        ASSERT_EQ(ctx->block_size, 16384);
        srv->set_hook(nullptr);
    }
    // Every entry of a listing by name.
    std::map<std::string, pl_dir_entry> list(const char *dirpath, int *blocks = nullptr)
    {
        std::map<std::string, pl_dir_entry> out;
        const int before = srv->count(44) + srv->count(42);
        cli_dir_ctx *d = zvsd_cli_opendir(ctx, dirpath);
        EXPECT_NE(d, nullptr) << last_error();
        if (!d)
            return out;
        while (pl_dir_entry *e = zvsd_cli_readdir(d))
            out[e->name] = *e;
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 0) << last_error();
        EXPECT_EQ(zvsd_cli_telldir(d), out.size());
        EXPECT_EQ(zvsd_cli_closedir(d), 0);
        if (blocks)
            *blocks = srv->count(44) + srv->count(42) - before;
        return out;
    }
    // Answers the next listing block of the directory with text (len: its
    // decompressed length unless given).
    void answer_blocks(const std::vector<std::string> &blocks, int len_delta = 0)
    {
        auto idx = std::make_shared<size_t>(0);
        srv->set_reply_hook([blocks, idx, len_delta](const srv_request &r, std::vector<uint8_t> *root) {
            if (r.cmd != 44 && r.cmd != 42)
                return;
            const std::string &b = blocks[std::min(*idx, blocks.size() - 1)];
            (*idx)++;
            *root = reply_maker().u32("len", (uint32_t)((int)b.size() + len_delta)).packed(b).root();
        });
    }
    static std::string line(const std::string &name, const std::string &link = "", bool with_link_field = true)
    {
        return sdtest::list_line(name, link, with_link_field);
    }
};

TEST_F(Paths, StatusFollowsLinksOrNot)
{
    open_session();
    write_file(path("f"), "hello");
    ASSERT_EQ(mkdir(path("d").c_str(), 0750), 0);
    ASSERT_EQ(symlink("f", path("l").c_str()), 0);
    struct stat want;
    pl_stat_rec st{};
    ASSERT_EQ(zvsd_cli_stat(ctx, "/l", &st), 0) << last_error();
    ASSERT_EQ(stat(path("f").c_str(), &want), 0);
    EXPECT_EQ(st.kind, 2u);
    EXPECT_EQ(st.size, 5u);
    EXPECT_EQ(st.ino, want.st_ino);
    EXPECT_EQ(st.mtime.nsec, (uint32_t)want.st_mtim.tv_nsec);
    ASSERT_EQ(zvsd_cli_lstat(ctx, "/l", &st), 0);
    ASSERT_EQ(lstat(path("l").c_str(), &want), 0);
    EXPECT_EQ(st.kind, 0x102u);
    EXPECT_TRUE(S_ISLNK(st.mode));
    EXPECT_EQ(st.ino, want.st_ino);
    ASSERT_EQ(zvsd_cli_stat(ctx, "/d", &st), 0);
    EXPECT_EQ(st.kind, 1u);
    EXPECT_EQ(st.mode & 07777, 0750u);
    EXPECT_EQ(zvsd_cli_stat(ctx, "/nope", &st), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENOENT);
    EXPECT_EQ(srv->count(7), 3);
    EXPECT_EQ(srv->count(28), 1);
}

TEST_F(Paths, VolumeStatisticsOfTheServedDirectory)
{
    open_session();
    struct statfs sf;
    ASSERT_EQ(statfs(dir.path().c_str(), &sf), 0);
    os_volume_info info{};
    ASSERT_EQ(zvsd_cli_statfs(ctx, "/", &info), 0) << last_error();
    EXPECT_EQ(info.total_bytes, (uint64_t)sf.f_blocks * sf.f_bsize);
    EXPECT_EQ(info.max_name, (uint32_t)sf.f_namelen);
    EXPECT_STREQ(info.type, "zvsdtest");
    EXPECT_STREQ(info.label, "test volume");

    struct statvfs sv;
    ASSERT_EQ(statvfs(dir.path().c_str(), &sv), 0);
    pl_statfs_rec rec{};
    ASSERT_EQ(zvsd_cli_statvfs(ctx, "/", &rec), 0) << last_error();
    EXPECT_EQ(rec.bsize, sv.f_bsize);
    EXPECT_EQ(rec.frsize, sv.f_frsize);
    EXPECT_EQ(rec.blocks, sv.f_blocks);
    EXPECT_EQ(rec.files, sv.f_files);
    EXPECT_EQ(rec.fsid, sv.f_fsid);
    EXPECT_EQ(rec.namemax, sv.f_namemax);
}

TEST_F(Paths, StatisticsAnswersThatAreNotElevenNumbersAreRefused)
{
    open_session();
    for (const char *bad : {"1\t2\t3", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\tx",
                            "", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11 ",
                            "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t18446744073709551616"}) {
        const std::string ans = bad;
        srv->set_reply_hook([ans](const srv_request &r, std::vector<uint8_t> *root) {
            if (r.cmd == 8 && r.ctl == 10001)
                *root = reply_maker().bin("data", ans.c_str(), ans.size() + 1).root();
        });
        pl_statfs_rec rec{};
        EXPECT_EQ(zvsd_cli_statvfs(ctx, "/", &rec), -1) << bad;
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466) << bad;
    }
}

TEST_F(Paths, PathOperationsChangeTheServedDirectory)
{
    open_session();
    struct stat st;
    ASSERT_EQ(zvsd_cli_mkdir(ctx, "/d", 0711), 0) << last_error();
    ASSERT_EQ(stat(path("d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(zvsd_cli_mkdir(ctx, "/d", 0711), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), EEXIST);

    write_file(path("a"), "aaa");
    ASSERT_EQ(zvsd_cli_rename(ctx, "/a", "/d/b", 0), 0) << last_error();
    EXPECT_EQ(read_file(path("d/b")), "aaa");
    EXPECT_NE(access(path("a").c_str(), F_OK), 0);

    ASSERT_EQ(zvsd_cli_link(ctx, "/d/b", "/hard"), 0) << last_error();
    ASSERT_EQ(stat(path("hard").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    ASSERT_EQ(zvsd_cli_symlink(ctx, "d/b", "/soft"), 0) << last_error();
    char buf[64];
    ASSERT_EQ(zvsd_cli_readlink(ctx, "/soft", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "d/b");
    char tiny[3] = {'x', 'x', 'x'};
    EXPECT_EQ(zvsd_cli_readlink(ctx, "/soft", tiny, sizeof tiny), 2);
    EXPECT_STREQ(tiny, "d/") << "cut and terminated";

    ASSERT_EQ(zvsd_cli_mkfifo(ctx, "/fifo", 0600), 0) << last_error();
    ASSERT_EQ(stat(path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(zvsd_cli_mknod(ctx, "/node", S_IFIFO | 0640, 0), 0) << last_error();
    ASSERT_EQ(stat(path("node").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    ASSERT_EQ(zvsd_cli_chmod(ctx, "/hard", 0604), 0);
    ASSERT_EQ(stat(path("hard").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ASSERT_EQ(zvsd_cli_chown(ctx, "/hard", getuid(), getgid()), 0) << last_error();
    EXPECT_EQ(zvsd_cli_lchown(ctx, "/soft", getuid(), getgid()), 0) << last_error();
    const int lchmod_ret = zvsd_cli_lchmod(ctx, "/hard", 0640); // links themselves have no mode here
    if (lchmod_ret == 0) {
        ASSERT_EQ(stat(path("hard").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }

    os_file_times t{};
    t.atime = {1500000000, 111};
    t.mtime = {1600000000, 222};
    ASSERT_EQ(zvsd_cli_utimens(ctx, "/soft", &t), 0) << last_error(); // follows the link
    ASSERT_EQ(stat(path("d/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 222);
    t.mtime = {1700000000, 0};
    ASSERT_EQ(zvsd_cli_lutimens(ctx, "/soft", &t), 0) << last_error();
    ASSERT_EQ(lstat(path("soft").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);

    ASSERT_EQ(zvsd_cli_truncate(ctx, "/hard", 1), 0) << last_error();
    EXPECT_EQ(read_file(path("d/b")), "a");
    EXPECT_EQ(zvsd_cli_access(ctx, "/hard", R_OK), 0) << last_error();
    EXPECT_EQ(zvsd_cli_access(ctx, "/gone", F_OK), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENOENT);
    EXPECT_EQ(zvsd_cli_ioctl_10018(ctx, "/hard", 1), 0);
    EXPECT_EQ(zvsd_cli_ioctl_10013(ctx, "/made"), 0) << last_error();
    ASSERT_EQ(stat(path("made").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(zvsd_cli_ioctl_10042(ctx, "anything"), 0);

    ASSERT_EQ(zvsd_cli_remove(ctx, "/hard"), 0) << last_error();
    EXPECT_NE(access(path("hard").c_str(), F_OK), 0);
    EXPECT_EQ(zvsd_cli_rmdir(ctx, "/d"), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENOTEMPTY);
    ASSERT_EQ(zvsd_cli_remove2(ctx, "/d/b", 0), 0) << last_error();
    ASSERT_EQ(zvsd_cli_rmdir2(ctx, "/d", 0), 0) << last_error();
    EXPECT_NE(access(path("d").c_str(), F_OK), 0);

    // The texts as they travel.
    const auto h = srv->history();
    std::vector<std::string> texts;
    for (const auto &r : h)
        if (r.cmd == 20 && (r.ctl == 10016 || r.ctl == 10029 || r.ctl == 10021 || r.ctl == 10035))
            texts.push_back(sdtest::req_text(r));
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "/a\t/d/b\t0");
    EXPECT_EQ(texts[1], std::string("/node\t") + std::to_string(S_IFIFO | 0640) + "\t0");
    EXPECT_EQ(texts[2], "/soft\t1500000000\t1600000000\t0\t111\t222\t0");
    EXPECT_EQ(texts[3], "/hard\t1");
}

TEST_F(Paths, AnArgumentTooLongIsRefusedNotCut)
{
    open_session();
    srv->clear_history();
    const std::string longpath = "/" + std::string(9000, 'p');
    EXPECT_EQ(zvsd_cli_remove(ctx, longpath.c_str()), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -120);
    char buf[16];
    EXPECT_EQ(zvsd_cli_readlink(ctx, longpath.c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -120);
    EXPECT_TRUE(srv->history().empty());
}

// A name holding a TAB, CR or LF would cut the separated text of its
// control call apart: the server would read other fields than the caller's
// ("victim\t511" as the file victim with mode 0777; "a\tb" renamed as a to
// b). Every call that sends a name in such a text refuses it with EINVAL
// before anything is sent; the files stay as they were.
TEST_F(Paths, NamesThatWouldCutTheirTextApartAreRefusedBeforeSending)
{
    open_session();
    write_file(path("victim"), "v");
    ASSERT_EQ(chmod(path("victim").c_str(), 0600), 0);
    write_file(path("a"), "a");
    cli_file_ctx *f = zvsd_cli_open(ctx, "/a", 4);
    ASSERT_NE(f, nullptr) << last_error();
    os_file_times t{};
    t.atime = t.mtime = {1500000000, 0};
    char buf[64];
    std::string text;
    using call = std::function<int(const char *bad)>;
    const struct {
        const char *name;
        call fn;
    } calls[] = {
        {"rmdir", [&](const char *n) { return zvsd_cli_rmdir(ctx, n); }},
        {"remove", [&](const char *n) { return zvsd_cli_remove(ctx, n); }},
        {"rename from", [&](const char *n) { return zvsd_cli_rename(ctx, n, "/c", 0); }},
        {"rename to", [&](const char *n) { return zvsd_cli_rename(ctx, "/a", n, 0); }},
        {"10018", [&](const char *n) { return zvsd_cli_ioctl_10018(ctx, n, 1); }},
        {"access", [&](const char *n) { return zvsd_cli_access(ctx, n, 0); }},
        {"mkdir", [&](const char *n) { return zvsd_cli_mkdir(ctx, n, 0755); }},
        {"mknod", [&](const char *n) { return zvsd_cli_mknod(ctx, n, S_IFIFO | 0644, 0); }},
        {"mkfifo", [&](const char *n) { return zvsd_cli_mkfifo(ctx, n, 0644); }},
        {"link from", [&](const char *n) { return zvsd_cli_link(ctx, n, "/c"); }},
        {"link to", [&](const char *n) { return zvsd_cli_link(ctx, "/a", n); }},
        {"symlink target", [&](const char *n) { return zvsd_cli_symlink(ctx, n, "/c"); }},
        {"symlink path", [&](const char *n) { return zvsd_cli_symlink(ctx, "a", n); }},
        {"chmod", [&](const char *n) { return zvsd_cli_chmod(ctx, n, 0777); }},
        {"lchmod", [&](const char *n) { return zvsd_cli_lchmod(ctx, n, 0777); }},
        {"chown", [&](const char *n) { return zvsd_cli_chown(ctx, n, 0, 0); }},
        {"lchown", [&](const char *n) { return zvsd_cli_lchown(ctx, n, 0, 0); }},
        {"utimens", [&](const char *n) { return zvsd_cli_utimens(ctx, n, &t); }},
        {"lutimens", [&](const char *n) { return zvsd_cli_lutimens(ctx, n, &t); }},
        {"truncate", [&](const char *n) { return zvsd_cli_truncate(ctx, n, 0); }},
        {"rmdir2", [&](const char *n) { return zvsd_cli_rmdir2(ctx, n, 0); }},
        {"remove2", [&](const char *n) { return zvsd_cli_remove2(ctx, n, 0); }},
        {"10013", [&](const char *n) { return zvsd_cli_ioctl_10013(ctx, n); }},
        {"10042", [&](const char *n) { return zvsd_cli_ioctl_10042(ctx, n); }},
        {"statvfs", [&](const char *n) {
             pl_statfs_rec r;
             return zvsd_cli_statvfs(ctx, n, &r);
         }},
        {"readlink", [&](const char *n) { return zvsd_cli_readlink(ctx, n, buf, sizeof buf); }},
        {"listxattr", [&](const char *n) { return zvsd_cli_listxattr(ctx, n, buf, sizeof buf); }},
        {"getxattr path", [&](const char *n) { return zvsd_cli_getxattr(ctx, n, "user.x", buf, sizeof buf); }},
        {"getxattr name", [&](const char *n) { return zvsd_cli_getxattr(ctx, "/a", n, buf, sizeof buf); }},
        {"removexattr path", [&](const char *n) { return zvsd_cli_removexattr(ctx, n, "user.x"); }},
        {"removexattr name", [&](const char *n) { return zvsd_cli_removexattr(ctx, "/a", n); }},
        {"chdir_mt", [&](const char *n) {
             char dir[64] = "/";
             return zvsd_cli_chdir_mt(ctx, dir, sizeof dir, n);
         }},
        {"realpath_mt", [&](const char *n) { return zvsd_cli_realpath_mt(ctx, "/", n, buf, sizeof buf); }},
        {"file control 10101", [&](const char *n) { return zvsd_cli_ioctl_10101(f, n, 1); }},
        {"check_names", [&](const char *n) { return zvsd_cli_check_names(ctx, "/a", n); }},
    };
    srv->clear_history();
    for (const char *bad : {"/victim\t511", "/a\tb", "/a\nb", "/a\rb"}) {
        for (const auto &c : calls) {
            SCOPED_TRACE(std::string(c.name) + " " + bad);
            EXPECT_EQ(c.fn(bad), -1);
            EXPECT_EQ(zvsd_cli_get_last_errno(ctx), VERR_INVALID_PARAMETER);
            EXPECT_STREQ(last_error(), "a name holding a TAB, CR or LF cannot be sent");
        }
    }
    EXPECT_TRUE(srv->history().empty()) << "nothing was sent";
    struct stat st;
    ASSERT_EQ(stat(path("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(path("a")), "a");
    EXPECT_EQ(zvsd_cli_check_names(ctx, "/a b", "/c;d"), 0) << "other characters travel";
    EXPECT_EQ(zvsd_cli_chmod(ctx, "/victim", 0640), 0) << last_error();
    zvsd_cli_close(f);
}

// A listing cannot show a name holding a TAB, CR or LF (its lines are
// TAB-separated), so no call makes, finds or opens one: every open form,
// creating or not (the attribute-stream list too), status, volume
// statistics, listings and attribute writes refuse it with EINVAL before
// anything is sent. What the server's side made under such a name stays as
// it was; nothing new appears.
TEST_F(Paths, NamesAListingCannotShowAreNeitherMadeNorFound)
{
    open_session();
    write_file(path("a\tb"), "ab");
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    // A zz list of texts: each ended by a NUL, the list by an empty text.
    auto zz = [](std::initializer_list<std::string> texts) {
        std::string out;
        for (const auto &t : texts)
            out += t + '\0';
        return out + '\0';
    };
    pl_stat_rec st;
    os_volume_info vi;
    using call = std::function<bool(const std::string &bad)>; // true: refused
    auto no_file = [](cli_file_ctx *f) { return f == nullptr; };
    const struct {
        const char *name;
        call fn;
    } calls[] = {
        // 0x8 creates, 0x4 read-write, 0x1 read.
        {"open create", [&](const std::string &n) { return no_file(zvsd_cli_open(ctx, n.c_str(), 0x8 | 0x4)); }},
        {"open", [&](const std::string &n) { return no_file(zvsd_cli_open(ctx, n.c_str(), 0x1)); }},
        {"open stream of", [&](const std::string &n) {
             return no_file(zvsd_cli_open(ctx, zz({n, "X", "user.x"}).c_str(), 0x80000 | 0x8 | 0x4));
         }},
        {"open stream named", [&](const std::string &n) {
             return no_file(zvsd_cli_open(ctx, zz({"/d", "X", n}).c_str(), 0x80000 | 0x8 | 0x4));
         }},
        // Portable flags: 0x4 create, 0x40 exclusive, 0x2 read-write.
        {"open2 create",
         [&](const std::string &n) { return no_file(zvsd_cli_open2(ctx, n.c_str(), 0x4 | 0x2, 0644)); }},
        {"open2 exclusive",
         [&](const std::string &n) { return no_file(zvsd_cli_open2(ctx, n.c_str(), 0x4 | 0x40 | 0x2, 0644)); }},
        {"open2", [&](const std::string &n) { return no_file(zvsd_cli_open2(ctx, n.c_str(), 0, 0)); }},
        // GENERIC_WRITE with CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS;
        // GENERIC_READ with OPEN_EXISTING.
        {"wopen create new", [&](const std::string &n) {
             return no_file(zvsd_cli_wopen(ctx, n.c_str(), 0x40000000u, 0, nullptr, 1, 0x80, 0));
         }},
        {"wopen create always", [&](const std::string &n) {
             return no_file(zvsd_cli_wopen(ctx, n.c_str(), 0x40000000u, 0, nullptr, 2, 0x80, 0));
         }},
        {"wopen open always", [&](const std::string &n) {
             return no_file(zvsd_cli_wopen(ctx, n.c_str(), 0x40000000u, 0, nullptr, 4, 0x80, 0));
         }},
        {"wopen open existing", [&](const std::string &n) {
             return no_file(zvsd_cli_wopen(ctx, n.c_str(), 0x80000000u, 0, nullptr, 3, 0x80, 0));
         }},
        {"mknod", [&](const std::string &n) { return zvsd_cli_mknod(ctx, n.c_str(), S_IFREG | 0644, 0) == -1; }},
        {"stat", [&](const std::string &n) { return zvsd_cli_stat(ctx, n.c_str(), &st) == -1; }},
        {"lstat", [&](const std::string &n) { return zvsd_cli_lstat(ctx, n.c_str(), &st) == -1; }},
        {"statfs", [&](const std::string &n) { return zvsd_cli_statfs(ctx, n.c_str(), &vi) == -1; }},
        {"opendir", [&](const std::string &n) { return zvsd_cli_opendir(ctx, n.c_str()) == nullptr; }},
        {"setxattr path",
         [&](const std::string &n) { return zvsd_cli_setxattr(ctx, n.c_str(), "user.x", "v", 1, 0) == -1; }},
        {"setxattr name",
         [&](const std::string &n) { return zvsd_cli_setxattr(ctx, "/d", n.c_str(), "v", 1, 0) == -1; }},
    };
    srv->clear_history();
    for (const char *bad : {"/a\tb", "/d/n\tm", "/d/n\nm", "/d/n\rm"}) {
        for (const auto &c : calls) {
            SCOPED_TRACE(std::string(c.name) + " " + bad);
            EXPECT_TRUE(c.fn(bad));
            EXPECT_EQ(zvsd_cli_get_last_errno(ctx), VERR_INVALID_PARAMETER);
            EXPECT_STREQ(last_error(), "a name holding a TAB, CR or LF cannot be sent");
        }
    }
    EXPECT_TRUE(srv->history().empty()) << "nothing was sent";
    EXPECT_EQ(ctx->files.count, 0u);
    EXPECT_EQ(ctx->dirs.count, 0u);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a\tb", "d"}));
    EXPECT_TRUE(list_dir(path("d")).empty());
    EXPECT_EQ(read_file(path("a\tb")), "ab");
    char value[8];
    EXPECT_EQ(getxattr(path("d").c_str(), "user.x", value, sizeof value), -1);
    // Sound names go on, in the same forms.
    cli_file_ctx *f = zvsd_cli_open2(ctx, "/d/n m", 0x4 | 0x2, 0644);
    ASSERT_NE(f, nullptr) << last_error();
    EXPECT_EQ(zvsd_cli_close(f), 0);
    EXPECT_EQ(zvsd_cli_stat(ctx, "/d/n m", &st), 0) << last_error();
}

// The protocol reads seconds 0 as "keep": an access or modification time
// of seconds 0 is refused before anything is sent (by path and on an open
// file alike); a time the caller omits travels as that "keep".
TEST_F(Paths, TimesOfSecondsZeroAreRefusedOmittedOnesKept)
{
    open_session();
    write_file(path("f"), "f");
    os_file_times set{};
    set.atime = {1000000000, 0};
    set.mtime = {1100000000, 0};
    ASSERT_EQ(zvsd_cli_utimens(ctx, "/f", &set), 0) << last_error();
    cli_file_ctx *f = zvsd_cli_open(ctx, "/f", 4);
    ASSERT_NE(f, nullptr) << last_error();
    srv->clear_history();
    const os_file_times bad[] = {{{0, 0}, {1200000000, 0}, {0, 0}}, {{1200000000, 0}, {0, 1000}, {0, 0}}};
    for (const auto &t : bad) {
        EXPECT_EQ(zvsd_cli_utimens(ctx, "/f", &t), -1);
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), VERR_INVALID_PARAMETER);
        EXPECT_EQ(zvsd_cli_lutimens(ctx, "/f", &t), -1);
        EXPECT_EQ(zvsd_cli_futime(f, &t), -1);
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), VERR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(srv->history().empty()) << "nothing was sent";
    struct stat st;
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    // An omitted access time is kept; the modification time is set.
    const os_file_times one = {{0, OS_TIME_OMIT}, {1300000000, 5}, {0, OS_TIME_OMIT}};
    ASSERT_EQ(zvsd_cli_futime(f, &one), 0) << last_error();
    ASSERT_EQ(stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    ASSERT_EQ(zvsd_cli_utimens(ctx, "/f", &one), 0) << last_error();
    zvsd_cli_close(f);
}

TEST_F(Paths, ChangeDirectoryRealPathAndUmask)
{
    open_session();
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("d/e").c_str(), 0755), 0);
    char cwd[64] = "/d";
    ASSERT_EQ(zvsd_cli_chdir_mt(ctx, cwd, sizeof cwd, "e"), 0) << last_error();
    EXPECT_STREQ(cwd, "/d/e");
    ASSERT_EQ(zvsd_cli_chdir_mt(ctx, cwd, sizeof cwd, "../.."), 0);
    EXPECT_STREQ(cwd, "/");
    char small[4] = "/d";
    EXPECT_EQ(zvsd_cli_chdir_mt(ctx, small, sizeof small, "e"), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -41);
    EXPECT_STREQ(small, "/d") << "left as it was";
    char real[64];
    ASSERT_EQ(zvsd_cli_realpath_mt(ctx, "/d", "./e/../e", real, sizeof real), 0);
    EXPECT_STREQ(real, "/d/e");
    EXPECT_EQ(zvsd_cli_realpath_mt(ctx, "/d", "nothing", real, sizeof real), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENOENT);

    uint32_t prev = 0;
    ASSERT_EQ(zvsd_cli_umask(ctx, 077, &prev), 0);
    EXPECT_EQ(prev, 022u);
    ASSERT_EQ(zvsd_cli_umask(ctx, 022, &prev), 0);
    EXPECT_EQ(prev, 077u);
    EXPECT_EQ(sdtest::req_text(srv->history().back()), "12");
    srv->set_reply_hook([](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 8 && r.ctl == 10009)
            *root = reply_maker().bin("data", "12g", 4).root();
    });
    EXPECT_EQ(zvsd_cli_umask(ctx, 022, &prev), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466);
}

class Xattrs : public Paths {
protected:
    void SetUp() override
    {
        Paths::SetUp();
        write_file(dir / "probe", "");
        if (setxattr((dir / "probe").c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the scratch file system has no user attributes";
    }
};

TEST_F(Xattrs, ValuesAndListsWithTheSizeProbeOfTheKernel)
{
    open_session();
    write_file(path("f"), "x");
    const std::string value = "twenty bytes value!!";
    ASSERT_EQ(zvsd_cli_setxattr(ctx, "/f", "user.one", value.data(), value.size(), 0), 0) << last_error();
    char real[64];
    ASSERT_EQ(getxattr(path("f").c_str(), "user.one", real, sizeof real), (ssize_t)value.size());
    EXPECT_EQ(std::string(real, value.size()), value);
    ASSERT_EQ(zvsd_cli_setxattr(ctx, "/f", "user.two", "", 0, 0), 0) << last_error();
    EXPECT_EQ(zvsd_cli_setxattr(ctx, "/f", "user.one", "x", 1, XATTR_CREATE), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), EEXIST);

    // Size 0: the length alone, as the kernel asks first.
    EXPECT_EQ(zvsd_cli_getxattr(ctx, "/f", "user.one", nullptr, 0), (int)value.size());
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(zvsd_cli_getxattr(ctx, "/f", "user.one", buf, value.size()), (int)value.size());
    EXPECT_EQ(std::string(buf, value.size()), value);
    EXPECT_EQ(buf[value.size()], 'Z') << "an exact buffer gets no NUL behind it";
    // Too small: ERANGE, nothing cut.
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(zvsd_cli_getxattr(ctx, "/f", "user.one", buf, 10), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -41);
    EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(zvsd_cli_getxattr(ctx, "/f", "user.two", buf, sizeof buf), 0);
    EXPECT_EQ(zvsd_cli_getxattr(ctx, "/f", "user.none", buf, sizeof buf), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENODATA);

    char want[256];
    const ssize_t wlen = listxattr(path("f").c_str(), want, sizeof want);
    ASSERT_GT(wlen, 0);
    EXPECT_EQ(zvsd_cli_listxattr(ctx, "/f", nullptr, 0), (int)wlen);
    char list[256];
    ASSERT_EQ(zvsd_cli_listxattr(ctx, "/f", list, sizeof list), (int)wlen);
    std::set<std::string> names;
    for (const char *p = list; p < list + wlen; p += strlen(p) + 1)
        names.insert(p);
    EXPECT_EQ(names, (std::set<std::string>{"user.one", "user.two"}));
    EXPECT_EQ(zvsd_cli_listxattr(ctx, "/f", list, (size_t)wlen - 1), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -41);

    ASSERT_EQ(zvsd_cli_removexattr(ctx, "/f", "user.one"), 0) << last_error();
    EXPECT_LT(getxattr(path("f").c_str(), "user.one", real, sizeof real), 0);
    EXPECT_EQ(zvsd_cli_removexattr(ctx, "/f", "user.one"), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENODATA);
}

// Attributes of the object the path names, as lgetxattr and friends: a
// symbolic link answers for itself (no ELOOP, which `ls -l` shows as an
// error of every link), a fifo is never opened (which would block).
TEST_F(Xattrs, LinksAndFifosAnswerForThemselves)
{
    open_session();
    ASSERT_EQ(symlink("nowhere", path("l").c_str()), 0);
    ASSERT_EQ(mkfifo(path("p").c_str(), 0644), 0);
    for (const char *n : {"/l", "/p"}) {
        SCOPED_TRACE(n);
        char buf[64];
        EXPECT_EQ(zvsd_cli_getxattr(ctx, n, "security.selinux", buf, sizeof buf), -1);
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENODATA) << last_error();
        EXPECT_EQ(zvsd_cli_listxattr(ctx, n, buf, sizeof buf), 0) << last_error();
        // The kernel's rule for user attributes of links and fifos.
        EXPECT_EQ(zvsd_cli_setxattr(ctx, n, "user.one", "x", 1, 0), -1);
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), EPERM) << last_error();
        EXPECT_EQ(zvsd_cli_removexattr(ctx, n, "user.one"), -1);
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), EPERM) << last_error();
    }
}

TEST_F(Paths, ListingsAcrossSeveralBlocksMatchTheDirectory)
{
    open_small_blocks();
    ASSERT_EQ(mkdir(path("big").c_str(), 0755), 0);
    std::set<std::string> want;
    for (int i = 0; i < 600; i++) {
        const std::string name = "entry_" + std::to_string(i) + "_" + std::string(80, (char)('a' + i % 26));
        write_file(path("big/" + name), std::string((size_t)i, 'x'));
        want.insert(name);
    }
    ASSERT_EQ(symlink("entry_1", path("big/link").c_str()), 0);
    want.insert("link");
    int blocks = 0;
    const auto got = list("/big", &blocks);
    EXPECT_GE(blocks, 4) << "the listing takes several blocks";
    std::set<std::string> names;
    for (const auto &kv : got)
        names.insert(kv.first);
    EXPECT_EQ(names, want);
    for (const auto &kv : got) {
        struct stat st;
        ASSERT_EQ(lstat(path("big/" + kv.first).c_str(), &st), 0);
        const pl_dir_entry &e = kv.second;
        EXPECT_EQ(e.st.size, (uint64_t)st.st_size) << kv.first;
        EXPECT_EQ(e.st.mode, st.st_mode) << kv.first;
        EXPECT_EQ(e.st.ino, st.st_ino) << kv.first;
        EXPECT_EQ(e.st.mtime.sec, st.st_mtim.tv_sec) << kv.first;
        EXPECT_EQ(e.st.mtime.nsec, (uint32_t)st.st_mtim.tv_nsec) << kv.first;
        EXPECT_EQ(std::string(e.link), kv.first == "link" ? "entry_1" : "") << kv.first;
    }
}

TEST_F(Paths, EmptyDirectoriesBlanksAndBytesBeyondAscii)
{
    open_session();
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    EXPECT_TRUE(list("/empty").empty());
    ASSERT_EQ(mkdir(path("odd").c_str(), 0755), 0);
    const std::vector<std::string> names = {"with blank", " lead", "trail ", "gr\xc3\xbc\xc3\x9f", "\xe6\x97\xa5\xe6\x9c\xac",
                                            "raw\xff\xfe", "a;b&c=d"};
    for (const auto &n : names)
        write_file(path("odd/" + n), n);
    const auto got = list("/odd");
    ASSERT_EQ(got.size(), names.size());
    for (const auto &n : names) {
        ASSERT_EQ(got.count(n), 1u) << n;
        EXPECT_EQ(got.at(n).st.size, n.size());
    }
}

// A server before 1.5.3 sends the short line: what it lacks gets sound
// values (one link, an I/O size of 4096, the blocks the size takes, the
// inode number the status of the same path gives), never zeros that hide
// the entry or make its directory look empty.
TEST_F(Paths, ShortListingLinesOfAnOldServer)
{
    srv_config cfg;
    cfg.ver = "1.5.2";
    open_session(cfg);
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    write_file(path("d/f"), std::string(5000, 'x'));
    const auto got = list("/d");
    ASSERT_EQ(got.count("f"), 1u);
    const pl_dir_entry &e = got.at("f");
    EXPECT_EQ(e.st.size, 5000u);
    EXPECT_EQ(e.st.mtime.nsec, 0u);
    EXPECT_EQ(e.st.nlink, 1u);
    EXPECT_EQ(e.st.blksize, 4096);
    EXPECT_EQ(e.st.blocks, 10u);
    EXPECT_GT(e.st.ino, 1u);
    pl_stat_rec st;
    memset(&st, 0x5a, sizeof st);
    ASSERT_EQ(zvsd_cli_stat(ctx, "/d/f", &st), 0) << last_error();
    EXPECT_EQ(st.ino, e.st.ino) << "the listing and the status agree";
    EXPECT_EQ(srv->count(42), 1);
    EXPECT_EQ(srv->count(44), 0);
}

TEST_F(Paths, PatternsAndPositions)
{
    open_session();
    for (const char *n : {"a.txt", "b.txt", "c.bin", "d.txt", "e.txt", "f.txt"})
        write_file(path(n), n);
    cli_dir_ctx *d = zvsd_cli_opendir2(ctx, "/", "*.txt");
    ASSERT_NE(d, nullptr);
    std::vector<std::string> seen;
    while (pl_dir_entry *e = zvsd_cli_readdir(d))
        seen.push_back(e->name);
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b.txt", "d.txt", "e.txt", "f.txt"}));
    ASSERT_EQ(zvsd_cli_seekdir(d, 3), 0) << last_error();
    EXPECT_EQ(zvsd_cli_telldir(d), 3u);
    pl_dir_entry *e = zvsd_cli_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "e.txt");
    EXPECT_EQ(zvsd_cli_telldir(d), 4u);
    EXPECT_EQ(sdtest::req_text(srv->history()[srv->history().size() - 2]), "3");
    EXPECT_EQ(zvsd_cli_closedir(d), 0);
    EXPECT_EQ(ctx->dirs.count, 0u);
    EXPECT_EQ(zvsd_cli_opendir(ctx, "/a.txt"), nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), ENOTDIR);
    EXPECT_EQ(ctx->dirs.count, 0u);
}

// A field missing from a line leaves nothing of the entry before it.
TEST_F(Paths, EveryLineStartsFromAClearedRecord)
{
    open_session();
    answer_blocks({line("one", "target-of-one") + "\n" + line("two", "", false) + "\n\n"});
    cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
    ASSERT_NE(d, nullptr);
    pl_dir_entry *e = zvsd_cli_readdir(d);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->link, "target-of-one");
    EXPECT_EQ(e->st.ino, 77u);
    e = zvsd_cli_readdir(d);
    ASSERT_NE(e, nullptr) << last_error();
    EXPECT_STREQ(e->name, "two");
    EXPECT_STREQ(e->link, "");
    EXPECT_EQ(zvsd_cli_readdir(d), nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 0);
    zvsd_cli_closedir(d);
}

TEST_F(Paths, BlocksOfSeveralFetchesEndWithTheEmptyLine)
{
    open_session();
    answer_blocks({line("one") + "\n", line("two") + "\n" + line("three") + "\n", "\n"});
    cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
    ASSERT_NE(d, nullptr);
    std::vector<std::string> seen;
    while (pl_dir_entry *e = zvsd_cli_readdir(d))
        seen.push_back(e->name);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(srv->count(44), 3);
    zvsd_cli_closedir(d);
}

// Entries as a hostile (or foreign) server may send them, each between two
// sound ones: a line that breaks the format, and a name the kernel cannot
// take. Each is left out with a warning; the entries around it, the end of
// the listing and the session are sound, and positions still count the
// server's lines.
TEST_F(Paths, ListingEntriesTheClientCannotTakeAreSkipped)
{
    open_session();
    std::string utf8_765;
    for (int i = 0; i < 255; i++)
        utf8_765 += "\xe6\x97\xa5"; // 255 characters, 765 bytes
    const struct {
        const char *what;
        std::string line;
    } bad[] = {
        {"short line on a long-form server", "2\t33188\t0\t0\t1\t2\t3\t42\tname\t"},
        {"empty name", line("")},
        {"not a number", "2\t33188\tX\t0\t1\t2\t3\t42\t100\t200\t300\t1\t5\t0\t77\t4096\t8\tn\t"},
        {"above 32 bits", "2\t4294967296\t0\t0\t1\t2\t3\t42\t100\t200\t300\t1\t5\t0\t77\t4096\t8\tn\t"},
        {"a field too many", line("n", "l") + "\textra"},
        {"a NUL in the name", line(std::string("na\0me", 5))},
        {"a name of 256 bytes", line(std::string(256, 'n'))},
        {"a name of 600 bytes", line(std::string(600, 'n'))},
        {"a name of 765 bytes", line(utf8_765)},
        {"a link target of 5000 bytes", line("n", std::string(5000, 'l'))},
        {"a name holding '/'", line("a/b")},
        {"a parent's name", line("../x")},
        {"an absolute name", line("/abs")},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.what);
        answer_blocks({line(".") + "\n" + line("..") + "\n" + line("first") + "\n" + b.line + "\n" +
                       line(".") + "\n" + line("..") + "\n" + line("last") + "\n\n"});
        cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
        ASSERT_NE(d, nullptr);
        LogCapture log;
        std::vector<std::string> seen;
        while (pl_dir_entry *e = zvsd_cli_readdir(d))
            seen.push_back(e->name);
        EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 0) << last_error();
        EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "first", "last"}));
        EXPECT_EQ(zvsd_cli_telldir(d), 7u) << "every line of the server counted";
        EXPECT_EQ(log.count("skipped"), 3) << log.text();
        EXPECT_EQ(zvsd_cli_closedir(d), 0);
        EXPECT_FALSE(zvsd_cli_conn_lost(ctx));
    }
    // A server sending nothing but such lines does not flood the log.
    std::string many;
    for (int i = 0; i < 50; i++)
        many += line("") + "\n";
    answer_blocks({many + line("only") + "\n\n"});
    {
        LogCapture log;
        cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
        ASSERT_NE(d, nullptr);
        pl_dir_entry *e = zvsd_cli_readdir(d);
        ASSERT_NE(e, nullptr) << last_error();
        EXPECT_STREQ(e->name, "only");
        EXPECT_EQ(zvsd_cli_telldir(d), 51u);
        EXPECT_EQ(log.count("skipped"), 11) << log.text();
        EXPECT_EQ(log.count("further ones of this listing are not logged"), 1);
        EXPECT_EQ(zvsd_cli_closedir(d), 0);
    }
    // A line read again after a seek back is still the first "." of the listing.
    answer_blocks({line(".") + "\n" + line("..") + "\n" + line("x") + "\n\n"});
    cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
    ASSERT_NE(d, nullptr);
    int n = 0;
    while (zvsd_cli_readdir(d))
        n++;
    EXPECT_EQ(n, 3);
    ASSERT_EQ(zvsd_cli_seekdir(d, 0), 0);
    pl_dir_entry *e = zvsd_cli_readdir(d);
    ASSERT_NE(e, nullptr) << last_error();
    EXPECT_STREQ(e->name, ".");
    EXPECT_EQ(zvsd_cli_closedir(d), 0);
}

// A listing that never ends (fresh entries in every block, or blocks that
// come only now and then) fails with EIO at its bounds instead of holding
// the reader for ever; the session stays sound.
TEST_F(Paths, AListingWithoutEndFailsAtItsBounds)
{
    open_session();
    // Long lines (their link targets fill them) reach the bound in few blocks.
    const std::string target(4000, 't');
    auto next = std::make_shared<uint64_t>(0);
    srv->set_reply_hook([&target, next](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd != 44)
            return;
        std::string b;
        while (b.size() + 4200 < 1u << 20)
            b += line("e" + std::to_string((*next)++), target) + "\n";
        *root = sdtest::listing_reply(b);
    });
    cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
    ASSERT_NE(d, nullptr);
    uint64_t n = 0;
    while (zvsd_cli_readdir(d))
        n++;
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), VERR_DEV_IO_ERROR) << last_error();
    EXPECT_NE(std::string(last_error()).find("listing without end"), std::string::npos);
    EXPECT_GE(n, ZVSD_LISTING_MAX / 4100);
    EXPECT_LE(srv->count(44), 130) << "no block fetched past the bound";
    const int fetched = srv->count(44);
    EXPECT_EQ(zvsd_cli_readdir(d), nullptr) << "it stays failed";
    EXPECT_EQ(srv->count(44), fetched);
    EXPECT_EQ(zvsd_cli_closedir(d), 0);
    pl_stat_rec st;
    EXPECT_EQ(zvsd_cli_stat(ctx, "/", &st), 0) << last_error();

    // Blocks of one entry each, each a while in coming (the listing's clock
    // says how long): the time spent waiting for them is bounded too.
    static std::atomic<uint64_t> now{0};
    zvsd_cli_set_listing_clock([] { return now += 20000; });
    srv->set_reply_hook([next](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd != 44)
            return;
        *root = sdtest::listing_reply(line("s" + std::to_string((*next)++)) + "\n");
    });
    d = zvsd_cli_opendir(ctx, "/");
    ASSERT_NE(d, nullptr);
    n = 0;
    while (zvsd_cli_readdir(d))
        n++;
    zvsd_cli_set_listing_clock(nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), VERR_DEV_IO_ERROR) << last_error();
    EXPECT_EQ(n, uint64_t(ZVSD_LISTING_MS / 20000));
    EXPECT_EQ(zvsd_cli_closedir(d), 0);
}

TEST_F(Paths, ABlockWithoutLineEndOrNulEndsAtItsLength)
{
    open_small_blocks();
    // One entry, then text that fills the block to its last byte with no
    // line end and no NUL.
    std::string b = line("first") + "\n";
    b += std::string(16384 - b.size(), 'q');
    ASSERT_EQ(b.size(), 16384u);
    answer_blocks({b});
    cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
    ASSERT_NE(d, nullptr);
    pl_dir_entry *e = zvsd_cli_readdir(d);
    ASSERT_NE(e, nullptr) << last_error();
    EXPECT_STREQ(e->name, "first");
    LogCapture log;
    EXPECT_EQ(zvsd_cli_readdir(d), nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466);
    EXPECT_TRUE(log.has("error: info="));
    zvsd_cli_closedir(d);

    answer_blocks({"no line end at all"});
    d = zvsd_cli_opendir(ctx, "/");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(zvsd_cli_readdir(d), nullptr);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), -466);
    zvsd_cli_closedir(d);
}

TEST_F(Paths, ABlockLongerThanAskedIsRefusedAndDropsTheConnection)
{
    open_small_blocks();
    const std::string b = line("x") + "\n\n";
    struct row {
        const char *what;
        int len_delta;
        std::string block;
    } rows[] = {
        {"len above the block size", 16384, b},
        {"len not the unpacked length", 1, b},
        {"data that unpacks beyond the block", 0, std::string(20000, '\n')},
    };
    for (const auto &r : rows) {
        if (!ctx)
            ctx = connect();
        ASSERT_NE(ctx, nullptr);
        answer_blocks({r.block}, r.len_delta);
        cli_dir_ctx *d = zvsd_cli_opendir(ctx, "/");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(zvsd_cli_readdir(d), nullptr) << r.what;
        EXPECT_NE(zvsd_cli_get_last_errno(ctx), 0) << r.what;
        EXPECT_FALSE(cli_conn_open(ctx)) << r.what << ": the listing is lost, so is the session";
        pl_stat_rec st;
        EXPECT_EQ(zvsd_cli_stat(ctx, "/", &st), -1);
        zvsd_cli_exit(ctx);
        ctx = nullptr;
        srv->set_reply_hook(nullptr);
        srv->set_hook([](const srv_request &q, int *) {
            if (q.cmd == 20 && q.ctl == 10002)
                sdtest::fake_us() += 150000;
            return zvsd_test::FAULT_NONE;
        });
    }
}

// Every session control code of the table reaches the server with its text
// and brings its answer back NUL-terminated.
TEST_F(Paths, SessionControlCodesCarryTheirTexts)
{
    open_session();
    write_file(path("f"), "f");
    cli_file_ctx *f = zvsd_cli_open(ctx, "/f", 1);
    ASSERT_NE(f, nullptr);
    char fdhex[32];
    snprintf(fdhex, sizeof fdhex, "%llx", (unsigned long long)f->fd);
    char ans[128];
    memset(ans, 'Z', sizeof ans);
    ASSERT_EQ(zvsd_cli_disk_scan(ctx, ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "disk tool: --scan");
    ASSERT_EQ(zvsd_cli_disk_smart(ctx, "/dev/sda", ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "disk tool: --smart=on -j -a /dev/sda");
    ASSERT_EQ(zvsd_cli_disk_force_type(ctx, "ata", "/dev/sdb", ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "disk tool: -t force -t ata /dev/sdb");
    ASSERT_EQ(zvsd_cli_disk_x(ctx, "/dev/sdc", ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "disk tool: -X /dev/sdc");
    ASSERT_EQ(zvsd_cli_ioctl2_10101(ctx, "hello", ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "hello");
    ASSERT_EQ(zvsd_cli_ioctl2_10104(f, -5, 7, ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "-5\t7");
    ASSERT_EQ(zvsd_cli_ioctl2_10105(f, 9, ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "9");
    ASSERT_EQ(zvsd_cli_bcount_init(f, -1, 2, 3, "t", ans, sizeof ans), 0);
    EXPECT_EQ(std::string(ans), std::string(fdhex) + "\t-1\t2\t3\tt");
    ASSERT_EQ(zvsd_cli_ioctl2_10107(f, 1ll << 40, 4, ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "1099511627776\t4");
    ASSERT_EQ(zvsd_cli_ioctl2_10109(f, 1, 2), 0);
    EXPECT_EQ(sdtest::req_text(srv->history().back()), std::string(fdhex) + "\t1\t2");
    uint64_t lim = 0;
    ASSERT_EQ(zvsd_cli_ioctl2_10110(f, &lim), 0);
    EXPECT_EQ(lim, 0x3ffu);
    ASSERT_EQ(zvsd_cli_vss_mount(ctx, "C:\\", ans), 0);
    EXPECT_STREQ(ans, "/");
    EXPECT_EQ(zvsd_cli_vss_umount(ctx), 0);
    memset(ans, 'Z', sizeof ans);
    ASSERT_EQ(zvsd_cli_hash_get2(f, ans, sizeof ans), 0);
    EXPECT_STREQ(ans, "");
    srv->clear_history();
    EXPECT_EQ(zvsd_cli_hash_get2(f, nullptr, 0), 0);
    EXPECT_TRUE(srv->history().empty()) << "nothing asked without a buffer";
    const uint8_t bin[5] = {1, 0, 2, 0, 3};
    uint8_t out[8] = {};
    EXPECT_EQ(zvsd_cli_ioctl2_10114(ctx, bin, sizeof bin, out, sizeof out), sizeof bin);
    EXPECT_EQ(memcmp(out, bin, sizeof bin), 0);
    EXPECT_EQ(zvsd_cli_ioctl2_10115(ctx, bin, sizeof bin, out, 3), 3u) << "cut to the caller's size";
    srv->set_readonly(true);
    EXPECT_EQ(zvsd_cli_ioctl2_10114(f, bin, sizeof bin, out, sizeof out), sizeof bin);

    // The generic call: a text answer is terminated when there is room.
    size_t n = 0;
    memset(ans, 'Z', sizeof ans);
    ASSERT_EQ(zvsd_cli_ioctl2(ctx, 10114, "abc", 3, ans, sizeof ans, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(ans, "abc");
    const void *p = nullptr;
    ASSERT_EQ(zvsd_cli_ioctl2_ptr(ctx, 10114, "abcdef", 6, 3, &p, &n), 0);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(memcmp(p, "abcdef", 6), 0);
    EXPECT_EQ(zvsd_cli_ioctl2(ctx, 9999, nullptr, 0, ans, sizeof ans, &n), -1);
    EXPECT_EQ(zvsd_cli_get_last_errno(ctx), 38);
    zvsd_cli_close(f);
}

TEST_F(Paths, FileControlCodesOfTheTable)
{
    open_session();
    write_file(path("f"), "f");
    cli_file_ctx *f = zvsd_cli_open(ctx, "/f", 1);
    ASSERT_NE(f, nullptr);
    srv->clear_history();
    EXPECT_EQ(zvsd_cli_ioctl_10101(f, "txt", 5), 0);
    EXPECT_EQ(zvsd_cli_ioctl_10102(f, 6), 0);
    EXPECT_EQ(zvsd_cli_ioctl_10103(f, 7, 8), 0);
    EXPECT_EQ(zvsd_cli_ioctl_10104(f, 9), 0);
    EXPECT_EQ(zvsd_cli_ioctl_10200(ctx), 0);
    const auto h = srv->history();
    ASSERT_EQ(h.size(), 5u);
    const char *texts[] = {"txt\t5", "6", "7\t8", "9", ""};
    const int codes[] = {10101, 10102, 10103, 10104, 10200};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(h[i].cmd, 20);
        EXPECT_EQ(h[i].ctl, codes[i]);
        EXPECT_EQ(sdtest::req_text(h[i]), texts[i]);
        uint64_t fd = 1;
        sdtest::req_u64(h[i], "fd", &fd);
        EXPECT_EQ(fd, i < 4 ? f->fd : 0u) << "a session control goes out with fd 0";
    }
    // Code 1: the class of the last server errno, answered here.
    uint32_t cls = 9;
    EXPECT_EQ(zvsd_cli_open(ctx, "/none", 1), nullptr);
    ASSERT_EQ(zvsd_cli_ioctl(ctx, ZVSD_IOCTL_ERRNO_CLASS, &cls, sizeof cls), 0);
    EXPECT_EQ(cls, 3u);
    pl_stat_rec st{};
    ASSERT_EQ(zvsd_cli_ioctl(f, ZVSD_IOCTL_FSTAT, &st, sizeof st), 0);
    EXPECT_EQ(zvsd_cli_ioctl(ctx, ZVSD_IOCTL_ERRNO_CLASS, &cls, sizeof cls), 0);
    EXPECT_EQ(cls, 0u);
    zvsd_cli_close(f);
}

TEST_F(Paths, InformationTextReadonlyQuestionAndNewCredentials)
{
    srv_config cfg;
    cfg.user = "u1";
    cfg.pwd = "p1";
    cfg.proto = 2;
    open_session(cfg);
    char text[512];
    ASSERT_EQ(zvsd_cli_get_info_text(ctx, text, sizeof text), 0);
    EXPECT_NE(strstr(text, "ver=1.8.2\r\n"), nullptr);
    int allow = -1;
    ASSERT_EQ(zvsd_cli_allow_set_readonly(ctx, &allow), 0);
    EXPECT_EQ(allow, 1);
    srv->set_readonly(true);
    ASSERT_EQ(zvsd_cli_allow_set_readonly(ctx, &allow), 0);
    EXPECT_EQ(allow, 0);
    srv->set_readonly(false);

    ASSERT_EQ(zvsd_cli_set_user_pwd(ctx, "user=u2\r\npasswd=p2\r\n"), 0) << last_error();
    const std::string sent_text = sdtest::req_text(srv->history().back());
    EXPECT_EQ(sent_text.find("u2"), std::string::npos) << "scrambled: " << sent_text;
    EXPECT_EQ(sent_text.find("p2"), std::string::npos);
    const std::string url = "zvp://u2:p2@127.0.0.1:" + std::to_string(srv->port()) + "/";
    err = {};
    zvsd_cli_ctx *c = zvsd_cli_connect(url.c_str(), &err);
    ASSERT_NE(c, nullptr) << err.msg;
    zvsd_cli_exit(c);

    srv_config old;
    old.ver = "1.6.0";
    zvsd_cli_exit(ctx);
    ctx = nullptr;
    srv->stop();
    open_session(old);
    srv->clear_history();
    ASSERT_EQ(zvsd_cli_allow_set_readonly(ctx, &allow), 0);
    EXPECT_EQ(allow, 0);
    EXPECT_TRUE(srv->history().empty()) << "not asked before 1.6.1";
}

// An answer that fills the caller's buffer without a NUL is still read as
// a terminated text.
TEST_F(Paths, TextAnswersAreAlwaysTerminated)
{
    open_session();
    const std::string full(64, '7');
    srv->set_reply_hook([&full](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 8)
            *root = reply_maker().bin("data", full.data(), full.size()).root();
    });
    char ans[16];
    memset(ans, 'Z', sizeof ans);
    ASSERT_EQ(zvsd_cli_disk_scan(ctx, ans, sizeof ans), 0);
    EXPECT_EQ(std::string(ans), std::string(15, '7'));
    char link[8];
    ASSERT_EQ(zvsd_cli_readlink(ctx, "/x", link, sizeof link), 7);
    EXPECT_EQ(std::string(link), std::string(7, '7'));
    char info[16];
    EXPECT_EQ(zvsd_cli_get_info_text(ctx, info, sizeof info), 0);
    EXPECT_EQ(strlen(info), 15u);
    uint64_t lim = 0;
    write_file(path("f"), "f");
    srv->set_reply_hook(nullptr);
    cli_file_ctx *f = zvsd_cli_open(ctx, "/f", 1);
    ASSERT_NE(f, nullptr);
    srv->set_reply_hook([&full](const srv_request &r, std::vector<uint8_t> *root) {
        if (r.cmd == 8)
            *root = reply_maker().bin("data", full.data(), full.size()).root();
    });
    EXPECT_EQ(zvsd_cli_ioctl2_10110(f, &lim), -1) << "63 digits are no 64-bit number";
    srv->set_reply_hook(nullptr);
    zvsd_cli_close(f);
}

} // namespace
