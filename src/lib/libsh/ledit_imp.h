// State and helpers shared by the line editor's sources.
#pragma once

#include <signal.h>
#include <stdint.h>

#include "libsh/ledit.h"

#define LEDIT_CUT_SIZE 4096
#define LEDIT_DELIM_MAX 63

struct ledit_state {
    ledit_completion_fn complete;
    uint32_t prompt_color;
    int rows, cols;                  // 0 until first read
    volatile sig_atomic_t resize;    // set by SIGWINCH
    int paging;                      // rows listed since the last pause; -1 off
    char cut[LEDIT_CUT_SIZE];
    char delim[LEDIT_DELIM_MAX + 1];
    int input_end;                   // the last read found the end of the input
    int input_overlong;              // ... at a line of a pipe or file too long for the buffer
    // Where the last redraw left the cursor and the end of the line, in
    // screen cells counted from the prompt's first row and column.
    int cur_row, cur_col;
    int end_row, end_col;
};

extern ledit_state g_ledit;

// 1 for a word delimiter (the NUL byte is none).
int ledit_is_delim(int c);

// ---- UTF-8 text ----------------------------------------------------------------
// The line holds UTF-8 text; a character is one code point together with the
// zero-width ones (combining marks) behind it, and takes the display columns
// of its code point (2 for wide ones).

// The bytes of a character whose first byte is lead (2 to 4), 0 when no
// character of several bytes begins with it.
int ledit_utf8_need(int lead);
// The length of the valid UTF-8 character at s (n bytes there) and its code
// point; 0 when none begins there.
int ledit_utf8_char(const char *s, int n, uint32_t *cp);
// The display columns of a code point: 0 (combining), 1, 2 (wide), or -1
// when it is not printable.
int ledit_char_width(uint32_t cp);
// The index of the character behind or before the one at (or ending at) i.
int ledit_char_next(const char *buf, int len, int i);
int ledit_char_prev(const char *buf, int len, int i);
// Takes where the cursor (at pos) and the line's end stand from the text at
// the current width: after a resize, whose terminal lays the line out anew.
void ledit_layout_sync(const char *prompt, const char *buf, int pos, int len);
// Decodes the rest of a key whose ESC was read and whose next byte is c.
int ledit_getkey_esc(int c);

// The terminal stays raw from begin to end (nested pairs count); pause and
// resume hand it back for a while (the process stopping itself).
void ledit_raw_begin(void);
void ledit_raw_end(void);
void ledit_raw_pause(void);
void ledit_raw_resume(void);

// History of accepted lines: entry i lives in slot i mod 256.
void ledit_history_add(const char *line);
uint32_t ledit_history_count(void);
const char *ledit_history_get(uint32_t index);
