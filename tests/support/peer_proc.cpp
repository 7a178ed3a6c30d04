#include "support/peer_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "support/loopback.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

extern char **environ;

std::vector<std::string> environ_with(const std::vector<std::string> &items)
{
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        std::string item = *e;
        std::string name = item.substr(0, item.find('=') + 1);
        bool replaced = false;
        for (const auto &o : items)
            replaced = replaced || o.compare(0, name.size(), name) == 0;
        if (!replaced)
            out.push_back(item);
    }
    out.insert(out.end(), items.begin(), items.end());
    return out;
}

namespace {

pid_t spawn_group(const std::vector<std::string> &argv, const std::string &log_path,
                  const std::vector<std::string> &env, const std::string &stdin_path)
{
    // Everything is prepared before the fork: the child makes only
    // async-signal-safe calls.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store = environ_with(env);
    std::vector<char *> envp;
    for (auto &e : env_store)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const char *in_path = stdin_path.empty() ? "/dev/null" : stdin_path.c_str();
    const char *out_path = log_path.empty() ? "/dev/null" : log_path.c_str();
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    // A test process that dies takes its peers along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(126);
    // The test process may block signals in its threads; the peer starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int in = open(in_path, O_RDONLY);
    int out = open(out_path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (in >= 0)
        dup2(in, 0);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

// The socket inodes listening on the TCP port in one table.
void listeners_in(const char *table, int port, std::set<std::string> *inodes)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        s >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != "0A")
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            inodes->insert(inode);
    }
}

std::set<std::string> listeners(int port)
{
    std::set<std::string> inodes;
    listeners_in("/proc/net/tcp", port, &inodes);
    listeners_in("/proc/net/tcp6", port, &inodes);
    return inodes;
}

// A process of the group holds one of the sockets.
bool group_holds(pid_t group, const std::set<std::string> &inodes)
{
    DIR *procs = opendir("/proc");
    if (!procs)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(procs)) {
        char *end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        if (found || *end || pid <= 0)
            continue;
        std::ifstream st("/proc/" + std::string(e->d_name) + "/stat");
        std::string stat_line;
        std::getline(st, stat_line);
        // "pid (comm) state ppid pgrp ...": the fields after the last ')'.
        const size_t p = stat_line.rfind(')');
        if (p == std::string::npos)
            continue;
        std::istringstream f(stat_line.substr(p + 1));
        std::string state;
        long ppid = 0, pgrp = 0;
        f >> state >> ppid >> pgrp;
        if (pgrp != group)
            continue;
        const std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
        DIR *d = opendir(fds.c_str());
        if (!d)
            continue;
        while (struct dirent *fe = readdir(d)) {
            char target[64];
            const ssize_t n = readlinkat(dirfd(d), fe->d_name, target, sizeof target - 1);
            if (n <= 8)
                continue;
            target[n] = '\0';
            // "socket:[inode]"
            if (strncmp(target, "socket:[", 8) == 0 &&
                inodes.count(std::string(target + 8, strlen(target + 8) - 1))) {
                found = true;
                break;
            }
        }
        closedir(d);
    }
    closedir(procs);
    return found;
}

// The kernel's range for connections and binds of port 0.
void ephemeral_range(int *lo, int *hi)
{
    *lo = 32768;
    *hi = 60999;
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int a = 0, b = 0;
    if (in >> a >> b && a > 0 && b >= a) {
        *lo = a;
        *hi = b;
    }
}

// A socket of this type can bind the port on 127.0.0.1 now.
bool bindable(bool tcp, int port)
{
    int bound = 0;
    const int fd = loopback_socket(tcp, port, &bound);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

} // namespace

bool PeerProc::start(const std::vector<std::string> &argv, const std::string &log_path,
                     const std::vector<std::string> &env, const std::string &stdin_path)
{
    stop();
    log_ = log_path;
    pid_ = spawn_group(argv, log_path, env, stdin_path);
    if (pid_ > 0)
        setpgid(pid_, pid_); // also here: no race with stop() before the child ran
    return pid_ > 0;
}

bool PeerProc::alive()
{
    if (pid_ <= 0)
        return false;
    // Not reaped here: stop() needs the zombie (see there).
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool PeerProc::wait_listen(int port, int timeout_ms)
{
    bool up = false;
    wait_for(
        [&] {
            const std::set<std::string> inodes = listeners(port);
            return (up = !inodes.empty() && group_holds(pid_, inodes)) || !alive();
        },
        timeout_ms);
    return up;
}

std::string PeerProc::wait_file(const std::string &path, int timeout_ms)
{
    std::string text;
    wait_for([&] { return !(text = read_file(path)).empty() || !alive(); }, timeout_ms);
    return text;
}

int PeerProc::start_listening(const std::function<bool(int port)> &start, int timeout_ms)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        const int port = free_tcp_port();
        if (!port || !start(port)) {
            stop();
            return 0;
        }
        if (wait_listen(port, timeout_ms))
            return port;
        const bool ended = !alive();
        stop();
        if (!ended)
            return 0;  // alive but not listening in time: no port race
    }
    return 0;
}

void PeerProc::stop()
{
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGTERM);
    // The leader is awaited without reaping it: while it is a zombie its id
    // (and so its group's) cannot be taken by another process, and the
    // children it forked (one per connection) are killed with the group.
    wait_for(
        [&] {
            siginfo_t info;
            info.si_pid = 0;
            return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                   info.si_pid == pid_;
        },
        5000);
    kill(-pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
}

std::string PeerProc::log() const
{
    return read_file(log_);
}

int free_local_port(bool tcp)
{
    int lo, hi;
    ephemeral_range(&lo, &hi);
    // Below the range when there is room, else above it.
    const int first = lo > 12000 ? 10000 : hi + 1;
    const int last = lo > 12000 ? lo - 1 : 65535;
    if (first > last)
        return 0;
    static std::mutex mu;
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(first, last);
    for (int i = 0; i < 500; i++) {
        int port;
        {
            std::lock_guard<std::mutex> lock(mu);
            port = pick(gen);
        }
        if (bindable(tcp, port) && (!tcp || !tcp_port_listening(port)))
            return port;
    }
    return 0;
}

std::string find_tool(const std::string &name)
{
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"}) {
        std::string p = dir + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

bool tcp_port_listening(int port)
{
    return !listeners(port).empty();
}

int run_tool(const std::vector<std::string> &argv, const std::string &log_path, int timeout_ms)
{
    pid_t pid = spawn_group(argv, log_path, {}, "");
    if (pid <= 0)
        return -1;
    int st = 0;
    if (!wait_for([&] { return waitpid(pid, &st, WNOHANG) != 0; }, timeout_ms)) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        return -1;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
