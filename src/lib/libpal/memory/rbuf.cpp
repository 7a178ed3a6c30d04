#include "libpal/memory/rbuf.h"

#include <string.h>

#include <new>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "bsv"
#define LOG_SRC "src/lib/libpal/memory/rbuf"

static uint8_t *slot_at(rbuf *h, uint64_t index)
{
    return h->data + (size_t)(index % h->MaxQueueSize) * h->BlockSize;
}

static uint32_t prefix_get(const rbuf *h, const uint8_t *block)
{
    if (h->prefix4) {
        uint32_t n;
        memcpy(&n, block, 4);
        return n;
    }
    uint16_t n;
    memcpy(&n, block, 2);
    return n;
}

static void prefix_put(const rbuf *h, uint8_t *block, uint32_t n)
{
    if (h->prefix4) {
        memcpy(block, &n, 4);
    } else {
        uint16_t s = (uint16_t)n;
        memcpy(block, &s, 2);
    }
}

static void rbuf_free_parts(rbuf *h)
{
    if (h->mutex)
        mutex_free(h->mutex);
    pcond_exit(h->not_empty);
    pcond_exit(h->not_full);
    os_free(h->data);
    h->~rbuf();
    os_free(h);
}

rbuf *rbuf_init(uint32_t all_size, uint32_t block_size)
{
    PL_CHECK_TXT(all_size > 2, "all_size>2", nullptr);
    // Larger block sizes are taken with a 4-byte prefix; the upper bound only
    // keeps the block size plus its prefix inside 32 bits.
    PL_CHECK_TXT(block_size > 2 && block_size <= UINT32_MAX - 4,
                 "block_size>2 && block_size<=UINT16_MAX", nullptr);
    uint32_t bs_byte = block_size >= 65536 ? 4 : 2;
    uint32_t block = block_size + bs_byte;
    uint32_t max_queue = all_size / block;
    if (max_queue < 2) {
        LOGE("MaxQueueSize=%d <2 error\n", (int)max_queue);
        return nullptr;
    }
    void *mem = os_zalloc(sizeof(rbuf));
    if (!mem)
        return nullptr;
    rbuf *h = new (mem) rbuf();
    h->data = static_cast<uint8_t *>(os_malloc(all_size));
    h->mutex = mutex_malloc();
    h->not_empty = pcond_init();
    h->not_full = pcond_init();
    if (!h->data || !h->mutex || !h->not_empty || !h->not_full) {
        rbuf_free_parts(h);
        return nullptr;
    }
    h->all_size = all_size;
    h->bs_byte = bs_byte;
    h->prefix4 = bs_byte == 4;
    h->BlockSize = block;
    h->MaxQueueSize = max_queue;
    return h;
}

int rbuf_exit(rbuf *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    rbuf_free_parts(h);
    return 0;
}

int rbuf_clear(rbuf *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    mutex_lock(h->mutex);
    h->read_idx = h->write_idx = 0;
    h->queued = 0;
    h->queued_bytes.store(0);
    h->write_bytes = h->write_count = h->read_bytes = h->read_count = 0;
    h->drop_bytes = h->drop_count = 0;
    pcond_reset(h->not_empty);
    pcond_reset(h->not_full);
    mutex_unlock(h->mutex);
    return 0;
}

void *rbuf_alloc_lock(rbuf *h, uint32_t size)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", nullptr);
    PL_CHECK_TXT(size > 0 && size <= h->BlockSize - h->bs_byte,
                 "size>0 && size<=ctx->BlockSize-ctx->bs_byte", nullptr);
    mutex_lock(h->mutex);
    if (h->queued == h->MaxQueueSize) {
        uint32_t old = prefix_get(h, slot_at(h, h->read_idx));
        h->read_idx++;
        h->drop_bytes += old;
        h->drop_count++;
        h->queued_bytes.fetch_sub(old);
    } else {
        h->queued++;
    }
    uint8_t *block = slot_at(h, h->write_idx);
    prefix_put(h, block, size);
    h->write_idx++;
    h->write_bytes += size;
    h->write_count++;
    h->pending = size;
    return block + h->bs_byte;
}

int rbuf_unlock(rbuf *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    uint32_t committed = h->pending;
    h->pending = 0;
    if (committed)
        h->queued_bytes.fetch_add(committed);
    mutex_unlock(h->mutex);
    if (committed)
        pcond_signal(h->not_empty);
    return 0;
}

int rbuf_write(rbuf *h, const void *block, uint32_t size)
{
    PL_CHECK_TXT(block != NULL, "block!=NULL", -1);
    void *p = rbuf_alloc_lock(h, size);
    if (!p)
        return -1;
    memcpy(p, block, size);
    return rbuf_unlock(h);
}

int rbuf_write_wait(rbuf *h, const void *block, uint32_t size, int timeout_ms)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    for (int waits = 0; rbuf_is_full(h); waits++) {
        if (waits == 2)
            return -1;
        int r = pcond_wait(h->not_full, timeout_ms);
        if (r != 0)
            return r;
    }
    return rbuf_write(h, block, size);
}

