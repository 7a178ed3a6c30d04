// A small writer of classic pcap capture files: a 24-byte global header,
// then per packet a 16-byte header {seconds, microseconds, captured length,
// wire length} and the captured bytes, all in the byte order chosen at
// creation (swapped: big-endian).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

enum {
    MPCAP_HEAD_SIZE = 24,
    MPCAP_PKT_HEAD_SIZE = 16,
    MPCAP_MAGIC = 0xa1b2c3d4,
};

struct mpcap_t {
    uint8_t header[MPCAP_HEAD_SIZE]; // the global header image
    int32_t swapped;                 // 1 when the file is big-endian
};

struct mpcap_dumper_t {
    mpcap_t *p;
    int32_t mode;      // 0 for file dumpers; 2 and 3 are the in-memory variant
    FILE *fp;
    uint64_t bytes;    // in-memory variant
    char *name;        // heap copy
    int32_t mem_flag;  // in-memory variant
};

struct mpcap_pkthdr {
    uint32_t sec;
    uint32_t usec;
    uint32_t caplen;
    uint32_t len;
};

// A new writer handle, or NULL.
mpcap_t *pcap_open_dead(int linktype, int snaplen, int swapped);
void pcap_close(mpcap_t *p);
// Creates or empties the file and writes the global header; NULL when it
// cannot be opened or the header cannot be written. Both opening forms go
// through the check of files written by name (os_own_file.h): a link at the
// name is never followed, a new file is created with mode 0600, and an
// existing file is taken (and emptied) only when it is a regular file of
// the effective user with one link (otherwise NULL, os_own_refusal() says
// why).
mpcap_dumper_t *pcap_dump_open(mpcap_t *p, const char *name);
// Appends to the file, writing the global header only when it is empty (an
// existing file must have the same link type and byte order).
mpcap_dumper_t *pcap_dump_open_append(mpcap_t *p, const char *name);
// The packet header, then h->caplen bytes. The bytes written of the data, or
// -1 when a write fails.
int pcap_dump(mpcap_dumper_t *d, const mpcap_pkthdr *h, const uint8_t *bytes);
int pcap_dump_flush(mpcap_dumper_t *d);
// Operations of the in-memory variant: -1 for file dumpers.
int pcap_dump_reset(mpcap_dumper_t *d);
int pcap_dump_sync(mpcap_dumper_t *d);
int pcap_dump_close(mpcap_dumper_t *d);
// Once the file has reached `limit` bytes, keeps the global header and the
// newest whole packets that fit in limit / 2 bytes (the newest packet alone
// when it is larger), in one step however far the file is beyond the limit.
// The file is walked header by header and its kept bytes moved down through
// a window of 64 KiB, never read into memory whole. A file whose packets
// cannot be walked (a length beyond its end) keeps its header alone: -1.
// The stream stays open and positioned at the end in every outcome.
int pcap_dump_set_fsize(mpcap_dumper_t *d, long limit);
