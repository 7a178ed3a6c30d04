// The console line editor: reads one line from the terminal with cursor
// movement, editing keys, a history of 256 lines with pattern search,
// completion through a callback and paged listings. It uses standard input,
// standard output, termios, the window-size request and ANSI escape
// sequences only, and does not log. Main thread only.
//
// The terminal is switched to raw mode (no ISIG, ICANON, ECHO, IXON) for the read
// of each single byte and restored right after it; while a read waits, a
// fatal or stop signal, the process's exit and a hang-up restore the
// original settings before anything else happens.
#pragma once

#include <stdint.h>
#include <stdio.h>

// ---- Key codes ----------------------------------------------------------------
// One byte other than ESC is its own code; ESC sequences decode as:
//   ESC X (Alt-X)           0x1C00 + X
//   ESC [ X                 0x1B00 + X
//   ESC [ [ X               0x5B1B00 + X
//   ESC O X                 0x4F1B00 + X
//   ESC [ d ~               (d << 16) + 0x1B7E         (d a digit 0-6)
//   ESC [ d ; m X           (m << 24) + (d << 16) + 0x1B00 + X  (m '3' Alt, '5' Ctrl)
enum {
    LEDIT_KEY_UP = 0x1B41,
    LEDIT_KEY_DOWN = 0x1B42,
    LEDIT_KEY_RIGHT = 0x1B43,
    LEDIT_KEY_LEFT = 0x1B44,
    LEDIT_KEY_HOME = 0x311B7E,
    LEDIT_KEY_INSERT = 0x321B7E,
    LEDIT_KEY_DELETE = 0x331B7E,
    LEDIT_KEY_END = 0x341B7E,
    LEDIT_KEY_PGUP = 0x351B7E,
    LEDIT_KEY_PGDN = 0x361B7E,
    LEDIT_KEY_F1 = 0x4F1B50,
    LEDIT_KEY_F2 = 0x4F1B51,
    LEDIT_KEY_F3 = 0x4F1B52,
    LEDIT_KEY_F4 = 0x4F1B53,
    LEDIT_KEY_CTRL_UP = 0x35311B41,
    LEDIT_KEY_CTRL_DOWN = 0x35311B42,
    LEDIT_KEY_CTRL_RIGHT = 0x35311B43,
    LEDIT_KEY_CTRL_LEFT = 0x35311B44,
    LEDIT_KEY_CTRL_END = 0x35311B46,
    LEDIT_KEY_CTRL_HOME = 0x35311B48,
    LEDIT_KEY_CTRL_DELETE = 0x35331B7E,
    LEDIT_KEY_ALT_UP = 0x33311B41,
    LEDIT_KEY_ALT_DOWN = 0x33311B42,
    LEDIT_KEY_ALT_RIGHT = 0x33311B43,
    LEDIT_KEY_ALT_LEFT = 0x33311B44,
    LEDIT_KEY_ALT_END = 0x33311B46,
    LEDIT_KEY_ALT_HOME = 0x33311B48,
    LEDIT_KEY_ALT_DELETE = 0x33331B7E,
};
#define LEDIT_KEY_ALT(x) (0x1C00 + (x))

// ---- Colours ------------------------------------------------------------------
// Bits 0-6 a foreground index n (SGR n + 29: 1 black ... 8 white), bit 7
// bright (+60); bits 8-14 a background index n (SGR n + 39), bit 15 bright;
// bit 16 underline; 0 no colour.
enum {
    LEDIT_COLOR_PROMPT = 131,   // SGR 92, bright green
    LEDIT_COLOR_YELLOW_B = 132, // SGR 93
    LEDIT_COLOR_MAGENTA_B = 134,// SGR 95
    LEDIT_COLOR_CYAN_B = 135,   // SGR 96
    LEDIT_COLOR_CYAN = 7,       // SGR 36
    LEDIT_COLOR_WHITE = 8,      // SGR 37
};

// ---- Completion set -----------------------------------------------------------
#define LEDIT_COMP_MAX 1024
#define LEDIT_COMP_WORD 64
#define LEDIT_COMP_HELP 256
#define LEDIT_COMP_HINT 128

// What the completion callback offers for a line (336008 bytes: the editor
// keeps one, never on a stack).
struct ledit_completion {
    int32_t num;
    char word[LEDIT_COMP_MAX][LEDIT_COMP_WORD];
    char help[LEDIT_COMP_MAX][LEDIT_COMP_HELP];
    char hint[LEDIT_COMP_HINT];
    uint32_t word_color[LEDIT_COMP_MAX];
    uint32_t help_color[LEDIT_COMP_MAX];
    uint32_t hint_color;
};

typedef void (*ledit_completion_fn)(const char *line, ledit_completion *set);

void ledit_completion_register(ledit_completion_fn fn);
// Ignored for a NULL set or word, or a full set; the word is cut at 63 bytes,
// the help (NULL: none) at 255.
void ledit_completion_add_color(ledit_completion *set, const char *word, uint32_t word_color, const char *help,
                                uint32_t help_color);
