// Readiness poller: watches descriptors (sockets above all) and calls a
// callback for each one that became readable, writable or failed. A front
// end over a table of backend operations; the backend is select()-based, so
// only descriptors below 1024 can be registered (others are refused).
//
// A unix socket pair inside the poller lets any thread wake a waiting
// os_poller_wait (os_poller_spak, which makes it return 0) or make it return
// -1 (os_poller_kill). Insert, remove and modify belong to the waiting thread
// or to moments when no wait runs; after changing the sets from another
// thread, spak the poller so that it starts a new cycle.
#pragma once

#include <stdint.h>
#include <sys/select.h>

#include "libpal/os/posix/os_socket.h"

enum {
    OS_POLLER_TYPE_SELECT = 5,
};

// Event bits.
enum {
    OS_POLLER_READ = 0x01,
    OS_POLLER_WRITE = 0x02,
    OS_POLLER_EDGE = 0x10,     // capability the select backend lacks
    OS_POLLER_ONESHOT = 0x20,  // registration only: removed when it fires
    OS_POLLER_ERROR = 0x200,   // reported only: an error is pending
};

// Object types.
enum {
    OS_POLLER_OBJECT_FD = 1,    // a descriptor or socket
    OS_POLLER_OBJECT_PROC = 3,  // a process (refused)
};

#define OS_POLLER_MAX_OBJECTS 1024
#define OS_POLLER_MAX_EVENTS 512

typedef struct os_poller_object {
    uint8_t type;
    uint32_t handle;  // descriptor + 1
} os_poller_object;

typedef struct os_poller os_poller;

// Called on the waiting thread; the object is a temporary. Result ignored.
typedef int (*os_poller_cb)(os_poller *poller, os_poller_object *object, uint32_t events, uintptr_t user);

typedef struct os_poller_entry {
    int32_t fd;
    uintptr_t user;
    uint32_t events;
} os_poller_entry;

struct os_poller {
    uintptr_t user;
    uint16_t type;
    uint16_t caps;
    void (*exit)(os_poller *poller);
    int (*kill)(os_poller *poller);
    int (*spak)(os_poller *poller);
    int (*wait)(os_poller *poller, os_poller_cb func, int timeout_ms);
    int (*insert)(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user);
    int (*remove)(os_poller *poller, const os_poller_object *object);
    int (*modify)(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user);
    int (*attach)(os_poller *poller);
    os_socket wake_send;
    os_socket wake_recv;
    int32_t maxfd;
    fd_set read_set;
    fd_set write_set;
    fd_set work_read;
    fd_set work_write;
    int32_t count;
    os_poller_entry *list;  // OS_POLLER_MAX_OBJECTS entries, sorted by fd
    int32_t list_len;
};

os_poller *os_poller_init(uintptr_t user);
uintptr_t os_poller_priv(const os_poller *poller);
int os_poller_type(const os_poller *poller);
int os_poller_support(const os_poller *poller, uint32_t caps);
// 1 registered, 0 refused (full, or a descriptor outside 0..1023).
int os_poller_insert(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user);
int os_poller_remove(os_poller *poller, const os_poller_object *object);
int os_poller_modify(os_poller *poller, const os_poller_object *object, uint32_t events, uintptr_t user);
// Events delivered, 0 (time-out, wake-up or interrupted), -1 (killed or
// failed). timeout_ms < 0 waits without limit; 0 polls once.
int os_poller_wait(os_poller *poller, os_poller_cb func, int timeout_ms);
int os_poller_spak(os_poller *poller);
int os_poller_kill(os_poller *poller);
int os_poller_attach(os_poller *poller);
void os_poller_exit(os_poller *poller);

// The select backend's constructor.
os_poller *os_poller_select_init(void);
