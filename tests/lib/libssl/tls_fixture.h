// Certificates made by openssl in the test's directory, and an
// "openssl s_server -tls1_2 -rev" peer (every line comes back reversed).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// openssl s_server on 127.0.0.1 with a free port, TLS 1.2 only.
class TlsServer {
public:
    bool start(const TmpDir &dir, const cert_files &f, const std::vector<std::string> &extra = {})
    {
        const std::string openssl = find_tool("openssl");
        port_ = proc_.start_listening([&](int port) {
            std::vector<std::string> argv = {openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                             "-cert", f.cert, "-key", f.key, "-tls1_2", "-rev"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return proc_.start(argv, dir / "s_server.log");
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

} // namespace tlstest
