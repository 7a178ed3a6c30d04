#include "support/syslog_peer.h"
#include "support/peer_proc.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace syslog_peer {

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int bound_socket(bool tcp, int port, int *bound_port)
{
    int fd = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *bound_port = ntohs(a.sin_port);
    return fd;
}

// Waits for readability; true when there is something to read.
bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

} // namespace

std::string tool_path(const std::string &name)
{
    for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/", "/usr/local/bin/"}) {
        std::string p = dir + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

int free_port(bool tcp)
{
    return free_local_port(tcp);
}

Listener::Listener(bool tcp, int backlog)
{
    fd_ = bound_socket(tcp, 0, &port_);
    if (fd_ >= 0 && tcp && listen(fd_, backlog) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Listener::~Listener()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string Listener::datagram(int timeout_ms)
{
    if (fd_ < 0 || !readable(fd_, timeout_ms))
        return {};
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

std::string Listener::accept_and_read(const std::function<bool(const std::string &)> &done, int timeout_ms)
{
    if (fd_ < 0 || !readable(fd_, timeout_ms))
        return {};
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return {};
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done(out)) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !readable(c, left))
            break;
        char buf[65536];
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    close(c);
    return out;
}

Rsyslog::Rsyslog(const std::string &dir) : dir_(dir)
{
    if (tool_path("rsyslogd").empty()) {
        error_ = "rsyslogd is not installed (package rsyslog)";
        return;
    }
    if (mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        error_ = "cannot make " + dir_ + ": " + strerror(errno);
        return;
    }
    // The UDP input cannot report a port it chose: take a free one, and
    // another when a different program took it first.
    for (int attempt = 0; attempt < 3 && !ok(); attempt++) {
        int port = free_port(false);
        if (port && start(port))
            return;
        stop();
    }
    if (error_.empty())
        error_ = "rsyslogd did not come up";
}

Rsyslog::~Rsyslog()
{
    stop();
}

bool Rsyslog::start(int udp_port)
{
    const std::string conf = dir_ + "/rsyslog.conf";
    const std::string port_file = dir_ + "/tcp.port";
    unlink(port_file.c_str());
    std::ofstream out(conf, std::ios::trunc);
    out << "global(workDirectory=\"" << dir_ << "\" maxMessageSize=\"8k\")\n"
        << "module(load=\"imudp\")\n"
        << "module(load=\"imtcp\")\n"
        << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << udp_port << "\")\n"
        << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"0\" listenPortFileName=\"" << port_file << "\")\n"
        << "template(name=\"zv\" type=\"string\" "
           "string=\"%inputname%|%pri%|%programname%|%procid%|%msg%\\n\")\n"
        << "if $inputname == \"imudp\" or $inputname == \"imtcp\" then "
        << "action(type=\"omfile\" file=\"" << dir_ << "/received.log\" template=\"zv\")\n";
    out.close();
    if (!out) {
        error_ = "cannot write " + conf;
        return false;
    }

    const std::string bin = tool_path("rsyslogd");
    const std::string pid_file = dir_ + "/rsyslogd.pid";
    const std::string log = dir_ + "/rsyslogd.out";
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(126);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        if (in >= 0)
            dup2(in, 0);
        execl(bin.c_str(), bin.c_str(), "-n", "-f", conf.c_str(), "-i", pid_file.c_str(), (char *)nullptr);
        _exit(127);
    }
    pid_ = pid;
    udp_port_ = udp_port;
    auto ended = [&] {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ <= 0;
    };
    if (!wait_for([&] { return !slurp(port_file).empty() || ended(); }, 20000) || slurp(port_file).empty()) {
        error_ = "rsyslogd wrote no TCP port: " + slurp(log);
        return false;
    }
    tcp_port_ = atoi(slurp(port_file).c_str());
    // The UDP input is ready once a probe datagram comes through.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)udp_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string probe = "<13>Jan  1 00:00:00 probe zv_probe[1]: ready";
    bool up = wait_for(
        [&] {
            sendto(fd, probe.data(), probe.size(), 0, (sockaddr *)&a, sizeof a);
            return slurp(dir_ + "/received.log").find("zv_probe") != std::string::npos;
        },
        20000);
    close(fd);
    if (!up) {
        error_ = "rsyslogd took no datagram on port " + std::to_string(udp_port) + ": " + slurp(log);
        tcp_port_ = 0;
        return false;
    }
    return true;
}

void Rsyslog::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (!wait_for([&] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, 10000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    udp_port_ = tcp_port_ = 0;
}

std::vector<Received> Rsyslog::received() const
{
    std::vector<Received> out;
    // Only whole lines: the daemon may be writing the last one.
    std::string text = slurp(dir_ + "/received.log");
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Received r;
        size_t p[4];
        size_t from = 0;
        bool whole = true;
        for (size_t &q : p) {
            q = line.find('|', from);
            if (q == std::string::npos) {
                whole = false;
                break;
            }
            from = q + 1;
        }
        if (!whole)
            continue;
        r.input = line.substr(0, p[0]);
        r.pri = atoi(line.substr(p[0] + 1, p[1] - p[0] - 1).c_str());
        r.tag = line.substr(p[1] + 1, p[2] - p[1] - 1);
        r.procid = line.substr(p[2] + 1, p[3] - p[2] - 1);
        r.msg = line.substr(p[3] + 1);
        if (!r.msg.empty() && r.msg[0] == ' ')
            r.msg.erase(0, 1);
        if (r.tag != "zv_probe")
            out.push_back(r);
    }
    return out;
}

bool Rsyslog::await(const std::string &needle, int timeout_ms) const
{
    return wait_for(
        [&] {
            for (const Received &r : received())
                if (r.msg.find(needle) != std::string::npos)
                    return true;
            return false;
        },
        timeout_ms);
}

} // namespace syslog_peer
