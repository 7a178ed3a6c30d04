// Rule sets of the filter rules: staging, commands, the swap, the verdict on
// one record and the dumps.
#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <utility>

#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/hash/crc.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_file_util.h"
#include "libpal/os/os_time.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/qexpr/qexpr_imp.h"
#include "libpal/regex/pl_regex.h"
#include "libpal/string/path.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/qexpr/qexpr"

namespace {

class Lock {
public:
    explicit Lock(pl_mutex *m) : m_(m) { mutex_lock(m_); }
    ~Lock() { mutex_unlock(m_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    pl_mutex *m_;
};

void rule_free(qexpr_rule *r)
{
    if (!r)
        return;
    os_free(r->name);
    os_free(r->value);
    os_free(r);
}

qexpr_rule *rule_new(int flag, const char *name, int opcode, const char *value, int kind)
{
    auto *r = static_cast<qexpr_rule *>(os_zalloc(sizeof(qexpr_rule)));
    if (!r)
        return nullptr;
    r->flag = flag ? 1 : 0;
    r->opcode = opcode;
    r->kind = kind;
    r->name = os_strdup(name);
    r->value = os_strdup(value);
    if (!r->name || !r->value) {
        rule_free(r);
        return nullptr;
    }
    return r;
}

void list_free(mem_ptrvec *v)
{
    if (!v)
        return;
    for (uint32_t i = 0; i < v->count; i++)
        rule_free(static_cast<qexpr_rule *>(v->items[i]));
    mem_ptrvec_exit(v);
    os_free(v);
}

// Appends to the list made on demand; the rule is freed on failure.
int list_push(mem_ptrvec **lp, qexpr_rule *r)
{
    if (!*lp) {
        auto *v = static_cast<mem_ptrvec *>(os_zalloc(sizeof(mem_ptrvec)));
        if (!v || mem_ptrvec_init(v) != 0) {
            os_free(v);
            rule_free(r);
            return -1;
        }
        *lp = v;
    }
    if (mem_ptrvec_add(*lp, r) < 0) {
        rule_free(r);
        return -1;
    }
    return 0;
}

uint32_t list_count(const mem_ptrvec *v)
{
    return v ? v->count : 0;
}

qexpr_rule *list_at(const mem_ptrvec *v, uint32_t i)
{
    return static_cast<qexpr_rule *>(v->items[i]);
}

// A deep copy (NULL stays NULL); false when memory fails.
bool list_copy(const mem_ptrvec *from, mem_ptrvec **to)
{
    *to = nullptr;
    for (uint32_t i = 0; i < list_count(from); i++) {
        const qexpr_rule *r = list_at(from, i);
        qexpr_rule *c = rule_new(r->flag, r->name, r->opcode, r->value, r->kind);
        if (!c || list_push(to, c) < 0) {
            list_free(*to);
            *to = nullptr;
            return false;
        }
    }
    return true;
}

// ${name} in rule values: the catalogue's dictionary, the relative date
// words, then the environment.
char *expand_var(const char *name, void *arg)
{
    auto *cat = static_cast<qexpr_catalog *>(arg);
    if (cat && cat->dict)
        if (const char *v = str_map_get(cat->dict, name))
            return os_strdup(v);
    char date[32] = "";
    os_time_relative_date(name, date, sizeof date);
    if (date[0])
        return os_strdup(date);
    return str_var_get_env(name, nullptr);
}

int qexpr_rule_add(void *ctx, int flag, const char *name, int opcode, const char *value, int expand,
             int kind)
{
    auto *h = static_cast<qexpr *>(ctx);
    char *expanded = nullptr;
    if (expand) {
        expanded = str_expand_vars_imp(value, expand_var, h->cat);
        if (!expanded)
            return -1;
        value = expanded;
        // Expansion may lengthen the value past what a rule holds.
        if (strlen(value) > QEXPR_NAME_MAX) {
            os_free(expanded);
            return -3;
        }
    }
    if (h->cat && kind != QEXPR_CMD) {
        bool known = (h->cat->values && str_map_find(h->cat->values, name) >= 0) ||
                     (h->cat->texts && str_map_find(h->cat->texts, name) >= 0);
        if (!known) {
            os_free(expanded);
            return -2;
        }
    }
    qexpr_rule *r = rule_new(flag, name, opcode, value, kind);
    os_free(expanded);
    if (!r)
        return -1;
    return list_push(h->include_level ? &h->stage_inc : &h->stage_main, r);
}

int parse_into_stage(qexpr *h, const char *text, char *msg)
{
    return qexpr_parse(text, qexpr_rule_add, h, msg);
}

int run_include(qexpr *h, const char *value, char *msg);

// Runs the enabled commands of list from index `from` on.
int run_commands(qexpr *h, mem_ptrvec *list, uint32_t from, char *msg)
{
    // The list may grow while an include is parsed into it only at level 1,
    // where no include runs; count is read on every round anyway.
    for (uint32_t i = from; i < list_count(list); i++) {
        const qexpr_rule *r = list_at(list, i);
        if (!r->flag || r->kind != QEXPR_CMD)
            continue;
        if (strcmp(r->name, "rule_mode") == 0) {
            if (strcmp(r->value, "or") == 0) {
                h->stage_mode = QEXPR_MODE_OR;
            } else if (strcmp(r->value, "and") == 0) {
                h->stage_mode = QEXPR_MODE_AND;
            } else {
                qexpr_msg(msg, "rule_mode = %s error, [or and]", r->value);
                return -1;
            }
        } else if (strcmp(r->name, "include") == 0) {
            if (h->include_level != 0) {
                qexpr_msg(msg, "Only one level of include is supported");
                return -1;
            }
            if (run_include(h, r->value, msg) < 0)
                return -1;
        } else {
            qexpr_msg(msg, "unsupprot cmd [%s] error", r->name);
            return -1;
        }
    }
    return 0;
}

int run_include(qexpr *h, const char *value, char *msg)
{
    char *path = str_expand_env(value);
    if (!path) {
        qexpr_msg(msg, "expr malloc failed");
        return -1;
    }
    char *text = os_file_load_str(path);
    if (!text) {
        char etext[256];
        os_strerror(errno, etext, sizeof etext);
        qexpr_msg(msg, "include [%s][%s] error: %s", value, path, etext);
        os_free(path);
        return -1;
    }
    os_free(path);
    h->include_level = 1;
    uint32_t from = list_count(h->stage_inc);
    int r = parse_into_stage(h, text, msg);
    os_free(text);
    if (r == 0)
        r = run_commands(h, h->stage_inc, from, msg);
    h->include_level = 0;
    return r;
}

// Frees the staged lists; the active rules stay.
void stage_drop(qexpr *h)
{
    list_free(h->stage_main);
    list_free(h->stage_inc);
    h->stage_main = h->stage_inc = nullptr;
    h->include_level = 0;
    h->stage_mode = -1;
}

// C escapes for the dumps; quotes and other bytes below the blank become
// three-digit octal escapes, which the decoder never reads past.
int append_escaped(str_buf *b, const char *s)
{
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        int r;
        switch (c) {
        case '\\': r = str_buf_append_str(b, "\\\\"); break;
        case '\n': r = str_buf_append_str(b, "\\n"); break;
        case '\t': r = str_buf_append_str(b, "\\t"); break;
        case '\r': r = str_buf_append_str(b, "\\r"); break;
        default:
            if (c < 0x20 || c == 0x7f || c == '"' || c == '\'')
                r = str_buf_printf(b, "\\%03o", c) < 0 ? -1 : 0;
            else
                r = str_buf_append_chr(b, c);
        }
        if (r < 0)
            return -1;
    }
    return 0;
}

// Values that would not read back unquoted.
bool needs_quotes(const char *v)
{
    return !*v || strpbrk(v, " ;#");
}

int print_list(str_buf *b, const mem_ptrvec *v)
{
    for (uint32_t i = 0; i < list_count(v); i++)
        if (qexpr_rule_print(b, list_at(v, i), '\'') < 0)
            return -1;
    return 0;
}

char *qexpr_dump_imp(qexpr *h, bool with_inc)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", nullptr);
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    Lock lock(h->mutex);
    bool ok = str_buf_printf(b, "# rule_mode=%s\n", h->rule_mode == QEXPR_MODE_AND ? "and" : "or") > 0 &&
              str_buf_append_str(b, "#main----------------------\n") == 0 &&
              print_list(b, h->main_rules) == 0;
    if (ok && with_inc && list_count(h->inc_rules))
        ok = str_buf_append_str(b, "#include-------------------\n") == 0 &&
             print_list(b, h->inc_rules) == 0;
    ok = ok && str_buf_append_str(b, "#end-----------------------\n") == 0;
    if (!ok) {
        str_buf_free(b);
        return nullptr;
    }
    return str_buf_detach(b);
}

bool has_enabled_rule(const mem_ptrvec *v)
{
    for (uint32_t i = 0; i < list_count(v); i++) {
        const qexpr_rule *r = list_at(v, i);
        if (r->flag && r->kind != QEXPR_CMD)
            return true;
    }
    return false;
}

int width_of(uint32_t type)
{
    switch (type) {
    case QVAR_U8: return 1;
    case QVAR_U16: return 2;
    case QVAR_U32: return 4;
    default: return 8;
    }
}

uint64_t cut(uint64_t v, int width)
{
    return width == 8 ? v : v & ((1ull << (width * 8)) - 1);
}

bool word_char(char c)
{
    return isascii((unsigned char)c) && isalnum((unsigned char)c);
}

// The rule text found in a as a whole word.
bool gfind(const char *a, const char *b, bool ci)
{
    size_t n = strlen(b);
    if (!n)
        return false;
    for (const char *p = a; (p = ci ? strcasestr(p, b) : strstr(p, b)); p++)
        if ((p == a || !word_char(p[-1])) && !word_char(p[n]))
            return true;
    return false;
}

bool ends_with(const char *a, const char *b, bool ci)
{
    size_t la = strlen(a), lb = strlen(b);
    return la >= lb && (ci ? strcasecmp(a + la - lb, b) : strcmp(a + la - lb, b)) == 0;
}

// Complete a variable's second form and evaluate one rule on it.
bool qexpr_rule_eval(const qexpr_rule *r, qexpr_var *v, int icase, int trace)
{
    bool is_text = v->type == QVAR_STRING;
    const char *text;
    bool holds;
    if (is_text) {
        text = reinterpret_cast<const char *>((uintptr_t)v->value);
        if (!text)
            text = "";
        v->text_num = strtoull(text, nullptr, 10);
        holds = expr_operate_str(text, r->value, r->opcode, icase, trace);
    } else {
        int width = width_of(v->type);
        uint64_t n = cut(v->value, width);
        snprintf(v->num_text, sizeof v->num_text, "%" PRIu64, n);
        text = v->num_text;
        if (r->opcode <= QOP_NFINDHEX) {
            holds = (qexpr_find_hex(&n, (size_t)width, r->value) >= 0) != (r->opcode == QOP_NFINDHEX);
        } else if (r->opcode < QOP_FIND) {
            uint64_t m = cut(strtoull(r->value, nullptr, 10), width);
            switch (r->opcode) {
            case QOP_EQ: holds = n == m; break;
            case QOP_NE: holds = n != m; break;
            case QOP_LT: holds = n < m; break;
            case QOP_GT: holds = n > m; break;
            case QOP_LE: holds = n <= m; break;
            default: holds = n >= m; break;
            }
        } else {
            holds = expr_operate_str(text, r->value, r->opcode, icase, trace);
        }
    }
    if (trace)
        LOGD("%s%s %s[%s] [%s] = %d\n", r->kind == QEXPR_DROP ? "!" : "", qexpr_opcode_name(r->opcode),
             r->name, text, r->value, holds ? 1 : 0);
    return holds;
}

// The variable of a rule from the catalogue; false when it has none.
bool catalog_var(const qexpr_catalog *cat, const char *name, qexpr_var *v)
{
    if (cat->values)
        if (auto *p = reinterpret_cast<const qexpr_var *>(str_map_get(cat->values, name))) {
            *v = *p;
            return true;
        }
    if (cat->texts)
        if (const char *t = str_map_get(cat->texts, name)) {
            v->type = QVAR_STRING;
            v->value = (uint64_t)(uintptr_t)t;
            return true;
        }
    return false;
}

} // namespace

