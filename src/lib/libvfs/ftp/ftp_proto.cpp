#include "libvfs/ftp/ftp_proto.h"

#include <string.h>
#include <strings.h>

#include "libpal/string/str_number.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Three digits, the first 1..5: the code, else -1.
int code_of(const char *line)
{
    if (line[0] < '1' || line[0] > '5' || !is_digit(line[1]) || !is_digit(line[2]))
        return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// n digits at p as a number; false when one is not a digit.
bool digits(const char *p, int n, unsigned *out)
{
    unsigned v = 0;
    for (int i = 0; i < n; i++) {
        if (!is_digit(p[i]))
            return false;
        v = v * 10 + static_cast<unsigned>(p[i] - '0');
    }
    *out = v;
    return true;
}

bool same_word(const char *p, size_t n, const char *word)
{
    return strlen(word) == n && strncasecmp(p, word, n) == 0;
}

bool has_prefix(const char *p, size_t n, const char *prefix)
{
    const size_t k = strlen(prefix);
    return n >= k && strncasecmp(p, prefix, k) == 0;
}

// The entry type of a "type" value; a link's target into out.
int type_of(const char *val, size_t vlen, ftp_facts *out)
{
    if (same_word(val, vlen, "file"))
        return FTP_FACT_FILE;
    if (same_word(val, vlen, "dir"))
        return FTP_FACT_DIR;
    if (same_word(val, vlen, "cdir"))
        return FTP_FACT_CDIR;
    if (same_word(val, vlen, "pdir"))
        return FTP_FACT_PDIR;
    if (same_word(val, vlen, "OS.unix=symlink") || same_word(val, vlen, "OS.unix=slink"))
        return FTP_FACT_LINK;
    constexpr char kSlink[] = "OS.unix=slink:";
    if (has_prefix(val, vlen, kSlink)) {
        out->link = val + sizeof kSlink - 1;
        out->link_len = vlen - (sizeof kSlink - 1);
        return FTP_FACT_LINK;
    }
    return FTP_FACT_OTHER;
}

// Permission bits in octal, at most 07777.
bool parse_mode(const char *p, const char *end, uint32_t *out)
{
    if (p == end || end - p > 5)
        return false;
    uint32_t v = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '7')
            return false;
        v = v * 8 + static_cast<uint32_t>(*p - '0');
    }
    if (v > 07777)
        return false;
    *out = v;
    return true;
}

} // namespace

int ftp_reply_line(ftp_reply_state *st, const char *line)
{
    if (st->code == 0) {
        const int code = code_of(line);
        if (code < 0)
            return -1;
        if (line[3] == '-') {
            st->code = code;
            return 0;
        }
        return code;
    }
    // Lines inside a multi-line reply may begin with anything, digits too;
    // only the same code without '-' ends it.
    if (code_of(line) == st->code && line[3] != '-') {
        const int code = st->code;
        st->code = 0;
        return code;
    }
    return 0;
}

int ftp_pasv_parse(const char *text, int *port)
{
    for (const char *s = text; *s; s++) {
        if (!is_digit(*s) || (s > text && is_digit(s[-1])))
            continue;
        unsigned v[6];
        const char *p = s;
        int n = 0;
        for (; n < 6; n++) {
            unsigned x = 0;
            int len = 0;
            while (is_digit(*p) && len < 4) {
                x = x * 10 + static_cast<unsigned>(*p++ - '0');
                len++;
            }
            if (len == 0 || len > 3 || x > 255)
                break;
            v[n] = x;
            if (n < 5) {
                if (*p != ',')
                    break;
                p++;
            }
        }
        if (n == 6 && !is_digit(*p)) {
            const int pt = static_cast<int>(v[4] * 256 + v[5]);
            if (pt == 0)
                return -1;
            *port = pt;
            return 0;
        }
    }
    return -1;
}

