// Bounded copy, concatenation and formatting of arbitrary texts into buffers
// of every small size.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_quiet.h"
#include "libpal/string/str_safe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size == 0)
        return 0;
    size_t cap = (data[0] % 64) + 1;
    std::string src((const char *)data + 1, size - 1);
    src = src.c_str(); // stop at the first NUL
    char *buf = new char[cap];
    str_safecopy_trunc(buf, cap, src.c_str());
    str_safecat_trunc(buf, cap, src.c_str());
    str_safecopy(buf, cap, src.c_str());
    str_safecat(buf, cap, src.c_str());
    str_sprintf_s2(buf, cap, "%s|%s", src.c_str(), src.c_str());
    strcat_printf2(buf, cap, "%s", src.c_str());
    delete[] buf;
    return 0;
}
