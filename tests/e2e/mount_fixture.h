// Tests through the kernel: a fixture that starts the built zvue on a fresh
// backing directory and mount point, awaits the mount, and in every outcome
// stops it, unmounts whatever is left below its temporary directory and
// removes that directory.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/remote_volume.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

namespace e2e {

// Bounds of the waits (milliseconds); generous, because the suites run in
// parallel with sanitizer builds.
constexpr int kStartMs = 30000;
constexpr int kStopMs = 20000;
constexpr int kRunMs = 20000;

using ::wait_for;

struct MountEntry {
    int id = -1;
    int parent = -1;
    dev_t dev = 0;
    std::string point;
    std::string fstype;
    std::string source;
};

// Every entry of /proc/self/mountinfo (mount points unescaped).
std::vector<MountEntry> mount_table();
// The entries whose mount point is dir.
std::vector<MountEntry> mounts_at(const std::string &dir);

struct SpawnOptions {
    std::string in;            // standard input ("" = /dev/null)
    std::string log;           // standard output (and error) are appended here ("" = /dev/null)
    std::string err_log;       // when set, standard error goes here instead
    std::string cwd;           // working directory ("" = unchanged)
    std::vector<std::string> env;  // "NAME=value" items set on top of the inherited environment
    bool as_nobody = false;    // switch to the user and group "nobody" before exec
};

// Starts argv[0] with the arguments; standard input is opt.in (/dev/null
// by default), and the child gets SIGTERM when the test process dies. The pid, or -1 when fork
// failed.
pid_t spawn(const std::vector<std::string> &argv, const SpawnOptions &opt);
// Awaits the child for up to timeout_ms; on time-out kills it with SIGKILL
// and reaps it. The exit code, 128 + the signal when a signal ended it, -1
// after a time-out, -2 when pid is no child to await.
int wait_exit(pid_t pid, int timeout_ms);
// spawn + wait_exit.
int run(const std::vector<std::string> &argv, const SpawnOptions &opt, int timeout_ms = kRunMs);

// Runs fn in a child process as uid:gid (no supplementary groups): the exit
// code of the child is fn's result (0 for success, else the failed step).
// -1 when the child could not become the user or did not end within
// timeout_ms (it is killed then).
int run_as(uid_t uid, gid_t gid, const std::function<int()> &fn, int timeout_ms = kRunMs);
// The same with the supplementary groups given.
int run_as(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<int()> &fn,
           int timeout_ms = kRunMs);
// Starts fn in a child process as uid:gid with the groups, without waiting:
// its pid (await it with wait_exit; 255 when it could not become the user),
// -1 when fork failed.
pid_t start_as(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<int()> &fn);
// The ids of user "nobody" (65534 when the user is not listed).
void nobody_ids(uid_t *uid, gid_t *gid);

// True while a process with this pid exists and is not a zombie.
bool process_alive(pid_t pid);

std::string read_file(const std::string &path);
// n bytes of a pseudo-random pattern chosen by seed.
using ::pattern;
// got == want, or where they first differ (without dumping large texts).
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want);
// The full path of a program in the usual bin directories, "" when absent.
std::string tool_path(const std::string &name);

// Creates or truncates path and writes data; false on any failure.
bool write_file(const std::string &path, const std::string &data, mode_t mode = 0644);

class MountTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The URL zvue mounts: backing_ itself, or, with ZV_E2E_VOLUME naming a
    // road to a remote volume, the tests' volume server serving backing_ on
    // that road (started at the first call, so that a test may mount
    // something on backing_ before). "" with a test failure when the
    // server cannot be started.
    std::string volume_url();
    // Starts zvue in the foreground: -u volume_url() -m mnt_ and, when query
    // is not empty, -r query, then extra. Success when a new fuse.zvue mount
    // appeared at mnt_ and answers a stat within kStartMs.
    ::testing::AssertionResult start_zvue(const std::string &query = "options=rw",
                                          const std::vector<std::string> &extra = {});
    // A new zvue mount is at mnt_: one that was not there before the start
    // or, since the kernel hands out the ids of removed mounts again, one
    // that answers (a mount left by a killed zvue answers ENOTCONN).
    bool mounted() const;
    // The id of that mount, -1 when none.
    int my_mount_id() const;
    // Nothing of type fuse.zvue is mounted at mnt_.
    bool no_zvue_mount() const;
    // Sends sig to the zvue child and awaits its end: as wait_exit.
    int stop_zvue(int sig, int timeout_ms = kStopMs);
    // Options for a zvue child: log file, working directory, environment.
    SpawnOptions zvue_options() const;
    // The live zvue processes (a daemon, too) whose arguments name mnt_.
    std::vector<pid_t> zvue_pids() const;
    // Remembers the mounts at mnt_, so that mounted() looks for a new one.
    void note_mounts_before();
    // A copy of the program bin that any user can run: in a fresh directory
    // of mode 0755 of its own (the build tree may sit below a directory of
    // mode 0700, as any checkout under root's home does), removed in the
    // teardown. "" with a test failure when it cannot be made.
    std::string reachable_copy(const std::string &bin);
    // A directory of root's below the test's own that every user may write
    // to; the test's directory is made reachable (0711). Not sticky (mode
    // 0777): zvue trusts no file below it. Sticky (mode 01777, as /tmp):
    // zvue trusts the directory, so a file another user planted there is
    // judged by itself (the kernel's fs.protected_symlinks and
    // fs.protected_regular, which many machines turn off, may guard it
    // too). Its path, "" with a test failure.
    std::string world_writable_dir(const std::string &name, bool sticky = false);

    // Runs a shell command in the test's directory (its output appended to
    // tools.log there); its exit status.
    int sh(const std::string &cmd, int timeout_ms = 120000);
    // The standard output of a shell command, "<cmd failed>" when it fails.
    std::string sh_out(const std::string &cmd);

    std::string m(const std::string &rel) const { return mnt_ + "/" + rel; }
    std::string b(const std::string &rel) const { return backing_ + "/" + rel; }
    // Writes the application's ini file below the test directory; its path.
    std::string ini(const std::string &text)
    {
        std::string path = root_ + "/zvue.ini";
        EXPECT_TRUE(write_file(path, text));
        return path;
    }

    std::string root_;     // the test's temporary directory
    std::string backing_;  // the volume: a local directory
    std::string mnt_;      // the mount point
    std::string log_;      // output of every zvue started by the test
    pid_t pid_ = -1;       // the foreground zvue child
    std::vector<pid_t> daemons_;  // daemons to stop in the teardown
    std::set<int> ids_before_;    // mount ids at mnt_ before the last start
    std::vector<std::string> shared_dirs_;  // made by reachable_copy
    std::unique_ptr<RemoteVolume> remote_;  // the remote road's server, when one serves backing_

private:
    void cleanup_mounts();
    void start_watchdog();
    void stop_watchdog();
    struct Watchdog;
    Watchdog *watchdog_ = nullptr;
};

} // namespace e2e