void ledit_completion_add(ledit_completion *set, const char *word, const char *help);
// The hint, shown as "Please input: <hint>" above a list (cut at 127 bytes).
void ledit_hints_set_color(ledit_completion *set, const char *hint, uint32_t color);
void ledit_hints_set(ledit_completion *set, const char *hint);

// ---- Terminal and keys --------------------------------------------------------
// One byte from standard input in raw mode (flushes standard output first);
// 0 when nothing was read. A read that found the end of the input (end of
// file, hang-up, error) also makes ledit_input_ended() true.
int ledit_getch(void);
// Decodes a key beginning with the byte given (0: read it first).
int ledit_getkey(int first);
// Folds the variants terminals send into one code (0x7F to Backspace, ESC [ H
// and ESC [ F to Home and End, ESC O A-D to Ctrl-arrows, ESC [ [ A-D to F1-F4).
int ledit_key_map(int code);
// 1 when the last line read ended because the console's input ended (nothing
// more can be read, or Ctrl-D on an empty line); cleared by the next read.
int ledit_input_ended(void);
// 1 when the last line read ended the input because it came from standard
// input that is no terminal and was longer than the buffer; cleared by the
// next read.
int ledit_input_overlong(void);

// The terminal size of standard output; fewer than 2 rows count as 24, fewer
// than 2 columns as 160. Returns the rows.
int ledit_screen_get(int *rows, int *cols);
// Runs "clear" (bounded) and prints what it printed.
void ledit_screen_clear(void);
void ledit_on_winch(int signo);

// ---- Output -------------------------------------------------------------------
// Paging of long listings: 0 go on, 1 the user declined to continue.
int ledit_paging_check(int chars);
void ledit_paging_set(int on);
// Negative rows move up, negative columns left; the column move comes first.
void ledit_cursor_move(int rows, int cols);
// Only when standard output is a terminal.
void ledit_color_set(uint32_t color);
void ledit_prompt_color_set(uint32_t color);
void ledit_delimiter_set(const char *text);
// Redraws a line of UTF-8 text that may wrap: mode 0 moves the cursor only,
// mode 1 redraws prompt and line, mode m >= 2 prints the line from index
// m - 1 on (the text before it unchanged). Positions are byte indexes; the
// screen is laid out by display columns. The editor keeps where the last
// redraw left the cursor and the line's end, so that the text may change
// before a redraw. Stores the new position and length.
void ledit_refresh(const char *prompt, char *buf, int *pos, int *len, int npos, int nlen, int mode);
// Draws prompt and line anew on the row the cursor stands on (at its start).
void ledit_print(const char *prompt, char *buf, int *pos, int *len, int npos, int nlen);
void ledit_text_update(const char *prompt, char *buf, int size, int *pos, int *len, uint32_t index);
// Moves one screen row up (dir < 0) or down inside a wrapped line; 1 moved.
int ledit_cursor_pos_move(const char *prompt, const char *buf, int *pos, int *len, int dir, int force);
int ledit_cursor_get(int *row, int *col);
void ledit_cursor_set(int row, int col);
void ledit_cursor_show(int hide);

// ---- Small helpers ------------------------------------------------------------
char *ledit_str_lower(char *text);
// target (4096 bytes) = source[from..to), at most 4095 bytes; an empty range
// leaves the target as it was.
void ledit_text_copy(char *target, const char *source, int from, int to);
// 1 when the lower-cased line holds every plain pattern and none of the texts
// behind a '-' (patterns are expected lower-case).
int ledit_match_patterns(const char *line, char *const *patterns, int count);

// ---- Reading lines ------------------------------------------------------------
// A new line (the buffer starts empty); NULL when the user gave up (errno
// EAGAIN for Ctrl-G) or the input ended (ledit_input_ended()). Where the
// terminal cannot be edited on (standard input no terminal, or "TERM" dumb,
// cons25 or emacs) a plain line is read, the prompt shown on a terminal. A
// line longer than size - 1 bytes typed on a terminal comes cut there, its
// rest dropped; one from a pipe or a file ends the input there (where it
// ends is not known, it may never end, as from /dev/zero): NULL with
// ledit_input_ended() and ledit_input_overlong().
char *ledit_readline(const char *prompt, char *buf, int size);
// Edits the text already in the buffer.
char *ledit_readline2(const char *prompt, char *buf, int size);
char *ledit_readline_imp(const char *prompt, char *buf, int size, int keep);
char *ledit_readline_edit(char *buf, int size, const char *prompt, int keep, int search);

// ---- History ------------------------------------------------------------------
#define LEDIT_HIST_NUM 256
#define LEDIT_HIST_LINE 4096

void ledit_history_clear(void);
// Lists the kept lines that match the patterns (up to 16, blank-separated;
// "..." keeps blanks, a leading '-' excludes), oldest first. With n > 0:
// the slot + 1 of the n-th match without printing (0 when there is none);
// otherwise the number of lines listed.
int ledit_history_dump(FILE *stream, int numbered, const char *patterns, int n, int paging);
void ledit_history_show(void);
int ledit_history_save(const char *path);
int ledit_history_load(const char *path);
