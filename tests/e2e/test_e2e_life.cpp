// The life of a zvue process through the kernel: stop signals, an outside
// unmount, daemon mode, exit statuses, a stale mount, a foreign mount on the
// mount point and a full backing volume.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "e2e/mount_fixture.h"
#include "support/env_var.h"
#include "support/text.h"

namespace e2e {
namespace {

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct StopCase {
    int sig;
    const char *name;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class E2eStop : public MountTest, public ::testing::WithParamInterface<StopCase> {};

// A stop ends the process with 0, leaves nothing mounted, and what was
// written through a still open write-only handle (held back by the write
// cache) is on the backing disk.
TEST_P(E2eStop, EndsWithZeroUnmountedAndKeepsPendingWrites)
{
    ASSERT_TRUE(start_zvue("options=rw"));
    const std::string data = pattern(300000, 11);
    int fd = open(m("pending").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size())) << strerror(errno);

    EXPECT_EQ(stop_zvue(GetParam().sig), 0);
    EXPECT_TRUE(no_zvue_mount());
    close(fd);  // the mount is gone: its result does not matter
    EXPECT_TRUE(same_bytes(read_file(b("pending")), data));
}

INSTANTIATE_TEST_SUITE_P(Signals, E2eStop,
                         ::testing::Values(StopCase{SIGTERM, "SIGTERM"}, StopCase{SIGINT, "SIGINT"},
                                           StopCase{SIGQUIT, "SIGQUIT"}, StopCase{SIGHUP, "SIGHUP"}),
                         [](const auto &info) { return std::string(info.param.name); });

class E2eLife : public MountTest {};

// A stop while a listing and a file are still open through the mount (the
// kernel's releases have not come, and for the listing never will): zvue
// closes both itself, writes out what the file had gathered, ends with 0
// and its leak check finds nothing of its own.
TEST_F(E2eLife, AStopClosesTheListingAndTheFileThatAreStillOpen)
{
    ASSERT_EQ(mkdir(b("d").c_str(), 0755), 0);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(write_file(b("d/f" + std::to_string(i)), "x"));
    ASSERT_TRUE(start_zvue("options=rw"));
    DIR *dir = opendir(m("d").c_str());
    ASSERT_NE(dir, nullptr) << strerror(errno);
    // "." and ".." are the driver's to list or not: a remote volume lists
    // what its server sends.
    int listed = 0;
    while (const dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            ++listed;
    EXPECT_EQ(listed, 50);
    const std::string data = pattern(300000, 12);
    int fd = open(m("pending").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size())) << strerror(errno);

    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    EXPECT_TRUE(no_zvue_mount());
    closedir(dir);  // the mount is gone: the results do not matter
    close(fd);
    EXPECT_TRUE(same_bytes(read_file(b("pending")), data));
    EXPECT_NE(read_file(log_).find("1 open directories had no release from the kernel"), std::string::npos);
}

// The kernel queues the release of a closed listing without waiting for
// zvue. A stop that ends the loop while the release still waits in the
// queue serves it before zvue closes anything itself. The queue is held
// deterministically: zvue serves a directory that is itself a zvue mount
// whose process is stopped, so the serving thread waits in a request that
// came before the release until the stop has been asked for.
TEST_F(E2eLife, AStopServesTheReleaseOfAListingClosedJustBeforeIt)
{
    ASSERT_EQ(mkdir(b("d").c_str(), 0755), 0);
    ASSERT_TRUE(write_file(b("d/f"), "x"));
    const std::string inner = root_ + "/inner";
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
    SpawnOptions io = zvue_options();
    io.log = root_ + "/inner.log";
    const pid_t inner_pid = spawn({ZVUE_BIN, "-u", backing_, "-m", inner, "-r", "options=rw"}, io);
    ASSERT_GT(inner_pid, 0);
    daemons_.push_back(inner_pid);
    struct Resume {  // the inner zvue runs again in every outcome
        pid_t pid;
        ~Resume()
        {
            if (pid > 0)
                kill(pid, SIGCONT);
        }
    } resume{inner_pid};
    struct stat st;
    ASSERT_TRUE(wait_for([&] { return !mounts_at(inner).empty() && stat((inner + "/d/f").c_str(), &st) == 0; },
                         kStartMs))
        << "the inner zvue did not mount";

    backing_ = inner;
    ASSERT_TRUE(start_zvue("options=rw", {"-l", "dbg"}));
    DIR *dir = opendir(m("d").c_str());
    ASSERT_NE(dir, nullptr) << strerror(errno);
    while (readdir(dir)) {
    }

    ASSERT_EQ(kill(inner_pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_for([&] { return read_file("/proc/" + std::to_string(inner_pid) + "/stat").find(") T ") !=
                                      std::string::npos; },
                         kStopMs));
    // A look-up through zvue, which waits for the stopped inner zvue; the
    // thread sleeps in the kernel once its request is queued. (A name the
    // listing did not bring: a remote volume answers those it brought from
    // what it keeps of the listing.)
    std::atomic<pid_t> tid{0};
    std::thread held([&] {
        tid = pid_t(syscall(SYS_gettid));
        struct stat s;
        stat(m("d/unlisted").c_str(), &s);
    });
    const bool asleep = wait_for(
        [&] {
            const pid_t t = tid.load();
            if (!t)
                return false;
            const std::string st_line = read_file("/proc/self/task/" + std::to_string(t) + "/stat");
            const size_t p = st_line.rfind(')');
            return p != std::string::npos && p + 2 < st_line.size() &&
                   (st_line[p + 2] == 'S' || st_line[p + 2] == 'D');
        },
        kStopMs);
    EXPECT_TRUE(asleep) << "the look-up did not wait for the stopped inner zvue";
    closedir(dir);  // its release is queued behind the look-up

    EXPECT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_TRUE(wait_for([&] { return read_file(log_).find("the serving loop is asked to end") != std::string::npos; },
                         kStopMs));
    kill(inner_pid, SIGCONT);
    EXPECT_EQ(wait_exit(pid_, kStopMs), 0);
    pid_ = -1;
    held.join();
    EXPECT_TRUE(no_zvue_mount());
    const std::string log = read_file(log_);
    EXPECT_NE(log.find(" queued releases served after the stop"), std::string::npos);
    EXPECT_EQ(log.find("had no release from the kernel"), std::string::npos);

    ASSERT_EQ(kill(inner_pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(inner_pid, kStopMs), 0);
    resume.pid = -1;  // reaped
    EXPECT_TRUE(mounts_at(inner).empty());
}

// A start with a client configuration whose time-outs are left blank
// ("read_timeout =", as a template has them) takes their defaults and
// warns of nothing: at the level "warn" zvue, mounted and used, has printed
// its banner and no log line (each blank number printed a warning before,
// at every start).
class E2eStart : public MountTest {};

TEST_F(E2eStart, BlankNumbersOfTheConfigurationWarnOfNothing)
{
    EnvVar level("ZV_LOG_LEVEL", "warn");
    ASSERT_TRUE(write_file(root_ + "/zv_client.ini", "[conf]\nconnect_timeout =\nread_timeout =\nwrite_timeout = \n"));
    ASSERT_TRUE(start_zvue("options=rw"));
    ASSERT_TRUE(write_file(m("f"), "kept"));
    EXPECT_EQ(read_file(b("f")), "kept");
    const std::string log = read_file(log_);
    EXPECT_NE(log.find("zvue"), std::string::npos) << "the banner";
    EXPECT_EQ(log.find("(): "), std::string::npos) << log;
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
}

TEST_F(E2eLife, OutsideUnmountEndsTheProcessWithZero)
{
    ASSERT_TRUE(start_zvue("options=rw"));
    ASSERT_TRUE(write_file(m("f"), "kept"));
    const std::string fusermount = tool_path("fusermount");
    ASSERT_FALSE(fusermount.empty()) << "fusermount is not installed";
    EXPECT_EQ(run({fusermount, "-u", mnt_}, SpawnOptions{}), 0);
    EXPECT_EQ(wait_exit(pid_, kStopMs), 0);
    pid_ = -1;
    EXPECT_TRUE(no_zvue_mount());
    EXPECT_EQ(read_file(b("f")), "kept");
}

TEST_F(E2eLife, DaemonServesTheMountAndStopsOnSigterm)
{
    // Orphans of this process come to it, so the daemon's status can be read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    note_mounts_before();
    pid_t fg = spawn({ZVUE_BIN, "-u", volume_url(), "-m", mnt_, "-r", "options=rw", "-d"}, zvue_options());
    ASSERT_GT(fg, 0);
    ASSERT_EQ(wait_exit(fg, kStartMs), 0) << "the foreground process of -d";
    ASSERT_TRUE(wait_for([&] { return mounted(); }, kStartMs)) << "the daemon did not mount";
    // The zvue processes between the foreground one and the daemon are gone
    // once the daemon serves the mount; only the daemon names the mount point.
    std::vector<pid_t> pids;
    ASSERT_TRUE(wait_for([&] { return (pids = zvue_pids()).size() == 1; }, kStopMs))
        << pids.size() << " zvue processes name the mount point";
    pid_t daemon = pids[0];
    daemons_.push_back(daemon);
    EXPECT_NE(daemon, fg);
    EXPECT_NE(getsid(daemon), getsid(0)) << "the daemon did not leave the session";

    ASSERT_TRUE(write_file(m("f"), "from the daemon"));
    EXPECT_EQ(read_file(b("f")), "from the daemon");

    ASSERT_EQ(kill(daemon, SIGTERM), 0);
    EXPECT_EQ(wait_exit(daemon, kStopMs), 0);
    EXPECT_TRUE(no_zvue_mount());
}

// A kernel mount that FUSE refuses (a mount point that is not empty) ends
// zvue with 255 and FUSE's reason, said once on standard error: with -d the
// foreground process waits for the daemon's word, which carries it, and no
// daemon stays; at the level "crit" the failure line is shown too.
TEST_F(E2eLife, AFailedKernelMountSaysFusesReasonOnce)
{
    ASSERT_TRUE(write_file(mnt_ + "/in_the_way", "x"));
    const std::vector<std::vector<std::string>> cases = {{}, {"-d"}, {"-l", "crit"}, {"-d", "-l", "crit"}};
    int n = 0;
    for (const auto &extra : cases) {
        std::string name;
        for (const auto &a : extra)
            name += a + " ";
        SpawnOptions o = zvue_options();
        o.log = root_ + "/fail" + std::to_string(n) + ".out";
        o.err_log = root_ + "/fail" + std::to_string(n++) + ".err";
        std::vector<std::string> argv = {ZVUE_BIN, "-u", volume_url(), "-m", mnt_, "-r", "options=rw"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        note_mounts_before();
        EXPECT_EQ(run(argv, o, kStartMs), 255) << name;
        const std::string err = read_file(o.err_log);
        EXPECT_NE(err.find("fuse mount at [" + mnt_ + "] failed: mountpoint is not empty"), std::string::npos)
            << name << ": " << err;
        EXPECT_EQ(count_of(err, "'nonempty'"), 1u) << name << ": " << err;
        EXPECT_FALSE(mounted()) << name;
        EXPECT_TRUE(wait_for([&] { return zvue_pids().empty(); }, kStopMs)) << name << ": a daemon is left";
    }
}

class E2eMountText : public MountTest {};

// A path that holds a scheme and a colon, but does not begin with them,
// stays a local path and mounts.
TEST_F(E2eMountText, PathsHoldingASchemeStayPaths)
{
    ASSERT_EQ(sh("mkdir -p zvp:/srv && echo local > zvp:/srv/f"), 0);
    for (const std::string &path : {std::string("./zvp:/srv"), root_ + "/zvp:/srv"}) {
        note_mounts_before();
        pid_ = spawn({ZVUE_BIN, "-u", path, "-m", mnt_}, zvue_options());
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(wait_for([&] { return mounted(); }, kStartMs)) << path << ": " << read_file(log_);
        EXPECT_EQ(read_file(m("f")), "local\n") << path;
        EXPECT_EQ(stop_zvue(SIGTERM), 0) << path;
    }
}

// Query items nothing reads are named once each, however often they stand;
// a number that is none is named with the value used instead, which the
// mount then uses; the items that are read are not named.
TEST_F(E2eMountText, UnknownItemsAndNumbersThatAreNoneAreSaidOnce)
{
    ASSERT_TRUE(start_zvue("options=rw&colour=blue&read_timeout=abc&colour=red&debug=x&rw"));
    ASSERT_TRUE(write_file(m("f"), "mounted"));
    EXPECT_EQ(read_file(b("f")), "mounted");
    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    const std::string log = read_file(log_);
    EXPECT_EQ(count_of(log, "query item [colour] is not known"), 1u) << log;
    EXPECT_EQ(count_of(log, "query item [rw] is not known"), 1u) << log;
    EXPECT_EQ(count_of(log, "query item read_timeout=[abc] is not a number: 15 is used"), 1u) << log;
    EXPECT_EQ(count_of(log, "query item debug=[x] is not a number: 0 is used"), 1u) << log;
    EXPECT_EQ(count_of(log, "query item"), 4u) << log;
}

// A mount left behind by a killed zvue is replaced by the next one.
TEST_F(E2eLife, StaleMountIsReplaced)
{
    ASSERT_TRUE(start_zvue("options=rw"));
    EXPECT_EQ(stop_zvue(SIGKILL), 128 + SIGKILL);
    ASSERT_EQ(mounts_at(mnt_).size(), 1u) << "the killed zvue left no mount";
    struct stat st;
    errno = 0;
    EXPECT_EQ(stat(mnt_.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOTCONN);
    note_mounts_before();
    EXPECT_FALSE(mounted()) << "the stale mount counts as live";

    ASSERT_TRUE(write_file(b("seen"), "after the restart"));
    ASSERT_TRUE(start_zvue("options=rw"));
    EXPECT_EQ(read_file(m("seen")), "after the restart");
    EXPECT_EQ(mounts_at(mnt_).size(), 1u) << "the stale mount is still there under the new one";

    EXPECT_EQ(stop_zvue(SIGTERM), 0);
    EXPECT_TRUE(mounts_at(mnt_).empty());
}

// A mount point that holds a mount of another kind is refused, and that
// mount stays as it was.
TEST_F(E2eLife, ForeignMountOnTheMountPointIsRefused)
{
    ASSERT_EQ(mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    std::vector<MountEntry> before = mounts_at(mnt_);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_TRUE(write_file(m("keep"), "tmpfs file"));

    note_mounts_before();
    pid_ = spawn({ZVUE_BIN, "-u", volume_url(), "-m", mnt_, "-r", "options=rw"}, zvue_options());
    ASSERT_GT(pid_, 0);
    int status = -1;
    bool ended = wait_for(
        [&] {
            if (mounted())
                return true;
            int st;
            if (waitpid(pid_, &st, WNOHANG) != pid_)
                return false;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid_ = -1;
            return true;
        },
        kStartMs);
    ASSERT_TRUE(ended) << "zvue neither ended nor mounted";
    EXPECT_FALSE(mounted()) << "zvue mounted over the tmpfs";
    if (pid_ < 0) {
        EXPECT_NE(status, 0);
    }

    std::vector<MountEntry> after = mounts_at(mnt_);
    bool same = false;
    for (auto &e : after)
        same = same || (e.id == before[0].id && e.fstype == "tmpfs");
    EXPECT_TRUE(same) << "the tmpfs on the mount point was removed";
    if (after.size() == 1 && same) {
        EXPECT_EQ(read_file(m("keep")), "tmpfs file");
        EXPECT_EQ(umount2(mnt_.c_str(), 0), 0) << strerror(errno);
    }
}

struct FullCase {
    int mode;
    const char *name;
};

void PrintTo(const FullCase &c, std::ostream *os) { *os << c.name; }

class E2eDiskFull : public MountTest, public ::testing::WithParamInterface<FullCase> {};

// Writing 2 MiB into a 1 MiB volume reaches the writer as ENOSPC from
// write(), fsync() or close(); never a silent success. The mount still
// works afterwards.
TEST_P(E2eDiskFull, WriteBeyondTheVolumeFailsWithEnospc)
{
    ASSERT_EQ(mount("tmpfs", backing_.c_str(), "tmpfs", 0, "size=1m,mode=0755"), 0) << strerror(errno);
    ASSERT_TRUE(start_zvue("options=rw"));
    const std::string chunk = pattern(65536, 5);
    int fd = open(m("big").c_str(), O_CREAT | O_TRUNC | GetParam().mode, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);

    const char *where = nullptr;
    int err = 0;
    for (size_t done = 0; done < (2u << 20);) {
        ssize_t r = write(fd, chunk.data(), chunk.size());
        if (r < 0) {
            where = "write";
            err = errno;
            break;
        }
        ASSERT_GT(r, 0) << "write returned 0";
        done += size_t(r);
    }
    if (!where && fsync(fd) != 0) {
        where = "fsync";
        err = errno;
    }
    int closed = close(fd);
    if (!where && closed != 0) {
        where = "close";
        err = errno;
    }
    ASSERT_NE(where, nullptr) << "2 MiB went into a 1 MiB volume without an error";
    EXPECT_EQ(err, ENOSPC) << where << ": " << strerror(err);

    EXPECT_LE(size_of(b("big")), off_t(1) << 20);
    ASSERT_EQ(unlink(m("big").c_str()), 0) << strerror(errno);
    EXPECT_TRUE(write_file(m("small"), "still works"));
    EXPECT_EQ(read_file(b("small")), "still works");
}

INSTANTIATE_TEST_SUITE_P(Modes, E2eDiskFull,
                         ::testing::Values(FullCase{O_WRONLY, "WriteOnly"}, FullCase{O_RDWR, "ReadWrite"}),
                         [](const auto &info) { return std::string(info.param.name); });

class E2eExit : public MountTest {};

// Exit statuses of the command line (nothing is mounted by any of them).
TEST_F(E2eExit, StatusesOfTheCommandLine)
{
    ASSERT_TRUE(write_file(root_ + "/file", "a file, not a directory"));
    const std::string unmakeable = root_ + "/file/mnt";
    const std::string long_query = "debug=0&pad=" + std::string(4200, 'a');
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int status;
        const char *out;  // text expected on standard output ("" = any)
        const char *err;  // text expected on standard error ("" = any)
        bool as_nobody;
    };
    const std::vector<Case> cases = {
        {"help", {"-h"}, 0, "", "Usage: zvue [opt] [arguments] ...", false},
        {"version", {"-v"}, 0, "1.7.6.2\n", "", false},
        {"-i", {"-i"}, 1, "", "Usage: zvue [opt] [arguments] ...", false},
        {"unknown option", {"-x"}, 1, "", "Usage: zvue", false},
        {"missing argument", {"-u"}, 1, "", "", false},
        {"settable keys", {"-s", "list"}, 0, "", "", false},
        {"configuration dump", {"-p"}, 0, "", "", false},
        {"-e is not supported", {"-e", "help"}, 1, "", "", false},
        {"not root", {"-u", backing_, "-m", mnt_, "-r", "options=rw"}, 1, "", "", true},
        {"mount point cannot be made", {"-u", backing_, "-m", unmakeable, "-r", "options=rw"}, 255, "", "", false},
        {"no mount point", {"-u", backing_}, 255, "", "need mount dir", false},
        {"-m before -u is lost", {"-m", mnt_, "-u", backing_}, 255, "", "need mount dir", false},
        {"mount text of 4096 bytes or more", {"-u", backing_, "-m", mnt_, "-r", long_query}, 1, "", "", false},
        {"unknown session", {"-u", "///no_such_session/dir", "-m", mnt_}, 1, "", "", false},
        // A URL of a scheme that no driver serves is never a local directory.
        {"zvp without a server", {"-u", "zvp://127.0.0.1:" + std::to_string(free_tcp_port()) + "/vol", "-m", mnt_,
                                  "-r", "options=rw"}, 255, "", "connection refused", false},
        {"ftps without its driver", {"-u", "ftps://127.0.0.1/", "-m", mnt_, "-r", "options=rw"}, 255, "",
         "no volume driver serves \"ftps\" URLs", false},
        {"mistyped scheme", {"-u", "zpv://server/", "-m", mnt_, "-r", "options=rw"}, 255, "",
         "no volume driver serves \"zpv\" URLs", false},
        {"missing source", {"-u", root_ + "/nothing", "-m", mnt_}, 255, "", "does not exist", false},
        {"source is a file", {"-u", root_ + "/file", "-m", mnt_}, 255, "", "is not a directory", false},
        {"missing source with -d", {"-u", root_ + "/nothing", "-m", mnt_, "-d"}, 255, "", "does not exist", false},
        // An option word FUSE's mount does not know is named, never dropped.
        {"unknown mount option", {"-u", backing_, "-m", mnt_, "-r", "options=allow_other,rww"}, 255, "",
         "unknown mount option [rww]", false},
        {"unknown mount option with -d", {"-u", backing_, "-m", mnt_, "-r", "options=RW", "-d"}, 255, "",
         "unknown mount option [RW]", false},
        // A scheme zvue knows, its "//" missing, is a mistyped URL, never a
        // local path (a directory of that name stands in the working one).
        {"scheme with one slash", {"-u", "zvp:/127.0.0.1:6688/", "-m", mnt_, "-r", "options=rw"}, 255, "",
         "mistyped URL: write zvp://", false},
        {"scheme without slashes, upper case", {"-u", "FTP:127.0.0.1/dir", "-m", mnt_}, 255, "",
         "mistyped URL: write FTP://", false},
        {"file scheme with one slash", {"-u", "file:" + backing_, "-m", mnt_, "-d"}, 255, "",
         "mistyped URL: write file://", false},
    };
    ASSERT_EQ(sh("mkdir -p zvp:/127.0.0.1:6688 FTP:127.0.0.1/dir"), 0);
    int n = 0;
    for (const auto &c : cases) {
        SpawnOptions o = zvue_options();
        o.log = root_ + "/case" + std::to_string(n) + ".out";
        o.err_log = root_ + "/case" + std::to_string(n) + ".err";
        o.as_nobody = c.as_nobody;
        ++n;
        // Another user runs a copy it can reach, never the build tree's.
        std::vector<std::string> argv = {c.as_nobody ? reachable_copy(ZVUE_BIN) : std::string(ZVUE_BIN)};
        ASSERT_FALSE(argv[0].empty()) << c.name;
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        note_mounts_before();
        int status = run(argv, o, kRunMs);
        std::string out = read_file(o.log), err = read_file(o.err_log);
        EXPECT_EQ(status, c.status) << c.name << "\nstdout: " << out << "\nstderr: " << err;
        if (*c.out) {
            EXPECT_NE(out.find(c.out), std::string::npos) << c.name << ": " << out;
        }
        if (*c.err) {
            EXPECT_NE(err.find(c.err), std::string::npos) << c.name << ": " << err;
        }
        EXPECT_FALSE(mounted()) << c.name;
    }
    EXPECT_TRUE(no_zvue_mount());
    EXPECT_EQ(access(unmakeable.c_str(), F_OK), -1);
}

} // namespace
} // namespace e2e
