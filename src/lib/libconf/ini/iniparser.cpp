#include "libconf/ini/iniparser.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "conf"
#define LOG_SRC "src/lib/libconf/ini/iniparser"

enum {
    LINE_SIZE = 1024,  // line buffer: at most 1023 characters per line
    KEY_CUT = 1024,    // query keys are cut to this many characters
};

int iniparser_error_default(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf(stderr, fmt, ap);
    va_end(ap);
    return r;
}

static iniparser_error_fn g_error = iniparser_error_default;

void iniparser_set_error_callback(iniparser_error_fn fn)
{
    g_error = fn ? fn : iniparser_error_default;
}

// ---- queries ----

int iniparser_getnsec(const dictionary *d)
{
    if (!d)
        return -1;
    int n = 0;
    for (int i = 0; i < d->size; i++)
        if (d->keys[i] && !strchr(d->keys[i], '\t'))
            n++;
    return n;
}

const char *iniparser_getsecname(const dictionary *d, int n)
{
    if (!d || n < 0)
        return nullptr;
    for (int i = 0; i < d->size; i++) {
        if (d->keys[i] && !strchr(d->keys[i], '\t')) {
            if (n == 0)
                return d->keys[i];
            n--;
        }
    }
    return nullptr;
}

static bool key_of_section(const char *key, const char *s, size_t slen)
{
    return strncmp(key, s, slen) == 0 && key[slen] == '\t';
}

int iniparser_getsecnkeys(const dictionary *d, const char *s)
{
    if (!d || !s || dictionary_find(d, s) < 0)
        return 0;
    size_t slen = strlen(s);
    int n = 0;
    for (int i = 0; i < d->size; i++)
        if (d->keys[i] && key_of_section(d->keys[i], s, slen))
            n++;
    return n;
}

const char **iniparser_getseckeys(const dictionary *d, const char *s, const char **keys)
{
    if (!d || !s || !keys || dictionary_find(d, s) < 0)
        return nullptr;
    size_t slen = strlen(s);
    int n = 0;
    for (int i = 0; i < d->size; i++)
        if (d->keys[i] && key_of_section(d->keys[i], s, slen))
            keys[n++] = d->keys[i] + slen + 1;
    return keys;
}

const char *iniparser_getstring(const dictionary *d, const char *key, const char *def)
{
    if (!d || !key)
        return def;
    char cut[KEY_CUT + 1];
    size_t n = strnlen(key, KEY_CUT);
    memcpy(cut, key, n);
    cut[n] = '\0';
    return dictionary_get(d, cut, def);
}

static const char *const INVALID = "\x01iniparser-invalid";

long iniparser_getlongint(const dictionary *d, const char *key, long notfound)
{
    const char *s = iniparser_getstring(d, key, INVALID);
    if (!s || s == INVALID)
        return notfound;
    return strtol(s, nullptr, 0);
}

int iniparser_getint(const dictionary *d, const char *key, int notfound)
{
    return (int)iniparser_getlongint(d, key, notfound);
}

double iniparser_getdouble(const dictionary *d, const char *key, double notfound)
{
    const char *s = iniparser_getstring(d, key, INVALID);
    if (!s || s == INVALID)
        return notfound;
    return strtod(s, nullptr);
}

int iniparser_getboolean(const dictionary *d, const char *key, int notfound)
{
    const char *s = iniparser_getstring(d, key, INVALID);
    if (!s || s == INVALID)
        return notfound;
    if (strchr("yYtT1", s[0]) && s[0])
        return 1;
    if (strchr("nNfF0", s[0]) && s[0])
        return 0;
    return notfound;
}

int iniparser_find_entry(const dictionary *d, const char *entry)
{
    return dictionary_find(d, entry) >= 0 ? 1 : 0;
}

int iniparser_set(dictionary *d, const char *entry, const char *val)
{
    return dictionary_set(d, entry, val);
}

void iniparser_unset(dictionary *d, const char *entry)
{
    dictionary_unset(d, entry);
}

int iniparser_del_section(dictionary *d, const char *s)
{
    return dictionary_del_section(d, s);
}

int iniparser_rename_section(dictionary *d, const char *old_name, const char *new_name)
{
    return dictionary_secrename(d, old_name, new_name);
}

void iniparser_freedict(dictionary *d)
{
    dictionary_del(d);
}

// ---- writing ----

// How a value must be written so that the parser reads it back unchanged:
// 0 as it is, or the quote character to enclose it in. Values holding ';'
// or '#' (cut as comments), white space at either end (trimmed), a leading
// quote (taken as quoting) or a trailing backslash (taken as a continued
// line) are quoted.
static int value_quote(const char *v)
{
    size_t n = strlen(v);
    if (n == 0)
        return 0;
    bool need = strpbrk(v, ";#") || isspace((unsigned char)v[0]) || isspace((unsigned char)v[n - 1]) ||
                v[0] == '"' || v[0] == '\'' || v[n - 1] == '\\';
    if (!need)
        return 0;
    if (!strchr(v, '"'))
        return '"';
    if (!strchr(v, '\''))
        return '\'';
    return 0;
}

