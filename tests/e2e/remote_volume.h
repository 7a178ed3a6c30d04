// A remote volume for the tests through the kernel: the tests' volume server
// (the program zvsd_test_srv, a process of its own that a test can kill)
// serving a directory on 127.0.0.1, reached on one of the roads users take:
// directly ("zvp"), through a TLS front ("zvps": socat with a certificate
// of the test's own), or through a SOCKS5 (dante-server) or an HTTP CONNECT
// proxy (tinyproxy). Everything it starts is stopped in its destructor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/peer_proc.h"
#include "support/tmp_dir.h"

namespace e2e {

// The road of the mount fixture's volume, from ZV_E2E_VOLUME: "local" (the
// default: the backing directory itself), "zvp", "zvps", "socks5", "http".
std::string volume_road();

class RemoteVolume {
public:
    RemoteVolume();
    ~RemoteVolume();
    RemoteVolume(const RemoteVolume &) = delete;
    RemoteVolume &operator=(const RemoteVolume &) = delete;

    // Serves dir on the road; srv_args go to zvsd_test_srv after its root
    // and port. "" when it serves, else what failed.
    std::string start(const std::string &dir, const std::string &road, const std::vector<std::string> &srv_args = {});
    // The volume's URL: "zvp://" or "zvps://" with the port of the road's
    // entry, path, and the query items the road needs (a proxy) plus query.
    std::string url(const std::string &path = "/", const std::string &query = "") const;
    // The server process alone (the front or proxy stays).
    void kill_server(int sig);
    // A new server process on the same port and directory. "" or the reason.
    std::string restart_server();
    bool server_alive();
    void stop();
    int server_port() const { return srv_port_; }
    std::string log() const;

private:
    // Starts zvsd_test_srv on dir and port (not awaited); false when it
    // could not be started.
    bool launch_server(int port);
    TmpDir dir_;
    std::string root_;
    std::string road_;
    std::vector<std::string> args_;
    int srv_port_ = 0;
    int entry_port_ = 0;
    std::string proxy_url_;
    PeerProc srv_;
    PeerProc front_;
    struct proxy;
    std::unique_ptr<proxy> proxy_;
};

} // namespace e2e
