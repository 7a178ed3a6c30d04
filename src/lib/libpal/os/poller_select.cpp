// select() backend of the readiness poller.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/poller.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/poller_select"

namespace {

constexpr uint16_t kCaps = OS_POLLER_READ | OS_POLLER_WRITE | OS_POLLER_ONESHOT;

// A descriptor a select set can hold.
bool fd_in_range(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE;
}

// Index of the first entry whose descriptor is not below fd.
int32_t lower_bound(const os_poller *p, int32_t fd)
{
    int32_t lo = 0, hi = p->list_len;
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        if (p->list[mid].fd < fd)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Adds or updates the list entry; false when the list cannot take it.
bool list_set(os_poller *poller, int32_t fd, uint32_t events, uintptr_t user)
{
    if (!poller->list) {
        poller->list = static_cast<os_poller_entry *>(os_zalloc(sizeof(os_poller_entry) * OS_POLLER_MAX_OBJECTS));
        PL_CHECK(poller->list, false);
    }
    int32_t i = lower_bound(poller, fd);
    if (i < poller->list_len && poller->list[i].fd == fd) {
        poller->list[i].user = user;
        poller->list[i].events = events;
        return true;
    }
    if (poller->list_len >= OS_POLLER_MAX_OBJECTS)
        return false;
    memmove(&poller->list[i + 1], &poller->list[i], sizeof(os_poller_entry) * (size_t)(poller->list_len - i));
    poller->list[i] = {fd, user, events};
    poller->list_len++;
    return true;
}

void list_del(os_poller *poller, int32_t fd)
{
    if (!poller->list)
        return;
    int32_t i = lower_bound(poller, fd);
    if (i < poller->list_len && poller->list[i].fd == fd) {
        memmove(&poller->list[i], &poller->list[i + 1], sizeof(os_poller_entry) * (size_t)(poller->list_len - i - 1));
        poller->list_len--;
    }
}

void set_bits(os_poller *poller, int fd, uint32_t events)
{
    if (events & OS_POLLER_READ)
        FD_SET(fd, &poller->read_set);
    else
        FD_CLR(fd, &poller->read_set);
    if (events & OS_POLLER_WRITE)
        FD_SET(fd, &poller->write_set);
    else
        FD_CLR(fd, &poller->write_set);
}

// Registers or updates the object's descriptor; 1, or 0 when refused.
int set_object(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user)
{
    int fd = (int)object->handle - 1;
    PL_CHECK_TXT(fd_in_range(fd), "fd >= 0 && fd < FD_SETSIZE", 0);
    if (!list_set(poller, fd, events, user))
        return 0;
    if (fd > poller->maxfd)
        poller->maxfd = fd;
    set_bits(poller, fd, events);
    return 1;
}

int sel_insert(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user)
{
    if (poller->count >= OS_POLLER_MAX_OBJECTS || !set_object(poller, object, events, user))
        return 0;
    poller->count++;
    return 1;
}

int sel_remove(os_poller *poller, const os_poller_object *object)
{
    int fd = (int)object->handle - 1;
    PL_CHECK_TXT(fd_in_range(fd), "fd >= 0 && fd < FD_SETSIZE", 0);
    FD_CLR(fd, &poller->read_set);
    FD_CLR(fd, &poller->write_set);
    list_del(poller, fd);
    if (poller->count > 0)
        poller->count--;
    return 1;
}

int sel_modify(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user)
{
    // An absent descriptor is added; the count stays.
    return set_object(poller, object, events, user);
}

int send_byte(os_poller *poller, char c)
{
    if (!poller->wake_send)
        return 0;
    // Non-blocking: a full pair drops the byte; the waiter is awake anyway.
    return os_socket_send(poller->wake_send, &c, 1) == 1;
}

int sel_spak(os_poller *poller)
{
    return send_byte(poller, 'p');
}

int sel_kill(os_poller *poller)
{
    return send_byte(poller, 'k');
}

// Creates the wake-up pair and registers its receive end; 1, or 0 (logged).
int make_pair(os_poller *poller)
{
    os_socket pair[2] = {0, 0};
    if (!os_socket_pair(OS_SOCK_STREAM | 1, pair)) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "os_socket_pair error: ");
        return 0;
    }
    poller->wake_send = pair[0];
    poller->wake_recv = pair[1];
    os_poller_object obj = {OS_POLLER_OBJECT_FD, pair[1]};
    if (!sel_insert(poller, &obj, OS_POLLER_READ, 0)) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "os_poller_select_insert error: ");
        return 0;
    }
    return 1;
}

void close_pair(os_poller *poller)
{
    if (poller->wake_send)
        os_socket_exit(poller->wake_send);
    if (poller->wake_recv)
        os_socket_exit(poller->wake_recv);
    poller->wake_send = poller->wake_recv = 0;
}

