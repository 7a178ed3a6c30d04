#include "liblog/logbsv.h"

#include <string.h>
#include <strings.h>

#include <atomic>

#include "liblog/liblog.h"
#include "libpal/basic/pl_mutex.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_env.h"
#include "libpal/os/os_thread.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"

#define LOG_TAG "bsv"
#define LOG_SRC "src/lib/liblog/logbsv"

enum { LOG_BSV_PORT = 514 };

// Shared by an open output and its "bsvnet" thread; freed by the last of
// the two to let go.
struct log_bsv_link {
    pl_mutex mutex;
    std::atomic<int> refs;
    log_bsv_t *st; // NULL once the output has closed
    char *host;
    int port;
};

static std::atomic<log_bsv_opener> g_opener{nullptr};

void log_bsv_set_opener(log_bsv_opener fn)
{
    g_opener.store(fn);
}

static void link_release(log_bsv_link *l)
{
    if (l->refs.fetch_sub(1) != 1)
        return;
    mutex_destroy(&l->mutex);
    os_free(l->host);
    os_free(l);
}

static int32_t log_bsv_thread(void *arg)
{
    auto *l = static_cast<log_bsv_link *>(arg);
    log_bsv_opener open = g_opener.load();
    int sock = open ? open(l->host, l->port) : os_udp_open(l->host, l->port);
    mutex_lock(&l->mutex);
    if (log_bsv_t *st = l->st) {
        st->sock = sock;
        if (sock > 0 && st->buffered_len)
            os_udp_send(sock, st->buffer, st->buffered_len);
        st->buffered_len = 0;
        st->connecting = 0;
    } else if (sock > 0) {
        os_udp_close(sock);
    }
    mutex_unlock(&l->mutex);
    link_release(l);
    return 0;
}

void log_bsv_init(log_bsv_t *st)
{
    memset(st, 0, sizeof *st);
    st->port = LOG_BSV_PORT;
}

int log_bsv_udp_open(log_bsv_t *st, const char *url)
{
    const log2_record_ops *ops = log2_get_record_ops();
    log_bsv_close(st);
    if (!url || !ops || !ops->set_net_cb)
        return -1;
    str_url u;
    char store[URL_STORE_SIZE];
    url_parser(&u, store, url);
    if (!u.host || !u.host[0]) {
        LOGD("url_parser%s failed\n", url);
        return -1;
    }
    st->port = u.port ? (int32_t)u.port : (int32_t)LOG_BSV_PORT;
    str_safecopy_trunc(st->host, sizeof st->host, u.host);
    if (strcasecmp(u.protocol, "udps") == 0 && ops->set_scramble)
        ops->set_scramble(1);

    auto *l = static_cast<log_bsv_link *>(os_zalloc(sizeof(log_bsv_link)));
    if (!l || !(l->host = os_strdup(st->host))) {
        os_free(l);
        return -1;
    }
    mutex_init(&l->mutex);
    l->refs.store(2); // the output and the thread
    l->st = st;
    l->port = st->port;
    st->link = l;
    st->connecting = 1;
    ops->set_net_cb(log_bsv_record_cb, st);
    str_safecopy_trunc(st->url, sizeof st->url, url);

    os_thread *t = os_thread_init("bsvnet", log_bsv_thread, l, 0);
    if (!t) {
        // No connection will come: packets are dropped from now on.
        mutex_lock(&l->mutex);
        st->connecting = 0;
        mutex_unlock(&l->mutex);
        link_release(l);
        return 0;
    }
    os_thread_exit(t); // the thread frees its handle when it ends
    return 0;
}

void log_bsv_record_cb(int level, const void *pkt, int len, void *ctx)
{
    auto *st = static_cast<log_bsv_t *>(ctx);
    if (!st || !pkt || len <= 0 || !st->link)
        return;
    mutex_lock(&st->link->mutex);
    if (st->connecting) {
        if (!st->buffered_len) {
            uint32_t n = (uint32_t)len < sizeof st->buffer ? (uint32_t)len : sizeof st->buffer;
            memcpy(st->buffer, pkt, n);
            st->buffered_len = n;
            st->buffered_level = level;
        }
    } else if (st->sock > 0) {
        os_udp_send(st->sock, pkt, (size_t)len);
    }
    mutex_unlock(&st->link->mutex);
}

int log_bsv_close(log_bsv_t *st)
{
    // Unregistered in every case: after a failed connect the consumer would
    // otherwise point into a released handle.
    if (const log2_record_ops *ops = log2_get_record_ops())
        if (ops->set_net_cb)
            ops->set_net_cb(nullptr, st);
    if (log_bsv_link *l = st->link) {
        mutex_lock(&l->mutex);
        l->st = nullptr;
        mutex_unlock(&l->mutex);
        st->link = nullptr;
        link_release(l);
    }
    if (st->sock > 0)
        os_udp_close(st->sock);
    st->sock = 0;
    st->connecting = 0;
    st->buffered_len = 0;
    st->url[0] = '\0';
    return 0;
}

const char *log_bsv_get_url(const log_bsv_t *st)
{
    return st->url;
}
