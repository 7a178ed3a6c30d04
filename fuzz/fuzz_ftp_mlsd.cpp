// Fact lines of MLSD and MLST: whatever the line, ftp_facts_parse answers a
// name inside the line behind its first space, a known type, and only
// facts the line holds (a link's target inside its "type" fact); a
// "modify" time it takes reads back as the same digits.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

#include "fuzz_quiet.h"
#include "libvfs/ftp/ftp_proto.h"

static bool has_fact(const char *line, const char *key)
{
    const size_t n = strlen(key);
    for (const char *p = line; *p; p++)
        if ((p == line || p[-1] == ';' || p[-1] == ' ') && strncasecmp(p, key, n) == 0 && p[n] == '=')
            return true;
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quiet_log();
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str();
    ftp_facts f;
    if (ftp_facts_parse(line.c_str(), &f) == 0) {
        const char *b = line.c_str(), *e = b + line.size();
        if (f.name <= b || f.name >= e || f.name[-1] != ' ' || !*f.name)
            abort();
        if (f.type < FTP_FACT_NONE || f.type > FTP_FACT_LINK)
            abort();
        if ((f.has_size && !has_fact(b, "size")) || (f.has_modify && !has_fact(b, "modify")) ||
            (f.has_mode && (!has_fact(b, "UNIX.mode") || f.mode > 07777)))
            abort();
        // A link's target: only a link's, inside the facts, after "slink:",
        // up to the end of its fact.
        if (f.link) {
            if (f.type != FTP_FACT_LINK || f.link < b + 14 || f.link + f.link_len >= f.name ||
                strncasecmp(f.link - 14, "OS.unix=slink:", 14) != 0 || memchr(f.link, ';', f.link_len) ||
                memchr(f.link, ' ', f.link_len) || (f.link[f.link_len] != ';' && f.link[f.link_len] != ' '))
                abort();
        } else if (f.link_len != 0) {
            abort();
        }
        if (f.type != FTP_FACT_NONE && !has_fact(b, "type"))
            abort();
    }
    // Times: a real date renders back to its digits (a leap second aside);
    // a day past the month's end rolls into the next month of that year.
    int64_t sec = 0;
    uint32_t ns = 0;
    if (ftp_time_parse(line.c_str(), &sec, &ns) == 0) {
        if (ns > 999999999u)
            abort();
        const int y = std::stoi(line.substr(0, 4)), mo = std::stoi(line.substr(4, 2)), d = std::stoi(line.substr(6, 2));
        static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int days = dim[mo - 1] + (mo == 2 && leap);
        const time_t t = static_cast<time_t>(sec);
        struct tm tm;
        char back[32];
        if (y >= 1000 && line.compare(12, 2, "60") != 0 && gmtime_r(&t, &tm) &&
            strftime(back, sizeof back, "%Y%m%d%H%M%S", &tm) == 14) {
            if (d <= days && memcmp(back, line.data(), 14) != 0)
                abort();
            if (memcmp(back, line.data(), 4) != 0)
                abort();
        }
    }
    return 0;
}
