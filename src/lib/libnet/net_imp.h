// Pieces shared by the sources of the connection layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct net_conn;
struct net_abort_hook;

// The handle's write time-out: its own, else the read time-out.
int32_t net_write_timeout(const net_conn *nc);

// Time-out seconds of a URL query item: the value, or def with a warning
// when it lies outside 1..600; in ms.
int32_t net_query_timeout_ms(const char *url, const char *key, int def);

// True when the hook cancels a wait: its flag is set, or its function
// (argument, time-out) answers non-zero. A NULL hook never cancels.
bool net_hook_fired(net_abort_hook *h, int timeout_ms);
