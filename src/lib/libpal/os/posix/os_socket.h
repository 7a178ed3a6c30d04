// BSD sockets behind the os_socket handle (descriptor + 1, 0 = none):
// creation from a portable type code and family, connect, bind, listen,
// accept, send and receive (stream, datagram, scatter/gather), numbered
// socket controls, a wait on one socket, the conversions between os_ipaddr
// and the kernel's addresses, and name resolution.
//
// Sockets are made non-blocking and close-on-exec. Send and receive never
// report a would-block as an error: they answer 0.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include "libpal/network/ipaddr.h"

typedef unsigned os_socket;

// Type codes: kind in the high byte, protocol in the low byte.
enum {
    OS_SOCK_STREAM = 0x100,
    OS_SOCK_DGRAM = 0x200,
    OS_SOCK_RAW = 0x300,
    OS_SOCK_PROTO_TCP = 1,
    OS_SOCK_PROTO_UDP = 2,
    OS_SOCK_PROTO_ICMP = 3,
    OS_SOCK_TCP = OS_SOCK_STREAM | OS_SOCK_PROTO_TCP,
    OS_SOCK_UDP = OS_SOCK_DGRAM | OS_SOCK_PROTO_UDP,
};

// Wait events.
enum {
    OS_SOCK_EV_READ = 1,
    OS_SOCK_EV_WRITE = 2,
};

// Controls of os_socket_ctrl: sets take an integer, gets a pointer.
enum {
    OS_SOCK_CTRL_SET_BLOCK = 0,       // arg != 0: blocking
    OS_SOCK_CTRL_GET_BLOCK = 1,       // uint8_t *: 1 blocking
    OS_SOCK_CTRL_SET_RCVBUF = 2,
    OS_SOCK_CTRL_GET_RCVBUF = 3,      // int *
    OS_SOCK_CTRL_SET_SNDBUF = 4,
    OS_SOCK_CTRL_GET_SNDBUF = 5,      // int *
    OS_SOCK_CTRL_SET_NODELAY = 6,
    OS_SOCK_CTRL_GET_NODELAY = 7,     // uint8_t *
    OS_SOCK_CTRL_SET_KEEPINTVL = 8,
    OS_SOCK_CTRL_SET_KEEPALIVE = 9,
    OS_SOCK_CTRL_SET_OPT_4000 = 10,   // socket-level option 0x4000, passed through
    OS_SOCK_CTRL_SET_KEEPIDLE = 11,
    OS_SOCK_CTRL_SET_KEEPCNT = 12,
    OS_SOCK_CTRL_MCAST_JOIN = 13,     // const char *: dotted group address
};

// Address lengths of os_sockaddr_save / os_sockaddr_load.
enum {
    OS_SOCKADDR_IPV4_LEN = 16,
    OS_SOCKADDR_IPV6_LEN = 28,
    OS_SOCKADDR_UNIX_LEN = 110,
};

// 1; SIGPIPE ignored process-wide so that writes to a closed peer fail.
int os_socket_init_env(void);
void os_socket_exit_env(void);

os_socket os_socket_init(unsigned type, int family);
// Two connected non-blocking unix-domain sockets; 1, or 0.
int os_socket_pair(unsigned type, os_socket pair[2]);
int os_socket_ctrl(os_socket sock, unsigned long code, uintptr_t arg);
// 1 connected, 0 in progress (wait for writability), -1 failed.
int os_socket_connect(os_socket sock, const os_ipaddr *addr);
int os_socket_reuse_addr_port(os_socket sock);
int os_socket_bind(os_socket sock, const os_ipaddr *addr);
int os_socket_listen(os_socket sock, int backlog);
os_socket os_socket_accept(os_socket sock, os_ipaddr *peer);
int os_socket_local(os_socket sock, os_ipaddr *addr);
int os_socket_peer(os_socket sock, os_ipaddr *addr);
// how: 0 receive, 1 send, other both.
int os_socket_kill(os_socket sock, int how);
int os_socket_exit(os_socket sock);

// count, 0 (nothing now; for a receive also: the peer closed), -1.
ssize_t os_socket_recv(os_socket sock, void *data, size_t len);
ssize_t os_socket_send(os_socket sock, const void *data, size_t len);
ssize_t os_socket_urecv(os_socket sock, os_ipaddr *from, void *data, size_t len);
ssize_t os_socket_usend(os_socket sock, const os_ipaddr *to, const void *data, size_t len);
ssize_t os_socket_recvv(os_socket sock, const struct iovec *list, int count);
ssize_t os_socket_sendv(os_socket sock, const struct iovec *list, int count);
ssize_t os_socket_urecvv(os_socket sock, os_ipaddr *from, const struct iovec *list, int count);
ssize_t os_socket_usendv(os_socket sock, const os_ipaddr *to, const struct iovec *list, int count);

// Waits up to timeout_ms (0 polls, negative: no limit) for the events asked
// (OS_SOCK_EV_*). The ready events, 0 (time-out or interrupted), or -1
// (errno ECONNREFUSED for a refused connection). Works on any descriptor
// number.
int os_socket_wait_impl(os_socket sock, int events, int timeout_ms);

// Kernel address -> os_ipaddr; the address length, or 0.
int os_sockaddr_save(os_ipaddr *ipaddr, const struct sockaddr *saddr);
// os_ipaddr -> kernel address in a zeroed storage; the length, or 0.
int os_sockaddr_load(struct sockaddr_storage *saddr, const os_ipaddr *ipaddr);

// Resolves name into addr (the family of addr steers the look-up; a non-zero
// port is passed as the service); 1, or 0.
int os_addrinfo_addr(const char *name, os_ipaddr *addr);
// Reverse look-up; the buffer, or NULL.
char *os_addrinfo_name(const os_ipaddr *addr, char *name, size_t maxn);

// "file:///p" -> "/p"; backslashes become slashes.
char *os_file_url_path(const char *path, char *buf, size_t size);
