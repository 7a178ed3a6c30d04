#include "libpal/os/os_opt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_opt"

static bool ascii_case_equal(const char *a, const char *b)
{
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (; *a && *b; a++, b++)
        if (fold(*a) != fold(*b))
            return false;
    return *a == *b;
}

static os_opt_item *find_row(os_opt_item *table, const char *key)
{
    for (os_opt_item *row = table; row->key; row++)
        if (ascii_case_equal(row->key, key))
            return row;
    return NULL;
}

static void store(os_opt_item *row, const char *value)
{
    if (row->type == OS_OPT_TYPE_INT)
        *static_cast<int *>(row->target) = str_atoi(value);
    else
        *static_cast<char **>(row->target) = os_strdup(value);
}

int os_opt_kv_get(os_opt_item *table, const char *text)
{
    PL_CHECK(table != NULL && text != NULL, -1);
    if (strcmp(text, "list") == 0) {
        printf("support the following key settings\n");
        for (os_opt_item *row = table; row->key; row++)
            printf("%s\n", row->key);
        fflush(stdout);
        exit(0);
    }

    char key[256];
    char val[256];
    if (str_split_kv(text, "=", key, sizeof key, val, sizeof val) != 0 || key[0] == '\0' ||
        val[0] == '\0') {
        LOGE("%s syntax error Example: k=v\n", text);
        return -1;
    }
    os_opt_item *row = find_row(table, key);
    if (!row) {
        LOGE("unsupported key [%s]\n", key);
        return -1;
    }
    os_free(row->value);
    row->value = safe_strdup(val);
    return 0;
}

void os_opt_apply(os_opt_item *table)
{
    PL_CHECK(table != NULL, );
    for (os_opt_item *row = table; row->key; row++)
        if (row->value)
            store(row, row->value);
}

void os_opt_free_vals(os_opt_item *table)
{
    PL_CHECK(table != NULL, );
    for (os_opt_item *row = table; row->key; row++) {
        os_free(row->value);
        row->value = NULL;
    }
}

int os_opt_kv_set2(os_opt_item *table, const char *key, const char *value)
{
    PL_CHECK(table != NULL && key != NULL && value != NULL, -1);
    os_opt_item *row = find_row(table, key);
    if (!row) {
        LOGD("unsupported key=[%s] val=[%s]\n", key, value);
        return -1;
    }
    store(row, value);
    return 0;
}
