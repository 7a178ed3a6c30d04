#include "libzvsd/blobmsg.h"

#include <stdio.h>

// Value class checked for each field type; array and table have none.
static constexpr int type_class[BLOBMSG_TYPE_LAST + 1] = {
    BLOB_ATTR_BINARY, // unspecified
    BLOB_ATTR_LAST,   // array
    BLOB_ATTR_LAST,   // table
    BLOB_ATTR_BINARY, // binary
    BLOB_ATTR_STRING, // string
    BLOB_ATTR_INT64,  // int64
    BLOB_ATTR_INT32,  // int32
    BLOB_ATTR_INT16,  // int16
    BLOB_ATTR_INT8,   // int8
};

bool blobmsg_check_attr(const blob_attr *attr, bool name)
{
    // A raw length below 4 would make the payload length wrap.
    if (blob_raw_len(attr) < sizeof(blob_attr))
        return false;
    const uint32_t payload = blob_len(attr);
    if (payload < 2)
        return false;
    const uint32_t namelen = blobmsg_namelen(attr);
    if (name && namelen == 0)
        return false;
    // The whole name header (name, NUL, pad) must lie inside the payload, so
    // that the value neither starts outside it nor gets a negative length.
    if (blobmsg_hdrlen(namelen) > payload)
        return false;
    if (blobmsg_name(attr)[namelen] != '\0')
        return false;
    const unsigned int id = blob_id(attr);
    if (id > BLOBMSG_TYPE_LAST)
        return false;
    if (id == BLOBMSG_TYPE_ARRAY || id == BLOBMSG_TYPE_TABLE)
        return true;
    return blob_check_type(blobmsg_data(attr), blobmsg_data_len(attr), type_class[id]);
}

bool blobmsg_check_array(const blob_attr *attr, int type)
{
    if (!blobmsg_check_attr(attr, false))
        return false;
    const unsigned int id = blob_id(attr);
    if (id != BLOBMSG_TYPE_ARRAY && id != BLOBMSG_TYPE_TABLE)
        return false;
    const bool named = id == BLOBMSG_TYPE_TABLE;
    blob_attr *pos;
    size_t rem;
    blob_seq_for_each(pos, blobmsg_data(attr), blobmsg_data_len(attr), rem) {
        if ((int)blob_id(pos) != type || !blobmsg_check_attr(pos, named))
            return false;
    }
    return true;
}

int blobmsg_parse(const blobmsg_policy *policy, int policy_len, blob_attr **tb, const void *data,
                  unsigned int len)
{
    if (policy_len <= 0)
        return 0;
    memset(tb, 0, (size_t)policy_len * sizeof(*tb));
    if (!data)
        return len ? -1 : 0;
    blob_attr *attr;
    size_t rem;
    blob_seq_for_each(attr, data, len, rem) {
        // The name length can only be read from a payload of 2 bytes or more;
        // a shorter field that a row would take by its type is malformed.
        const bool readable = blob_raw_len(attr) >= sizeof(blob_attr) + 2;
        const uint32_t namelen = readable ? blobmsg_namelen(attr) : 0;
        for (int i = 0; i < policy_len; i++) {
            const blobmsg_policy &row = policy[i];
            if (!row.name)
                continue;
            if (row.type != BLOBMSG_TYPE_UNSPEC && blob_id(attr) != row.type)
                continue;
            if (readable && namelen != (strlen(row.name) & 0xff))
                continue;
            if (!blobmsg_check_attr(attr, true))
                return -1;
            if (tb[i])
                continue;
            if (strcmp(row.name, blobmsg_name(attr)) != 0)
                continue;
            tb[i] = attr;
        }
    }
    return 0;
}

int blobmsg_parse_all(const blobmsg_policy *policy, int policy_len, blob_attr **tb,
                      const void *data, unsigned int len)
{
    if (blobmsg_parse(policy, policy_len, tb, data, len) != 0)
        return -1;
    for (int i = 0; i < policy_len; i++)
        if (!tb[i])
            return -1;
    return 0;
}

int blobmsg_parse_array(const blobmsg_policy *policy, int policy_len, blob_attr **tb,
                        const void *data, unsigned int len)
{
    if (policy_len <= 0)
        return 0;
    memset(tb, 0, (size_t)policy_len * sizeof(*tb));
    if (!data)
        return len ? -1 : 0;
    int i = 0;
    blob_attr *attr;
    size_t rem;
    blob_seq_for_each(attr, data, len, rem) {
        if (policy[i].type != BLOBMSG_TYPE_UNSPEC && blob_id(attr) != policy[i].type)
            continue;
        if (!blobmsg_check_attr(attr, false))
            return -1;
        tb[i++] = attr;
        if (i == policy_len)
            break;
    }
    return 0;
}

blob_attr *blobmsg_new(blob_buf *buf, int type, const char *name, int payload_len, void **data)
{
    if (!name)
        name = "";
    const size_t namelen = strlen(name);
    if (namelen > 0xffff || payload_len < 0)
        return nullptr;
    const int64_t attrlen = (int64_t)blobmsg_hdrlen((uint32_t)namelen) + payload_len;
    if (attrlen > BLOB_ATTR_LEN_MASK)
        return nullptr;
    blob_attr *attr = blob_new(buf, type, (int)attrlen);
    if (!attr)
        return nullptr;
    blob_set_hdr(attr, blob_hdr(attr) | BLOB_ATTR_EXTENDED);
    uint8_t *hdr = (uint8_t *)blob_data(attr);
    hdr[0] = (uint8_t)(namelen >> 8);
    hdr[1] = (uint8_t)namelen;
    memcpy(hdr + 2, name, namelen);
    char *pad_start = (char *)hdr + 2 + namelen;
    char *pad_end = (char *)blobmsg_data(attr);
    memset(pad_start, 0, (size_t)(pad_end - pad_start));
    if (data)
        *data = pad_end;
    return attr;
}

