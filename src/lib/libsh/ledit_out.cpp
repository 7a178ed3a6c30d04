// Screen output of the line editor: terminal size, the redraw of a line that
// wraps over several rows, cursor and colour sequences, paging of listings,
// and the completion set the shell fills.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "libpal/env/os_mem.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/string/str_safe.h"
#include "libsh/ledit_imp.h"

ledit_state g_ledit = {
    .complete = nullptr,
    .prompt_color = 0,
    .rows = 0,
    .cols = 0,
    .resize = 0,
    .paging = 0,
    .cut = {},
    .delim = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
    .input_end = 0,
};

namespace {

const char k_page_prompt[] = "*** Press <Space> or <Enter> to continue . . .";
constexpr int k_page_prompt_len = sizeof k_page_prompt - 1;

int width(void)
{
    if (!g_ledit.cols)
        ledit_screen_get(nullptr, nullptr);
    return g_ledit.cols;
}

int row_of(int x, int w)
{
    return x / w;
}

} // namespace

int ledit_is_delim(int c)
{
    return c != 0 && strchr(g_ledit.delim, c) != nullptr;
}

int ledit_screen_get(int *rows, int *cols)
{
    winsize ws;
    memset(&ws, 0, sizeof ws);
    ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws);
    g_ledit.rows = ws.ws_row < 2 ? 24 : ws.ws_row;
    g_ledit.cols = ws.ws_col < 2 ? 160 : ws.ws_col;
    if (rows)
        *rows = g_ledit.rows;
    if (cols)
        *cols = g_ledit.cols;
    return g_ledit.rows;
}

void ledit_screen_clear(void)
{
    char *out = nullptr;
    os_system_capture("clear", 1, &out, nullptr);
    if (out) {
        fputs(out, stdout);
        os_free(out);
    }
    fflush(stdout);
}

void ledit_on_winch(int signo)
{
    g_ledit.resize = 1;
}

