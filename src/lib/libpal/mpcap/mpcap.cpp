#include "libpal/mpcap/mpcap.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "bsv"
#define LOG_SRC "src/lib/libpal/mpcap/mpcap"

static void put32(int swapped, uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[swapped ? 3 - i : i] = (uint8_t)(v >> (8 * i));
}

static void put16(int swapped, uint8_t *p, uint16_t v)
{
    for (int i = 0; i < 2; i++)
        p[swapped ? 1 - i : i] = (uint8_t)(v >> (8 * i));
}

static uint32_t get32(int swapped, const uint8_t *p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)p[swapped ? 3 - i : i] << (8 * i);
    return v;
}

mpcap_t *pcap_open_dead(int linktype, int snaplen, int swapped)
{
    auto *p = static_cast<mpcap_t *>(os_zalloc(sizeof(mpcap_t)));
    if (!p)
        return nullptr;
    p->swapped = swapped ? 1 : 0;
    uint8_t *h = p->header;
    put32(p->swapped, h, MPCAP_MAGIC);
    put16(p->swapped, h + 4, 2);
    put16(p->swapped, h + 6, 4);
    put32(p->swapped, h + 8, 0);
    put32(p->swapped, h + 12, 0);
    put32(p->swapped, h + 16, (uint32_t)snaplen);
    put32(p->swapped, h + 20, (uint32_t)linktype);
    return p;
}

void pcap_close(mpcap_t *p)
{
    os_free(p);
}

static mpcap_dumper_t *dump_open(mpcap_t *p, const char *name, bool append)
{
    PL_CHECK(p != NULL && name != NULL, nullptr);
    auto *d = static_cast<mpcap_dumper_t *>(os_zalloc(sizeof(mpcap_dumper_t)));
    if (!d)
        return nullptr;
    d->p = p;
    d->name = os_strdup(name);
    d->fp = d->name ? fopen(name, append ? "ab+" : "wb") : nullptr;
    bool ok = d->fp != nullptr;
    long pos = 0;
    if (ok && append) {
        ok = fseek(d->fp, 0, SEEK_END) == 0 && (pos = ftell(d->fp)) >= 0;
    }
    if (ok && pos == 0)
        ok = fwrite(p->header, 1, MPCAP_HEAD_SIZE, d->fp) == MPCAP_HEAD_SIZE;
    if (!ok) {
        if (d->fp)
            fclose(d->fp);
        os_free(d->name);
        os_free(d);
        return nullptr;
    }
    return d;
}

mpcap_dumper_t *pcap_dump_open(mpcap_t *p, const char *name)
{
    return dump_open(p, name, false);
}

mpcap_dumper_t *pcap_dump_open_append(mpcap_t *p, const char *name)
{
    return dump_open(p, name, true);
}

int pcap_dump(mpcap_dumper_t *d, const mpcap_pkthdr *h, const uint8_t *bytes)
{
    PL_CHECK(d != NULL && d->fp != NULL && h != NULL && (bytes != NULL || h->caplen == 0), -1);
    uint8_t head[MPCAP_PKT_HEAD_SIZE];
    int sw = d->p->swapped;
    put32(sw, head, h->sec);
    put32(sw, head + 4, h->usec);
    put32(sw, head + 8, h->caplen);
    put32(sw, head + 12, h->len);
    if (fwrite(head, 1, sizeof head, d->fp) != sizeof head)
        return -1;
    size_t n = h->caplen ? fwrite(bytes, 1, h->caplen, d->fp) : 0;
    return n == h->caplen ? (int)n : -1;
}

int pcap_dump_flush(mpcap_dumper_t *d)
{
    PL_CHECK(d != NULL, -1);
    if (d->mode == 2 || d->mode == 3)
        return (int)d->bytes;
    return d->fp ? fflush(d->fp) : -1;
}

int pcap_dump_reset(mpcap_dumper_t *d)
{
    return -1;
}

int pcap_dump_sync(mpcap_dumper_t *d)
{
    return -1;
}

int pcap_dump_close(mpcap_dumper_t *d)
{
    if (!d)
        return 0;
    if (d->fp)
        fclose(d->fp);
    os_free(d->name);
    os_free(d);
    return 0;
}

// The file's bytes through a stream of its own (the dumper's may be
// write-only); NULL when memory or the read fails.
static uint8_t *load_file(const char *name, long size)
{
    FILE *in = fopen(name, "rb");
    if (!in)
        return nullptr;
    auto *buf = static_cast<uint8_t *>(os_malloc((size_t)size));
    if (buf && fread(buf, 1, (size_t)size, in) != (size_t)size) {
        os_free(buf);
        buf = nullptr;
    }
    fclose(in);
    return buf;
}

int pcap_dump_set_fsize(mpcap_dumper_t *d, long limit)
{
    PL_CHECK(d != NULL && d->fp != NULL, -1);
    if (limit <= 0)
        return 0;
    long size;
    if (fseek(d->fp, 0, SEEK_END) != 0 || (size = ftell(d->fp)) < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "ftell error: ");
        return -1;
    }
    if (size < limit)
        return 0;
    if (fflush(d->fp) != 0)
        return -1;
    uint8_t *data = load_file(d->name, size);
    if (!data) {
        fseek(d->fp, 0, SEEK_END);
        return -1;
    }
    int sw = d->p->swapped;
    long off = MPCAP_HEAD_SIZE;
    while (off < limit / 2 && off < size) {
        // A packet header or its bytes cut off by the end; compared before
        // adding, so that no length read from the file can wrap the offset.
        uint32_t caplen = off + MPCAP_PKT_HEAD_SIZE <= size ? get32(sw, data + off + 8) : 0;
        if (off + MPCAP_PKT_HEAD_SIZE > size || caplen > (unsigned long)(size - off - MPCAP_PKT_HEAD_SIZE)) {
            off = size + 1;
            break;
        }
        off += MPCAP_PKT_HEAD_SIZE + (long)caplen;
    }
    if (off > size) {
        LOGE("file error offset=%d fsize=%d\n", (int)off, (int)size);
        os_free(data);
        fseek(d->fp, 0, SEEK_END);
        return -1;
    }
    // Rewritten in place through the open stream, so that no failure can
    // leave the dumper without one: the append mode writes at the (new) end,
    // the create mode at the position set here.
    int rc = 0;
    if (ftruncate(fileno(d->fp), 0) != 0 || fseek(d->fp, 0, SEEK_SET) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "fopen error: ");
        rc = -1;
    } else if (fwrite(d->p->header, 1, MPCAP_HEAD_SIZE, d->fp) != MPCAP_HEAD_SIZE ||
               fwrite(data + off, 1, (size_t)(size - off), d->fp) != (size_t)(size - off) ||
               fflush(d->fp) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "fwrite error: ");
        clearerr(d->fp);
        rc = -1;
    }
    os_free(data);
    fseek(d->fp, 0, SEEK_END);
    return rc;
}