int blobmsg_add_field(blob_buf *buf, int type, const char *name, const void *data, unsigned int len)
{
    if (len > BLOB_ATTR_LEN_MASK)
        return -1;
    void *dest;
    if (!blobmsg_new(buf, type, name, (int)len, &dest))
        return -1;
    if (len > 0)
        memcpy(dest, data, len);
    return 0;
}

blob_attr *blobmsg_reserve_field(blob_buf *buf, const char *name, unsigned int len, void **data)
{
    if (len > BLOB_ATTR_LEN_MASK)
        return nullptr;
    return blobmsg_new(buf, BLOBMSG_TYPE_BINARY, name, (int)len, data);
}

void *blobmsg_reserve_data(blob_buf *buf, const char *name, unsigned int len)
{
    void *data = nullptr;
    return blobmsg_reserve_field(buf, name, len, &data) ? data : nullptr;
}

int blobmsg_set_data_len(blob_buf *buf, blob_attr *attr, unsigned int len)
{
    const uint32_t old_len = blobmsg_data_len(attr);
    if (len > old_len)
        return -1;
    const uint32_t old_pad = blob_pad_len(attr);
    blob_set_raw_len(attr, blob_raw_len(attr) - (old_len - len));
    blob_fill_pad(attr);
    blob_set_raw_len(buf->head, blob_raw_len(buf->head) - (old_pad - blob_pad_len(attr)));
    return 0;
}

void *blobmsg_open_nested(blob_buf *buf, const char *name, bool array)
{
    if (!name)
        name = "";
    void *cookie = blob_attr_to_cookie(buf, buf->head);
    void *data;
    blob_attr *head =
        blobmsg_new(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, 0, &data);
    if (!head)
        return nullptr;
    // blob_nest_end adds the nested field's whole payload, name header included.
    blob_set_raw_len(buf->head, blob_pad_len(buf->head) - blobmsg_hdrlen((uint32_t)strlen(name)));
    buf->head = head;
    return cookie;
}

void *blobmsg_alloc_string_buffer(blob_buf *buf, const char *name, unsigned int maxlen)
{
    if (maxlen > BLOB_ATTR_LEN_MASK)
        return nullptr;
    void *data;
    blob_attr *attr = blobmsg_new(buf, BLOBMSG_TYPE_STRING, name, (int)maxlen, &data);
    if (!attr)
        return nullptr;
    blob_set_raw_len(buf->head, blob_pad_len(buf->head) - blob_pad_len(attr));
    blob_set_raw_len(attr, blob_raw_len(attr) - maxlen);
    return data;
}

void *blobmsg_realloc_string_buffer(blob_buf *buf, unsigned int maxlen)
{
    blob_attr *attr = blob_next(buf->head);
    const int64_t offset = (char *)attr - (char *)buf->buf + blob_pad_len(attr);
    const int64_t required = (int64_t)maxlen - (buf->buflen - offset);
    if (required > 0) {
        if (offset + maxlen > BLOB_ATTR_LEN_MASK)
            return nullptr;
        const ptrdiff_t head = (char *)buf->head - (char *)buf->buf;
        if (!buf->grow || !buf->grow(buf, (int)required))
            return nullptr;
        buf->head = (blob_attr *)((char *)buf->buf + head);
        attr = blob_next(buf->head);
    }
    return blobmsg_data(attr);
}

void blobmsg_add_string_buffer(blob_buf *buf)
{
    blob_attr *attr = blob_next(buf->head);
    char *text = (char *)blobmsg_data(attr);
    // The text ends inside the buffer; a missing NUL is not read past its end.
    const size_t room = (size_t)((char *)buf->buf + buf->buflen - text);
    size_t len = strnlen(text, room);
    if (len == room && len > 0)
        text[--len] = '\0';
    blob_set_raw_len(attr, blob_raw_len(attr) + (uint32_t)len + 1);
    blob_fill_pad(attr);
    blob_set_raw_len(buf->head, blob_raw_len(buf->head) + blob_pad_len(attr));
}

int blobmsg_vprintf(blob_buf *buf, const char *name, const char *format, va_list arg)
{
    va_list arg2;
    va_copy(arg2, arg);
    char c;
    const int len = vsnprintf(&c, sizeof c, format, arg2);
    va_end(arg2);
    if (len < 0)
        return -1;
    char *sbuf = (char *)blobmsg_alloc_string_buffer(buf, name, (unsigned int)len + 1);
    if (!sbuf)
        return -1;
    const int ret = vsnprintf(sbuf, (size_t)len + 1, format, arg);
    if (ret < 0)
        return -1;
    blobmsg_add_string_buffer(buf);
    return ret;
}

int blobmsg_printf(blob_buf *buf, const char *name, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int ret = blobmsg_vprintf(buf, name, format, ap);
    va_end(ap);
    return ret;
}
