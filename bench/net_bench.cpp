// Connection throughput: 1 GiB (or ZV_BENCH_MB) moved over loopback TCP
// through net_conn on both ends (net_write -> net_read), over TLS through
// net_conn (the client opens "tcps", an in-process server side reads), and
// as a plain socket copy (blocking send, recv with MSG_WAITALL) in the same run, in 256 KiB
// calls. Each figure is the best of ZV_BENCH_RUNS (default 3) runs, the
// plain copy and the net_conn TCP path measured alternately. The exit status
// is 1 when the TCP path is more than 10% slower than the plain copy.
//
//   net_bench CERT.pem KEY.pem
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libnet/net_sock.h"
#include "libpal/comm/err_info.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libssl/polarssl.h"

namespace {

constexpr size_t CALL = 256 << 10;
using clk = std::chrono::steady_clock;

struct listener {
    int fd = -1;
    int port = 0;
    listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, (sockaddr *)&a, &len) != 0) {
            perror("listen");
            exit(2);
        }
        port = ntohs(a.sin_port);
    }
    ~listener() { close(fd); }
    int take() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

double mb_per_s(size_t bytes, clk::duration d)
{
    return (double)bytes / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

// The same bytes sent again and again.
std::vector<char> payload()
{
    std::vector<char> v(CALL);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (char)(i * 131 + (i >> 9));
    return v;
}

double plain_copy(size_t total, const std::vector<char> &data)
{
    listener l;
    std::thread writer([&] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)l.port);
        if (connect(fd, (sockaddr *)&a, sizeof a) != 0)
            exit(2);
        for (size_t sent = 0; sent < total;) {
            ssize_t n = send(fd, data.data() + (sent % CALL), std::min(CALL - sent % CALL, total - sent), 0);
            if (n <= 0)
                exit(2);
            sent += (size_t)n;
        }
        close(fd);
    });
    int fd = l.take();
    std::vector<char> buf(CALL);
    const auto t0 = clk::now();
    size_t got = 0;
    while (got < total) {
        // Whole calls, as net_read gives them.
        ssize_t n = recv(fd, buf.data(), std::min(buf.size(), total - got), MSG_WAITALL);
        if (n <= 0)
            exit(2);
        got += (size_t)n;
    }
    const auto t1 = clk::now();
    writer.join();
    close(fd);
    return mb_per_s(total, t1 - t0);
}

// Reads total bytes through a handle in CALL-sized calls; false on a short read.
bool read_all(net_conn *nc, size_t total, std::vector<char> &buf)
{
    for (size_t got = 0; got < total;) {
        const size_t want = std::min(CALL, total - got);
        if (net_read(nc, buf.data(), want) != (ssize_t)want)
            return false;
        got += want;
    }
    return true;
}

bool write_all(net_conn *nc, size_t total, const std::vector<char> &data)
{
    for (size_t sent = 0; sent < total;) {
        const size_t n = std::min(CALL, total - sent);
        if (net_write(nc, data.data(), n) != (ssize_t)n)
            return false;
        sent += n;
    }
    return true;
}

// The accepted end as a net_conn (non-blocking, as the layer's own sockets).
void wrap(net_conn *nc, int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    memset(nc, 0, sizeof *nc);
    nc->type = NET_SOCK_TYPE;
    nc->handle = (uintptr_t)fd + 1;
    nc->read_timeout = 60000;
    nc->write_timeout = 60000;
}

double through_net_conn(size_t total, const std::vector<char> &data, ssl_conf *srv_conf)
{
    listener l;
    const bool tls = srv_conf != nullptr;
    bool ok = true;
    std::thread writer([&] {
        net_conn nc = {};
        err_info e = {};
        const std::string url = std::string(tls ? "tcps" : "tcp") + "://127.0.0.1:" + std::to_string(l.port) +
                                "/?read_timeout=60&write_timeout=60";
        if (net_open3(&nc, url.c_str(), nullptr, &e) != 0) {
            fprintf(stderr, "net_open3: %s\n", err_msg(&e));
            exit(2);
        }
        ok = write_all(&nc, total, data) && ok;
        net_close(&nc);
    });
    net_conn nc;
    wrap(&nc, l.take());
    if (tls && !(nc.ssl = ssl_srv_new(srv_conf, &nc))) {
        fprintf(stderr, "TLS accept failed\n");
        exit(2);
    }
    std::vector<char> buf(CALL);
    const auto t0 = clk::now();
    ok = read_all(&nc, total, buf) && ok;
    const auto t1 = clk::now();
    writer.join();
    net_close(&nc);
    if (!ok) {
        fprintf(stderr, "short transfer\n");
        exit(2);
    }
    return mb_per_s(total, t1 - t0);
}

int env_int(const char *name, int def)
{
    const char *v = getenv(name);
    return v && *v ? atoi(v) : def;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: net_bench CERT.pem KEY.pem\n");
        return 2;
    }
    pl_init();
    log2_set_level(nullptr, L_WARN);
    const size_t total = (size_t)env_int("ZV_BENCH_MB", 1024) << 20;
    const int runs = std::max(1, env_int("ZV_BENCH_RUNS", 3));
    ssl_conf *srv = ssl_srv_conf_new(argv[1], argv[2]);
    if (!srv) {
        fprintf(stderr, "cannot load %s / %s\n", argv[1], argv[2]);
        return 2;
    }
    const std::vector<char> data = payload();
    double plain = 0, tcp = 0, tls = 0;
    for (int i = 0; i < runs; i++) {
        plain = std::max(plain, plain_copy(total, data));
        tcp = std::max(tcp, through_net_conn(total, data, nullptr));
    }
    for (int i = 0; i < runs; i++)
        tls = std::max(tls, through_net_conn(total, data, srv));
    ssl_srv_conf_free(srv);
    const double mib = (double)total / (1024.0 * 1024.0);
    printf("%.0f MiB in %zu KiB calls, best of %d runs\n", mib, CALL >> 10, runs);
    printf("  plain socket copy        %8.1f MB/s\n", plain);
    printf("  net_conn TCP             %8.1f MB/s  (%.1f%% of plain)\n", tcp, 100.0 * tcp / plain);
    printf("  net_conn TLS 1.2         %8.1f MB/s  (%.1f%% of plain)\n", tls, 100.0 * tls / plain);
    return tcp >= 0.9 * plain ? 0 : 1;
}
