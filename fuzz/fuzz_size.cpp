// libFuzzer target for the size and time parsers: every input must end, stay
// inside its buffers and be free of undefined behaviour.
//   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -Isrc/lib -Isrc \
//       fuzz/fuzz_size.cpp src/lib/libpal/... src/lib/liblog/...
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "libpal/os/os_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parsers read NUL-terminated texts.
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();

    uint64_t v = str_size_parse_def(s);
    const str_size_suffix one_row[] = {{"x", 0, 3}, {nullptr, 0, 0}};
    (void)str_size_parse(s, one_row);

    char buf[32];
    str_size_text(v, 0, buf, sizeof buf);
    str_size_text(v, size, buf, sizeof buf);

    int64_t t0 = os_time_parse_utc(s, 0);
    int64_t t6 = os_time_parse_utc(s, 6);
    (void)os_time_parse_local(s, 0);
    (void)os_time_parse_local(s, 6);

    // What the parser gives must format without overrunning a small buffer.
    os_timespec ts{t0, 0};
    char small[20];
    os_time_cstr_utc(&ts, 0, small, sizeof small);
    ts.sec = t6;
    os_time_cstr_utc(&ts, 8, small, sizeof small);
    return 0;
}
