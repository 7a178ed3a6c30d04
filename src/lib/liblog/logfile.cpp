#include "liblog/logfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/basic/pl_thread_name.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_dir.h"
#include "libpal/os/os_env.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_file_util.h"
#include "libpal/os/os_own_file.h"
#include "libpal/os/os_stat.h"
#include "libpal/os/os_time.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/zvfile.h"

#define LOG_TAG ""
#define LOG_SRC "src/lib/liblog/logfile"

namespace {

enum { HEAD_SIZE = 8192, NAME_SIZE = 256 };

bool ends_with(const char *s, const char *tail)
{
    size_t n = strlen(s), m = strlen(tail);
    return n >= m && memcmp(s + n - m, tail, m) == 0;
}

// Closes the stream alone; the file stays named so that it can be reopened.
void drop_stream(log_file_t *st)
{
    if (st->stream)
        zvfile_fclose(st->stream);
    st->stream = nullptr;
}

// Writes head and text and flushes; false when the stream reports an error.
bool put(ZVFILE *f, const char *head, size_t head_len, const char *text, size_t len)
{
    bool ok = zvfile_fwrite(head, 1, head_len, f) == head_len;
    if (ok && len)
        ok = zvfile_fwrite(text, 1, len, f) == len;
    if (zvfile_fflush(f) != 0)
        ok = false;
    return ok && !zvfile_ferror(f);
}

// At the size limit the newer half stays, from its first line start on.
// When the newest line (last_len bytes, just written) is longer than that
// half, it stays alone, cut to the limit when it alone is longer, so that a
// cut never leaves the file empty. Best effort: when the bytes cannot be had
// the file stays as it is.
void keep_newer_half(log_file_t *st, size_t last_len)
{
    ZVFILE *f = st->stream;
    if (zvfile_fseek(f, 0, SEEK_END) != 0)
        return;
    int64_t pos = zvfile_ftell(f);
    if (pos < st->size_limit)
        return;
    size_t keep = (size_t)st->size_limit / 2;
    if (last_len > (size_t)pos)
        last_len = (size_t)pos;
    // Whole lines of the newer half when it holds the start of a line, else
    // the newest line (its head, as much as the limit allows).
    int64_t from = pos - (int64_t)keep;
    size_t want = keep;
    bool whole_lines = last_len < keep;
    if (!whole_lines) {
        from = pos - (int64_t)last_len;
        want = last_len < (size_t)st->size_limit ? last_len : (size_t)st->size_limit - 1;
    }
    char *buf = static_cast<char *>(os_malloc(want + 1));
    if (!buf)
        return;
    size_t got = 0;
    if (zvfile_fseek(f, from, SEEK_SET) == 0)
        got = zvfile_fread(buf, 1, want, f);
    if (got == 0) {
        zvfile_clearerr(f);
        zvfile_fseek(f, 0, SEEK_END);
        os_free(buf);
        return;
    }
    size_t skip = 0;
    if (whole_lines) {
        // The newest line starts within the half: its start (or an earlier
        // one) follows a newline there.
        const char *nl = static_cast<const char *>(memchr(buf, '\n', got - 1));
        skip = nl ? (size_t)(nl - buf) + 1 : got > last_len ? got - last_len : 0;
    } else if (buf[got - 1] != '\n') {
        buf[got - 1] = '\n';
    }
    // The cut empties the file open here through its own descriptor: the
    // name may by now stand for something else, which is not touched.
    const int fd = zvfile_fileno(f);
    if (zvfile_fseek(f, 0, SEEK_SET) == 0 && fd >= 0 && ftruncate(fd, 0) == 0) {
        zvfile_fwrite(buf + skip, 1, got - skip, f);
        zvfile_fflush(f);
    }
    zvfile_clearerr(f);
    zvfile_fseek(f, 0, SEEK_END);
    os_free(buf);
}

// Says once on standard error that the log file cannot take lines; the
// program goes on with its other outputs. err: the errno of the failure;
// refusal: why the platform refused the file found at the name (0: none).
void say_failing(log_file_t *st, const char *path, const char *what, int err, int refusal)
{
    if (st->failing)
        return;
    st->failing = 1;
    if (refusal)
        fprintf(stderr, "log file [%s] refused: %s\n", path, os_own_text(refusal));
    else
        fprintf(stderr, "log file [%s] not %s: %s\n", path, what, err ? strerror(err) : "unknown error");
}

// Notes which file the name stands for now that it is open.
void note_file(log_file_t *st, int fd)
{
    struct stat sb;
    if (fd >= 0 && fstat(fd, &sb) == 0) {
        st->dev = sb.st_dev;
        st->ino = sb.st_ino;
    }
}

// The name still stands for the file written: not deleted, renamed away or
// replaced (by another file, a directory or a link).
bool name_in_place(const log_file_t *st, struct stat *sb)
{
    if (lstat(st->file_name, sb) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return S_ISREG(sb->st_mode) && sb->st_dev == st->dev && sb->st_ino == st->ino;
}

// Opens the capture file at path (appending, or emptying it in mode "w";
// the pcap writer opens it through the platform's check of files written
// by name) and notes which file it is. Missing parent directories are made.
bool pcap_reopen(log_file_t *st, const char *path, bool append)
{
    const log2_record_ops *ops = log2_get_record_ops();
    // Missing parents are made before an open that may create the file
    // (rather than after a failed open, which may have logged: the log may
    // be this very file).
    os_own_mkdirs_parent(path);
    // A failing open logs, and its record comes back here: it is dropped
    // rather than opening the file a second time from inside.
    st->opening = 1;
    st->pcap = ops->pcap_open(path, append, ops->log_type());
    st->opening = 0;
    if (!st->pcap)
        return false;
    // The writer keeps its descriptor to itself: the name is looked at
    // right after the open (a name swapped in between only makes the next
    // record open it again, through the same check).
    struct stat sb;
    if (lstat(path, &sb) == 0) {
        st->dev = sb.st_dev;
        st->ino = sb.st_ino;
    }
    return true;
}

// The capture file of a ".pcap" log file, written by the record layer's pcap
// writer; log records reach it through the record sink's file consumer.
// Without a record layer the name is refused rather than filled with text.
int open_pcap(log_file_t *st, const char *path)
{
    const log2_record_ops *ops = log2_get_record_ops();
    if (!ops || !ops->pcap_open || !ops->set_file_cb || !ops->log_type) {
        log2_debug_print("bsvf_pcap_file %s err\n", path);
        fprintf(stderr, "log file [%s] refused: pcap capture files of log records are not supported\n", path);
        return -1;
    }
    errno = 0;
    if (!pcap_reopen(st, path, st->mode[0] == 'a')) {
        const int err = errno, refusal = os_own_refusal();
        log2_debug_print("bsvf_pcap_file %s err\n", path);
        say_failing(st, path, "opened", err, refusal);
        return -1;
    }
    ops->set_file_cb(log_file_pcap_record, st);
    return 0;
}

// The capture file at its name is still the one written: not deleted,
// renamed away, replaced or emptied (log rotation does each).
bool pcap_in_place(const log_file_t *st)
{
    struct stat sb;
    return name_in_place(st, &sb) && sb.st_size > 0;
}

// The consumer goes with the file, also while the file itself is missing
// (a reopening failed): it is removed only where this state installed it.
void close_pcap(log_file_t *st)
{
    if (st->kind != LOG_FILE_KIND_PCAP)
        return;
    const log2_record_ops *ops = log2_get_record_ops();
    if (ops && ops->set_file_cb)
        ops->set_file_cb(nullptr, st);
    if (st->pcap && ops && ops->pcap_close)
        ops->pcap_close(st->pcap);
    st->pcap = nullptr;
}

} // namespace

void log_file_init(log_file_t *st)
{
    memset(st, 0, sizeof *st);
    st->mode[0] = 'w';
    st->size_limit = LOG_FILE_SIZE_DEFAULT;
    st->kind = LOG_FILE_KIND_TEXT;
}

ZVFILE *log_file_reopen(log_file_t *st, const char *path, const char *mode)
{
    const int flags = (strchr(mode, '+') ? O_RDWR : O_WRONLY) | O_CREAT | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
    os_own_mkdirs_parent(path);
    os_file *h = os_file_open_own(path, flags);
    if (!h)
        return nullptr;
    ZVFILE *f = zvfile_hopen(h, ZVFILE_DRV_FILE, 1, mode);
    if (!f) {
        os_file_close(h);
        return nullptr;
    }
    note_file(st, os_file_fd(h));
    if (st->key[0] && zvfile_crypt_open(f, "", st->key) < 0) {
        // A keyed log file is never written in plain text.
        zvfile_fclose(f);
        return nullptr;
    }
    return f;
}

int log_file_open(log_file_t *st, const char *name)
{
    PL_CHECK_FATAL_TXT(name != NULL, "name!=NULL");
    log_file_close(st);

    char expanded[PL_MAX_PATH];
    str_expand_env_buf(name, expanded, sizeof expanded);
    str_vars_to_wildcard_buf(name, st->name_pattern, sizeof st->name_pattern);
    char joined[PL_MAX_PATH];
    // Strict forms: a path that does not fit is empty, never cut.
    if (expanded[0] != '/' && st->dir[0])
        str_sprintf_s(joined, sizeof joined, "%s%c%s", st->dir, '/', expanded);
    else
        str_safecopy(joined, sizeof joined, expanded);
    if (!joined[0]) {
        log2_debug_print("fopen [%s] failed\n", name);
        return -1;
    }
    char path[PL_MAX_PATH];
    path_absolute(joined, nullptr, path);
    log2_debug_print("log_file_path=[%s] buf=[%s]\n", path, joined);

    st->kind = ends_with(path, ".pcap") ? LOG_FILE_KIND_PCAP : LOG_FILE_KIND_TEXT;
    st->failing = 0;
    if (st->kind == LOG_FILE_KIND_PCAP) {
        if (open_pcap(st, path) < 0)
            return -1;
    } else {
        // Readable as well: the size limit reads the newer half back.
        const char mode[3] = {st->mode[0], '+', '\0'};
        errno = 0;
        st->stream = log_file_reopen(st, path, mode);
        if (!st->stream) {
            const int err = errno, refusal = os_own_refusal();
            log2_debug_print("fopen [%s] failed\n", path);
            say_failing(st, path, "opened", err, refusal);
            return -1;
        }
    }
    str_safecopy(st->file_name, sizeof st->file_name, path);
    return 0;
}

// The stream opened again ("a+") at the file name; false (said once) when
// it cannot be.
static bool reopen_append(log_file_t *st)
{
    errno = 0;
    st->stream = log_file_reopen(st, st->file_name, "a+");
    if (st->stream)
        return true;
    const int err = errno, refusal = os_own_refusal();
    say_failing(st, st->file_name, "written", err, refusal);
    return false;
}

int log_file_write(log_file_t *st, int level, const char *tag, const char *text, size_t len)
{
    // A capture file gets records through the record sink, never text.
    if (!st->file_name[0] || st->kind != LOG_FILE_KIND_TEXT)
        return 0;
    // A file that vanished or was replaced is opened again (a new one is
    // created); a stream lost to write errors is opened again, so that each
    // message tries anew.
    struct stat sb;
    if (!st->stream || !name_in_place(st, &sb)) {
        drop_stream(st);
        if (!reopen_append(st))
            return -1;
    }

    char head[HEAD_SIZE], when[NAME_SIZE], name[NAME_SIZE];
    os_time_now_cstr(OS_TIME_TYPE_DATETIME_US, when, sizeof when);
    int n = snprintf(head, sizeof head, "%s %-5s %d --- [%s] %s ", when, log_prefix_to_str(level),
                     (int)getpid(), os_thread_name_get(name, sizeof name), tag ? tag : "");
    size_t head_len = n < 0 ? 0 : (size_t)n < sizeof head ? (size_t)n : sizeof head - 1;
    if (!text)
        len = 0;

    errno = 0;
    if (!put(st->stream, head, head_len, text, len)) {
        log2_debug_print("log_file_write: fwrite error\n");
        drop_stream(st);
        if (!reopen_append(st))
            return -1;
        errno = 0;
        if (!put(st->stream, head, head_len, text, len)) {
            say_failing(st, st->file_name, "written", errno, 0);
            drop_stream(st);
            return -1;
        }
    }
    st->failing = 0;
    keep_newer_half(st, head_len + len);
    return 0;
}

int log_file_set_dir(log_file_t *st, const char *dir)
{
    char path[PL_MAX_PATH] = "";
    if (dir && dir[0] && dir[0] != '/') {
        char exe_dir[PL_MAX_PATH];
        if (os_exe_get_dir(exe_dir, sizeof exe_dir) == 0)
            path_build(path, exe_dir, dir);
    } else if (dir) {
        str_safecopy(path, sizeof path, dir);
    }
    if (path[0] && os_is_file(path) != 0 && os_own_mkdirs(path) != 0)
        log2_debug_print("os_own_mkdirs %s failed\n", path);
    str_safecopy(st->dir, sizeof st->dir, path);
    return 0;
}

int log_file_set_size(log_file_t *st, int n)
{
    st->size_limit = n < LOG_FILE_SIZE_MIN ? LOG_FILE_SIZE_MIN : n;
    return 0;
}

int log_file_set_mode(log_file_t *st, const char *mode)
{
    if (!mode || (strcmp(mode, "a") != 0 && strcmp(mode, "w") != 0)) {
        log2_debug_print("mode %s err\n", mode ? mode : "");
        return -1;
    }
    st->mode[0] = mode[0];
    st->mode[1] = '\0';
    return 0;
}

namespace {

// The start of a text line of this logger: "YYYY-MM-DD hh:mm:ss.uuuuuu ",
// a prefix word of capitals padded to five, the process id, " --- [".
bool own_text_start(const char *b, size_t n)
{
    static const char shape[] = "dddd-dd-dd dd:dd:dd.dddddd ";
    const size_t k = sizeof shape - 1;
    if (n < k + 6)
        return false;
    for (size_t i = 0; i < k; i++) {
        const bool digit = b[i] >= '0' && b[i] <= '9';
        if (shape[i] == 'd' ? !digit : b[i] != shape[i])
            return false;
    }
    size_t i = k;
    if (b[i] < 'A' || b[i] > 'Z')
        return false;
    while (i < k + 5 && ((b[i] >= 'A' && b[i] <= 'Z') || b[i] == ' '))
        i++;
    if (i != k + 5 || b[i++] != ' ')
        return false;
    const size_t digits = i;
    while (i < n && b[i] >= '0' && b[i] <= '9')
        i++;
    return i > digits && n - i >= 6 && memcmp(b + i, " --- [", 6) == 0;
}

// A capture header of log records, in either byte order.
bool own_capture_start(const uint8_t *b, size_t n, uint32_t linktype)
{
    if (n < 24)
        return false;
    auto u32 = [&](size_t at, bool be) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)b[at + (be ? 3 - i : i)] << (8 * i);
        return v;
    };
    if (u32(0, false) == 0xa1b2c3d4u)
        return u32(20, false) == linktype;
    return u32(0, true) == 0xa1b2c3d4u && u32(20, true) == linktype;
}

