// Names and link targets of the FTP volume: a volume path ftp_path_ok takes
// holds no byte a server would change or take for a second command; a
// link's target that ftp_link_rel takes is a relative path that leads,
// from the link's directory, where the server's own resolution of the
// target leads, and never out of the volume's root.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_quiet.h"
#include "libvfs/ftp/ftp_imp.h"
#include "libvfs/ftp/ftp_proto.h"

namespace {

// The text up to the first sep (taken out of s), or all of s.
std::string take(std::string *s, char sep)
{
    const size_t at = s->find(sep);
    std::string part = s->substr(0, at);
    s->erase(0, at == std::string::npos ? s->size() : at + 1);
    return part;
}

bool inside(const std::string &path, const std::string &root)
{
    return root == "/" || path == root || path.compare(0, root.size() + 1, root + "/") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    std::string in(reinterpret_cast<const char *>(data), size);
    in = in.c_str();
    if (ftp_path_ok(in.c_str())) {
        for (size_t i = 0; i < in.size(); i++) {
            const auto c = static_cast<unsigned char>(in[i]);
            if (c < 0x20 || c == 0x7f || c == 0xff || (c == ' ' && (i + 1 == in.size() || in[i + 1] == '/')))
                abort();
        }
    }
    // "root|name|target": the volume's server directory, the link's name
    // in it (a directory path below the root), and the link's text.
    std::string rest = in;
    const std::string r = take(&rest, '|'), name = take(&rest, '|'), target = rest;
    char root[FTP_PATH_SIZE], spath[FTP_PATH_SIZE], rel[FTP_PATH_SIZE];
    if (ftp_join("/", r.c_str(), root, sizeof root) < 0 || ftp_join(root, name.c_str(), spath, sizeof spath) < 0 ||
        strcmp(spath, root) == 0)
        return 0;
    if (ftp_link_rel(root, spath, target.data(), target.size(), rel, sizeof rel) < 0)
        return 0;
    const std::string dir = std::string(spath).substr(0, std::string(spath).rfind('/'));
    const std::string from = dir.empty() ? "/" : dir;
    if (rel[0] == '/' || rel[0] == '\0')
        abort();
    // Where the server takes the target, and where the mount's link leads.
    char want[FTP_PATH_SIZE], got[FTP_PATH_SIZE];
    const std::string server = target[0] == '/' ? target : from + "/" + target;
    const std::string mount = from + "/" + rel;
    if (ftp_join("/", server.c_str(), want, sizeof want) < 0 || ftp_join("/", mount.c_str(), got, sizeof got) < 0)
        abort();
    if (strcmp(want, got) != 0 || !inside(got, root))
        abort();
    // The kernel takes ".." of the mount's root as the mount's parent: the
    // link never climbs above the volume's root on its way.
    int depth = 0;
    for (std::string p = from.substr(strlen(root)); !p.empty();)
        if (!take(&p, '/').empty())
            depth++;
    for (std::string p = rel; !p.empty();) {
        const std::string c = take(&p, '/');
        if (c == "..")
            depth--;
        else if (!c.empty() && c != ".")
            depth++;
        if (depth < 0)
            abort();
    }
    return 0;
}
