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
};

extern ledit_state g_ledit;

// 1 for a word delimiter (the NUL byte is none).
int ledit_is_delim(int c);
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