struct own_files {
    const log_file_t *st;
    bool in_use;     // a file is open: its device and inode follow
    dev_t dev;
    ino_t ino;
};

// Link types of records: the user range of the pcap standard, USER 0 (147)
// for record type 1.
constexpr uint32_t k_dlt_user_base = 146;

int take_own(const char *path, void *ctx)
{
    const auto *o = static_cast<const own_files *>(ctx);
    // Only files that pass the check of files written by name take part: a
    // link, another user's file or a file of several links is neither
    // counted nor removed.
    int fd = os_own_open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    struct stat sb;
    char start[64];
    ssize_t n = 0;
    if (fstat(fd, &sb) == 0 && !(o->in_use && sb.st_dev == o->dev && sb.st_ino == o->ino))
        n = pread(fd, start, sizeof start, 0);
    close(fd);
    if (n <= 0)
        return 0;
    if (o->st->kind == LOG_FILE_KIND_PCAP) {
        const log2_record_ops *ops = log2_get_record_ops();
        const uint32_t dlt = k_dlt_user_base + (uint32_t)(ops && ops->log_type ? ops->log_type() : 1);
        return own_capture_start(reinterpret_cast<const uint8_t *>(start), (size_t)n, dlt);
    }
    return own_text_start(start, (size_t)n);
}

} // namespace

