// Record types and their layouts, the id tables carried in session records,
// and the byte-order helpers of the record layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libbsv/value.h"
#include "libpal/basic/code_table.h"

enum {
    BSV_TYPE_LOG = 1,      // log record, little-endian
    BSV_TYPE_LOG_BE = 2,   // log record, big-endian
    BSV_TYPE_LOG3 = 3,     // log record with cpu number and irql
    BSV_TYPE_SESSION = 5,  // session record, little-endian
    BSV_TYPE_SESSION_BE = 6,
};

#define BSV_LOG_DESC "sec-u64,usec-u32,pid-u32,tid-u32,level-u8,tag|tid_name|file|line|func|msg-str"
#define BSV_LOG3_DESC \
    "sec-u64,usec-u32,pid-u32,tid-u32,cpu_num-u16,irql-u8,level-u8,tag|tid_name|file|line|func|msg-str"
#define BSV_SESSION_DESC \
    "sid-u64,bid-u64,stime-u64,ver_id-u32,app_id-u16,os_id-u8,arch_id-u8,type_id-u16,hostname|data-str"

// Offsets of the log record (types 1 and 2).
enum {
    BSV_LOG_SEC = 0,
    BSV_LOG_USEC = 8,
    BSV_LOG_PID = 12,
    BSV_LOG_TID = 16,
    BSV_LOG_LEVEL = 20,
    BSV_LOG_TEXTS = 21,
    BSV_LOG3_CPU = 20,
    BSV_LOG3_IRQL = 22,
    BSV_LOG3_LEVEL = 23,
    BSV_LOG3_TEXTS = 24,
};

// Offsets of the session record (types 5 and 6).
enum {
    BSV_SES_SID = 0,
    BSV_SES_BID = 8,
    BSV_SES_STIME = 16,
    BSV_SES_VER = 24,
    BSV_SES_APP = 28,
    BSV_SES_OS = 30,
    BSV_SES_ARCH = 31,
    BSV_SES_TYPE = 32,
    BSV_SES_HOST = 34,
};

enum {
    BSV_APP_ZVUE = 7,
    BSV_OS_LINUX = 2,
    BSV_ARCH_REPORTED = 21, // the architecture id this program reports (no row)
};

extern const code_table_t bsv_app_table[];
extern const size_t bsv_app_rows;
extern const code_table_t bsv_os_table[];
extern const size_t bsv_os_rows;
extern const code_table_t bsv_arch_table[];
extern const size_t bsv_arch_rows;

// The layout of a record type (1, 2, 3, 5, 6), or NULL.
bsv_value_t *bsv_type_open_value(int type);
// 0 for types 1 and 3, 1 for type 2; any other logs and gives 0.
int bsv_type_get_os_endian(int type);
// The application id of a name; 0 for an empty or unknown one.
int bsv_app_id(const char *name);
// An id given as decimal text to its name ("unkown(%d)" for none).
const char *bsv_app_name(const char *id);
const char *bsv_os_name(const char *id);
const char *bsv_arch_name(const char *id);

// Byte order: flag 1 swaps (big-endian data on this little-endian machine).
// Mind the argument order of bsv_get_u32.
uint16_t bsv_get_u16(int flag, const void *buf, size_t off);
uint32_t bsv_get_u32(int flag, size_t off, const void *buf);
uint64_t bsv_get_u64(int flag, const void *buf, size_t off);
void bsv_put_u16(int flag, void *buf, size_t off, uint16_t v);
void bsv_put_u32(int flag, void *buf, size_t off, uint32_t v);
void bsv_put_u64(int flag, void *buf, size_t off, uint32_t low, uint32_t high);
