// A scripted FTP server on 127.0.0.1 for the faults that no real server
// shows on demand: stalls, late replies, replies out of step, foreign PASV
// hosts, 3 GiB sizes, refusals at the end of an upload. It serves a small
// tree from memory with the ordinary replies; a test's handler may answer
// any command first. Every command line is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ftpfake {

inline int listen_local(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits up to ms for fd to become readable; false on time-out or stop.
inline bool wait_in(int fd, int ms, const std::atomic<bool> &stop)
{
    const auto t0 = std::chrono::steady_clock::now();
    while (!stop.load()) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
            return true;
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(ms))
            return false;
    }
    return false;
}

class Server;

// One control connection.
class Conn {
public:
    Conn(Server *s, int fd) : srv(s), fd(fd) {}
    ~Conn()
    {
        close_data();
        if (pasv_fd >= 0)
            close(pasv_fd);
        if (fd >= 0)
            close(fd);
    }
    void send(const std::string &text) { send_all(fd, text); }
    static void send_all(int to, const std::string &text)
    {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(to, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    // Accepts the data connection on the PASV listener (bounded).
    bool accept_data(int ms = 5000);
    void close_data()
    {
        if (data_fd >= 0)
            close(data_fd);
        data_fd = -1;
    }
    // Everything the client sends on the data connection until it closes it.
    std::string read_data(int ms = 10000);
    // Sleeps up to ms, or until the server stops.
    void pause(int ms);

    Server *srv;
    int fd;
    int pasv_fd = -1;
    int data_fd = -1;
    long long rest = 0;
    std::string cwd = "/";
};

class Server {
public:
    // Returns true when it answered the command (the default answer is then
    // not given).
    using Handler = std::function<bool(Conn &, const std::string &cmd, const std::string &arg)>;

    ~Server() { stop(); }

    bool start()
    {
        lfd_ = listen_local(&port_);
        if (lfd_ < 0)
            return false;
        acceptor_ = std::thread([this] { accept_loop(); });
        return true;
    }

    void stop()
    {
        if (stop_.exchange(true))
            return;
        if (acceptor_.joinable())
            acceptor_.join();
        if (lfd_ >= 0)
            close(lfd_);
        std::vector<std::thread> ts;
        {
            std::lock_guard<std::mutex> g(mu_);
            for (int fd : open_fds_)
                shutdown(fd, SHUT_RDWR);
            ts.swap(threads_);
        }
        for (auto &t : ts)
            t.join();
    }

    int port() const { return port_; }
    std::string url(const std::string &userinfo = "u:p@", const std::string &path = "/") const
    {
        return "ftp://" + userinfo + "127.0.0.1:" + std::to_string(port_) + path;
    }

    std::vector<std::string> commands()
    {
        std::lock_guard<std::mutex> g(mu_);
        return cmds_;
    }
    int count(const std::string &verb)
    {
        std::lock_guard<std::mutex> g(mu_);
        int n = 0;
        for (const auto &c : cmds_)
            if (c.compare(0, verb.size(), verb) == 0 && (c.size() == verb.size() || c[verb.size()] == ' '))
                n++;
        return n;
    }
    int connections() const { return conns_.load(); }
    std::string file(const std::string &path)
    {
        std::lock_guard<std::mutex> g(mu_);
        return files[path];
    }
    void put_file(const std::string &path, const std::string &data)
    {
        std::lock_guard<std::mutex> g(mu_);
        files[path] = data;
    }

    // The tree served by the default answers.
    std::map<std::string, std::string> files;
    std::set<std::string> dirs = {"/"};
    // Sizes shown for files whose content is not held (path -> size).
    std::map<std::string, unsigned long long> sizes;
    std::string pasv_host = "127,0,0,1";
    Handler on;
    std::atomic<bool> stop_{false};

private:
    friend class Conn;

    void accept_loop()
    {
        while (!stop_.load()) {
            if (!wait_in(lfd_, 100, stop_))
                continue;
            int fd = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            conns_++;
            std::lock_guard<std::mutex> g(mu_);
            open_fds_.insert(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        Conn c(this, fd);
        c.send("220 fake ready\r\n");
        std::string buf;
        char tmp[4096];
        while (!stop_.load()) {
            size_t nl = buf.find('\n');
            if (nl == std::string::npos) {
                if (!wait_in(fd, 60000, stop_))
                    break;
                ssize_t n = recv(fd, tmp, sizeof tmp, 0);
                if (n <= 0)
                    break;
                buf.append(tmp, static_cast<size_t>(n));
                continue;
            }
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            {
                std::lock_guard<std::mutex> g(mu_);
                cmds_.push_back(line);
            }
            const size_t sp = line.find(' ');
            std::string cmd = line.substr(0, sp);
            const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
            for (auto &ch : cmd)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            if (on && on(c, cmd, arg))
                continue;
            if (cmd == "QUIT") {
                c.send("221 bye\r\n");
                break;
            }
            answer(c, cmd, arg);
        }
        std::lock_guard<std::mutex> g(mu_);
        open_fds_.erase(fd);
        // The Conn closes fd as it goes.
    }

    static std::string name_of(const std::string &path)
    {
        return path.substr(path.rfind('/') + 1);
    }
    static std::string parent_of(const std::string &path)
    {
        const size_t s = path.rfind('/');
        return s == 0 ? "/" : path.substr(0, s);
    }

    std::string facts_of(const std::string &path)
    {
        if (dirs.count(path))
            return "type=dir;modify=20240102030405;";
        auto s = sizes.find(path);
        const unsigned long long n = s != sizes.end() ? s->second : files[path].size();
        return "type=file;size=" + std::to_string(n) + ";modify=20240102030405.5;";
    }

    void answer(Conn &c, const std::string &cmd, const std::string &arg)
    {
        std::unique_lock<std::mutex> g(mu_);
        if (cmd == "USER")
            c.send("331 password please\r\n");
        else if (cmd == "PASS")
            c.send("230 logged in\r\n");
        else if (cmd == "SYST")
            c.send("215 UNIX Type: L8\r\n");
        else if (cmd == "FEAT")
            c.send("211-Features:\r\n MLST type*;size*;modify*;\r\n SIZE\r\n REST STREAM\r\n211 End\r\n");
        else if (cmd == "TYPE" || cmd == "NOOP")
            c.send("200 ok\r\n");
        else if (cmd == "PWD")
            c.send("257 \"/\" is the current directory\r\n");
        else if (cmd == "CWD") {
            if (dirs.count(arg)) {
                c.cwd = arg;
                c.send("250 ok\r\n");
            } else {
                c.send("550 no such directory\r\n");
            }
        } else if (cmd == "SIZE") {
            if (files.count(arg) || sizes.count(arg))
                c.send("213 " + std::to_string(sizes.count(arg) ? sizes[arg] : files[arg].size()) + "\r\n");
            else
                c.send("550 no such file\r\n");
        } else if (cmd == "MLST") {
            if (dirs.count(arg) || files.count(arg) || sizes.count(arg))
                c.send("250-Listing " + arg + "\r\n " + facts_of(arg) + " " + arg + "\r\n250 End\r\n");
            else
                c.send("550 no such file\r\n");
        } else if (cmd == "MKD") {
            if (dirs.count(arg) || files.count(arg)) {
                c.send("550 exists\r\n");
            } else {
                dirs.insert(arg);
                c.send("257 \"" + arg + "\" created\r\n");
            }
        } else if (cmd == "PASV") {
            if (c.pasv_fd >= 0)
                close(c.pasv_fd);
            int p = 0;
            c.pasv_fd = listen_local(&p);
            c.send("227 Entering Passive Mode (" + pasv_host + "," + std::to_string(p / 256) + "," +
                   std::to_string(p % 256) + ")\r\n");
        } else if (cmd == "REST") {
            c.rest = atoll(arg.c_str());
            c.send("350 restarting\r\n");
        } else if (cmd == "RETR") {
            if (!files.count(arg)) {
                c.send("550 no such file\r\n");
                return;
            }
            const std::string data = files[arg];
            const long long from = c.rest;
            c.rest = 0;
            g.unlock();
            c.send("150 here it comes\r\n");
            if (!c.accept_data()) {
                c.send("425 no data connection\r\n");
                return;
            }
            if (from < static_cast<long long>(data.size()))
                Conn::send_all(c.data_fd, data.substr(static_cast<size_t>(from)));
            c.close_data();
            c.send("226 done\r\n");
        } else if (cmd == "STOR" || cmd == "APPE") {
            g.unlock();
            c.send("150 go ahead\r\n");
            if (!c.accept_data()) {
                c.send("425 no data connection\r\n");
                return;
            }
            const std::string got = c.read_data();
            c.close_data();
            g.lock();
            if (cmd == "STOR")
                files[arg] = got;
            else
                files[arg] += got;
            g.unlock();
            c.send("226 stored\r\n");
        } else if (cmd == "MLSD") {
            std::string listing = "type=cdir;modify=20240102030405; " + c.cwd + "\r\n";
            for (const auto &d : dirs)
                if (d != "/" && parent_of(d) == c.cwd)
                    listing += facts_of(d) + " " + name_of(d) + "\r\n";
            for (const auto &f : files)
                if (parent_of(f.first) == c.cwd)
                    listing += facts_of(f.first) + " " + name_of(f.first) + "\r\n";
            for (const auto &f : sizes)
                if (!files.count(f.first) && parent_of(f.first) == c.cwd)
                    listing += facts_of(f.first) + " " + name_of(f.first) + "\r\n";
            g.unlock();
            c.send("150 listing\r\n");
            if (!c.accept_data()) {
                c.send("425 no data connection\r\n");
                return;
            }
            Conn::send_all(c.data_fd, listing);
            c.close_data();
            c.send("226 listed\r\n");
        } else {
            c.send("500 unknown command\r\n");
        }
    }

    int lfd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> threads_;
    std::set<int> open_fds_;
    std::vector<std::string> cmds_;
    std::atomic<int> conns_{0};
};

inline bool Conn::accept_data(int ms)
{
    if (pasv_fd < 0 || !wait_in(pasv_fd, ms, srv->stop_))
        return false;
    data_fd = accept4(pasv_fd, nullptr, nullptr, SOCK_CLOEXEC);
    close(pasv_fd);
    pasv_fd = -1;
    return data_fd >= 0;
}

inline std::string Conn::read_data(int ms)
{
    std::string out;
    char tmp[65536];
    while (data_fd >= 0 && wait_in(data_fd, ms, srv->stop_)) {
        ssize_t n = recv(data_fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            break;
        out.append(tmp, static_cast<size_t>(n));
    }
    return out;
}

inline void Conn::pause(int ms)
{
    const auto t0 = std::chrono::steady_clock::now();
    while (!srv->stop_.load() && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(ms))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace ftpfake
