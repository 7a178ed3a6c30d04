// Path operations that travel as control calls with TAB-separated text
// arguments: file control (command 20) for changes, session control
// (command 8) for those with an answer.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_number.h"
#include "liblog/liblog.h"
#include "libzvsd/sd_comm.h"
#include "libzvsd/sd_policy.h"

#define LOG_TAG "sdcli"
#define LOG_SRC "src/lib/libzvsd/sd_path"

#define ARG_SIZE 8192
// Attribute answers: the largest value or name list a server can hold. It
// is asked for whatever the caller's size, so that a small (or size-0)
// buffer learns the whole length instead of a cut answer.
#define XATTR_ANSWER_MAX 65536

// Formats a control argument; false (status -120 recorded) when it does not
// fit: a cut path would name another file.
static bool format_arg(zvsd_cli_ctx *ctx, char *text, const char *fmt, va_list ap)
{
    const int n = vsnprintf(text, ARG_SIZE, fmt, ap);
    if (n >= 0 && n < ARG_SIZE)
        return true;
    cli_set_error(ctx, VERR_FILENAME_TOO_LONG, "%s", verr2str(VERR_FILENAME_TOO_LONG));
    return false;
}

bool cli_names_ok(zvsd_cli_ctx *ctx, const char *a, const char *b)
{
    const char *names[2] = {a, b};
    for (const char *n : names) {
        if (n && n[strcspn(n, "\t\r\n")] != '\0') {
            cli_set_error(ctx, VERR_INVALID_PARAMETER, "%s", "a name holding a TAB, CR or LF cannot be sent");
            return false;
        }
    }
    return true;
}

int zvsd_cli_check_names(void *handle, const char *a, const char *b)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    if (!ctx)
        return -1;
    return cli_names_ok(ctx, a, b) ? 0 : -1;
}

// A file control with a text formatted around the names a and b (b may be
// NULL); 0 or -1.
static int path_ctl(void *handle, int code, const char *a, const char *b, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
static int path_ctl(void *handle, int code, const char *a, const char *b, const char *fmt, ...)
{
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, nullptr);
    if (!ctx)
        return -1;
    if (!cli_names_ok(ctx, a, b))
        return -1;
    char text[ARG_SIZE];
    va_list ap;
    va_start(ap, fmt);
    const bool ok = format_arg(ctx, text, fmt, ap);
    va_end(ap);
    return ok ? zvsd_cli_ioctl(handle, code, text, SIZE_MAX) : -1;
}

// A session control with a text formatted around the names a and b (b may
// be NULL); its answer stays in the reply buffer (*ans, *len). The result code.
static int path_ctl2(void *handle, int code, const void **ans, size_t *len, const char *a, const char *b,
                     const char *fmt, ...) __attribute__((format(printf, 7, 8)));
static int path_ctl2(void *handle, int code, const void **ans, size_t *len, const char *a, const char *b,
                     const char *fmt, ...)
{
    uint64_t fd = 0;
    zvsd_cli_ctx *ctx = cli_get_ctx(handle, &fd);
    if (!cli_names_ok(ctx, a, b))
        return ZVSD_ERR_RECORDED;
    char text[ARG_SIZE];
    va_list ap;
    va_start(ap, fmt);
    const bool ok = format_arg(ctx, text, fmt, ap);
    va_end(ap);
    if (!ok)
        return ZVSD_ERR_RECORDED;
    return cli_ioctl2_imp(ctx, fd, code, text, SIZE_MAX, nullptr, XATTR_ANSWER_MAX, len, ans, 0);
}

#define HANDLE_CTX(handle)                                   \
    zvsd_cli_ctx *ctx = cli_get_ctx((handle), nullptr);      \
    if (!ctx)                                                \
        return -1

int zvsd_cli_rmdir(void *handle, const char *path)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_RMDIR, path, nullptr, "%s", path);
}

int zvsd_cli_remove(void *handle, const char *path)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_REMOVE, path, nullptr, "%s", path);
}

