#include "liblog/flog.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include "libpal/env/os_mem.h"
#include "liblog/liblog.h"

#define LOG_TAG ""
#define LOG_SRC "src/lib/liblog/flog"

flog_t *flog_open(const char *path, const flog_conf_t *conf)
{
    if (!path)
        return nullptr;
    FILE *fp = fopen(path, "a+");
    if (!fp) {
        LOGD("fopen %s error: %s\n", path, strerror(errno));
        return nullptr;
    }
    flog_t *f = (flog_t *)os_zalloc(sizeof *f);
    if (f) {
        f->path = os_strdup(path);
        f->mutex = mutex_malloc();
    }
    if (!f || !f->path || !f->mutex) {
        if (f) {
            os_free(f->path);
            mutex_free(f->mutex);
            os_free(f);
        }
        fclose(fp);
        return nullptr;
    }
    f->fp = fp;
    if (conf) {
        f->size_limit = conf->size_limit;
        f->flags = conf->flags;
    }
    return f;
}

int flog_write(flog_t *flog, const void *data, int len)
{
    if (!flog)
        return -1;
    mutex_lock(flog->mutex);
    int ret = -1;
    if (flog->fp && len >= 0) {
        if (flog->flags & FLOG_F_TIME) {
            time_t t = time(nullptr);
            struct tm tm;
            localtime_r(&t, &tm);
            fprintf(flog->fp, "%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        }
        ret = fwrite(data, 1, (size_t)len, flog->fp) == (size_t)len && fflush(flog->fp) == 0 ? 0 : -1;
    }
    flog->result = ret;
    mutex_unlock(flog->mutex);
    return ret;
}

int flog_printf(flog_t *flog, const char *fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    if (n >= (int)sizeof buf)
        n = (int)sizeof buf - 1;
    return flog_write(flog, buf, n);
}

int flog_get_result(flog_t *flog)
{
    return flog ? flog->result : -1;
}

int flog_close(flog_t *flog)
{
    if (!flog)
        return -1;
    os_free(flog->path);
    if (flog->fp)
        fclose(flog->fp);
    mutex_free(flog->mutex);
    os_free(flog);
    return 0;
}
