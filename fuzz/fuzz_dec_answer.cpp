// Decimal answers of the recovery's control calls (session address, run
// status, last command index): a text is taken exactly when it is 1 to 20
// decimal digits whose value fits 64 bits, and then it is that value.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_quiet.h"
#include "libzvsd/sd_comm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    // The answer as the client holds it: cut at its first NUL.
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    uint64_t v = 12345;
    const bool ok = cli_dec_answer(text.c_str(), &v);

    const bool digits = !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
    errno = 0;
    const unsigned long long want = digits ? strtoull(text.c_str(), nullptr, 10) : 0;
    const bool fits = digits && errno != ERANGE;
    if (ok != fits)
        abort();
    if (ok && v != want)
        abort();
    if (!ok && v != 12345)
        abort(); // a refused text leaves the value alone
    return 0;
}
