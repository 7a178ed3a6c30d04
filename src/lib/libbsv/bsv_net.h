// "bsv" packets: the datagrams that carry binary records to a collector.
//
//   0  'b' 's' 'v'
//   3  flags: bit 0 length and type big-endian, bit 1 a CRC-8 byte ends the
//      packet, bit 2 RC4-scrambled from offset 4 on, bits 4-7 version (0)
//   4  total length (CRC byte included), 16 bits
//   6  record type, 16 bits
//   8  body, then the CRC-8 (polynomial 0x07, from 0) of bytes 3 .. n-2
//
// This program writes flags 2 (CRC) or 6 (CRC, scrambled), so its length and
// type fields are little-endian. Scrambling is RC4 under a fixed 16-byte key,
// keyed afresh for every packet, applied after the CRC.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libbsv/value.h"

enum {
    BSV_NET_F_BE = 1,
    BSV_NET_F_CRC = 2,
    BSV_NET_F_SCRAMBLE = 4,
    BSV_NET_HEAD = 8,
    BSV_NET_MAX = 1472,     // a whole packet, CRC byte included
    BSV_NET_MIN = 16,       // the reader refuses shorter packets
    BSV_NET_SES_HEAD = 42,  // packet head and the fixed part of a session record
    BSV_NET_KEY_SIZE = 16,
};

extern const uint8_t bsv_net_key[BSV_NET_KEY_SIZE];

// Magic, flags (2, or 6 while scrambling is on) and the type; 0.
int bsv_net_head(uint8_t *pkt, int type);
// Sets the length (and the CRC at offset len), then scrambles when the
// packet's flags say so. The total length, or -1 when it would exceed
// BSV_NET_MAX.
int bsv_net_finish(uint8_t *pkt, int len);
// RC4 over bytes 4 .. len-1 (applying it twice restores the packet).
void bsv_net_scramble(uint8_t *pkt, int len);
// The process-wide switch that bsv_net_head reads.
void bsv_net_set_scramble(int on);
int bsv_net_get_scramble(void);
// A session packet (type 5) around one record into pkt (BSV_NET_MAX bytes):
// type 0 stands for the log record type. A record too long for the packet is
// cut and its last byte made NUL. The total length, or -1.
int bsv_net_session_pack(uint8_t *pkt, int type, const void *rec, int rec_len);
// Validates a received datagram (unscrambling it in place) and returns its
// record type, or -1.
int bsv_parse_net_type(uint8_t *pkt, int len);

struct bsv_net_session {
    uint64_t sid;
    uint64_t bid;
    uint64_t stime;
    uint32_t ver_id;
    uint16_t app_id;
    uint8_t os_id;
    uint8_t arch_id;
    uint16_t type_id;
    const char *hostname;  // inside the packet
    const uint8_t *data;   // the embedded record, inside the packet
    int data_len;
};
// Reads a validated session packet with a type 5 layout; 0, or -1 when the
// packet is too short or its host name is not terminated inside it.
int bsv_net_session_parse(const uint8_t *pkt, int len, bsv_value_t *ses, bsv_net_session *out);
