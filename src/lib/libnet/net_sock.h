// The connection handle: every byte stream of the system behind one
// `net_conn` and one set of calls (open from a URL, read, write, read a line,
// close). The transport is chosen by the handle's type: TCP sockets (plain or
// TLS, directly or through a proxy), standard input/output, the two ends of a
// named pipe, a serial line, and an in-memory loopback buffer.
//
// A net_conn is embedded in its owner and zeroed by it; this layer never
// allocates one. One thread uses a handle at a time. Reads and writes have
// three outcomes: a count (short, or 0, when the time-out passed first), -1
// on a transport error or a cancellation (errno then holds
// NET_ERRNO_CANCELLED), and, for a peer that closed, the count so far with the
// disconnected flag set; every later socket read or write then fails at once
// until net_close or net_reset. No heap memory is used on the read and write
// paths.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "libnet/proxy_conf.h"
#include "libpal/comm/err_info.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/os/posix/os_socket.h"

// errno after a cancelled read or write: not an errno but the status
// "cancelled", which the reader's error record takes as it is.
#define NET_ERRNO_CANCELLED VERR_CANCELLED

// Transport types (net_conn.type).
enum {
    NET_SOCK_TYPE = 0,      // TCP socket (plain or TLS)
    NET_SOCK2_TYPE = 1,     // the same
    NET_STDIO_TYPE = 2,     // standard input / output
    NET_PIPE_SRV_TYPE = 3,  // named-pipe server end (os_name_pipe *)
    NET_PIPE_CLI_TYPE = 4,  // named-pipe client end (os_name_pipe_cli *)
    NET_SERIAL_TYPE = 5,    // serial line (descriptor)
    NET_MEM_TYPE = 6,       // memory loopback (net_mem *)
};

// Default time-outs, seconds (URL query items "connect_timeout",
// "read_timeout", "write_timeout"; outside 1..600 the default applies).
enum {
    NET_CONNECT_TIMEOUT_DEF = 6,
    NET_READ_TIMEOUT_DEF = 15,
    NET_WRITE_TIMEOUT_DEF = 8,
    NET_TIMEOUT_MAX = 600,
};

#define NET_PRINTF_SIZE 8192

// The owner's cancel hook: a set flag, or func(arg, time-out ms) returning
// non-zero, cancels the wait that polls it (the connect loop and socket
// reads; socket writes poll only the handle's abort word).
struct net_abort_hook {
    int32_t flag;
    int (*func)(void *arg, int timeout_ms);
    void *arg;
};

struct net_conn;
typedef ssize_t (*net_read_proc)(net_conn *nc, void *buf, size_t len);
typedef ssize_t (*net_write_proc)(net_conn *nc, const void *buf, size_t len);

struct net_conn {
    int32_t type;             // NET_*_TYPE; any other value: read, write and close fail
    uintptr_t handle;         // os_socket, pipe record, serial descriptor or net_mem *
    void *ssl;                // TLS session, NULL for a plain socket
    int32_t read_timeout;     // ms; bounds socket/TLS reads, pipe and serial reads
    uint8_t disconnected;     // the peer closed the stream
    int32_t abort;            // non-zero cancels a waiting socket read or write
    net_abort_hook *abort_hook;
    net_read_proc ssl_read;   // set by a successful TLS handshake
    net_write_proc ssl_write;
    // Behind the fields above, whose order is the handle's known layout.
    int32_t write_timeout;    // ms; bounds socket/TLS writes (0: the read time-out)
    uint8_t ack_owed;         // bytes came in since the last write: their acknowledgement may be delayed
};

// Connect options (net_open3, sock_tcp_connect).
struct net_conn_opts {
    int32_t connect_timeout;  // ms
    int32_t buf_size;         // socket buffer sizes; 0 keeps the system's
    int32_t block_connect;    // one blocking connect call instead of the sliced loop
    proxy_conf proxy;         // type 0: no proxy
    net_abort_hook *abort_hook;
};

// Memory loopback object (type 6): what is written is read back; a write
// after a read starts a fresh message.
struct net_mem {
    mem_buf buf;       // grows in 4096-byte steps
    size_t rpos;       // read position
    size_t wcount;     // bytes written since the last read
};

// ---- Opening and closing ---------------------------------------------------------

