#include "libbsvf/record_ops.h"

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "libbsvf/pcap.h"

namespace {

int set_net(log2_record_cb cb, void *ctx)
{
    return bsv_set_net_cb(cb, ctx);
}

int set_file(log2_record_cb cb, void *ctx)
{
    return bsv_set_file_cb(cb, ctx);
}

void close_all()
{
    bsv_chan_close_all();
}

void *pcap_open(const char *name, int append, int type)
{
    return bsvf_pcap_create_imp(name, append, type);
}

int pcap_write(void *f, const void *rec, int len)
{
    return bsvf_pcap_write(static_cast<bsvf_pcap_t *>(f), rec, len);
}

int pcap_set_fsize(void *f, long limit)
{
    return bsvf_pcap_set_fsize(static_cast<bsvf_pcap_t *>(f), limit);
}

int pcap_flush(void *f)
{
    return bsvf_pcap_flush(static_cast<bsvf_pcap_t *>(f));
}

int pcap_close(void *f)
{
    return bsvf_pcap_close(static_cast<bsvf_pcap_t *>(f));
}

constexpr log2_record_ops k_ops = {
    bsv_log_sink, close_all,  set_net,        set_file,   bsv_net_set_scramble, bsv_log_type,
    pcap_open,    pcap_write, pcap_set_fsize, pcap_flush, pcap_close,
};

} // namespace

const log2_record_ops *bsv_record_ops(void)
{
    return &k_ops;
}