int ftp_time_parse(const char *text, int64_t *sec, uint32_t *nsec)
{
    unsigned y, mo, d, h, mi, s;
    if (!digits(text, 4, &y) || !digits(text + 4, 2, &mo) || !digits(text + 6, 2, &d) ||
        !digits(text + 8, 2, &h) || !digits(text + 10, 2, &mi) || !digits(text + 12, 2, &s))
        return -1;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return -1;
    const char *p = text + 14;
    uint32_t ns = 0;
    if (*p == '.') {
        p++;
        int n = 0;
        uint32_t scale = 100000000;
        for (; is_digit(*p); p++, n++) {
            if (n < 9) {
                ns += static_cast<uint32_t>(*p - '0') * scale;
                scale /= 10;
            }
        }
        if (n == 0)
            return -1;
    }
    if (*p != '\0')
        return -1;
    *sec = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    *nsec = ns;
    return 0;
}

int ftp_facts_parse(const char *line, ftp_facts *out)
{
    memset(out, 0, sizeof(*out));
    if (*line == ' ')
        line++;
    const char *sp = strchr(line, ' ');
    if (!sp || sp[1] == '\0')
        return -1;
    out->name = sp + 1;
    for (const char *f = line; f < sp;) {
        const char *end = static_cast<const char *>(memchr(f, ';', static_cast<size_t>(sp - f)));
        if (!end)
            end = sp;
        const char *eq = static_cast<const char *>(memchr(f, '=', static_cast<size_t>(end - f)));
        if (eq) {
            const size_t klen = static_cast<size_t>(eq - f);
            const char *val = eq + 1;
            const size_t vlen = static_cast<size_t>(end - val);
            if (same_word(f, klen, "type")) {
                out->link = nullptr;
                out->link_len = 0;
                out->type = type_of(val, vlen, out);
            } else if (same_word(f, klen, "UNIX.mode")) {
                out->has_mode = parse_mode(val, end, &out->mode);
            } else if (same_word(f, klen, "size")) {
                if (!str_dec_u64n(val, vlen, &out->size))
                    return -1;
                out->has_size = 1;
            } else if (same_word(f, klen, "modify")) {
                // A time the driver cannot read costs the entry its time,
                // not its place in the listing.
                char t[32];
                if (vlen < sizeof(t)) {
                    memcpy(t, val, vlen);
                    t[vlen] = '\0';
                    out->has_modify = ftp_time_parse(t, &out->mtime, &out->mtime_ns) == 0;
                }
            }
        }
        f = end < sp ? end + 1 : sp;
    }
    return 0;
}

int ftp_pwd_parse(const char *text, char *out, size_t size)
{
    const char *q = strchr(text, '"');
    if (!q || size == 0)
        return -1;
    size_t n = 0;
    for (const char *p = q + 1; *p; p++) {
        if (*p == '"') {
            if (p[1] != '"') {
                out[n] = '\0';
                return 0;
            }
            p++;
        }
        if (n + 1 >= size)
            break;
        out[n++] = *p;
    }
    out[0] = '\0';
    return -1;
}

int ftp_feat_has(const char *text, const char *feature)
{
    const size_t flen = strlen(feature);
    for (const char *line = text; line && *line;) {
        const char *nl = strchr(line, '\n');
        const char *end = nl ? nl : line + strlen(line);
        const char *p = line;
        while (p < end && *p == ' ')
            p++;
        const char *w = p;
        while (p < end && *p != ' ' && *p != '\r')
            p++;
        // The first and last lines of the reply carry the code.
        if (!(w == line && code_of(line) >= 0) && same_word(w, static_cast<size_t>(p - w), feature) &&
            flen == static_cast<size_t>(p - w))
            return 1;
        line = nl ? nl + 1 : nullptr;
    }
    return 0;
}

int ftp_arg_ok(const char *s)
{
    return s && !strpbrk(s, "\r\n\xff");
}

int ftp_path_ok(const char *path)
{
    if (!ftp_arg_ok(path))
        return 0;
    for (const char *p = path; *p; p++) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || (c == ' ' && (p[1] == '/' || p[1] == '\0')))
            return 0;
    }
    return 1;
}
