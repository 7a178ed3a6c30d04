// The ini parser on arbitrary bytes: parse, query, write back and parse the
// written text again; any crash or sanitizer report is a finding.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fuzz_pal.h"
#include "fuzz_quiet.h"
#include "libconf/conf.h"
#include "libconf/ini/iniparser.h"
#include "libpal/vfile/zvfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = [] {
        fuzz_quiet_log();
        fuzz_pal_init();
        // Small stream buffers: many short inputs per second.
        zvfile_set_rw_bsize(4096);
        return true;
    }();
    (void)started;
    std::string text(reinterpret_cast<const char *>(data), size);
    dictionary *d = iniparser_load_str(text.c_str());
    if (!d)
        return 0;
    int nsec = iniparser_getnsec(d);
    for (int i = 0; i < nsec; i++) {
        const char *s = iniparser_getsecname(d, i);
        (void)iniparser_getsecnkeys(d, s);
    }
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (mem) {
        iniparser_dump_ini(d, mem);
        fclose(mem);
        dictionary *again = iniparser_load_str(buf);
        iniparser_freedict(again);
        free(buf);
    }
    iniparser_freedict(d);

    conf_t *c = conf_load_str(text.c_str(), 0);
    if (c) {
        str_vector *secs = conf_get_sections(c);
        if (secs && secs->count) {
            const char *s = secs->items[0];
            str_vector_free(conf_get_list(c, s));
            conf_list_add(c, s, "x");
            conf_list_del(c, s, "x");
            conf_rename_key(c, s, "0", "k");
        }
        str_vector_free(secs);
        conf_close(c);
    }
    return 0;
}
