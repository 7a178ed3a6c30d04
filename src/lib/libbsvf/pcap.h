// Pcap capture files of binary records: each record becomes one packet whose
// time stamp is the record's time (its first 12 bytes: seconds as u64 of
// which the low 32 bits are used, microseconds as u32) and whose bytes are
// the rest of the record, under the user link type record type + 146.
#pragma once

#include <stdint.h>

#include "libbsv/value.h"
#include "libpal/mpcap/mpcap.h"

enum { BSVF_DLT_BASE = 146, BSVF_SNAPLEN = 65536, BSVF_TIME_SIZE = 12 };

struct bsvf_pcap_t {
    mpcap_t *p;
    mpcap_dumper_t *d;
    bsv_value_t *layout; // of the file's record type
};

// The link type of a record type 1..15, or -1.
int bsvf_type_2_dlt(int type);
bsvf_pcap_t *bsvf_pcap_create_imp(const char *name, int append, int type);
bsvf_pcap_t *bsvf_pcap_file_create(const char *name, int type);
bsvf_pcap_t *bsvf_pcap_file_append(const char *name, int type);
// One record (longer than its 12 time bytes) as one packet; the data write's
// result, or -1.
int bsvf_pcap_write(bsvf_pcap_t *f, const void *rec, int len);
int bsvf_pcap_set_fsize(bsvf_pcap_t *f, long limit);
int bsvf_pcap_flush(bsvf_pcap_t *f);
int bsvf_pcap_reset(bsvf_pcap_t *f);
int bsvf_pcap_sync(bsvf_pcap_t *f);
int bsvf_pcap_close(bsvf_pcap_t *f);
