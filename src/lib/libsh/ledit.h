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

// Colour values: bits 0-6 a foreground index n (SGR n + 29), bit 7 bright
// foreground, bits 8-14 a background index (SGR n + 39), bit 15 bright
// background, bit 16 underline; 0 is no colour.
enum {
    LEDIT_COLOR_PROMPT = 131,    // SGR 92
    LEDIT_COLOR_YELLOW_B = 132,  // SGR 93
    LEDIT_COLOR_MAGENTA_B = 134, // SGR 95
    LEDIT_COLOR_CYAN_B = 135,    // SGR 96
    LEDIT_COLOR_CYAN = 7,        // SGR 36
    LEDIT_COLOR_WHITE = 8,       // SGR 37
};

#define LEDIT_COMP_MAX 1024
#define LEDIT_COMP_WORD 64
#define LEDIT_COMP_HELP 256
#define LEDIT_COMP_HINT 128

// What the completion callback offers for a line.
struct ledit_completion {
    int32_t num;
    char word[LEDIT_COMP_MAX][LEDIT_COMP_WORD];
    char help[LEDIT_COMP_MAX][LEDIT_COMP_HELP];
    char hint[LEDIT_COMP_HINT];
    uint32_t word_color[LEDIT_COMP_MAX];
    uint32_t help_color[LEDIT_COMP_MAX];
    uint32_t hint_color;
};

// Called with the line typed so far; adds the candidates to the set.
typedef void (*ledit_completion_fn)(const char *line, ledit_completion *set);

void ledit_completion_register(ledit_completion_fn fn);
// Ignored for a NULL set or word, or a full set; the word is cut at 63 bytes,
// the help (NULL: none) at 255.
void ledit_completion_add_color(ledit_completion *set, const char *word, uint32_t word_color, const char *help,
                                uint32_t help_color);
void ledit_completion_add(ledit_completion *set, const char *word, const char *help);
// Cut at 127 bytes.
void ledit_hints_set_color(ledit_completion *set, const char *hint, uint32_t color);
void ledit_hints_set(ledit_completion *set, const char *hint);
void ledit_prompt_color_set(uint32_t color);

// A new line (the buffer starts empty) without its trailing carriage returns
// and newlines; NULL when the user gave up (errno EAGAIN) or the input ended
// (ledit_input_ended()). A line longer than size - 1 bytes comes cut there,
// its rest dropped.
char *ledit_readline(const char *prompt, char *buf, int size);
// 1 when the last line read ended because the console's input ended;
// cleared by the next read.
int ledit_input_ended(void);
