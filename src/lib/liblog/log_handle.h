// The log handle record, shared by the logger core and its outputs.
#pragma once

#include <stdint.h>

#include <atomic>

#include "liblog/liblog.h"
#include "liblog/logbsv.h"
#include "liblog/logfile.h"
#include "liblog/lognet.h"
#include "libpal/basic/pl_mutex.h"
#include "libpal/string/str_buf.h"

enum { LOG_RECENT_SIZE = 1024 };

// Settings are atomics: they are read without the lock (the level test comes
// before locking) and may be changed by log2_ioctl from any thread.
struct log2_t {
    std::atomic<uint32_t> busy;  // nonzero while a thread is inside the logger
    std::atomic<uint32_t> owner; // kernel thread id of that thread, 0 when none
    pl_mutex mutex;              // held from the prefix to the end of all outputs
    std::atomic<uint32_t> flags;
    std::atomic<int32_t> level;  // a message passes when its level is at or below
    std::atomic<uint8_t> console_on;
    std::atomic<int32_t> console_level;
    std::atomic<uint8_t> file_on;
    std::atomic<uint8_t> syslog_on;
    std::atomic<log2_line_fn> low_cb;  // levels 5 to 8
    std::atomic<log2_line_fn> high_cb; // levels up to 4
    std::atomic<log2_hook_fn> hook;
    char recent[LOG_RECENT_SIZE];
    str_tail_buf recent_acc;     // keeps whole newest lines in `recent`
    str_buf *builder;            // the file text; made when file output is first used
    log_file_t file;
    log_syslog_t syslog;
    log_bsv_t bsv;
};

// Hands a finished line to the handle's outputs (callbacks, console, file,
// syslog, recent lines) and ends the process after a crit line without
// L_F_NO_EXIT. file_text: the file's form of the message, or NULL for the line.
int log_output(log2_t *h, int level, const char *tag, const char *line, int len,
               const char *file_text);
// The line on standard error, coloured by level when the handle's flags ask.
void log_console_write(log2_t *h, int level, const char *tag, const char *line);