static void write_entry(const dictionary *d, int i, size_t prefix, FILE *f)
{
    if (d->comments[i])
        fputs(d->comments[i], f);
    const char *v = d->values[i] ? d->values[i] : "";
    int q = value_quote(v);
    if (q)
        fprintf(f, "%s=%c%s%c\n", d->keys[i] + prefix, q, v, q);
    else
        fprintf(f, "%s=%s\n", d->keys[i] + prefix, v);
}

int iniparser_dumpsection_ini(const dictionary *d, const char *s, int index, FILE *f)
{
    if (!d || !s || !f)
        return -1;
    int si = dictionary_find(d, s);
    if (si < 0)
        return 0;
    if (d->comments[si])
        fputs(d->comments[si], f);
    else if (index != 0)
        fputs("\n", f);
    fprintf(f, "[%s]\n", s);
    size_t slen = strlen(s);
    for (int i = 0; i < d->size; i++)
        if (d->keys[i] && key_of_section(d->keys[i], s, slen))
            write_entry(d, i, slen + 1, f);
    return ferror(f) ? -1 : 0;
}

int iniparser_dump_ini(const dictionary *d, FILE *f)
{
    if (!d || !f)
        return -1;
    int nsec = iniparser_getnsec(d);
    if (nsec < 1) {
        for (int i = 0; i < d->size; i++) {
            if (!d->keys[i])
                continue;
            const char *v = d->values[i] ? d->values[i] : "";
            int q = value_quote(v);
            if (q)
                fprintf(f, "%s = %c%s%c\n", d->keys[i], q, v, q);
            else
                fprintf(f, "%s = %s\n", d->keys[i], v);
        }
        return ferror(f) ? -1 : 0;
    }
    // Keys that stand before the first section line come first, without a
    // section line, so that they are read back under the empty section.
    for (int i = 0; i < d->size; i++)
        if (d->keys[i] && d->keys[i][0] == '\t')
            write_entry(d, i, 1, f);
    for (int i = 0; i < nsec; i++)
        iniparser_dumpsection_ini(d, iniparser_getsecname(d, i), i, f);
    fputs(d->tail ? d->tail : "\n", f);
    return ferror(f) ? -1 : 0;
}

void iniparser_dump(const dictionary *d, FILE *f)
{
    if (!d || !f)
        return;
    for (int i = 0; i < d->size; i++) {
        if (!d->keys[i])
            continue;
        if (d->values[i])
            fprintf(f, "[%s]=[%s]\n", d->keys[i], d->values[i]);
        else
            fprintf(f, "[%s]=UNDEF\n", d->keys[i]);
    }
}

// ---- parsing ----

enum line_status { LINE_EMPTY, LINE_COMMENT, LINE_SECTION, LINE_VALUE, LINE_ERROR };

// Classifies one line (white space already cut at its end). The scanning
// patterns carry widths: every field fits its LINE_SIZE buffer.
static line_status parse_line(const char *input, char *section, char *key, char *value)
{
    char line[LINE_SIZE];
    size_t n = strnlen(input, LINE_SIZE - 1);
    memcpy(line, input, n);
    line[n] = '\0';
    str_trim(line);
    size_t len = strlen(line);
    if (len == 0)
        return LINE_EMPTY;
    if (line[0] == '#' || line[0] == ';')
        return LINE_COMMENT;
    if (line[0] == '[' && line[len - 1] == ']') {
        section[0] = '\0';
        sscanf(line, "[%1023[^]]", section);
        str_trim(section);
        return LINE_SECTION;
    }
    key[0] = value[0] = '\0';
    if (sscanf(line, "%1023[^=] = \"%1023[^\"]\"", key, value) == 2 ||
        sscanf(line, "%1023[^=] = '%1023[^\']'", key, value) == 2) {
        str_trim(key);
        return LINE_VALUE;
    }
    if (sscanf(line, "%1023[^=] = %1023[^;#]", key, value) == 2) {
        str_trim(key);
        str_trim(value);
        if (strcmp(value, "\"\"") == 0 || strcmp(value, "''") == 0)
            value[0] = '\0';
        return LINE_VALUE;
    }
    if (sscanf(line, "%1023[^=] = %1023[;#]", key, value) == 2 ||
        sscanf(line, "%1023[^=] %1023[=]", key, value) == 2) {
        str_trim(key);
        value[0] = '\0';
        return LINE_VALUE;
    }
    return LINE_ERROR;
}

// Length of the text fgets stored at `at`, found from the end of the region
// (prefilled with non-zero bytes), so a NUL byte read from the input is told
// apart from the terminator.
static size_t stored_len(const char *at, size_t region)
{
    size_t i = region;
    while (i > 0 && at[i - 1] != '\0')
        i--;
    return i ? i - 1 : 0;
}