int expr_operate_str(const char *a, const char *b, int opcode, int icase, int trace)
{
    if (!a || !b)
        return 0;
    if (trace)
        LOGD("%s [%s] [%s]\n", qexpr_opcode_name(opcode), a, b);
    if (opcode <= QOP_NFINDHEX)
        return (qexpr_find_hex(a, strlen(a), b) >= 0) != (opcode == QOP_NFINDHEX);
    int code = icase ? opcode + 2 : opcode;
    int group = (code - 2) / 4, within = (code - 2) % 4;
    bool neg = within & 1, ci = within >= 2, r = false;
    int cmp = ci ? strcasecmp(a, b) : strcmp(a, b);
    switch (group) {
    case 0: r = cmp == 0; break;
    case 1: return neg ? cmp > 0 : cmp < 0;   // "<" and ">"
    case 2: return neg ? cmp >= 0 : cmp <= 0; // "<=" and ">="
    case 3: r = (ci ? strcasestr(a, b) : strstr(a, b)) != nullptr; break;
    case 4: r = gfind(a, b, ci); break;
    case 5: r = (ci ? strncasecmp(a, b, strlen(b)) : strncmp(a, b, strlen(b))) == 0; break;
    case 6: r = ends_with(a, b, ci); break;
    case 7: r = pl_glob_match_list(a, b, ci, 0) == 1; break;
    case 8: r = regmatch_imp(b, a, ci) == 1; break;
    default: return 0;
    }
    return neg ? !r : r;
}

