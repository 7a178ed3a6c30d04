#include "libpal/string/path.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/hash/pl_random.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/string/path"

static bool is_sep(char c)
{
    return c == '/' || c == '\\';
}

static bool has_drive(const char *p)
{
    return isalpha((unsigned char)p[0]) && p[1] == ':';
}

// Collapses runs of `sep` into one, in place.
static void collapse(char *path, char sep)
{
    size_t j = 0;
    for (size_t i = 0; path[i]; i++) {
        if (path[i] == sep && j > 0 && path[j - 1] == sep)
            continue;
        path[j++] = path[i];
    }
    path[j] = '\0';
}

static void replace_chr(char *path, char from, char to)
{
    for (char *p = path; *p; p++) {
        if (*p == from)
            *p = to;
    }
}

char *path_fix(char *path)
{
    if (!path)
        return path;
    replace_chr(path, '\\', '/');
    if (path[0] == '/' && path[strspn(path, "/")] == '\0') {
        path[1] = '\0';
        return path;
    }
    if (strncmp(path, "file://", 7) == 0)
        memmove(path, path + 7, strlen(path + 7) + 1);
    collapse(path, '/');
    return path;
}

char *path_fix_buf(const char *src, char *dst, size_t size)
{
    if (str_safecopy(dst, size, src) != 0)
        return dst;
    return path_fix(dst);
}

char *path_set_sep(char *path, char sep)
{
    if (!path)
        return path;
    replace_chr(path, sep == '/' ? '\\' : '/', sep);
    collapse(path, sep);
    return path;
}

char *path_fix_sep(char *path)
{
    return path_set_sep(path, '/');
}

wchar_t *path_wfix_sep_win(wchar_t *path)
{
    if (!path)
        return path;
    size_t j = 0;
    for (size_t i = 0; path[i]; i++) {
        wchar_t c = path[i] == L'/' ? L'\\' : path[i];
        if (c == L'\\' && j > 0 && path[j - 1] == L'\\')
            continue;
        path[j++] = c;
    }
    path[j] = L'\0';
    return path;
}

// The portable form within a buffer of `size` bytes.
static char *portable(char *path, size_t size)
{
    replace_chr(path, '\\', '/');
    collapse(path, '/');
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/')
        path[--len] = '\0';
    if (path[0] == '/' && path[1] && path[2] == ':') {
        path[2] = '_';
    } else if (path[0] && path[1] == ':') {
        if (len + 2 > size) {
            LOGE("path=[%s] error: too long!!\n", path);
            pl_dump_stack();
            path[0] = '\0';
            return path;
        }
        memmove(path + 1, path, len + 1);
        path[0] = '/';
        path[2] = '_';
    }
    return path;
}

char *path_portable(char *path)
{
    if (!path)
        return path;
    return portable(path, PL_MAX_PATH);
}

char *path_portable_buf(const char *src, char *dst, size_t size)
{
    if (str_safecopy(dst, size, src) != 0)
        return dst;
    return portable(dst, size);
}

char *path_drive_to_dir(char *path, size_t size)
{
    PL_CHECK(path != NULL && size > 0, path);
    size_t len = strlen(path);
    if (len + 2 > size) {
        LOGE("path=[%s] error: too long!!\n", path);
        pl_dump_stack();
        path[0] = '\0';
        return path;
    }
    if (len >= 2)
        path[1] = '_';
    memmove(path + 1, path, len + 1);
    path[0] = '/';
    return path;
}

int path_is_special_root(const char *path)
{
    if (!path)
        return 0;
    static const char *const roots[] = {"\\\\.\\", "\\\\?\\", "\\\\\\", "\\\\", "\\"};
    for (const char *root : roots) {
        size_t i = 0;
        for (; root[i]; i++) {
            char c = path[i] == '/' ? '\\' : path[i];
            if (c != root[i])
                break;
        }
        if (!root[i] && !path[i])
            return 1;
    }
    return 0;
}

int path_is_absolute(const char *path)
{
    PL_CHECK(path, 0);
    if (is_sep(path[0]) || has_drive(path))
        return 1;
    return strstr(path, "://") || strstr(path, ":\\") ? 1 : 0;
}

int path_is_name(const char *path)
{
    return path && !strpbrk(path, "/\\") ? 1 : 0;
}

int path_has_sep_head(const char *path)
{
    return path && is_sep(path[0]) ? 1 : 0;
}