int log_file_set_max_num(log_file_t *st, int n)
{
    if (n < 2 || !st->dir[0] || !st->name_pattern[0])
        return 0;
    // The files the name can give lie where the open file lies: the pattern
    // below the directory (or as given when absolute), split at its last '/'.
    char full[PL_MAX_PATH];
    if (st->name_pattern[0] != '/')
        str_sprintf_s(full, sizeof full, "%s%c%s", st->dir, '/', st->name_pattern);
    else
        str_safecopy(full, sizeof full, st->name_pattern);
    char *slash = strrchr(full, '/');
    if (!full[0] || !slash || !slash[1])
        return 0;
    *slash = '\0';
    const char *where = full[0] ? full : "/";
    // The file in use is the one open, whatever its name stands for now.
    own_files o{st, st->stream || st->pcap, (dev_t)st->dev, (ino_t)st->ino};
    os_dir_keep_newest_if(where, slash + 1, o.in_use ? n - 1 : n, take_own, &o);
    return 0;
}

int log_file_set_key(log_file_t *st, const char *key)
{
    if (!key || !key[0]) {
        st->key[0] = '\0';
        return 0;
    }
    // Whether a cipher can be had for the key: on the open stream, or on a
    // stream in memory when no file is open yet.
    int r = -1;
    if (strlen(key) < sizeof st->key) {
        if (st->stream) {
            r = zvfile_crypt_open(st->stream, "", key);
        } else if (ZVFILE *probe = zvfile_open_str("")) {
            r = zvfile_crypt_open(probe, "", key);
            zvfile_fclose(probe);
        }
    }
    if (r < 0) {
        st->key[0] = '\0';
        fprintf(stderr, "log file key refused: no stream cipher is available, the log file stays plain text\n");
        return -1;
    }
    str_safecopy(st->key, sizeof st->key, key);
    return 0;
}

