// The line editor: reads console lines for the shell.
//
// This is the editor's plain form: ledit_readline reads one line with fgets
// (the prompt is shown when standard input is a terminal), and the completion
// set is filled by the shell's callback but not yet offered on the screen.
// The editing loop, history and key bindings replace it behind the same
// interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define LEDIT_COMPLETION_MAX 1024
#define LEDIT_WORD_SIZE 64
#define LEDIT_HELP_SIZE 256
#define LEDIT_HINT_SIZE 128

// Colour values: bits 0-6 a foreground index n (SGR n + 29), bit 7 bright
// foreground, bits 8-14 a background index (SGR n + 39), bit 15 bright
// background, bit 16 underline; 0 is no colour.
enum {
    LEDIT_COLOR_PROMPT = 131,
    LEDIT_COLOR_WORD = 132,
    LEDIT_COLOR_LIST = 134,
    LEDIT_COLOR_WORD2 = 135,
    LEDIT_COLOR_HELP = 7,
    LEDIT_COLOR_HELP2 = 8,
};

// The completion set a completion callback fills (at most
// LEDIT_COMPLETION_MAX words; longer words and helps are cut).
struct ledit_completion {
    int32_t count;
    char word[LEDIT_COMPLETION_MAX][LEDIT_WORD_SIZE];
    char help[LEDIT_COMPLETION_MAX][LEDIT_HELP_SIZE];
    char hint[LEDIT_HINT_SIZE];
    int32_t word_color[LEDIT_COMPLETION_MAX];
    int32_t help_color[LEDIT_COMPLETION_MAX];
    int32_t hint_color;
};

// Called with the line typed so far; adds the candidates to the set.
typedef void (*ledit_completion_cb)(const char *line, ledit_completion *set);

void ledit_completion_register(ledit_completion_cb cb);
// Ignored when the set or the word is NULL or the set is full; copies at most
// 63 bytes of the word and 255 of the help (NULL: no help).
void ledit_completion_add_color(ledit_completion *set, const char *word, int32_t word_color,
                                const char *help, int32_t help_color);
void ledit_completion_add(ledit_completion *set, const char *word, const char *help);
// Copies at most 127 bytes of the hint.
void ledit_hints_set_color(ledit_completion *set, const char *hint, int32_t color);
void ledit_hints_set(ledit_completion *set, const char *hint);
void ledit_prompt_color_set(int32_t color);

// Reads a new line into buf (size bytes, at least 2): buf without its
// trailing carriage returns and newlines, or NULL when no line was read.
// After NULL, errno EAGAIN means the user gave the line up (the caller may
// ask again); anything else is the end of input. A line longer than
// size - 1 bytes is returned cut there, its rest dropped.
char *ledit_readline(const char *prompt, char *buf, size_t size);
