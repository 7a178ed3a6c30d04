// Screen output of the line editor: terminal size, the redraw of a line that
// wraps over several rows, cursor and colour sequences, paging of listings,
// and the completion set the shell fills.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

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
    .cur_row = 0,
    .cur_col = 0,
    .end_row = 0,
    .end_col = 0,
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

// One unit of the text at s (n bytes there): its length, and in cols its
// display columns. A byte that starts no valid character is a unit of its
// own, and it and an unprintable character take one column (the stand-in
// a terminal shows).
int text_unit(const char *s, int n, int *cols)
{
    uint32_t cp;
    const int l = ledit_utf8_char(s, n, &cp);
    if (l == 0) {
        *cols = 1;
        return 1;
    }
    const int w = ledit_char_width(cp);
    *cols = w < 0 ? 1 : w;
    return l;
}

// A screen cell, counted from the prompt's first row. A column equal to the
// width stands behind a character that ended at the right margin: the
// terminal then waits to wrap, and the cursor is not yet on the next row.
struct cell {
    int row, col;
};

// Where text of n bytes drawn from c ends. A wide character that does not
// fit on the row goes to the next one, as terminals draw it.
cell advance(cell c, const char *s, int n, int w)
{
    for (int i = 0; i < n;) {
        int cols;
        i += text_unit(s + i, n - i, &cols);
        if (cols == 0)
            continue;
        if (c.col + cols > w) {
            c.row++;
            c.col = 0;
        }
        c.col += cols;
    }
    return c;
}

// The cell where the cursor stands once the terminal wrapped.
cell settle(cell c, int w)
{
    return c.col >= w ? cell{c.row + 1, 0} : c;
}

int linear(cell c, int w)
{
    return c.row * w + c.col;
}

// The cursor's cell for index i of the line.
cell cell_of(const char *prompt, const char *buf, int i, int w)
{
    return settle(advance(advance({0, 0}, prompt, (int)strlen(prompt), w), buf, i, w), w);
}

// Prints n bytes of text from cell c as advance() lays them out: the rest
// of a row that a wide character does not fit on is blanked, so that
// nothing of an older line stays there. The cell behind the text.
cell put_text(cell c, const char *s, int n, int w)
{
    for (int i = 0; i < n;) {
        int cols;
        const int l = text_unit(s + i, n - i, &cols);
        if (cols > 0 && c.col + cols > w) {
            for (; c.col < w; c.col++)
                putchar(' ');
            c.row++;
            c.col = 0;
        }
        fwrite(s + i, 1, (size_t)l, stdout);
        c.col += cols;
        i += l;
    }
    return c;
}

void move_cursor_to(cell c)
{
    ledit_cursor_move(c.row - g_ledit.cur_row, c.col - g_ledit.cur_col);
    g_ledit.cur_row = c.row;
    g_ledit.cur_col = c.col;
}

} // namespace

