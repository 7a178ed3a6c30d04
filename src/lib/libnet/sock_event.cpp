#include "libnet/sock_event.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "libnet/sock_cli.h"
#include "libpal/basic/pl_time.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_thread.h"
#include "libpal/os/poller.h"

#define LOG_TAG "net"
#define LOG_SRC "src/lib/libnet/sock_event"

namespace {

struct loop_request {
    std::function<void()> fn;
    bool done = false;
};

struct event_env {
    std::mutex mu;               // guards everything below but the poller's sets
    std::condition_variable cv;
    os_poller *poller = nullptr;
    os_thread *thread = nullptr;
    lbuf *events = nullptr;
    std::atomic<bool> stop{false};
    bool running = false;        // the loop thread has started
    pthread_t loop_tid{};
    std::deque<loop_request *> requests;
    sock_env_conf conf{};
};

event_env g_env;

bool on_loop_thread()
{
    return g_env.running && pthread_equal(pthread_self(), g_env.loop_tid);
}

// Runs fn on the loop thread (at once when called there or when no loop
// runs), so that the poller's sets change only between its waits.
void run_on_loop(const std::function<void()> &fn)
{
    std::unique_lock<std::mutex> lk(g_env.mu);
    if (!g_env.running || on_loop_thread()) {
        lk.unlock();
        fn();
        return;
    }
    loop_request req;
    req.fn = fn;
    g_env.requests.push_back(&req);
    os_poller_spak(g_env.poller);
    g_env.cv.wait(lk, [&] { return req.done; });
}

void run_requests()
{
    std::unique_lock<std::mutex> lk(g_env.mu);
    while (!g_env.requests.empty()) {
        loop_request *req = g_env.requests.front();
        g_env.requests.pop_front();
        lk.unlock();
        req->fn();
        lk.lock();
        req->done = true;
        g_env.cv.notify_all();
    }
}

void del_event(sock_event *ev)
{
    os_poller_object obj = {OS_POLLER_OBJECT_FD, ev->sock};
    os_poller_remove(g_env.poller, &obj);
    lbuf_free(g_env.events, ev);
}

int on_event(os_poller *, os_poller_object *, uint32_t events, uintptr_t user)
{
    auto *ev = reinterpret_cast<sock_event *>(user);
    switch (ev->kind) {
    case SOCKET_TYPE_EVENT:
        ev->is_new = 0;
        ev->last_ms = os_mono_ms();
        if (ev->cb(ev->sock, events, ev->arg) < 0)
            del_event(ev);
        break;
    case SOCKET_TYPE_CB:
        ev->cb(ev->sock, 0, ev->arg);
        break;
    default:
        LOGE("invalid type=%d\n", ev->kind);
        break;
    }
    return 0;
}

void expire_idle(const sock_env_conf &conf)
{
    if (!conf.new_timeout_ms && !conf.idle_timeout_ms)
        return;
    const uint64_t now = os_mono_ms();
    lbuf_iter it;
    lbuf_iter_init(g_env.events, &it);
    while (auto *ev = static_cast<sock_event *>(lbuf_iter_next(&it))) {
        const int32_t limit = ev->is_new ? conf.new_timeout_ms : conf.idle_timeout_ms;
        if (limit > 0 && now - ev->last_ms >= static_cast<uint64_t>(limit))
            del_event(ev);
    }
}

int32_t event_loop(void *)
{
    {
        std::lock_guard<std::mutex> lk(g_env.mu);
        g_env.loop_tid = pthread_self();
        g_env.running = true;
    }
    g_env.cv.notify_all();
    while (!g_env.stop.load()) {
        run_requests();
        int r = os_poller_wait(g_env.poller, on_event, 1000);
        if (g_env.stop.load())
            break;
        if (r < 0) {
            ZV_LOG(L_ERR | +L_F_ERRNO, "os_poller_wait error: ");
            os_sleep_ms(10); // a broken poller must not spin the thread
        }
        sock_env_conf conf;
        {
            std::lock_guard<std::mutex> lk(g_env.mu);
            conf = g_env.conf;
        }
        expire_idle(conf);
        if (conf.idle)
            conf.idle(conf.arg);
    }
    // Waiters get their answer; from now on calls run on their own threads.
    run_requests();
    {
        std::lock_guard<std::mutex> lk(g_env.mu);
        g_env.running = false;
    }
    run_requests();
    return 0;
}

} // namespace

