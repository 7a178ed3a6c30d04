// Client sockets of the connection layer: the TCP connect (direct, or
// through the proxy named in the options), a connected UDP socket, and thin
// calls over the platform's socket layer.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/os_socket.h"

struct err_info;
struct net_conn_opts;

// Connects to host:port, non-blocking in 200 ms slices (status -40 on the
// connect time-out, -14 when the abort hook cancels, -461 when refused), or
// with one blocking call when the options ask for it; through
// opts->proxy when its type is not 0. TCP no-delay is on. The socket, or 0
// with the reason in err (which may be NULL).
os_socket sock_tcp_connect(const char *host, int port, net_conn_opts *opts, err_info *err);
// A UDP socket connected to host:port; the socket, or 0.
os_socket sock_udp_open(const char *host, int port, err_info *err);

// how: 0 receive, 1 send, other both; 0 or -1.
int sock_shutdown(os_socket sock, int how);
// Shuts down both directions and closes; 0.
int sock_close(os_socket sock);
ssize_t sock_send(os_socket sock, const void *data, size_t len);
ssize_t sock_recv(os_socket sock, void *data, size_t len);
ssize_t sock_usend(os_socket sock, const os_ipaddr *to, const void *data, size_t len);
ssize_t sock_urecv(os_socket sock, os_ipaddr *from, void *data, size_t len);
