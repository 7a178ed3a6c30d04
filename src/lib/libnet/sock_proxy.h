// Connecting through a proxy: the connect to the proxy and the handshakes
// that make an HTTP CONNECT, SOCKS4/4a or SOCKS5 proxy connect on to the
// target; afterwards the socket carries the connection's bytes unchanged.
// Every reply is read within fixed bounds and the connection's read time-out;
// a malformed or short reply is an error. The CONNECT request is logged with
// its credentials masked.
#pragma once

#include "libnet/proxy_conf.h"
#include "libpal/os/posix/os_socket.h"

struct err_info;
struct net_conn;
struct net_conn_opts;

// Connects to the proxy of opts->proxy and runs its handshake for host:port.
// The connected socket, or 0 (status in err; err may be NULL).
os_socket proxy_tcp_connect(const char *host, int port, net_conn_opts *opts, err_info *err);

// Handshakes on a connected proxy socket; 0 or -1 (status in err).
int proxy_http_init(net_conn *nc, const char *host, int port, const proxy_conf *pc, err_info *err);
int proxy_sock4_init(net_conn *nc, const char *host, int port, const proxy_conf *pc, err_info *err);
int proxy_sock5_init(net_conn *nc, const char *host, int port, const proxy_conf *pc, err_info *err);

// The reply readers of the handshakes, each reading from nc only what its
// reply holds and never more than its fixed bound; 0 or -1 (status in err).
// HTTP: the 12-byte status prefix, then the rest of the header up to the
// empty line (at most PROXY_HTTP_HEADER_MAX bytes). A refusal is recorded
// with the proxy's status line ("proxy refused: HTTP/1.1 403 Forbidden",
// read up to PROXY_STATUS_LINE_MAX bytes), a 407 or 401 (credentials
// missing or refused) as "proxy user or pwd error", a reply that is no HTTP
// as "proxy read return error".
#define PROXY_HTTP_HEADER_MAX 16384
#define PROXY_STATUS_LINE_MAX 256
int proxy_http_read_reply(net_conn *nc, err_info *err);
// SOCKS4: the 8-byte reply.
int proxy_sock4_read_reply(net_conn *nc, err_info *err);
// SOCKS5: the method choice (2 bytes) against the methods offered (with_user:
// 0 and 2, else 0 alone); the chosen method into *method.
int proxy_sock5_read_method(net_conn *nc, int with_user, int *method, err_info *err);
// SOCKS5: the user/password sub-negotiation's 2-byte answer.
int proxy_sock5_read_auth(net_conn *nc, err_info *err);
// SOCKS5: the CONNECT reply with its bound address.
int proxy_sock5_read_connect(net_conn *nc, err_info *err);
