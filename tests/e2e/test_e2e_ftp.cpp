// FTP servers through the kernel: python3-pyftpdlib, pure-ftpd and proftpd
// started here on 127.0.0.1 with roots and configurations of their own,
// mounted by zvue and used with the ordinary tools (ls, cat, cmp, tail, cp,
// mkdir, rm, mv); lftp, the reference client, checks what the server holds.
// vsftpd, which has no MLSD, is refused with a clear error.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e/mount_fixture.h"
#include "lib/libnet/proxy_peers.h"
#include "support/ftp_peer.h"
#include "support/text.h"
#include "support/tmp_dir.h"

namespace e2e {
namespace {

constexpr char kUser[] = "zvuser";
constexpr char kPass[] = "zv pass:word";
constexpr char kUtf8Dir[] = "dir with blank \xc3\xbc\xe5\x90\x8d";

std::string url_pass()
{
    return "zv%20pass%3Aword";
}

class E2eFtp : public MountTest, public ::testing::WithParamInterface<FtpKind> {
protected:
    void SetUp() override
    {
        MountTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        srv_ = tmp_ / "root";
        ASSERT_EQ(mkdir(srv_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((srv_ + "/" + kUtf8Dir).c_str(), 0755), 0);
        ASSERT_EQ(mkdir((srv_ + "/many").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(srv_ + "/small.txt", "hello\n"));
        ASSERT_TRUE(write_file(srv_ + "/" + kUtf8Dir + "/f\xc3\xa9 1.txt", "utf-8 and blanks\n"));
        ASSERT_TRUE(write_file(srv_ + "/replace.txt", "old content that is longer\n"));
        const std::string why = peer_.start(GetParam(), tmp_, srv_, kUser, kPass, true);
        if (!why.empty()) {
            if (FtpPeer::program(GetParam()).empty())
                GTEST_SKIP() << why;
            FAIL() << why;
        }
    }
    void TearDown() override
    {
        MountTest::TearDown();
        peer_.stop();
    }
    // The 100 MiB file (read-only for the server's user, which is enough).
    void add_big()
    {
        big_ = pattern(100 << 20, 11);
        ASSERT_TRUE(write_file(srv_ + "/big.bin", big_));
    }

    std::string user_url(const std::string &path = "/") const
    {
        return "ftp://" + std::string(kUser) + ":" + url_pass() + "@127.0.0.1:" + std::to_string(peer_.port()) + path;
    }
    ::testing::AssertionResult mount_ftp(const std::string &url)
    {
        backing_ = url;
        ::testing::AssertionResult r = start_zvue("options=rw");
        if (!r)
            r << "\n" << peer_.log();
        return r;
    }
    // What the server holds, fetched by lftp; "<lftp failed>" when it could
    // not.
    std::string lftp_get(const std::string &remote)
    {
        const std::string lftp = tool_path("lftp");
        if (lftp.empty())
            return "<no lftp>";
        const std::string out = root_ + "/lftp.out";
        unlink(out.c_str());
        SpawnOptions o;
        o.log = root_ + "/lftp.log";
        // Its settings, histories and transfer log in the test's directory,
        // never in the home of the user running the tests.
        o.env = {"HOME=" + root_, "LFTP_HOME=" + root_ + "/lftp"};
        const std::string script = "set xfer:log no; set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 20; "
                                   "set ftp:passive-mode yes; get '" + remote + "' -o '" + out + "'; quit";
        if (run({lftp, "-u", std::string(kUser) + "," + kPass, "-e", script,
                 "ftp://127.0.0.1:" + std::to_string(peer_.port())},
                o, 60000) != 0)
            return "<lftp failed: " + read_file(o.log) + ">";
        return read_file(out);
    }
    // The zvue run that must not mount: its status and output.
    int refused(const std::string &url, std::string *out)
    {
        note_mounts_before();
        SpawnOptions o = zvue_options();
        o.log = root_ + "/refused.log";
        unlink(o.log.c_str());
        const int st = run({ZVUE_BIN, "-u", url, "-m", mnt_, "-r", "options=rw"}, o, kStartMs);
        *out = read_file(o.log);
        return st;
    }

    TmpDir tmp_;
    std::string srv_;
    std::string big_;
    FtpPeer peer_;
};

// ls -l, cat, cmp, head and tail of small and 100 MiB files, names with
// blanks and UTF-8, a copy in with cp checked by lftp, O_TRUNC, appends,
// mkdir; unlink and rename refused with nothing changed.
TEST_P(E2eFtp, ToolsThroughTheKernel)
{
    add_big();
    ASSERT_TRUE(mount_ftp(user_url()));
    // ls -l: names, kinds and sizes.
    std::map<std::string, std::string> seen;
    DIR *d = opendir(mnt_.c_str());
    ASSERT_NE(d, nullptr) << strerror(errno);
    while (dirent *e = readdir(d)) {
        struct stat st;
        ASSERT_EQ(lstat(m(e->d_name).c_str(), &st), 0) << e->d_name;
        seen[e->d_name] = S_ISDIR(st.st_mode) ? "d" : "f" + std::to_string(st.st_size);
    }
    closedir(d);
    const std::map<std::string, std::string> want = {{".", "d"},
                                                     {"..", "d"},
                                                     {"small.txt", "f6"},
                                                     {"replace.txt", "f27"},
                                                     {"big.bin", "f" + std::to_string(100 << 20)},
                                                     {kUtf8Dir, "d"},
                                                     {"many", "d"}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(read_file(m("small.txt")), "hello\n");
    EXPECT_EQ(read_file(m(std::string(kUtf8Dir) + "/f\xc3\xa9 1.txt")), "utf-8 and blanks\n");
    EXPECT_EQ(sh("cmp '" + m("big.bin") + "' '" + srv_ + "/big.bin'"), 0);
    EXPECT_TRUE(same_bytes(sh_out("tail -c 100000 '" + m("big.bin") + "'"), big_.substr(big_.size() - 100000)));
    EXPECT_TRUE(same_bytes(sh_out("head -c 4097 '" + m("big.bin") + "'"), big_.substr(0, 4097)));
    EXPECT_EQ(sh_out("md5sum < '" + m("big.bin") + "'"), sh_out("md5sum < '" + srv_ + "/big.bin'"));
    // A copy in, as cp makes it; lftp fetches what the server holds.
    const std::string local = pattern(7 << 20, 5);
    ASSERT_TRUE(write_file(root_ + "/local.bin", local));
    ASSERT_EQ(mkdir(m("newdir").c_str(), 0755), 0);
    EXPECT_EQ(sh("cp '" + root_ + "/local.bin' '" + m("newdir/copied.bin") + "'"), 0);
    EXPECT_TRUE(same_bytes(lftp_get("/newdir/copied.bin"), local));
    struct stat st;
    ASSERT_EQ(stat(m("newdir/copied.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(local.size()));
    // Replaced (O_TRUNC), then appended.
    EXPECT_EQ(sh("printf 'new\\n' > '" + m("replace.txt") + "' && printf 'more\\n' >> '" + m("replace.txt") + "'"), 0);
    EXPECT_EQ(lftp_get("/replace.txt"), "new\nmore\n");
    EXPECT_EQ(read_file(m("replace.txt")), "new\nmore\n");
    // mkdir of an existing directory: EEXIST from the kernel's own look-up.
    EXPECT_EQ(mkdir(m("newdir").c_str(), 0755), -1);
    EXPECT_EQ(errno, EEXIST);
    // No command for these: refused at once, the server unchanged.
    EXPECT_EQ(unlink(m("small.txt").c_str()), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(rename(m("small.txt").c_str(), m("moved.txt").c_str()), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(rmdir(m("newdir").c_str()), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(chmod(m("small.txt").c_str(), 0600), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(lftp_get("/small.txt"), "hello\n");
    // The log says whose refusal it is: FTP has DELE, RNFR and RMD.
    const std::string said = read_file(log_);
    EXPECT_NE(said.find("this FTP volume does not offer unlink"), std::string::npos) << said;
    EXPECT_EQ(said.find("has no command"), std::string::npos) << said;
    EXPECT_FALSE(exists(srv_ + "/moved.txt"));
    // A write in the middle of a file: refused, the file untouched.
    const int fd = open(m("small.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(pwrite(fd, "x", 1, 2), -1);
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(lftp_get("/small.txt"), "hello\n");
    // FTP tells no space: a mount with zero totals, which df shows and
    // passes by, never a failure.
    struct statvfs sv;
    ASSERT_EQ(statvfs(mnt_.c_str(), &sv), 0) << strerror(errno);
    EXPECT_EQ(sv.f_blocks, 0u);
    EXPECT_EQ(sh("df '" + mnt_ + "'"), 0);
    EXPECT_EQ(sh("df -i '" + mnt_ + "'"), 0);
}

// Names a server would write as another (pure-ftpd turns a TAB, another
// control character or a blank at the end into '_'): refused, so that
// "notes " never overwrites "notes_"; the server's files stay as they were.
TEST_P(E2eFtp, NamesTheServerWouldChangeAreRefused)
{
    ASSERT_TRUE(mount_ftp(user_url()));
    ASSERT_EQ(sh("echo IMPORTANT > '" + m("notes_") + "'"), 0);
    ASSERT_EQ(sh("echo v1 > '" + m("report_v1.txt") + "'"), 0);
    for (const char *name : {"notes ", "notes\t", "report\tv1.txt", "e\x01" "f", "g\x7fh"}) {
        SCOPED_TRACE(name);
        const int fd = open(m(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EINVAL);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(mkdir(m(name).c_str(), 0755), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(exists(srv_ + "/" + name));
    }
    EXPECT_EQ(mkdir(m("dir /").c_str(), 0755), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(read_file(srv_ + "/notes_"), "IMPORTANT\n");
    EXPECT_EQ(read_file(srv_ + "/report_v1.txt"), "v1\n");
    // A blank inside a name is the name's own.
    EXPECT_EQ(sh("echo kept > '" + m("a b.txt") + "'"), 0);
    EXPECT_EQ(read_file(srv_ + "/a b.txt"), "kept\n");
}

// Links on the server read as what they lead to, whatever the server makes
// of them in its listings (pyftpdlib follows them, pure-ftpd names them
// "slink:" without target, proftpd "symlink" with the link's own length,
// or with FactsOptions UseSlink "slink:" and the target while its MLST
// follows it): a file of its whole size and content, a directory that
// lists; a link that leads nowhere is not there.
TEST_P(E2eFtp, LinksReadAsWhatTheyLeadTo)
{
    const std::string data = pattern(1 << 20, 21);
    ASSERT_TRUE(write_file(srv_ + "/target.bin", data));
    ASSERT_TRUE(write_file(srv_ + "/many/inside.txt", "in many\n"));
    ASSERT_EQ(symlink("target.bin", (srv_ + "/lfile").c_str()), 0);
    ASSERT_EQ(symlink("many", (srv_ + "/ldir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (srv_ + "/ldang").c_str()), 0);
    ftp_give_tree(srv_);
    const bool twice = GetParam() == FtpKind::proftpd;
    TmpDir again;  // the second server's configuration
    for (int round = 0; round < (twice ? 2 : 1); round++) {
        SCOPED_TRACE(round == 0 ? "as started" : "FactsOptions UseSlink");
        if (round == 1) {
            ASSERT_EQ(stop_zvue(SIGTERM), 0);
            peer_.stop();
            peer_.set_extra_conf("FactsOptions UseSlink\n");
            ASSERT_EQ(peer_.start(GetParam(), again, srv_, kUser, kPass, true), "");
        }
        ASSERT_TRUE(mount_ftp(user_url()));
        std::map<std::string, unsigned> listed;
        DIR *d = opendir(mnt_.c_str());
        ASSERT_NE(d, nullptr) << strerror(errno);
        while (dirent *e = readdir(d))
            listed[e->d_name] = e->d_type;
        closedir(d);
        EXPECT_EQ(listed.count("lfile"), 1u);
        EXPECT_EQ(listed.count("ldir"), 1u);
        EXPECT_EQ(listed.count("ldang"), 0u);
        struct stat st;
        ASSERT_EQ(stat(m("lfile").c_str(), &st), 0) << strerror(errno);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, static_cast<off_t>(data.size()));
        EXPECT_TRUE(same_bytes(read_file(m("lfile")), data));
        ASSERT_EQ(stat(m("ldir").c_str(), &st), 0) << strerror(errno);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(read_file(m("ldir/inside.txt")), "in many\n");
        EXPECT_EQ(lstat(m("ldang").c_str(), &st), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    if (twice) {
        EXPECT_EQ(stop_zvue(SIGTERM), 0);
        peer_.stop();
    }
}

// FTP gives times to the second: a file rewritten with the same size
// within the same second looks unchanged. Nothing of it is kept between
// opens, so the next open reads what the server holds.
TEST_P(E2eFtp, ARewriteThatLooksUnchangedIsReadAnew)
{
    const struct timespec when[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_TRUE(write_file(srv_ + "/same.txt", "first\n"));
    ASSERT_EQ(utimensat(AT_FDCWD, (srv_ + "/same.txt").c_str(), when, 0), 0);
    ASSERT_TRUE(mount_ftp(user_url()));
    EXPECT_EQ(read_file(m("same.txt")), "first\n");
    EXPECT_EQ(read_file(m("same.txt")), "first\n");
    ASSERT_TRUE(write_file(srv_ + "/same.txt", "other\n"));
    ASSERT_EQ(utimensat(AT_FDCWD, (srv_ + "/same.txt").c_str(), when, 0), 0);
    EXPECT_EQ(read_file(m("same.txt")), "other\n");
}

// touch of a new file works: the upload stamps the file with the moment
// it ends, which is the "now" asked for. A time FTP cannot set is refused,
// never pretended. fsync puts what was written on the server before close.
TEST_P(E2eFtp, TouchFsyncAndTimes)
{
    ASSERT_TRUE(mount_ftp(user_url()));
    EXPECT_EQ(sh("touch '" + m("touched.txt") + "'"), 0);
    EXPECT_TRUE(exists(srv_ + "/touched.txt"));
    struct stat st;
    ASSERT_EQ(stat(m("touched.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // A file of long ago keeps its time: touch says so.
    ASSERT_EQ(sh("touch -d 2001-01-01 '" + srv_ + "/old.txt'"), 0);
    EXPECT_NE(sh("touch '" + m("old.txt") + "'"), 0);
    ASSERT_EQ(stat((srv_ + "/old.txt").c_str(), &st), 0);
    EXPECT_LT(st.st_mtime, 1000000000 + 365 * 86400);
    EXPECT_NE(sh("touch -d 2001-01-01 '" + m("dated.txt") + "'"), 0);
    const int fd = open(m("synced.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "part one\n", 9), 9);
    EXPECT_EQ(fsync(fd), 0) << strerror(errno);
    EXPECT_EQ(read_file(srv_ + "/synced.txt"), "part one\n");
    ASSERT_EQ(write(fd, "part two\n", 9), 9);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(read_file(srv_ + "/synced.txt"), "part one\npart two\n");
}

TEST_P(E2eFtp, TenThousandEntries)
{
    for (int i = 0; i < 10000; i++)
        ASSERT_TRUE(write_file(srv_ + "/many/e" + std::to_string(i), ""));
    ASSERT_TRUE(mount_ftp(user_url()));
    DIR *d = opendir(m("many").c_str());
    ASSERT_NE(d, nullptr) << strerror(errno);
    size_t n = 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] == 'e';
    closedir(d);
    EXPECT_EQ(n, 10000u);
    struct stat st;
    EXPECT_EQ(stat(m("many/e9999").c_str(), &st), 0);
}

TEST_P(E2eFtp, LoginsAnonymousAndRefused)
{
    std::string out;
    // A wrong password: a clear error, status 255, nothing mounted.
    EXPECT_EQ(refused("ftp://" + std::string(kUser) + ":wrong@127.0.0.1:" + std::to_string(peer_.port()) + "/", &out), 255);
    EXPECT_NE(out.find("login refused: 530"), std::string::npos) << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
    EXPECT_TRUE(no_zvue_mount());
    // A directory that is not there.
    EXPECT_EQ(refused(user_url("/no/such/dir"), &out), 255);
    EXPECT_NE(out.find("550"), std::string::npos) << out;
    EXPECT_TRUE(no_zvue_mount());
    const std::string anon = "ftp://127.0.0.1:" + std::to_string(peer_.port()) + "/";
    if (GetParam() == FtpKind::pureftpd) {
        // pure-ftpd serves anonymous logins from the machine's own "ftp"
        // account, so the test runs it with -E: the refusal is clear.
        EXPECT_EQ(refused(anon, &out), 255);
        EXPECT_NE(out.find("login refused: 530"), std::string::npos) << out;
        return;
    }
    ASSERT_TRUE(mount_ftp(anon));
    EXPECT_EQ(read_file(m("small.txt")), "hello\n");
}

// A server that dies while a file is read: the reader gets EIO, never a
// short file, and the program still ends cleanly with nothing left mounted.
TEST_P(E2eFtp, ServerKilledDuringATransfer)
{
    add_big();
    ASSERT_TRUE(mount_ftp(user_url()));
    const int fd = open(m("big.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    std::string buf(1 << 20, '\0');
    ASSERT_EQ(read(fd, &buf[0], buf.size()), static_cast<ssize_t>(buf.size()));
    peer_.stop();
    ssize_t r;
    size_t total = buf.size();
    while ((r = read(fd, &buf[0], buf.size())) > 0)
        total += static_cast<size_t>(r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_LT(total, big_.size());
    close(fd);
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    EXPECT_TRUE(no_zvue_mount());
}

// A proxy named for an FTP volume carries its control and data connections:
// through tinyproxy (HTTP CONNECT), whose log shows the CONNECTs to the
// control port and to the data ports, and through dante (SOCKS5) to a host
// name only the proxy resolves. Listing, download and upload all work.
TEST_P(E2eFtp, ConnectionsGoThroughTheProxyNamed)
{
    struct Road {
        const char *name;
        std::string scheme;
    };
    for (const Road &road : {Road{"http", "http"}, Road{"socks5", "socks5"}}) {
        TmpDir pdir;
        proxytest::ProxyPeer proxy;
        std::string host = "127.0.0.1";
        if (road.scheme == "http") {
            ASSERT_TRUE(proxy.tinyproxy(pdir, 0)) << "tinyproxy is not installed or did not start";
        } else if (!proxy.dante(pdir, true)) {
            ADD_FAILURE() << "dante-server (with a hosts file of its own) did not start";
            continue;
        } else {
            host = proxytest::proxy_only_name();
        }
        const std::string file = std::string("up-") + road.name + ".txt";
        const std::string url = "ftp://" + std::string(kUser) + ":" + url_pass() + "@" + host + ":" +
                                std::to_string(peer_.port()) + "/?proxy_url=" +
                                percent_encoded(road.scheme + "://127.0.0.1:" + std::to_string(proxy.port()));
        ASSERT_TRUE(mount_ftp(url)) << road.name << "\n" << proxy.log();
        const std::vector<std::string> names = list_dir(mnt_);
        EXPECT_NE(std::find(names.begin(), names.end(), "small.txt"), names.end()) << road.name;
        EXPECT_EQ(read_file(m("small.txt")), "hello\n") << road.name;
        ASSERT_TRUE(write_file(m(file), "through the proxy")) << road.name;
        EXPECT_EQ(lftp_get("/" + file), "through the proxy") << road.name;
        EXPECT_EQ(stop_zvue(SIGTERM), 0) << road.name;
        if (road.scheme == "http") {
            const std::string log = proxy.log();
            const std::string ctl = "CONNECT 127.0.0.1:" + std::to_string(peer_.port()) + " ";
            EXPECT_GE(count_of(log, ctl), 1u) << log;
            EXPECT_GE(count_of(log, "CONNECT 127.0.0.1:"), count_of(log, ctl) + 3) << "listing, download, upload\n"
                                                                                  << log;
        }
    }
}

// A proxy that cannot be used fails the mount: status 255, the proxy
// named, nothing mounted; the server is never reached around it.
TEST_P(E2eFtp, AProxyThatFailsIsNeverGoneAround)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(free_tcp_port());
    struct Case {
        const char *name;
        std::string query;
        std::string env;
        const char *said;
    };
    const std::vector<Case> cases = {
        {"proxy_url", "proxy_url=" + percent_encoded(closed), "", "through the proxy 127.0.0.1:"},
        {"http_proxy", "", "http_proxy=" + closed, "through the proxy 127.0.0.1:"},
        {"unsupported proxy", "proxy_url=" + percent_encoded("ftp://127.0.0.1:21"), "", "proxy"},
    };
    for (const auto &c : cases) {
        note_mounts_before();
        SpawnOptions o = zvue_options();
        o.log = root_ + "/refused.log";
        unlink(o.log.c_str());
        if (!c.env.empty())
            o.env.push_back(c.env);
        std::string url = user_url();
        if (!c.query.empty())
            url += "?" + c.query;
        EXPECT_EQ(run({ZVUE_BIN, "-u", url, "-m", mnt_, "-r", "options=rw"}, o, kStartMs), 255) << c.name;
        const std::string out = read_file(o.log);
        EXPECT_NE(out.find(c.said), std::string::npos) << c.name << ": " << out;
        EXPECT_FALSE(mounted()) << c.name;
    }
    EXPECT_TRUE(no_zvue_mount());
}

INSTANTIATE_TEST_SUITE_P(Servers, E2eFtp,
                         ::testing::Values(FtpKind::pyftpdlib, FtpKind::pureftpd, FtpKind::proftpd),
                         [](const ::testing::TestParamInfo<FtpKind> &i) {
                             return i.param == FtpKind::pyftpdlib ? "pyftpdlib"
                                    : i.param == FtpKind::pureftpd ? "pureftpd"
                                                                     : "proftpd";
                         });

class E2eFtpVsftpd : public MountTest {};

// vsftpd lists with LIST only: the mount is refused and says why.
TEST_F(E2eFtpVsftpd, NoMlsdIsAClearError)
{
    TmpDir tmp;
    const std::string srv = tmp / "anon";
    ASSERT_EQ(mkdir(srv.c_str(), 0755), 0);
    FtpPeer peer;
    const std::string why = peer.start(FtpKind::vsftpd, tmp, srv, "", "", true);
    if (!why.empty()) {
        if (FtpPeer::program(FtpKind::vsftpd).empty())
            GTEST_SKIP() << why;
        FAIL() << why;
    }
    note_mounts_before();
    SpawnOptions o = zvue_options();
    o.log = root_ + "/refused.log";
    const int st = run({ZVUE_BIN, "-u", peer.url("", ""), "-m", mnt_}, o, kStartMs);
    const std::string out = read_file(o.log);
    EXPECT_EQ(st, 255) << out;
    EXPECT_NE(out.find("has no MLST and MLSD"), std::string::npos) << out << "\n" << peer.log();
    EXPECT_TRUE(no_zvue_mount());
}

} // namespace
} // namespace e2e
