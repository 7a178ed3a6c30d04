// ISO 9660 images from the input (placed at sector 16, where the volume
// descriptors start): the reader either refuses the image or gives a tree
// whose every name can be looked up again, sorted, unique and free of '/',
// "." and "..", and whose files map to exactly their size in image bytes.
// The same image then goes through the archive library's interface
// (mounted from memory, listed, every file read to its end).
#include <physfs.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "libvfs/physfs/iso9660.h"
#include "libvfs/physfs/phy_iso.h"
#include "fuzz_quiet.h"

namespace {

constexpr size_t kLead = 16 * 2048;

struct image {
    const uint8_t *data;
    size_t size;  // of the input; the image is kLead zero bytes, then it
};

int read_img(void *ctx, uint64_t off, void *buf, size_t len)
{
    const image *im = static_cast<const image *>(ctx);
    const uint64_t total = kLead + im->size;
    if (off > total || len > total - off)
        return -1;
    auto *out = static_cast<uint8_t *>(buf);
    while (len) {
        if (off < kLead) {
            const size_t n = size_t(kLead - off) < len ? size_t(kLead - off) : len;
            memset(out, 0, n);
            out += n, off += n, len -= n;
        } else {
            memcpy(out, im->data + (off - kLead), len);
            return 0;
        }
    }
    return 0;
}

std::string path_of(const iso_tree &t, uint32_t i)
{
    std::string p;
    for (int depth = 0; i != 0; depth++) {
        if (depth > 100000)
            abort();  // a parent chain that does not reach the root
        p = "/" + std::string(iso_node_name(&t, &t.nodes[i])) + p;
        i = t.nodes[i].parent;
    }
    return p;
}

void check_tree(const iso_tree &t)
{
    if (t.count == 0 || !t.nodes[0].dir)
        abort();
    for (uint32_t i = 0; i < t.count; i++) {
        const iso_node &n = t.nodes[i];
        if (n.dir) {
            if (n.kids + uint64_t(n.nkids) > t.count)
                abort();
            for (uint32_t k = n.kids; k < n.kids + n.nkids; k++) {
                if (t.nodes[k].parent != i)
                    abort();
                if (k > n.kids && strcmp(iso_node_name(&t, &t.nodes[k - 1]), iso_node_name(&t, &t.nodes[k])) >= 0)
                    abort();
            }
        }
        if (i == 0)
            continue;
        const char *name = iso_node_name(&t, &n);
        const size_t len = strlen(name);
        if (len == 0 || len > 510 || strchr(name, '/') || !strcmp(name, ".") || !strcmp(name, ".."))
            abort();
        if (iso_tree_find(&t, path_of(t, i).c_str()) != int64_t(i))
            abort();
        if (n.dir)
            continue;
        uint64_t covered = 0, off, run;
        while (covered < n.size) {
            if (iso_file_locate(&t, &n, covered, &off, &run) != 0 || run == 0 || off + run < off)
                abort();
            covered += run;
        }
        if (covered != n.size || iso_file_locate(&t, &n, n.size, &off, &run) != -1)
            abort();
    }
}

PHYSFS_EnumerateCallbackResult walk(void *data, const char *dir, const char *name)
{
    auto *budget = static_cast<int *>(data);
    if (--*budget < 0)
        return PHYSFS_ENUM_STOP;
    const std::string p = std::string(dir) + "/" + name;
    PHYSFS_Stat st;
    if (!PHYSFS_stat(p.c_str(), &st))
        return PHYSFS_ENUM_OK;  // a name the library's paths cannot spell
    if (st.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        PHYSFS_enumerate(p.c_str(), walk, data);
    } else if (PHYSFS_File *f = PHYSFS_openRead(p.c_str())) {
        char buf[4096];
        PHYSFS_sint64 total = 0, n;
        while ((n = PHYSFS_readBytes(f, buf, sizeof(buf))) > 0 && total < (1 << 22))
            total += n;
        if (n == 0 && total != st.filesize)
            abort();  // the whole file read, but not its size
        PHYSFS_close(f);
    }
    return PHYSFS_ENUM_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    static bool ready = [] {
        if (!PHYSFS_init(nullptr) || !phy_iso_register())
            return false;
        // Only the ISO 9660 reader may claim an image: the zip reader, for
        // one, finds archives anywhere in a blob.
        std::vector<std::string> others;
        for (const PHYSFS_ArchiveInfo **i = PHYSFS_supportedArchiveTypes(); *i; i++)
            if (strcmp((*i)->extension, "ISO") != 0)
                others.push_back((*i)->extension);
        for (const std::string &e : others)
            PHYSFS_deregisterArchiver(e.c_str());
        return true;
    }();
    if (!ready)
        abort();
    image im{data, size};
    iso_tree t;
    const int r = iso_tree_load(&t, read_img, &im, kLead + size);
    if (r == ISO_OK)
        check_tree(t);
    else if (r < ISO_ERR_TOO_BIG || r > ISO_ERR_NOT_ISO || t.nodes || t.names || t.exts)
        abort();
    iso_tree_free(&t);

    std::vector<uint8_t> whole(kLead + size, 0);
    if (size)
        memcpy(whole.data() + kLead, data, size);
    if (PHYSFS_mountMemory(whole.data(), whole.size(), nullptr, "image.iso", "/f", 1)) {
        if (r != ISO_OK)
            abort();  // the archiver must agree with the reader
        int budget = 2000;
        PHYSFS_enumerate("/f", walk, &budget);
        if (!PHYSFS_unmount("image.iso"))
            abort();
    }
    return 0;
}
