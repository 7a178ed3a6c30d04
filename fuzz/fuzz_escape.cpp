// Percent, C-escape and record decoders and encoders, quoting and command
// lines over arbitrary texts; every output buffer is sized exactly from byte
// 0 so that the sanitizers see any write past it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_escape.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size == 0)
        return 0;
    const size_t cap = (size_t)data[0] + 1;
    std::string raw((const char *)data + 1, size - 1);
    std::string s = raw.c_str(); // stop at the first NUL
    const char *t = s.c_str();
    std::vector<char> out(cap);

    str_unescape_url_args(t, out.data(), cap);
    str_unescape_uri(t, out.data(), cap);
    str_escape_url_args(t, out.data(), cap);
    os_free(str_escape_url_args_new(t));
    std::vector<char> enc(str_escape_uri_imp(nullptr, raw.data(), raw.size(), data[0] % URI_ESC_MODES));
    str_escape_uri_imp(enc.data(), raw.data(), raw.size(), data[0] % URI_ESC_MODES);

    size_t n = 0;
    str_unescape_cstr_buf(t, out.data(), cap, &n);
    os_free(str_unescape_cstr_new(t, &n));
    os_free(str_unescape_cstr_unquote(t));
    std::string inplace = s;
    str_unescape_cstr(inplace.data(), &n);
    for (const char *p = t; *p;) {
        const char *q = p;
        str_unescape_oct(&p);
        if (p == q)
            p++;
    }

    str_escape_json(t, out.data(), cap);
    str_escape_csv(t, out.data(), cap);
    str_escape_tab_buf(t, out.data(), cap);
    os_free(str_escape_json_new(t));
    os_free(str_escape_csv_new(t));
    os_free(str_escape_tab_new(t));
    str_escape_tab_zz_buf(raw.c_str(), raw.size() + 1, out.data(), cap);

    str_quote_if(t, " \t;", '"', out.data(), cap);
    str_shell_quote(t, out.data(), cap);
    std::string line = s;
    str_cmd_first_token(line.data());
    str_cmd_name(t, out.data(), cap);
    str_cmd_replace_name(t, "x", out.data(), cap);
    if (s.size() < 8000) {
        std::vector<char> q(STR_QUOTE_INPLACE_SIZE);
        memcpy(q.data(), t, s.size() + 1);
        str_unquote_all(q.data());
        str_dquote_if_inplace(q.data());
    }

    // Control characters: none left in the output but LF and TAB when they
    // are kept, nothing beyond the buffer, a whole output unless it was cut.
    for (int flags : {STR_CTL_ALL, STR_CTL_KEEP_LF_TAB}) {
        const int cut = str_escape_ctl(raw.data(), raw.size(), out.data(), cap, flags);
        const size_t len = strnlen(out.data(), cap);
        if (len >= cap || (cut != 0 && cut != 1))
            __builtin_trap();
        if (str_ctl_find(out.data(), len, flags))
            __builtin_trap();
        for (size_t i = 0; i < len; i++) {
            const unsigned char c = (unsigned char)out[i];
            if ((c < 0x20 && !(flags == STR_CTL_KEEP_LF_TAB && (c == '\n' || c == '\t'))) || c == 0x7f)
                __builtin_trap();
        }
        if (!cut && !str_ctl_find(raw.data(), raw.size(), flags) && raw.find('\0') == std::string::npos &&
            std::string(out.data(), len) != raw)
            __builtin_trap();
    }

    int argc = 0;
    size_t nchars = 0;
    if (str_argv_split(t, nullptr, nullptr, &argc, &nchars) == 0) {
        std::vector<char *> argv((size_t)argc);
        std::vector<char> chars(nchars);
        if (str_argv_split(t, argv.data(), chars.data(), &argc, &nchars) == 0)
            str_argv_join(argc - 1, argv.data(), out.data(), cap);
    }
    return 0;
}
