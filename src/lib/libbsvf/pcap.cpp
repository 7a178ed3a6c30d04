#include "libbsvf/pcap.h"

#include "libbsv/bsv_type.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "bsvf"
#define LOG_SRC "src/lib/libbsvf/pcap"

int bsvf_type_2_dlt(int type)
{
    if (type < 1 || type > 15) {
        LOGE("type=%d error\n", type);
        return -1;
    }
    return type + BSVF_DLT_BASE;
}

bsvf_pcap_t *bsvf_pcap_create_imp(const char *name, int append, int type)
{
    int dlt = bsvf_type_2_dlt(type);
    if (dlt < 0)
        return nullptr;
    auto *f = static_cast<bsvf_pcap_t *>(os_zalloc(sizeof(bsvf_pcap_t)));
    if (!f)
        return nullptr;
    f->layout = bsv_type_open_value(type);
    if (!f->layout) {
        LOGD("bsv_value_init_form_type failed.\n");
        bsvf_pcap_close(f);
        return nullptr;
    }
    f->p = pcap_open_dead(dlt, BSVF_SNAPLEN, f->layout->endian);
    if (!f->p) {
        LOGD("pcap_open_dead failed.\n");
        bsvf_pcap_close(f);
        return nullptr;
    }
    f->d = append ? pcap_dump_open_append(f->p, name) : pcap_dump_open(f->p, name);
    if (!f->d) {
        LOGD("pcap_dump_open failed.\n");
        bsvf_pcap_close(f);
        return nullptr;
    }
    return f;
}

bsvf_pcap_t *bsvf_pcap_file_create(const char *name, int type)
{
    return bsvf_pcap_create_imp(name, 0, type);
}

bsvf_pcap_t *bsvf_pcap_file_append(const char *name, int type)
{
    return bsvf_pcap_create_imp(name, 1, type);
}

int bsvf_pcap_write(bsvf_pcap_t *f, const void *rec, int len)
{
    PL_CHECK(f != NULL && f->d != NULL && rec != NULL, -1);
    PL_CHECK_TXT(len > BSVF_TIME_SIZE, "len > 12", -1);
    size_t n = (size_t)len;
    mpcap_pkthdr h;
    h.sec = (uint32_t)bsv_value_get_u64(f->layout, rec, n, 0);
    h.usec = bsv_value_get_u32(f->layout, rec, n, 1);
    h.caplen = h.len = (uint32_t)(len - BSVF_TIME_SIZE);
    return pcap_dump(f->d, &h, static_cast<const uint8_t *>(rec) + BSVF_TIME_SIZE);
}

int bsvf_pcap_set_fsize(bsvf_pcap_t *f, long limit)
{
    PL_CHECK(f != NULL, -1);
    return pcap_dump_set_fsize(f->d, limit);
}

int bsvf_pcap_flush(bsvf_pcap_t *f)
{
    PL_CHECK(f != NULL, -1);
    return pcap_dump_flush(f->d);
}

int bsvf_pcap_reset(bsvf_pcap_t *f)
{
    PL_CHECK(f != NULL, -1);
    return pcap_dump_reset(f->d);
}

int bsvf_pcap_sync(bsvf_pcap_t *f)
{
    PL_CHECK(f != NULL, -1);
    return pcap_dump_sync(f->d);
}

int bsvf_pcap_close(bsvf_pcap_t *f)
{
    if (!f)
        return 0;
    if (f->layout)
        bsv_value_exit(f->layout);
    pcap_dump_close(f->d);
    pcap_close(f->p);
    os_free(f);
    return 0;
}
