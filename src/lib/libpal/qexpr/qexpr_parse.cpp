// The rule-text parser: a character-level state machine that reports the
// line and column of the first error. Names are collected in fields of
// QEXPR_NAME_MAX characters, operators in QEXPR_OP_MAX, values in
// QEXPR_VALUE_RAW_MAX (room for escapes; decoded they must fit
// QEXPR_NAME_MAX); longer input is refused.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_file_util.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/qexpr/qexpr_imp.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_escape.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/qexpr/qexpr_parse"

const code_table_t qexpr_op_table[] = {
    {0, "findhex"},     {1, "!findhex"},     {2, "=="},       {3, "!="},
    {6, "<"},           {7, ">"},            {10, "<="},      {11, ">="},
    {14, "find"},       {15, "!find"},       {18, "gfind"},   {19, "!gfind"},
    {22, "startswith"}, {23, "!startswith"}, {26, "endswith"}, {27, "!endswith"},
    {30, "glob"},       {31, "!glob"},       {34, "match"},   {35, "!match"},
};
const size_t qexpr_op_table_rows = sizeof qexpr_op_table / sizeof qexpr_op_table[0];

int qexpr_opcode_get(const char *name)
{
    return name ? str_to_code(name, qexpr_op_table, qexpr_op_table_rows) : -1;
}

const char *qexpr_opcode_name(int code)
{
    return code_to_str(code, qexpr_op_table, qexpr_op_table_rows);
}

void qexpr_msg(char *msg, const char *fmt, ...)
{
    if (!msg)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, QEXPR_MSG_SIZE, fmt, ap);
    va_end(ap);
}

namespace {

enum State {
    S_IDLE,        // between rules
    S_COMMENT,     // '#' up to a line feed or ';'
    S_QCOMMENT,    // '\'' up to the next '\''
    S_TILDE,       // after '~'
    S_KIND,        // after '!' or '@'
    S_NAME,
    S_AFTER_NAME,
    S_OP,
    S_BEFORE_VALUE,
    S_VALUE,       // unquoted
    S_VALUE_DQ,
    S_VALUE_SQ,
    S_AFTER_VALUE,
};

bool is_blank(int c)
{
    return c == ' ';
}

bool is_name_start(int c)
{
    return isascii(c) && (isalpha(c) || c == '_');
}

bool is_name_char(int c)
{
    return isascii(c) && (isalnum(c) || strchr(".@_-", c));
}

bool is_op_char(int c)
{
    return c && strchr("=!<>", c);
}

// A bounded field; add() fails once it is full.
template <size_t N>
struct Field {
    char text[N + 1];
    size_t len = 0;
    void clear() { len = 0, text[0] = '\0'; }
    bool add(int c)
    {
        if (len >= N)
            return false;
        text[len++] = (char)c;
        text[len] = '\0';
        return true;
    }
};

struct Parser {
    qexpr_rule_fn cb;
    void *ctx;
    char *msg;
    State st = S_IDLE;
    int line = 1, col = 0;
    int flag = 1, kind = QEXPR_KEEP, expand = 1;
    int op_start = 0;
    Field<QEXPR_NAME_MAX> name;
    Field<QEXPR_VALUE_RAW_MAX> value;
    Field<QEXPR_OP_MAX> op;

    int fail(int c, const char *what)
    {
        qexpr_msg(msg, "%d:%d [%c-0x%2x] %s", line, col, c, (unsigned)(unsigned char)c, what);
        return -1;
    }

    void start_rule()
    {
        flag = 1, kind = QEXPR_KEEP, expand = 1;
        name.clear(), op.clear(), value.clear();
    }

    int finish_rule()
    {
        int r = expr_check(cb, ctx, flag, name.text, op.text, value.text, expand, kind, line, msg);
        start_rule();
        return r;
    }

    int begin_name(int c)
    {
        name.add(c);
        st = S_NAME;
        return 0;
    }

