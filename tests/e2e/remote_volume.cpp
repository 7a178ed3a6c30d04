#include "e2e/remote_volume.h"

#include <signal.h>
#include <stdlib.h>

#include "lib/libnet/proxy_peers.h"
#include "lib/libssl/tls_fixture.h"
#include "support/text.h"

namespace e2e {

std::string volume_road()
{
    const char *v = getenv("ZV_E2E_VOLUME");
    return v && *v ? v : "local";
}

struct RemoteVolume::proxy {
    proxytest::ProxyPeer peer;
};

RemoteVolume::RemoteVolume() = default;

RemoteVolume::~RemoteVolume()
{
    stop();
}

bool RemoteVolume::launch_server(int port)
{
    std::vector<std::string> argv = {ZVSD_TEST_SRV, "--root", root_, "--port", std::to_string(port)};
    argv.insert(argv.end(), args_.begin(), args_.end());
    return srv_.start(argv, dir_ / "zvsd_test_srv.log");
}

std::string RemoteVolume::start(const std::string &dir, const std::string &road, const std::vector<std::string> &args)
{
    root_ = dir;
    road_ = road;
    args_ = args;
    srv_port_ = srv_.start_listening([&](int port) { return launch_server(port); });
    if (!srv_port_)
        return "zvsd_test_srv does not listen: " + srv_.log();
    entry_port_ = srv_port_;
    if (road == "zvp")
        return "";
    if (road == "zvps") {
        const std::string socat = find_tool("socat");
        if (socat.empty())
            return "socat is not installed (scripts/deps.sh installs it)";
        const tlstest::cert_files cert = tlstest::make_cert(dir_, "front", false);
        if (cert.cert.empty())
            return "openssl could not make a certificate";
        // Without nodelay and with its default 8 KiB buffer, socat would
        // pass a large frame on in pieces that wait for acknowledgements.
        entry_port_ = front_.start_listening([&](int port) {
            return front_.start({socat, "-b", "262144",
                                 "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,nodelay,cert=" +
                                     cert.cert + ",key=" + cert.key + ",verify=0",
                                 "TCP:127.0.0.1:" + std::to_string(srv_port_) + ",nodelay"},
                                dir_ / "socat.log");
        });
        return entry_port_ ? "" : "the TLS front did not start: " + front_.log();
    }
    proxy_ = std::make_unique<proxy>();
    if (road == "socks5") {
        if (!proxy_->peer.dante(dir_))
            return "dante-server is not installed or did not start";
        proxy_url_ = "socks5://127.0.0.1:" + std::to_string(proxy_->peer.port());
        return "";
    }
    if (road == "http") {
        if (!proxy_->peer.tinyproxy(dir_, srv_port_))
            return "tinyproxy is not installed or did not start";
        proxy_url_ = "http://127.0.0.1:" + std::to_string(proxy_->peer.port());
        return "";
    }
    return "unknown road [" + road + "] (ZV_E2E_VOLUME: local, zvp, zvps, socks5, http)";
}

std::string RemoteVolume::url(const std::string &path, const std::string &query) const
{
    std::string u = std::string(road_ == "zvps" ? "zvps" : "zvp") + "://127.0.0.1:" + std::to_string(entry_port_) + path;
    std::string q = query;
    if (!proxy_url_.empty())
        q += std::string(q.empty() ? "" : "&") + "proxy_url=" + percent_encoded(proxy_url_);
    return q.empty() ? u : u + "?" + q;
}

void RemoteVolume::kill_server(int sig)
{
    if (srv_.pid() > 0)
        kill(srv_.pid(), sig);
    // Reaped (and the group ended) in every case.
    srv_.stop();
}

std::string RemoteVolume::restart_server()
{
    srv_.stop();
    if (!launch_server(srv_port_))
        return "zvsd_test_srv could not be started";
    return srv_.wait_listen(srv_port_) ? "" : "zvsd_test_srv does not listen: " + srv_.log();
}

bool RemoteVolume::server_alive()
{
    return srv_.alive();
}

void RemoteVolume::stop()
{
    proxy_.reset();
    front_.stop();
    srv_.stop();
}

std::string RemoteVolume::log() const
{
    return srv_.log() + front_.log() + (proxy_ ? proxy_->peer.log() : std::string());
}

} // namespace e2e
