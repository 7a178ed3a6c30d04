#include "libpal/basic/code_table.h"

#include <string.h>

#include <algorithm>

#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/basic/code_table"

static char g_miss_text[32];

void code_table_sort(code_table_t *table, size_t count)
{
    if (!table || count < 2)
        return;
    std::stable_sort(table, table + count,
                     [](const code_table_t &a, const code_table_t &b) { return a.code < b.code; });
}

// Index of the code's row by the direct hit or a scan in order; -1 when none.
static long code_table_find(int code, const code_table_t *table, size_t count)
{
    if (!table)
        return -1;
    if (code >= 0 && (size_t)code < count && table[code].code == code)
        return code;
    for (size_t i = 0; i < count; i++)
        if (table[i].code == code)
            return (long)i;
    return -1;
}

const char *code_table_name(int code, const code_table_t *table, size_t count, int sorted)
{
    if (table) {
        if (code >= 0 && (size_t)code < count && table[code].code == code)
            return table[code].value;
        if (sorted) {
            const code_table_t *end = table + count;
            const code_table_t *it = std::lower_bound(
                table, end, code, [](const code_table_t &row, int c) { return row.code < c; });
            if (it != end && it->code == code)
                return it->value;
        } else {
            long i = code_table_find(code, table, count);
            if (i >= 0)
                return table[i].value;
        }
    }
    str_sprintf_s(g_miss_text, sizeof g_miss_text, "unkown(%d)", code);
    return g_miss_text;
}

const char *code_to_str(int code, const code_table_t *table, size_t count)
{
    return code_table_name(code, table, count, 0);
}

const char *code_to_str_sorted(int code, const code_table_t *table, size_t count)
{
    return code_table_name(code, table, count, 1);
}

int code_table_set(int code, code_table_t *table, size_t count, const char *value)
{
    long i = code_table_find(code, table, count);
    if (i < 0)
        return -1;
    table[i].value = value;
    return 0;
}

int str_to_code(const char *text, const code_table_t *table, size_t count)
{
    if (!text || !table)
        return -1;
    for (size_t i = 0; i < count; i++)
        if (table[i].value && strcmp(table[i].value, text) == 0)
            return table[i].code;
    return -1;
}

int code_by_name_ptr(const void *value, const code_table_t *table, size_t count)
{
    if (!table)
        return -1;
    for (size_t i = 0; i < count; i++)
        if ((const void *)table[i].value == value)
            return table[i].code;
    return -1;
}
