#include "libpal/regex/pl_regex.h"

#include <regex.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_buf.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/regex/pl_regex"

int regmatch_imp(const char *pattern, const char *text, int icase)
{
    PL_CHECK(pattern != NULL && text != NULL, 0);
    regex_t re;
    int flags = REG_EXTENDED | REG_NEWLINE | REG_NOSUB | (icase ? REG_ICASE : 0);
    if (regcomp(&re, pattern, flags) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "regcomp");
        return 0;
    }
    int hit = regexec(&re, text, 0, nullptr, 0) == 0;
    regfree(&re);
    return hit;
}

int regex_match(const char *text, const char *pattern)
{
    return regmatch_imp(pattern, text, 0);
}

int regex_match_icase(const char *text, const char *pattern)
{
    return regmatch_imp(pattern, text, 1);
}

char *cns_reg(const char *text, const char *pattern, const char *replacement)
{
    PL_CHECK(text != NULL && pattern != NULL && replacement != NULL, nullptr);
    if (strcmp(pattern, replacement) == 0)
        return os_strdup(text);
    regex_t re;
    int rc = regcomp(&re, pattern, REG_EXTENDED);
    if (rc != 0) {
        char err[256];
        regerror(rc, &re, err, sizeof err);
        LOGE("%s: regex '%s'\n", err, pattern);
        return nullptr;
    }
    str_buf *out = str_buf_new();
    const char *p = text;
    bool failed = !out;
    while (!failed && *p) {
        regmatch_t m;
        rc = regexec(&re, p, 1, &m, p == text ? 0 : REG_NOTBOL);
        if (rc == REG_NOMATCH)
            break;
        if (rc != 0) {
            char err[256];
            regerror(rc, &re, err, sizeof err);
            LOGE("%s: regcomp('%s')\n", err, pattern);
            failed = true;
            break;
        }
        failed = str_buf_append(out, p, (size_t)m.rm_so) < 0 ||
                 str_buf_append_str(out, replacement) < 0;
        p += m.rm_eo;
        // An empty match makes no progress by itself: copy one character.
        if (!failed && m.rm_eo == m.rm_so && *p)
            failed = str_buf_append(out, p++, 1) < 0;
    }
    regfree(&re);
    if (!failed)
        failed = str_buf_append_str(out, p) < 0;
    if (failed) {
        str_buf_free(out);
        return nullptr;
    }
    return str_buf_detach_or_empty(out);
}
