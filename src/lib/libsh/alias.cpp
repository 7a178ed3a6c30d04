#include "libsh/alias.h"

#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/string/str_escape.h"
#include "libsh/libsh.h"
#include "liblog/liblog.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/alias"

namespace {

alias_node **g_alias;

struct default_alias {
    const char *name;
    const char *value;
};

constexpr default_alias k_defaults[] = {
    {"a", "alias"},       {"c", "call"},        {"e", "exit"},        {"s", "show"},
    {"q", "quit"},        {"sc", "show config"}, {"sd", "show dvar"}, {"si", "show info"},
    {"sl", "show llog"},  {"sm", "show memory"},
};

void node_free(alias_node *n)
{
    os_free(n->name);
    os_free(n->value);
    os_free(n);
}

} // namespace

uint32_t alias_hash(const char *name)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    uint32_t h = (uint32_t)p[0] << 4;
    for (; *p; p++)
        h += *p;
    return h % ALIAS_BUCKETS;
}

int alias_init(void)
{
    if (!g_alias) {
        g_alias = static_cast<alias_node **>(os_zalloc(ALIAS_BUCKETS * sizeof(alias_node *)));
        if (!g_alias) {
            LOGC("malloc failed\n");
            return -1;
        }
    }
    for (const default_alias &d : k_defaults)
        alias_set(d.name, d.value);
    return 0;
}

alias_node **alias_find(const char *name)
{
    if (!g_alias || !name)
        return nullptr;
    alias_node **link = &g_alias[alias_hash(name)];
    while (*link && strcmp((*link)->name, name) != 0)
        link = &(*link)->next;
    return link;
}

const char *alias_get(const char *name)
{
    alias_node **link = alias_find(name);
    return link && *link ? (*link)->value : nullptr;
}

int alias_set(const char *name, const char *value)
{
    alias_node **link = alias_find(name);
    if (!link || !value)
        return -1;
    char *v = os_strdup(value);
    if (!v)
        return -1;
    if (*link) {
        os_free((*link)->value);
        (*link)->value = v;
        return 0;
    }
    auto *n = static_cast<alias_node *>(os_zalloc(sizeof(alias_node)));
    char *nm = n ? os_strdup(name) : nullptr;
    if (!nm) {
        os_free(n);
        os_free(v);
        return -1;
    }
    n->name = nm;
    n->value = v;
    *link = n;
    return 0;
}

int alias_del(const char *name)
{
    alias_node **link = alias_find(name);
    if (!link || !*link)
        return -1;
    alias_node *n = *link;
    *link = n->next;
    node_free(n);
    return 0;
}

void alias_print(libsh_ctx *ctx, const alias_node *node)
{
    // A value too long for the quoted form is shown as it is.
    char quoted[LIBSH_CMD_SIZE + 8];
    const char *v = str_squote_if_shell(node->value, quoted, sizeof quoted) == 0 ? quoted : node->value;
    ctx->printf(ctx->conn, "%s=%s\n", node->name, v);
}

void alias_print_all(libsh_ctx *ctx)
{
    if (!g_alias)
        return;
    for (int i = 0; i < ALIAS_BUCKETS; i++)
        for (const alias_node *n = g_alias[i]; n; n = n->next)
            alias_print(ctx, n);
}

void alias_free_all(void)
{
    if (!g_alias)
        return;
    for (int i = 0; i < ALIAS_BUCKETS; i++) {
        while (alias_node *n = g_alias[i]) {
            g_alias[i] = n->next;
            node_free(n);
        }
    }
}

void alias_exit(void)
{
    alias_free_all();
    os_free(g_alias);
    g_alias = nullptr;
}
