// The quick search agrees with the naive one for every pattern and text,
// reads nothing outside either (heap copies of exactly their size), and the
// hex search finds what the byte search finds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fuzz_quiet.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/string/str_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size < 1)
        return 0;
    size_t plen = data[0] % 16;
    if (plen > size - 1)
        plen = size - 1;
    std::vector<uint8_t> pat(data + 1, data + 1 + plen);
    std::vector<uint8_t> text(data + 1 + plen, data + size);
    long a = memmem_bmh(text.data(), text.size(), pat.data(), pat.size());
    long b = memmem_naive(text.data(), text.size(), pat.data(), pat.size());
    if (a != b)
        abort();
    if (!pat.empty()) {
        std::string hex(2 * pat.size() + 1, '\0');
        str_bin2hex(pat.data(), pat.size(), hex.data(), hex.size());
        hex.pop_back();
        if (qexpr_find_hex(text.data(), text.size(), hex.c_str()) != b)
            abort();
        hex[0] = '?';
        hex.erase(1, 1);
        long w = qexpr_find_hex(text.data(), text.size(), hex.c_str());
        if (b >= 0 && (w < 0 || w > b))
            abort();
    }
    return 0;
}
