// The line editor's history: the last 256 accepted lines, listed and
// searched with include and exclude patterns.
#include <string.h>
#include <unistd.h>

#include "libpal/string/str_safe.h"
#include "libsh/ledit_imp.h"

namespace {

char g_hist[LEDIT_HIST_NUM][LEDIT_HIST_LINE];
uint32_t g_count;  // lines ever added; the line with index i lives in slot i % 256

constexpr int k_max_patterns = 16;

// The first kept index.
uint32_t oldest(void)
{
    return g_count > LEDIT_HIST_NUM ? g_count - LEDIT_HIST_NUM : 0;
}

// Splits the pattern text into at most 16 lower-cased patterns that point
// into store (of LEDIT_HIST_LINE bytes): blanks separate, "..." keeps its
// blanks, -"..." keeps the '-'.
int split_patterns(const char *text, char *store, char **pats)
{
    str_safecopy_trunc(store, LEDIT_HIST_LINE, text ? text : "");
    ledit_str_lower(store);
    int n = 0;
    char *s = store;
    while (n < k_max_patterns) {
        while (*s == ' ' || *s == '\t')
            s++;
        if (!*s)
            break;
        char *start = s;
        if (*s == '"' || (s[0] == '-' && s[1] == '"')) {
            char *w = s;
            if (*s == '-')
                *w++ = *s++;
            s++;  // the opening quote
            while (*s && *s != '"')
                *w++ = *s++;
            if (*s)
                s++;  // the closing quote
            // w never passes s, so the terminator lands in what was read.
            *w = '\0';
        } else {
            while (*s && *s != ' ' && *s != '\t')
                s++;
            if (*s)
                *s++ = '\0';
        }
        pats[n++] = start;
        if (!*s)
            break;
    }
    return n;
}

} // namespace

void ledit_history_clear(void)
{
    memset(g_hist, 0, sizeof g_hist);
    g_count = 0;
}

void ledit_history_add(const char *line)
{
    if (g_count > 0 && strncmp(line, g_hist[(g_count - 1) % LEDIT_HIST_NUM], LEDIT_HIST_LINE) == 0)
        return;
    str_safecopy_trunc(g_hist[g_count % LEDIT_HIST_NUM], LEDIT_HIST_LINE, line);
    g_count++;
}

uint32_t ledit_history_count(void)
{
    return g_count;
}

const char *ledit_history_get(uint32_t index)
{
    return g_hist[index % LEDIT_HIST_NUM];
}

int ledit_history_dump(FILE *stream, int numbered, const char *patterns, int n, int paging)
{
    char store[LEDIT_HIST_LINE];
    char *pats[k_max_patterns];
    const int np = split_patterns(patterns, store, pats);
    int matches = 0;
    for (uint32_t i = oldest(); i < g_count; i++) {
        const uint32_t slot = i % LEDIT_HIST_NUM;
        const char *line = g_hist[slot];
        if (!line[0] || !ledit_match_patterns(line, pats, np))
            continue;
        matches++;
        if (n > 0) {
            if (matches == n)
                return (int)slot + 1;
            continue;
        }
        if (stream) {
            if (numbered)
                fprintf(stream, "%4d  %s\n", matches, line);
            else
                fprintf(stream, "%s\n", line);
        }
        if (paging && ledit_paging_check((int)strlen(line) + (numbered ? 7 : 1)))
            break;
    }
    return n > 0 ? 0 : matches;
}

void ledit_history_show(void)
{
    ledit_history_dump(stdout, 1, nullptr, 0, isatty(STDIN_FILENO));
    fflush(stdout);
}

int ledit_history_save(const char *path)
{
    if (!path)
        return -1;
    FILE *f = fopen(path, "w");
    if (!f)
        return -1;
    for (uint32_t i = oldest(); i < g_count; i++)
        fprintf(f, "%s\n", g_hist[i % LEDIT_HIST_NUM]);
    return fclose(f) == 0 ? 0 : -1;
}

int ledit_history_load(const char *path)
{
    if (!path)
        return -1;
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    char line[LEDIT_HIST_LINE];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        if (!n)
            continue;
        str_safecopy_trunc(g_hist[g_count % LEDIT_HIST_NUM], LEDIT_HIST_LINE, line);
        g_count++;
    }
    fclose(f);
    return 0;
}