// Opens a socket stream ("tcp", "tcps", "http", "https", "zvp", "zvps";
// through a proxy of the query items "proxy"/"proxy_url" or of "http_proxy")
// or a memory loopback ("net://mem") from a URL. opts NULL: options from the
// query ("connect_timeout") and the handle's abort hook. The read and write
// time-outs are taken from the query only when the handle's are 0. 0, or -1
// with the reason in err, which must not be NULL.
int net_open3(net_conn *nc, const char *url, net_conn_opts *opts, err_info *err);
// The proxy a connection named by the URL goes through: its query items
// "proxy_url" and "proxy" (a value longer than PROXY_NAME_SIZE - 1 is
// refused rather than dropped: dropping it would connect around the proxy),
// else the environment's "http_proxy" (conf_proxy_get). 0 with pc filled, 1
// when no proxy applies (pc untouched), -1 with the reason in err.
int net_url_proxy(const char *url, proxy_conf *pc, err_info *err);
// net_open3 on a copy of the URL whose "connect_timeout" is set to
// connect_timeout_ms / 1000, without options and error record.
int net_open(net_conn *nc, const char *url, int connect_timeout_ms);
// Clears the abort word and the disconnected flag, then releases the
// transport (TLS session, socket, memory object); the type and time-outs
// stay so that the owner can open again. 0, or -1 for types 5 and unknown.
int net_close(net_conn *nc);
// Clears the disconnected flag and the abort word.
void net_reset(net_conn *nc);

// Records that the network URL names no host: a named session written
// behind a scheme ("zvp:///name/"), or a URL that lacks its host.
void net_url_no_host(const char *url, err_info *err);
// "host:port" for messages ("[host]:port" for an IPv6 address), cut to size.
void net_host_port(const char *host, int port, char *out, size_t size);

// ---- Reading and writing ----------------------------------------------------------

ssize_t net_read(net_conn *nc, void *buf, size_t len);
// Length 0 answers 0 at once.
ssize_t net_write(net_conn *nc, const void *buf, size_t len);
// One byte: its value 0..255 with *got 1; 0 with *got 0 when nothing came in
// time; -1 on error.
int net_getc(net_conn *nc, int *got);
// Writes one zero byte; the write's result.
int net_put_nul(net_conn *nc);
// The first byte with the read time-out (0 when nothing came), the remaining
// len - 1 bytes with timeout2_ms; 1 + the second count, or the second read's
// negative result.
ssize_t net_read_first(net_conn *nc, void *buf, size_t len, int timeout2_ms);
// One line (up to '\n' or a NUL byte) into buf of size bytes: its length
// with every CR taken out; 0 when nothing came in time; 1 with an empty
// buffer for an empty line; -1 on error or when the line does not fit (the
// rest of the line is read and dropped, within the read time-out). A
// pipe-server end first waits for its client.
int net_gets(net_conn *nc, char *buf, size_t size);
// The same for NUL-terminated texts (a newline is stored); 0 on a pipe
// server end without a client.
int net_gets0(net_conn *nc, char *buf, size_t size);
// Formats into NET_PRINTF_SIZE bytes and writes the text; the write's result.
int net_printf(net_conn *nc, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- Transports (dispatched by net_read / net_write) ------------------------------------

ssize_t net_sock_read(net_conn *nc, void *buf, size_t len);
ssize_t net_sock_write(net_conn *nc, const void *buf, size_t len);
ssize_t net_stdio_read(net_conn *nc, void *buf, size_t len);
ssize_t net_stdio_write(net_conn *nc, const void *buf, size_t len);
ssize_t npipe_read(net_conn *nc, void *buf, size_t len);
ssize_t npipe_write(net_conn *nc, const void *buf, size_t len);
ssize_t net_mem_read(net_conn *nc, void *buf, size_t len);
ssize_t net_mem_write(net_conn *nc, const void *buf, size_t len);

// ---- TLS procs ---------------------------------------------------------------------

void net_set_ssl_procs(net_conn *nc, net_read_proc rd, net_write_proc wr);
// Stand-ins for handles without their own procs.
void net_set_ssl_global_procs(net_read_proc rd, net_write_proc wr);
// The handle's proc, else the global one; neither set stops the process.
ssize_t net_ssl_read_proc(net_conn *nc, void *buf, size_t len);
ssize_t net_ssl_write_proc(net_conn *nc, const void *buf, size_t len);

// ---- Layer ---------------------------------------------------------------------------

// Creates the client TLS configuration; 0.
int libnet_init(void);
// Frees it and stops the socket event service; 0.
int libnet_exit(void);

// Round-trip probe: three timed calls of fn(arg) 100 ms apart; the transfer
// block size for the mean (below 2 ms: 2 MiB; above 100 ms: 16 KiB; else
// 64 KiB), stored through mean_ms when given; -1 when a call failed.
int net_measure_rtt(int (*fn)(void *arg), void *arg, double *mean_ms);
// The probe's clock and sleep (monotonic microseconds, a sleep in ms); NULL
// restores the platform's. For tests.
void net_measure_rtt_set_clock(uint64_t (*now_us)(void), void (*sleep_ms)(uint32_t ms));
