// Passive-mode replies: whatever the text, ftp_pasv_parse answers a port of
// 1..65535 or refuses; and a text that holds one sextet of numbers 0..255
// after anything without digits gives that sextet's port.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fuzz_quiet.h"
#include "libvfs/ftp/ftp_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    int port = 0;
    if (ftp_pasv_parse(text.c_str(), &port) == 0 && (port < 1 || port > 65535))
        abort();
    if (size < 6)
        return 0;
    std::string made;
    for (size_t i = 6; i < size; i++)
        if (data[i] && (data[i] < '0' || data[i] > '9'))
            made += static_cast<char>(data[i]);
    made += "(";
    for (int i = 0; i < 6; i++)
        made += std::to_string(data[i]) + (i < 5 ? "," : ")");
    const int want = data[4] * 256 + data[5];
    port = -1;
    const int r = ftp_pasv_parse(made.c_str(), &port);
    if (want == 0 ? r != -1 : (r != 0 || port != want))
        abort();
    return 0;
}
