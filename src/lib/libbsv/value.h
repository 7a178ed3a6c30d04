// Record layouts: a fixed part of unsigned integers packed without padding,
// then NUL-terminated texts, described by a text such as
// "sec-u64,usec-u32,level-u8,tag|msg-str". A layout finds each field of a
// record by index or name in the byte order of its record type.
//
// Every accessor is given the record's length and never reads past it: a
// fixed field that does not fit reads as 0, and a text that is missing or not
// terminated inside the record reads as the empty text.
//
// A layout is not locked: it remembers where it last walked, so each user
// (a pcap file, a channel reader) owns its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/string/str_map.h"

enum {
    VALUE_TYPE_U8 = 2,
    VALUE_TYPE_U16 = 6,
    VALUE_TYPE_U32 = 10,
    VALUE_TYPE_U64 = 14,
    VALUE_TYPE_STRING = 28,
};

enum { BSV_VALUE_NAME_SIZE = 32, BSV_VALUE_ITEM_MAX = 255 };

struct bsv_value_entry {
    char name[BSV_VALUE_NAME_SIZE];
    uint32_t type;
    int32_t size;   // -1 for a text
    int32_t offset; // from the record start; -1 for a later text until walked
};

struct bsv_value_t {
    const void *rec;       // the record last walked for text offsets
    const char *desc;      // the caller's descriptor (not copied)
    int32_t count_idx;     // field count
    int32_t str_idx;       // index of the first text field, -1 when none
    int32_t endian;        // 0 little-endian, 1 big-endian
    bsv_value_entry *val;
    str_map *names;        // name -> index + 1, sorted
};

// A field's value: integers zero-extended; a text gives its address.
struct bsv_value_res {
    uint32_t type;
    uint64_t value;
};

// Parses the descriptor: with NULL only counts, otherwise fills the entries
// of ctx (which must have room for the count). The field count, or -1.
int value_get_info(bsv_value_t *ctx, const char *desc);
bsv_value_t *bsv_value_init(const char *desc, int endian);
void bsv_value_exit(bsv_value_t *ctx);
int bsv_value_get_count(const bsv_value_t *ctx);
// The entry (its first member is the name), or NULL out of range.
const char *bsv_value_get_name(const bsv_value_t *ctx, int idx);
// 0, or -1 (bad index; *result 0).
int bsv_value_get(uint64_t *result, bsv_value_t *ctx, const void *rec, size_t len, int idx);
uint8_t bsv_value_get_u8(bsv_value_t *ctx, const void *rec, size_t len, int idx);
uint16_t bsv_value_get_u16(bsv_value_t *ctx, const void *rec, size_t len, int idx);
uint32_t bsv_value_get_u32(bsv_value_t *ctx, const void *rec, size_t len, int idx);
uint64_t bsv_value_get_u64(bsv_value_t *ctx, const void *rec, size_t len, int idx);
const char *bsv_value_get_str(bsv_value_t *ctx, const void *rec, size_t len, int idx);
// 0, or -1 when no field has that name.
int bsv_value_get_by_name(bsv_value_t *ctx, const void *rec, size_t len, const char *name,
                          bsv_value_res *result);
int bsv_value_clear(uint64_t *word);

// Length-prefixed items (a 16-bit length in machine order, then the item),
// as the channel readers hand them out.
struct bsv_lv_cursor {
    const uint8_t *buf;
    size_t len;
    size_t pos;
};
// The next item and its length, or NULL at the end or when the next length
// or item does not lie wholly inside the buffer (the cursor then stays).
const void *bsv_lv_next(bsv_lv_cursor *c, uint16_t *out_len);
