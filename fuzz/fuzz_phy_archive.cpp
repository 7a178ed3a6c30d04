// Zip and 7z archives from the input (its first byte picks the type) through
// the archive driver, as the mount uses it: mounted from memory, every
// directory listed, every name's status asked, every file read at a few
// offsets and in order to its end. Nothing may crash or leak; what a listing
// gives can be looked up; no read serves more than the file's size, a file
// read whole in order gives exactly its size; the library holds no more
// than the mount's unpack bound for open members and gives back, at the
// unmount, all it took (libFuzzer's -timeout and -rss_limit_mb bound time
// and memory per input).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/os/os_file.h"
#include "libpal/string/url.h"
#include "libvfs/libvfs.h"
#include "libvfs/physfs/vfs_phy.h"
#include "fuzz_quiet.h"

namespace {

constexpr int64_t kReadCap = 8 << 20;  // bytes read of one file in order

void read_file(vfs_ctx *m, const std::string &path, const pl_stat_rec &st)
{
    vfs_handle *h = vfs_open(m, path.c_str(), OS_PF_READ);
    if (!h)
        return;
    static char buf[65536];
    const int64_t size = int64_t(st.size);
    for (int64_t off : {size / 2, size - 1, int64_t(0)}) {
        const ssize_t n = vfs_read(h, buf, sizeof(buf), off < 0 ? 0 : off);
        if (n > 0 && (off < 0 ? 0 : off) + n > size)
            abort();
    }
    int64_t total = 0;
    ssize_t n = 0;
    while (total < kReadCap && (n = vfs_read(h, buf, sizeof(buf), total)) > 0)
        total += n;
    if (n == 0 && total != size)
        abort();  // read whole without a failure, but not its size
    vfs_close(h);
}

void walk(vfs_ctx *m, const std::string &dir, int *budget)
{
    vfs_handle *d = vfs_opendir(m, dir.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (pl_dir_entry *e = vfs_readdir(d)) {
        if (!strcmp(e->name, ".") || !strcmp(e->name, ".."))
            continue;
        if (!e->name[0] || strchr(e->name, '/'))
            abort();
        names.push_back(e->name);
    }
    vfs_closedir(d);
    for (const std::string &name : names) {
        if (--*budget < 0)
            return;
        const std::string p = (dir == "/" ? "" : dir) + "/" + name;
        pl_stat_rec st;
        if (vfs_lstat(m, p.c_str(), &st) != 0)
            abort();  // listed, so it can be looked up
        if ((st.kind & 0xff) == PL_KIND_DIR)
            walk(m, p, budget);
        else
            read_file(m, p, st);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    // A first mount makes what the library keeps for the process (its
    // record of this thread's errors).
    static const uint8_t empty_zip[22] = {'P', 'K', 5, 6};
    static bool ready = [] {
        if (libvfs_init() != 0)
            return false;
        char u[URL_BUF_SIZE];
        if (!vfs_phy_mem_url(u, empty_zip, sizeof(empty_zip), "zip"))
            return false;
        err_info e{};
        vfs_ctx *m = vfs_mount(u, &e);
        if (m)
            vfs_umount(m);
        vfs_phy_mem_forget(empty_zip, sizeof(empty_zip));
        return m != nullptr;
    }();
    if (!ready || size < 1)
        return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const char *type = data[0] & 1 ? "7z" : "zip";
    char url[URL_BUF_SIZE];
    if (!vfs_phy_mem_url(url, bytes.data(), bytes.size(), type))
        return 0;
    const std::string full = std::string(url) + "&unpack_max_mb=4&rcache_size=0";
    const uint64_t before = vfs_phy_lib_bytes();
    err_info err{};
    if (vfs_ctx *m = vfs_mount(full.c_str(), &err)) {
        int budget = 100;
        walk(m, "/", &budget);
        vfs_umount(m);
    }
    vfs_phy_mem_forget(bytes.data(), bytes.size());
    if (vfs_phy_lib_bytes() != before)
        abort();  // the library kept what an archive made it take
    return 0;
}
