#include "e2e/mount_fixture.h"
#include "support/peer_proc.h"

#include "support/wait_for.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char **environ;

namespace e2e {

namespace {

// Kills what the test started when it runs this long, so that a request
// that never gets an answer fails the test instead of hanging it past the
// CTest time-out (which would leave the mount behind).
constexpr int kWatchdogMs = 100000;

std::string unescape_mount_field(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool below(const std::string &path, const std::string &dir)
{
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           path[dir.size()] == '/');
}

std::vector<std::string> split_nul(const std::string &s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\0', start);
        if (end == std::string::npos)
            end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The pids of zvue processes whose arguments hold "-m" and dir.
std::vector<pid_t> zvue_pids_for(const std::string &dir)
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (*end || pid <= 0 || pid == getpid())
            continue;
        std::vector<std::string> args = split_nul(read_file("/proc/" + std::string(e->d_name) + "/cmdline"));
        if (args.empty())
            continue;
        const std::string &a0 = args[0];
        size_t slash = a0.rfind('/');
        if ((slash == std::string::npos ? a0 : a0.substr(slash + 1)) != "zvue")
            continue;
        for (size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == "-m" && args[i + 1] == dir && process_alive(pid_t(pid))) {
                out.push_back(pid_t(pid));
                break;
            }
        }
    }
    closedir(d);
    return out;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

} // namespace

std::vector<MountEntry> mount_table()
{
    std::vector<MountEntry> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w)
            f.push_back(w);
        size_t sep = 0;
        for (size_t i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                sep = i;
                break;
            }
        }
        if (f.size() < 5 || sep == 0 || sep + 2 >= f.size())
            continue;
        MountEntry e;
        e.id = atoi(f[0].c_str());
        e.parent = atoi(f[1].c_str());
        unsigned maj = 0, min = 0;
        if (sscanf(f[2].c_str(), "%u:%u", &maj, &min) == 2)
            e.dev = makedev(maj, min);
        e.point = unescape_mount_field(f[4]);
        e.fstype = f[sep + 1];
        e.source = unescape_mount_field(f[sep + 2]);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MountEntry> mounts_at(const std::string &dir)
{
    std::vector<MountEntry> out;
    for (auto &e : mount_table()) {
        if (e.point == dir)
            out.push_back(e);
    }
    return out;
}

pid_t spawn(const std::vector<std::string> &argv, const SpawnOptions &opt)
{
    // Everything the child needs is prepared before the fork: between fork
    // and exec only async-signal-safe calls are made.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> env_store = environ_with(opt.env);
    std::vector<char *> envp;
    for (auto &e : env_store)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    uid_t uid = 65534;
    gid_t gid = 65534;
    if (opt.as_nobody) {
        if (struct passwd *pw = getpwnam("nobody")) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
    }
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;

    // A test process killed at its time-out takes its zvue along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(126);
    int in = open(opt.in.empty() ? "/dev/null" : opt.in.c_str(), O_RDONLY);
    if (in >= 0) {
        dup2(in, 0);
        if (in > 2)
            close(in);
    }
    int out = opt.log.empty() ? open("/dev/null", O_WRONLY)
                              : open(opt.log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    int err = opt.err_log.empty() ? -1 : open(opt.err_log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (out >= 0) {
        dup2(out, 1);
        dup2(err >= 0 ? err : out, 2);
        if (out > 2)
            close(out);
        if (err > 2)
            close(err);
    }
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
        _exit(126);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (opt.as_nobody && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

int wait_exit(pid_t pid, int timeout_ms)
{
    int st = 0;
    pid_t r = 0;
    bool done = wait_for(
        [&] {
            r = waitpid(pid, &st, WNOHANG);
            return r == pid || r < 0;
        },
        timeout_ms);
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    if (r < 0)
        return -2;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    return 128 + WTERMSIG(st);
}

int run(const std::vector<std::string> &argv, const SpawnOptions &opt, int timeout_ms)
{
    pid_t pid = spawn(argv, opt);
    if (pid < 0)
        return -2;
    return wait_exit(pid, timeout_ms);
}

void nobody_ids(uid_t *uid, gid_t *gid)
{
    *uid = 65534;
    *gid = 65534;
    if (struct passwd *pw = getpwnam("nobody")) {
        *uid = pw->pw_uid;
        *gid = pw->pw_gid;
    }
}

pid_t start_as(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<int()> &fn)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(255);
        _exit(fn() & 0xff);
    }
    return pid;
}

int run_as(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<int()> &fn, int timeout_ms)
{
    const pid_t pid = start_as(uid, gid, groups, fn);
    if (pid < 0)
        return -1;
    const int st = wait_exit(pid, timeout_ms);
    return st == 255 || st < 0 ? -1 : st;
}

int run_as(uid_t uid, gid_t gid, const std::function<int()> &fn, int timeout_ms)
{
    return run_as(uid, gid, {}, fn, timeout_ms);
}

bool process_alive(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return false;
    // "pid (comm) S ...": the state follows the last ')'.
    size_t p = stat.rfind(')');
    return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z' && stat[p + 2] != 'X';
}

::testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k])
        ++k;
    auto r = ::testing::AssertionFailure();
    r << got.size() << " bytes where " << want.size() << " were expected";
    if (k < got.size() && k < want.size()) {
        char hex[96];
        snprintf(hex, sizeof hex, "; first difference at offset %zu: 0x%02x instead of 0x%02x", k,
                 unsigned(uint8_t(got[k])), unsigned(uint8_t(want[k])));
        r << hex;
    } else {
        r << "; equal over the shorter length";
    }
    return r;
}

