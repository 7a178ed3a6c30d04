// The line editor's loop: reads one console line, interpreting every key,
// with history moves and search, completion through the shell's callback,
// and a plain line read where the terminal cannot be edited on.
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "libpal/string/str_safe.h"
#include "libsh/ledit_imp.h"

namespace {

// One set for every call: at 336008 bytes it must never sit on a stack (the
// editor may run on a thread with a small one). Completion never runs in the
// nested search loops, so one set is enough.
ledit_completion g_comp;

const char *const k_key_help[] = {
    " Misc Commands",
    " +-------------------------+--------------------------------------------------+",
    " | Ctrl-C                  |  Exit the program.                               |",
    " | Ctrl-Z                  |  Suspend the program, redraw when continued.     |",
    " | Ctrl-L                  |  Clear the screen and redraw the line.           |",
    " | Ctrl-^                  |  Enter keyboard debug mode.                      |",
    " | F1                      |  Show this help.                                 |",
    " | ESC+Key                 |  Same as Alt-Key, e.g. ESC+b is Alt-b.           |",
    " | ESC+ESC+Arrow/Home/End  |  Same as Alt-Arrow/Home/End/Delete.              |",
    " +-------------------------+--------------------------------------------------+",
    " Move Commands",
    " +-------------------------+--------------------------------------------------+",
    " | Ctrl-A, Home            |  Move cursor to start of line.                   |",
    " | Ctrl-E, End             |  Move cursor to end of line.                     |",
    " | Ctrl-B, Left            |  Move cursor left one character.                 |",
    " | Ctrl-F, Right           |  Move cursor right one character.                |",
    " | Alt-B, ESC+b            |  Move cursor left one word.                      |",
    " | Ctrl/Alt-Left           |  Move cursor left one word.                      |",
    " | Alt-F, ESC+f            |  Move cursor right one word.                     |",
    " | Ctrl/Alt-Right          |  Move cursor right one word.                     |",
    " | Ctrl/Alt-Up/Down        |  Move cursor up/down one row in multiple lines.  |",
    " +-------------------------+--------------------------------------------------+",
    " Edit Commands",
    " +-------------------------+--------------------------------------------------+",
    " | Printable key           |  Insert character at cursor.                     |",
    " | Ctrl-H, Backspace       |  Delete character before cursor.                 |",
    " | Ctrl-D, Delete          |  Delete character under cursor.                  |",
    " | Alt-U, ESC+u            |  Uppercase current or following word.            |",
    " | Alt-L, ESC+l            |  Lowercase current or following word.            |",
    " | Alt-C, ESC+c            |  Capitalize current or following word.           |",
    " | Alt-\\, ESC+\\            |  Delete whitespace around cursor.                |",
    " | Ctrl-T                  |  Transpose previous character with current.      |",
    " | Alt-R, ESC+r            |  Delete the whole line.                          |",
    " +-------------------------+--------------------------------------------------+",
    " Cut&Paste Commands",
    " +-------------------------+--------------------------------------------------+",
    " | Ctrl-K                  |  Cut from cursor to end of line.                 |",
    " | Ctrl/Alt-End            |  Cut from cursor to end of line.                 |",
    " | Ctrl-U                  |  Cut from start of line to cursor.               |",
    " | Ctrl/Alt-Home           |  Cut from start of line to cursor.               |",
    " | Ctrl-X                  |  Cut the whole line.                             |",
    " | Ctrl-W                  |  Cut from cursor to previous whitespace.         |",
    " | Alt-Backspace, Ctrl-_   |  Cut from cursor to start of word.               |",
    " | Alt-D, Ctrl/Alt-Delete  |  Cut from cursor to end of word.                 |",
    " | Ctrl-Y, Ctrl-V, Insert  |  Paste last cut text.                            |",
    " +-------------------------+--------------------------------------------------+",
    " Complete Commands",
    " +-------------------------+--------------------------------------------------+",
    " | TAB                     |  Complete the command or argument.               |",
    " | Alt-=, ESC+=            |  List possible completions.                      |",
    " | Alt-?, ESC+?            |  List possible completions.                      |",
    " +-------------------------+--------------------------------------------------+",
    " History Commands",
    " +-------------------------+--------------------------------------------------+",
    " | Up                      |  Fetch previous line in history.                 |",
    " | Down                    |  Fetch next line in history.                     |",
    " | Ctrl-P                  |  Fetch previous line in history.                 |",
    " | Ctrl-N                  |  Fetch next line in history.                     |",
    " | Alt-<, PgUp             |  Move to first line in history.                  |",
    " | Alt->, PgDn             |  Move back to the line being input.              |",
    " | Ctrl-R, Ctrl-S          |  Search history with patterns.                   |",
    " | F4                      |  Search history with the current input.          |",
    " | F2                      |  Show history.                                   |",
    " | F3                      |  Clear history (need confirm).                   |",
    " +-------------------------+--------------------------------------------------+",
    " Control Commands",
    " +-------------------------+--------------------------------------------------+",
    " | Enter, Ctrl-M           |  Accept the line.                                |",
    " | Ctrl-J                  |  Accept the line.                                |",
    " | Ctrl-G                  |  Abort the line.                                 |",
    " | Ctrl-D (empty line)     |  End of input.                                   |",
    " +-------------------------+--------------------------------------------------+",
    " Note: If Alt-key doesn't work, an alternate way is to press ESC first then press key, see above ESC+Key.",
    " Note: In multiple lines:",
    "       Up/Down move the cursor one row up/down; at the end of the line or on its first/last row",
    "       they fetch history. Ctrl-Up/Down and Alt-Up/Down move one row and never fetch history.",
    " Note: The terminal's flow control is off while a line is edited: Ctrl-S searches, never freezes.",
    nullptr,
};

const char *const k_pattern_help[] = {
    "Patterns are separated by ' ', patter match is case insensitive:",
    "  (Hint: use Ctrl-Y/Ctrl-V/Insert to paste last paterns)",
    "    select   : lines that contain 'select'",
    "    -limit   : lines that do not contain 'limit'",
    "    \"a b\"    : lines that contain 'a b' (blanks kept)",
    "    -\"a b\"   : lines that do not contain 'a b'",
    "  A line is listed when every pattern holds.",
    "  e.g.: select -limit \"from t\"",
    "    lists the lines with 'select' and 'from t' but without 'limit'.",
    "  Then input the id of the line to take.",
    nullptr,
};

enum step { GO_ON, ACCEPT, GIVE_UP };

// The code a key with Ctrl sends: the low five bits of its letter or sign.
constexpr int ctrl(char c)
{
    return c & 0x1F;
}

constexpr int k_esc = 27;

// The state of one editing call.
struct edit {
    char *buf;
    int size;
    const char *prompt;
    int pos, len;
    uint32_t idx;            // history index; the counter stands for the typed line
    bool browsing;           // moved into the history since the last typed character
    char saved[LEDIT_HIST_LINE];  // the line as typed before browsing
    bool search;             // a nested pattern or id prompt
    const char *const *help;
    int ahead;               // a byte read but not yet handled, -1 none
};

// The newline of the bindings: the blank and backspace first make a
// terminal that waits at the right margin wrap before the newline.
void newline(void)
{
    fputs(" \b\n", stdout);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

void move_to(edit &e, int npos)
{
    ledit_refresh(e.prompt, e.buf, &e.pos, &e.len, npos, e.len, 0);
}

// The text changed from index from on (the buffer already holds the new
// text of length nlen): reprint from there, cursor to npos.
void redraw_from(edit &e, int from, int npos, int nlen)
{
    ledit_refresh(e.prompt, e.buf, &e.pos, &e.len, from, e.len, 0);
    ledit_refresh(e.prompt, e.buf, &e.pos, &e.len, npos, nlen, from + 1);
}

void redraw(edit &e)
{
    const int pos = e.pos, len = e.len;
    ledit_print(e.prompt, e.buf, &e.pos, &e.len, pos, len);
}

// The line becomes text (cut to the buffer), cursor at its end.
void set_line(edit &e, const char *text)
{
    str_safecopy_trunc(e.buf, (size_t)e.size, text);
    const int n = (int)strlen(e.buf);
    ledit_refresh(e.prompt, e.buf, &e.pos, &e.len, n, n, 1);
}

void insert(edit &e, const char *text, int n)
{
    if (n <= 0 || e.len + n > e.size - 1)
        return;
    const int at = e.pos;
    memmove(e.buf + at + n, e.buf + at, (size_t)(e.len - at));
    memcpy(e.buf + at, text, (size_t)n);
    e.buf[e.len + n] = '\0';
    redraw_from(e, at, at + n, e.len + n);
}

// Removes [from, to); the cursor lands at from.
void erase(edit &e, int from, int to)
{
    if (to <= from)
        return;
    memmove(e.buf + from, e.buf + to, (size_t)(e.len - to));
    const int nlen = e.len - (to - from);
    e.buf[nlen] = '\0';
    redraw_from(e, from, from, nlen);
}

void cut(edit &e, int from, int to)
{
    ledit_text_copy(g_ledit.cut, e.buf, from, to);
    erase(e, from, to);
}

// ---- history moves ----

void hist_begin(edit &e)
{
    if (!e.browsing) {
        e.buf[e.len] = '\0';
        str_safecopy_trunc(e.saved, sizeof e.saved, e.buf);
        e.browsing = true;
    }
}

void hist_show(edit &e)
{
    ledit_text_update(e.prompt, e.buf, e.size, &e.pos, &e.len, e.idx);
}

void hist_prev(edit &e)
{
    if (e.search)
        return;
    hist_begin(e);
    const uint32_t count = ledit_history_count();
    if (e.idx == 0 || count - e.idx >= LEDIT_HIST_NUM)
        return;
    e.idx--;
    hist_show(e);
}

void hist_next(edit &e)
{
    if (e.search)
        return;
    hist_begin(e);
    const uint32_t count = ledit_history_count();
    if (e.idx + 1 >= count) {
        e.idx = count;
        set_line(e, e.saved);
        return;
    }
    e.idx++;
    hist_show(e);
}

void hist_oldest(edit &e)
{
    const uint32_t count = ledit_history_count();
    if (e.search || count == 0)
        return;
    hist_begin(e);
    e.idx = count > LEDIT_HIST_NUM ? count - LEDIT_HIST_NUM : 0;
    hist_show(e);
}

void hist_back(edit &e)
{
    if (e.search)
        return;
    hist_begin(e);
    e.idx = ledit_history_count();
    set_line(e, e.saved);
}

// ---- words ----

void word_left(edit &e)
{
    int i = e.pos - 1;
    while (i >= 0 && ledit_is_delim(e.buf[i]))
        i--;
    while (i >= 0 && !ledit_is_delim(e.buf[i]))
        i--;
    move_to(e, i + 1);
}

int word_end(const edit &e, int i)
{
    while (i < e.len && ledit_is_delim(e.buf[i]))
        i++;
    while (i < e.len && !ledit_is_delim(e.buf[i]))
        i++;
    return i;
}

enum word_case { UPPER, LOWER, CAPITAL };

void case_word(edit &e, word_case how)
{
    int i = e.pos;
    while (i < e.len && ledit_is_delim(e.buf[i]))
        i++;
    const int start = i;
    for (; i < e.len && !ledit_is_delim(e.buf[i]); i++) {
        char &c = e.buf[i];
        if ((how == UPPER || (how == CAPITAL && i == start)) && c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        else if (how == LOWER && c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    }
    redraw_from(e, e.pos, i, e.len);
}

void join_blanks(edit &e)
{
    int a = e.pos, b = e.pos;
    while (a > 0 && is_blank(e.buf[a - 1]))
        a--;
    while (b < e.len && is_blank(e.buf[b]))
        b++;
    erase(e, a, b);
}

// Swaps the characters [a, b) and [b, c).
void swap_chars(edit &e, int a, int b, int c)
{
    std::rotate(e.buf + a, e.buf + b, e.buf + c);
}

void transpose(edit &e)
{
    const int p = e.pos;
    if (p < 1)
        return;
    const char *b = e.buf;
    const int prev = ledit_char_prev(b, e.len, p);
    if (p < e.len && !ledit_is_delim(b[p]) && !ledit_is_delim(b[prev])) {
        const int next = ledit_char_next(b, e.len, p);
        swap_chars(e, prev, p, next);
        redraw_from(e, prev, next, e.len);
    } else if (prev > 0) {
        const int prev2 = ledit_char_prev(b, e.len, prev);
        if (!ledit_is_delim(b[prev]) && !ledit_is_delim(b[prev2])) {
            swap_chars(e, prev2, prev, p);
            redraw_from(e, prev2, p, e.len);
        }
    }
}

// Cuts leftwards from the cursor over delimiters and a word: to the previous
// blank (blank_only) or the previous delimiter.
void cut_left(edit &e, bool blank_only)
{
    const int p = e.pos;
    if (p == 0)
        return;
    const char *b = e.buf;
    int s = (p >= 2 && ledit_is_delim(b[p - 1])) ? p - 1 : p;
    while (s >= 1 && ledit_is_delim(b[s]))
        s--;
    int start = 0;
    for (int i = s; i >= 0; i--) {
        const bool hit = blank_only ? b[i] == ' ' : ledit_is_delim(b[i]) != 0;
        if (hit && i < p) {
            start = i + 1;
            break;
        }
    }
    cut(e, start, p);
}

void paste(edit &e)
{
    const int n = (int)strlen(g_ledit.cut);
    if (n > 0 && e.len + n < e.size)
        insert(e, g_ledit.cut, n);
}

// ---- completion ----

// The longest prefix of the first word that every word begins with (letters
// compared without case).
int common_prefix(const ledit_completion &set)
{
    int n = (int)strlen(set.word[0]);
    for (int i = 1; i < set.num; i++) {
        int k = 0;
        while (k < n && set.word[i][k] && tolower((unsigned char)set.word[i][k]) == tolower((unsigned char)set.word[0][k]))
            k++;
        n = k;
    }
    // Never a part of a character of several bytes.
    while (n > 0 && ((unsigned char)set.word[0][n] & 0xC0) == 0x80)
        n--;
    return n;
}

void show_list(const ledit_completion &set)
{
    if (set.hint[0]) {
        fputs("Please input: ", stdout);
        ledit_color_set(set.hint_color);
        fputs(set.hint, stdout);
        ledit_color_set(0);
        fputs("\n", stdout);
    }
    int width = 0;
    bool helps = false;
    for (int i = 0; i < set.num; i++) {
        width = std::max(width, (int)strlen(set.word[i]));
        helps = helps || set.help[i][0];
    }
    if (helps) {
        for (int i = 0; i < set.num; i++) {
            ledit_color_set(set.word_color[i]);
            printf("%-*s", width + 4, set.word[i]);
            ledit_color_set(set.help_color[i]);
            fputs(set.help[i], stdout);
            ledit_color_set(0);
            fputs("\n", stdout);
            if (ledit_paging_check((int)strlen(set.help[i]) + width + 5))
                return;
        }
        return;
    }
    int cols_w;
    ledit_screen_get(nullptr, &cols_w);
    const int cols = std::max((cols_w - 1 - width) / (width + 4) + 1, 1);
    for (int i = 0; i < set.num; i++) {
        const bool last = (i + 1) % cols == 0;
        ledit_color_set(set.word_color[i]);
        fputs(set.word[i], stdout);
        ledit_color_set(0);
        printf("%*s", (last ? width : width + 4) - (int)strlen(set.word[i]), "");
        if (last) {
            fputs("\n", stdout);
            if (ledit_paging_check(width))
                return;
        }
    }
    if (set.num % cols)
        fputs("\n", stdout);
}

void complete(edit &e, bool insert_prefix)
{
    if (e.search || !g_ledit.complete || e.pos != e.len)
        return;
    e.buf[e.len] = '\0';
    g_comp.num = 0;
    g_comp.hint[0] = '\0';
    g_comp.hint_color = 0;
    g_ledit.complete(e.buf, &g_comp);
    g_comp.num = std::clamp(g_comp.num, 0, LEDIT_COMP_MAX);
    if (insert_prefix && g_comp.num >= 1) {
        const int plen = common_prefix(g_comp);
        if (plen > 0) {
            const char *w0 = g_comp.word[0];
            int k = std::min((int)strlen(w0), e.len);
            while (k > 0 && strncasecmp(e.buf + e.len - k, w0, (size_t)k) != 0)
                k--;
            const int start = e.len - k;
            // Never shorter than what is typed: a prefix that does not
            // cover the typed end would take letters away.
            if (plen >= k && start + plen + 1 < e.size) {
                memcpy(e.buf + start, w0, (size_t)plen);
                int nlen = start + plen;
                if (g_comp.num == 1)
                    e.buf[nlen++] = ' ';
                e.buf[nlen] = '\0';
                const int from = std::min(start, e.len);
                ledit_refresh(e.prompt, e.buf, &e.pos, &e.len, from, e.len, 0);
                ledit_refresh(e.prompt, e.buf, &e.pos, &e.len, nlen, nlen, from + 1);
            }
        }
        if (g_comp.num == 1)
            return;
    }
    if (!g_comp.hint[0] && g_comp.num == 0)
        return;
    newline();
    show_list(g_comp);
    ledit_print(e.prompt, e.buf, &e.pos, &e.len, e.len, e.len);
}

// ---- history search ----

void search(edit &e, bool from_line)
{
    if (e.search)
        return;
    char saved[LEDIT_HIST_LINE];
    e.buf[e.len] = '\0';
    str_safecopy_trunc(saved, sizeof saved, e.buf);
    newline();
    char pat[LEDIT_HIST_LINE];
    pat[0] = '\0';
    if (from_line)
        str_safecopy_trunc(pat, sizeof pat, e.buf);
    bool restore = true;
    if (ledit_readline_edit(pat, sizeof pat, "Input Patterns <F1> help: ", from_line, 1)) {
        str_safecopy_trunc(g_ledit.cut, sizeof g_ledit.cut, pat);
        const int matches = ledit_history_dump(stdout, 1, pat, 0, 1);
        char id[8] = "";
        if (matches >= 1 && !g_ledit.input_end) {
            if (matches == 1)
                strcpy(id, "1");
            if (ledit_readline_edit(id, sizeof id, "Input history id: ", matches == 1, 1) && id[0]) {
                char *end = nullptr;
                const long n = strtol(id, &end, 10);
                if (*end || n <= 0 || n > matches) {
                    printf("Invalid history id: %s\n", id);
                } else {
                    const int slot = ledit_history_dump(nullptr, 0, pat, (int)n, 0);
                    if (slot > 0) {
                        str_safecopy_trunc(e.buf, (size_t)e.size, ledit_history_get((uint32_t)slot - 1));
                        restore = false;
                    }
                }
            }
        }
    }
    if (restore)
        str_safecopy_trunc(e.buf, (size_t)e.size, saved);
    const int n = (int)strlen(e.buf);
    ledit_print(e.prompt, e.buf, &e.pos, &e.len, n, n);
}

// ---- other keys ----

void show_help(edit &e)
{
    newline();
    for (const char *const *l = e.help; *l; l++) {
        printf("%s\n", *l);
        if (ledit_paging_check((int)strlen(*l) + 1))
            break;
    }
    redraw(e);
}

void show_history(edit &e)
{
    if (e.search || ledit_history_count() == 0)
        return;
    newline();
    ledit_history_dump(stdout, 1, nullptr, 0, 1);
    redraw(e);
}

void clear_history(edit &e)
{
    if (e.search)
        return;
    fputs(" \b\n!!! Confirm to clear history [y]: ", stdout);
    if (ledit_getkey(0) == 'y') {
        fputs(" \b\nHistory are cleared!", stdout);
        ledit_history_clear();
        e.idx = 0;
    }
    newline();
    redraw(e);
}

void key_debug(edit &e)
{
    fputs(" \b\nEnter keyboard debug mode, <Ctrl-C> to exit debug\n", stdout);
    for (;;) {
        const int c = ledit_getch();
        if (g_ledit.input_end || c == ctrl('C'))
            break;
        printf("%3d 0x%02x (%c)\n", c, c, c >= 32 && c <= 126 ? c : ' ');
    }
    redraw(e);
}

// The Alt form of a key read after ESC ESC.
int alt_form(int key)
{
    switch (key) {
    case LEDIT_KEY_UP: return LEDIT_KEY_ALT_UP;
    case LEDIT_KEY_DOWN: return LEDIT_KEY_ALT_DOWN;
    case LEDIT_KEY_RIGHT: return LEDIT_KEY_ALT_RIGHT;
    case LEDIT_KEY_LEFT: return LEDIT_KEY_ALT_LEFT;
    case LEDIT_KEY_HOME: return LEDIT_KEY_ALT_HOME;
    case LEDIT_KEY_END: return LEDIT_KEY_ALT_END;
    case LEDIT_KEY_DELETE: return LEDIT_KEY_ALT_DELETE;
    default: return key;
    }
}

// The next byte of a character of several bytes: they come together (typed
// or pasted), but a resize may cut the wait short.
int next_byte(void)
{
    int c;
    do
        c = ledit_getch();
    while (c == 0 && !g_ledit.input_end);
    return c;
}

// A character of several bytes, its first byte read: inserted whole. Bytes
// that make no valid, printable character are refused with the bell; a
// byte that breaks the character off is handled as a key of its own.
void type_utf8(edit &e, int lead)
{
    char seq[4];
    seq[0] = (char)lead;
    const int need = ledit_utf8_need(lead);
    int n = 1;
    bool whole = need > 0;
    while (whole && n < need) {
        const int c = next_byte();
        if (g_ledit.input_end)
            return;
        if ((c & 0xC0) != 0x80) {
            e.ahead = c;
            whole = false;
        } else {
            seq[n++] = (char)c;
        }
    }
    uint32_t cp;
    if (!whole || ledit_utf8_char(seq, n, &cp) != n || ledit_char_width(cp) < 0) {
        putchar('\a');
        return;
    }
    e.browsing = false;
    insert(e, seq, n);
}

step bind(edit &e, int key, bool marked)
{
    switch (key) {
    case ctrl('M'):  // Enter
    case ctrl('J'):
        move_to(e, e.len);
        newline();
        return ACCEPT;
    case ctrl('A'):
    case LEDIT_KEY_HOME:
        move_to(e, 0);
        break;
    case ctrl('E'):
    case LEDIT_KEY_END:
        move_to(e, e.len);
        break;
    case ctrl('B'):
    case LEDIT_KEY_LEFT:
        if (e.pos > 0)
            move_to(e, ledit_char_prev(e.buf, e.len, e.pos));
        break;
    case ctrl('F'):
    case LEDIT_KEY_RIGHT:
        if (e.pos < e.len)
            move_to(e, ledit_char_next(e.buf, e.len, e.pos));
        break;
    case LEDIT_KEY_ALT('b'):
    case LEDIT_KEY_ALT('B'):
    case LEDIT_KEY_CTRL_LEFT:
    case LEDIT_KEY_ALT_LEFT:
        word_left(e);
        break;
    case LEDIT_KEY_ALT('f'):
    case LEDIT_KEY_ALT('F'):
    case LEDIT_KEY_CTRL_RIGHT:
    case LEDIT_KEY_ALT_RIGHT:
        move_to(e, word_end(e, e.pos));
        break;
    case LEDIT_KEY_UP:
        if (!ledit_cursor_pos_move(e.prompt, e.buf, &e.pos, &e.len, -1, 0))
            hist_prev(e);
        break;
    case LEDIT_KEY_DOWN:
        if (!ledit_cursor_pos_move(e.prompt, e.buf, &e.pos, &e.len, 1, 0))
            hist_next(e);
        break;
    case LEDIT_KEY_CTRL_UP:
    case LEDIT_KEY_ALT_UP:
        ledit_cursor_pos_move(e.prompt, e.buf, &e.pos, &e.len, -1, 1);
        break;
    case LEDIT_KEY_CTRL_DOWN:
    case LEDIT_KEY_ALT_DOWN:
        ledit_cursor_pos_move(e.prompt, e.buf, &e.pos, &e.len, 1, 1);
        break;
    case ctrl('P'):
        hist_prev(e);
        break;
    case ctrl('N'):
        hist_next(e);
        break;
    case LEDIT_KEY_ALT('<'):
    case LEDIT_KEY_PGUP:
        hist_oldest(e);
        break;
    case LEDIT_KEY_ALT('>'):
    case LEDIT_KEY_PGDN:
        hist_back(e);
        break;
    case ctrl('H'):  // also Backspace
        if (e.pos > 0)
            erase(e, ledit_char_prev(e.buf, e.len, e.pos), e.pos);
        break;
    case ctrl('D'):
        if (e.len == 0) {
            newline();
            // The console's end of input; in a nested prompt only that
            // prompt is given up.
            if (!e.search)
                g_ledit.input_end = 1;
            return GIVE_UP;
        }
        [[fallthrough]];
    case LEDIT_KEY_DELETE:
        if (e.pos < e.len)
            erase(e, e.pos, ledit_char_next(e.buf, e.len, e.pos));
        break;
    case LEDIT_KEY_ALT('u'):
    case LEDIT_KEY_ALT('U'):
        case_word(e, UPPER);
        break;
    case LEDIT_KEY_ALT('l'):
    case LEDIT_KEY_ALT('L'):
        case_word(e, LOWER);
        break;
    case LEDIT_KEY_ALT('c'):
    case LEDIT_KEY_ALT('C'):
        case_word(e, CAPITAL);
        break;
    case LEDIT_KEY_ALT('\\'):
        join_blanks(e);
        break;
    case ctrl('T'):
        transpose(e);
        break;
    case ctrl('K'):
    case LEDIT_KEY_ALT_END:
    case LEDIT_KEY_CTRL_END:
        cut(e, e.pos, e.len);
        break;
    case ctrl('U'):
    case LEDIT_KEY_ALT_HOME:
    case LEDIT_KEY_CTRL_HOME:
        cut(e, 0, e.pos);
        break;
    case ctrl('X'):
        cut(e, 0, e.len);
        break;
    case ctrl('W'):
        cut_left(e, true);
        break;
    case LEDIT_KEY_ALT(0x7F):
    case LEDIT_KEY_ALT(8):
    case ctrl('_'):
        cut_left(e, false);
        break;
    case LEDIT_KEY_ALT('d'):
    case LEDIT_KEY_ALT('D'):
    case LEDIT_KEY_ALT_DELETE:
    case LEDIT_KEY_CTRL_DELETE:
        cut(e, e.pos, word_end(e, e.pos));
        break;
    case ctrl('Y'):
    case ctrl('V'):
    case LEDIT_KEY_INSERT:
        paste(e);
        break;
    case ctrl('I'):  // TAB
        complete(e, true);
        break;
    case LEDIT_KEY_ALT('='):
    case LEDIT_KEY_ALT('?'):
        complete(e, false);
        break;
    case ctrl('R'):
    case ctrl('S'):
        search(e, false);
        break;
    case LEDIT_KEY_F4:
        search(e, true);
        break;
    case LEDIT_KEY_F1:
        show_help(e);
        break;
    case LEDIT_KEY_F2:
        show_history(e);
        break;
    case LEDIT_KEY_F3:
        clear_history(e);
        break;
    case ctrl('L'):
        ledit_screen_clear();
        redraw(e);
        break;
    case LEDIT_KEY_ALT('r'):
    case LEDIT_KEY_ALT('R'):
        erase(e, 0, e.len);
        break;
    case ctrl('G'):
        move_to(e, e.len);
        newline();
        e.buf[0] = '\0';
        e.pos = e.len = 0;
        errno = EAGAIN;
        return GIVE_UP;
    case ctrl('C'):
        // What the program or the shell prints next starts on a row of its own.
        move_to(e, e.len);
        newline();
        fflush(stdout);
        exit(1);
    case ctrl('Z'):
        ledit_raw_pause();
        raise(SIGSTOP);
        ledit_raw_resume();
        redraw(e);
        break;
    case ctrl('^'):
        key_debug(e);
        break;
    default:
        if (marked)
            break;
        if (key >= 32 && key <= 126) {
            const char c = (char)key;
            e.browsing = false;
            insert(e, &c, 1);
        } else if (key >= 0x80 && key <= 0xFF) {
            type_utf8(e, key);
        }
        break;
    }
    return GO_ON;
}

// Reads one key; marked is set for keys that came with an ESC.
int read_key(edit &e, bool &marked)
{
    marked = false;
    int c = e.ahead;
    e.ahead = -1;
    if (c < 0)
        c = ledit_getch();
    if (c != k_esc)
        return ledit_key_map(c);
    marked = true;
    const int c2 = ledit_getch();
    if (c2 == k_esc)  // ESC then a key's own sequence: its Alt form
        return alt_form(ledit_key_map(ledit_getkey(k_esc)));
    // Alt with a character of several bytes: its other bytes go with it.
    for (int i = 1; i < ledit_utf8_need(c2); i++) {
        const int more = next_byte();
        if ((more & 0xC0) != 0x80) {
            e.ahead = more;
            break;
        }
    }
    return ledit_key_map(ledit_getkey_esc(c2));
}

// The resize handler for one editing call. It restarts no system call (a
// resize ends the wait for a key), so it must not outlive the call: the
// program's other waits (a served mount, a network read) would be cut short
// by every resize of the window. The handler found is put back at the end.
class winch_handler {
public:
    winch_handler()
    {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = ledit_on_winch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        have_old_ = sigaction(SIGWINCH, &sa, &old_) == 0;
    }
    ~winch_handler()
    {
        if (have_old_)
            sigaction(SIGWINCH, &old_, nullptr);
    }
    winch_handler(const winch_handler &) = delete;
    winch_handler &operator=(const winch_handler &) = delete;

private:
    struct sigaction old_;
    bool have_old_;
};

// The window changed: the line is drawn again for the new size. The size is
// read first, because terminals that re-wrap their rows on a resize (tmux
// among them) lay the line out by the new width.
void resize_redraw(edit &e)
{
    const int pos = e.pos;
    ledit_screen_get(nullptr, nullptr);
    ledit_layout_sync(e.prompt, e.buf, e.pos, e.len);
    ledit_refresh(e.prompt, e.buf, &e.pos, &e.len, 0, e.len, 0);
    fputs("\x1b[J", stdout);
    ledit_refresh(e.prompt, e.buf, &e.pos, &e.len, pos, e.len, 1);
    g_ledit.resize = 0;
}

bool simple_terminal(void)
{
    const char *term = getenv("TERM");
    return term && (!strcasecmp(term, "dumb") || !strcasecmp(term, "cons25") || !strcasecmp(term, "emacs"));
}

} // namespace

namespace {

char *edit_line(char *buf, int size, const char *prompt, int keep, int search)
{
    edit e;
    e.buf = buf;
    e.size = size;
    e.prompt = prompt ? prompt : "";
    e.pos = e.len = 0;
    e.idx = ledit_history_count();
    e.browsing = false;
    e.search = search != 0;
    e.help = search ? k_pattern_help : k_key_help;
    e.ahead = -1;
    int n = 0;
    if (keep) {
        buf[size - 1] = '\0';
        n = (int)strlen(buf);
        str_safecopy_trunc(e.saved, sizeof e.saved, buf);
    } else {
        buf[0] = '\0';
        e.saved[0] = '\0';
    }
    ledit_print(e.prompt, buf, &e.pos, &e.len, n, n);
    const winch_handler winch;
    g_ledit.resize = 0;
    for (;;) {
        bool marked;
        const int key = read_key(e, marked);
        if (g_ledit.input_end) {
            // Nothing more will come: end the line instead of waiting on.
            move_to(e, e.len);
            newline();
            fflush(stdout);
            return nullptr;
        }
        if (g_ledit.resize)
            resize_redraw(e);
        const step s = bind(e, key, marked);
        fflush(stdout);
        if (s == GIVE_UP)
            return nullptr;
        if (s == ACCEPT)
            break;
        if (g_ledit.input_end) {
            // A nested prompt or a pause met the end of the input.
            fflush(stdout);
            return nullptr;
        }
    }
    if (e.len > 0 && buf[e.len - 1] == ' ')
        e.len--;
    buf[e.len] = '\0';
    if (!e.search && e.len > 0 && strcmp(buf, "history") != 0)
        ledit_history_add(buf);
    return buf;
}

} // namespace

char *ledit_readline_edit(char *buf, int size, const char *prompt, int keep, int search)
{
    if (!buf || size < 2)
        return nullptr;
    ledit_raw_begin();
    char *r = edit_line(buf, size, prompt, keep, search);
    ledit_raw_end();
    return r;
}

char *ledit_readline_imp(const char *prompt, char *buf, int size, int keep)
{
    if (!buf || size < 2)
        return nullptr;
    g_ledit.input_end = 0;
    g_ledit.input_overlong = 0;
    const bool tty = isatty(STDIN_FILENO);
    if (tty && !simple_terminal())
        return ledit_readline_edit(buf, size, prompt, keep, 0);
    if (tty && prompt) {
        fputs(prompt, stdout);
        fflush(stdout);
    }
    // Read to the newline byte by byte: a line cut short (by the buffer on
    // a terminal or by a zero byte in it) still ends at its newline, its
    // rest dropped, never read as a line of its own. From a pipe or a file
    // a line may never end: one that does not fit ends the input, as
    // "source" ends a file (carriage returns at its end do not count, but
    // a run of them as long as the buffer does).
    int n = 0, crs = 0;
    bool any = false;
    for (int c; (c = getchar()) != EOF;) {
        any = true;
        if (c == '\n')
            break;
        if (tty) {
            if (n < size - 1)
                buf[n++] = (char)c;
            continue;
        }
        if (c == '\r' ? ++crs > size - 1 : n + crs + 1 > size - 1) {
            buf[0] = '\0';
            g_ledit.input_end = 1;
            g_ledit.input_overlong = 1;
            return nullptr;
        }
        if (c == '\r')
            continue;
        for (; crs; crs--)
            buf[n++] = '\r';
        buf[n++] = (char)c;
    }
    buf[n] = '\0';
    if (!any) {
        g_ledit.input_end = 1;
        return nullptr;
    }
    n = (int)strlen(buf);
    while (n && buf[n - 1] == '\r')
        buf[--n] = '\0';
    return buf;
}

char *ledit_readline(const char *prompt, char *buf, int size)
{
    if (buf && size > 0)
        buf[0] = '\0';
    return ledit_readline_imp(prompt, buf, size, 0);
}

char *ledit_readline2(const char *prompt, char *buf, int size)
{
    return ledit_readline_imp(prompt, buf, size, 1);
}
