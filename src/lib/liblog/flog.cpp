#include "liblog/flog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_own_file.h"
#include "libpal/os/os_time.h"

#define LOG_TAG ""
#define LOG_SRC "src/lib/liblog/flog"

namespace {

// Opens path for appending ("a+") through the check of files written by
// name (a link is never followed, a new file is made 0600, an existing one
// must be a regular file of the effective user with one link); a refusal is
// said once (per flog f, when given) on standard error with the reason.
FILE *open_own(flog_t *f, const char *path)
{
    const int fd = os_own_open(path, O_RDWR | O_CREAT | O_APPEND);
    if (fd < 0) {
        const int refusal = os_own_refusal();
        if (refusal && !(f && f->refused)) {
            fprintf(stderr, "log file [%s] refused: %s\n", path, os_own_text(refusal));
            if (f)
                f->refused = 1;
        }
        return nullptr;
    }
    FILE *fp = fdopen(fd, "a+");
    if (!fp)
        close(fd);
    else if (f)
        f->refused = 0;
    return fp;
}

// Write and flush; one reopening after an error. The caller holds the lock.
int put(flog_t *f, const void *data, size_t len)
{
    if (!f->fp && !(f->fp = open_own(f, f->path)))
        return -1;
    if (fwrite(data, 1, len, f->fp) == len && fflush(f->fp) == 0 && !ferror(f->fp))
        return 0;
    fclose(f->fp);
    if (!(f->fp = open_own(f, f->path)))
        return -1;
    if (fwrite(data, 1, len, f->fp) == len && fflush(f->fp) == 0 && !ferror(f->fp))
        return 0;
    return -1;
}

// At the size limit the newer half stays, from its first line start on.
// Best effort: when the half cannot be had the file stays as it is.
void trim(flog_t *f)
{
    if (!f->size_limit || !f->fp || fseeko(f->fp, 0, SEEK_END) != 0)
        return;
    off_t pos = ftello(f->fp);
    if (pos < f->size_limit)
        return;
    size_t keep = (size_t)f->size_limit / 2;
    char *buf = static_cast<char *>(os_malloc(keep));
    if (!buf)
        return;
    size_t got = 0;
    if (fseeko(f->fp, pos - (off_t)keep, SEEK_SET) == 0)
        got = fread(buf, 1, keep, f->fp);
    if (got && ftruncate(fileno(f->fp), 0) == 0 && fseeko(f->fp, 0, SEEK_SET) == 0) {
        // Emptied through the stream's own descriptor, never by name: the
        // name may by now stand for something else, which is not touched.
        // The stream appends, so the newer half lands at the start.
        const char *nl = static_cast<const char *>(memchr(buf, '\n', got));
        size_t skip = nl ? (size_t)(nl - buf) + 1 : 1;
        if (got > skip)
            fwrite(buf + skip, 1, got - skip, f->fp);
        fflush(f->fp);
    }
    if (f->fp) {
        clearerr(f->fp);
        fseeko(f->fp, 0, SEEK_END);
    }
    os_free(buf);
}

// The flog's mutex for one scope.
class held {
public:
    explicit held(flog_t *f) : f_(f) { mutex_lock(&f_->mutex); }
    ~held() { mutex_unlock(&f_->mutex); }
    held(const held &) = delete;
    held &operator=(const held &) = delete;

private:
    flog_t *f_;
};

// One write with the lock held: the time first when asked, the data, then
// the size check.
int write_held(flog_t *f, bool with_time, const void *data, size_t len)
{
    if (with_time) {
        char when[64];
        os_time_now_cstr(OS_TIME_TYPE_DATETIME, when, sizeof when - 1);
        strcat(when, " ");
        if (put(f, when, strlen(when)) != 0)
            return -1;
    }
    int r = put(f, data, len);
    if (r == 0)
        trim(f);
    return r;
}

} // namespace

flog_t *flog_open(const char *path, const flog_conf_t *conf)
{
    if (!path)
        return nullptr;
    FILE *fp = open_own(nullptr, path);
    if (!fp) {
        char text[256];
        os_strerror(errno, text, sizeof text);
        LOGD("fopen %s error: %s\n", path, text);
        return nullptr;
    }
    auto *f = static_cast<flog_t *>(os_zalloc(sizeof(flog_t)));
    char *copy = f ? os_strdup(path) : nullptr;
    if (!copy) {
        os_free(f);
        fclose(fp);
        return nullptr;
    }
    f->fp = fp;
    f->path = copy;
    f->size_limit = conf && conf->size_limit > 0 ? conf->size_limit : 0;
    f->flags = conf ? conf->flags : 0;
    mutex_init(&f->mutex);
    return f;
}

int flog_write_raw(flog_t *flog, const void *data, size_t len)
{
    if (!flog)
        return -1;
    held lk(flog);
    return write_held(flog, false, data, len);
}

int flog_write(flog_t *flog, const void *data, size_t len)
{
    if (!flog)
        return -1;
    held lk(flog);
    flog->result = write_held(flog, flog->flags & FLOG_F_TIME, data, len);
    return flog->result;
}

int flog_printf(flog_t *flog, const char *fmt, ...)
{
    if (!flog || !fmt)
        return -1;
    char text[FLOG_PRINTF_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    return flog_write(flog, text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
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
    mutex_destroy(&flog->mutex);
    os_free(flog);
    return 0;
}
