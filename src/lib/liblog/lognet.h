// The syslog output of a log handle: each line as a syslog frame over UDP or
// TCP to the server of a URL. Runs inside the handle's lock.
#pragma once

#include <stdint.h>

struct log2_t;

enum {
    LOG_SYSLOG_UDP = 2,
    LOG_SYSLOG_TCP = 4,
};

struct log_syslog_t {
    char url[8192];
    char host[8192];
    int32_t port;   // 0: the service's well-known port
    int32_t mode;   // LOG_SYSLOG_UDP or LOG_SYSLOG_TCP
    int32_t sock;   // descriptor, 0 when none
    int32_t state;  // 0 off, 1 configured, 2 connected
    log2_t *handle; // the owning handle (its flags decide the time prefix cut)
};

void log_syslog_init(log_syslog_t *st, log2_t *owner);
// The URL parser's result (0 or more), or -1.
int log_net_open(log_syslog_t *st, const char *url);
// 0 or more on success, negative on failure.
int syslog_write(log_syslog_t *st, int level, const char *tag, const char *line);
void log_net_close(log_syslog_t *st);
const char *log_net_get_url(const log_syslog_t *st);
