#include <errno.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/str_safe2"

void *safe_malloc(size_t size)
{
    void *p = os_malloc(size);
    if (!p) {
        LOGC("Failed to malloc %d bytes of memory: %s. Bailing out", (int)size, strerror(errno));
        return NULL;
    }
    memset(p, 0, size);
    return p;
}

void *safe_calloc(size_t count, size_t size)
{
    void *p = os_calloc(count, size);
    if (!p)
        LOGC("Failed to calloc %d-%d bytes of memory: %s. Bailing out", (int)count, (int)size, strerror(errno));
    return p;
}

void *safe_realloc(void *ptr, size_t size)
{
    void *p = os_realloc(ptr, size);
    if (!p)
        LOGC("Failed to realloc buffer to %d bytes of memory: %s. Bailing out", (int)size, strerror(errno));
    return p;
}

char *safe_strdup(const char *s)
{
    if (!s) {
        LOGC("safe_strdup called with NULL which would have crashed strdup. Bailing out");
        return NULL;
    }
    char *p = os_strdup(s);
    if (!p)
        LOGC("Failed to duplicate a string: %s. Bailing out", strerror(errno));
    return p;
}

int safe_vasprintf(char **out, const char *fmt, va_list ap)
{
    int r = os_vasprintf(out, fmt, ap);
    if (r == -1)
        LOGC("Failed to vasprintf: %s. Bailing out", strerror(errno));
    return r;
}

int safe_asprintf(char **out, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = safe_vasprintf(out, fmt, ap);
    va_end(ap);
    return r;
}
