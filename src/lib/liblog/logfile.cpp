// The log-file output. This build keeps the settings but opens no file yet:
// log_file_open answers -1, so file output is never switched on.
#include "liblog/logfile.h"

#include <string.h>

#include "liblog/liblog.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG ""
#define LOG_SRC "src/lib/liblog/logfile"

void log_file_init(log_file_t *st)
{
    memset(st, 0, sizeof *st);
    st->mode[0] = 'w';
    st->size_limit = LOG_FILE_SIZE_DEFAULT;
    st->kind = LOG_FILE_KIND_TEXT;
}

int log_file_open(log_file_t *st, const char *name)
{
    PL_CHECK_FATAL_TXT(name != NULL, "name!=NULL");
    log_file_close(st);
    log2_debug_print("fopen [%s] failed\n", name);
    return -1;
}

int log_file_write(log_file_t *st, int level, const char *tag, const char *text, size_t len)
{
    if (!st->file_name[0])
        return 0;
    return -1;
}

int log_file_set_dir(log_file_t *st, const char *dir)
{
    str_safecopy(st->dir, sizeof st->dir, dir ? dir : "");
    return 0;
}

int log_file_set_size(log_file_t *st, int n)
{
    st->size_limit = n < LOG_FILE_SIZE_MIN ? LOG_FILE_SIZE_MIN : n;
    return 0;
}

int log_file_set_mode(log_file_t *st, const char *mode)
{
    if (!mode || (strcmp(mode, "a") != 0 && strcmp(mode, "w") != 0)) {
        log2_debug_print("mode %s err\n", mode ? mode : "");
        return -1;
    }
    st->mode[0] = mode[0];
    st->mode[1] = '\0';
    return 0;
}

int log_file_set_max_num(log_file_t *st, int n)
{
    return 0;
}

int log_file_set_key(log_file_t *st, const char *key)
{
    str_safecopy(st->key, sizeof st->key, key ? key : "");
    return -1; // no open stream to apply it to
}

void log_file_close(log_file_t *st)
{
    st->file_name[0] = '\0';
}

void log_file_exit(log_file_t *st)
{
    log_file_close(st);
}

const char *log_file_get_name(const log_file_t *st)
{
    return st->file_name;
}

int log_file_get_size(const log_file_t *st)
{
    return st->size_limit;
}

int log_file_get_fd(const log_file_t *st)
{
    return -1;
}
