// Certificates made by openssl in the test's directory, an
// "openssl s_server -tls1_2 -rev" peer (every line comes back reversed),
// and scripted peers for the handshakes no real server fails on demand.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/peer_proc.h"
#include "support/tmp_dir.h"

namespace tlstest {

// A key and a self-signed certificate (days > 0), or one that expired in
// 2020 (days == 0). Empty paths when openssl is missing or failed.
struct cert_files {
    std::string cert;
    std::string key;
};

inline cert_files make_cert(const TmpDir &dir, const std::string &tag, bool expired)
{
    const std::string openssl = find_tool("openssl");
    if (openssl.empty())
        return {};
    cert_files f{dir / (tag + "_cert.pem"), dir / (tag + "_key.pem")};
    const std::string log = dir / (tag + "_openssl.log");
    if (!expired) {
        if (run_tool({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f.key, "-out", f.cert,
                      "-days", "2", "-subj", "/CN=zvtest"},
                     log) != 0)
            return {};
        return f;
    }
    // "openssl ca" is the tool that sets validity dates in the past.
    const std::string csr = dir / (tag + ".csr");
    const std::string db = dir / (tag + "_index.txt");
    const std::string serial = dir / (tag + "_serial");
    const std::string cnf = dir / (tag + "_ca.cnf");
    write_file(db, "");
    write_file(serial, "01\n");
    write_file(cnf, "[ ca ]\ndefault_ca = d\n[ d ]\ndatabase = " + db + "\nnew_certs_dir = " + dir.path() +
                        "\nserial = " + serial + "\ndefault_md = sha256\npolicy = p\n[ p ]\ncommonName = supplied\n");
    if (run_tool({openssl, "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", f.key, "-out", csr, "-subj",
                  "/CN=zvtest-expired"},
                 log) != 0 ||
        run_tool({openssl, "ca", "-batch", "-config", cnf, "-selfsign", "-keyfile", f.key, "-in", csr, "-out", f.cert,
                  "-startdate", "20200101000000Z", "-enddate", "20200201000000Z"},
                 log) != 0)
        return {};
    return f;
}

// openssl s_server on 127.0.0.1 with a free port, TLS 1.2 only (or the one
// version of `version`: "-tls1_3", "-tls1" ...).
class TlsServer {
public:
    bool start(const TmpDir &dir, const cert_files &f, const std::vector<std::string> &extra = {},
               const std::string &version = "-tls1_2")
    {
        const std::string openssl = find_tool("openssl");
        // A configuration of the test's own: the system's may hold a
        // minimum version of its own.
        write_file(dir / "openssl.cnf", "");
        port_ = proc_.start_listening([&](int port) {
            std::vector<std::string> argv = {openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                             "-cert", f.cert, "-key", f.key, version, "-rev"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return proc_.start(argv, dir / "s_server.log", {"OPENSSL_CONF=" + (dir / "openssl.cnf")});
        });
        return port_ > 0;
    }
    int port() const { return port_; }
    std::string log() const { return proc_.log(); }
    void stop() { proc_.stop(); }

private:
    PeerProc proc_;
    int port_ = 0;
};

// What a scripted peer does with each connection it accepts.
enum class peer_script {
    garbage,         // sends a line of another protocol at once
    silent,          // takes the client's hello and answers nothing
    alert,           // answers the hello with a fatal "handshake failure" alert
    bad_certificate, // answers with a server hello and a certificate that is no DER
    close,           // takes the hello and closes
};

// A TLS server as a hostile or broken one behaves, on 127.0.0.1 and a free
// port: one connection at a time on a thread of its own, each held until
// the client closes it (so that nothing it sent is lost to a reset), at
// most 30 s. Stopped and joined with the object.
class ScriptedTlsPeer {
public:
    explicit ScriptedTlsPeer(peer_script script) : script_(script), listener_(true)
    {
        if (listener_.ok())
            thread_ = std::thread([this] { run(); });
    }
    ~ScriptedTlsPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    ScriptedTlsPeer(const ScriptedTlsPeer &) = delete;
    ScriptedTlsPeer &operator=(const ScriptedTlsPeer &) = delete;
    bool ok() const { return listener_.ok(); }
    int port() const { return listener_.port(); }
    int accepted() const { return accepted_; }

private:
    using clock = std::chrono::steady_clock;

