// The network record output of a log handle: binary log records sent as UDP
// packets to the collector of a URL.
#pragma once

#include <stdint.h>

struct log_bsv_t {
    char url[8192];
    char host[8192];
    int32_t port;         // default 514
    int32_t sock;         // 0 when none
    uint32_t buffered_len;
    int32_t buffered_level;
    void *thread;         // the connecting thread while it runs
    char buffer[8192];
};

void log_bsv_init(log_bsv_t *st);
// 0, or -1 when the URL cannot be used.
int log_bsv_udp_open(log_bsv_t *st, const char *url);
int log_bsv_close(log_bsv_t *st);
const char *log_bsv_get_url(const log_bsv_t *st);
