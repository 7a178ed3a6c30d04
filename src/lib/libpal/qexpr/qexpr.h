// Filter rules: a small rule language that decides whether a record is
// dropped. A rule is "variable operator value" (a keep-rule), the same behind
// '!' (a drop-rule), or a command behind '@' ("rule_mode" or "include"); '~'
// in front keeps a rule but disables it. Rule text is parsed into staged
// lists and swapped in under the set's mutex, so a record is always judged
// by one complete set. Variables come from a callback (or a catalogue).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/basic/code_table.h"
#include "libpal/basic/pl_mutex.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/string/str_map.h"

enum {
    QEXPR_MSG_SIZE = 4096,  // the caller's message text
    QEXPR_NAME_MAX = 255,   // characters of a variable name or a value
    QEXPR_OP_MAX = 63,      // characters of an operator
    QEXPR_VALUE_RAW_MAX = 4 * 255, // characters of a value as written, escapes included
};

// Rule kinds.
enum {
    QEXPR_KEEP = 0,
    QEXPR_DROP = 1, // written with '!'
    QEXPR_CMD = 2,  // written with '@'
};

// Rule modes.
enum {
    QEXPR_MODE_OR = 0,
    QEXPR_MODE_AND = 1,
};

// Operator codes; odd codes are the negated (or mirrored) forms, and from 2
// on code + 2 is the case-insensitive form (chosen by the case flag).
enum {
    QOP_FINDHEX = 0, QOP_NFINDHEX = 1,
    QOP_EQ = 2, QOP_NE = 3,
    QOP_LT = 6, QOP_GT = 7,
    QOP_LE = 10, QOP_GE = 11,
    QOP_FIND = 14, QOP_NFIND = 15,
    QOP_GFIND = 18, QOP_NGFIND = 19,
    QOP_STARTSWITH = 22, QOP_NSTARTSWITH = 23,
    QOP_ENDSWITH = 26, QOP_NENDSWITH = 27,
    QOP_GLOB = 30, QOP_NGLOB = 31,
    QOP_MATCH = 34, QOP_NMATCH = 35,
    QOP_COUNT = 38,
};

// Variable type codes (those of the binary record layouts).
enum {
    QVAR_U8 = 2,
    QVAR_U16 = 6,
    QVAR_U32 = 10,
    QVAR_U64 = 14,
    QVAR_STRING = 28,
};

// A variable's value as the variable callback fills it: type and value (the
// integer, or the text's address); the filter completes the second form.
struct qexpr_var {
    uint32_t type;
    uint64_t value;
    char num_text[24];  // decimal text of an integer
    uint64_t text_num;  // the decimal number read from a text
};

// Variable source: fills type and value of `out`; negative when it has no
// variable of that name.
typedef int (*qexpr_var_fn)(const char *name, qexpr_var *out, void *ctx);

// An optional variable source given at creation. Values are qexpr_var
// pointers by name, texts are texts by name, and dict holds the texts of
// ${name} references in rule values. Maps may be NULL.
struct qexpr_catalog {
    str_map *values;
    str_map *texts;
    str_map *dict;
    int trace;
    int icase;
};

struct qexpr_rule {
    uint8_t flag;   // 1 enabled, 0 disabled ('~')
    char *name;
    int32_t opcode; // 0 for commands
    char *value;
    int32_t kind;   // QEXPR_KEEP, QEXPR_DROP or QEXPR_CMD
};

struct qexpr {
    qexpr_catalog *cat;
    int32_t rule_mode;
    pl_mutex *mutex;
    mem_ptrvec *main_rules;   // active
    mem_ptrvec *inc_rules;
    mem_ptrvec *stage_main;   // being loaded
    mem_ptrvec *stage_inc;
    int32_t include_level;    // 1 while an included file is parsed
    int32_t stage_mode;       // rule mode set by the staged commands
};

extern const code_table_t qexpr_op_table[];
extern const size_t qexpr_op_table_rows;

// ---- Rule sets -------------------------------------------------------------