int zvsd_cli_rename(void *handle, const char *from, const char *to, uint32_t flags)
{
    PL_CHECK(from != NULL && to != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_RENAME, from, to, "%s\t%s\t%u", from, to, flags);
}

int zvsd_cli_ioctl_10018(void *handle, const char *path, uint32_t value)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_10018, path, nullptr, "%s\t%u", path, value);
}

int zvsd_cli_access(void *handle, const char *path, uint32_t mode)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_ACCESS, path, nullptr, "%s\t%u", path, mode);
}

int zvsd_cli_mkdir(void *handle, const char *path, uint32_t mode)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_MKDIR, path, nullptr, "%s\t%u", path, mode);
}

int zvsd_cli_mknod(void *handle, const char *path, uint32_t mode, uint64_t dev)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_MKNOD, path, nullptr, "%s\t%u\t%llu", path, mode, (unsigned long long)dev);
}

int zvsd_cli_mkfifo(void *handle, const char *path, uint32_t mode)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_MKFIFO, path, nullptr, "%s\t%u", path, mode);
}

int zvsd_cli_link(void *handle, const char *target, const char *name)
{
    PL_CHECK(target != NULL && name != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_LINK, target, name, "%s\t%s", target, name);
}

int zvsd_cli_symlink(void *handle, const char *target, const char *path)
{
    PL_CHECK(target != NULL && path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_SYMLINK, target, path, "%s\t%s", target, path);
}

int zvsd_cli_chmod(void *handle, const char *path, uint32_t mode)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_CHMOD, path, nullptr, "%s\t%u", path, mode);
}

int zvsd_cli_lchmod(void *handle, const char *path, uint32_t mode)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_LCHMOD, path, nullptr, "%s\t%u", path, mode);
}

int zvsd_cli_chown(void *handle, const char *path, uint32_t uid, uint32_t gid)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_CHOWN, path, nullptr, "%s\t%u\t%u", path, uid, gid);
}

int zvsd_cli_lchown(void *handle, const char *path, uint32_t uid, uint32_t gid)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_LCHOWN, path, nullptr, "%s\t%u\t%u", path, uid, gid);
}

static int times_ctl(void *handle, int code, const char *path, const os_file_times *times)
{
    PL_CHECK(path != NULL && times != NULL, -1);
    HANDLE_CTX(handle);
    os_file_times t;
    if (!cli_wire_times(ctx, times, &t))
        return -1;
    return path_ctl(handle, code, path, nullptr, "%s\t%llu\t%llu\t%llu\t%u\t%u\t%u", path,
                    (unsigned long long)t.atime.sec, (unsigned long long)t.mtime.sec, (unsigned long long)t.ctime.sec,
                    t.atime.nsec, t.mtime.nsec, t.ctime.nsec);
}

int zvsd_cli_utimens(void *handle, const char *path, const os_file_times *t)
{
    return times_ctl(handle, ZVSD_IOCTL_UTIMENS, path, t);
}

int zvsd_cli_lutimens(void *handle, const char *path, const os_file_times *t)
{
    return times_ctl(handle, ZVSD_IOCTL_LUTIMENS, path, t);
}

int zvsd_cli_truncate(void *handle, const char *path, int64_t len)
{
    PL_CHECK(path != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_TRUNCATE, path, nullptr, "%s\t%lli", path, (long long)len);
}

int zvsd_cli_rmdir2(void *handle, const char *path, int flag)
{
    HANDLE_CTX(handle);
    PL_CHECK(path != NULL, -1);
    if (!cli_ver_gate(ctx, "1.7.8"))
        return -1;
    return path_ctl(handle, ZVSD_IOCTL_RMDIR2, path, nullptr, "%s\t%d", path, flag);
}

int zvsd_cli_remove2(void *handle, const char *path, int flag)
{
    HANDLE_CTX(handle);
    PL_CHECK(path != NULL, -1);
    if (!cli_ver_gate(ctx, "1.7.8"))
        return -1;
    return path_ctl(handle, ZVSD_IOCTL_REMOVE2, path, nullptr, "%s\t%d", path, flag);
}