int qexpr_rule_print(str_buf *b, const qexpr_rule *r, char cmd_quote)
{
    const char *prefix = r->flag ? "" : "~ ";
    bool q = needs_quotes(r->value);
    int n;
    if (r->kind == QEXPR_CMD)
        n = str_buf_printf(b, "%s@ %s ", prefix, r->name);
    else
        n = str_buf_printf(b, "%s%s %s %s ", prefix, r->kind == QEXPR_DROP ? "!" : "", r->name,
                           qexpr_opcode_name(r->opcode));
    // The value is stored expanded: one holding '$' is written in single
    // quotes, so that reading the dump back does not expand it again.
    char quote = r->kind == QEXPR_CMD ? cmd_quote : '"';
    if (r->kind != QEXPR_CMD && strchr(r->value, '$')) {
        quote = '\'';
        q = true;
    }
    if (n < 0 || (q && str_buf_append_chr(b, quote) < 0) || append_escaped(b, r->value) < 0 ||
        (q && str_buf_append_chr(b, quote) < 0) || str_buf_append_chr(b, '\n') < 0)
        return -1;
    return 0;
}

qexpr *qexpr_new(qexpr_catalog *cat)
{
    auto *h = static_cast<qexpr *>(os_zalloc(sizeof(qexpr)));
    if (!h)
        return nullptr;
    h->mutex = mutex_malloc();
    if (!h->mutex) {
        os_free(h);
        return nullptr;
    }
    h->cat = cat;
    h->rule_mode = QEXPR_MODE_OR;
    h->stage_mode = -1;
    return h;
}

