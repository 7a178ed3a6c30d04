// The network record output of a log handle: binary log records sent as UDP
// "bsv" packets to the collector of a "udp" or "udps" URL (default port 514;
// "udps" scrambles every packet of the process).
//
// Opening registers the output as the record sink's network consumer and
// starts the short-lived thread "bsvnet", which resolves the host and opens
// the socket. Until then the first packet is kept and sent once the socket
// exists; later ones are dropped. The thread shares the output's socket and
// buffer through a link that the output severs when it closes, so the thread
// never touches a closed output and closing never waits for a name lookup.
// A fork while "bsvnet" runs (the daemon start) leaves the thread behind:
// the child's first packet starts the connection again.
#pragma once

#include <stdint.h>

struct log_bsv_link;

struct log_bsv_t {
    char url[8192];
    char host[8192];
    int32_t port;          // default 514
    int32_t sock;          // UDP socket (descriptor + 1), 0 when none
    uint32_t buffered_len; // the packet kept while connecting, 0 = none
    int32_t buffered_level;
    int32_t connecting;    // 1 while "bsvnet" runs
    char buffer[8192];
    log_bsv_link *link;    // guards sock, buffer and connecting; NULL while closed
};

void log_bsv_init(log_bsv_t *st);
// 0, or -1 when the URL names no host or no record layer is installed.
int log_bsv_udp_open(log_bsv_t *st, const char *url);
// The record sink's network consumer (ctx: the output).
void log_bsv_record_cb(int level, const void *pkt, int len, void *ctx);
// Removes the consumer, severs the link to a running "bsvnet", closes the
// socket and empties the URL; 0.
int log_bsv_close(log_bsv_t *st);
const char *log_bsv_get_url(const log_bsv_t *st);

// Test seam: how "bsvnet" opens its socket (default os_udp_open; NULL
// restores it). Returns a socket as descriptor + 1, or 0.
typedef int (*log_bsv_opener)(const char *host, int port);
void log_bsv_set_opener(log_bsv_opener fn);