int zvsd_cli_ioctl_10013(void *handle, const char *text)
{
    PL_CHECK(text != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_10013, text, nullptr, "%s", text);
}

int zvsd_cli_ioctl_10042(void *handle, const char *text)
{
    PL_CHECK(text != NULL, -1);
    return path_ctl(handle, ZVSD_IOCTL_10042, text, nullptr, "%s", text);
}

// ---- with answers ----

// An answer that is a text: up to its NUL, or all of it without one.
static size_t text_len(const void *ans, size_t len)
{
    return strnlen((const char *)ans, len);
}

int zvsd_cli_statvfs(void *handle, const char *path, pl_statfs_rec *out)
{
    HANDLE_CTX(handle);
    PL_CHECK(path != NULL && out != NULL, -1);
    const void *ans = nullptr;
    size_t len = 0;
    int ret = path_ctl2(handle, ZVSD_IOCTL2_STATVFS, &ans, &len, path, nullptr, "%s", path);
    if (ret == ZVSD_OK) {
        // Eleven decimal numbers separated by TABs, nothing else.
        char text[ZVSD_TEXT_SIZE];
        const size_t n = text_len(ans, len);
        uint64_t v[11];
        int got = 0;
        if (n < sizeof text) {
            memcpy(text, ans, n);
            text[n] = '\0';
            // A value beyond 64 bits is refused, not taken as the largest.
            for (const char *p = text; got < 11; got++) {
                const char *sep = got < 10 ? strchr(p, '\t') : p + strlen(p);
                if (!sep || !str_dec_u64n(p, (size_t)(sep - p), &v[got]))
                    break;
                p = sep + 1;
            }
        }
        if (got != 11) {
            LOGE("statvfs answer is not 11 numbers\n");
            ret = ZVSD_ERR_DATA;
        } else {
            out->bsize = v[0];
            out->frsize = v[1];
            out->blocks = v[2];
            out->bfree = v[3];
            out->bavail = v[4];
            out->files = v[5];
            out->ffree = v[6];
            out->favail = v[7];
            out->fsid = v[8];
            out->flag = v[9];
            out->namemax = v[10];
        }
    }
    return cli_done(ctx, ret);
}

int zvsd_cli_readlink(void *handle, const char *path, char *buf, size_t size)
{
    HANDLE_CTX(handle);
    PL_CHECK(path != NULL && buf != NULL && size > 0, -1);
    const void *ans = nullptr;
    size_t len = 0;
    const int ret = path_ctl2(handle, ZVSD_IOCTL2_READLINK, &ans, &len, path, nullptr, "%s", path);
    if (cli_done(ctx, ret) != 0)
        return -1;
    size_t n = text_len(ans, len);
    if (n >= size)
        n = size - 1; // a link target is cut like the system's readlink cuts it
    memcpy(buf, ans, n);
    buf[n] = '\0';
    return (int)n;
}

// Copies a binary answer: size 0 asks for the length alone; a buffer too
// small for the whole answer is refused (status -41, ERANGE at the file
// system), never filled with a cut value.
static int xattr_answer(zvsd_cli_ctx *ctx, int ret, const void *ans, size_t len, void *buf, size_t size)
{
    if (ret != ZVSD_OK)
        return cli_done(ctx, ret);
    if (len > INT32_MAX)
        return cli_done(ctx, ZVSD_ERR_DATA);
    if (size != 0) {
        if (len > size) {
            cli_set_error(ctx, VERR_BUFFER_OVERFLOW, "answer of %zu bytes does not fit %zu", len, size);
            return -1;
        }
        memcpy(buf, ans, len);
    }
    zvsd_cli_set_last_error(ctx, ZVSD_OK);
    return (int)len;
}

