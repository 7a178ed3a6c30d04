// Socket event service: one poller thread ("listen") that calls a callback
// for every registered socket that became ready, and drops sockets that
// stayed idle for too long. Built for servers; this application never
// starts it.
//
// Every change of the registrations runs on the service's thread (a caller
// on another thread hands it over and waits), so that the poller is never
// changed while it waits.
#pragma once

#include <stdint.h>

#include "libpal/os/posix/os_socket.h"

// Record kinds.
enum {
    SOCKET_TYPE_CB = 1,     // callback(socket, 0, argument)
    SOCKET_TYPE_EVENT = 3,  // callback(socket, events, argument)
};

// A negative result removes the record (the socket is not closed).
typedef int (*sock_event_cb)(os_socket sock, uint32_t events, void *arg);

struct sock_event {
    int32_t kind;
    sock_event_cb cb;
    void *arg;
    os_socket sock;
    uint64_t last_ms;   // time of the last activity (monotonic ms)
    uint8_t is_new;     // no event seen yet
};

struct sock_env_conf {
    int32_t new_timeout_ms;   // idle limit of records that saw no event yet; 0: none
    int32_t idle_timeout_ms;  // idle limit of the others; 0: none
    void (*idle)(void *arg);  // called after every cycle, or NULL
    void *arg;
};

// Starts the service once (nothing when it runs); 0, or -1.
int sock_env_init(void);
// Sets the two idle time-outs and the idle callback; 0.
int sock_env_set(const sock_env_conf *conf);
// Registers the socket for the events (OS_POLLER_READ/WRITE); the record, or
// NULL (the socket is then closed).
sock_event *sock_add_event(os_socket sock, uint32_t events, sock_event_cb cb, void *arg);
// Removes the socket from the poller and frees the record; 0.
int sock_del_event_proc(sock_event *ev);
// Stops the thread and frees the poller and the records; 0.
int sock_env_exit(void);
