// Whole-file operations on the C library's buffered streams.
#include "libpal/os/os_file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_time.h"
#include "libpal/string/path.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file3"

namespace {

constexpr size_t k_chunk = 4096;

// fopen with the descriptor closed on exec (the mode takes at most two
// letters beside 'e').
FILE *file_open(const char *path, const char *mode)
{
    char m[8];
    str_sprintf_s(m, sizeof m, "%se", mode);
    return fopen(path, m);
}

// Closes a stream that was written; a failed flush is a failed write.
bool close_written(FILE *fp)
{
    const bool ok = !ferror(fp);
    return fclose(fp) == 0 && ok;
}

} // namespace

// The whole file in a new text buffer, each 4096-byte chunk in full or, for
// text, up to its first NUL. NULL (errno set) when the file cannot be opened
// or a read fails: a read error is no end of file, the data would be cut
// short.
static str_buf *read_all(const char *path, const char *mode, bool text)
{
    FILE *fp = file_open(path, mode);
    if (!fp)
        return nullptr;
    str_buf *b = str_buf_new();
    if (!b) {
        fclose(fp);
        errno = ENOMEM;
        return nullptr;
    }
    char chunk[k_chunk];
    bool ok = true;
    for (;;) {
        const size_t n = fread(chunk, 1, sizeof chunk, fp);
        if (n > 0 && str_buf_append(b, chunk, text ? strnlen(chunk, n) : n) != 0) {
            ok = false;
            break;
        }
        if (n < sizeof chunk)
            break;
    }
    if (ferror(fp))
        ok = false;
    const int eno = errno;
    fclose(fp);
    if (!ok) {
        str_buf_free(b);
        errno = eno ? eno : EIO;
        return nullptr;
    }
    return b;
}

void *os_file_load_imp(const char *path, size_t *len, int terminate)
{
    PL_CHECK(path != NULL, nullptr);
    str_buf *b = read_all(path, "rb", false);
    if (!b)
        return nullptr;
    if (terminate && str_buf_append(b, "", 1) != 0) {
        str_buf_free(b);
        errno = ENOMEM;
        return nullptr;
    }
    if (len)
        *len = b->len;
    return str_buf_detach_or_empty(b);
}

void *os_file_load(const char *path, size_t *len)
{
    return os_file_load_imp(path, len, 0);
}

char *os_file_load_str(const char *path)
{
    return static_cast<char *>(os_file_load_imp(path, nullptr, 1));
}

char *os_file_cat(const char *path)
{
    PL_CHECK(path != NULL, nullptr);
    str_buf *b = read_all(path, "r", true);
    return b ? str_buf_detach_or_empty(b) : nullptr;
}

static int save_imp(const char *path, const void *data, size_t len, const char *mode)
{
    PL_CHECK(path != NULL && (data != NULL || len == 0), -1);
    os_mkdirs_parent(path);
    FILE *fp = file_open(path, mode);
    if (!fp)
        return -1;
    const bool wrote = len == 0 || fwrite(data, 1, len, fp) == len;
    return close_written(fp) && wrote ? 0 : -1;
}

int os_file_save_str(const char *path, const char *text)
{
    PL_CHECK(text != NULL, -1);
    return save_imp(path, text, strlen(text), "w");
}

int os_file_save(const char *path, const void *data, size_t len)
{
    return save_imp(path, data, len, "wb");
}