    int step(int c);
    int end();
};

int Parser::step(int c)
{
    switch (st) {
    case S_IDLE:
        if (is_blank(c) || c == '\t' || c == '\r' || c == '\n')
            return 0;
        if (c == '#') {
            st = S_COMMENT;
            return 0;
        }
        if (c == '\'') {
            st = S_QCOMMENT;
            return 0;
        }
        start_rule();
        if (c == '~') {
            flag = 0;
            st = S_TILDE;
            return 0;
        }
        if (c == '!' || c == '@') {
            kind = c == '!' ? QEXPR_DROP : QEXPR_CMD;
            st = S_KIND;
            return 0;
        }
        if (is_name_start(c))
            return begin_name(c);
        return fail(c, "error: Var must start with letter or underscore");
    case S_COMMENT:
        if (c == '\n' || c == ';')
            st = S_IDLE;
        return 0;
    case S_QCOMMENT:
        if (c == '\'')
            st = S_IDLE;
        return 0;
    case S_TILDE:
        if (is_blank(c))
            return 0;
        if (c == '!' || c == '@') {
            kind = c == '!' ? QEXPR_DROP : QEXPR_CMD;
            st = S_KIND;
            return 0;
        }
        if (is_name_start(c))
            return begin_name(c);
        return fail(c, "error:  ban_cmd character cannot appear");
    case S_KIND:
        if (is_blank(c))
            return 0;
        if (is_name_start(c))
            return begin_name(c);
        return fail(c, "error: Var must start with letter or underscore");
    case S_NAME:
        if (c == '\r')
            return 0;
        if (is_name_char(c)) {
            if (!name.add(c))
                return fail(c, "error: name too long");
            return 0;
        }
        if (is_blank(c)) {
            st = kind == QEXPR_CMD ? S_BEFORE_VALUE : S_AFTER_NAME;
            return 0;
        }
        if (kind != QEXPR_CMD && is_op_char(c)) {
            op.add(c);
            op_start = c;
            st = S_OP;
            return 0;
        }
        return fail(c, "syntax error=2");
    case S_AFTER_NAME:
        if (is_blank(c))
            return 0;
        if (is_op_char(c) || (isascii(c) && isalpha(c))) {
            op.add(c);
            op_start = c;
            st = S_OP;
            return 0;
        }
        return fail(c, "syntax error=3");
    case S_OP: {
        bool alnum = isascii(c) && isalnum(c);
        if (is_op_char(c) || (alnum && (op_start == '!' || isalpha(op_start)))) {
            if (!op.add(c))
                return fail(c, "error: operator too long");
            return 0;
        }
        if (is_blank(c)) {
            st = S_BEFORE_VALUE;
            return 0;
        }
        if (alnum) { // a symbolic operator touching its value
            st = S_BEFORE_VALUE;
            return step(c);
        }
        return fail(c, "syntax error=4");
    }
    case S_BEFORE_VALUE:
        if (is_blank(c) || c == '\t')
            return 0;
        if (c == '\n' || c == '\r')
            return fail(c, "syntax error=5");
        if (c == '"') {
            st = S_VALUE_DQ;
            return 0;
        }
        if (c == '\'') {
            expand = 0;
            st = S_VALUE_SQ;
            return 0;
        }
        st = S_VALUE;
        return step(c);
    case S_VALUE:
        if (is_blank(c) || c == '\t' || c == '\r') {
            st = S_AFTER_VALUE;
            return finish_rule();
        }
        if (c == ';' || c == '\n' || c == '#') {
            st = c == '#' ? S_COMMENT : S_IDLE;
            return finish_rule();
        }
        if (!value.add(c))
            return fail(c, "error: value too long");
        return 0;
    case S_VALUE_DQ:
    case S_VALUE_SQ:
        if (c == (st == S_VALUE_DQ ? '"' : '\'')) {
            st = S_AFTER_VALUE;
            return finish_rule();
        }
        if (!value.add(c))
            return fail(c, "error: value too long");
        return 0;
    case S_AFTER_VALUE:
        if (is_blank(c) || c == '\t' || c == '\r')
            return 0;
        if (c == ';' || c == '\n') {
            st = S_IDLE;
            return 0;
        }
        if (c == '#') {
            st = S_COMMENT;
            return 0;
        }
        return fail(c, "syntax error=6");
    }
    return 0;
}

int Parser::end()
{
    switch (st) {
    case S_IDLE:
    case S_COMMENT:
    case S_AFTER_VALUE:
        return 0;
    case S_VALUE:
    case S_VALUE_DQ:
    case S_VALUE_SQ:
        return finish_rule();
    default:
        qexpr_msg(msg, "%d:0 mode=%d Incomplete expression error", line, (int)st);
        return -1;
    }
}

} // namespace