// Replaces a broken wake-up pair; 1, or 0.
int os_poller_reset_pair(os_poller *poller)
{
    os_poller_object obj = {OS_POLLER_OBJECT_FD, poller->wake_recv};
    sel_remove(poller, &obj);
    close_pair(poller);
    return make_pair(poller);
}

void sel_destroy(os_poller *poller)
{
    close_pair(poller);
    os_free(poller->list);
    poller->list = nullptr;
    poller->list_len = poller->count = 0;
    FD_ZERO(&poller->read_set);
    FD_ZERO(&poller->write_set);
    FD_ZERO(&poller->work_read);
    FD_ZERO(&poller->work_write);
    os_free(poller);
}

struct ready_event {
    int32_t fd;
    uintptr_t user;
    uint32_t events;
};

int sel_wait(os_poller *poller, os_poller_cb func, int timeout_ms)
{
    const uint64_t deadline = os_mono_ms() + (timeout_ms > 0 ? (uint64_t)timeout_ms : 0);
    bool first = true;
    for (;;) {
        timeval tv, *ptv = nullptr;
        if (timeout_ms >= 0) {
            uint64_t now = os_mono_ms();
            // A time-out of 0 still polls once.
            if (!first && now >= deadline)
                return 0;
            uint64_t left = deadline > now ? deadline - now : 0;
            tv.tv_sec = (time_t)(left / 1000);
            tv.tv_usec = (suseconds_t)(left % 1000) * 1000;
            ptv = &tv;
        }
        first = false;
        poller->work_read = poller->read_set;
        poller->work_write = poller->write_set;
        int r = select(poller->maxfd + 1, &poller->work_read, &poller->work_write, nullptr, ptv);
        if (r == 0) {
            if (timeout_ms >= 0)
                return 0;
            continue;
        }
        if (r < 0)
            return errno == EINTR ? 0 : -1;
        PL_CHECK(poller->list, -1);

        ready_event events[OS_POLLER_MAX_EVENTS];
        int eventn = 0;
        int result = 0;
        bool woken = false;
        for (int32_t i = 0; i < poller->list_len; i++) {
            const os_poller_entry *e = &poller->list[i];
            PL_CHECK_TXT(e->fd >= 0, "ptr", -1);
            if ((uint32_t)e->fd + 1 == poller->wake_recv) {
                if (!FD_ISSET(e->fd, &poller->work_read))
                    continue;
                char c = 0;
                ssize_t n = os_socket_recv(poller->wake_recv, &c, 1);
                if (n != 1) {
                    ZV_LOG(L_ERR | +L_F_ERRNO, "recv ret=%d error: ", (int)n);
                    return os_poller_reset_pair(poller) ? 0 : -1;
                }
                if (c == 'k') {
                    result = -1;
                    break;
                }
                woken = true;
                continue;
            }
            uint32_t ev = 0;
            if (FD_ISSET(e->fd, &poller->work_read))
                ev |= OS_POLLER_READ;
            if (FD_ISSET(e->fd, &poller->work_write))
                ev |= OS_POLLER_WRITE;
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(e->fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err)
                ev |= OS_POLLER_ERROR;
            if (!ev)
                continue;
            if (eventn >= OS_POLLER_MAX_EVENTS) {
                // The rest stays ready and is taken in the next cycle.
                PL_ASSERT_LOG("eventn < pl_arrayn(poller_events)");
                break;
            }
            events[eventn++] = {e->fd, e->user, ev | (e->events & OS_POLLER_ONESHOT)};
        }
        int delivered = 0;
        for (int i = 0; i < eventn; i++) {
            os_poller_object obj = {OS_POLLER_OBJECT_FD, (uint32_t)events[i].fd + 1};
            uint32_t ev = events[i].events;
            if (ev & OS_POLLER_ONESHOT) {
                sel_remove(poller, &obj);
                ev &= ~(uint32_t)OS_POLLER_ONESHOT;
            }
            func(poller, &obj, ev, events[i].user);
            delivered++;
        }
        if (result < 0)
            return -1;
        if (delivered)
            return delivered;
        if (woken)
            return 0;
    }
}

} // namespace

os_poller *os_poller_select_init(void)
{
    auto *poller = static_cast<os_poller *>(os_zalloc(sizeof(os_poller)));
    PL_CHECK(poller, nullptr);
    poller->type = OS_POLLER_TYPE_SELECT;
    poller->caps = kCaps;
    poller->exit = sel_destroy;
    poller->kill = sel_kill;
    poller->spak = sel_spak;
    poller->wait = sel_wait;
    poller->insert = sel_insert;
    poller->remove = sel_remove;
    poller->modify = sel_modify;
    FD_ZERO(&poller->read_set);
    FD_ZERO(&poller->write_set);
    FD_ZERO(&poller->work_read);
    FD_ZERO(&poller->work_write);
    if (!make_pair(poller)) {
        sel_destroy(poller);
        return nullptr;
    }
    return poller;
}
