// The syslog output of a log handle: each line as a syslog frame
// "<%d>%.15s %.32s %.64s%s: %.800s" (priority, time, host name, tag,
// "[pid]", line) over UDP or TCP to the server of a URL ("tcp://host:port"
// gives TCP, any other scheme UDP; without a port the services "syslog" and
// "syslog-conn" name it). Runs inside the handle's lock.
//
// The output never holds up the caller for long: sockets are non-blocking, a
// connection attempt waits at most LOG_SYSLOG_CONNECT_MS, after a failed one
// no attempt is made for LOG_SYSLOG_RETRY_MS (lines meanwhile are lost), and
// a line the server does not take at once is lost. A datagram frame ends with
// a NUL byte; a TCP frame ends with exactly one "\n" and no NUL, the framing
// syslog servers split TCP streams by.
#pragma once

#include <stdint.h>

struct log2_t;

enum {
    LOG_SYSLOG_UDP = 2,
    LOG_SYSLOG_TCP = 4,
    LOG_SYSLOG_FRAME_MAX = 1535, // characters of a frame, without its NUL
    LOG_SYSLOG_CONNECT_MS = 250,
    LOG_SYSLOG_RETRY_MS = 5000,
};

struct log_syslog_t {
    char url[8192];
    char host[8192];
    int32_t port;      // 0: the service's well-known port
    int32_t mode;      // LOG_SYSLOG_UDP or LOG_SYSLOG_TCP
    int32_t sock;      // os_socket (descriptor + 1), 0 when none
    int32_t state;     // 0 off, 1 configured, 2 connected
    log2_t *handle;    // the owning handle (its flags decide the time prefix cut)
    uint64_t retry_ms; // monotonic time before which no connection is attempted
};

// A syslog name and its code; tables end with a NULL name.
struct syslog_code_t {
    const char *name;
    int code;
};
extern const syslog_code_t syslog_facility_names[];
extern const syslog_code_t syslog_priority_names[];

void log_syslog_init(log_syslog_t *st, log2_t *owner);
// Configures the server (state 1; the first line connects). The URL parser's
// result (0 or more), or -1 for a URL without a host.
int log_net_open(log_syslog_t *st, const char *url);
// One line at a level: "user.<priority>", one reconnection when the send
// fails. 0 or more on success (nothing is sent while the output is off),
// negative on failure.
int syslog_write(log_syslog_t *st, int level, const char *tag, const char *line);
// Connects to the configured server; the socket, or -1.
int log_net_connect(log_syslog_t *st);
void log_net_close(log_syslog_t *st);
const char *log_net_get_url(const log_syslog_t *st);

// A socket connected to host at port (NULL: the service of the mode) with
// mode LOG_SYSLOG_UDP and/or LOG_SYSLOG_TCP (UDP tried first); the os_socket
// value, or -1 (reason on standard error).
int syslog_open(const char *host, const char *port, int mode);
void syslog_close(int sock);
// Sends one frame; priority is "facility.priority" or "priority". The
// count sent, 0 when the socket would block (the line is lost), -1 on
// failure (for TCP also after a partial send: the connection is torn).
int syslog_send(log2_t *handle, int sock, const char *priority, const char *tag, const char *line);
// The code of a name of the table (without regard to case) or of a decimal
// number that is one of its codes; -1 otherwise.
int syslog_decode(const char *name, const syslog_code_t *table);
// "panic" (0) ... "debug" (7 and 8); NULL for other levels.
const char *syslog_level_name(int level);

// Clock seam of the retry hold-off (monotonic milliseconds); NULL restores
// the system's.
void log_net_set_clock(uint64_t (*mono_ms)(void));
