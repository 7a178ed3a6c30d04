// The size limit of a pcap capture file reads the file's packet headers back.
// Whatever the file holds (the input after its first two bytes, which give
// the limit), a file below the limit stays as it was; one at the limit keeps
// its own first 24 bytes and the tail from the first packet boundary whose
// tail fits in half the limit (the last boundary when none does), found by
// walking the packets here independently; when the walk meets a length that
// runs past the end first, the file keeps its first 24 bytes alone and the
// cut says -1. In every outcome the dumper still appends a whole packet at
// the end.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz_quiet.h"
#include "libpal/env/os_mem.h"
#include "libpal/mpcap/mpcap.h"
#include "libpal/os/os_file_util.h"

// A scratch file in a directory of the target's own, both removed when the
// process ends (the writer opens a name only when it is a regular file of
// its own, never a link such as /proc/self/fd/N).
static std::string g_scratch_dir;

static void remove_scratch()
{
    unlink((g_scratch_dir + "/scratch.pcap").c_str());
    rmdir(g_scratch_dir.c_str());
}

static const std::string &scratch_path()
{
    static const std::string path = [] {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && base[0] == '/' ? base : "/tmp") + "/zv_fuzz_pcap.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            abort();
        g_scratch_dir = tmpl;
        atexit(remove_scratch);
        return g_scratch_dir + "/scratch.pcap";
    }();
    return path;
}

static std::string read_all(const std::string &path)
{
    size_t len = 0;
    void *bytes = os_file_load(path.c_str(), &len);
    if (!bytes)
        abort();
    std::string out(static_cast<const char *>(bytes), len);
    os_free(bytes);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size < 2)
        return 0;
    static mpcap_t *p = pcap_open_dead(147, 65536, 0);
    const long limit = (long)(data[0] | data[1] << 8);
    const std::string &path = scratch_path();
    std::string before(reinterpret_cast<const char *>(data + 2), size - 2);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(before.data(), 1, before.size(), f) != before.size() || fclose(f) != 0)
        abort();

    mpcap_dumper_t *d = pcap_dump_open_append(p, path.c_str());
    if (!d)
        abort();
    if (before.empty())
        before.assign(reinterpret_cast<const char *>(p->header), MPCAP_HEAD_SIZE);
    int rc = pcap_dump_set_fsize(d, limit);
    if (pcap_dump_flush(d) != 0)
        abort();
    std::string after = read_all(path);
    const long n = (long)before.size();
    if (limit <= 0 || n < limit || n <= MPCAP_HEAD_SIZE) {
        if (rc != 0 || after != before)
            abort();
    } else {
        // The expected start of the kept tail, -1 for a walk that fails.
        long from = -1;
        for (long off = MPCAP_HEAD_SIZE;;) {
            if (n - off <= limit / 2) {
                from = off;
                break;
            }
            if (off + MPCAP_PKT_HEAD_SIZE > n)
                break;
            const uint8_t *q = reinterpret_cast<const uint8_t *>(before.data()) + off + 8;
            const long caplen = (long)((uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16 | (uint32_t)q[3] << 24);
            if (caplen > n - off - MPCAP_PKT_HEAD_SIZE)
                break;
            const long next = off + MPCAP_PKT_HEAD_SIZE + caplen;
            if (next == n) {
                from = off;
                break;
            }
            off = next;
        }
        const std::string want = before.substr(0, MPCAP_HEAD_SIZE) + (from < 0 ? "" : before.substr((size_t)from));
        if (rc != (from < 0 ? -1 : 0) || after != want)
            abort();
    }
    mpcap_pkthdr h{1, 2, 3, 3};
    if (pcap_dump(d, &h, reinterpret_cast<const uint8_t *>("abc")) != 3 || pcap_dump_flush(d) != 0)
        abort();
    if (read_all(path).size() != after.size() + MPCAP_PKT_HEAD_SIZE + 3)
        abort();
    pcap_dump_close(d);
    return 0;
}
