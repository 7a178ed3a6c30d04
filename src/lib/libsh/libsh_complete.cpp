// Completion for the line editor: command names, then the arguments of
// "show", "set" and "call".
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_vector.h"
#include "libpal/value/var_mgr.h"
#include "libsh/libsh_imp.h"

namespace {

bool is_space(int c)
{
    return c && isspace((unsigned char)c);
}

// The line's first four words, each cut to LIBSH_WORD_SIZE - 1 bytes (the
// rest of a longer word is skipped, it does not become a word of its own).
// The number of words, -1 when the line has none.
int scan_words(const char *line, char words[4][LIBSH_WORD_SIZE])
{
    int n = 0;
    const char *p = line;
    while (n < 4) {
        while (is_space(*p))
            p++;
        if (!*p)
            break;
        size_t len = 0;
        for (; *p && !is_space(*p); p++)
            if (len < LIBSH_WORD_SIZE - 1)
                words[n][len++] = *p;
        words[n][len] = '\0';
        n++;
    }
    return n ? n : -1;
}

bool has_prefix_icase(const char *name, const char *prefix)
{
    return strncasecmp(name, prefix, strlen(prefix)) == 0;
}

uint32_t word_color(int i)
{
    return i < 8 ? LEDIT_COLOR_YELLOW_B : LEDIT_COLOR_CYAN_B;
}

uint32_t help_color(int i)
{
    return i % 2 ? LEDIT_COLOR_WHITE : LEDIT_COLOR_CYAN;
}

// The prefix to offer names of a one-argument command with, or NULL when
// nothing is to be offered: every name after "cmd ", the matching ones
// while the argument is typed.
const char *arg_prefix(const libsh_complete_info *info)
{
    const bool blank_end = is_space(info->last_chr);
    if (info->count == 1 && blank_end)
        return "";
    if (info->count == 2 && !blank_end)
        return info->words[1];
    return nullptr;
}

// Names and helps of a registry's entries (each entry begins with its name
// and its help text), offered behind prefix.
template <typename Item>
void complete_entries(ledit_completion *set, const char *prefix, const mem_ptrvec &items)
{
    const uint32_t n = items.count;
    auto **names = static_cast<char **>(os_zalloc((size_t)(n + 1) * 2 * sizeof(char *)));
    if (!names)
        return;
    char **helps = names + n + 1;
    for (uint32_t i = 0; i < n; i++) {
        const Item *it = static_cast<const Item *>(items.items[i]);
        names[i] = const_cast<char *>(it->name);
        helps[i] = const_cast<char *>(it->desc ? it->desc : "");
    }
    libsh_complete_list(set, prefix, names, helps);
    os_free(names);
}

} // namespace

void libsh_complete_add(ledit_completion *set, const char *word)
{
    ledit_completion_add(set, word, nullptr);
}

void libsh_complete_cmds(const libsh_cmd *table, const char *prefix, ledit_completion *set)
{
    if (!table || !prefix)
        return;
    for (int i = 0; table[i].name; i++)
        if (has_prefix_icase(table[i].name, prefix))
            ledit_completion_add_color(set, table[i].name, word_color(i), table[i].help, help_color(i));
}

void libsh_complete_list(ledit_completion *set, const char *prefix, char **names, char **helps)
{
    if (!set || !names)
        return;
    if (!prefix)
        prefix = "";
    if (!prefix[0] && names[0] && !names[1])
        ledit_completion_add_color(set, names[0], 0, nullptr, 0);
    for (int i = 0; names[i]; i++) {
        if (!has_prefix_icase(names[i], prefix))
            continue;
        if (helps)
            ledit_completion_add_color(set, names[i], word_color(i), helps[i], help_color(i));
        else
            ledit_completion_add_color(set, names[i], LEDIT_COLOR_MAGENTA_B, nullptr, 0);
    }
}

void libsh_complete_show(libsh_complete_info *info)
{
    const char *prefix = arg_prefix(info);
    if (prefix && g_libsh.show)
        complete_entries<rvar_item>(info->set, prefix, g_libsh.show->items);
}

void libsh_complete_call(libsh_complete_info *info)
{
    const char *prefix = arg_prefix(info);
    if (prefix && g_libsh.call)
        complete_entries<fvar_item>(info->set, prefix, g_libsh.call->items);
}

void libsh_complete_set(libsh_complete_info *info)
{
    if (!g_libsh.dvar)
        return;
    if (const char *prefix = arg_prefix(info)) {
        complete_entries<dvar_item>(info->set, prefix, g_libsh.dvar->items);
        return;
    }
    // The allowed values of the variable named by the second word.
    const bool blank_end = is_space(info->last_chr);
    const char *prefix = nullptr;
    if (info->count == 2 && blank_end)
        prefix = "";
    else if (info->count == 3 && !blank_end)
        prefix = info->words[2];
    if (!prefix)
        return;
    str_array *values = dvar_mgr_range(g_libsh.dvar, info->words[1]);
    if (!values)
        return;
    libsh_complete_list(info->set, prefix, values->items, nullptr);
    str_array_free(values);
}

void libsh_complete(const char *line, ledit_completion *set)
{
    if (!line || !set)
        return;
    char words[4][LIBSH_WORD_SIZE] = {};
    libsh_complete_info info;
    for (int i = 0; i < 4; i++)
        info.words[i] = words[i];
    info.count = scan_words(line, words);
    const size_t len = strlen(line);
    info.last_chr = len ? (unsigned char)line[len - 1] : 0;
    info.set = set;
    const libsh_cmd *c = info.count > 0 ? libsh_cmd_find(words[0]) : nullptr;
    if (!c) {
        if (info.count < 2) {
            libsh_complete_cmds(g_libsh.app_cmds, line, set);
            libsh_complete_cmds(libsh_builtin_cmds, line, set);
        }
        return;
    }
    if (c->complete)
        c->complete(&info);
}