void log_file_close(log_file_t *st)
{
    drop_stream(st);
    close_pcap(st);
    st->file_name[0] = '\0';
}

void log_file_exit(log_file_t *st)
{
    log_file_close(st);
}

const char *log_file_get_name(const log_file_t *st)
{
    return st->file_name;
}

int log_file_get_size(const log_file_t *st)
{
    return st->size_limit;
}

int log_file_get_fd(const log_file_t *st)
{
    return st->stream ? zvfile_fileno(st->stream) : -1;
}

void log_file_pcap_record(int level, const void *record, int length, void *state)
{
    auto *st = static_cast<log_file_t *>(state);
    const log2_record_ops *ops = log2_get_record_ops();
    if (!st || st->kind != LOG_FILE_KIND_PCAP || !st->file_name[0] || st->opening || !record || length <= 0 ||
        !ops || !ops->pcap_write || !ops->pcap_open)
        return;
    // A file deleted, renamed away or emptied (rotated) is created again with
    // its header; one that could not be made is tried again by each record.
    if (!st->pcap || !pcap_in_place(st)) {
        if (st->pcap && ops->pcap_close)
            ops->pcap_close(st->pcap);
        st->pcap = nullptr;
        errno = 0;
        if (!pcap_reopen(st, st->file_name, true)) {
            const int err = errno, refusal = os_own_refusal();
            say_failing(st, st->file_name, "written", err, refusal);
            return;
        }
    }
    if (ops->pcap_write(st->pcap, record, length) >= 0)
        st->failing = 0;
    if (ops->pcap_set_fsize)
        ops->pcap_set_fsize(st->pcap, st->size_limit);
    if (ops->pcap_flush)
        ops->pcap_flush(st->pcap);
}
