// A remote volume through the kernel when things go wrong: requests cut at
// every point of their exchange by the server's switches and by a relay the
// test controls (the backing directory then holds everything once), two
// recoveries in one mount, a server older than automatic recovery, the
// server killed while mounted, and two zvue processes on one volume.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/remote_fixture.h"
#include "lib/libzvsd/session_fixture.h"
#include "libzvsd/sd_client.h"
#include "libzvsd/sd_comm.h"
#include "support/tcp_relay.h"
#include "support/text.h"
#include "zvsd/zvsd_srv.h"

namespace e2e {
namespace {

using zvsd_test::fault_action;

// ---- interrupted requests ----

enum remote_op { R_WRITE, R_MKDIR, R_RENAME };

struct CutCase {
    remote_op op;
    fault_action action;
    int arg;
    bool refuse_login;  // and the reconnect's login is refused: the request fails
    const char *name;
};

using zvsd_test::FAULT_DELAY;
using zvsd_test::FAULT_DROP_AFTER;
using zvsd_test::FAULT_DROP_BEFORE;
using zvsd_test::FAULT_TRUNCATE;

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class E2eRemoteCuts : public E2eRemote, public ::testing::WithParamInterface<CutCase> {};

// A write (command 30 at the close that writes the gathered data out), a
// mkdir and a rename, each interrupted once: with the recovery the caller
// sees success; with the reconnect's login refused it sees EIO. Either way
// the backing directory holds what was written exactly once.
TEST_P(E2eRemoteCuts, NothingLostNothingAppliedTwice)
{
    const CutCase &c = GetParam();
    zvsd_test::srv_config cfg;
    if (c.refuse_login) {
        cfg.user = "u";
        cfg.pwd = "p";
    }
    serve(cfg);
    ASSERT_TRUE(mount(c.refuse_login ? "u:p@" : ""));
    const std::string data = pattern(300000, 21);
    ASSERT_TRUE(write_file(b("old"), "renamed once"));
    int cmd = 20, ctl = -1;
    if (c.op == R_WRITE)
        cmd = 30;
    else
        ctl = c.op == R_MKDIR ? ZVSD_IOCTL_MKDIR : ZVSD_IOCTL_RENAME;
    fault(cmd, ctl, c.action, c.arg);
    if (c.refuse_login) {
        // The reconnect's probe (user ":") is the first login request, its
        // login with the user the second.
        fault(1, -1, zvsd_test::FAULT_REFUSE_LOGIN, 0, 2);
    }

    int result = 0, eno = 0;
    switch (c.op) {
    case R_WRITE: {
        const int fd = open(m("w").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
        result = close(fd);
        eno = errno;
        break;
    }
    case R_MKDIR:
        result = mkdir(m("d").c_str(), 0755);
        eno = errno;
        break;
    case R_RENAME:
        result = rename(m("old").c_str(), m("new").c_str());
        eno = errno;
        break;
    }
    if (c.refuse_login) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(eno, EIO) << strerror(eno);
    } else {
        EXPECT_EQ(result, 0) << strerror(eno);
    }
    // A request dropped before it ran and never sent again (its recovery
    // failed) left the volume as it was; any other ran exactly once.
    const bool ran = !(c.refuse_login && c.action == FAULT_DROP_BEFORE);
    if (c.op != R_WRITE) {
        EXPECT_EQ(srv_->count(cmd, ctl), ran ? 1 : 0) << "executed once";
    } else if (ran) {
        EXPECT_TRUE(each_offset_once()) << "every piece of the write executed once";
    }
    switch (c.op) {
    case R_WRITE:
        if (c.refuse_login) {
            // The block size (measured at the connect) may cut the write in
            // pieces: those sent before the break ran, the rest never went.
            EXPECT_GT(written_bytes(), 0u);
            EXPECT_TRUE(same_bytes(read_file(b("w")), data.substr(0, written_bytes())));
        } else {
            EXPECT_TRUE(same_bytes(read_file(b("w")), ran ? data : ""));
        }
        break;
    case R_MKDIR:
        EXPECT_EQ(is_dir(b("d")), ran);
        break;
    case R_RENAME:
        EXPECT_EQ(access(b("old").c_str(), F_OK) == 0, !ran);
        EXPECT_EQ(read_file(b("new")), ran ? "renamed once" : "");
        break;
    }
    if (c.refuse_login && c.op == R_WRITE) {
        // The file was open: the volume needs a remount and the heartbeat
        // unmounts it within its cycle (5 s); zvue then ends with 0.
        EXPECT_TRUE(wait_for([&] { return no_zvue_mount(); }, 15000)) << "not unmounted";
        EXPECT_EQ(await_own_end(kStopMs), 0);
        return;
    }
    // The mount goes on (after a failed recovery with nothing open, with a
    // new session).
    EXPECT_TRUE(write_file(m("after"), "after"));
    EXPECT_EQ(read_file(b("after")), "after");
    EXPECT_EQ(list_dir(mnt_), list_dir(backing_));
}

INSTANTIATE_TEST_SUITE_P(
    Points, E2eRemoteCuts,
    ::testing::Values(CutCase{R_WRITE, FAULT_DROP_BEFORE, 0, false, "WriteDroppedBefore"},
                      CutCase{R_WRITE, FAULT_DROP_AFTER, 0, false, "WriteDroppedAfter"},
                      CutCase{R_WRITE, FAULT_DELAY, 3000, false, "WriteReplyPastTheTimeout"},
                      CutCase{R_WRITE, FAULT_TRUNCATE, 10, false, "WriteReplyTruncated"},
                      CutCase{R_WRITE, FAULT_DROP_AFTER, 0, true, "WriteReconnectRefused"},
                      CutCase{R_MKDIR, FAULT_DROP_BEFORE, 0, false, "MkdirDroppedBefore"},
                      CutCase{R_MKDIR, FAULT_DROP_AFTER, 0, false, "MkdirDroppedAfter"},
                      CutCase{R_MKDIR, FAULT_DELAY, 3000, false, "MkdirReplyPastTheTimeout"},
                      CutCase{R_MKDIR, FAULT_TRUNCATE, 10, false, "MkdirReplyTruncated"},
                      CutCase{R_MKDIR, FAULT_DROP_AFTER, 0, true, "MkdirReconnectRefused"},
                      CutCase{R_RENAME, FAULT_DROP_BEFORE, 0, false, "RenameDroppedBefore"},
                      CutCase{R_RENAME, FAULT_DROP_AFTER, 0, false, "RenameDroppedAfter"},
                      CutCase{R_RENAME, FAULT_DELAY, 3000, false, "RenameReplyPastTheTimeout"},
                      CutCase{R_RENAME, FAULT_TRUNCATE, 10, false, "RenameReplyTruncated"},
                      CutCase{R_RENAME, FAULT_DROP_BEFORE, 0, true, "RenameReconnectRefused"}),
    [](const auto &info) { return std::string(info.param.name); });

// The network path breaks twice under a mount (the relay cuts every
// connection), each time before a request that changes the volume: both
// breaks are recovered once each and every change is applied once. The
// request a break interrupts is the rename after it, or the close of the
// file written before it when that close (which the kernel sends after
// close() returned) was still on its way: the server then holds its reply
// and the recovery collects it instead of sending the request again.
TEST_F(E2eRemote, TwoRecoveriesInOneMount)
{
    serve();
    relay_ = std::make_unique<TcpRelay>(srv_->port());
    ASSERT_TRUE(relay_->ok());
    ASSERT_TRUE(mount());
    ASSERT_EQ(mkdir(m("a").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(m("a/f"), "first"));

    EXPECT_GE(relay_->cut(), 1);
    ASSERT_EQ(rename(m("a/f").c_str(), m("a/g").c_str()), 0) << strerror(errno);
    ASSERT_EQ(mkdir(m("b").c_str(), 0755), 0) << strerror(errno);
    ASSERT_TRUE(write_file(m("b/h"), "second"));

    EXPECT_GE(relay_->cut(), 1);
    ASSERT_EQ(rename(m("b/h").c_str(), m("a/h").c_str()), 0) << strerror(errno);
    ASSERT_EQ(rmdir(m("b").c_str()), 0) << strerror(errno);

    EXPECT_EQ(list_dir(backing_), (std::vector<std::string>{"a"}));
    EXPECT_EQ(list_dir(b("a")), (std::vector<std::string>{"g", "h"}));
    EXPECT_EQ(read_file(b("a/g")), "first");
    EXPECT_EQ(read_file(b("a/h")), "second");
    EXPECT_EQ(srv_->count(20, ZVSD_IOCTL_RENAME), 2);
    EXPECT_EQ(srv_->count(20, ZVSD_IOCTL_RMDIR), 1);
    EXPECT_EQ(srv_->count(8, ZVSD_IOCTL2_CTX_REQ_STOP), 2) << "one recovery per break";
    EXPECT_EQ(srv_->count(8, ZVSD_IOCTL2_ATTACH_CTX) + srv_->count(8, ZVSD_IOCTL2_ATTACH_CTX_REPLY), 2)
        << "each break's request sent again or its reply collected after re-attaching";
    EXPECT_EQ(relay_->accepted(), 3);
}

// A path that stalls past the read time-out while a file is open: the
// stalled request is recovered on a new connection and the file stays open.
TEST_F(E2eRemote, StalledPathWithAFileOpen)
{
    serve();
    relay_ = std::make_unique<TcpRelay>(srv_->port());
    ASSERT_TRUE(relay_->ok());
    ASSERT_TRUE(mount());
    const std::string data = pattern(1 << 20, 5);
    ASSERT_TRUE(write_file(b("f"), data));
    const int fd = open(m("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[4096];
    ASSERT_EQ(pread(fd, buf, sizeof buf, 0), ssize_t(sizeof buf));
    // The path stalls past the read time-out (1 s) and comes back while the
    // recovery's reconnect waits.
    relay_->hold(true);
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1400));
        relay_->hold(false);
    });
    // Far from the read-ahead window: the read reaches the server.
    std::string got(8192, '\0');
    const ssize_t n = pread(fd, &got[0], got.size(), 900000);
    release.join();
    EXPECT_EQ(n, ssize_t(got.size())) << strerror(errno);
    EXPECT_TRUE(same_bytes(got, data.substr(900000, 8192)));
    EXPECT_EQ(close(fd), 0);
    EXPECT_TRUE(process_alive(pid_));
}

// A server before 1.5.4 has no recovery: the interrupted mkdir fails with
// EIO and is not sent again; the next operation connects anew.
TEST_F(E2eRemote, ServerOlderThanRecovery)
{
    zvsd_test::srv_config c;
    c.ver = "1.5.3";
    serve(c);
    ASSERT_TRUE(mount());
    fault(20, ZVSD_IOCTL_MKDIR, zvsd_test::FAULT_DROP_AFTER);
    errno = 0;
    EXPECT_EQ(mkdir(m("d").c_str(), 0755), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(srv_->count(20, ZVSD_IOCTL_MKDIR), 1);
    EXPECT_EQ(srv_->count(8, ZVSD_IOCTL2_CTX_REQ_STOP), 0);
    EXPECT_TRUE(is_dir(m("d")));
    EXPECT_TRUE(write_file(m("d/x"), "x"));
    EXPECT_EQ(read_file(b("d/x")), "x");
}

// ---- the server killed ----

class E2eServerKilled : public MountTest {
protected:
    void start_remote(const std::vector<std::string> &extra = {})
    {
        remote_ = std::make_unique<RemoteVolume>();
        const std::string why = remote_->start(backing_, "zvp");
        ASSERT_TRUE(why.empty()) << why;
        std::vector<std::string> argv = {ZVUE_BIN, "-u", remote_->url("/", "read_timeout=2"), "-m", mnt_, "-r",
                                         "options=rw"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_ = spawn(argv, zvue_options());
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(wait_for([&] { return mounted(); }, kStartMs)) << read_file(log_);
    }
};

// With nothing open, the first operation after the server came back meets
// a new session.
TEST_F(E2eServerKilled, NothingOpenTheNextOperationReconnects)
{
    note_mounts_before();
    start_remote();
    ASSERT_TRUE(write_file(m("before"), "before"));
    remote_->kill_server(SIGKILL);
    ASSERT_EQ(remote_->restart_server(), "");
    struct stat st;
    EXPECT_EQ(stat(m("before").c_str(), &st), 0) << strerror(errno);
    EXPECT_EQ(read_file(m("before")), "before");
    EXPECT_TRUE(write_file(m("after"), "after"));
    EXPECT_EQ(read_file(b("after")), "after");
    EXPECT_TRUE(process_alive(pid_));
}

// With a file open its server-side handle died with the server: reads fail,
// the volume needs a remount, the heartbeat unmounts within one cycle and
// zvue ends with 0. The log file says so once, at the default level.
TEST_F(E2eServerKilled, FileOpenReadsFailAndTheHeartbeatUnmounts)
{
    note_mounts_before();
    const std::string log = root_ + "/own.log";
    start_remote({"-o", log, "-l", "info"});
    const std::string data = pattern(8 << 20, 3);
    ASSERT_TRUE(write_file(b("big"), data));
    const int fd = open(m("big").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    char buf[4096];
    ASSERT_EQ(pread(fd, buf, sizeof buf, 0), ssize_t(sizeof buf));
    remote_->kill_server(SIGKILL);
    // Beyond what the kernel and zvue read ahead.
    errno = 0;
    EXPECT_EQ(pread(fd, buf, sizeof buf, 6 << 20), -1);
    EXPECT_EQ(errno, EIO) << strerror(errno);
    // The unmount detaches the file system at once; the FUSE loop ends when
    // the last open file of it is closed.
    EXPECT_TRUE(wait_for([&] { return no_zvue_mount(); }, 12000)) << "one heartbeat cycle is 5 s";
    close(fd);
    EXPECT_EQ(wait_exit(pid_, kStopMs), 0);
    pid_ = -1;
    const std::string said = read_file(log);
    EXPECT_EQ(count_of(said, "volume unmounted from [" + mnt_ + "]: the connection to the volume was lost"), 1u)
        << said;
}

// ---- two mounts of one volume ----

// Two zvue processes on one remote volume: a file rewritten through one is
// read with its new contents through the other once the attributes the
// other keeps are no longer fresh (a second at most: no stale page cache
// beyond), and a listing shows the other's new files at once.
TEST_F(E2eRemote, TwoMountsSeeEachOthersChanges)
{
    serve();
    ASSERT_TRUE(mount());
    const std::string mnt2 = root_ + "/mnt2";
    ASSERT_EQ(mkdir(mnt2.c_str(), 0755), 0);
    const pid_t second = spawn({ZVUE_BIN, "-u", url_, "-m", mnt2, "-r", "options=rw"}, zvue_options());
    ASSERT_GT(second, 0);
    daemons_.push_back(second);
    ASSERT_TRUE(wait_for([&] { return !mounts_at(mnt2).empty() && is_dir(mnt2); }, kStartMs));

    const std::string v1 = pattern(200000, 1), v2 = pattern(200000, 2);
    ASSERT_TRUE(write_file(m("shared"), v1));
    EXPECT_TRUE(same_bytes(read_file(mnt2 + "/shared"), v1));
    ASSERT_TRUE(write_file(m("shared"), v2));
    EXPECT_TRUE(wait_for([&] { return read_file(mnt2 + "/shared") == v2; }, kRunMs))
        << "the second mount served its old pages";
    // And the other way, while the first keeps the file open for reading.
    const int fd = open(m("shared").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char c;
    ASSERT_EQ(pread(fd, &c, 1, 0), 1);
    const std::string v3 = pattern(200000, 3);
    ASSERT_TRUE(write_file(mnt2 + "/shared", v3));
    close(fd);
    EXPECT_TRUE(wait_for([&] { return read_file(m("shared")) == v3; }, kRunMs));

    ASSERT_TRUE(write_file(m("new_one"), "n"));
    ASSERT_EQ(mkdir(m("new_dir").c_str(), 0755), 0);
    EXPECT_EQ(list_dir(mnt2), (std::vector<std::string>{"new_dir", "new_one", "shared"}));
}

// A root that does not exist fails the mount with its reason; mounted, the
// mount directory itself would answer ENOENT.
TEST_F(E2eRemote, MissingRootFailsTheMount)
{
    serve();
    const std::string url = "zvp://127.0.0.1:" + std::to_string(srv_->port()) + "/missing/?read_timeout=1";
    const int st = run({ZVUE_BIN, "-u", url, "-m", mnt_, "-r", "options=rw"}, zvue_options(), kStartMs);
    EXPECT_NE(st, 0);
    EXPECT_NE(read_file(log_).find("source [/missing/] does not exist"), std::string::npos) << read_file(log_);
    EXPECT_TRUE(mounts_at(mnt_).empty());
}

// A '\\' is part of a name on a Linux server: through the kernel, x\\y is
// its own file and x/y is left alone.
TEST_F(E2eRemote, BackslashNamesAreTheirOwnFiles)
{
    serve();
    ASSERT_EQ(mkdir(b("x").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(b("x/y"), "slash"));
    ASSERT_TRUE(write_file(b("x\\y"), "backslash"));
    ASSERT_TRUE(mount());
    EXPECT_EQ(read_file(m("x\\y")), "backslash");
    ASSERT_TRUE(write_file(m("x\\y"), "new"));
    EXPECT_EQ(read_file(b("x\\y")), "new");
    EXPECT_EQ(read_file(b("x/y")), "slash");
}

// ---- what the volume keeps of listings and answers ----

// The stat answers of path through the mount and on the served directory
// agree (both gone counts too).
::testing::AssertionResult same_stat(const std::string &mnt_path, const std::string &back_path)
{
    struct stat a, b;
    const int ra = lstat(mnt_path.c_str(), &a), rb = lstat(back_path.c_str(), &b);
    if (ra != 0 || rb != 0)
        return ra != 0 && rb != 0 ? ::testing::AssertionSuccess()
                                  : ::testing::AssertionFailure() << mnt_path << ": " << ra << " but " << rb;
    if (a.st_mode != b.st_mode || a.st_size != b.st_size || a.st_nlink != b.st_nlink || a.st_uid != b.st_uid ||
        a.st_gid != b.st_gid || a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec)
        return ::testing::AssertionFailure() << mnt_path << ": mode " << std::oct << a.st_mode << "/" << b.st_mode
                                             << std::dec << " size " << a.st_size << "/" << b.st_size << " nlink "
                                             << a.st_nlink << "/" << b.st_nlink;
    return ::testing::AssertionSuccess();
}

// ls -l asks about every entry it listed: a look-up, a stat and the two
// attributes it shows. The first run asks one question per entry, for the
// names of its attributes (no listing carries them); the next one answers
// from what the listing brought and what those questions told, so it makes
// the listing's requests and none per entry. A run slower than the
// answers' freshness asks again: the runs go on until one is quick enough,
// within a bound.
TEST_F(E2eRemote, LsAsksForTheListingNotForEachEntry)
{
    serve();
    const int n = 60;
    ASSERT_EQ(mkdir(b("d").c_str(), 0755), 0);
    for (int i = 0; i < n; i++)
        ASSERT_TRUE(write_file(b("d/f" + std::to_string(i)), std::string(size_t(i), 'x')));
    ASSERT_TRUE(mount());
    const auto attr_reads = [&] {
        return srv_->count(8, ZVSD_IOCTL2_GETXATTR) + srv_->count(8, ZVSD_IOCTL2_LISTXATTR);
    };
    // The attributes ls shows, where the served file system lacks them.
    bool lacks = true;
    for (const char *name : {"security.selinux", "system.posix_acl_access"})
        lacks = lacks && lgetxattr(b("d/f0").c_str(), name, nullptr, 0) == -1 && errno == ENODATA;
    if (lacks) {
        // A rename drops all the mount keeps below both names: each run is
        // a first one.
        int cold = -1;
        std::string dir = "d";
        const bool one_each = wait_for(
            [&] {
                const std::string next = dir == "d" ? "d2" : "d";
                if (rename(m(dir).c_str(), m(next).c_str()) != 0)
                    return false;
                dir = next;
                srv_->clear_history();
                if (sh("ls -l " + m(dir) + " >/dev/null") != 0)
                    return false;
                cold = attr_reads();
                return cold <= n + 1;
            },
            kRunMs);
        EXPECT_TRUE(one_each) << "last first run: " << cold << " attribute questions for " << n << " entries";
        ASSERT_TRUE(dir == "d" || rename(m(dir).c_str(), m("d").c_str()) == 0);
    }
    int stats = -1, attrs = -1, listings = -1;
    const bool quiet = wait_for(
        [&] {
            srv_->clear_history();
            if (sh("ls -l " + m("d") + " >/dev/null") != 0)
                return false;
            stats = srv_->count(28);
            attrs = attr_reads();
            listings = srv_->count(41);
            return stats <= 2 && attrs == 0;
        },
        kRunMs);
    EXPECT_TRUE(quiet) << "last run: " << stats << " stats, " << attrs << " attribute reads for " << n << " entries";
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(srv_->count(44) + srv_->count(42), 1) << "one listing block";
    // What ls showed is what the served directory holds.
    for (int i = 0; i < n; i++)
        EXPECT_TRUE(same_stat(m("d/f" + std::to_string(i)), b("d/f" + std::to_string(i))));
}

struct KernelChange {
    const char *name;
    std::function<int(const std::string &mnt)> change;  // 0 on success
    std::vector<std::string> touched;                    // relative names to compare
};

// Every change made through the mount is seen at once through it, by the
// names it touched and their directories, though ls -l had just listed
// them all (and read their attributes).
TEST_F(E2eRemote, ChangesThroughTheMountAreSeenAtOnce)
{
    serve();
    ASSERT_TRUE(mount());
    const bool root = geteuid() == 0;
    const auto at = [](const std::string &mnt, const char *rel) { return mnt + "/" + rel; };
    const std::vector<KernelChange> rows = {
        {"create", [&](const std::string &mn) { return write_file(at(mn, "d/new"), "") ? 0 : -1; }, {"d/new", "d"}},
        {"mknod", [&](const std::string &mn) { return mkfifo(at(mn, "d/fifo").c_str(), 0600); }, {"d/fifo", "d"}},
        {"mkdir", [&](const std::string &mn) { return mkdir(at(mn, "d/sub2").c_str(), 0700); }, {"d/sub2", "d"}},
        {"unlink", [&](const std::string &mn) { return unlink(at(mn, "d/f").c_str()); }, {"d/f", "d"}},
        {"rmdir", [&](const std::string &mn) { return rmdir(at(mn, "d/sub").c_str()); }, {"d/sub", "d"}},
        {"rename",
         [&](const std::string &mn) { return rename(at(mn, "d/f").c_str(), at(mn, "e/f").c_str()); },
         {"d/f", "d", "e/f", "e"}},
        {"link", [&](const std::string &mn) { return link(at(mn, "d/f").c_str(), at(mn, "e/h").c_str()); },
         {"d/f", "d", "e/h", "e"}},
        {"symlink", [&](const std::string &mn) { return symlink("f", at(mn, "d/s").c_str()); }, {"d/s", "d"}},
        {"write",
         [&](const std::string &mn) {
             const int fd = open(at(mn, "d/f").c_str(), O_WRONLY | O_APPEND);
             const bool ok = fd >= 0 && write(fd, "more", 4) == 4;
             struct stat st;
             // Seen while the file is still open for writing.
             const bool seen = ok && fstatat(AT_FDCWD, at(mn, "d/f").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                               st.st_size == 8;
             return fd >= 0 && close(fd) == 0 && seen ? 0 : -1;
         },
         {"d/f", "d"}},
        {"truncate", [&](const std::string &mn) { return truncate(at(mn, "d/f").c_str(), 1); }, {"d/f", "d"}},
        {"chmod", [&](const std::string &mn) { return chmod(at(mn, "d/f").c_str(), 0600); }, {"d/f", "d"}},
        {"chown",
         [&](const std::string &mn) { return root ? lchown(at(mn, "d/f").c_str(), 4321, 8765) : 0; },
         {"d/f", "d"}},
        {"utimens",
         [&](const std::string &mn) {
             struct timespec ts[2] = {{1100000000, 0}, {1100000001, 5}};
             return utimensat(AT_FDCWD, at(mn, "d/f").c_str(), ts, AT_SYMLINK_NOFOLLOW);
         },
         {"d/f", "d"}},
        {"setxattr",
         [&](const std::string &mn) {
             if (lsetxattr(at(mn, "d/f").c_str(), "user.x", "v", 1, 0) != 0)
                 return -1;
             char v[4];
             return lgetxattr(at(mn, "d/f").c_str(), "user.x", v, sizeof v) == 1 ? 0 : -1;
         },
         {"d/f", "d"}},
        {"removexattr", [&](const std::string &mn) { return lremovexattr(at(mn, "d/f").c_str(), "user.y"); },
         {"d/f", "d"}},
        {"release after writing",
         [&](const std::string &mn) { return write_file(at(mn, "d/f"), "rewritten, longer") ? 0 : -1; },
         {"d/f", "d"}},
    };
    ASSERT_TRUE(write_file(b("probe"), ""));
    const bool xattrs = setxattr(b("probe").c_str(), "user.probe", "1", 1, 0) == 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (!xattrs && strstr(row.name, "xattr"))
            continue;
        ASSERT_EQ(sh("rm -rf " + b("d") + " " + b("e")), 0);
        ASSERT_EQ(mkdir(b("d").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(b("d/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(b("e").c_str(), 0755), 0);
        ASSERT_TRUE(write_file(b("d/f"), "data"));
        ASSERT_TRUE(write_file(b("e/f"), "other"));
        if (xattrs)
            ASSERT_EQ(setxattr(b("d/f").c_str(), "user.y", "1", 1, 0), 0);
        ASSERT_EQ(sh("ls -l " + mnt_ + " " + m("d") + " " + m("e") + " >/dev/null"), 0);
        char v[4];
        EXPECT_EQ(lgetxattr(m("d/f").c_str(), "user.x", v, sizeof v), -1);
        ASSERT_EQ(row.change(mnt_), 0) << strerror(errno);
        for (const auto &rel : row.touched)
            EXPECT_TRUE(same_stat(m(rel), b(rel)));
    }
}

// A change made on the server by someone else is seen through the mount
// once what the mount keeps is no longer fresh: within a second (the
// bound of the wait allows for a loaded machine, and is still far below
// what a cache of sshfs's kind, 20 s, would take; the second itself is
// held to on a clock of the test's in the driver's tests).
TEST_F(E2eRemote, AChangeOnTheServerIsSeenSoon)
{
    serve();
    ASSERT_EQ(mkdir(b("d").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(b("d/f"), "1"));
    ASSERT_TRUE(mount());
    ASSERT_EQ(sh("ls -l " + m("d") + " >/dev/null"), 0);
    ASSERT_TRUE(write_file(b("d/f"), "12345"));
    ASSERT_EQ(chmod(b("d/f").c_str(), 0600), 0);
    ASSERT_TRUE(write_file(b("d/g"), "new"));
    const int soon_ms = 5000;
    EXPECT_TRUE(wait_for([&] { return same_stat(m("d/f"), b("d/f")) && same_stat(m("d"), b("d")); }, soon_ms));
    EXPECT_TRUE(same_stat(m("d/g"), b("d/g")));
    EXPECT_EQ(read_file(m("d/f")), "12345");
}

} // namespace
} // namespace e2e