// Waits for queued bytes, twice at most; true when there are some.
static bool wait_for_data(rbuf *h, int timeout_ms)
{
    for (int i = 0; i < 2; i++) {
        if (h->queued_bytes.load() != 0)
            return true;
        // A zero wait only looks: a timed wait on an expiring deadline still
        // puts the thread to sleep for the timer slack.
        if (timeout_ms == 0 || pcond_wait(h->not_empty, timeout_ms) != 0)
            return false;
    }
    return h->queued_bytes.load() != 0;
}

int rbuf_read_imp(rbuf *h, void *target, uint32_t size, int mode, int timeout_ms)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    PL_CHECK_TXT(target != NULL, "buf!=NULL", -1);
    uint32_t payload_max = h->BlockSize - h->bs_byte;
    switch (mode) {
    case RBUF_READ_BLOCKS:
        PL_CHECK_TXT(size >= h->BlockSize, "len>=ctx->BlockSize", -1);
        break;
    case RBUF_READ_ONE:
    case RBUF_READ_DATA:
        PL_CHECK_TXT((uint64_t)size + h->bs_byte >= h->BlockSize, "len+ctx->bs_byte>=ctx->BlockSize", -1);
        break;
    case RBUF_READ_PROC:
        break;
    default:
        PL_CHECK_TXT(false, "mode<=3", -1);
    }
    if (mode != RBUF_READ_PROC && !wait_for_data(h, timeout_ms))
        return 0;

    auto *out = static_cast<uint8_t *>(target);
    uint32_t done = 0;
    bool took = false;
    mutex_lock(h->mutex);
    while (h->read_idx < h->write_idx) {
        uint32_t room = size - done;
        if (mode == RBUF_READ_BLOCKS ? room < h->BlockSize
                                     : (mode != RBUF_READ_PROC && room < payload_max))
            break;
        const uint8_t *block = slot_at(h, h->read_idx);
        uint32_t len = prefix_get(h, block);
        h->read_idx++;
        h->read_bytes += len;
        took = true;
        switch (mode) {
        case RBUF_READ_BLOCKS:
            memcpy(out + done, block, (size_t)h->bs_byte + len);
            done += h->bs_byte + len;
            break;
        case RBUF_READ_PROC:
            reinterpret_cast<rbuf_proc_fn>(target)(block + h->bs_byte, len);
            break;
        default:
            memcpy(out + done, block + h->bs_byte, len);
            done += len;
        }
        h->queued--;
        h->queued_bytes.fetch_sub(len);
        if (mode == RBUF_READ_ONE)
            break;
    }
    if (took)
        h->read_count++;
    mutex_unlock(h->mutex);
    pcond_signal(h->not_full);
    return mode == RBUF_READ_PROC ? 0 : (int)done;
}

int rbuf_read_blocks(rbuf *h, void *buf, uint32_t size)
{
    return rbuf_read_imp(h, buf, size, RBUF_READ_BLOCKS, 0);
}

int rbuf_read(rbuf *h, void *buf, uint32_t size)
{
    return rbuf_read_imp(h, buf, size, RBUF_READ_ONE, 0);
}

int rbuf_read_timeout(rbuf *h, void *buf, uint32_t size, int timeout_ms)
{
    return rbuf_read_imp(h, buf, size, RBUF_READ_ONE, timeout_ms);
}

int rbuf_read_proc(rbuf *h, rbuf_proc_fn proc)
{
    return rbuf_read_imp(h, reinterpret_cast<void *>(proc), 0, RBUF_READ_PROC, 0);
}

int rbuf_read_data(rbuf *h, void *buf, uint32_t size)
{
    return rbuf_read_imp(h, buf, size, RBUF_READ_DATA, 0);
}

int rbuf_read_data_timeout(rbuf *h, void *buf, uint32_t size, int timeout_ms)
{
    return rbuf_read_imp(h, buf, size, RBUF_READ_DATA, timeout_ms);
}

uint32_t rbuf_get_bytes(rbuf *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", 0);
    return h->queued_bytes.load();
}

int rbuf_is_empty(rbuf *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", 1);
    mutex_lock(h->mutex);
    int empty = h->read_idx >= h->write_idx;
    mutex_unlock(h->mutex);
    return empty;
}

int rbuf_is_full(rbuf *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", 0);
    mutex_lock(h->mutex);
    int full = h->queued + 1 >= h->MaxQueueSize;
    mutex_unlock(h->mutex);
    return full;
}

int rbuf_has_drops(rbuf *h)
{
    return rbuf_get_drop_count(h) != 0;
}

uint64_t rbuf_get_drop_count(rbuf *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", 0);
    mutex_lock(h->mutex);
    uint64_t n = h->drop_count;
    mutex_unlock(h->mutex);
    return n;
}

int rbuf_get_stat(rbuf *h, rbuf_stat *stat)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    PL_CHECK_TXT(stat != NULL, "stat!=NULL", -1);
    mutex_lock(h->mutex);
    stat->write_bytes = h->write_bytes;
    stat->read_bytes = h->read_bytes;
    stat->drop_bytes = h->drop_bytes;
    stat->write_count = h->write_count;
    stat->read_count = h->read_count;
    stat->drop_count = h->drop_count;
    mutex_unlock(h->mutex);
    return 0;
}