int zvsd_cli_listxattr(void *handle, const char *path, char *buf, size_t size)
{
    HANDLE_CTX(handle);
    PL_CHECK(path != NULL && (buf != NULL || size == 0), -1);
    const void *ans = nullptr;
    size_t len = 0;
    const int ret = path_ctl2(handle, ZVSD_IOCTL2_LISTXATTR, &ans, &len, path, nullptr, "%s", path);
    return xattr_answer(ctx, ret, ans, len, buf, size);
}

int zvsd_cli_getxattr(void *handle, const char *path, const char *name, void *buf, size_t size)
{
    HANDLE_CTX(handle);
    PL_CHECK(path != NULL && name != NULL && (buf != NULL || size == 0), -1);
    const void *ans = nullptr;
    size_t len = 0;
    const int ret = path_ctl2(handle, ZVSD_IOCTL2_GETXATTR, &ans, &len, path, name, "%s\t%s", path, name);
    return xattr_answer(ctx, ret, ans, len, buf, size);
}

int zvsd_cli_removexattr(void *handle, const char *path, const char *name)
{
    HANDLE_CTX(handle);
    PL_CHECK(path != NULL && name != NULL, -1);
    const void *ans = nullptr;
    size_t len = 0;
    return cli_done(ctx, path_ctl2(handle, ZVSD_IOCTL2_REMOVEXATTR, &ans, &len, path, name, "%s\t%s", path, name));
}

// A text answer into buf: refused (status -41) when it does not fit, buf unchanged.
static int text_answer(zvsd_cli_ctx *ctx, int ret, const void *ans, size_t len, char *buf, size_t size)
{
    if (ret != ZVSD_OK)
        return cli_done(ctx, ret);
    const size_t n = text_len(ans, len);
    if (n >= size) {
        cli_set_error(ctx, VERR_BUFFER_OVERFLOW, "answer of %zu bytes does not fit %zu", n, size);
        return -1;
    }
    memcpy(buf, ans, n);
    buf[n] = '\0';
    return cli_done(ctx, ZVSD_OK);
}

int zvsd_cli_chdir_mt(void *handle, char *dir, size_t size, const char *target)
{
    HANDLE_CTX(handle);
    PL_CHECK(dir != NULL && size > 0 && target != NULL, -1);
    const void *ans = nullptr;
    size_t len = 0;
    const int ret = path_ctl2(handle, ZVSD_IOCTL2_CHDIR_MT, &ans, &len, dir, target, "%s\t%s", dir, target);
    return text_answer(ctx, ret, ans, len, dir, size);
}

int zvsd_cli_realpath_mt(void *handle, const char *base, const char *path, char *buf, size_t size)
{
    HANDLE_CTX(handle);
    PL_CHECK(base != NULL && path != NULL && buf != NULL && size > 0, -1);
    const void *ans = nullptr;
    size_t len = 0;
    const int ret = path_ctl2(handle, ZVSD_IOCTL2_REALPATH_MT, &ans, &len, base, path, "%s\t%s", base, path);
    return text_answer(ctx, ret, ans, len, buf, size);
}

int zvsd_cli_umask(void *handle, uint32_t mask, uint32_t *previous)
{
    HANDLE_CTX(handle);
    const void *ans = nullptr;
    size_t len = 0;
    int ret = path_ctl2(handle, ZVSD_IOCTL2_UMASK, &ans, &len, nullptr, nullptr, "%x", mask);
    if (ret == ZVSD_OK && previous) {
        const size_t n = text_len(ans, len);
        const char *t = (const char *)ans;
        uint32_t v = 0;
        bool ok = n > 0 && n <= 8;
        for (size_t i = 0; ok && i < n; i++) {
            const char c = t[i];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            ok = d >= 0;
            v = v << 4 | (uint32_t)(d < 0 ? 0 : d);
        }
        if (!ok) {
            LOGE("umask answer is not a hexadecimal number\n");
            ret = ZVSD_ERR_DATA;
        } else {
            *previous = v;
        }
    }
    if (ret == ZVSD_OK) {
        ctx->umask_set = 1;
        ctx->umask = mask;
    }
    return cli_done(ctx, ret);
}
