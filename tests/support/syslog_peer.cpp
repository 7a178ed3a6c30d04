#include "support/syslog_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/tmp_dir.h"

namespace syslog_peer {

Rsyslog::Rsyslog(const std::string &dir) : dir_(dir)
{
    if (find_tool("rsyslogd").empty()) {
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

    const std::string pid_file = dir_ + "/rsyslogd.pid";
    if (!proc_.start({find_tool("rsyslogd"), "-n", "-f", conf, "-i", pid_file}, dir_ + "/rsyslogd.out")) {
        error_ = "fork failed";
        return false;
    }
    udp_port_ = udp_port;
    const std::string port = proc_.wait_file(port_file, 20000);
    if (port.empty()) {
        error_ = "rsyslogd wrote no TCP port: " + proc_.log();
        return false;
    }
    tcp_port_ = atoi(port.c_str());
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
            return read_file(dir_ + "/received.log").find("zv_probe") != std::string::npos;
        },
        20000);
    close(fd);
    if (!up) {
        error_ = "rsyslogd took no datagram on port " + std::to_string(udp_port) + ": " + proc_.log();
        tcp_port_ = 0;
        return false;
    }
    return true;
}

void Rsyslog::stop()
{
    proc_.stop();
    udp_port_ = tcp_port_ = 0;
}

std::vector<Received> Rsyslog::received() const
{
    std::vector<Received> out;
    // Only whole lines: the daemon may be writing the last one.
    std::string text = read_file(dir_ + "/received.log");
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