std::string tool_path(const std::string &name)
{
    return find_tool(name);
}

std::string read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        out.append(buf, size_t(r));
    }
    close(fd);
    return out;
}

bool write_file(const std::string &path, const std::string &data, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t r = write(fd, data.data() + done, data.size() - done);
        if (r <= 0) {
            close(fd);
            return false;
        }
        done += size_t(r);
    }
    return close(fd) == 0;
}

struct MountTest::Watchdog {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

void MountTest::start_watchdog()
{
    watchdog_ = new Watchdog;
    std::string mnt = mnt_;
    Watchdog *w = watchdog_;
    w->thread = std::thread([w, mnt] {
        std::unique_lock<std::mutex> lock(w->mu);
        if (w->cv.wait_for(lock, std::chrono::milliseconds(kWatchdogMs), [w] { return w->stop; }))
            return;
        fprintf(stderr, "e2e watchdog: the test runs past %d ms; killing zvue on %s\n", kWatchdogMs,
                mnt.c_str());
        // Killing the server ends the FUSE connection: blocked requests fail.
        for (pid_t pid : zvue_pids_for(mnt))
            kill(pid, SIGKILL);
        ADD_FAILURE() << "watchdog fired after " << kWatchdogMs << " ms";
    });
}

void MountTest::stop_watchdog()
{
    if (!watchdog_)
        return;
    {
        std::lock_guard<std::mutex> lock(watchdog_->mu);
        watchdog_->stop = true;
    }
    watchdog_->cv.notify_all();
    watchdog_->thread.join();
    delete watchdog_;
    watchdog_ = nullptr;
}

void MountTest::SetUp()
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no usable /dev/fuse";
    char tmpl[] = "/tmp/zv_e2e.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr) << strerror(errno);
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmpl, real), nullptr);
    root_ = real;
    backing_ = root_ + "/back";
    mnt_ = root_ + "/mnt";
    log_ = root_ + "/zvue.log";
    ASSERT_EQ(mkdir(backing_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mnt_.c_str(), 0755), 0);
    start_watchdog();
}

void MountTest::cleanup_mounts()
{
    for (int round = 0; round < 8; ++round) {
        std::vector<MountEntry> mine;
        for (auto &e : mount_table()) {
            if (below(e.point, root_))
                mine.push_back(e);
        }
        if (mine.empty())
            return;
        for (const auto &e : mine) {
            bool leaf = true;
            for (const auto &o : mine)
                leaf = leaf && o.parent != e.id;
            if (!leaf)
                continue;
            static const std::string fusermount = tool_path("fusermount");
            if (e.fstype.compare(0, 4, "fuse") == 0 && !fusermount.empty())
                run({fusermount, "-u", e.point}, SpawnOptions{}, 10000);
            else
                umount2(e.point.c_str(), 0);
            bool gone = true;
            for (auto &now : mount_table())
                gone = gone && now.id != e.id;
            if (!gone)
                umount2(e.point.c_str(), MNT_DETACH);
        }
    }
}