int ledit_utf8_need(int lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

int ledit_utf8_char(const char *s, int n, uint32_t *cp)
{
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    if (n <= 0)
        return 0;
    if (u[0] < 0x80) {
        *cp = u[0];
        return 1;
    }
    const int need = ledit_utf8_need(u[0]);
    if (need == 0 || n < need)
        return 0;
    uint32_t v = u[0] & (0x7F >> need);
    for (int i = 1; i < need; i++) {
        if ((u[i] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (u[i] & 0x3F);
    }
    // No longer form than needed, no surrogate, nothing above the last plane.
    static const uint32_t k_least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < k_least[need] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF)
        return 0;
    *cp = v;
    return need;
}

int ledit_char_width(uint32_t cp)
{
    if (cp < 0x80)
        return cp >= 0x20 && cp < 0x7F ? 1 : -1;
    // The program runs in whatever locale it was given; columns are those of
    // UTF-8, as the terminal counts them.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    if (!utf8)
        return cp >= 0xA0 ? 1 : -1;
    const locale_t old = uselocale(utf8);
    const int w = wcwidth((wchar_t)cp);
    uselocale(old);
    return w;
}

int ledit_char_next(const char *buf, int len, int i)
{
    if (i >= len)
        return len;
    int cols;
    i += text_unit(buf + i, len - i, &cols);
    while (i < len) {
        const int l = text_unit(buf + i, len - i, &cols);
        if (cols != 0)
            break;
        i += l;
    }
    return i;
}

int ledit_char_prev(const char *buf, int len, int i)
{
    while (i > 0) {
        // The unit that ends at i: a whole character of up to four bytes,
        // else the single byte before i.
        int k = i - 1;
        while (k > 0 && i - k < 4 && ((unsigned char)buf[k] & 0xC0) == 0x80)
            k--;
        int cols;
        if (text_unit(buf + k, len - k, &cols) != i - k) {
            k = i - 1;
            cols = 1;
        }
        i = k;
        if (cols != 0)
            break;
    }
    return i;
}

void ledit_layout_sync(const char *prompt, const char *buf, int pos, int len)
{
    // The line ended at the right margin and the cursor waits behind it on
    // a row of its own (begun by a newline): that row stays below the line
    // when the terminal lays the line out anew.
    const bool own_row = g_ledit.end_row > 0 && g_ledit.end_col == 0 && g_ledit.cur_row == g_ledit.end_row &&
                         g_ledit.cur_col == 0;
    const int w = width();
    const cell e = cell_of(prompt, buf, len, w);
    cell c = cell_of(prompt, buf, pos, w);
    if (own_row)
        c = {advance(advance({0, 0}, prompt, (int)strlen(prompt), w), buf, len, w).row + 1, 0};
    g_ledit.cur_row = c.row;
    g_ledit.cur_col = c.col;
    g_ledit.end_row = e.row;
    g_ledit.end_col = e.col;
}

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
    if (mode == 0) {
        move_cursor_to(cell_of(prompt, buf, npos, width()));
        *pos = npos;
        *len = nlen;
        return;
    }
    ledit_screen_get(nullptr, nullptr);
    const int w = g_ledit.cols;
    buf[nlen] = '\0';
    cell at;
    if (mode == 1) {
        ledit_cursor_move(-g_ledit.cur_row, 0);
        ledit_color_set(g_ledit.prompt_color);
        putchar('\r');
        at = put_text({0, 0}, prompt, (int)strlen(prompt), w);
        ledit_color_set(0);
        at = put_text(at, buf, nlen, w);
    } else {
        const int from = std::min(mode - 1, nlen);
        const cell start = cell_of(prompt, buf, from, w);
        move_cursor_to(start);
        at = put_text(start, buf + from, nlen - from, w);
    }
    const cell end = settle(at, w);
    // Blanks over what the old line covered beyond the new one.
    const int blanks = linear({g_ledit.end_row, g_ledit.end_col}, w) - linear(end, w);
    if (blanks > 0) {
        for (int i = 0; i < blanks; i++)
            putchar(' ');
        const int x = linear(end, w) + blanks;
        at = x % w ? cell{x / w, x % w} : cell{x / w - 1, w};
    }
    // Only where the drawing stopped at the right margin does the terminal
    // wait to wrap; the newline puts the cursor on the next row. Anywhere
    // else a newline would leave it a row lower than the line.
    if (at.col >= w) {
        putchar('\n');
        at = {at.row + 1, 0};
    }
    putchar('\r');
    const cell target = cell_of(prompt, buf, npos, w);
    ledit_cursor_move(target.row - at.row, target.col);
    g_ledit.cur_row = target.row;
    g_ledit.cur_col = target.col;
    g_ledit.end_row = end.row;
    g_ledit.end_col = end.col;
    *pos = npos;
    *len = nlen;
}

void ledit_print(const char *prompt, char *buf, int *pos, int *len, int npos, int nlen)
{
    // A fresh row: nothing of an older line is on it.
    *pos = 0;
    *len = 0;
    g_ledit.cur_row = g_ledit.cur_col = 0;
    g_ledit.end_row = g_ledit.end_col = 0;
    ledit_refresh(prompt, buf, pos, len, npos, nlen, 1);
}

void ledit_text_update(const char *prompt, char *buf, int size, int *pos, int *len, uint32_t index)
{
    str_safecopy_trunc(buf, (size_t)size, ledit_history_get(index));
    const int n = (int)strlen(buf);
    ledit_refresh(prompt, buf, pos, len, n, n, 1);
}

int ledit_cursor_pos_move(const char *prompt, const char *buf, int *pos, int *len, int dir, int force)
{
    if (!force && *pos == *len)
        return 0;
    const int w = width();
    const cell cur = cell_of(prompt, buf, *pos, w);
    const cell last = cell_of(prompt, buf, *len, w);
    int row;
    if (dir >= 0) {
        if (cur.row >= last.row)
            return 0;
        row = cur.row + 1;
    } else {
        if (cur.row == 0)
            return 0;
        row = cur.row - 1;
    }
    // The last character on that row that starts at or left of the cursor's
    // column (the line's first when the prompt fills that part of the row).
    int npos = 0;
    cell at = advance({0, 0}, prompt, (int)strlen(prompt), w);
    for (int i = 0;;) {
        const cell c = settle(at, w);
        if (c.row > row)
            break;
        if (c.row == row && c.col <= cur.col)
            npos = i;
        if (i >= *len)
            break;
        const int next = ledit_char_next(buf, *len, i);
        at = advance(at, buf + i, next - i, w);
        i = next;
    }
    // Down past the end of a shorter last row: onto its last character.
    if (npos == *len && last.col < cur.col && *len > 0) {
        const int p = ledit_char_prev(buf, *len, *len);
        if (cell_of(prompt, buf, p, w).row == row)
            npos = p;
    }
    move_cursor_to(cell_of(prompt, buf, npos, w));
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
