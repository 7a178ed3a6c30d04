// The syslog output. This build keeps the URL but sends nothing yet:
// log_net_open answers -1 and the output stays off.
#include "liblog/lognet.h"

#include <string.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG ""
#define LOG_SRC "src/lib/liblog/lognet"

void log_syslog_init(log_syslog_t *st, log2_t *owner)
{
    memset(st, 0, sizeof *st);
    st->mode = LOG_SYSLOG_UDP;
    st->handle = owner;
}

int log_net_open(log_syslog_t *st, const char *url)
{
    st->state = 0;
    log2_debug_print("log_net_open [%s]\n", url ? url : "");
    str_safecopy_trunc(st->url, sizeof st->url, url ? url : "");
    return -1;
}

int syslog_write(log_syslog_t *st, int level, const char *tag, const char *line)
{
    return 0;
}

void log_net_close(log_syslog_t *st)
{
    if (st->sock > 0)
        close(st->sock);
    st->sock = 0;
    st->state = 0;
}

const char *log_net_get_url(const log_syslog_t *st)
{
    return st->url;
}
