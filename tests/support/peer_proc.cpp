#include "support/peer_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/loopback.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

extern char **environ;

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
    std::vector<std::string> env_store;
    for (char **e = environ; *e; ++e) {
        std::string item = *e;
        std::string name = item.substr(0, item.find('=') + 1);
        bool replaced = false;
        for (const auto &o : env)
            replaced = replaced || o.compare(0, name.size(), name) == 0;
        if (!replaced)
            env_store.push_back(item);
    }
    env_store.insert(env_store.end(), env.begin(), env.end());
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

bool listening_in(const char *table, int port)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string slot, local, remote, state;
        s >> slot >> local >> remote >> state;
        size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != "0A")
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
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
    wait_for([&] { return (up = tcp_port_listening(port)) || !alive(); }, timeout_ms);
    return up;
}

std::string PeerProc::wait_file(const std::string &path, int timeout_ms)
{
    std::string text;
    wait_for([&] { return !(text = read_file(path)).empty() || !alive(); }, timeout_ms);
    return text;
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

int free_tcp_port()
{
    return loopback_free_port(true);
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
    return listening_in("/proc/net/tcp", port) || listening_in("/proc/net/tcp6", port);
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
