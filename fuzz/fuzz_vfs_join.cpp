// Volume paths from the kernel joined to a volume's root: whatever the path,
// the result stays below the root, holds no "." or ".." part, and fits its
// buffer (sized exactly, so that the sanitizers see a write past it).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "libvfs/file/vfs_file.h"
#include "fuzz_quiet.h"

static void check(const char *root, const std::string &path, size_t cap)
{
    std::vector<char> out(cap);
    if (vfs_file_join(root, path.c_str(), out.data(), out.size()) != 0)
        return;
    const size_t rl = strlen(root);
    const char *r = out.data();
    // The root itself, or the root's text followed by parts.
    if (strncmp(r, root, rl) != 0)
        abort();
    for (const char *p = r + rl; *p;) {
        const char *e = strchr(p, '/');
        const size_t n = e ? static_cast<size_t>(e - p) : strlen(p);
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            abort();
        p += n;
        if (*p == '/')
            p++;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size == 0)
        return 0;
    const size_t cap = 1 + data[0] * 17;
    std::string s(reinterpret_cast<const char *>(data) + 1, size - 1);
    s = s.c_str();  // up to the first NUL, as a C path
    check("/srv/data/", s, cap);
    check("/", s, cap);
    // The local driver cleans a path below "/" into the path's length and
    // three bytes: that always fits.
    std::vector<char> out(s.size() + 3);
    if (vfs_file_join("/", s.c_str(), out.data(), out.size()) != 0)
        abort();
    return 0;
}
