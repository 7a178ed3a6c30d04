// flog: a small self-truncating text log with its own lock, for modules that
// keep a record of their own beside the logger (the login address checks).
// Each write is flushed; when the file reaches its size limit the older half
// is dropped (through the open descriptor), so that it begins at a line
// start again. A write error reopens the file once ("a+"); while it cannot be
// opened every write answers -1 and the next one tries again. Every open goes
// through the check of files written by name (os_own_file.h): a link is
// never followed, new files are created with mode 0600, an existing file is
// taken only when it is a regular file of the effective user with one link;
// a refused file is said once on standard error, with the reason.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "libpal/basic/pl_mutex.h"

enum {
    FLOG_F_TIME = 0x1,      // each write begins with "%04d-%02d-%02d %02d:%02d:%02d "
    FLOG_PRINTF_SIZE = 4096, // flog_printf cuts longer texts
};

struct flog_conf_t {
    int size_limit; // bytes, 0 = unlimited
    uint32_t flags; // FLOG_F_*
};

struct flog_t {
    FILE *fp;       // NULL while the file cannot be opened
    char *path;     // heap copy
    int size_limit;
    int result;     // of the last write: 0 or -1
    uint32_t flags;
    pl_mutex mutex;
    int refused;    // a refusal of the file was said; cleared by an open
};

// Opens path for appending ("a+"); NULL when it cannot be opened (logged at
// dbg "fopen %s error: %s\n") or memory fails. conf NULL: no limit, no flags.
flog_t *flog_open(const char *path, const flog_conf_t *conf);
// Writes data (the time first with FLOG_F_TIME, under one lock); 0, or -1
// (also for a NULL flog).
int flog_write(flog_t *flog, const void *data, size_t len);
// The data alone, under the lock; 0 or -1.
int flog_write_raw(flog_t *flog, const void *data, size_t len);
int flog_printf(flog_t *flog, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The result of the last write; -1 for a NULL flog.
int flog_get_result(flog_t *flog);
// Closes and frees; -1 for NULL, else 0.
int flog_close(flog_t *flog);
