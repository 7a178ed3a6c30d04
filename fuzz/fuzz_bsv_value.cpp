// The record walkers: a layout from a descriptor text (the input up to its
// first NUL) reads a record (the rest, as a heap copy of exactly its size)
// without reading past it: every text it hands out lies inside the record
// with its NUL, or is the empty text. The log-record layout and the
// length-prefixed item walker read the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_quiet.h"
#include "libbsv/bsv_log.h"
#include "libbsv/bsv_type.h"

static void walk(bsv_value_t *l, const std::vector<uint8_t> &rec)
{
    const uint8_t *begin = rec.data(), *end = rec.data() + rec.size();
    for (int i = 0; i < bsv_value_get_count(l); i++) {
        uint64_t v = 0;
        if (bsv_value_get(&v, l, begin, rec.size(), i) != 0)
            abort();
        if (l->val[i].type != VALUE_TYPE_STRING)
            continue;
        auto *t = reinterpret_cast<const uint8_t *>((uintptr_t)v);
        if (*t == 0 && (t < begin || t >= end))
            continue; // the shared empty text
        if (t < begin || t >= end || !memchr(t, 0, (size_t)(end - t)))
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    static bsv_value_t *log = bsv_type_open_value(BSV_TYPE_LOG);
    static bsv_value_t *log3 = bsv_type_open_value(BSV_TYPE_LOG3);
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    std::string desc(reinterpret_cast<const char *>(data), nul ? (size_t)(nul - data) : size);
    std::vector<uint8_t> rec(nul ? nul + 1 : data + size, data + size);

    if (bsv_value_t *l = bsv_value_init(desc.c_str(), size & 1)) {
        walk(l, rec);
        bsv_value_res r;
        bsv_value_get_by_name(l, rec.data(), rec.size(), desc.c_str(), &r);
        bsv_value_exit(l);
    }
    std::vector<uint8_t> whole(data, data + size);
    walk(log, whole);
    walk(log3, whole);
    bsv_log_rec r;
    bsv_log_parse(whole.data(), (int)whole.size(), log, &r);

    bsv_lv_cursor c{whole.data(), whole.size(), 0};
    uint16_t n;
    while (const void *item = bsv_lv_next(&c, &n))
        if ((const uint8_t *)item + n > whole.data() + whole.size())
            abort();
    return 0;
}