int ledit_paging_check(int chars)
{
    if (g_ledit.paging < 0 || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return 0;
    const int rows = ledit_screen_get(nullptr, nullptr);
    const int w = g_ledit.cols;
    g_ledit.paging += (chars + w - 1) / w;
    if (g_ledit.paging < rows - 1)
        return 0;
    fputs(k_page_prompt, stdout);
    // A whole key, so that no rest of an escape sequence ends up typed. A
    // read cut short by a signal (the window resized) is no answer: asked
    // again, however often it happens, until the input ends.
    const int ended = g_ledit.input_end;
    g_ledit.input_end = 0;
    int key = ledit_getkey(0);
    while (key == 0 && !g_ledit.input_end)
        key = ledit_getkey(0);
    g_ledit.input_end |= ended;
    for (int i = 0; i < k_page_prompt_len; i++)
        putchar('\b');
    for (int i = 0; i < k_page_prompt_len; i++)
        putchar(' ');
    for (int i = 0; i < k_page_prompt_len; i++)
        putchar('\b');
    fflush(stdout);
    g_ledit.paging = 0;
    return key == ' ' || key == '\r' || key == '\n' ? 0 : 1;
}

void ledit_paging_set(int on)
{
    g_ledit.paging = on ? 0 : -1;
}

void ledit_cursor_move(int rows, int cols)
{
    if (cols < 0)
        printf("\x1b[%dD", -cols);
    else if (cols > 0)
        printf("\x1b[%dC", cols);
    if (rows < 0)
        printf("\x1b[%dA", -rows);
    else if (rows > 0)
        printf("\x1b[%dB", rows);
}

void ledit_color_set(uint32_t color)
{
    if (!isatty(STDOUT_FILENO))
        return;
    fputs("\x1b[m", stdout);
    const uint32_t fg = color & 0x7F;
    if (fg)
        printf("\x1b[%um", fg + 29 + ((color & 0x80) ? 60 : 0));
    const uint32_t bg = (color >> 8) & 0x7F;
    if (bg)
        printf("\x1b[%um", bg + 39 + ((color & 0x8000) ? 60 : 0));
    if (color & 0x10000)
        fputs("\x1b[4m", stdout);
}

void ledit_prompt_color_set(uint32_t color)
{
    g_ledit.prompt_color = color;
}

void ledit_delimiter_set(const char *text)
{
    if (text)
        str_safecopy_trunc(g_ledit.delim, sizeof g_ledit.delim, text);
}

void ledit_refresh(const char *prompt, char *buf, int *pos, int *len, int npos, int nlen, int mode)
{
    const int p = (int)strlen(prompt);
    const int opos = *pos, olen = *len;
    if (mode == 0) {
        const int w = width();
        ledit_cursor_move(row_of(p + npos, w) - row_of(p + opos, w), (p + npos) % w - (p + opos) % w);
        *pos = npos;
        *len = nlen;
        return;
    }
    ledit_screen_get(nullptr, nullptr);
    const int w = g_ledit.cols;
    buf[nlen] = '\0';
    if (mode == 1) {
        ledit_cursor_move(-row_of(p + opos, w), 0);
        ledit_color_set(g_ledit.prompt_color);
        printf("\r%s", prompt);
        ledit_color_set(0);
        fputs(buf, stdout);
    } else {
        fputs(buf + mode - 1, stdout);
    }
    // A line that ends exactly at the right margin leaves the terminal
    // waiting to wrap: the newline puts the cursor on the next row.
    if (nlen > 0 && (p + nlen) % w == 0)
        putchar('\n');
    for (int i = nlen; i < olen; i++)
        putchar(' ');
    if (nlen < olen && (p + olen) % w == 0)
        putchar('\n');
    const int up = row_of(p + olen, w) - row_of(p + nlen, w);
    if (up > 0)
        ledit_cursor_move(-up, 0);
    putchar('\r');
    ledit_cursor_move(row_of(p + npos, w) - row_of(p + nlen, w), (p + npos) % w);
    *pos = npos;
    *len = nlen;
}

void ledit_print(const char *prompt, char *buf, int *pos, int *len, int npos, int nlen)
{
    *pos = 0;
    *len = 0;
    ledit_refresh(prompt, buf, pos, len, npos, nlen, 1);
}

void ledit_text_update(const char *prompt, char *buf, int size, int *pos, int *len, uint32_t index)
{
    str_safecopy_trunc(buf, (size_t)size, ledit_history_get(index));
    const int n = (int)strlen(buf);
    ledit_refresh(prompt, buf, pos, len, n, n, 1);
}

int ledit_cursor_pos_move(const char *prompt, int *pos, int *len, int dir, int force)
{
    if (!force && *pos == *len)
        return 0;
    const int w = width();
    const int p = (int)strlen(prompt);
    const int row = row_of(p + *pos, w);
    int npos;
    if (dir >= 0) {
        if (row >= row_of(p + *len, w))
            return 0;
        npos = *pos + w;
        if (npos > *len)
            npos = *len - 1;
    } else {
        if (row == 0)
            return 0;
        npos = std::max(*pos - w, 0);
    }
    ledit_cursor_move(dir >= 0 ? 1 : -1, (p + npos) % w - (p + *pos) % w);
    *pos = npos;
    return 1;
}

int ledit_cursor_get(int *row, int *col)
{
    fputs("\x1b[6n", stdout);
    char reply[32];
    int n = 0;
    while (n < (int)sizeof reply - 1) {
        const int c = ledit_getch();
        if (c == 0)
            break;
        reply[n++] = (char)c;
        if (c == 'R')
            break;
    }
    reply[n] = '\0';
    int r, c;
    if (sscanf(reply, "\x1b[%d;%dR", &r, &c) != 2)
        return -1;
    if (row)
        *row = r - 1;
    if (col)
        *col = c - 1;
    return 0;
}

void ledit_cursor_set(int row, int col)
{
    printf("\x1b[%d;%dH", row + 1, col + 1);
}

void ledit_cursor_show(int hide)
{
    printf("\x1b[?25%c", hide ? 'l' : 'h');
}

void ledit_completion_register(ledit_completion_fn fn)
{
    g_ledit.complete = fn;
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
    if (!set)
        return;
    str_safecopy_trunc(set->hint, sizeof set->hint, hint ? hint : "");
    set->hint_color = color;
}

void ledit_hints_set(ledit_completion *set, const char *hint)
{
    ledit_hints_set_color(set, hint, 0);
}

char *ledit_str_lower(char *text)
{
    for (char *p = text; p && *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    return text;
}

void ledit_text_copy(char *target, const char *source, int from, int to)
{
    if (to <= from)
        return;
    const int n = std::min(to - from, LEDIT_CUT_SIZE - 1);
    memcpy(target, source + from, (size_t)n);
    target[n] = '\0';
}

int ledit_match_patterns(const char *line, char *const *patterns, int count)
{
    char low[LEDIT_HIST_LINE];
    str_safecopy_trunc(low, sizeof low, line);
    ledit_str_lower(low);
    for (int i = 0; i < count; i++) {
        const char *p = patterns[i];
        if (p[0] == '-') {
            // A lone '-' excludes nothing (its empty text is in every line).
            if (p[1] && strstr(low, p + 1))
                return 0;
        } else if (!strstr(low, p)) {
            return 0;
        }
    }
    return 1;
}