int path_has_sep_tail(const char *path)
{
    if (!path || !path[0])
        return 0;
    return is_sep(path[strlen(path) - 1]) ? 1 : 0;
}

int path_sep_count(const char *path)
{
    int n = 0;
    for (const char *p = path; p && *p; p++)
        n += is_sep(*p);
    return n;
}

// Heap copies so that paths of any length compare correctly.
static int compare_fixed(const char *a, const char *b, bool dirs)
{
    if (!a || !b)
        return 0;
    char *ca = os_strdup(a);
    char *cb = os_strdup(b);
    int eq = 0;
    if (ca && cb) {
        path_fix(ca);
        path_fix(cb);
        if (dirs) {
            path_dirname_sep(ca);
            path_dirname_sep(cb);
        }
        eq = strcmp(ca, cb) == 0;
    }
    os_free(ca);
    os_free(cb);
    return eq;
}

int path_equal(const char *a, const char *b)
{
    return compare_fixed(a, b, false);
}

int path_same_dir(const char *a, const char *b)
{
    return compare_fixed(a, b, true);
}

static char *last_sep(const char *path)
{
    const char *s = nullptr;
    for (const char *p = path; *p; p++) {
        if (is_sep(*p))
            s = p;
    }
    return (char *)s;
}

char *path_basename(const char *path)
{
    if (!path)
        return nullptr;
    char *s = last_sep(path);
    return s ? s + 1 : (char *)path;
}

char *path_dirname(char *path)
{
    if (!path)
        return path;
    char *s = last_sep(path);
    if (s)
        *s = '\0';
    return path;
}

char *path_dirname_sep(char *path)
{
    if (!path)
        return path;
    char *s = last_sep(path);
    if (s)
        s[1] = '\0';
    else
        path[0] = '\0';
    return path;
}

char *path_dirname_static(const char *path)
{
    static char buf[PL_MAX_PATH];
    if (str_safecopy(buf, sizeof buf, path ? path : "") != 0)
        return buf;
    return path_dirname_sep(buf);
}

char *path_del_ext(char *path)
{
    if (!path)
        return path;
    char *name = path_basename(path);
    char *dot = strrchr(name, '.');
    if (dot)
        *dot = '\0';
    return path;
}

char *path_del_sep_tail(char *path)
{
    if (!path)
        return path;
    size_t len = strlen(path);
    if (len > 1 && is_sep(path[len - 1]))
        path[len - 1] = '\0';
    return path;
}

char *path_add_sep_not_exist_tail(char *path, size_t size)
{
    PL_CHECK_FATAL_TXT(path != NULL, "path!=NULL");
    size_t len = strlen(path);
    PL_CHECK_FATAL_TXT(len + 2 <= size, "len+2<=PL_MAX_PATH");
    if (len == 0 || !is_sep(path[len - 1])) {
        path[len] = '/';
        path[len + 1] = '\0';
    }
    return path;
}

char *path_build2(char *out, size_t size, const char *dir, const char *name)
{
    PL_CHECK_FATAL_TXT(out != NULL, "opath!=NULL");
    PL_CHECK_FATAL_TXT(dir != NULL, "path!=NULL");
    PL_CHECK_FATAL_TXT(name != NULL, "file!=NULL");
    // A directory that did not fit leaves out empty; joining the name to the
    // emptied buffer would make a different, rooted path.
    if (str_safecopy(out, size, dir) != 0)
        return out;
    return path_join2(out, size, name);
}

char *path_build(char *out, const char *dir, const char *name)
{
    return path_build2(out, PL_MAX_PATH, dir, name);
}

char *path_join2(char *dir, size_t size, const char *name)
{
    PL_CHECK(dir != NULL && name != NULL && size > 0, dir);
    if (!path_has_sep_tail(dir) && str_safecat(dir, size, "/") != 0)
        return dir;
    if (is_sep(name[0]))
        name++;
    if (str_safecat(dir, size, name) != 0)
        dir[0] = '\0';
    return dir;
}

char *path_join(char *dir, const char *name)
{
    return path_join2(dir, PL_MAX_PATH, name);
}

