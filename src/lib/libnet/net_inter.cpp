// The layer's set-up, the TLS proc indirection and the round-trip probe.
#include <stdint.h>

#include "libnet/net_sock.h"
#include "libnet/sock_event.h"
#include "libpal/basic/pl_time.h"
#include "libpal/os/os_assert.h"
#include "libssl/polarssl.h"

#define LOG_TAG "net"
#define LOG_SRC "src/lib/libnet/net_inter"

static net_read_proc g_ssl_read_proc;
static net_write_proc g_ssl_write_proc;

void net_set_ssl_procs(net_conn *nc, net_read_proc rd, net_write_proc wr)
{
    nc->ssl_read = rd;
    nc->ssl_write = wr;
}

void net_set_ssl_global_procs(net_read_proc rd, net_write_proc wr)
{
    g_ssl_read_proc = rd;
    g_ssl_write_proc = wr;
}

ssize_t net_ssl_read_proc(net_conn *nc, void *buf, size_t len)
{
    if (nc->ssl_read)
        return nc->ssl_read(nc, buf, len);
    PL_CHECK_FATAL_TXT(g_ssl_read_proc != NULL, "g_ssl_read_proc!=NULL");
    return g_ssl_read_proc(nc, buf, len);
}

ssize_t net_ssl_write_proc(net_conn *nc, const void *buf, size_t len)
{
    if (nc->ssl_write)
        return nc->ssl_write(nc, buf, len);
    PL_CHECK_FATAL_TXT(g_ssl_write_proc != NULL, "g_ssl_write_proc!=NULL");
    return g_ssl_write_proc(nc, buf, len);
}

int libnet_init(void)
{
    libssl_init();
    return 0;
}

int libnet_exit(void)
{
    libssl_exit();
    sock_env_exit();
    return 0;
}

// ---- round-trip probe ----------------------------------------------------------------

static uint64_t (*g_rtt_now_us)(void) = os_mono_us;
static void (*g_rtt_sleep_ms)(uint32_t) = os_sleep_ms;

void net_measure_rtt_set_clock(uint64_t (*now_us)(void), void (*sleep_ms)(uint32_t ms))
{
    g_rtt_now_us = now_us ? now_us : os_mono_us;
    g_rtt_sleep_ms = sleep_ms ? sleep_ms : os_sleep_ms;
}

int net_measure_rtt(int (*fn)(void *arg), void *arg, double *mean_ms)
{
    PL_CHECK(fn != NULL, -1);
    const int calls = 3;
    double sum = 0.0;
    for (int i = 0; i < calls; i++) {
        if (i)
            g_rtt_sleep_ms(100);
        const uint64_t t0 = g_rtt_now_us();
        if (fn(arg) < 0)
            return -1;
        sum += static_cast<double>(g_rtt_now_us() - t0) / 1000.0;
    }
    const double mean = sum / calls;
    if (mean < 0.0)
        return -1;
    if (mean_ms)
        *mean_ms = mean;
    if (mean < 2.0)
        return 2097152;
    if (mean > 100.0)
        return 16384;
    return 65536;
}
