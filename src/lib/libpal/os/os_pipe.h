// Named-pipe pairs and serial lines: local byte-stream channels of the
// connection handle. A pair named N is two FIFOs in os_name_pipe_dir():
// "N_0" carries bytes from the client to the server, "N_1" back. The FIFOs
// are private to their owner: a pipe of another user, or anything else than a
// FIFO under that name, is refused.
#pragma once

#include <stddef.h>
#include <sys/types.h>

typedef struct os_name_pipe {
    char *path0;   // "_0" (heap)
    char *path1;   // "_1" (heap)
    int rfd;       // reads "_0"; -1 until connected
    int wfd;       // writes "_1"; -1 until connected
} os_name_pipe;

typedef struct os_name_pipe_cli {
    int wfd;       // writes "_0"
    int rfd;       // reads "_1"
} os_name_pipe_cli;

const char *os_name_pipe_dir(void);

// A new server record with both FIFOs present (created mode 0600), or NULL
// with errno set when the name is unusable or a FIFO cannot be had.
os_name_pipe *os_name_pipe_names(const char *name);
// Blocks until a client has opened both ends; 0, or -1 (logged).
int os_name_pipe_srv_wait_connect(os_name_pipe *p);
// 1 when connected (connecting first when not yet), else 0.
int os_name_pipe_srv_wait(os_name_pipe *p);
ssize_t os_name_pipe_srv_read(os_name_pipe *p, void *buf, size_t len);
ssize_t os_name_pipe_srv_write(os_name_pipe *p, const void *buf, size_t len);
// Frees the paths, closes both descriptors, frees the record; 0.
int os_name_pipe_srv_close(os_name_pipe *p);
// Operations of the transport's set that do nothing.
int os_name_pipe_srv_stub_fail(void *any);
int os_name_pipe_srv_stub_ok(void *any);

// Opens "_0" for writing, then "_1" for reading (the server's order); NULL
// when either open fails or is refused.
os_name_pipe_cli *os_name_pipe_cli_open(const char *name);
ssize_t os_name_pipe_cli_read(os_name_pipe_cli *c, void *buf, size_t len);
ssize_t os_name_pipe_cli_write(os_name_pipe_cli *c, const void *buf, size_t len);
int os_name_pipe_cli_close(os_name_pipe_cli *c);

// Opens a serial device raw, 8 data bits, no parity, no flow control, at one
// of 38400, 19200, 9600, 4800, 2400, 1200 or 300 baud. The descriptor, or -1.
int os_serial_open(const char *dev, int baud);
// Reads up to len bytes, waiting until all have come or timeout_ms has passed
// (negative: no limit). Bytes read (0 on time-out with nothing), or -1 when
// the wait or the read failed before any byte came.
ssize_t os_serial_read(int fd, void *buf, size_t len, int timeout_ms);
