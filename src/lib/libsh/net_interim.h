// Stand-in for the connection layer's handle while it is built elsewhere:
// standard input/output (type 2), the named-pipe server end (type 3) and a
// socket stream (type 0). Header-only and static, so that it never clashes
// with the real layer; it goes when that layer is merged.
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libpal/os/os_pipe.h"

struct net_conn {
    int type;
    intptr_t handle;
    int read_timeout;
};

static inline int net_interim_fd_read(net_conn *c)
{
    if (c->type == 3)
        return static_cast<os_name_pipe *>((void *)c->handle)->rfd;
    return (int)c->handle - 1;
}

static inline int net_write(net_conn *c, const void *buf, size_t len)
{
    if (len == 0)
        return 0;
    if (c->type == 2) {
        size_t n = fwrite(buf, 1, len, stdout);
        fflush(stdout);
        return (int)n;
    }
    int fd = c->type == 3 ? static_cast<os_name_pipe *>((void *)c->handle)->wfd : (int)c->handle - 1;
    size_t done = 0;
    while (done < len) {
        ssize_t n = c->type == 3 ? write(fd, (const char *)buf + done, len - done)
                                 : send(fd, (const char *)buf + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return (int)len;
}

// A byte: 1 read, 0 nothing in time, -1 end or error.
static inline int net_interim_getc(net_conn *c, char *ch)
{
    int fd = net_interim_fd_read(c);
    struct pollfd p = {fd, POLLIN, 0};
    int w = poll(&p, 1, c->read_timeout);
    if (w == 0)
        return 0;
    if (w < 0)
        return errno == EINTR ? 0 : -1;
    ssize_t n = read(fd, ch, 1);
    return n == 1 ? 1 : -1;
}

static inline int net_gets(net_conn *c, char *buf, size_t size)
{
    buf[0] = '\0';
    if (c->type == 3 && os_name_pipe_srv_wait(static_cast<os_name_pipe *>((void *)c->handle)) < 1)
        return -1;
    char ch;
    int r = net_interim_getc(c, &ch);
    if (r <= 0)
        return r;
    if (ch == '\n' || ch == '\0')
        return 1;
    size_t n = 0;
    bool full = false;
    for (;;) {
        if (ch == '\r') {
        } else if (n + 1 < size) {
            buf[n++] = ch;
        } else {
            full = true;
        }
        r = net_interim_getc(c, &ch);
        if (r < 0)
            return -1;
        if (r == 0 || ch == '\n' || ch == '\0')
            break;
    }
    buf[n] = '\0';
    return full ? -1 : (int)n;
}

static inline int net_close(net_conn *c)
{
    if (c->type == 0 && c->handle) {
        shutdown((int)c->handle - 1, SHUT_RDWR);
        close((int)c->handle - 1);
        c->handle = 0;
    }
    return 0;
}
