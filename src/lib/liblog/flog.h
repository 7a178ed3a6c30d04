// flog: a small text log with its own lock, for records that must not go
// through the program-wide logger (the login address checks write one).
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include "libpal/basic/pl_mutex.h"

enum {
    FLOG_F_TIME = 0x01, // prefix each write with the local time
};

struct flog_conf_t {
    int size_limit; // bytes; 0: unlimited
    int flags;      // FLOG_F_*
};

struct flog_t {
    FILE *fp;
    char *path;
    int size_limit;
    int result; // of the last write
    int flags;
    pl_mutex *mutex;
};

// Opens (appending) the file at path; NULL when it cannot be opened.
flog_t *flog_open(const char *path, const flog_conf_t *conf);
// -1 for NULL; otherwise the result of writing the data.
int flog_write(flog_t *flog, const void *data, int len);
int flog_printf(flog_t *flog, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int flog_get_result(flog_t *flog);
int flog_close(flog_t *flog);