void MountTest::TearDown()
{
    stop_watchdog();
    if (root_.empty())
        return;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        wait_exit(pid_, kStopMs);
        pid_ = -1;
    }
    std::vector<pid_t> others = zvue_pids_for(mnt_);
    others.insert(others.end(), daemons_.begin(), daemons_.end());
    for (pid_t pid : others) {
        if (!process_alive(pid))
            continue;
        kill(pid, SIGTERM);
        if (!wait_for([pid] { return !process_alive(pid); }, kStopMs)) {
            kill(pid, SIGKILL);
            wait_for([pid] { return !process_alive(pid); }, kStopMs);
        }
    }
    cleanup_mounts();
    if (HasFailure() && remote_)
        fprintf(stderr, "---- volume server ----\n%s---- end ----\n", remote_->log().c_str());
    remote_.reset();
    if (HasFailure()) {
        std::string log = read_file(log_);
        if (log.size() > 16384)
            log = "...\n" + log.substr(log.size() - 16384);
        fprintf(stderr, "---- zvue output (%s) ----\n%s---- end of zvue output ----\n",
                log_.c_str(), log.c_str());
    }
    bool still_mounted = false;
    for (auto &e : mount_table())
        still_mounted = still_mounted || below(e.point, root_);
    if (still_mounted) {
        ADD_FAILURE() << "a mount below " << root_ << " could not be removed; the directory is left";
        return;
    }
    // FTW_MOUNT: never descend into another file system.
    nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    for (const auto &d : shared_dirs_)
        nftw(d.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

SpawnOptions MountTest::zvue_options() const
{
    SpawnOptions o;
    o.log = log_;
    o.cwd = root_;
    // No client configuration of the machine or of the build tree.
    o.env.push_back("ZV_ENV_CONF_DIR=" + root_);
    return o;
}

void MountTest::note_mounts_before()
{
    ids_before_.clear();
    for (auto &e : mounts_at(mnt_))
        ids_before_.insert(e.id);
}

int MountTest::sh(const std::string &cmd, int timeout_ms)
{
    SpawnOptions o;
    o.cwd = root_;
    o.log = root_ + "/tools.log";
    return run({"/bin/sh", "-c", cmd}, o, timeout_ms);
}

std::string MountTest::sh_out(const std::string &cmd)
{
    const std::string out = root_ + "/tool.out";
    unlink(out.c_str());
    if (sh(cmd + " > '" + out + "'") != 0)
        return "<" + cmd + " failed>";
    return read_file(out);
}

::testing::AssertionResult MountTest::start_zvue(const std::string &query,
                                                 const std::vector<std::string> &extra)
{
    note_mounts_before();
    const std::string url = volume_url();
    if (url.empty())
        return ::testing::AssertionFailure() << "no volume to mount";
    std::vector<std::string> argv = {ZVUE_BIN, "-u", url, "-m", mnt_};
    if (!query.empty()) {
        argv.push_back("-r");
        argv.push_back(query);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = spawn(argv, zvue_options());
    if (pid_ < 0)
        return ::testing::AssertionFailure() << "fork failed";
    int status = -1;
    bool exited = false;
    bool up = wait_for(
        [&] {
            if (mounted())
                return true;
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited = true;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            }
            return false;
        },
        kStartMs);
    if (exited) {
        pid_ = -1;
        return ::testing::AssertionFailure() << "zvue ended with status " << status << " before mounting";
    }
    if (!up)
        return ::testing::AssertionFailure() << "no fuse.zvue mount at " << mnt_ << " after " << kStartMs << " ms";
    struct stat st;
    if (!wait_for([&] { return stat(mnt_.c_str(), &st) == 0 && S_ISDIR(st.st_mode); }, kStartMs))
        return ::testing::AssertionFailure() << "the mount point does not answer stat: " << strerror(errno);
    return ::testing::AssertionSuccess();
}

std::string MountTest::volume_url()
{
    const std::string road = volume_road();
    if (road == "local")
        return backing_;
    if (!remote_) {
        remote_ = std::make_unique<RemoteVolume>();
        const std::string why = remote_->start(backing_, road);
        if (!why.empty()) {
            ADD_FAILURE() << "the remote volume (" << road << ") did not start: " << why;
            remote_.reset();
            return "";
        }
    }
    return remote_->url();
}

int MountTest::my_mount_id() const
{
    for (auto &e : mounts_at(mnt_)) {
        if (e.fstype != "fuse.zvue")
            continue;
        if (!ids_before_.count(e.id))
            return e.id;
        struct stat st;
        if (stat(mnt_.c_str(), &st) == 0 && st.st_dev == e.dev)
            return e.id;
    }
    return -1;
}

bool MountTest::mounted() const { return my_mount_id() >= 0; }

bool MountTest::no_zvue_mount() const
{
    for (auto &e : mounts_at(mnt_)) {
        if (e.fstype == "fuse.zvue")
            return false;
    }
    return true;
}

int MountTest::stop_zvue(int sig, int timeout_ms)
{
    if (pid_ <= 0)
        return -2;
    kill(pid_, sig);
    int st = wait_exit(pid_, timeout_ms);
    pid_ = -1;
    return st;
}

std::vector<pid_t> MountTest::zvue_pids() const { return zvue_pids_for(mnt_); }

std::string MountTest::world_writable_dir(const std::string &name, bool sticky)
{
    const std::string dir = root_ + "/" + name;
    const mode_t mode = sticky ? 01777 : 0777;
    // chmod after mkdir: the creation mask takes bits from mkdir's mode.
    if (chmod(root_.c_str(), 0711) != 0 || mkdir(dir.c_str(), 0777) != 0 || chmod(dir.c_str(), mode) != 0) {
        ADD_FAILURE() << "cannot make " << dir << " for every user: " << strerror(errno);
        return {};
    }
    return dir;
}

std::string MountTest::reachable_copy(const std::string &bin)
{
    char tmpl[] = "/tmp/zv_e2e_bin.XXXXXX";
    if (!mkdtemp(tmpl)) {
        ADD_FAILURE() << "cannot make a directory for another user's copy of " << bin << ": " << strerror(errno);
        return {};
    }
    shared_dirs_.push_back(tmpl);
    const std::string copy = std::string(tmpl) + "/" + bin.substr(bin.rfind('/') + 1);
    const std::string data = read_file(bin);
    if (chmod(tmpl, 0755) != 0 || data.empty() || !write_file(copy, data, 0755) || chmod(copy.c_str(), 0755) != 0) {
        ADD_FAILURE() << "cannot give another user a copy of " << bin << " in " << tmpl << ": " << strerror(errno);
        return {};
    }
    return copy;
}

} // namespace e2e
