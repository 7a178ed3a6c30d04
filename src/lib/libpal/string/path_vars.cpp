// Variable expansion of ${name}, $name and %name% through getter functions.
//
// Plain runs and names are taken as ranges of the input text, so a run or a
// name of any length is handled without a fixed working buffer; a name is
// copied (to the stack, or to the heap when long) only for the getter call.
#include <stdlib.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/path.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/path_vars"

char *str_var_get_env(const char *name, void *arg)
{
    (void)arg;
    const char *v = name ? getenv(name) : nullptr;
    return v ? os_strdup(v) : nullptr;
}

char *str_var_get_wildcard(const char *name, void *arg)
{
    (void)name;
    (void)arg;
    return os_strdup("?*");
}

int str_var_get(str_buf *out, const char *text, const char *name, str_var_get_fn get, void *arg)
{
    char *v = get(name, arg);
    if (v) {
        int rc = str_buf_append_str(out, v);
        os_free(v);
        return rc;
    }
    LOGE("[%s] var=[%s] get_failed", text, name);
    if (str_buf_append_str(out, "${") || str_buf_append_str(out, name) || str_buf_append_str(out, "}"))
        return -1;
    return 0;
}

namespace {

// The output of one expansion: appends that fail for memory are remembered
// and make the whole result NULL.
struct expansion {
    str_buf *out;
    const char *text;
    str_var_get_fn get;
    void *arg;
    bool failed;

    void put(const char *s, size_t n)
    {
        if (str_buf_append(out, s, n) != 0)
            failed = true;
    }
    void put(const char *s) { put(s, strlen(s)); }

    // Calls `fn` with the name text[start, start + n) as a C string.
    template <typename F> void with_name(size_t start, size_t n, F fn)
    {
        char local[PL_MAX_PATH];
        char *name = local;
        if (n >= sizeof local) {
            name = (char *)os_malloc(n + 1);
            if (!name) {
                failed = true;
                return;
            }
        }
        memcpy(name, text + start, n);
        name[n] = '\0';
        fn(name);
        if (name != local)
            os_free(name);
    }

    void lookup(size_t start, size_t n)
    {
        with_name(start, n, [this](const char *name) {
            if (str_var_get(out, text, name, get, arg) < 0)
                failed = true;
        });
    }

    char *finish()
    {
        if (failed) {
            str_buf_free(out);
            return nullptr;
        }
        return str_buf_detach_or_empty(out);
    }
};

bool ends_bare_name(char c)
{
    return c == '\\' || c == '-' || c == '/' || c == ':' || c == '=';
}

} // namespace

char *str_expand_vars_imp(const char *text, str_var_get_fn get, void *arg)
{
    PL_CHECK(text != NULL && get != NULL, nullptr);
    str_buf *out = str_buf_new();
    if (!out)
        return nullptr;
    expansion e{out, text, get, arg, false};
    enum { TEXT, DOLLAR, BRACE } state = TEXT;
    size_t start = 0; // start of the plain run (TEXT) or of the name
    size_t i = 0;
    for (; text[i]; i++) {
        char c = text[i];
        switch (state) {
        case TEXT:
            if (c == '$') {
                e.put(text + start, i - start);
                state = DOLLAR;
                start = i + 1;
            }
            break;
        case DOLLAR:
            if (c == '{') {
                // A bare name already collected is looked up before the
                // braced one begins.
                if (i > start)
                    e.lookup(start, i - start);
                state = BRACE;
                start = i + 1;
            } else if (c == '$') {
                if (i > start)
                    e.lookup(start, i - start);
                start = i + 1;
            } else if (ends_bare_name(c)) {
                if (i > start)
                    e.lookup(start, i - start);
                state = TEXT;
                start = i; // the character itself opens the next run
            }
            break;
        case BRACE:
            if (c == '}') {
                if (i > start)
                    e.lookup(start, i - start);
                state = TEXT;
                start = i + 1;
            }
            break;
        }
    }
    switch (state) {
    case TEXT:
        e.put(text + start, i - start);
        break;
    case DOLLAR:
        if (i > start)
            e.lookup(start, i - start);
        break;
    case BRACE:
        LOGE("[%s] syntax error", text);
        e.put("${");
        e.put(text + start, i - start);
        break;
    }
    return e.finish();
}

char *str_expand_pct_vars(const char *text, str_var_get_fn get, void *arg)
{
    PL_CHECK(text != NULL && get != NULL, nullptr);
    str_buf *out = str_buf_new();
    if (!out)
        return nullptr;
    expansion e{out, text, get, arg, false};
    bool inside = false;
    size_t start = 0;
    size_t i = 0;
    for (; text[i]; i++) {
        if (text[i] != '%')
            continue;
        if (!inside) {
            e.put(text + start, i - start);
        } else if (i > start) {
            e.with_name(start, i - start, [&e](const char *name) {
                char *v = e.get(name, e.arg);
                if (v) {
                    e.put(v);
                    os_free(v);
                } else {
                    e.put("%");
                    e.put(name);
                    e.put("%");
                }
            });
        }
        inside = !inside;
        start = i + 1;
    }
    if (inside)
        e.put("%");
    e.put(text + start, i - start);
    return e.finish();
}

static char *to_buf(char *s, char *out, size_t size)
{
    PL_CHECK(out != NULL && size > 0, out);
    out[0] = '\0';
    if (s) {
        str_safecopy(out, size, s);
        os_free(s);
    }
    return out;
}

char *str_expand_env(const char *text)
{
    return str_expand_vars_imp(text, str_var_get_env, nullptr);
}

char *str_expand_env_buf(const char *text, char *out, size_t size)
{
    return to_buf(str_expand_env(text), out, size);
}

char *str_vars_to_wildcard(const char *text)
{
    return str_expand_vars_imp(text, str_var_get_wildcard, nullptr);
}

char *str_vars_to_wildcard_buf(const char *text, char *out, size_t size)
{
    return to_buf(str_vars_to_wildcard(text), out, size);
}

char *str_expand_env_pct(const char *text)
{
    return str_expand_pct_vars(text, str_var_get_env, nullptr);
}

char *str_expand_env_pct_buf(const char *text, char *out, size_t size)
{
    return to_buf(str_expand_env_pct(text), out, size);
}
