// Directory changes computed on a caller's own current-directory text; the
// process's working directory is never changed, so each caller keeps its own.
#include <errno.h>
#include <string.h>

#include "libpal/comm/err_info.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_stat.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_chdir"

char *os_chdir_resolve(const char *base, const char *arg, char *out, size_t size)
{
    PL_CHECK(base != NULL && arg != NULL && out != NULL && size > 0, out);
    char b[PL_MAX_PATH];
    char a[PL_MAX_PATH];
    path_portable_buf(base, b, sizeof b);
    path_portable_buf(arg, a, sizeof a);
    if (strcmp(a, ".") == 0) {
        str_safecopy(out, size, b);
    } else if (strcmp(a, "..") == 0) {
        if (strcmp(b, "/") != 0) {
            path_dirname_sep(b);
            path_del_sep_tail(b);
        }
        str_safecopy(out, size, b[0] ? b : "/");
    } else if (!pl_glob_match_list_icase(a, "/*")) {
        path_build2(out, size, b, a);
    } else {
        str_safecopy(out, size, a);
    }
    return out;
}

int os_chdir_mt(char *cwd, size_t size, const char *arg)
{
    PL_CHECK(cwd != NULL && arg != NULL, -1);
    char r[PL_MAX_PATH];
    os_chdir_resolve(cwd, arg, r, sizeof r);
    if (strcmp(r, "/") != 0) {
        const int d = os_is_dir(r);
        if (d != 1) {
            if (d == 0)
                os_errno_set_verr(VERR_NOT_A_DIRECTORY);
            LOGE("dir [%s] is_failed", r);
            return -1;
        }
    }
    return str_safecopy(cwd, PL_MAX_PATH, r) == 0 ? 0 : -1;
}
