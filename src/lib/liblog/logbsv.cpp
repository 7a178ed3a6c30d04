// The network record output. This build sends no records yet:
// log_bsv_udp_open answers -1.
#include "liblog/logbsv.h"

#include <string.h>

#define LOG_TAG ""
#define LOG_SRC "src/lib/liblog/logbsv"

void log_bsv_init(log_bsv_t *st)
{
    memset(st, 0, sizeof *st);
    st->port = 514;
}

int log_bsv_udp_open(log_bsv_t *st, const char *url)
{
    return -1;
}

int log_bsv_close(log_bsv_t *st)
{
    st->url[0] = '\0';
    return 0;
}

const char *log_bsv_get_url(const log_bsv_t *st)
{
    return st->url;
}
