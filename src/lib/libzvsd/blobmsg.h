// Named, typed fields ("blobmsg" fields) over blob attributes: the fields of
// every request and reply body of the remote-volume protocol.
//
// A named field is an attribute with the extended flag set whose id is its
// type; its payload starts with a name header {16-bit big-endian name length,
// the name, NUL, zeros up to a multiple of 4}, and the value follows. Integers
// are big-endian. A reader hands out only fields that passed
// blobmsg_check_attr, so a field's name and value lie inside its attribute.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "libzvsd/blob.h"

// Field types (the id of a named field).
enum {
    BLOBMSG_TYPE_UNSPEC = 0,
    BLOBMSG_TYPE_ARRAY = 1,
    BLOBMSG_TYPE_TABLE = 2,
    BLOBMSG_TYPE_BINARY = 3,
    BLOBMSG_TYPE_STRING = 4,
    BLOBMSG_TYPE_INT64 = 5,
    BLOBMSG_TYPE_INT32 = 6,
    BLOBMSG_TYPE_INT16 = 7,
    BLOBMSG_TYPE_INT8 = 8,
    BLOBMSG_TYPE_LAST = 8,
};

// One row of a reader policy: a NULL name is skipped; type 0 takes any type.
struct blobmsg_policy {
    const char *name;
    uint32_t type;
};

// Name header length of a name of `namelen` bytes: 2 + namelen + 1 rounded
// up to 4.
static inline uint32_t blobmsg_hdrlen(uint32_t namelen)
{
    return (namelen + 6u) & ~3u;
}

static inline uint32_t blobmsg_namelen(const blob_attr *attr)
{
    const uint8_t *p = (const uint8_t *)blob_data(attr);
    return (uint32_t)p[0] << 8 | p[1];
}

static inline const char *blobmsg_name(const blob_attr *attr)
{
    return (const char *)blob_data(attr) + 2;
}

// Start of the value: the payload, behind the name header for a named field.
static inline void *blobmsg_data(const blob_attr *attr)
{
    char *data = (char *)blob_data(attr);
    if (blob_is_extended(attr))
        data += blobmsg_hdrlen(blobmsg_namelen(attr));
    return data;
}

static inline uint32_t blobmsg_data_len(const blob_attr *attr)
{
    return blob_len(attr) - (uint32_t)((char *)blobmsg_data(attr) - (char *)blob_data(attr));
}

// Value readers for fields that passed their check (type and length).
static inline uint8_t blobmsg_get_u8(const blob_attr *attr)
{
    return *(const uint8_t *)blobmsg_data(attr);
}

static inline uint16_t blobmsg_get_u16(const blob_attr *attr)
{
    uint16_t v;
    memcpy(&v, blobmsg_data(attr), sizeof v);
    return __builtin_bswap16(v);
}

static inline uint32_t blobmsg_get_u32(const blob_attr *attr)
{
    uint32_t v;
    memcpy(&v, blobmsg_data(attr), sizeof v);
    return __builtin_bswap32(v);
}

static inline uint64_t blobmsg_get_u64(const blob_attr *attr)
{
    uint64_t v;
    memcpy(&v, blobmsg_data(attr), sizeof v);
    return __builtin_bswap64(v);
}

static inline const char *blobmsg_get_string(const blob_attr *attr)
{
    return (const char *)blobmsg_data(attr);
}

// Writer. A NULL name counts as ""; names longer than 65535 bytes are refused.
blob_attr *blobmsg_new(blob_buf *buf, int type, const char *name, int payload_len, void **data);
int blobmsg_add_field(blob_buf *buf, int type, const char *name, const void *data, unsigned int len);
// A binary field of `len` value bytes for the caller to fill.
blob_attr *blobmsg_reserve_field(blob_buf *buf, const char *name, unsigned int len, void **data);
void *blobmsg_reserve_data(blob_buf *buf, const char *name, unsigned int len);
// Shrinks the value of `attr`, the last field added, to `len` bytes; 0, or
// -1 (nothing changed) when len is larger than the value.
int blobmsg_set_data_len(blob_buf *buf, blob_attr *attr, unsigned int len);
void *blobmsg_open_nested(blob_buf *buf, const char *name, bool array);

static inline void *blobmsg_open_array(blob_buf *buf, const char *name)
{
    return blobmsg_open_nested(buf, name, true);
}

static inline void *blobmsg_open_table(blob_buf *buf, const char *name)
{
    return blobmsg_open_nested(buf, name, false);
}

static inline void blobmsg_close_nested(blob_buf *buf, void *cookie)
{
    blob_nest_end(buf, cookie);
}

// Integer and text fields: the value converted to big-endian, the text with
// its NUL.
static inline int blobmsg_add_u8(blob_buf *buf, const char *name, uint8_t v)
{
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &v, sizeof v);
}

static inline int blobmsg_add_u16(blob_buf *buf, const char *name, uint16_t v)
{
    v = __builtin_bswap16(v);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &v, sizeof v);
}

static inline int blobmsg_add_u32(blob_buf *buf, const char *name, uint32_t v)
{
    v = __builtin_bswap32(v);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &v, sizeof v);
}

static inline int blobmsg_add_u64(blob_buf *buf, const char *name, uint64_t v)
{
    v = __builtin_bswap64(v);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &v, sizeof v);
}

static inline int blobmsg_add_string(blob_buf *buf, const char *name, const char *s)
{
    return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, s, (unsigned int)strlen(s) + 1);
}

// String buffers: room for `maxlen` bytes, counted once added.
void *blobmsg_alloc_string_buffer(blob_buf *buf, const char *name, unsigned int maxlen);
void *blobmsg_realloc_string_buffer(blob_buf *buf, unsigned int maxlen);
void blobmsg_add_string_buffer(blob_buf *buf);
int blobmsg_vprintf(blob_buf *buf, const char *name, const char *format, va_list arg);
int blobmsg_printf(blob_buf *buf, const char *name, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Reader. blobmsg_check_attr refuses a field whose raw length is below 4,
// whose payload cannot hold its name length or its whole name header, whose
// name lacks its NUL, whose type is above 8, or whose value breaks its type.
bool blobmsg_check_attr(const blob_attr *attr, bool name);
// tb gets one slot per policy row, pointing into data (nothing copied).
int blobmsg_parse(const blobmsg_policy *policy, int policy_len, blob_attr **tb, const void *data,
                  unsigned int len);
int blobmsg_parse_all(const blobmsg_policy *policy, int policy_len, blob_attr **tb,
                      const void *data, unsigned int len);
int blobmsg_parse_array(const blobmsg_policy *policy, int policy_len, blob_attr **tb,
                        const void *data, unsigned int len);
bool blobmsg_check_array(const blob_attr *attr, int type);
