// Sessions of the remote-volume client for the fuzz targets: the server's
// bytes wait in a socket pair, the client reads them as its replies. A
// target does not call pl_init (its crash handler would end a finding with
// status 254 and no report); a write to a closed socket is no signal, as
// in the application.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libzvsd/sd_client.h"
#include "libzvsd/sd_comm.h"

#define CHECK(x)     \
    do {             \
        if (!(x))    \
            abort(); \
    } while (0)

static inline void fuzz_session_init(void)
{
    static bool once = (signal(SIGPIPE, SIG_IGN), zvsd_cli_init(), true);
    (void)once;
}

// A socket pair whose end sv[0] has the bytes waiting to be read, and then
// the end of the stream. false when no pair could be made.
static inline bool fuzz_server_bytes(const void *data, size_t size, int sv[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    const int big = 4 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    size_t off = 0;
    while (off < size) {
        const ssize_t w = send(sv[1], (const uint8_t *)data + off, size - off, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w <= 0)
            break;
        off += (size_t)w;
    }
    shutdown(sv[1], SHUT_WR);
    return true;
}

// The session's connection is the socket fd (the session closes it), with
// short waits: what the server did not send does not come.
static inline void fuzz_session_attach(zvsd_cli_ctx *ctx, int fd, int block_size)
{
    ctx->conn.type = NET_SOCK_TYPE;
    ctx->conn.handle = (uintptr_t)fd + 1;
    ctx->conn.read_timeout = 50;
    ctx->conn.write_timeout = 50;
    ctx->read_timeout = 15000;
    ctx->write_timeout = 8000;
    ctx->block_size = block_size;
}
