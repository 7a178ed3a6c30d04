// Splitters, wildcard matching and replacing on arbitrary bytes. Byte 0 picks
// the maximum field count and the vector flags; the rest is halved into a
// pattern/separator part and a text part.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/str_vector.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    if (size < 2)
        return 0;
    const uint8_t ctl = data[0];
    const size_t half = (size - 1) / 2;
    // NUL-terminated copies, so no function reads past the input.
    std::string left(reinterpret_cast<const char *>(data + 1), half);
    std::string right(reinterpret_cast<const char *>(data + 1 + half), size - 1 - half);
    left = left.c_str();
    std::string text_all(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *text = right.c_str();
    const char *seps = left.empty() ? "," : left.c_str();
    const int max_count = ctl & 7;
    // Text items only: the record kind (8) would read texts as records.
    const int flags = (ctl & (SV_F_ICASE | SV_F_SKIP_EMPTY | SV_F_UNIQ)) | ((ctl & 0x80) ? SV_F_COPY : 0) |
                      ((ctl & 0x8) ? SV_F_KIND_STR : 0);

    str_vector v;
    str_vector_init(&v, flags);
    str_split_n(text, seps, max_count, &v);
    str_split(text, seps, &v);
    std::string inplace = text;
    str_split_inplace_n(inplace.data(), seps, max_count, &v);
    str_vector_sort(&v);
    str_vector_uniq(&v);
    str_vector_exit(&v);

    str_vector_init(&v, flags);
    str_split_esape(text, seps, (ctl & 1) ? "\"'" : "'", &v);
    str_vector_exit(&v);

    // The whole input as a zz list bounded by its size.
    str_vector_init(&v, flags);
    str_vector_split_zz(text_all.data(), text_all.size(), &v);
    str_vector_exit(&v);
    str_zz_end(text_all.data(), text_all.size());

    str_array *a = str_array_split(text, seps);
    if (a) {
        str_array_sort(a);
        str_array_uniq(a);
        str_array_free(a);
    }

    pl_glob_match(left.c_str(), text, ctl & 1, 0);
    pl_glob_match_list(text, left.c_str(), ctl & 2, 0);

    if (!left.empty()) {
        char out[64];
        str_replace_buf(text, left.c_str(), "<>", out, sizeof out);
        os_free(str_replace_imp(text, left.c_str(), "", ctl & 3, nullptr, 0));
    }
    char tok[16];
    str_ctok(text, seps, tok, sizeof tok);
    (void)str_version_parse(text);
    return 0;
}
