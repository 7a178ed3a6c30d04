// Filter rules: any text is parsed without reading or writing outside its
// fields; a text that loads gives a dump that loads again to the same dump,
// and judging a record gives 0 or 1. Inclusion is left out: it reads files.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_quiet.h"
#include "libpal/env/os_mem.h"
#include "libpal/qexpr/qexpr.h"

static int var(const char *name, qexpr_var *out, void *ctx)
{
    if (name[0] == 'n') {
        out->type = name[1] ? QVAR_U32 : QVAR_U8;
        out->value = 0x1234567;
        return 0;
    }
    if (name[0] == 'x')
        return -1;
    out->type = QVAR_STRING;
    out->value = (uint64_t)(uintptr_t)ctx;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    if (text.find("include") != std::string::npos)
        return 0;
    char msg[QEXPR_MSG_SIZE];
    qexpr *q = qexpr_new(nullptr);
    if (qexpr_load_str(q, text.c_str(), msg) == 0) {
        char *d1 = qexpr_dump_rules_str(q);
        qexpr *again = qexpr_new(nullptr);
        if (!d1 || qexpr_load_str(again, d1, msg) != 0)
            abort();
        char *d2 = qexpr_dump_rules_str(again);
        if (!d2 || strcmp(d1, d2) != 0)
            abort();
        os_free(d1);
        os_free(d2);
        qexpr_free(again);
        int r = qexpr_filter_drop(q, var, const_cast<char *>("Some Record text 42"));
        if (r != 0 && r != 1)
            abort();
    }
    char *norm = qexpr_normalize(text.c_str(), msg);
    os_free(norm);
    qexpr_free(q);
    return 0;
}
