// Payloads from a peer decompressed by both codecs into an output block of
// exactly the capacity given: the result is a length within the capacity or
// a negative value, never a write past the block. An LZ4 payload that
// decompresses is packed again and comes back the same.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_quiet.h"
#include "libpack/pack_ex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size < 2)
        return 0;
    const int cap = (data[0] << 8 | data[1]) % 70000;
    std::vector<uint8_t> src(data + 2, data + size);
    for (const char *name : {"none", "lz4"}) {
        sdcomp_ctx ctx{};
        strcpy(ctx.name, name);
        if (sdcomp_init(&ctx) != 0)
            abort();
        std::vector<uint8_t> out((size_t)cap);
        const int n = sdcomp_unpack(&ctx, src.data(), (int)src.size(), out.data(), cap);
        if (n > cap)
            abort();
        if (n >= 0 && strcmp(name, "none") == 0 && (n != (int)src.size() || memcmp(out.data(), src.data(), n) != 0))
            abort();
        if (n >= 0 && strcmp(name, "lz4") == 0) {
            std::vector<uint8_t> packed((size_t)sdcomp_bound(n));
            const int p = sdcomp_pack(&ctx, out.data(), n, packed.data(), (int)packed.size());
            if (p <= 0)
                abort();
            std::vector<uint8_t> again((size_t)n + 1);
            if (sdcomp_unpack(&ctx, packed.data(), p, again.data(), n) != n || memcmp(again.data(), out.data(), n) != 0)
                abort();
        }
        void *buf = nullptr;
        sdcomp_unpack_alloc(&ctx, src.data(), (int)src.size(), &buf, cap);
        sdcomp_free(&ctx);
    }
    return 0;
}
