#include "libpal/mpcap/mpcap.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_own_file.h"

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
    // Readable as well: the size limit walks the packets of the file. The
    // file is opened through the check of files written by name: never
    // through a link, created 0600, emptied only when it is the writer's own.
    const int fd = d->name ? os_own_open(name, O_RDWR | O_CREAT | (append ? O_APPEND : O_TRUNC)) : -1;
    d->fp = fd >= 0 ? fdopen(fd, append ? "ab+" : "wb+") : nullptr;
    if (fd >= 0 && !d->fp)
        close(fd);
    bool ok = d->fp != nullptr;
    long pos = 0;
    if (ok && append) {
        ok = fseek(d->fp, 0, SEEK_END) == 0 && (pos = ftell(d->fp)) >= 0;
    }
    // The header reaches the file at once: a file of the name is a capture
    // from its creation on, whatever the first packet's fate.
    if (ok && pos == 0)
        ok = fwrite(p->header, 1, MPCAP_HEAD_SIZE, d->fp) == MPCAP_HEAD_SIZE && fflush(d->fp) == 0;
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

namespace {

// A window over the file's bytes for reading packet headers forward: a walk
// over many small packets costs one read per window, one over large packets
// one read per header; the file is never read into memory as a whole.
struct header_reader {
    int fd;
    int swapped;
    uint8_t *buf;
    long at = -1;   // file offset of buf[0], -1 when empty
    long len = 0;   // bytes held
    // The captured length of the packet whose header starts at off; false
    // when the header cannot be read whole.
    bool caplen(long off, uint32_t *out)
    {
        if (at < 0 || off < at || off + MPCAP_PKT_HEAD_SIZE > at + len) {
            ssize_t n = pread(fd, buf, k_window, off);
            if (n < MPCAP_PKT_HEAD_SIZE)
                return false;
            at = off;
            len = n;
        }
        *out = get32(swapped, buf + (off - at) + 8);
        return true;
    }
    static constexpr long k_window = 64 * 1024;
};

// Moves the bytes from `from` to the end of the file down to the end of the
// global header and cuts the file behind them; false when a read or write
// fails (the file may then hold a mix of old and moved bytes).
bool move_down(int fd, uint8_t *buf, long from, long size)
{
    long dst = MPCAP_HEAD_SIZE;
    for (long src = from; src < size;) {
        long want = size - src < header_reader::k_window ? size - src : header_reader::k_window;
        ssize_t n = pread(fd, buf, (size_t)want, src);
        if (n <= 0 || pwrite(fd, buf, (size_t)n, dst) != n)
            return false;
        src += n;
        dst += n;
    }
    return ftruncate(fd, dst) == 0;
}

} // namespace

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
    if (size < limit || size <= MPCAP_HEAD_SIZE)
        return 0;
    if (fflush(d->fp) != 0)
        return -1;
    auto *buf = static_cast<uint8_t *>(os_malloc(header_reader::k_window));
    if (!buf) {
        fseek(d->fp, 0, SEEK_END);
        return -1;
    }
    // The packets are read and moved through the stream's own descriptor
    // (the very file, whatever became of its name), for the time of the cut
    // without the append flag, under which Linux would append every
    // positioned write.
    const int fd = fileno(d->fp);
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0 && (fl & O_APPEND))
        fcntl(fd, F_SETFL, fl & ~O_APPEND);
    // The newest packets that fit in half the limit stay, so that a file
    // found far beyond the limit (an appended old capture) is cut once, not
    // by half the limit per packet; a newest packet larger than that alone
    // stays by itself.
    const long half = limit / 2;
    header_reader r{fd, d->p->swapped, buf};
    long off = MPCAP_HEAD_SIZE;
    long keep = -1;
    while (keep < 0) {
        if (size - off <= half) {
            keep = off;
            break;
        }
        // A header or packet cut off by the end; compared before adding, so
        // that no length read from the file can wrap the offset.
        uint32_t caplen = 0;
        if (off + MPCAP_PKT_HEAD_SIZE > size || !r.caplen(off, &caplen) ||
            caplen > (unsigned long)(size - off - MPCAP_PKT_HEAD_SIZE))
            break;
        const long next = off + MPCAP_PKT_HEAD_SIZE + (long)caplen;
        if (next == size)
            keep = off;
        off = next;
    }
    int rc = 0;
    if (keep < 0) {
        // No packet boundary can be trusted behind this point: the capture
        // starts over with its header alone, so that it stays readable and
        // bounded.
        LOGE("file error offset=%ld fsize=%ld\n", off, size);
        keep = size;
        rc = -1;
    }
    if (!move_down(fd, buf, keep, size)) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "fwrite error: ");
        if (ftruncate(fd, MPCAP_HEAD_SIZE) != 0)
            ZV_LOG(L_ERR | +L_F_ERRNO, "ftruncate error: ");
        rc = -1;
    }
    if (fl >= 0 && (fl & O_APPEND))
        fcntl(fd, F_SETFL, fl);
    os_free(buf);
    // The stream's position follows the new end (the append mode writes
    // there anyway, the create mode at the position set here).
    fseek(d->fp, 0, SEEK_END);
    return rc;
}