    // Waits for input within the deadline, in slices that see a stop.
    bool wait_readable(int fd, clock::time_point deadline) const
    {
        while (!stop_ && clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                return true;
        }
        return false;
    }
    // n bytes, or fewer when the client closed or the deadline passed.
    std::string read_n(int fd, size_t n, clock::time_point deadline) const
    {
        std::string out;
        char buf[4096];
        while (out.size() < n && wait_readable(fd, deadline)) {
            const ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // One whole record of the client (its hello), header included.
    std::string read_record(int fd, clock::time_point deadline) const
    {
        std::string rec = read_n(fd, 5, deadline);
        if (rec.size() < 5)
            return rec;
        const size_t len = static_cast<unsigned char>(rec[3]) << 8 | static_cast<unsigned char>(rec[4]);
        return rec + read_n(fd, len, deadline);
    }
    static void send_all(int fd, const std::string &data)
    {
        size_t off = 0;
        while (off < data.size()) {
            const ssize_t w = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            off += static_cast<size_t>(w);
        }
    }
    static std::string u24(size_t n)
    {
        return {static_cast<char>(n >> 16 & 0xff), static_cast<char>(n >> 8 & 0xff), static_cast<char>(n & 0xff)};
    }
    // The suite the server hello names: one of the client's with a
    // certificate (RSA key exchange first), else the client's first.
    static std::string pick_suite(const std::string &hello)
    {
        // record header 5, handshake header 4, version 2, random 32
        size_t at = 5 + 4 + 2 + 32;
        if (hello.size() < at + 1)
            return std::string("\x00\x2f", 2);
        at += 1 + static_cast<unsigned char>(hello[at]);
        if (hello.size() < at + 2)
            return std::string("\x00\x2f", 2);
        const size_t n = static_cast<unsigned char>(hello[at]) << 8 | static_cast<unsigned char>(hello[at + 1]);
        at += 2;
        const std::string suites = hello.substr(at, std::min(n, hello.size() - at));
        for (const char *want : {"\x00\x9c", "\x00\x2f", "\x00\x35", "\xc0\x2f", "\xc0\x30"}) {
            for (size_t i = 0; i + 1 < suites.size(); i += 2)
                if (suites.compare(i, 2, want, 2) == 0)
                    return suites.substr(i, 2);
        }
        return suites.size() >= 2 ? suites.substr(0, 2) : std::string("\x00\x2f", 2);
    }
    void serve(int fd)
    {
        const auto deadline = clock::now() + std::chrono::seconds(30);
        if (script_ == peer_script::garbage) {
            send_all(fd, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
        } else {
            const std::string hello = read_record(fd, deadline);
            if (script_ == peer_script::close)
                return;
            if (script_ == peer_script::alert) {
                // alert record, TLS 1.2: fatal (2), handshake_failure (40)
                send_all(fd, std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
            } else if (script_ == peer_script::bad_certificate) {
                std::string sh = std::string("\x03\x03", 2) + std::string(32, '\x5a') + std::string("\x00", 1) +
                                 pick_suite(hello) + std::string("\x00", 1);
                // No DER, and long enough (128 bytes and more) for the
                // library to try parsing it.
                std::string der;
                while (der.size() < 160)
                    der += "not a certificate ";
                const std::string certs = u24(der.size()) + der;
                const std::string body = std::string("\x02", 1) + u24(sh.size()) + sh + std::string("\x0b", 1) +
                                         u24(certs.size() + 3) + u24(certs.size()) + certs;
                send_all(fd, std::string("\x16\x03\x03", 3) + static_cast<char>(body.size() >> 8) +
                                 static_cast<char>(body.size() & 0xff) + body);
            }
        }
        // Held until the client gives up and closes.
        char buf[4096];
        while (wait_readable(fd, deadline) && recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    void run()
    {
        while (!stop_) {
            pollfd p{listener_.fd(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const int fd = listener_.accept_one();
            if (fd < 0)
                continue;
            accepted_++;
            serve(fd);
            close(fd);
        }
    }

    peer_script script_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace tlstest