int qexpr_free(qexpr *h)
{
    if (!h)
        return 0;
    stage_drop(h);
    list_free(h->main_rules);
    list_free(h->inc_rules);
    mutex_free(h->mutex);
    os_free(h);
    return 0;
}

int qexpr_stage_clear(qexpr *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    stage_drop(h);
    return 0;
}

int qexpr_commit(qexpr *h, char *msg)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    h->include_level = 0;
    if (run_commands(h, h->stage_main, 0, msg) < 0) {
        stage_drop(h);
        return -1;
    }
    mem_ptrvec *old_main, *old_inc;
    {
        Lock lock(h->mutex);
        old_main = h->main_rules;
        old_inc = h->inc_rules;
        h->main_rules = h->stage_main;
        h->inc_rules = h->stage_inc;
        if (h->stage_mode >= 0)
            h->rule_mode = h->stage_mode;
    }
    h->stage_main = h->stage_inc = nullptr;
    h->stage_mode = -1;
    list_free(old_main);
    list_free(old_inc);
    return 0;
}

int qexpr_load_str(qexpr *h, const char *text, char *msg)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    PL_CHECK_TXT(text != NULL, "str!=NULL", -1);
    stage_drop(h);
    if (parse_into_stage(h, text, msg) < 0) {
        stage_drop(h);
        return -1;
    }
    return qexpr_commit(h, msg);
}

int qexpr_load_file(qexpr *h, const char *path, char *msg)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    char *text = path ? os_file_cat(path) : nullptr;
    if (!text) {
        qexpr_msg(msg, "file open failed");
        return -1;
    }
    int r = qexpr_check(text, msg);
    if (r == 0)
        r = qexpr_load_str(h, text, msg);
    os_free(text);
    return r;
}