int sock_env_init(void)
{
    if (g_env.poller)
        return 0;
    g_env.poller = os_poller_init(0);
    if (!g_env.poller) {
        LOGC("os_poller_init failed\n");
        return -1;
    }
    os_poller_attach(g_env.poller);
    lbuf_conf lc = {};
    lc.name = "events";
    lc.item_size = sizeof(sock_event);
    g_env.events = lbuf_init(&lc);
    if (!g_env.events) {
        LOGC("lbuf_init failed");
        os_poller_exit(g_env.poller);
        g_env.poller = nullptr;
        return -1;
    }
    g_env.stop = false;
    g_env.thread = os_thread_init("listen", event_loop, nullptr, 0);
    if (!g_env.thread) {
        LOGC("os_thread_init failed");
        lbuf_exit(g_env.events);
        g_env.events = nullptr;
        os_poller_exit(g_env.poller);
        g_env.poller = nullptr;
        return -1;
    }
    // The service is up once its thread runs.
    std::unique_lock<std::mutex> lk(g_env.mu);
    g_env.cv.wait_for(lk, std::chrono::seconds(1), [] { return g_env.running; });
    return 0;
}

int sock_env_set(const sock_env_conf *conf)
{
    PL_CHECK(conf != NULL, -1);
    std::lock_guard<std::mutex> lk(g_env.mu);
    g_env.conf = *conf;
    return 0;
}

sock_event *sock_add_event(os_socket sock, uint32_t events, sock_event_cb cb, void *arg)
{
    PL_CHECK(sock && cb, nullptr);
    sock_event *result = nullptr;
    run_on_loop([&] {
        if (!g_env.poller) {
            LOGE("sock_env_init not called\n");
            sock_close(sock);
            return;
        }
        auto *ev = static_cast<sock_event *>(lbuf_malloc0(g_env.events, sizeof(sock_event)));
        if (!ev) {
            sock_close(sock);
            return;
        }
        ev->kind = SOCKET_TYPE_EVENT;
        ev->cb = cb;
        ev->arg = arg;
        ev->sock = sock;
        ev->last_ms = os_mono_ms();
        ev->is_new = 1;
        uint32_t mask = events;
        if (os_poller_support(g_env.poller, OS_POLLER_EDGE))
            mask |= OS_POLLER_EDGE;
        os_poller_object obj = {OS_POLLER_OBJECT_FD, sock};
        if (os_poller_insert(g_env.poller, &obj, mask, reinterpret_cast<uintptr_t>(ev)) != 1) {
            LOGE("os_poller_insert sock=%u failed\n", sock);
            sock_close(sock);
            lbuf_free(g_env.events, ev);
            return;
        }
        result = ev;
    });
    return result;
}

int sock_del_event_proc(sock_event *ev)
{
    PL_CHECK(ev != NULL, -1);
    run_on_loop([&] {
        if (g_env.poller)
            del_event(ev);
    });
    return 0;
}

int sock_env_exit(void)
{
    if (!g_env.poller)
        return 0;
    g_env.stop = true;
    os_poller_kill(g_env.poller);
    int32_t out = 0;
    int r = os_thread_wait_kill_exit(g_env.thread, 1000, &out);
    if (r != 0)
        LOGE("os_thread_wait_kill_exit ret=%d error=%d\n", r, out);
    g_env.thread = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_env.mu);
        g_env.running = false;
    }
    os_poller_exit(g_env.poller);
    g_env.poller = nullptr;
    lbuf_exit(g_env.events);
    g_env.events = nullptr;
    g_env.conf = {};
    return 0;
}