dictionary *iniparser_load_all(ZVFILE *in)
{
    if (!in)
        return nullptr;
    dictionary *d = dictionary_new(0);
    str_buf *cmt = str_buf_new();
    if (!d || !cmt) {
        LOGE("memory allocation failure\n");
        dictionary_del(d);
        str_buf_free(cmt);
        return nullptr;
    }
    zvfile_skip_bom(in);

    char line[LINE_SIZE], section[LINE_SIZE] = "", key[LINE_SIZE], value[LINE_SIZE];
    char entry[2 * LINE_SIZE + 2];
    size_t last = 0;
    int lineno = 0;
    bool failed = false, mem_failed = false;
    for (;;) {
        memset(line + last, 0xff, sizeof line - last);
        if (!zvfile_fgets(line + last, (int)(sizeof line - last), in))
            break;
        lineno++;
        size_t got = stored_len(line + last, sizeof line - last);
        if (strlen(line + last) != got) {
            LOGE("binary data in line (%d)\n", lineno);
            failed = true;
            break;
        }
        size_t len = last + got;
        if (len <= 1) {
            if (str_buf_append_str(cmt, "\n") < 0) {
                mem_failed = true;
                break;
            }
            last = 0;
            continue;
        }
        if (line[len - 1] != '\n' && !zvfile_feof(in)) {
            LOGE("input line too long in (%d): \n", lineno);
            failed = true;
            break;
        }
        while (len > 0 && str_is_space_chr((unsigned char)line[len - 1]))
            line[--len] = '\0';
        if (len > 0 && line[len - 1] == '\\') {
            LOGD("null_line_3\n");
            last = len - 1;
            continue;
        }
        last = 0;
        int rc = 0;
        const char *comment = str_buf_cstr(cmt);
        switch (parse_line(line, section, key, value)) {
        case LINE_EMPTY:
            rc = str_buf_append_str(cmt, "\n");
            break;
        case LINE_COMMENT:
            rc = str_buf_append_str(cmt, line);
            if (rc == 0)
                rc = str_buf_append_str(cmt, "\n");
            break;
        case LINE_SECTION:
            // "[]" goes back to the keys without section; a TAB cannot
            // stand in a section name (it separates section and key).
            if (strchr(section, '\t')) {
                LOGD("syntax error in (%d):\n-> %s\n", lineno, line);
                section[0] = '\0';
                break;
            }
            if (section[0])
                rc = dictionary_set_cmt(d, section, nullptr, comment);
            str_buf_reset(cmt);
            break;
        case LINE_VALUE:
            snprintf(entry, sizeof entry, "%s\t%s", section, key);
            rc = dictionary_set_cmt(d, entry, value, comment);
            str_buf_reset(cmt);
            break;
        case LINE_ERROR:
            LOGD("syntax error in (%d):\n-> %s\n", lineno, line);
            break;
        }
        if (rc < 0) {
            mem_failed = true;
            break;
        }
    }
    if (!failed && !mem_failed && dictionary_set_tail(d, str_buf_cstr(cmt)) < 0)
        mem_failed = true;
    str_buf_free(cmt);
    if (mem_failed)
        LOGE("memory allocation failure\n");
    // A dictionary missing entries is never handed out as the file's content.
    if (failed || mem_failed) {
        dictionary_del(d);
        return nullptr;
    }
    return d;
}

dictionary *iniparser_load_str(const char *text)
{
    if (!text)
        return nullptr;
    ZVFILE *in = zvfile_open_str(str_skip_bom(text));
    if (!in) {
        g_error("iniparser: cannot open [str]\n");
        return nullptr;
    }
    dictionary *d = iniparser_load_all(in);
    zvfile_fclose(in);
    return d;
}

// Encoded configuration files need a decode hook; none is installed.
static bool encoded_name(const char *name)
{
    if (!pl_glob_match_list_icase(name, "*.dat"))
        return false;
    LOGE("no decode hook for [%s]\n", name);
    return true;
}

// Reads the stream and closes it; a stream that could not be opened is
// said through the error callback.
static dictionary *load_stream(ZVFILE *in, const char *name)
{
    if (!in) {
        g_error("iniparser: cannot open %s\n", name);
        return nullptr;
    }
    dictionary *d = iniparser_load_all(in);
    zvfile_fclose(in);
    return d;
}

dictionary *iniparser_load(const char *name)
{
    if (!name || encoded_name(name))
        return nullptr;
    return load_stream(zvfile_fopen(name, "r"), name);
}

dictionary *iniparser_load_fd(int fd, const char *name)
{
    if (fd < 0)
        return nullptr;
    if (!name || encoded_name(name)) {
        close(fd);
        return nullptr;
    }
    ZVFILE *in = zvfile_fdopen(fd, "r");
    if (!in)
        close(fd);
    return load_stream(in, name);
}
