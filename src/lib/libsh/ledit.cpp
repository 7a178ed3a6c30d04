#include "libsh/ledit.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/string/str_safe.h"

namespace {

struct editor_state {
    ledit_completion_cb complete;
    int32_t prompt_color;
};

editor_state g_ed;

} // namespace

void ledit_completion_register(ledit_completion_cb cb)
{
    g_ed.complete = cb;
}

void ledit_completion_add_color(ledit_completion *set, const char *word, int32_t word_color,
                                const char *help, int32_t help_color)
{
    if (!set || !word || set->count < 0 || set->count >= LEDIT_COMPLETION_MAX)
        return;
    const int i = set->count++;
    str_safecopy_trunc(set->word[i], sizeof set->word[i], word);
    str_safecopy_trunc(set->help[i], sizeof set->help[i], help ? help : "");
    set->word_color[i] = word_color;
    set->help_color[i] = help_color;
}

void ledit_completion_add(ledit_completion *set, const char *word, const char *help)
{
    ledit_completion_add_color(set, word, 0, help, 0);
}

void ledit_hints_set_color(ledit_completion *set, const char *hint, int32_t color)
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

void ledit_prompt_color_set(int32_t color)
{
    g_ed.prompt_color = color;
}

char *ledit_readline(const char *prompt, char *buf, size_t size)
{
    if (!buf || size < 2)
        return nullptr;
    buf[0] = '\0';
    if (isatty(STDIN_FILENO) && prompt) {
        fputs(prompt, stdout);
        fflush(stdout);
    }
    const int cap = size > (size_t)0x7fffffff ? 0x7fffffff : (int)size;
    errno = 0;
    if (!fgets(buf, cap, stdin)) {
        buf[0] = '\0';
        // A non-blocking standard input with nothing to read is no give-up
        // by the user; it ends the input like any other read failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            errno = EIO;
        return nullptr;
    }
    size_t len = strlen(buf);
    if (len == size - 1 && buf[len - 1] != '\n') {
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
