// Path normalising, variable expansion, base64 decoding and the hex readers
// over arbitrary texts and output sizes; every output buffer is sized exactly
// so that the sanitizers see any write past it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/path.h"
#include "libpal/string/str_base64.h"
#include "fuzz_quiet.h"

static char *fixed_var(const char *name, void *)
{
    return strlen(name) % 2 ? nullptr : os_strdup("value");
}

static void paths(const std::string &s)
{
    std::vector<char> buf(PL_MAX_PATH);
    std::vector<char> out(PL_MAX_PATH);
    if (s.size() < PL_MAX_PATH) {
        memcpy(buf.data(), s.c_str(), s.size() + 1);
        path_fix(buf.data());
        memcpy(buf.data(), s.c_str(), s.size() + 1);
        path_portable(buf.data());
        memcpy(buf.data(), s.c_str(), s.size() + 1);
        path_del_ext(buf.data());
        path_dirname(buf.data());
    }
    path_absolute(s.c_str(), "/base/dir", out.data());
    path_absolute(s.c_str(), "rel", out.data());
    path_build(out.data(), s.c_str(), s.c_str());
    path_build_unescape_name(out.data(), "/d", s.c_str());
    path_is_absolute(s.c_str());
    path_is_special_root(s.c_str());
    path_equal(s.c_str(), "/a/b");
    path_same_dir(s.c_str(), "/a/b");
    os_free(str_expand_vars_imp(s.c_str(), fixed_var, nullptr));
    os_free(str_expand_pct_vars(s.c_str(), fixed_var, nullptr));
}

static void codecs(const std::string &s, size_t cap)
{
    std::vector<uint8_t> out(cap);
    str_base64_decode(s.c_str(), out.data(), cap);
    size_t n = 0;
    os_free(str_base64_decode_alloc(s.c_str(), &n));
    std::vector<char> text(cap + 1);
    str_base64_decode_buf(s.c_str(), text.data(), cap + 1);
    str_base64_text(s.c_str(), text.data(), cap + 1);

    str_hex2bin(s.c_str(), (int)(cap & 1), out.data(), cap);
    str_hex2bin_n(s.c_str(), s.size(), out.data(), cap, &n);
    str_hex2bin_sep(s.c_str(), s.size(), out.data(), cap);
    os_free(str_hex2str_swap(s.c_str(), (int)(cap & 2)));
    std::vector<uint8_t> pairs(s.size() / 2 + 1);
    str_hex_sep_parse(s.c_str(), ":", pairs.data());
    str_hex_sep_parse(s.c_str(), nullptr, pairs.data());
    uint8_t *values = nullptr;
    char *mask = nullptr;
    int count = 0;
    if (str_hex_mask_new(s.c_str(), &values, &count, &mask) > 0) {
        os_free(values);
        os_free(mask);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size == 0)
        return 0;
    size_t cap = data[0] % 64;
    std::string s((const char *)data + 1, size - 1);
    s = s.c_str(); // stop at the first NUL
    paths(s);
    codecs(s, cap);
    return 0;
}
