// Plain blob attributes and the growable writer buffer of the remote-volume
// protocol's message bodies.
//
// An attribute is a 32-bit big-endian header word (bit 31 extended flag,
// bits 24..30 id, bits 0..23 raw length including the header) followed by
// its payload and zero bytes up to a multiple of 4. A message body is one
// root attribute (id 2) holding a sequence of attributes.
//
// Readers never trust a length: a sequence walk stops at the first attribute
// that does not fit into what is left, and an attribute whose raw length is
// below 4 (its payload length would wrap) is never handed to a caller.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define BLOB_ATTR_ID_MASK 0x7f000000u
#define BLOB_ATTR_ID_SHIFT 24
#define BLOB_ATTR_LEN_MASK 0x00ffffffu
#define BLOB_ATTR_EXTENDED 0x80000000u
#define BLOB_ATTR_ALIGN 4
// Added to a buffer offset to form an opaque nesting position.
#define BLOB_COOKIE 0x01234567u

// Plain attribute classes (value checks of blob_check_type).
enum {
    BLOB_ATTR_UNSPEC = 0,
    BLOB_ATTR_NESTED = 1,
    BLOB_ATTR_BINARY = 2,
    BLOB_ATTR_STRING = 3,
    BLOB_ATTR_INT8 = 4,
    BLOB_ATTR_INT16 = 5,
    BLOB_ATTR_INT32 = 6,
    BLOB_ATTR_INT64 = 7,
    BLOB_ATTR_LAST = 8,
};

struct blob_attr {
    uint32_t id_len; // big-endian header word
    char data[];
};

struct blob_buf;
// Makes room for `needed` more bytes; non-zero on success.
typedef int (*blob_grow_fn)(blob_buf *buf, int needed);

struct blob_buf {
    blob_attr *head;   // the current container (after init: the root)
    blob_grow_fn grow; // NULL until blob_buf_init installs the default
    int32_t buflen;    // capacity in bytes
    void *buf;         // heap block from os_malloc; attributes start here
};

// Plain-attribute policy row for blob_parse.
struct blob_attr_info {
    uint32_t type;    // class; BLOB_ATTR_LAST or above: no class check
    uint32_t minlen;  // 0: none
    uint32_t maxlen;  // 0: none
    int (*validate)(const blob_attr_info *info, const blob_attr *attr);
};

// Header word in host order (the bytes may sit at any alignment).
static inline uint32_t blob_hdr(const blob_attr *attr)
{
    uint32_t v;
    memcpy(&v, attr, sizeof v);
    return __builtin_bswap32(v);
}

static inline void blob_set_hdr(blob_attr *attr, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(attr, &v, sizeof v);
}

static inline unsigned int blob_id(const blob_attr *attr)
{
    return (blob_hdr(attr) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const blob_attr *attr)
{
    return (blob_hdr(attr) & BLOB_ATTR_EXTENDED) != 0;
}

// Raw length: header included. Below 4 for a malformed attribute.
static inline uint32_t blob_raw_len(const blob_attr *attr)
{
    return blob_hdr(attr) & BLOB_ATTR_LEN_MASK;
}

// Payload length (unsigned: wraps for a raw length below 4).
static inline uint32_t blob_len(const blob_attr *attr)
{
    return blob_raw_len(attr) - (uint32_t)sizeof(blob_attr);
}

// Payload length rounded up to 4, plus the header (4 for raw lengths 1..3).
static inline uint32_t blob_pad_len(const blob_attr *attr)
{
    return (blob_len(attr) + 7u) & ~3u;
}

static inline void *blob_data(const blob_attr *attr)
{
    return (void *)attr->data;
}

static inline blob_attr *blob_next(const blob_attr *attr)
{
    return (blob_attr *)((char *)attr + blob_pad_len(attr));
}

// Whether the attribute at `pos` with `rem` bytes left is one more member of
// a sequence: its header fits, its padded length is at least 4 and fits.
static inline bool blob_fits(const blob_attr *pos, size_t rem)
{
    if (rem < sizeof(blob_attr))
        return false;
    const uint32_t pad = blob_pad_len(pos);
    return pad >= sizeof(blob_attr) && pad <= rem;
}

// Walks the sequence of `len` bytes at `data`.
#define blob_seq_for_each(pos, data, len, rem)                                      \
    for (rem = (len), pos = (blob_attr *)(data); blob_fits(pos, rem);              \
         rem -= blob_pad_len(pos), pos = blob_next(pos))

// Walks the payload of an attribute whose raw length is at least 4.
#define blob_for_each_attr(pos, attr, rem)                                          \
    blob_seq_for_each(pos, blob_data(attr),                                         \
                         (attr) && blob_raw_len(attr) >= sizeof(blob_attr) ? blob_len(attr) : 0, rem)

// Writer. Every adding operation fails (NULL or -1) when the buffer cannot
// grow or the result would not fit the 24-bit length; the buffer then keeps
// what it held.
int blob_buf_init(blob_buf *buf, int id);
// blob_buf_init with `lead` bytes kept free before the root, for a header of
// the caller's own that then travels with the body in one piece. 0 or -1.
int blob_buf_init_lead(blob_buf *buf, int id, int lead);
void blob_buf_free(blob_buf *buf);
// The default grow function: ((needed / 256) + 1) * 256 more bytes, zeroed.
int blob_buf_grow_default(blob_buf *buf, int needed);
blob_attr *blob_add(blob_buf *buf, blob_attr *pos, int id, int payload);
blob_attr *blob_new(blob_buf *buf, int id, int payload);
blob_attr *blob_put(blob_buf *buf, int id, const void *ptr, unsigned int len);
blob_attr *blob_put_raw(blob_buf *buf, const void *ptr, unsigned int len);
void *blob_nest_start(blob_buf *buf, int id);
void blob_nest_end(blob_buf *buf, void *cookie);
void blob_set_raw_len(blob_attr *attr, unsigned int len);
void blob_fill_pad(blob_attr *attr);

// Nesting positions are offsets so that they survive the buffer moving.
static inline void *blob_attr_to_cookie(const blob_buf *buf, const blob_attr *attr)
{
    return (void *)(uintptr_t)((const char *)attr - (const char *)buf->buf + BLOB_COOKIE);
}

static inline blob_attr *blob_cookie_to_attr(const blob_buf *buf, void *cookie)
{
    return (blob_attr *)((char *)buf->buf + ((uintptr_t)cookie - BLOB_COOKIE));
}

// Reader.
bool blob_check_type(const void *ptr, unsigned int len, int type);
// Number of slots newly filled from the payload of attr (NULL: 0).
int blob_parse(blob_attr *attr, blob_attr **data, const blob_attr_info *info, int max);
bool blob_attr_equal(const blob_attr *a1, const blob_attr *a2);
// Heap copy (os_malloc) of the attribute's padded length; NULL on failure.
blob_attr *blob_memdup(const blob_attr *attr);
