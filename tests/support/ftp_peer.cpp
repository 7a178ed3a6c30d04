#include "support/ftp_peer.h"

#include <ftw.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ServeIds {
    uid_t uid = 65534;
    gid_t gid = 65534;
};

ServeIds serve_ids()
{
    ServeIds ids;
    if (const passwd *pw = getpwnam("nobody")) {
        ids.uid = pw->pw_uid;
        ids.gid = pw->pw_gid;
    }
    return ids;
}

std::string peers_dir()
{
    const char *e = getenv("ZV_PEERS_DIR");
    return e && *e ? e : "/opt/zvue-peers";
}

// A program of the usual directories, else of the unpacked package.
std::string tool_or_unpacked(const std::string &name, const std::string &pkg, const std::string &rel)
{
    std::string p = find_tool(name);
    if (!p.empty())
        return p;
    p = peers_dir() + "/" + pkg + "/" + rel;
    return access(p.c_str(), X_OK) == 0 ? p : "";
}

int give_one(const char *path, const struct stat *, int, FTW *)
{
    const ServeIds ids = serve_ids();
    if (lchown(path, ids.uid, ids.gid) != 0)
        return 0;
    return 0;
}

// A SHA-512 crypt(3) hash of the password, made by openssl; "" on failure.
std::string crypt_hash(const TmpDir &dir, const std::string &pass)
{
    const std::string openssl = find_tool("openssl");
    if (openssl.empty())
        return {};
    const std::string out = dir / "hash.txt";
    if (run_tool({openssl, "passwd", "-6", "-salt", "zvtestsalt", pass}, out) != 0)
        return {};
    std::string h = read_file(out);
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r'))
        h.pop_back();
    return h.rfind("$6$", 0) == 0 ? h : "";
}

} // namespace

void ftp_give_tree(const std::string &path)
{
    if (geteuid() != 0)
        return;
    nftw(path.c_str(), give_one, 16, FTW_PHYS);
}

const char *FtpPeer::name(FtpKind k)
{
    switch (k) {
    case FtpKind::pyftpdlib: return "pyftpdlib";
    case FtpKind::pureftpd: return "pure-ftpd";
    case FtpKind::proftpd: return "proftpd";
    case FtpKind::vsftpd: return "vsftpd";
    }
    return "?";
}

std::string FtpPeer::program(FtpKind k)
{
    switch (k) {
    case FtpKind::pyftpdlib: {
        const std::string py = find_tool("python3");
        if (py.empty())
            return {};
        // The Debian module, whatever other Python the machine puts first.
        return access("/usr/lib/python3/dist-packages/pyftpdlib/servers.py", R_OK) == 0 && py.rfind("/usr/bin/", 0) == 0
                   ? py
                   : "";
    }
    case FtpKind::pureftpd: return tool_or_unpacked("pure-ftpd", "pure-ftpd", "usr/sbin/pure-ftpd");
    case FtpKind::proftpd: return find_tool("proftpd");
    case FtpKind::vsftpd: return tool_or_unpacked("vsftpd", "vsftpd", "usr/sbin/vsftpd");
    }
    return {};
}

std::string FtpPeer::url(const std::string &user, const std::string &pass, const std::string &path) const
{
    std::string u = "ftp://";
    if (!user.empty())
        u += user + ":" + pass + "@";
    return u + "127.0.0.1:" + std::to_string(port_) + path;
}

std::string FtpPeer::log() const
{
    return proc_.log() + (conf_log_.empty() ? "" : "\n" + read_file(conf_log_));
}

std::string FtpPeer::start(FtpKind k, const TmpDir &dir, const std::string &root, const std::string &user,
                           const std::string &pass, bool anonymous)
{
    if (program(k).empty())
        return std::string(name(k)) + " is not installed (scripts/deps.sh installs it)";
    if (needs_root(k) && geteuid() != 0)
        return std::string(name(k)) + " needs root to start";
    // The servers that serve as "nobody" reach the root below the test's
    // directory, and own what they serve.
    if (needs_root(k)) {
        chmod(dir.path().c_str(), 0755);
        ftp_give_tree(root);
    }
    switch (k) {
    case FtpKind::pyftpdlib: return start_pyftpdlib(dir, root, user, pass, anonymous);
    case FtpKind::pureftpd: return start_pureftpd(dir, root, user, pass);
    case FtpKind::proftpd: return start_proftpd(dir, root, user, pass, anonymous);
    case FtpKind::vsftpd: return start_vsftpd(dir, root);
    }
    return "unknown server";
}