int os_file_copy(const char *src, const char *dst)
{
    PL_CHECK(src != NULL && dst != NULL, -1);
    FILE *in = file_open(src, "rb");
    if (!in)
        return -1;
    char target[PL_MAX_PATH];
    if (path_has_sep_tail(dst))
        path_build(target, dst, path_basename(src));
    else
        str_safecopy(target, sizeof target, dst);
    if (!target[0]) {
        fclose(in);
        errno = ENAMETOOLONG;
        return -1;
    }
    // Opening the source itself with "wb+" would empty it before the first
    // byte is read.
    struct stat si, so;
    if (fstat(fileno(in), &si) == 0 && stat(target, &so) == 0 && si.st_dev == so.st_dev &&
        si.st_ino == so.st_ino) {
        fclose(in);
        errno = EINVAL;
        return -1;
    }
    os_mkdirs_parent(target);
    FILE *out = file_open(target, "wb+");
    if (!out) {
        const int eno = errno;
        fclose(in);
        errno = eno;
        return -1;
    }
    char chunk[k_chunk];
    bool ok = true;
    for (;;) {
        const size_t n = fread(chunk, 1, sizeof chunk, in);
        if (n > 0 && fwrite(chunk, 1, n, out) != n) {
            ok = false;
            break;
        }
        if (n < sizeof chunk)
            break;
    }
    if (ferror(in))
        ok = false;
    const int eno = errno;
    fclose(in);
    if (!close_written(out))
        ok = false;
    if (!ok && errno == 0)
        errno = eno ? eno : EIO;
    return ok ? 0 : -1;
}

int os_is_file(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return -1;
    return S_ISDIR(st.st_mode) ? 0 : 1;
}

int os_file_touch(const char *path)
{
    switch (os_is_file(path)) {
    case 1:
        return 0;
    case 0:
        errno = EACCES;
        return -1;
    default:
        break;
    }
    if (!path)
        return -1;
    os_mkdirs_parent(path);
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int os_file_touch_times(const char *path)
{
    os_file *f = os_file_open(path, 0);
    if (!f)
        return -1;
    os_timespec now;
    os_time_now(&now);
    const os_file_times t = {{now.sec, 0}, {now.sec, 0}, {now.sec, 0}};
    const int r = os_file_set_times(f, &t);
    os_file_close(f);
    return r == 1 ? 0 : -1;
}

int os_remove_any(const char *path)
{
    if (os_remove2(path, 0) == 0)
        return 0;
    return os_rmdir2(path, 0);
}

int os_file_save_space_check(const char *path, uint64_t size)
{
    PL_CHECK(path != NULL, -1);
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int r = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        r = -1;
    } else if (size > static_cast<uint64_t>(st.st_size)) {
        if (size > static_cast<uint64_t>(INT64_MAX) || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (size > static_cast<uint64_t>(INT64_MAX))
                errno = EFBIG;
            r = -1;
        } else {
            int t;
            do
                t = ftruncate(fd, st.st_size);
            while (t != 0 && errno == EINTR);
            if (t != 0) {
                // The file is left longer than it was: not a success.
                ZV_LOG(L_ERR | +L_F_ERRNO, "ftruncate error:");
                r = -1;
            }
        }
    }
    const int eno = errno;
    close(fd);
    if (r != 0)
        errno = eno;
    return r;
}

int os_file_space_msg(const char *path, const void *ignored, uint64_t need, char *msg)
{
    PL_CHECK(path != NULL && msg != NULL, -1);
    char dir[PL_MAX_PATH];
    if (str_safecopy(dir, sizeof dir, path) != 0)
        return -1;
    path_dirname_sep(dir);
    struct statvfs vs;
    if (statvfs(dir[0] ? dir : ".", &vs) != 0)
        return -1;
    const uint64_t free_bytes = static_cast<uint64_t>(vs.f_bfree) * vs.f_frsize;
    if (free_bytes >= need)
        return 0;
    char have_txt[32], need_txt[32];
    str_size_text(free_bytes, 0, have_txt, sizeof have_txt);
    str_size_text(need, 0, need_txt, sizeof need_txt);
    str_sprintf_s2(msg, PL_MAX_PATH, "%s free=[%s] ", dir, have_txt);
    strcat_printf2(msg, PL_MAX_PATH, " need=[%s] not enough space", need_txt);
    return 1;
}

int os_file_skip_bom(FILE *fp)
{
    PL_CHECK(fp != NULL, -1);
    unsigned char b[3] = {};
    if (fread(b, 1, 3, fp) == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return fseek(fp, 3, SEEK_SET);
    return fseek(fp, 0, SEEK_SET);
}

size_t os_file_write_bom(FILE *fp)
{
    PL_CHECK(fp != NULL, 0);
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    return fwrite(bom, sizeof bom, 1, fp);
}
