// Ring buffer of fixed-size blocks in one memory area: each block is a length
// prefix (2 bytes, 4 for block sizes of 64 KiB and more, machine byte order)
// and one record. Writers never wait unless they ask to: a write into a full
// ring drops the oldest queued block and counts it. Readers take one record,
// batches with or without prefixes, or hand the blocks to a callback, and
// wait a bounded time for data.
//
// Any number of writers and readers may share a ring: indexes and counters
// change under its mutex; the queued-bytes count is also kept atomically so
// that it can be read without the lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "libpal/basic/pl_mutex.h"
#include "libpal/os/pcond.h"

struct rbuf_stat {
    uint64_t write_bytes;
    uint64_t read_bytes;
    uint64_t drop_bytes;
    uint64_t write_count;
    uint64_t read_count; // read calls that found data
    uint64_t drop_count; // blocks dropped
};

struct rbuf {
    uint32_t all_size;
    uint32_t BlockSize;    // payload size + prefix size
    uint32_t queued;       // queued blocks
    uint32_t MaxQueueSize; // all_size / BlockSize
    uint8_t *data;
    uint64_t read_idx;     // blocks since creation; slot = index % MaxQueueSize
    uint64_t write_idx;
    uint64_t write_bytes;
    uint64_t write_count;
    uint64_t read_bytes;
    uint64_t read_count;
    uint64_t drop_bytes;
    uint64_t drop_count;
    std::atomic<uint32_t> queued_bytes; // payload bytes held
    pl_mutex *mutex;
    pcond *not_empty;      // signalled by every write
    pcond *not_full;       // signalled after every read
    uint8_t prefix4;       // 1 with 4-byte prefixes
    uint32_t bs_byte;      // prefix size: 2 or 4
    uint32_t pending;      // payload size reserved by rbuf_alloc_lock, committed by rbuf_unlock
};

// Callback of rbuf_read_proc: one queued payload, called with the ring's
// mutex held (it must not use the same ring).
typedef void (*rbuf_proc_fn)(const void *data, uint32_t len);

// A new ring of all_size bytes for records of up to block_size bytes, or NULL
// (bad sizes, fewer than two blocks, no memory).
rbuf *rbuf_init(uint32_t all_size, uint32_t block_size);
// 0, or -1 for NULL.
int rbuf_exit(rbuf *h);
// Empties the ring and zeroes every counter; 0, or -1 for NULL.
int rbuf_clear(rbuf *h);

// Reserves the next block for a payload of `size` bytes and returns its
// payload area with the ring's mutex held; the caller fills it and commits
// it with rbuf_unlock. NULL (mutex not held) for a size of 0 or above the
// block's payload size.
void *rbuf_alloc_lock(rbuf *h, uint32_t size);
// Commits the block reserved by rbuf_alloc_lock (its bytes become queued and
// readers are woken) and releases the mutex; 0.
int rbuf_unlock(rbuf *h);
// Copies one record into a new block; 0, or -1.
int rbuf_write(rbuf *h, const void *block, uint32_t size);
// Waits (at most twice timeout_ms) while the ring is full, then writes. The
// failed wait's result (-2 time-out, -1 error), -1 when still full, or the
// write's result.
int rbuf_write_wait(rbuf *h, const void *block, uint32_t size, int timeout_ms);

// Modes of rbuf_read_imp.
enum {
    RBUF_READ_BLOCKS = 0, // whole blocks with their prefixes, as many as fit
    RBUF_READ_ONE = 1,    // one payload
    RBUF_READ_PROC = 2,   // every queued payload handed to a callback
    RBUF_READ_DATA = 3,   // payloads back to back, as many as fit
};
// target: the buffer, or for mode 2 the rbuf_proc_fn. Waits up to timeout_ms
// (twice at most) for data in modes 0, 1 and 3. Bytes delivered (mode 2: 0),
// 0 when nothing came, -1 for bad arguments.
int rbuf_read_imp(rbuf *h, void *target, uint32_t size, int mode, int timeout_ms);
int rbuf_read_blocks(rbuf *h, void *buf, uint32_t size);
int rbuf_read(rbuf *h, void *buf, uint32_t size);
int rbuf_read_timeout(rbuf *h, void *buf, uint32_t size, int timeout_ms);
int rbuf_read_proc(rbuf *h, rbuf_proc_fn proc);
int rbuf_read_data(rbuf *h, void *buf, uint32_t size);
int rbuf_read_data_timeout(rbuf *h, void *buf, uint32_t size, int timeout_ms);

uint32_t rbuf_get_bytes(rbuf *h);
int rbuf_is_empty(rbuf *h);
// 1 when at most one free block remains.
int rbuf_is_full(rbuf *h);
int rbuf_has_drops(rbuf *h);
uint64_t rbuf_get_drop_count(rbuf *h);
int rbuf_get_stat(rbuf *h, rbuf_stat *stat);