// A new empty set in mode "or", or NULL.
qexpr *qexpr_new(qexpr_catalog *cat);
int qexpr_free(qexpr *h);
// Parses and, when parsing and the commands succeed, replaces the active
// rules. 0, or -1 with the reason in msg (QEXPR_MSG_SIZE bytes, may be NULL);
// on failure the active rules stay as they were.
int qexpr_load_str(qexpr *h, const char *text, char *msg);
// The file's rules; -1 with "file open failed" when it cannot be read.
int qexpr_load_file(qexpr *h, const char *path, char *msg);
// Adds one rule to the staged lists; 0, or -1 (unknown operator or failed
// expansion).
int qexpr_add_rules(qexpr *h, int flag, const char *name, const char *op, const char *value,
                    int kind);
// Runs the staged commands and swaps the staged rules in; 0 or -1.
int qexpr_commit(qexpr *h, char *msg);
int qexpr_stage_clear(qexpr *h);
// 1 drop, 0 keep. cb may be NULL (the catalogue is asked instead).
int qexpr_filter_drop(qexpr *h, qexpr_var_fn cb, void *ctx);
int qexpr_set_rule_mode(qexpr *h, int mode);
// 1 when an enabled rule other than a command is active.
int qexpr_has_rules(qexpr *h);
// The number of active main rules.
int qexpr_main_count(qexpr *h);
// Replaces the set's active rules and mode with copies of other's; 0 or -1.
int qexpr_copy_rules(qexpr *h, qexpr *other);
typedef void (*qexpr_foreach_fn)(int flag, int is_cmd, const char *name, int opcode,
                                 const char *value, int kind, void *ctx);
int qexpr_foreach(qexpr *h, qexpr_foreach_fn fn, void *ctx);
// The active rules as text (heap, os_free), without and with the included
// rules; NULL for a NULL set or when memory fails.
char *qexpr_dump_main_rules(qexpr *h);
char *qexpr_dump_rules_str(qexpr *h);
// CRC-64 of qexpr_dump_rules_str; 0 when it cannot be made.
uint64_t qexpr_rules_crc64(qexpr *h);
// One operator applied to two texts: 1 holds, 0 not.
int expr_operate_str(const char *a, const char *b, int opcode, int icase, int trace);

// ---- Parsing ---------------------------------------------------------------

// Receives each parsed rule (value decoded from C escapes); expand is 1 for
// rules other than commands unless the value was in single quotes. -2 means
// "no such variable", -3 "value too long", other negative values "out of
// memory".
typedef int (*qexpr_rule_fn)(void *ctx, int flag, const char *name, int opcode, const char *value,
                             int expand, int kind);
// 0, or -1 with "line:column ..." in msg.
int qexpr_parse(const char *text, qexpr_rule_fn cb, void *ctx, char *msg);
int qexpr_check(const char *text, char *msg);
int qexpr_check_file(const char *path, char *msg);
// The rules one per line (heap text), or NULL with the reason in msg.
char *qexpr_normalize(const char *text, char *msg);
char *qexpr_normalize_file(const char *path, char *msg);
int qexpr_opcode_get(const char *name);
const char *qexpr_opcode_name(int code);

// ---- Byte searches ----------------------------------------------------------
// Every search answers the first match position, or -1 when there is none
// (an empty pattern or one longer than the data included).

// The byte pattern of hex pairs, '?' standing for any one byte; -1 also for
// a malformed pattern (another character, an odd digit count).
long qexpr_find_hex(const void *data, size_t len, const char *hex);
// Quick search (a 256-entry shift table on the byte after the window).
long memmem_bmh(const void *data, size_t len, const void *pat, size_t plen);
long memmem_str(const void *data, size_t len, const char *text);
// A pattern byte with '?' at its place in mask matches any byte; -1 when the
// mask is shorter than the pattern.
long memmem_mask(const void *data, size_t len, const void *pat, size_t plen, const char *mask);
long memmem_naive(const void *data, size_t len, const void *pat, size_t plen);
