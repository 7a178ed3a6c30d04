// Peers of the proxy tests: a socat echo target, tinyproxy, dante-server
// and microsocks, each with a configuration in the test's directory and a
// free port on 127.0.0.1; and a scripted proxy for the replies no real
// proxy sends.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net_test_util.h"
#include "support/peer_proc.h"
#include "support/tmp_dir.h"

namespace proxytest {

// A name that only a proxy started with hosts_file() resolves.
inline const char *proxy_only_name()
{
    return "zvtest-proxy-only.invalid";
}

inline std::string user_name()
{
    const passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

// socat echoing every connection back.
class EchoTarget {
public:
    bool start(const TmpDir &dir)
    {
        const std::string socat = find_tool("socat");
        if (socat.empty())
            return false;
        port_ = proc_.start_listening([&](int port) {
            return proc_.start({socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"},
                               dir / "echo.log");
        });
        return port_ > 0;
    }
    int port() const { return port_; }

private:
    PeerProc proc_;
    int port_ = 0;
};

// A proxy program started on a free port.
class ProxyPeer {
public:
    int port() const { return port_; }
    std::string log() const { return proc_.log() + "\n" + read_file(conf_log_); }

    // tinyproxy, CONNECT allowed to connect_port only (0: to every port);
    // with BasicAuth when user is not empty.
    bool tinyproxy(const TmpDir &dir, int connect_port, const std::string &user = "", const std::string &pwd = "")
    {
        const std::string bin = find_tool("tinyproxy");
        if (bin.empty())
            return false;
        conf_log_ = dir / "tinyproxy.log";
        port_ = proc_.start_listening([&](int port) {
            std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" +
                               conf_log_ + "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n";
            if (connect_port)
                conf += "ConnectPort " + std::to_string(connect_port) + "\n";
            if (!user.empty())
                conf += "BasicAuth " + user + " " + pwd + "\n";
            write_file(dir / "tinyproxy.conf", conf);
            return proc_.start({bin, "-d", "-c", dir / "tinyproxy.conf"}, dir / "tinyproxy.out");
        });
        return port_ > 0;
    }

    // dante-server (SOCKS4 and SOCKS5 without authentication). With
    // own_hosts it runs in a mount namespace of its own whose /etc/hosts also
    // names proxy_only_name() (needs root and unshare).
    bool dante(const TmpDir &dir, bool own_hosts = false)
    {
        const std::string bin = find_tool("danted");
        if (bin.empty())
            return false;
        conf_log_ = dir / "danted.log";
        const std::string u = user_name();
        std::vector<std::string> argv = {bin, "-f", dir / "danted.conf", "-p", dir / "danted.pid", "-N", "1"};
        if (own_hosts) {
            const std::string unshare = find_tool("unshare");
            if (unshare.empty())
                return false;
            write_file(dir / "hosts", "127.0.0.1 localhost\n127.0.0.1 " + std::string(proxy_only_name()) + "\n");
            std::string cmd = "mount --bind '" + dir / "hosts" + "' /etc/hosts && exec";
            for (const auto &a : argv)
                cmd += " '" + a + "'";
            argv = {unshare, "-m", "/bin/sh", "-c", cmd};
        }
        port_ = proc_.start_listening([&](int port) {
            write_file(dir / "danted.conf",
                       "logoutput: " + conf_log_ + "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                           "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\nuser.privileged: " + u +
                           "\nuser.unprivileged: " + u +
                           "\nclient pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect error }\n");
            return proc_.start(argv, dir / "danted.out");
        });
        return port_ > 0;
    }

    // microsocks (SOCKS5), with user and password when user is not empty.
    bool microsocks(const TmpDir &dir, const std::string &user = "", const std::string &pwd = "")
    {
        const std::string bin = find_tool("microsocks");
        if (bin.empty())
            return false;
        port_ = proc_.start_listening([&](int port) {
            std::vector<std::string> argv = {bin, "-i", "127.0.0.1", "-p", std::to_string(port)};
            if (!user.empty())
                argv.insert(argv.end(), {"-u", user, "-P", pwd});
            return proc_.start(argv, dir / "microsocks.log");
        });
        return port_ > 0;
    }

private:
    PeerProc proc_;
    int port_ = 0;
    std::string conf_log_;
};

// A proxy that follows a script: each step reads a fixed count of bytes
// (or up to and including a text) and answers with fixed bytes. What it
// received is kept; after the script it holds the connection until the
// test ends (or closes it when asked).
struct script_step {
    size_t read_n = 0;       // bytes to read
    std::string read_until;  // or: read up to and including this text
    std::string reply;
    bool close_after = false;
};

class ScriptedProxy {
public:
    explicit ScriptedProxy(std::vector<script_step> steps) : steps_(std::move(steps))
    {
        th_ = std::thread([this] { run(); });
    }
    ~ScriptedProxy()
    {
        stop_ = true;
        th_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return lis_.port(); }
    // What the client sent, once the script ran (bounded wait).
    std::string received(int timeout_ms = 10000)
    {
        wait_for([&] { return done_.load(); }, timeout_ms);
        return got_;
    }

private:
    // Waits for fd to be readable, giving up when the test ends.
    bool readable(int fd)
    {
        while (!stop_) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    bool read_byte(char *c) { return readable(fd_) && read(fd_, c, 1) == 1; }
    void run()
    {
        if (!readable(lis_.fd()))
            return;
        fd_ = lis_.accept_one();
        if (fd_ < 0)
            return;
        for (const auto &s : steps_) {
            if (!read_step(s))
                break;
            if (!s.reply.empty() && !nettest::write_all(fd_, s.reply))
                break;
            if (s.close_after) {
                shutdown(fd_, SHUT_RDWR);
                break;
            }
        }
        done_ = true;
        char c;
        while (read_byte(&c)) {
        }
    }
    bool read_step(const script_step &s)
    {
        std::string acc;
        char c;
        if (!s.read_until.empty()) {
            while (acc.size() < s.read_until.size() ||
                   acc.compare(acc.size() - s.read_until.size(), s.read_until.size(), s.read_until) != 0) {
                if (!read_byte(&c))
                    return false;
                acc += c;
            }
        } else {
            while (acc.size() < s.read_n) {
                if (!read_byte(&c))
                    return false;
                acc += c;
            }
        }
        got_ += acc;
        return true;
    }
    std::vector<script_step> steps_;
    nettest::Listener lis_;
    std::thread th_;
    int fd_ = -1;
    std::string got_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
};

} // namespace proxytest