std::string FtpPeer::start_pyftpdlib(const TmpDir &dir, const std::string &root, const std::string &user,
                                     const std::string &pass, bool anonymous)
{
    // Bound to port 0: the server names the port it got, no race for one.
    write_file(dir / "ftpd.py",
               "import os, sys\n"
               "from pyftpdlib.authorizers import DummyAuthorizer\n"
               "from pyftpdlib.handlers import DTPHandler, FTPHandler\n"
               "from pyftpdlib.servers import FTPServer\n"
               "root, portfile, user, pw, anon = sys.argv[1:6]\n"
               "a = DummyAuthorizer()\n"
               "if user:\n"
               "    a.add_user(user, pw, root, perm='elradfmwMT')\n"
               "if anon == '1':\n"
               "    a.add_anonymous(root, perm='elradfmwMT')\n"
               "FTPHandler.authorizer = a\n"
               "FTPHandler.banner = 'zvue test server'\n"
               "# A test of a server that cuts a stalled download sets its own time-out.\n"
               "if os.environ.get('ZV_FTPD_DATA_TIMEOUT'):\n"
               "    DTPHandler.timeout = int(os.environ['ZV_FTPD_DATA_TIMEOUT'])\n"
               "s = FTPServer(('127.0.0.1', 0), FTPHandler)\n"
               "s.max_cons = 256\n"
               "# A test of a server that takes few connections per address sets its own limit.\n"
               "if os.environ.get('ZV_FTPD_MAX_PER_IP'):\n"
               "    s.max_cons_per_ip = int(os.environ['ZV_FTPD_MAX_PER_IP'])\n"
               "open(portfile + '.tmp', 'w').write(str(s.socket.getsockname()[1]))\n"
               "os.rename(portfile + '.tmp', portfile)\n"
               "s.serve_forever()\n");
    log_ = dir / "pyftpdlib.log";
    if (!proc_.start({program(FtpKind::pyftpdlib), "-W", "ignore", dir / "ftpd.py", root, dir / "ftpd.port", user,
                      pass, anonymous ? "1" : "0"},
                     log_))
        return "fork failed";
    const std::string p = proc_.wait_file(dir / "ftpd.port", 20000);
    port_ = p.empty() ? 0 : atoi(p.c_str());
    return port_ > 0 ? "" : "pyftpdlib did not start:\n" + proc_.log();
}

std::string FtpPeer::start_pureftpd(const TmpDir &dir, const std::string &root, const std::string &user,
                                    const std::string &pass)
{
    const std::string pw = tool_or_unpacked("pure-pw", "pure-ftpd", "usr/bin/pure-pw");
    if (pw.empty())
        return "pure-pw is not installed";
    // Virtual users of its own: a crypt(3) hash (the argon2 of pure-pw takes
    // seconds per login), the user's home as its chroot ("/./").
    const std::string hash = crypt_hash(dir, pass);
    if (hash.empty())
        return "no password hash (openssl)";
    const ServeIds ids = serve_ids();
    write_file(dir / "pureftpd.passwd", user + ":" + hash + ":" + std::to_string(ids.uid) + ":" +
                                            std::to_string(ids.gid) + "::" + root + "/./::::::::::::\n");
    if (run_tool({pw, "mkdb", dir / "pureftpd.pdb", "-f", dir / "pureftpd.passwd"}, dir / "pure-pw.log") != 0)
        return "pure-pw mkdb failed: " + read_file(dir / "pure-pw.log");
    log_ = dir / "pure-ftpd.log";
    // -E no anonymous logins (they would use the machine's "ftp" account),
    // -H no name look-ups, -A chroot, -f none no syslog, -4 IPv4, -L
    // listings of up to 100000 names (the default cuts them at 10000).
    port_ = proc_.start_listening([&](int port) {
        return proc_.start({program(FtpKind::pureftpd), "-S", "127.0.0.1," + std::to_string(port), "-l",
                            "puredb:" + (dir / "pureftpd.pdb"), "-E", "-H", "-A", "-4", "-f", "none", "-L", "100000:8",
                            "-c", "64", "-C", "64", "-g", dir / "pure-ftpd.pid"},
                           log_);
    });
    return port_ > 0 ? "" : "pure-ftpd did not start:\n" + proc_.log();
}

