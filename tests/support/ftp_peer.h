// FTP servers as test peers: python3-pyftpdlib, pure-ftpd, proftpd and
// vsftpd, each started on 127.0.0.1 with a port of its own, a root
// directory and a configuration in the test's temporary directory (never
// the machine's), awaited with bounded waits and stopped with its whole
// process group in every outcome.
//
// pure-ftpd and vsftpd conflict with each other and with proftpd as Debian
// packages; the install script unpacks them below /opt/zvue-peers
// (ZV_PEERS_DIR), where they are looked for after the usual directories.
#pragma once

#include <string>

#include "support/peer_proc.h"
#include "support/tmp_dir.h"

enum class FtpKind { pyftpdlib, pureftpd, proftpd, vsftpd };

class FtpPeer {
public:
    // The program that runs the server, "" when it is not installed.
    static std::string program(FtpKind k);
    static const char *name(FtpKind k);
    // Servers other than pyftpdlib start as root and serve as "nobody".
    static bool needs_root(FtpKind k) { return k != FtpKind::pyftpdlib; }

    // Starts the server for root (a directory it may read and write; made
    // the serving user's) with the login user:pass, and with anonymous
    // logins to the same root when anonymous is set (vsftpd: anonymous
    // only, read-only). "" when it listens, else why not.
    std::string start(FtpKind k, const TmpDir &dir, const std::string &root, const std::string &user,
                      const std::string &pass, bool anonymous);
    void stop() { proc_.stop(); }
    bool alive() { return proc_.alive(); }
    int port() const { return port_; }
    // "ftp://user:pass@127.0.0.1:port/path" (no user: anonymous).
    std::string url(const std::string &user, const std::string &pass, const std::string &path = "/") const;
    std::string log() const;
    // Lines added to the configuration of the next start (proftpd only).
    void set_extra_conf(const std::string &text) { extra_conf_ = text; }

private:
    std::string start_pyftpdlib(const TmpDir &dir, const std::string &root, const std::string &user,
                                const std::string &pass, bool anonymous);
    std::string start_pureftpd(const TmpDir &dir, const std::string &root, const std::string &user,
                               const std::string &pass);
    std::string start_proftpd(const TmpDir &dir, const std::string &root, const std::string &user,
                              const std::string &pass, bool anonymous);
    std::string start_vsftpd(const TmpDir &dir, const std::string &root);

    PeerProc proc_;
    int port_ = 0;
    std::string log_;
    std::string conf_log_;
    std::string extra_conf_;
};

// Gives a tree to the user the servers serve as ("nobody"), so that they
// may read and write it.
void ftp_give_tree(const std::string &path);
