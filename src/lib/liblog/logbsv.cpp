#include "liblog/logbsv.h"

#include <pthread.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <mutex>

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
    // Set in the child of a fork while the output was connecting: the
    // thread stayed behind in the parent, so the child connects anew.
    int orphaned;
    log_bsv_link *prev, *next; // the live links, for the fork handlers
};

static std::atomic<log_bsv_opener> g_opener{nullptr};

// A fork (the daemon start) copies only the forking thread. The handlers
// keep every link's lock out of the fork and mark the connections whose
// thread did not come along; g_links_lock comes before any link's lock.
static std::mutex g_links_lock;
static log_bsv_link *g_links;

static void fork_prepare(void)
{
    g_links_lock.lock();
    for (log_bsv_link *l = g_links; l; l = l->next)
        mutex_lock(&l->mutex);
}

static void fork_parent(void)
{
    for (log_bsv_link *l = g_links; l; l = l->next)
        mutex_unlock(&l->mutex);
    g_links_lock.unlock();
}

static void fork_child(void)
{
    for (log_bsv_link *l = g_links; l; l = l->next) {
        if (l->st && l->st->connecting)
            l->orphaned = 1;
        mutex_unlock(&l->mutex);
    }
    g_links_lock.unlock();
}

static void links_add(log_bsv_link *l)
{
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(fork_prepare, fork_parent, fork_child); });
    std::lock_guard<std::mutex> lk(g_links_lock);
    l->next = g_links;
    if (g_links)
        g_links->prev = l;
    g_links = l;
}

static void links_remove(log_bsv_link *l)
{
    std::lock_guard<std::mutex> lk(g_links_lock);
    if (l->prev)
        l->prev->next = l->next;
    else if (g_links == l)
        g_links = l->next;
    if (l->next)
        l->next->prev = l->prev;
    l->prev = l->next = nullptr;
}

void log_bsv_set_opener(log_bsv_opener fn)
{
    g_opener.store(fn);
}

static void link_release(log_bsv_link *l)
{
    if (l->refs.fetch_sub(1) != 1)
        return;
    links_remove(l);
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

// Starts "bsvnet" for the output's host and port with a new link; the
// output keeps a packet buffered meanwhile. False when memory fails.
static bool start_connect(log_bsv_t *st)
{
    auto *l = static_cast<log_bsv_link *>(os_zalloc(sizeof(log_bsv_link)));
    if (!l || !(l->host = os_strdup(st->host))) {
        os_free(l);
        return false;
    }
    mutex_init(&l->mutex);
    l->refs.store(2); // the output and the thread
    l->st = st;
    l->port = st->port;
    links_add(l);
    st->link = l;
    st->connecting = 1;
    os_thread *t = os_thread_init("bsvnet", log_bsv_thread, l, 0);
    if (!t) {
        // No connection will come: packets are dropped from now on.
        mutex_lock(&l->mutex);
        st->connecting = 0;
        st->buffered_len = 0;
        mutex_unlock(&l->mutex);
        link_release(l);
        return true;
    }
    os_thread_exit(t); // the thread frees its handle when it ends
    return true;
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

    if (!start_connect(st))
        return -1;
    ops->set_net_cb(log_bsv_record_cb, st);
    str_safecopy_trunc(st->url, sizeof st->url, url);
    return 0;
}

void log_bsv_record_cb(int level, const void *pkt, int len, void *ctx)
{
    auto *st = static_cast<log_bsv_t *>(ctx);
    if (!st || !pkt || len <= 0 || !st->link)
        return;
    if (st->link->orphaned) {
        // The thread that was connecting stayed in the parent of a fork; its
        // reference to the old link is never given back.
        log_bsv_link *old = st->link;
        mutex_lock(&old->mutex);
        old->st = nullptr;
        mutex_unlock(&old->mutex);
        st->link = nullptr;
        link_release(old);
        if (!start_connect(st))
            st->connecting = 0;
        if (!st->link)
            return;
    }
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
