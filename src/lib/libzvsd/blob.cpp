#include "libzvsd/blob.h"

#include "libpal/env/os_mem.h"

// Makes room for `needed` more bytes through the buffer's grow function; the
// head is kept as an offset across the move.
static bool buf_grow(blob_buf *buf, int needed)
{
    const ptrdiff_t head = (char *)buf->head - (char *)buf->buf;
    if (!buf->grow || !buf->grow(buf, needed))
        return false;
    buf->head = (blob_attr *)((char *)buf->buf + head);
    return true;
}

int blob_buf_grow_default(blob_buf *buf, int needed)
{
    const int64_t delta = ((int64_t)(needed / 256) + 1) * 256;
    const int64_t size = (int64_t)buf->buflen + delta;
    if (needed < 0 || size > INT32_MAX)
        return 0;
    void *p = os_realloc(buf->buf, (size_t)size);
    if (!p)
        return 0;
    memset((char *)p + buf->buflen, 0, (size_t)delta);
    buf->buf = p;
    buf->buflen = (int32_t)size;
    return 1;
}

void blob_set_raw_len(blob_attr *attr, unsigned int len)
{
    blob_set_hdr(attr, (blob_hdr(attr) & ~BLOB_ATTR_LEN_MASK) | (len & BLOB_ATTR_LEN_MASK));
}

void blob_fill_pad(blob_attr *attr)
{
    const uint32_t raw = blob_raw_len(attr);
    if (raw < sizeof(blob_attr))
        return; // a malformed header word: its own bytes are not padding
    const uint32_t pad = blob_pad_len(attr);
    if (pad > raw)
        memset((char *)attr + raw, 0, pad - raw);
}