char *path_build_unescape_name(char *out, const char *dir, const char *ename)
{
    PL_CHECK(out != NULL && dir != NULL && ename != NULL, out);
    out[0] = '\0';
    // The decoded name is never longer than its escaped form.
    size_t elen = strlen(ename);
    char *name = (char *)os_malloc(elen + 1);
    if (!name)
        return out;
    size_t dlen = 1;
    size_t len = strlen(dir);
    size_t with_sep = len + (len > 0 && is_sep(dir[len - 1]) ? 0 : 1);
    if (str_unescape_cstr_buf(ename, name, elen + 1, &dlen) != 0 || with_sep + (dlen - 1) + 2 > PL_MAX_PATH) {
        LOGE("path=[%s] escape_name=[%s] error: too long!!", dir, ename);
        pl_dump_stack();
        os_free(name);
        return out;
    }
    memcpy(out, dir, len);
    if (with_sep > len)
        out[len] = '/';
    // The name may hold NUL bytes: it is copied by its decoded count.
    memcpy(out + with_sep, name, dlen - 1);
    out[with_sep + dlen - 1] = '\0';
    os_free(name);
    return out;
}

char *path_absolute(const char *path, const char *base, char *out)
{
    PL_CHECK(path != NULL && out != NULL, out);
    out[0] = '\0';
    char src[PL_MAX_PATH];
    if (path_is_absolute(path)) {
        if (str_safecopy(src, sizeof src, path) != 0)
            return out;
    } else {
        char cwd[PL_MAX_PATH];
        if (!base) {
            if (!getcwd(cwd, sizeof cwd)) {
                LOGE("getcwd failed\n");
                return out;
            }
            base = cwd;
        }
        path_build(src, base, path);
        if (!src[0])
            return out;
    }
    path_fix(src);

    size_t o = 0;       // write position in out
    const char *p = src; // read position
    if (has_drive(p)) {
        out[o++] = p[0];
        out[o++] = p[1];
        p += 2;
    }
    const size_t head = o;
    bool rooted = false;
    if (*p == '/') {
        out[o++] = '/';
        p++;
        rooted = true;
    }

    // Start positions of the components written so far; a normalised path in
    // PL_MAX_PATH bytes has fewer components than that.
    static constexpr size_t max_parts = PL_MAX_PATH;
    size_t *starts = (size_t *)os_malloc(max_parts * sizeof(size_t));
    if (!starts) {
        out[0] = '\0';
        return out;
    }
    size_t depth = 0;
    bool too_long = false;
    while (*p) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        size_t n = strcspn(p, "/");
        bool slash = p[n] == '/';
        if (n == 1 && p[0] == '.') {
            // dropped
        } else if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (depth > 0) {
                o = starts[--depth];
            } else if (!rooted) {
                if (o + 3 >= PL_MAX_PATH) {
                    too_long = true;
                    break;
                }
                memcpy(out + o, "../", 3);
                o += 3;
            }
        } else {
            if (depth == max_parts)
                break;
            if (o + n + (slash ? 1 : 0) >= PL_MAX_PATH) {
                too_long = true;
                break;
            }
            starts[depth++] = o;
            memcpy(out + o, p, n);
            o += n;
            if (slash)
                out[o++] = '/';
        }
        p += n;
    }
    os_free(starts);
    if (too_long) {
        LOGE("path=[%s] error: too long!!\n", src);
        pl_dump_stack();
        out[0] = '\0';
        return out;
    }
    if (o == head) {
        out[0] = '.';
        out[1] = '/';
        o = 2;
    }
    out[o] = '\0';
    return out;
}

char *path_realpath(const char *path, char *out)
{
    PL_CHECK(path != NULL && out != NULL, nullptr);
    static_assert(PATH_MAX <= PL_MAX_PATH, "realpath writes up to PATH_MAX bytes");
    return realpath(path, out);
}

char *path_tmp_name(const char *path, char *out)
{
    (void)path;
    PL_CHECK(out != NULL, out);
    return guid_new_str(out, PL_MAX_PATH);
}

char *path_dquote_if(char *path)
{
    PL_CHECK(path != NULL, path);
    char quoted[PL_MAX_PATH];
    // A quoted form that does not fit leaves the path as it was.
    if (str_dquote_if(path, quoted, sizeof quoted) == 0)
        str_safecopy(path, PL_MAX_PATH, quoted);
    return path;
}

char *path_dquote_buf(const char *path, char *out)
{
    PL_CHECK(out != NULL, out);
    str_dquote_if(path, out, PL_MAX_PATH);
    return out;
}