int expr_check(qexpr_rule_fn cb, void *ctx, int flag, const char *name, const char *op,
               const char *value, int expand, int kind, int line, char *msg)
{
    int opcode = 0;
    if (kind != QEXPR_CMD) {
        opcode = qexpr_opcode_get(op);
        if (opcode < 0) {
            qexpr_msg(msg, "%d:0 opcode=[%s] Unsupported", line, op);
            return -1;
        }
    } else {
        expand = 0;
    }
    // The decoded value must fit its field; the raw text may be longer by
    // its escapes (a dump writes bytes below the blank as "\ooo").
    const char *v = value;
    char *decoded = nullptr;
    if (strchr(value, '\\')) {
        size_t n = 0;
        decoded = str_unescape_cstr_new(value, &n);
        if (decoded || n == 1)
            v = decoded ? decoded : "";
        else
            LOGD("avg2=%s escape fail\n", value);
    }
    if (strlen(v) > QEXPR_NAME_MAX) {
        qexpr_msg(msg, "%d:0 value too long", line);
        os_free(decoded);
        return -1;
    }
    if (!cb) {
        os_free(decoded);
        return 0;
    }
    int r = cb(ctx, flag, name, opcode, v, expand, kind);
    os_free(decoded);
    if (r == -2) {
        qexpr_msg(msg, "var [%s] does not exist", name);
        return -1;
    }
    if (r == -3) {
        qexpr_msg(msg, "%d:0 value too long", line);
        return -1;
    }
    if (r < 0) {
        qexpr_msg(msg, "expr malloc failed");
        return -1;
    }
    return 0;
}

int qexpr_parse(const char *text, qexpr_rule_fn cb, void *ctx, char *msg)
{
    PL_CHECK(text != NULL, -1);
    if (msg)
        msg[0] = '\0';
    Parser p;
    p.cb = cb;
    p.ctx = ctx;
    p.msg = msg;
    p.start_rule();
    for (const char *s = text; *s; s++) {
        int c = (unsigned char)*s;
        p.col++;
        if (p.step(c) < 0)
            return -1;
        if (c == '\n')
            p.line++, p.col = 0;
    }
    return p.end();
}

int qexpr_check(const char *text, char *msg)
{
    return qexpr_parse(text, nullptr, nullptr, msg);
}

int qexpr_check_file(const char *path, char *msg)
{
    char *text = path ? os_file_cat(path) : nullptr;
    if (!text) {
        qexpr_msg(msg, "file open failed");
        return -1;
    }
    int r = qexpr_check(text, msg);
    os_free(text);
    return r;
}

static int normalize_rule(void *ctx, int flag, const char *name, int opcode, const char *value,
                          int expand, int kind)
{
    qexpr_rule r{(uint8_t)flag, const_cast<char *>(name), opcode, const_cast<char *>(value), kind};
    return qexpr_rule_print(static_cast<str_buf *>(ctx), &r, '"') < 0 ? -1 : 0;
}

char *qexpr_normalize(const char *text, char *msg)
{
    PL_CHECK(text != NULL, nullptr);
    str_buf *b = str_buf_new();
    if (!b) {
        qexpr_msg(msg, "expr malloc failed");
        return nullptr;
    }
    if (qexpr_parse(text, normalize_rule, b, msg) < 0) {
        str_buf_free(b);
        return nullptr;
    }
    return str_buf_detach_or_empty(b);
}

char *qexpr_normalize_file(const char *path, char *msg)
{
    char *text = path ? os_file_cat(path) : nullptr;
    if (!text) {
        qexpr_msg(msg, "file open failed");
        return nullptr;
    }
    char *r = qexpr_normalize(text, msg);
    os_free(text);
    return r;
}