blob_attr *blob_add(blob_buf *buf, blob_attr *pos, int id, int payload)
{
    if (payload < 0)
        return nullptr;
    const int64_t offset = (char *)pos - (char *)buf->buf;
    const int64_t end = offset + (int64_t)sizeof(blob_attr) + payload;
    // Every raw length of the body must fit its 24 bits; the root starts at 0.
    if (offset < 0 || end > BLOB_ATTR_LEN_MASK)
        return nullptr;
    const int64_t needed = end - buf->buflen;
    if (needed > 0 && !buf_grow(buf, (int)needed))
        return nullptr;
    // A grow function other than the default might leave no room for the pad.
    if (((end + 3) & ~3) > buf->buflen)
        return nullptr;
    blob_attr *attr = (blob_attr *)((char *)buf->buf + offset);
    blob_set_hdr(attr, (((uint32_t)id << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK) |
                           ((uint32_t)(payload + sizeof(blob_attr)) & BLOB_ATTR_LEN_MASK));
    blob_fill_pad(attr);
    return attr;
}

int blob_buf_init(blob_buf *buf, int id)
{
    if (!buf->grow)
        buf->grow = blob_buf_grow_default;
    buf->head = (blob_attr *)buf->buf;
    blob_attr *root = blob_add(buf, (blob_attr *)buf->buf, id, 0);
    if (!root)
        return -1;
    buf->head = root;
    return 0;
}

int blob_buf_init_lead(blob_buf *buf, int id, int lead)
{
    if (lead < 0)
        return -1;
    if (!buf->grow)
        buf->grow = blob_buf_grow_default;
    buf->head = (blob_attr *)buf->buf;
    const int need = lead + (int)sizeof(blob_attr);
    if (buf->buflen < need && !buf_grow(buf, need - buf->buflen))
        return -1;
    blob_attr *root = blob_add(buf, (blob_attr *)((char *)buf->buf + lead), id, 0);
    if (!root)
        return -1;
    buf->head = root;
    return 0;
}

void blob_buf_free(blob_buf *buf)
{
    os_free(buf->buf);
    buf->buf = nullptr;
    buf->head = nullptr;
    buf->buflen = 0;
}

blob_attr *blob_new(blob_buf *buf, int id, int payload)
{
    blob_attr *attr = blob_add(buf, blob_next(buf->head), id, payload);
    if (!attr)
        return nullptr;
    blob_set_raw_len(buf->head, blob_pad_len(buf->head) + blob_pad_len(attr));
    return attr;
}

blob_attr *blob_put(blob_buf *buf, int id, const void *ptr, unsigned int len)
{
    if (len > BLOB_ATTR_LEN_MASK)
        return nullptr;
    blob_attr *attr = blob_new(buf, id, (int)len);
    if (attr && ptr && len)
        memcpy(blob_data(attr), ptr, len);
    return attr;
}

blob_attr *blob_put_raw(blob_buf *buf, const void *ptr, unsigned int len)
{
    if (len < sizeof(blob_attr) || len > BLOB_ATTR_LEN_MASK || !ptr)
        return nullptr;
    blob_attr *attr = blob_add(buf, blob_next(buf->head), 0, (int)(len - sizeof(blob_attr)));
    if (!attr)
        return nullptr;
    blob_set_raw_len(buf->head, blob_pad_len(buf->head) + len);
    memcpy(attr, ptr, len);
    return attr;
}

void *blob_nest_start(blob_buf *buf, int id)
{
    void *cookie = blob_attr_to_cookie(buf, buf->head);
    blob_attr *attr = blob_new(buf, id, 0);
    if (!attr)
        return nullptr; // the head stays the current container
    buf->head = attr;
    return cookie;
}

void blob_nest_end(blob_buf *buf, void *cookie)
{
    blob_attr *attr = blob_cookie_to_attr(buf, cookie);
    blob_set_raw_len(attr, blob_pad_len(attr) + blob_len(buf->head));
    buf->head = attr;
}

bool blob_check_type(const void *ptr, unsigned int len, int type)
{
    // By class: unspecified, nested, binary, string, int8, int16, int32, int64.
    static constexpr unsigned int minlen[BLOB_ATTR_LAST] = {0, 0, 0, 1, 1, 2, 4, 8};
    if (type < 0 || type >= BLOB_ATTR_LAST)
        return false;
    if (type >= BLOB_ATTR_INT8 && type <= BLOB_ATTR_INT64) {
        if (len != minlen[type])
            return false;
    } else if (len < minlen[type]) {
        return false;
    }
    if (type == BLOB_ATTR_STRING && ((const char *)ptr)[len - 1] != 0)
        return false;
    return true;
}

int blob_parse(blob_attr *attr, blob_attr **data, const blob_attr_info *info, int max)
{
    if (!attr || max <= 0)
        return 0;
    memset(data, 0, sizeof(blob_attr *) * (size_t)max);
    int found = 0;
    blob_attr *pos;
    size_t rem;
    blob_for_each_attr(pos, attr, rem) {
        const unsigned int id = blob_id(pos);
        if (id >= (unsigned int)max || blob_raw_len(pos) < sizeof(blob_attr))
            continue;
        const uint32_t len = blob_len(pos);
        if (info) {
            const blob_attr_info &row = info[id];
            if (row.type < BLOB_ATTR_LAST && !blob_check_type(blob_data(pos), len, (int)row.type))
                continue;
            if (row.minlen && len < row.minlen)
                continue;
            if (row.maxlen && len > row.maxlen)
                continue;
            if (row.validate && !row.validate(&row, pos))
                continue;
        }
        if (!data[id])
            found++;
        data[id] = pos;
    }
    return found;
}

bool blob_attr_equal(const blob_attr *a1, const blob_attr *a2)
{
    if (!a1 && !a2)
        return true;
    if (!a1 || !a2)
        return false;
    if (blob_pad_len(a1) != blob_pad_len(a2))
        return false;
    return memcmp(a1, a2, blob_pad_len(a1)) == 0;
}

blob_attr *blob_memdup(const blob_attr *attr)
{
    const uint32_t size = blob_pad_len(attr);
    blob_attr *copy = (blob_attr *)os_malloc(size);
    if (copy)
        memcpy(copy, attr, size);
    return copy;
}
