#include "libsh/unsetenv.h"

#include <string.h>

#include "libpal/env/os_mem.h"
#include "liblog/liblog.h"

#define LOG_TAG "mish"
#define LOG_SRC "src/lib/libsh/unsetenv"

namespace {

char **g_envv;
int g_envc;

bool is_entry_of(const char *entry, const char *name, size_t len)
{
    return strncmp(entry, name, len) == 0 && entry[len] == '=';
}

char *entry_new(const char *name, const char *value)
{
    char *e = nullptr;
    if (os_asprintf(&e, "%s=%s", name, value ? value : "") < 0)
        return nullptr;
    return e;
}

} // namespace

int init_envv(char **env)
{
    envv_free();
    int n = 0;
    while (env && env[n])
        n++;
    g_envv = static_cast<char **>(os_zalloc((size_t)(n + 1) * sizeof(char *)));
    if (!g_envv)
        return 0;
    for (int i = 0; i < n; i++) {
        char *e = os_strdup(env[i]);
        if (!e) {
            LOGE("strdup error\n");
            break;
        }
        g_envv[g_envc++] = e;
    }
    return g_envc;
}

int envv_find(const char *name)
{
    if (!name)
        return g_envc;
    const size_t len = strlen(name);
    for (int i = 0; i < g_envc; i++)
        if (is_entry_of(g_envv[i], name, len))
            return i;
    return g_envc;
}

const char *envv_get(const char *name)
{
    const int i = envv_find(name);
    if (i >= g_envc)
        return nullptr;
    return strchr(g_envv[i], '=') + 1;
}

char **envv_grow(int n)
{
    if (n < 0)
        return nullptr;
    auto **a = static_cast<char **>(os_zalloc((size_t)(n + 1) * sizeof(char *)));
    if (!a)
        return nullptr;
    const int keep = n < g_envc ? n : g_envc;
    for (int i = 0; i < keep; i++)
        a[i] = g_envv[i];
    for (int i = keep; i < g_envc; i++)
        os_free(g_envv[i]);
    os_free(g_envv);
    g_envv = a;
    g_envc = keep;
    return a;
}

int envv_set(const char *name, const char *value)
{
    if (!name || !*name)
        return -1;
    char *e = entry_new(name, value);
    if (!e)
        return -1;
    const int i = envv_find(name);
    if (i < g_envc) {
        os_free(g_envv[i]);
        g_envv[i] = e;
        return 0;
    }
    if (!envv_grow(g_envc + 1)) {
        os_free(e);
        return -1;
    }
    g_envv[g_envc++] = e;
    return 0;
}

int envv_assign(const char *text)
{
    if (!text)
        return -1;
    const char *eq = strchr(text, '=');
    if (!eq)
        return -1;
    const size_t nlen = (size_t)(eq - text);
    const char *value = eq + 1;
    const size_t vlen = strlen(value);
    if (nlen < 1 || nlen > ENVV_PART_MAX || vlen < 1 || vlen > ENVV_PART_MAX)
        return -1;
    if (memchr(text, ' ', nlen) || memchr(text, '\t', nlen) || strchr(value, '='))
        return -1;
    char name[ENVV_PART_MAX + 1];
    memcpy(name, text, nlen);
    name[nlen] = '\0';
    return envv_set(name, value) == 0 ? 0 : -2;
}

int envv_unset(const char *name)
{
    const int i = envv_find(name);
    if (i >= g_envc)
        return -1;
    os_free(g_envv[i]);
    memmove(&g_envv[i], &g_envv[i + 1], (size_t)(g_envc - i) * sizeof(char *));
    g_envc--;
    return 0;
}

int envv_count(void)
{
    return g_envc;
}

char **envv_list(void)
{
    return g_envv;
}

void envv_free(void)
{
    for (int i = 0; i < g_envc; i++)
        os_free(g_envv[i]);
    os_free(g_envv);
    g_envv = nullptr;
    g_envc = 0;
}
