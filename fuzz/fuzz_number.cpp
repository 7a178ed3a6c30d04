// Number readers, typed value rows and key/value lookups over arbitrary
// texts. Byte 0 picks the base and the output sizes; the rest is the text.
// The strict decimal reader is checked against what it promises: a text is
// taken exactly when it is digits only whose value fits 64 bits, then the
// value prints back as the text without its leading zeros; the length form
// reads a prefix as the whole form reads it cut there.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_number.h"
#include "fuzz_quiet.h"

static void check_dec(const std::string &s, uint8_t ctl)
{
    uint64_t v = 777;
    const bool ok = str_dec_u64(s.c_str(), &v);
    const bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    std::string bare = digits ? s.substr(std::min(s.find_first_not_of('0'), s.size() - 1)) : "";
    const char *max = "18446744073709551615";
    const bool fits = digits && (bare.size() < strlen(max) || (bare.size() == strlen(max) && bare <= max));
    if (ok != fits)
        abort();
    char back[32];
    snprintf(back, sizeof back, "%llu", (unsigned long long)v);
    if (ok ? back != bare : v != 777)
        abort();

    const size_t n = s.empty() ? 0 : ctl % (s.size() + 1);
    uint64_t w = 777, cut = 777;
    if (str_dec_u64n(s.data(), n, &w) != str_dec_u64(s.substr(0, n).c_str(), &cut) || w != cut)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size == 0)
        return 0;
    const uint8_t ctl = data[0];
    std::string s((const char *)data + 1, size - 1);
    s = s.c_str(); // stop at the first NUL
    const char *t = s.c_str();

    check_dec(s, ctl);

    (void)str_atoi(t);
    (void)str_atoll(t);
    (void)str_ato64u(t);
    (void)str_ato8u(t);
    (void)str_ato64x(t);
    (void)str_ato16x(t);
    static const int bases[] = {0, 10, 16, 2};
    value2 v;
    str_parse_all_number_imp(&v, t, bases[ctl & 3], ctl & 4);
    (void)str_parse_number_double(t);

    uint64_t a = 0;
    uint32_t b = 0;
    int i = 0;
    char *s1 = nullptr, *s2 = nullptr;
    if (str_scanf_sep_val(t, "\t,", 0, "u64|x32|int|str|estr", &a, &b, &i, &s1, &s2) >= 0) {
        os_free(s1);
        os_free(s2);
    } else {
        os_free(s1); // stored before a failure
        os_free(s2);
    }
    std::string inplace = s;
    str_scanf_sep_val_inplace(inplace.data(), "\t", 1, "x64|estr|str", &a, sizeof a, &s1, sizeof s1, &s2,
                              sizeof s2);

    const size_t cap = (ctl >> 3) + 1;
    std::vector<char> out(cap);
    str_sprintf_sep_val(out.data(), cap, "\t", "u32|str|x64", 7u, t, (uint64_t)a);
    str_kv_get_eq(t, ";&", "k", out.data(), cap);
    str_kv_get_unescape(t, "k", out.data(), cap);
    str_kv_get_bracket(t, "k", out.data(), cap);
    str_kv_get_key(t, "&", '=', "1", out.data(), cap);
    std::vector<char> list(cap + 16);
    strncpy(list.data(), t, list.size() - 1);
    str_kv_list_set(list.data(), list.size(), ";", 1 + (ctl & 3), "k", "v");
    str_list_add(list.data(), list.size(), ",", "x");
    str_list_del(list.data(), list.size(), ",", "x");
    (void)str_to_bool(t);
    os_free(str_lines_get_field(t, " ", "k", 0, ctl & 3));
    return 0;
}
