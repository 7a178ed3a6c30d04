#include "libvfs/ftp/vfs_ftp.h"

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_file.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_number.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/url.h"
#include "libvfs/file/vfs_file.h"
#include "libvfs/ftp/ftp_imp.h"
#include "libvfs/ftp/ftp_proto.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/ftp/vfs_ftp"

namespace {

constexpr int32_t kTimeoutMs = 2000;
// The password of an anonymous login (RFC 1635 asks for an e-mail form).
constexpr char kAnonPass[] = "zvue@localhost";
// A read this far ahead of the download reads on instead of restarting it.
constexpr int64_t kSkipMax = 1 << 20;
// Uploads go out in pieces of this size, each within the time-out, so that
// the time-out bounds a stall, not a large write.
constexpr size_t kChunk = 65536;
// Bytes of one listing at most: a server that lists without end is refused.
constexpr size_t kListingMax = size_t(128) << 20;
constexpr size_t kPath = 4096;
// Seconds by which a time asked for may differ from the clock and still be
// "now" (the FUSE adapter turns the kernel's "now" into the clock's time).
constexpr int64_t kNowSlack = 5;

// One entry of a listing read by the open.
struct dir_rec {
    uint64_t size;
    int64_t mtime;
    uint32_t mtime_ns;
    uint32_t kind;
    size_t name;  // offset in the names
};

ftp_vol *V(void *ctx)
{
    return static_cast<ftp_vol *>(ctx);
}

ftp_file *F(void *h)
{
    return static_cast<ftp_file *>(h);
}

// ---- paths and records ----

// dir and path joined, "." and ".." taken out, no '/' at the end but of
// "/" itself; 0 or -1 when it does not fit.
int join(const char *dir, const char *path, char *out, size_t size)
{
    if (vfs_file_join(dir, path, out, size) < 0)
        return -1;
    const size_t n = strlen(out);
    if (n > 1 && out[n - 1] == '/')
        out[n - 1] = '\0';
    return 0;
}

// The server path of a volume path: the volume's root and the path, "." and
// ".." taken out. A name holding CR or LF is refused: inside a command it
// would start a second one; so is one holding 0xFF (a Telnet command byte).
bool spath_of(ftp_vol *v, const char *path, char *out, size_t size, int line, const char *func)
{
    if (!path || !ftp_arg_ok(path)) {
        ftp_fail(v, line, func, 0, EINVAL, "a name holding CR, LF or the byte 0xFF cannot travel in an FTP command");
        return false;
    }
    if (join(v->root, path, out, size) < 0) {
        ftp_fail(v, line, func, 0, ENAMETOOLONG, "path too long");
        return false;
    }
    return true;
}
#define SPATH(v, path, out) spath_of((v), (path), (out), sizeof(out), __LINE__, __func__)

void fill_stat(const ftp_vol *v, const char *spath, bool dir, uint64_t size, bool has_time, int64_t sec,
               uint32_t nsec, pl_stat_rec *st)
{
    memset(st, 0, sizeof(*st));
    st->kind = dir ? PL_KIND_DIR : PL_KIND_FILE;
    st->mode = dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    st->nlink = dir ? 2 : 1;
    st->size = dir ? 0 : size;
    os_timespec t;
    t.sec = has_time ? sec : v->mnt_time;
    t.nsec = has_time ? nsec : 0;
    st->atime = st->mtime = st->ctime = t;
    st->blksize = 4096;
    st->blocks = (st->size + 511) / 512;
    st->ino = vfs_path_ino(spath);
}

// The open upload of a server path whose size the server does not show
// yet (running, or emptied and not yet written); NULL when none.
ftp_file *writer_of(ftp_vol *v, const char *spath)
{
    for (ftp_file *f = v->files; f; f = f->next)
        if (f->write && (f->ctl || f->trunc) && strcmp(f->path, spath) == 0)
            return f;
    return nullptr;
}

// The size an upload gives its file.
int64_t upload_size(const ftp_file *f)
{
    return f->ctl || f->trunc ? f->pos : f->size;
}

// ---- commands on a free connection ----

// One command and its reply on a free control connection; a connection that
// turns out closed before it answered (the server's idle time-out) is
// replaced once. The reply code (its line in last, 512 bytes), a result
// below 1 of ftp_cmd, or -4 when no connection could be had (recorded).
int vol_cmd(ftp_vol *v, str_buf *out, char *last, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
int vol_cmd(ftp_vol *v, str_buf *out, char *last, const char *fmt, ...)
{
    char text[FTP_LINE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    last[0] = '\0';
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return -3;
    for (int attempt = 0;; attempt++) {
        ftp_ctl *c = ftp_ctl_get(v, nullptr);
        if (!c)
            return -4;
        if (out)
            str_buf_reset(out);
        const int code = ftp_cmd(c, out, "%s", text);
        if (code > 0)
            str_safecopy_trunc(last, 512, c->last);
        ftp_ctl_put(v, c);
        if (code != -1 || attempt > 0)
            return code;
    }
}

// MLST of a server path into facts (the name not used). 0; -1 with the
// failure recorded (ENOENT for 550).
int mlst(ftp_vol *v, const char *spath, ftp_facts *fa)
{
    str_buf *b = str_buf_new();
    if (!b) {
        FTP_FAIL(v, ENOMEM, "no memory");
        return -1;
    }
    char last[512];
    const int code = vol_cmd(v, b, last, "MLST %s", spath);
    int r = -1;
    if (code == 250) {
        // The fact line begins with a space (RFC 3659 7.2); a server that
        // leaves it out still puts it second.
        const char *text = str_buf_cstr(b) ? str_buf_cstr(b) : "";
        const char *line = nullptr;
        const char *second = nullptr;
        for (const char *p = text; *p && !line;) {
            const char *nl = strchr(p, '\n');
            if (*p == ' ')
                line = p;
            else if (p != text && !second && strncmp(p, "250", 3) != 0)
                second = p;
            p = nl ? nl + 1 : p + strlen(p);
        }
        if (!line)
            line = second;
        char copy[FTP_LINE_SIZE];
        if (line) {
            const char *nl = strchr(line, '\n');
            const size_t n = nl ? static_cast<size_t>(nl - line) : strlen(line);
            memcpy(copy, line, n < sizeof copy ? n : sizeof copy - 1);
            copy[n < sizeof copy ? n : sizeof copy - 1] = '\0';
        }
        if (line && ftp_facts_parse(copy, fa) == 0 && fa->type != FTP_FACT_NONE)
            r = 0;
        else
            FTP_FAIL(v, EIO, "MLST %s: no facts in the reply", spath);
    } else if (code != -4) {
        FTP_FAIL_REPLY(v, last, code, ENOENT, "MLST");
    }
    str_buf_free(b);
    return r;
}

// Status of a volume path: MLST, with what an open upload of the path will
// leave there in place of the size the server shows meanwhile.
int stat_path(ftp_vol *v, const char *path, pl_stat_rec *st)
{
    char spath[kPath];
    if (!SPATH(v, path, spath))
        return -1;
    ftp_facts fa;
    ftp_file *w = writer_of(v, spath);
    if (mlst(v, spath, &fa) < 0) {
        if (!w)
            return -1;
        // The upload's name, whatever the server shows of it meanwhile.
        ftp_forget_failure(v);
        fill_stat(v, spath, false, static_cast<uint64_t>(upload_size(w)), false, 0, 0, st);
        return 0;
    }
    const bool dir = fa.type != FTP_FACT_FILE;
    if (!dir && !fa.has_size && !w) {
        FTP_FAIL(v, EIO, "MLST %s: a file without a size", spath);
        return -1;
    }
    fill_stat(v, spath, dir, w ? static_cast<uint64_t>(upload_size(w)) : fa.size, fa.has_modify, fa.mtime,
              fa.mtime_ns, st);
    return 0;
}

// ---- transfers ----

// Starts a transfer of f with cmd ("RETR", "STOR", "APPE") on a control
// connection of its own (in binary type since its login): PASV and the
// data connection, REST for a download from off, the command. 0 with the
// transfer running (or already ended, when the server answered with its
// final reply at once); -1 with the failure recorded.
int start_xfer(ftp_file *f, const char *cmd, int64_t off)
{
    ftp_vol *v = f->vol;
    ftp_ctl *c = ftp_ctl_get(v, f);
    if (!c)
        return -1;
    const bool down = strcmp(cmd, "RETR") == 0;
    int code;
    const os_socket s = ftp_pasv_mode(c);
    if (!s) {
        FTP_FAIL(v, EIO, "PASV: no data connection (%s)", c->broken ? "the control connection failed" : c->last);
        ftp_ctl_put(v, c);
        return -1;
    }
    net_reset(&f->data);
    f->data.type = NET_SOCK_TYPE;
    f->data.handle = s;
    f->data.read_timeout = v->read_timeout;
    if (down && off > 0) {
        code = ftp_cmd(c, nullptr, "REST %lld", static_cast<long long>(off));
        if (code != 350) {
            LOGD("REST return error=%d", code);
            FTP_FAIL_REPLY(v, c->last, code, EIO, "REST");
            net_close(&f->data);
            ftp_ctl_put(v, c);
            return -1;
        }
    }
    code = ftp_cmd(c, nullptr, "%s %s", cmd, f->path);
    if (code == 125 || code == 150) {
        f->ctl = c;
        f->pos = off;
        f->eof = -1;
        // A download opened and left unread is idle from now on.
        f->read_end = ftp_now_ms();
        return 0;
    }
    net_close(&f->data);
    if (code == 226 || code == 250) {
        // Ended at once: nothing to move.
        f->pos = off;
        f->eof = down ? off : -1;
        ftp_ctl_put(v, c);
        return 0;
    }
    LOGD("%s return error=%d", cmd, code);
    char what[kPath + 8];
    snprintf(what, sizeof what, "%s %s", cmd, f->path);
    FTP_FAIL_REPLY(v, c->last, code, down ? ENOENT : EACCES, what);
    ftp_ctl_put(v, c);
    return -1;
}

// The data connection of a download ended: only its final reply tells a
// whole file from a cut one.
// Closes the running transfer's data connection and reads its final reply:
// true when the server took or sent every byte; false with the failure
// recorded as "<verb> <path>". The control connection goes back to the pool.
bool close_xfer(ftp_file *f, const char *verb)
{
    ftp_vol *v = f->vol;
    ftp_ctl *c = f->ctl;
    f->ctl = nullptr;
    net_close(&f->data);
    const int code = ftp_reply(c, nullptr);
    const bool whole = code == 226 || code == 250;
    if (!whole) {
        char what[kPath + 32];
        snprintf(what, sizeof what, "%s %s", verb, f->path);
        FTP_FAIL_REPLY(v, c->last, code, EIO, what);
    }
    ftp_ctl_put(v, c);
    return whole;
}

int end_download(ftp_file *f)
{
    if (!close_xfer(f, "RETR"))
        return -1;
    f->eof = f->pos;
    return 0;
}

// A download that failed midway: its connection's replies are out of step.
void cut_download(ftp_file *f)
{
    if (f->ctl)
        f->ctl->broken = 1;
    ftp_xfer_abort(f);
}

// Up to len bytes of the running download: len, or fewer at its end (the
// final reply read); -1 with the failure recorded.
ssize_t read_data(ftp_file *f, char *p, size_t len)
{
    ftp_vol *v = f->vol;
    size_t got = 0;
    const int64_t deadline = ftp_now_ms() + FTP_READ_CALL_MS;
    while (got < len && f->ctl) {
        if (f->data.disconnected) {
            if (end_download(f) < 0)
                return -1;
            break;
        }
        // A short count would read as the end of the file: a server too
        // slow to fill the call within the bound has cut the download.
        if (ftp_now_ms() >= deadline) {
            FTP_FAIL(v, EIO, "RETR %s: %zu of %zu bytes within %d ms", f->path, got, len, FTP_READ_CALL_MS);
            cut_download(f);
            return -1;
        }
        // At least one byte within the time-out, then what is there.
        const ssize_t r = net_read_first(&f->data, p + got, len - got, 0);
        if (r < 0) {
            FTP_FAIL(v, EIO, "RETR %s: the data connection failed", f->path);
            cut_download(f);
            return -1;
        }
        if (r == 0 && !f->data.disconnected) {
            FTP_FAIL(v, EIO, "RETR %s: no data within %d ms", f->path, v->read_timeout);
            cut_download(f);
            return -1;
        }
        got += static_cast<size_t>(r);
        f->pos += r;
    }
    return static_cast<ssize_t>(got);
}

// The end of an upload: the data connection closed and the final reply
// read. An upload emptied (O_TRUNC, truncate to 0) and never written is the
// upload of nothing. 0 when the server took every byte; -1 with the failure
// recorded.
int finish_upload(ftp_file *f)
{
    if (!f->ctl) {
        if (!f->trunc)
            return 0;
        if (start_xfer(f, "STOR", 0) < 0)
            return -1;
        f->trunc = 0;
        f->fresh = 0;
        if (!f->ctl) {
            f->size = 0;
            return 0;
        }
    }
    const bool whole = close_xfer(f, "upload of");
    f->size = whole ? f->pos : -1;
    return whole ? 0 : -1;
}

// An upload that failed while its data went out: the server's reason when
// it gave one (a full disk closes the data connection and says so).
void cut_upload(ftp_file *f)
{
    ftp_vol *v = f->vol;
    ftp_ctl *c = f->ctl;
    f->ctl = nullptr;
    const bool closed = f->data.disconnected;
    net_close(&f->data);
    char what[kPath + 32];
    snprintf(what, sizeof what, "upload of %s", f->path);
    if (closed || !c->broken) {
        const int code = ftp_reply(c, nullptr);
        if (code > 0 && code != 226 && code != 250) {
            FTP_FAIL_REPLY(v, c->last, code, EIO, what);
            ftp_ctl_sync(c);
            ftp_ctl_put(v, c);
            f->size = -1;
            return;
        }
    }
    c->broken = 1;
    FTP_FAIL(v, EIO, "%s: no progress within %d ms", what, v->read_timeout);
    ftp_ctl_put(v, c);
    f->size = -1;
}

// A read (write false) or write on f at *off: the file's direction, and an
// offset (all ones: where the transfer stands). False with the failure
// recorded.
bool transfer_call(ftp_file *f, bool write, int64_t *off)
{
    if (f->write != write) {
        LOGE(write ? "only can read\n" : "only can write\n");
        FTP_FAIL(f->vol, EBADF, "the file is open for %s", write ? "reading" : "writing");
        return false;
    }
    if (*off == -1)
        *off = f->pos;
    if (*off < 0) {
        LOGE("not sppourt offset\n");
        FTP_FAIL(f->vol, EINVAL, "negative offset");
        return false;
    }
    return true;
}

// Removes f from the volume's open files and frees it.
void drop_file(ftp_file *f)
{
    for (ftp_file **p = &f->vol->files; *p; p = &(*p)->next) {
        if (*p == f) {
            *p = f->next;
            break;
        }
    }
    os_free(f);
}

// A server file emptied without an open upload: the upload of nothing.
int store_empty(ftp_vol *v, char *spath)
{
    ftp_file t;
    memset(&t, 0, sizeof t);
    t.write = 1;
    t.vol = v;
    t.size = -1;
    t.eof = -1;
    t.trunc = 1;
    t.path = spath;
    return finish_upload(&t);
}

// ---- controls ----

int no_command(ftp_vol *v, int code);

// MKD; a refusal (550) is taken as "already there" when the name is there
// as a directory.
int make_dir(ftp_vol *v, const char *path)
{
    char spath[kPath];
    if (!SPATH(v, path, spath))
        return -1;
    char last[512];
    const int code = vol_cmd(v, nullptr, last, "MKD %s", spath);
    if (code == 257)
        return 0;
    if (code == -4)
        return -1;
    if (code == 550) {
        ftp_facts fa;
        if (mlst(v, spath, &fa) == 0) {
            if (fa.type != FTP_FACT_FILE)
                return 0;
            FTP_FAIL(v, EEXIST, "MKD %s: a file of that name is there", spath);
            return -1;
        }
    }
    FTP_FAIL_REPLY(v, last, code, EACCES, "MKD");
    return -1;
}

// Times: FTP has no command to set them. What can be answered honestly:
// "now" for a file whose time is now already (touch of a file just made or
// written) or will be (an upload this mount has running or pending stamps
// its file with the moment it ends), and a time kept as it stands. Every
// other time is refused, without asking the server when none is "now".
int set_times(ftp_vol *v, const vfs_arg_times *a)
{
    const int64_t now = time(nullptr);
    auto is_now = [now](const os_timespec &t) { return t.sec >= now - kNowSlack && t.sec <= now + kNowSlack; };
    const vfs_times *t = a->times;
    if (t && (is_now(t->atime) || is_now(t->mtime))) {
        char spath[kPath];
        if (!SPATH(v, a->path, spath))
            return -1;
        pl_stat_rec st;
        if (stat_path(v, a->path, &st) < 0)
            return -1;
        const bool stamps = writer_of(v, spath) != nullptr;
        auto fits = [&](const os_timespec &want, const os_timespec &cur) {
            if (want.sec == cur.sec && want.nsec == cur.nsec)
                return true;
            return is_now(want) && (stamps || (want.sec >= cur.sec - kNowSlack && want.sec <= cur.sec + kNowSlack));
        };
        // The change time is no one's to set (FTP shows none of its own).
        if (fits(t->atime, st.atime) && fits(t->mtime, st.mtime))
            return 0;
    }
    return no_command(v, VFS_IOC_LUTIMENS);
}

// Truncation: an upload emptied before its first byte (the O_TRUNC of an
// open, which the kernel sends as a truncation after the open), or the
// upload of nothing; a length the file already has changes nothing. FTP has
// no command for any other length.
int truncate_path(ftp_vol *v, const char *path, int64_t len)
{
    char spath[kPath];
    if (!SPATH(v, path, spath))
        return -1;
    if (len < 0) {
        FTP_FAIL(v, EINVAL, "negative length");
        return -1;
    }
    for (ftp_file *f = v->files; f; f = f->next) {
        if (!f->write || strcmp(f->path, spath) != 0)
            continue;
        if (len == upload_size(f))
            return 0;
        if (len == 0 && !f->ctl) {
            // Emptied: its upload will be a STOR, sent with the first data.
            f->trunc = 1;
            f->pos = 0;
            return 0;
        }
        FTP_REFUSE(v, "%s: FTP cannot cut an upload to %lld bytes", spath, static_cast<long long>(len));
        return -1;
    }
    pl_stat_rec st;
    if (stat_path(v, path, &st) < 0)
        return -1;
    if (st.kind == PL_KIND_DIR) {
        FTP_FAIL(v, EISDIR, "%s is a directory", spath);
        return -1;
    }
    if (static_cast<uint64_t>(len) == st.size)
        return 0;
    if (len == 0)
        return store_empty(v, spath);
    FTP_REFUSE(v, "%s: FTP cannot cut a file to %lld bytes", spath, static_cast<long long>(len));
    return -1;
}

struct op_name {
    int code;
    const char *name;
};
constexpr op_name kNoCommand[] = {
    {VFS_IOC_STATFS_PATH, "statfs"},   {VFS_IOC_VOLUME_INFO, "volume info"}, {VFS_IOC_CREATE_FILE, "create"},
    {VFS_IOC_MKNOD, "mknod"},          {VFS_IOC_MKFIFO, "mkfifo"},          {VFS_IOC_LINK, "link"},
    {VFS_IOC_SYMLINK, "symlink"},      {VFS_IOC_RMDIR, "rmdir"},            {VFS_IOC_UNLINK, "unlink"},
    {VFS_IOC_RENAME, "rename"},        {VFS_IOC_READLINK, "readlink"},      {VFS_IOC_RMDIR2, "rmdir"},
    {VFS_IOC_REMOVE2, "remove"},       {VFS_IOC_CHMOD, "chmod"},            {VFS_IOC_LCHMOD, "chmod"},
    {VFS_IOC_CHOWN, "chown"},          {VFS_IOC_LCHOWN, "chown"},           {VFS_IOC_UTIMENS, "set times"},
    {VFS_IOC_LUTIMENS, "set times"},   {VFS_IOC_GETXATTR, "getxattr"},      {VFS_IOC_SETXATTR, "setxattr"},
    {VFS_IOC_REMOVEXATTR, "removexattr"}, {VFS_IOC_LISTXATTR, "listxattr"},
};

// What FTP has no command for is refused at once, never answered with a
// success, and without asking the server.
int no_command(ftp_vol *v, int code)
{
    const char *name = nullptr;
    for (const auto &o : kNoCommand)
        if (o.code == code)
            name = o.name;
    if (name)
        FTP_REFUSE(v, "FTP has no command to %s", name);
    else
        FTP_REFUSE(v, "FTP has no command for control %d", code);
    return -1;
}

// Control 4: the server's working directory ("PWD").
int pwd(ftp_vol *v, char *out, ssize_t size)
{
    str_buf *b = str_buf_new();
    if (!b) {
        FTP_FAIL(v, ENOMEM, "no memory");
        return -1;
    }
    char last[512];
    const int code = vol_cmd(v, b, last, "PWD");
    int r = -1;
    if (code == 257) {
        LOGD("str=%s\n", str_buf_cstr(b));
        char dir[kPath];
        if (size > 0 && ftp_pwd_parse(last, dir, sizeof dir) == 0 && str_safecopy(out, static_cast<size_t>(size), dir) == 0)
            r = 0;
        else
            FTP_FAIL(v, ERANGE, "PWD: no quoted directory that fits in the reply");
    } else if (code != -4) {
        LOGE("ftp_cmd PWD ret=%d error\n", code);
        FTP_FAIL_REPLY(v, last, code, EIO, "PWD");
    }
    str_buf_free(b);
    return r;
}

// ---- mount ----

// The user, password and path of the URL, percent-decoded; false (EINVAL
// recorded) for a text that does not fit or holds CR, LF or 0xFF.
bool decode(ftp_vol *v, const char *text, char *out, size_t size, const char *what)
{
    if (str_unescape_url_args(text, out, size) != 0 || !ftp_arg_ok(out)) {
        FTP_FAIL(v, EINVAL, "ftp URL: the %s does not fit or holds CR, LF or 0xFF", what);
        return false;
    }
    return true;
}

void free_vol(ftp_vol *v)
{
    while (v->ctl)
        ftp_ctl_free(v, v->ctl);
    os_free(v->host);
    os_free(v->user);
    if (v->pass) {
        memset(v->pass, 0, strlen(v->pass));
        os_free(v->pass);
    }
    os_free(v);
}

// The volume's root: the URL's path below the login directory (RFC 1738;
// a path beginning with "%2F" is absolute), which must be a directory of a
// server that answers MLST.
int find_root(ftp_vol *v, const char *url_path)
{
    char home[kPath];
    if (pwd(v, home, sizeof home) < 0)
        str_safecopy(home, sizeof home, "/");
    const char *rel = url_path[0] == '/' ? url_path + 1 : url_path;
    if (join(rel[0] == '/' ? "/" : home, rel, v->root, sizeof v->root) < 0) {
        FTP_FAIL(v, ENAMETOOLONG, "ftp URL: path too long");
        return -1;
    }
    char last[512];
    str_buf *b = str_buf_new();
    const int code = b ? vol_cmd(v, b, last, "MLST %s", v->root) : -4;
    str_buf_free(b);
    if (code == 500 || code == 501 || code == 502 || code == 504) {
        FTP_FAIL(v, EOPNOTSUPP,
                 "the FTP server at %s:%d has no MLST and MLSD (RFC 3659), which an FTP mount needs for "
                 "status and listings: %s",
                 v->host, v->port, last);
        return -1;
    }
    if (code == -4)
        return -1;
    pl_stat_rec st;
    if (stat_path(v, "/", &st) < 0)
        return -1;
    if (st.kind != PL_KIND_DIR) {
        FTP_FAIL(v, ENOTDIR, "%s on the FTP server is not a directory", v->root);
        return -1;
    }
    return 0;
}

} // namespace

void ftp_xfer_abort(ftp_file *f)
{
    ftp_ctl *c = f->ctl;
    net_close(&f->data);
    if (!c)
        return;
    f->ctl = nullptr;
    // The transfer's final reply ("426" for the cut, "226" when everything
    // had gone out), then NOOP to step over a second one some servers send.
    if (!c->broken && ftp_reply(c, nullptr) > 0)
        ftp_ctl_sync(c);
    ftp_ctl_put(f->vol, c);
}

// ---- the descriptor's operations ----

static uint32_t ftp_id(void)
{
    return VFS_DRV_FTP;
}

static const char *ftp_name(void)
{
    return "ftp";
}

static int ftp_init(void)
{
    return 0;
}

static int ftp_exit(void)
{
    return 0;
}

int ftp_probe(const char *url)
{
    return url && str_has_prefix(url, "ftp://") ? 0 : -1;
}

void *ftp_mount(const char *url, uintptr_t, err_info *err, vfs_ctx *mnt)
{
    auto *v = static_cast<ftp_vol *>(os_zalloc(sizeof(ftp_vol)));
    if (!v) {
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    v->err = err;
    v->mnt = mnt;
    v->data_mode = 0;
    v->connect_timeout = kTimeoutMs;
    v->read_timeout = kTimeoutMs;
    v->ctl_max = FTP_MAX_CTL;
    v->mnt_time = time(nullptr);
    char store[URL_STORE_SIZE];
    str_url u;
    url_parser(&u, store, url);
    char user[512], pass[512], path[kPath];
    bool ok = true;
    if (!u.host[0]) {
        FTP_FAIL(v, EINVAL, "ftp URL without a host");
        ok = false;
    }
    ok = ok && decode(v, u.user, user, sizeof user, "user") && decode(v, u.passwd, pass, sizeof pass, "password") &&
         decode(v, u.path, path, sizeof path, "path");
    if (!ok) {
        free_vol(v);
        return nullptr;
    }
    const bool anonymous = user[0] == '\0';
    v->host = os_strdup(u.host);
    v->user = os_strdup(anonymous ? "anonymous" : user);
    v->pass = os_strdup(anonymous || pass[0] == '\0' ? kAnonPass : pass);
    memset(pass, 0, sizeof pass);
    v->port = u.port ? u.port : 21;
    if (!v->host || !v->user || !v->pass) {
        FTP_FAIL(v, ENOMEM, "%s", verr2str(VERR_NO_MEMORY));
        free_vol(v);
        return nullptr;
    }
    ftp_ctl *c = ftp_ctl_open(v, 1);
    if (!c) {
        free_vol(v);
        return nullptr;
    }
    ftp_ctl_put(v, c);
    if (find_root(v, path) < 0) {
        free_vol(v);
        return nullptr;
    }
    // Uploads take writes as they come, not gathered: a write the server
    // cannot take (out of order, refused) fails itself, and the kernel never
    // keeps pages of data the server did not accept.
    if (mnt)
        mnt->wcache_size = 0;
    LOGI("ftp://%s@%s:%d root=[%s]\n", v->user, v->host, v->port, v->root);
    return v;
}

int ftp_umount(void *ctx)
{
    ftp_vol *v = V(ctx);
    while (v->files) {
        ftp_file *f = v->files;
        if (f->write)
            finish_upload(f);
        else
            ftp_xfer_abort(f);
        drop_file(f);
    }
    free_vol(v);
    return 0;
}

int ftp_get_readonly(void *, int *ro)
{
    *ro = 0;
    return 0;
}

void *ftp_open(void *ctx, const char *path, uint32_t pflags)
{
    ftp_vol *v = V(ctx);
    char vpath[kPath];
    if (!path || str_safecopy(vpath, sizeof vpath, path) != 0) {
        FTP_FAIL(v, ENAMETOOLONG, "path too long");
        return nullptr;
    }
    // A download may start elsewhere than at 0: "?offset=N" after the path.
    int64_t offset = 0;
    char *q = strchr(vpath, '?');
    if (q && url_query_has(q + 1, "offset")) {
        // A plain decimal number only: a sign or junk taken as some start
        // would shift every byte read.
        char num[32];
        url_query_val(q + 1, "offset", "", num, sizeof num);
        const size_t nd = strspn(num, "0123456789");
        if (nd == 0 || nd > 18 || num[nd] != '\0') {
            FTP_FAIL(v, EINVAL, "bad offset [%s]", num);
            return nullptr;
        }
        offset = str_atoll(num);
        *q = '\0';
        LOGD("offset=%lld\n", static_cast<long long>(offset));
    }
    char spath[kPath];
    if (!SPATH(v, vpath, spath))
        return nullptr;
    const uint32_t acc = pflags & (OS_PF_READ | OS_PF_WRITE | OS_PF_RDWR);
    if (acc != OS_PF_READ && acc != OS_PF_WRITE) {
        LOGE("oflag=%d not spport\n", static_cast<int>(pflags));
        FTP_REFUSE(v, "an FTP file opens for reading or for writing, not both");
        return nullptr;
    }
    const size_t vlen = strlen(vpath) + 1, slen = strlen(spath) + 1;
    auto *f = static_cast<ftp_file *>(os_zalloc(sizeof(ftp_file) + vlen + slen));
    if (!f) {
        FTP_FAIL(v, ENOMEM, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    f->vpath = reinterpret_cast<char *>(f + 1);
    f->path = f->vpath + vlen;
    memcpy(f->vpath, vpath, vlen);
    memcpy(f->path, spath, slen);
    f->vol = v;
    f->write = acc == OS_PF_WRITE;
    f->size = -1;
    f->eof = -1;
    f->append = (pflags & OS_PF_APPEND) != 0;
    f->data.read_timeout = v->read_timeout;
    const bool create = (pflags & OS_PF_CREATE) != 0;
    if (!create) {
        str_buf *b = str_buf_new();
        char last[512];
        const int code = b ? vol_cmd(v, b, last, "SIZE %s", spath) : -4;
        if (code == 213) {
            // The number after the space; anything else leaves the size
            // unknown (a 0 read from junk would end every read at once).
            const char *sp = strchr(last, ' ');
            const char *num = sp ? sp + 1 : "";
            const size_t nd = strspn(num, "0123456789");
            f->size = nd > 0 && nd <= 18 && (num[nd] == '\0' || num[nd] == ' ') ? str_atoll(num) : -1;
            LOGD("flen=%ld\n", static_cast<long>(f->size));
        } else if (code != -4) {
            LOGE("ftp_cmd SIZE  ret=%d error\n", code);
        }
        str_buf_free(b);
        if (code == -4) {
            os_free(f);
            return nullptr;
        }
    }
    f->next = v->files;
    v->files = f;
    int r = 0;
    if (!f->write) {
        r = start_xfer(f, "RETR", offset);
    } else if (create) {
        // A new name: the upload starts now, so that the name is there at
        // once; it holds nothing that could be lost.
        f->fresh = 1;
        f->size = 0;
        r = start_xfer(f, f->append ? "APPE" : "STOR", 0);
    } else if (pflags & OS_PF_TRUNC) {
        f->trunc = 1;
    }
    // An existing file opened for writing sends nothing yet: its first write
    // (or a truncation and its close) tells what the upload replaces.
    if (r < 0) {
        drop_file(f);
        return nullptr;
    }
    return f;
}

int ftp_close(void *h)
{
    ftp_file *f = F(h);
    int r = 0;
    if (f->write)
        r = finish_upload(f);
    else
        ftp_xfer_abort(f);
    drop_file(f);
    return r;
}

// The server spoke on (or closed) the control connection of a running
// transfer: its final reply, or its reason for ending the transfer, waits.
static bool ctl_has_input(const ftp_ctl *c)
{
    if (c->in.pos < c->in.len)
        return true;
    pollfd pf = {static_cast<int>(c->conn.handle) - 1, POLLIN, 0};
    return poll(&pf, 1, 0) > 0;
}

static ssize_t read_from(ftp_file *f, char *p, size_t len, int64_t off);

ssize_t ftp_read(void *h, void *buf, size_t len, int64_t off)
{
    ftp_file *f = F(h);
    if (!transfer_call(f, false, &off))
        return -1;
    if (len == 0)
        return 0;
    // A download left unread for longer than the read time-out may have
    // been ended by the server meanwhile (its idle or stall time-out), and
    // the bytes still on their way end short of the file. Whatever the
    // server said, the download starts again where it stands: what was on
    // its way is sent again, nothing is lost. A cut while reading stays an
    // error.
    if (f->ctl && off == f->pos && f->read_end > 0 && ftp_now_ms() - f->read_end > f->vol->read_timeout &&
        ctl_has_input(f->ctl)) {
        LOGI("RETR %s: the server spoke while the download was idle at %lld, restarting there\n", f->path,
             static_cast<long long>(f->pos));
        ftp_xfer_abort(f);
        ftp_forget_failure(f->vol);
    }
    const ssize_t r = read_from(f, static_cast<char *>(buf), len, off);
    f->read_end = ftp_now_ms();
    return r;
}

static ssize_t read_from(ftp_file *f, char *p, size_t len, int64_t off)
{
    if (f->ctl && off != f->pos) {
        if (off > f->pos && off - f->pos <= kSkipMax) {
            // A little ahead: read on and drop what lies between.
            while (f->ctl && f->pos < off) {
                const int64_t gap = off - f->pos;
                const ssize_t r = read_data(f, p, gap < static_cast<int64_t>(len) ? static_cast<size_t>(gap) : len);
                if (r < 0)
                    return -1;
            }
        } else {
            ftp_xfer_abort(f);
        }
    }
    if (!f->ctl) {
        // Known ends: the final reply's, or the size.
        if ((f->eof >= 0 && off >= f->eof) || (f->size >= 0 && off >= f->size))
            return 0;
        if (start_xfer(f, "RETR", off) < 0)
            return -1;
        if (!f->ctl)
            return 0;
    }
    return read_data(f, p, len);
}

ssize_t ftp_write(void *h, const void *buf, size_t len, int64_t off)
{
    ftp_file *f = F(h);
    ftp_vol *v = f->vol;
    if (!transfer_call(f, true, &off))
        return -1;
    if (len == 0)
        return 0;
    if (!f->ctl) {
        // A new upload: the whole file from 0 (emptied, new, or empty), or
        // more at the end of what the server holds.
        const char *cmd = nullptr;
        if (f->append)
            cmd = "APPE";
        else if (off == 0 && (f->trunc || f->fresh || f->size == 0))
            cmd = "STOR";
        else if (off > 0 && f->size >= 0 && off == f->size)
            cmd = "APPE";
        if (!cmd) {
            LOGE("not sppourt offset\n");
            FTP_FAIL(v, ESPIPE,
                     "%s: an FTP file is written from its start after emptying it, or at its end; not at %lld",
                     f->vpath, static_cast<long long>(off));
            return -1;
        }
        if (start_xfer(f, cmd, 0) < 0)
            return -1;
        f->trunc = 0;
        f->fresh = 0;
        f->pos = off;
        if (!f->ctl) {
            FTP_FAIL(v, EIO, "%s %s: the server ended the upload before its data", cmd, f->path);
            return -1;
        }
    } else if (off != f->pos) {
        LOGE("not sppourt offset\n");
        FTP_FAIL(v, ESPIPE, "%s: an FTP upload goes on at %lld, not at %lld", f->vpath,
                 static_cast<long long>(f->pos), static_cast<long long>(off));
        return -1;
    }
    auto *p = static_cast<const char *>(buf);
    for (size_t done = 0; done < len;) {
        const size_t n = len - done < kChunk ? len - done : kChunk;
        const ssize_t r = net_write(&f->data, p + done, n);
        if (r != static_cast<ssize_t>(n)) {
            cut_upload(f);
            return -1;
        }
        done += n;
        f->pos += static_cast<int64_t>(n);
    }
    return static_cast<ssize_t>(len);
}

int64_t ftp_lseek(void *h, int64_t, int)
{
    LOGE("ftp not support\n");
    FTP_FAIL(F(h)->vol, ESPIPE, "an FTP file has no position to move");
    return -1;
}

int ftp_fstat(void *h, pl_stat_rec *st)
{
    ftp_file *f = F(h);
    st->size = static_cast<uint64_t>(f->write ? upload_size(f) : f->size);
    return 0;
}

void *ftp_opendir(void *ctx, const char *path, const char *)
{
    ftp_vol *v = V(ctx);
    char spath[kPath];
    if (!SPATH(v, path, spath))
        return nullptr;
    ftp_ctl *c = ftp_ctl_get(v, nullptr);
    if (!c)
        return nullptr;
    int code = ftp_cmd(c, nullptr, "CWD %s", spath);
    if (code != 250) {
        LOGD("CWD return error=%d\n", code);
        FTP_FAIL_REPLY(v, c->last, code, ENOENT, "CWD");
        ftp_ctl_put(v, c);
        return nullptr;
    }
    auto *d = static_cast<ftp_dir *>(os_zalloc(sizeof(ftp_dir)));
    auto *lr = static_cast<ftp_lines *>(os_malloc(sizeof(ftp_lines)));
    if (!d || !lr || !(d->path = os_strdup(spath)) || mem_buf_init(&d->recs, 4096) != 0 ||
        mem_buf_init(&d->names, 4096) != 0) {
        FTP_FAIL(v, ENOMEM, "%s", verr2str(VERR_NO_MEMORY));
        ftp_ctl_put(v, c);
        if (d)
            ftp_closedir(d);
        os_free(lr);
        return nullptr;
    }
    d->vol = v;
    d->data.read_timeout = v->read_timeout;
    lr->pos = lr->len = 0;
    lr->drop = 0;
    lr->deadline = ftp_now_ms() + FTP_LISTING_MS;
    int r = -1;
    const os_socket s = ftp_pasv_mode(c);
    if (!s) {
        FTP_FAIL(v, EIO, "PASV: no data connection (%s)", c->broken ? "the control connection failed" : c->last);
    } else {
        d->data.type = NET_SOCK_TYPE;
        d->data.handle = s;
        code = ftp_cmd(c, nullptr, "MLSD");
        if (code != 125 && code != 150) {
            LOGD("MSLD return error=%d\n", code);
            FTP_FAIL_REPLY(v, c->last, code, EIO, "MLSD");
        } else {
            // The listing to its end, then its final reply: a listing is
            // whole only when the server says so.
            char line[FTP_LINE_SIZE];
            char full[kPath];
            for (;;) {
                const int n = ftp_lines_get(&d->data, lr, line, sizeof line);
                if (n == FTP_LINE_END) {
                    r = 0;
                    break;
                }
                if (n == FTP_LINE_TIMEOUT || n == FTP_LINE_ERROR) {
                    if (n == FTP_LINE_ERROR)
                        LOGE("net_gets return error\n");
                    FTP_FAIL(v, EIO, "MLSD %s: %s", spath,
                             n == FTP_LINE_ERROR ? "the data connection failed"
                                                 : "no data within the time-out, or not the whole in time");
                    c->broken = 1;
                    break;
                }
                if (n == FTP_LINE_LONG) {
                    LOGW("MLSD %s: a line too long skipped\n", spath);
                    continue;
                }
                ftp_facts fa;
                if (n == 0 || ftp_facts_parse(line, &fa) < 0 || fa.type == FTP_FACT_NONE ||
                    (fa.type == FTP_FACT_FILE && !fa.has_size)) {
                    if (n > 0)
                        LOGD("return [%s] error\n", line);
                    continue;
                }
                // The directory itself and its parent are not entries; a
                // name the kernel cannot take is left out.
                const size_t nlen = strlen(fa.name);
                if (fa.type == FTP_FACT_CDIR || fa.type == FTP_FACT_PDIR || nlen >= PL_DIR_NAME_SIZE ||
                    strchr(fa.name, '/') || !strcmp(fa.name, ".") || !strcmp(fa.name, ".."))
                    continue;
                if (d->names.len + d->recs.len > kListingMax) {
                    FTP_FAIL(v, EIO, "MLSD %s: a listing of more than %zu bytes", spath, kListingMax);
                    c->broken = 1;
                    break;
                }
                if (join(spath, fa.name, full, sizeof full) < 0)
                    continue;
                dir_rec rec;
                rec.size = fa.type == FTP_FACT_FILE ? fa.size : 0;
                rec.mtime = fa.has_modify ? fa.mtime : v->mnt_time;
                rec.mtime_ns = fa.has_modify ? fa.mtime_ns : 0;
                rec.kind = fa.type == FTP_FACT_FILE ? PL_KIND_FILE : PL_KIND_DIR;
                rec.name = d->names.len;
                if (mem_buf_append(&d->recs, &rec, sizeof rec) != 0 ||
                    mem_buf_append(&d->names, fa.name, nlen + 1) != 0) {
                    FTP_FAIL(v, ENOMEM, "%s", verr2str(VERR_NO_MEMORY));
                    c->broken = 1;
                    break;
                }
            }
        }
        net_close(&d->data);
        if (r == 0) {
            code = ftp_reply(c, nullptr);
            if (code != 226 && code != 250) {
                FTP_FAIL_REPLY(v, c->last, code, EIO, "MLSD");
                r = -1;
            }
        }
    }
    os_free(lr);
    ftp_ctl_put(v, c);
    if (r < 0) {
        ftp_closedir(d);
        return nullptr;
    }
    d->next = 0;
    return d;
}

// "." and "..", then the entries of the listing (a server's own "cdir" and
// "pdir" lines, whose names may be whole paths, are not taken).
pl_dir_entry *ftp_readdir(void *h)
{
    auto *d = static_cast<ftp_dir *>(h);
    const size_t count = d->recs.len / sizeof(dir_rec) + 2;
    if (d->next >= count)
        return nullptr;
    const size_t i = d->next++;
    dir_rec rec = {0, d->vol->mnt_time, 0, PL_KIND_DIR, 0};
    const char *name = i == 0 ? "." : "..";
    if (i >= 2) {
        memcpy(&rec, d->recs.data + (i - 2) * sizeof(dir_rec), sizeof rec);
        name = reinterpret_cast<const char *>(d->names.data) + rec.name;
    }
    pl_dir_entry *e = &d->entry;
    // Inode numbers as the status gives them: of the server path.
    char full[kPath];
    if (join(d->path, name, full, sizeof full) < 0)
        str_safecopy_trunc(full, sizeof full, name);
    fill_stat(d->vol, full, rec.kind == PL_KIND_DIR, rec.size, true, rec.mtime, rec.mtime_ns, &e->st);
    e->xattr = nullptr;
    e->link[0] = '\0';
    str_safecopy_trunc(e->name, sizeof e->name, name);
    return e;
}

int ftp_closedir(void *h)
{
    auto *d = static_cast<ftp_dir *>(h);
    net_close(&d->data);
    os_free(d->path);
    mem_buf_free(&d->recs);
    mem_buf_free(&d->names);
    os_free(d);
    return 0;
}

int ftp_pwd(void *ctx_or_h, int code, void *arg, ssize_t size)
{
    if (code >= VFS_IOC_F100) {
        ftp_file *f = F(ctx_or_h);
        if (code == VFS_IOC_FINISH)
            return f->write ? finish_upload(f) : 0;
        return no_command(f->vol, code);
    }
    ftp_vol *v = V(ctx_or_h);
    switch (code) {
    case VFS_IOC_GETCWD:
        return pwd(v, static_cast<char *>(arg), size);
    case VFS_IOC_CHDIR: {
        char spath[kPath];
        if (!SPATH(v, static_cast<const char *>(arg), spath))
            return -1;
        char last[512];
        const int r = vol_cmd(v, nullptr, last, "CWD %s", spath);
        if (r == 250)
            return 0;
        if (r != -4)
            FTP_FAIL_REPLY(v, last, r, ENOENT, "CWD");
        return -1;
    }
    case VFS_IOC_OS_TYPE:
        *static_cast<uint32_t *>(arg) = 1;
        ftp_fail(v, __LINE__, __func__, VERR_NOT_SUPPORTED, EOPNOTSUPP, "an FTP server tells no system type");
        return -1;
    case VFS_IOC_CREATE_DIR:
        return make_dir(v, static_cast<const char *>(arg));
    case VFS_IOC_MKDIR:
        return make_dir(v, static_cast<vfs_arg_mode *>(arg)->path);
    case VFS_IOC_STAT:
    case VFS_IOC_LSTAT: {
        auto *a = static_cast<vfs_arg_stat *>(arg);
        return stat_path(v, a->path, a->out);
    }
    case VFS_IOC_ACCESS: {
        pl_stat_rec st;
        return stat_path(v, static_cast<vfs_arg_access *>(arg)->path, &st) < 0 ? -1 : 0;
    }
    case VFS_IOC_TRUNCATE: {
        auto *a = static_cast<vfs_arg_truncate *>(arg);
        return truncate_path(v, a->path, a->len);
    }
    case VFS_IOC_UTIMENS:
    case VFS_IOC_LUTIMENS:
        return set_times(v, static_cast<vfs_arg_times *>(arg));
    default:
        return no_command(v, code);
    }
}

static constexpr vfs_drv g_ftp_drv = {
    ftp_id,       ftp_name,        ftp_init,  ftp_exit,  ftp_probe,  ftp_mount,   ftp_umount,
    nullptr,      ftp_get_readonly, ftp_open, nullptr,   nullptr,    ftp_close,   ftp_read,
    ftp_write,    nullptr,         ftp_lseek, ftp_fstat, nullptr,    nullptr,     nullptr,
    ftp_opendir,  ftp_readdir,     nullptr,   nullptr,   ftp_closedir, ftp_pwd,
};

const vfs_drv *vfs_ftp_drv(void)
{
    return &g_ftp_drv;
}
