// The log-record sink and the record channels.
//
// Every message that passes the logger's level test reaches bsv_log_sink,
// which turns it into a log record (type 1) and hands it to up to three
// consumers: the network consumer (as a session packet, only for messages
// with L_F_BSV or L_F_BSV_ONLY), the file consumer (a ".pcap" log file), and
// the readers of the record channel "log". Messages of the modules "bsv" and
// "net" produce no record: the record and network layers never feed
// themselves.
//
// A channel is an in-process fan-out: each reader owns a ring buffer into
// which the channel copies every record its optional filter keeps. One table
// mutex guards the channel table, the reader slots and their counts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libbsv/value.h"
#include "libpal/memory/rbuf.h"
#include "libpal/qexpr/qexpr.h"

enum {
    BSV_LOG_REC_MAX = 1470,   // a whole log record
    BSV_LOG_TEXT_MAX = 1449,  // its packed texts
    BSV_CHAN_SLOTS = 8,
    BSV_LOG_BLOCK = 1472,     // ring-buffer block size of the log channel
    BSV_LOG_READERS = 8,
    BSV_ERR_SIZE = 4096,      // the caller's error text of bsv_open
    BSV_LOG_READ_BUF = 4096,
    BSV_BUILD_PREFIX_LEN = 12,
};

// The build-machine prefix taken off source file names in records.
#define BSV_BUILD_PREFIX "d:\\work\\zvs\\"

// A consumer of the sink: (level word, bytes, length, context). Consumers
// run under the sink's consumer lock, one at a time.
typedef void (*bsv_consumer_fn)(int level, const void *data, int len, void *ctx);

void bsv_log_sink(int level, const char *tag, const char *file, int line, const char *func,
                  const char *msg);
// Install a consumer, or with cb NULL remove it (only when ctx is the
// installed context or NULL, so that an output never removes another's).
// Installing waits until no call into the previous consumer is running.
int bsv_set_net_cb(bsv_consumer_fn cb, void *ctx);
int bsv_set_file_cb(bsv_consumer_fn cb, void *ctx);

// A log record into buf (BSV_LOG_REC_MAX bytes): its length, or -1.
int bsv_log_record(uint8_t *buf, int level, const char *tag, const char *file, int line,
                   const char *func, const char *msg);
// Type 3 (cpu number 1, irql 2).
int bsv_log3_record(uint8_t *buf, int level, const char *tag, const char *file, int line,
                    const char *func, const char *msg);

struct bsv_log_rec {
    uint64_t sec;
    uint32_t usec;
    uint32_t pid;
    uint32_t tid;
    uint8_t level;
    const char *tag;      // texts point into the record (or at "")
    const char *tid_name;
    const char *file;
    const char *line;
    const char *func;
    const char *msg;
    uint16_t cpu_num;     // type 3 only
    uint8_t irql;         // type 3 only
};
int bsv_log_parse(const void *rec, int len, bsv_value_t *layout, bsv_log_rec *out);
int bsv_log3_parse(const void *rec, int len, bsv_value_t *layout, bsv_log_rec *out);
// Registers the log channel when needed; its record type (1).
int bsv_log_type(void);

struct bsv_reader;

struct bsv_chan {
    const char *name;
    const char *desc;
    int32_t type;
    int32_t endian;
    uint32_t block_size;
    int32_t max_readers;
    int32_t readers;       // attached readers
    bsv_reader **slots;    // max_readers entries
};

int bsv_reg_log(void);
// 0 when registered (or already in the table); -1 when the table is full or
// memory runs out.
int bsv_chan_register(bsv_chan *chan);
int bsv_chan_write(bsv_chan *chan, const void *rec, int len);
int bsv_chan_close_all(void);
int bsv_chan_noop(void);

struct bsv_reader {
    rbuf *rb;
    bsv_value_t *layout;  // for the filter; used under the table mutex
    qexpr *filter;        // NULL keeps every record
    int32_t active;
    bsv_chan *chan;
};

struct bsv_reader_info_t {
    uint16_t type;
    uint16_t endian;
    uint32_t block_size;
    char desc[512];
};

// "name" or "name?bsv_rbuf_size=SIZE" (default 1 MiB). NULL with the reason
// in err (BSV_ERR_SIZE bytes): "name does not exist", "memory allocation
// failed", or "no free reader slot" when every slot of the channel is taken.
bsv_reader *bsv_open(const char *url, char *err);
int bsv_close(bsv_reader *r);
int bsv_close_imp(bsv_reader *r, int detach);
int bsv_reader_set_filter(bsv_reader *r, const char *rules);
int bsv_reader_start(bsv_reader *r);
int bsv_reader_stop(bsv_reader *r);
int bsv_read_blocks(bsv_reader *r, void *buf, uint32_t size);
int bsv_reader_stat(bsv_reader *r, rbuf_stat *stat);
int bsv_reader_info(bsv_reader *r, bsv_reader_info_t *info);
int bsv_reader_attached(bsv_reader *r);
// 1 drop, 0 keep. A filter without an enabled rule (only comments, disabled
// rules or commands) keeps every record.
int bsv_filter_drop(bsv_value_t *layout, const void *rec, int len, qexpr *filter);
struct bsv_filter_ctx {
    bsv_value_t *layout;
    const void *rec;
    int len;
};
int bsv_filter_var_cb(const char *name, qexpr_var *result, void *ctx);

struct bsv_log_reader {
    bsv_reader *r;
    bsv_value_t *layout;
    uint8_t block[BSV_LOG_READ_BUF];
    uint32_t held;
    uint32_t pos;
};
bsv_log_reader *bsv_open_log(void);
int bsv_close_log(bsv_log_reader *h);
// The next record's length (*out points at it), 0 when nothing is queued, or
// -1 for a malformed block (the held bytes are then dropped).
int bsv_read_raw_log(bsv_log_reader *h, const uint8_t **out);
// One record as a text line; its length, or what the raw read gave when that
// is not positive.
int bsv_read_log(bsv_log_reader *h, int *level, char *buf, size_t size);
char *bsv_log_stat_text(bsv_log_reader *h);