int qexpr_add_rules(qexpr *h, int flag, const char *name, const char *op, const char *value, int kind)
{
    PL_CHECK_TXT(h != NULL && name != NULL && value != NULL, "h!=NULL", -1);
    int opcode = 0;
    if (kind != QEXPR_CMD) {
        opcode = qexpr_opcode_get(op);
        if (opcode < 0) {
            LOGE("opcode=[%s] Unsupported", op ? op : "");
            return -1;
        }
    }
    return qexpr_rule_add(h, flag, name, opcode, value, kind != QEXPR_CMD, kind) < 0 ? -1 : 0;
}

int qexpr_filter_drop(qexpr *h, qexpr_var_fn cb, void *ctx)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", 0);
    const qexpr_catalog *cat = h->cat;
    int icase = cat ? cat->icase : 1;
    int trace = cat ? cat->trace : 0;
    Lock lock(h->mutex);
    int mode = h->rule_mode;
    int counted = 0, vote = 0;
    for (const mem_ptrvec *list : {h->main_rules, h->inc_rules}) {
        for (uint32_t i = 0; i < list_count(list); i++) {
            const qexpr_rule *r = list_at(list, i);
            if (!r->flag || r->kind == QEXPR_CMD)
                continue;
            qexpr_var v{};
            if (cb) {
                if (cb(r->name, &v, ctx) < 0) {
                    LOGE("var_proc get_arg1 [%s] failed\n", r->name);
                    continue;
                }
            } else if (!cat) {
                break;
            } else if (!catalog_var(cat, r->name, &v)) {
                continue;
            }
            counted++;
            bool holds = qexpr_rule_eval(r, &v, icase, trace);
            if (r->kind == QEXPR_KEEP) {
                vote = holds ? 0 : 1;
                if (mode == QEXPR_MODE_OR ? holds : !holds)
                    return vote;
            } else {
                vote = holds ? 1 : 0;
                if (mode == QEXPR_MODE_OR ? holds : !holds)
                    return vote;
            }
        }
    }
    if (!counted)
        return mode == QEXPR_MODE_OR ? 1 : 0;
    return vote;
}

int qexpr_set_rule_mode(qexpr *h, int mode)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", -1);
    Lock lock(h->mutex);
    h->rule_mode = mode == QEXPR_MODE_AND ? QEXPR_MODE_AND : QEXPR_MODE_OR;
    return 0;
}

int qexpr_has_rules(qexpr *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", 0);
    Lock lock(h->mutex);
    return has_enabled_rule(h->main_rules) || has_enabled_rule(h->inc_rules);
}

int qexpr_main_count(qexpr *h)
{
    PL_CHECK_TXT(h != NULL, "h!=NULL", 0);
    Lock lock(h->mutex);
    return (int)list_count(h->main_rules);
}

int qexpr_copy_rules(qexpr *h, qexpr *other)
{
    PL_CHECK_TXT(h != NULL && other != NULL, "h!=NULL", -1);
    if (h == other)
        return 0;
    mem_ptrvec *m = nullptr, *inc = nullptr;
    int mode;
    {
        Lock lock(other->mutex);
        mode = other->rule_mode;
        if (!list_copy(other->main_rules, &m) || !list_copy(other->inc_rules, &inc)) {
            list_free(m);
            return -1;
        }
    }
    {
        Lock lock(h->mutex);
        std::swap(h->main_rules, m);
        std::swap(h->inc_rules, inc);
        h->rule_mode = mode;
    }
    list_free(m);
    list_free(inc);
    return 0;
}

int qexpr_foreach(qexpr *h, qexpr_foreach_fn fn, void *ctx)
{
    PL_CHECK_TXT(h != NULL && fn != NULL, "h!=NULL", -1);
    Lock lock(h->mutex);
    for (uint32_t i = 0; i < list_count(h->main_rules); i++) {
        const qexpr_rule *r = list_at(h->main_rules, i);
        bool cmd = r->kind == QEXPR_CMD;
        fn(r->flag, cmd, r->name, cmd ? 0 : r->opcode, r->value, cmd ? 0 : r->kind, ctx);
    }
    return 0;
}

char *qexpr_dump_main_rules(qexpr *h)
{
    return qexpr_dump_imp(h, false);
}

char *qexpr_dump_rules_str(qexpr *h)
{
    return qexpr_dump_imp(h, true);
}

uint64_t qexpr_rules_crc64(qexpr *h)
{
    char *text = qexpr_dump_rules_str(h);
    if (!text)
        return 0;
    uint64_t crc = hash_crc64(text, strlen(text), 0);
    os_free(text);
    return crc;
}