std::string FtpPeer::start_proftpd(const TmpDir &dir, const std::string &root, const std::string &user,
                                   const std::string &pass, bool anonymous)
{
    const std::string hash = crypt_hash(dir, pass);
    if (hash.empty())
        return "no password hash (openssl)";
    const ServeIds ids = serve_ids();
    const std::string uid = std::to_string(ids.uid), gid = std::to_string(ids.gid);
    // Users and groups of its own (AuthUserFile); "nobody" serves the
    // anonymous logins.
    write_file(dir / "proftpd.passwd", user + ":" + hash + ":" + uid + ":" + gid + "::" + root + ":/bin/sh\n" +
                                           "nobody:*:" + uid + ":" + gid + "::" + root + ":/bin/false\n");
    write_file(dir / "proftpd.group", "nogroup:x:" + gid + ":\n");
    chmod((dir / "proftpd.passwd").c_str(), 0600);
    conf_log_ = dir / "proftpd.system.log";
    log_ = dir / "proftpd.log";
    port_ = proc_.start_listening([&](int port) {
        std::string conf = "ServerType standalone\n"
                           "ServerName \"zvue test\"\n"
                           "DefaultAddress 127.0.0.1\n"
                           "SocketBindTight on\n"
                           "UseIPv6 off\n"
                           "Port " + std::to_string(port) + "\n"
                           "User nobody\nGroup nogroup\n"
                           "PidFile " + (dir / "proftpd.pid") + "\n"
                           "ScoreboardFile " + (dir / "proftpd.scoreboard") + "\n"
                           "SystemLog " + conf_log_ + "\n"
                           "TransferLog none\nWtmpLog off\nDelayEngine off\nUseReverseDNS off\n"
                           "AuthOrder mod_auth_file.c\n"
                           "AuthUserFile " + (dir / "proftpd.passwd") + "\n"
                           "AuthGroupFile " + (dir / "proftpd.group") + "\n"
                           "RequireValidShell off\nUseFtpUsers off\nDefaultRoot ~\nUmask 022\nAllowOverwrite on\n"
                           "AllowStoreRestart on\n"
                           "MaxInstances 64\nTimeoutIdle 600\n" + extra_conf_;
        if (anonymous)
            conf += "<Anonymous " + root + ">\n  User nobody\n  Group nogroup\n  UserAlias anonymous nobody\n"
                    "  RequireValidShell off\n  <Limit WRITE>\n    AllowAll\n  </Limit>\n</Anonymous>\n";
        write_file(dir / "proftpd.conf", conf);
        return proc_.start({program(FtpKind::proftpd), "-n", "-c", dir / "proftpd.conf"}, log_);
    });
    return port_ > 0 ? "" : "proftpd did not start:\n" + log();
}

// vsftpd changes into the home of the account that serves anonymous logins
// before its root: an account whose home exists.
static std::string vsftpd_account()
{
    for (const char *name : {"ftp", "daemon", "bin", "sys", "nobody"}) {
        const passwd *pw = getpwnam(name);
        struct stat st;
        if (pw && pw->pw_uid != 0 && pw->pw_dir && stat(pw->pw_dir, &st) == 0 && S_ISDIR(st.st_mode))
            return name;
    }
    return "nobody";
}

std::string FtpPeer::start_vsftpd(const TmpDir &dir, const std::string &root)
{
    // vsftpd refuses a root its anonymous user may write: root keeps it.
    chown(root.c_str(), 0, 0);
    chmod(root.c_str(), 0755);
    const std::string empty = dir / "vsftpd.empty";
    mkdir(empty.c_str(), 0755);
    conf_log_ = dir / "vsftpd.xfer.log";
    log_ = dir / "vsftpd.log";
    port_ = proc_.start_listening([&](int port) {
        write_file(dir / "vsftpd.conf", "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                        "listen_port=" + std::to_string(port) + "\n"
                                        "background=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
                                        "anon_root=" + root + "\nftp_username=" + vsftpd_account() +
                                        "\nnopriv_user=nobody\n"
                                        "secure_chroot_dir=" + empty + "\n"
                                        "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                                        "pasv_enable=YES\ndirmessage_enable=NO\nxferlog_enable=NO\n"
                                        "syslog_enable=NO\nvsftpd_log_file=" + conf_log_ + "\n");
        chmod((dir / "vsftpd.conf").c_str(), 0600);
        return proc_.start({program(FtpKind::vsftpd), dir / "vsftpd.conf"}, log_);
    });
    return port_ > 0 ? "" : "vsftpd did not start:\n" + log();
}
