#include "libsh/ledit.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/string/str_safe.h"

namespace {

struct editor_state {
    ledit_completion_fn complete;
    int input_ended;
    uint32_t prompt_color;
};

editor_state g_ed;

} // namespace

void ledit_completion_register(ledit_completion_fn fn)
{
    g_ed.complete = fn;
}

void ledit_completion_add_color(ledit_completion *set, const char *word, uint32_t word_color, const char *help,
                                uint32_t help_color)
{
    if (!set || !word || set->num < 0 || set->num >= LEDIT_COMP_MAX)
        return;
    const int i = set->num++;
    str_safecopy_trunc(set->word[i], sizeof set->word[i], word);
    str_safecopy_trunc(set->help[i], sizeof set->help[i], help ? help : "");
    set->word_color[i] = word_color;
    set->help_color[i] = help_color;
}

void ledit_completion_add(ledit_completion *set, const char *word, const char *help)
{
    ledit_completion_add_color(set, word, 0, help, 0);
}

void ledit_hints_set_color(ledit_completion *set, const char *hint, uint32_t color)
{
    if (!set || !hint)
        return;
    str_safecopy_trunc(set->hint, sizeof set->hint, hint);
    set->hint_color = color;
}

void ledit_hints_set(ledit_completion *set, const char *hint)
{
    ledit_hints_set_color(set, hint, 0);
}

void ledit_prompt_color_set(uint32_t color)
{
    g_ed.prompt_color = color;
}

int ledit_input_ended(void)
{
    return g_ed.input_ended;
}

char *ledit_readline(const char *prompt, char *buf, int size)
{
    g_ed.input_ended = 0;
    if (!buf || size < 2)
        return nullptr;
    buf[0] = '\0';
    if (isatty(STDIN_FILENO) && prompt) {
        fputs(prompt, stdout);
        fflush(stdout);
    }
    if (!fgets(buf, size, stdin)) {
        buf[0] = '\0';
        g_ed.input_ended = 1;
        return nullptr;
    }
    size_t len = strlen(buf);
    if (len == (size_t)size - 1 && buf[len - 1] != '\n') {
        // The rest of an over-long line is dropped, never read as a line of
        // its own: the caller sees one line cut at size - 1 bytes.
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    while (len && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        buf[--len] = '\0';
    return buf;
}
