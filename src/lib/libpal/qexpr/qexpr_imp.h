// Shared between the rule-set code and the parser of the filter rules.
#pragma once

#include "libpal/qexpr/qexpr.h"
#include "libpal/string/str_buf.h"

// Writes "fmt" into msg (QEXPR_MSG_SIZE bytes) when msg is not NULL.
void qexpr_msg(char *msg, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Resolves the operator (not for commands), decodes the value's C escapes
// and hands the rule to cb (none: syntax check only). 0 or -1 with msg.
int expr_check(qexpr_rule_fn cb, void *ctx, int flag, const char *name, const char *op,
               const char *value, int expand, int kind, int line, char *msg);
// One rule line as in the dumps; a command value holding a blank is put in
// cmd_quote quotes. The append's result.
int qexpr_rule_print(str_buf *b, const qexpr_rule *r, char cmd_quote);
