#include "libvfs/ftp/vfs_ftp.h"

#include <errno.h>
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
constexpr size_t kPath = FTP_PATH_SIZE;
// Seconds by which a time asked for may differ from the clock and still be
// "now" (the FUSE adapter turns the kernel's "now" into the clock's time).
constexpr int64_t kNowSlack = 5;

ftp_vol *V(void *ctx)
{
    return static_cast<ftp_vol *>(ctx);
}

ftp_file *F(void *h)
{
    return static_cast<ftp_file *>(h);
}

} // namespace

// ---- paths and records ----

// dir and path joined, "." and ".." taken out, no '/' at the end but of
// "/" itself; 0 or -1 when it does not fit.
int ftp_join(const char *dir, const char *path, char *out, size_t size)
{
    if (vfs_file_join(dir, path, out, size) < 0)
        return -1;
    const size_t n = strlen(out);
    if (n > 1 && out[n - 1] == '/')
        out[n - 1] = '\0';
    return 0;
}

// A name holding CR or LF is refused: inside a command it would start a
// second one; so is one holding 0xFF (a Telnet command byte), another
// control character or ending in a blank (servers rewrite them, so that a
// write would replace another file).
bool ftp_spath(ftp_vol *v, const char *path, char *out, size_t size, int line, const char *func)
{
    if (!path || !ftp_path_ok(path)) {
        ftp_fail(v, line, func, 0, EINVAL,
                 "a name holding a control character or the byte 0xFF, or ending in a blank, cannot reach an FTP "
                 "server unchanged");
        return false;
    }
    if (ftp_join(v->root, path, out, size) < 0) {
        ftp_fail(v, line, func, 0, ENAMETOOLONG, "path too long");
        return false;
    }
    return true;
}

void ftp_fill_stat(const ftp_vol *v, const char *spath, uint32_t kind, uint64_t size, bool has_time, int64_t sec,
                   uint32_t nsec, pl_stat_rec *st)
{
    memset(st, 0, sizeof(*st));
    const bool dir = kind == PL_KIND_DIR;
    st->kind = kind;
    st->mode = dir ? (S_IFDIR | 0755) : (kind & PL_KIND_LINK) ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    st->nlink = dir ? 2 : 1;
    st->size = dir ? 0 : size;
    os_timespec t;
    t.sec = has_time ? sec : v->mnt_time;
    t.nsec = has_time ? nsec : 0;
    st->atime = st->mtime = st->ctime = t;
    st->blksize = 4096;
    st->blocks = (kind & PL_KIND_LINK) ? 0 : (st->size + 511) / 512;
    st->ino = vfs_path_ino(spath);
}

int ftp_link_rel(const char *root, const char *spath, const char *target, size_t tlen, char *out, size_t size)
{
    if (tlen == 0 || tlen >= kPath || memchr(target, '\0', tlen))
        return -1;
    // The target from the link's directory, ".." taken out as the server
    // resolves it (above "/" is "/").
    char dir[kPath], t[2 * kPath], full[kPath];
    if (str_safecopy(dir, sizeof dir, spath) != 0)
        return -1;
    char *slash = strrchr(dir, '/');
    if (!slash)
        return -1;
    slash[slash == dir ? 1 : 0] = '\0';
    const int n0 = target[0] == '/' ? 0 : snprintf(t, sizeof t, "%s/", dir);
    memcpy(t + n0, target, tlen);
    t[n0 + tlen] = '\0';
    if (ftp_join("/", t, full, sizeof full) < 0)
        return -1;
    const size_t rl = strlen(root);
    if (strcmp(root, "/") != 0 && (strncmp(full, root, rl) != 0 || (full[rl] != '\0' && full[rl] != '/')))
        return -1;
    // Both as "/a/b/" ("/" itself as "/"): the last '/' they share ends
    // their common directory; each name of dir beyond it is one "..".
    const size_t dl = strcmp(dir, "/") == 0 ? 0 : strlen(dir);
    const size_t fl = strcmp(full, "/") == 0 ? 0 : strlen(full);
    auto at = [](const char *s, size_t len, size_t i) { return i < len ? s[i] : '/'; };
    size_t common = 0;
    for (size_t i = 0; i <= dl && i <= fl && at(dir, dl, i) == at(full, fl, i); i++)
        if (at(dir, dl, i) == '/')
            common = i;
    size_t n = 0;
    for (size_t i = common + 1; i <= dl; i++) {
        if (at(dir, dl, i) != '/')
            continue;
        if (n + 3 >= size)
            return -1;
        memcpy(out + n, "../", 3);
        n += 3;
    }
    const char *rest = common + 1 <= fl ? full + common + 1 : "";
    const size_t rn = strlen(rest);
    if (n + rn + 2 > size)
        return -1;
    memcpy(out + n, rest, rn);
    n += rn;
    if (n > 0 && out[n - 1] == '/')
        n--;
    if (n == 0)
        out[n++] = '.';
    out[n] = '\0';
    return 0;
}

namespace {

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

int vol_cmd(ftp_vol *v, str_buf *out, char *last, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

// One command and its reply on a free control connection; a connection that
// turns out closed before it answered (the server's idle time-out) is
// replaced once. The reply code (its line in last, 512 bytes), a result
// below 1 of ftp_cmd, or -4 when no connection could be had (recorded).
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

// SIZE of a server path: the reply code (or a result below 1 of vol_cmd,
// -4 recorded), and the size when the reply is a plain number of at most 18
// digits (white space after a space allowed), else -1 (a 0 read from junk
// would end every read at once).
int size_of(ftp_vol *v, const char *spath, int64_t *size)
{
    char last[512];
    const int code = vol_cmd(v, nullptr, last, "SIZE %s", spath);
    *size = -1;
    if (code == 213) {
        const char *sp = strchr(last, ' ');
        const char *num = sp ? sp + 1 : "";
        const size_t nd = strspn(num, "0123456789");
        const char *rest = num + nd;
        if (*rest == ' ')
            while (str_is_space_chr(static_cast<unsigned char>(*rest)))
                rest++;
        uint64_t n = 0;
        if (nd <= 18 && *rest == '\0' && str_dec_u64n(num, nd, &n))
            *size = static_cast<int64_t>(n);
    }
    return code;
}

// An entry the server names but types neither as a file nor as a directory
// (a link whose target it does not tell, or one outside the volume; a
// device): what the server's own commands take it for, which follow links.
// A file SIZE measures, a directory CWD enters; anything else (a dangling
// link, one out of the server's reach) is not there.
int follow(ftp_vol *v, const char *spath, const ftp_facts *fa, pl_stat_rec *st)
{
    int64_t size;
    int code = size_of(v, spath, &size);
    if (code == -4)
        return -1;
    if (code == 213 && size >= 0) {
        ftp_fill_stat(v, spath, PL_KIND_FILE, static_cast<uint64_t>(size), fa->has_modify, fa->mtime, fa->mtime_ns,
                      st);
        return 0;
    }
    char last[512];
    code = vol_cmd(v, nullptr, last, "CWD %s", spath);
    if (code == -4)
        return -1;
    if (code == 250) {
        ftp_fill_stat(v, spath, PL_KIND_DIR, 0, fa->has_modify, fa->mtime, fa->mtime_ns, st);
        return 0;
    }
    if (code < 1) {
        FTP_FAIL_REPLY(v, last, code, EIO, "CWD");
        return -1;
    }
    FTP_FAIL(v, ENOENT, "%s: a link or special file that the FTP server follows to no file or directory", spath);
    return -1;
}

} // namespace

int ftp_stat_spath(ftp_vol *v, const char *spath, pl_stat_rec *st, char *link, size_t lsize)
{
    ftp_facts fa;
    ftp_file *w = writer_of(v, spath);
    if (mlst(v, spath, &fa) < 0) {
        if (!w)
            return -1;
        // The upload's name, whatever the server shows of it meanwhile.
        ftp_forget_failure(v);
        ftp_fill_stat(v, spath, PL_KIND_FILE, static_cast<uint64_t>(upload_size(w)), false, 0, 0, st);
        return 0;
    }
    if (fa.type == FTP_FACT_DIR || fa.type == FTP_FACT_CDIR || fa.type == FTP_FACT_PDIR) {
        ftp_fill_stat(v, spath, PL_KIND_DIR, 0, fa.has_modify, fa.mtime, fa.mtime_ns, st);
        return 0;
    }
    if (w) {
        ftp_fill_stat(v, spath, PL_KIND_FILE, static_cast<uint64_t>(upload_size(w)), fa.has_modify, fa.mtime,
                      fa.mtime_ns, st);
        return 0;
    }
    if (fa.type == FTP_FACT_FILE) {
        if (!fa.has_size) {
            FTP_FAIL(v, EIO, "MLST %s: a file without a size", spath);
            return -1;
        }
        uint64_t size = fa.size;
        // A server that follows a link for MLST may still give the link's
        // own length (proftpd), and a link's permission bits are all set:
        // the size of such a file is the one SIZE, which follows links,
        // gives.
        int64_t followed;
        if (fa.has_mode && (fa.mode & 0777) == 0777) {
            const int code = size_of(v, spath, &followed);
            if (code == -4)
                return -1;
            if (code == 213 && followed >= 0)
                size = static_cast<uint64_t>(followed);
        }
        ftp_fill_stat(v, spath, PL_KIND_FILE, size, fa.has_modify, fa.mtime, fa.mtime_ns, st);
        return 0;
    }
    char rel[kPath];
    if (fa.type == FTP_FACT_LINK && ftp_link_rel(v->root, spath, fa.link, fa.link_len, rel, sizeof rel) == 0) {
        ftp_fill_stat(v, spath, PL_KIND_FILE | PL_KIND_LINK, strlen(rel), fa.has_modify, fa.mtime, fa.mtime_ns, st);
        if (link)
            str_safecopy_trunc(link, lsize, rel);
        return 0;
    }
    return follow(v, spath, &fa, st);
}

namespace {

// Status of a volume path.
int stat_path(ftp_vol *v, const char *path, pl_stat_rec *st)
{
    char spath[kPath];
    if (!FTP_SPATH(v, path, spath))
        return -1;
    return ftp_stat_spath(v, spath, st, nullptr, 0);
}

// The target of the link at a volume path (readlink): its length, or -1
// (EINVAL for a name that is no link).
int read_link(ftp_vol *v, const vfs_arg_readlink *a)
{
    char spath[kPath];
    if (!FTP_SPATH(v, a->path, spath))
        return -1;
    pl_stat_rec st;
    char rel[kPath];
    if (ftp_stat_spath(v, spath, &st, rel, sizeof rel) < 0)
        return -1;
    if (!(st.kind & PL_KIND_LINK)) {
        FTP_FAIL(v, EINVAL, "%s is not a symbolic link", spath);
        return -1;
    }
    if (!a->buf || a->size == 0) {
        FTP_FAIL(v, EINVAL, "no room for the link's target");
        return -1;
    }
    str_safecopy_trunc(a->buf, a->size, rel);
    return static_cast<int>(strlen(a->buf));
}

// ---- controls ----

int not_offered(ftp_vol *v, int code);

// MKD; a refusal (550) is taken as "already there" when the name is there
// as a directory.
int make_dir(ftp_vol *v, const char *path)
{
    char spath[kPath];
    if (!FTP_SPATH(v, path, spath))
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
        if (!FTP_SPATH(v, a->path, spath))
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
    return not_offered(v, VFS_IOC_LUTIMENS);
}

// Truncation: an upload emptied before its first byte (the O_TRUNC of an
// open, which the kernel sends as a truncation after the open), or the
// upload of nothing; a length the file already has changes nothing. FTP has
// no command for any other length.
int truncate_path(ftp_vol *v, const char *path, int64_t len)
{
    char spath[kPath];
    if (!FTP_SPATH(v, path, spath))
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
        return ftp_store_empty(v, spath);
    FTP_REFUSE(v, "%s: FTP cannot cut a file to %lld bytes", spath, static_cast<long long>(len));
    return -1;
}

struct op_name {
    int code;
    const char *name;
};
constexpr op_name kNotOffered[] = {
    {VFS_IOC_VOLUME_INFO, "volume info"}, {VFS_IOC_CREATE_FILE, "create"}, {VFS_IOC_MKNOD, "mknod"},
    {VFS_IOC_MKFIFO, "mkfifo"},           {VFS_IOC_LINK, "link"},          {VFS_IOC_SYMLINK, "symlink"},
    {VFS_IOC_RMDIR, "rmdir"},             {VFS_IOC_UNLINK, "unlink"},      {VFS_IOC_RENAME, "rename"},
    {VFS_IOC_RMDIR2, "rmdir"},            {VFS_IOC_REMOVE2, "remove"},     {VFS_IOC_CHMOD, "chmod"},
    {VFS_IOC_LCHMOD, "chmod"},            {VFS_IOC_CHOWN, "chown"},        {VFS_IOC_LCHOWN, "chown"},
    {VFS_IOC_UTIMENS, "set times"},       {VFS_IOC_LUTIMENS, "set times"}, {VFS_IOC_GETXATTR, "getxattr"},
    {VFS_IOC_SETXATTR, "setxattr"},       {VFS_IOC_REMOVEXATTR, "removexattr"}, {VFS_IOC_LISTXATTR, "listxattr"},
};

// What this volume does not offer is refused at once, never answered with
// a success, and without asking the server. Some of it FTP could do (DELE,
// RMD, RNFR and RNTO; SITE CHMOD and MFMT where a server has them): the
// volume leaves the server's files as they are but for writing them.
int not_offered(ftp_vol *v, int code)
{
    const char *name = nullptr;
    for (const auto &o : kNotOffered)
        if (o.code == code)
            name = o.name;
    if (name)
        FTP_REFUSE(v, "this FTP volume does not offer %s", name);
    else
        FTP_REFUSE(v, "this FTP volume does not offer control %d", code);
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
    if (v->proxy) {
        memset(v->proxy, 0, sizeof *v->proxy);  // its password too
        os_free(v->proxy);
    }
    os_free(v->host);
    os_free(v->user);
    if (v->pass) {
        memset(v->pass, 0, strlen(v->pass));
        os_free(v->pass);
    }
    os_free(v);
}

// The proxy of the URL (its "proxy_url" or "proxy", else "http_proxy"):
// the control and data connections all go through it, never around it.
// 0 (v->proxy NULL when none applies), or -1 with the reason recorded.
int use_proxy(ftp_vol *v, const char *url)
{
    auto *pc = static_cast<proxy_conf *>(os_zalloc(sizeof(proxy_conf)));
    if (!pc) {
        FTP_FAIL(v, ENOMEM, "%s", verr2str(VERR_NO_MEMORY));
        return -1;
    }
    err_info e;
    memset(&e, 0, sizeof e);
    const int r = net_url_proxy(url, pc, &e);
    if (r == 0) {
        v->proxy = pc;
        LOGD("through the %s proxy %s:%d\n", pc->proto[0] ? pc->proto : "", pc->ip, pc->port);
        return 0;
    }
    memset(pc, 0, sizeof *pc);
    os_free(pc);
    if (r < 0) {
        ftp_fail(v, __LINE__, __func__, e.code, EINVAL, "proxy of the ftp URL: %s", err_msg(&e));
        return -1;
    }
    return 0;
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
    if (ftp_join(rel[0] == '/' ? "/" : home, rel, v->root, sizeof v->root) < 0) {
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
    if (!v->host || !v->user || !v->pass || use_proxy(v, url) < 0) {
        if (!v->err || !v->err->code)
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
    // Times to the second: a file rewritten within the second it was read,
    // with the same size, looks unchanged. Every open reads it anew.
    if (mnt)
        mnt->fresh_opens = 1;
    LOGI("ftp://%s@%s:%d root=[%s]\n", v->user, v->host, v->port, v->root);
    return v;
}

int ftp_umount(void *ctx)
{
    ftp_vol *v = V(ctx);
    while (v->files) {
        ftp_file *f = v->files;
        if (f->write)
            ftp_finish_upload(f);
        else
            ftp_xfer_abort(f);
        ftp_drop_file(f);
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
        uint64_t n = 0;
        if (strlen(num) > 18 || !str_dec_u64(num, &n)) {
            FTP_FAIL(v, EINVAL, "bad offset [%s]", num);
            return nullptr;
        }
        offset = static_cast<int64_t>(n);
        *q = '\0';
        LOGD("offset=%lld\n", static_cast<long long>(offset));
    }
    char spath[kPath];
    if (!FTP_SPATH(v, vpath, spath))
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
        const int code = size_of(v, spath, &f->size);
        if (code == 213)
            LOGD("flen=%ld\n", static_cast<long>(f->size));
        else if (code != -4)
            LOGE("ftp_cmd SIZE  ret=%d error\n", code);
        if (code == -4) {
            os_free(f);
            return nullptr;
        }
    }
    f->next = v->files;
    v->files = f;
    int r = 0;
    if (!f->write) {
        r = ftp_start_xfer(f, "RETR", offset);
    } else if (create) {
        // A new name: the upload starts now, so that the name is there at
        // once; it holds nothing that could be lost.
        f->fresh = 1;
        f->size = 0;
        r = ftp_start_xfer(f, f->append ? "APPE" : "STOR", 0);
    } else if (pflags & OS_PF_TRUNC) {
        f->trunc = 1;
    }
    // An existing file opened for writing sends nothing yet: its first write
    // (or a truncation and its close) tells what the upload replaces.
    if (r < 0) {
        ftp_drop_file(f);
        return nullptr;
    }
    return f;
}

int ftp_close(void *h)
{
    ftp_file *f = F(h);
    int r = 0;
    if (f->write)
        r = ftp_finish_upload(f);
    else
        ftp_xfer_abort(f);
    ftp_drop_file(f);
    return r;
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


int ftp_pwd(void *ctx_or_h, int code, void *arg, ssize_t size)
{
    if (code >= VFS_IOC_F100) {
        ftp_file *f = F(ctx_or_h);
        if (code == VFS_IOC_FINISH)
            return f->write ? ftp_finish_upload(f) : 0;
        return not_offered(f->vol, code);
    }
    ftp_vol *v = V(ctx_or_h);
    switch (code) {
    case VFS_IOC_GETCWD:
        return pwd(v, static_cast<char *>(arg), size);
    case VFS_IOC_CHDIR: {
        char spath[kPath];
        if (!FTP_SPATH(v, static_cast<const char *>(arg), spath))
            return -1;
        char last[512];
        const int r = vol_cmd(v, nullptr, last, "CWD %s", spath);
        if (r == 250)
            return 0;
        if (r != -4)
            FTP_FAIL_REPLY(v, last, r, ENOENT, "CWD");
        return -1;
    }
    case VFS_IOC_STATFS_PATH: {
        // FTP tells no space: zero totals, as network file systems without
        // space figures answer, so that df goes on to the next file system.
        pl_statfs_rec *out = static_cast<vfs_arg_statfs_path *>(arg)->out;
        memset(out, 0, sizeof *out);
        out->bsize = out->frsize = 4096;
        out->namemax = 255;
        return 0;
    }
    case VFS_IOC_OS_TYPE:
        *static_cast<uint32_t *>(arg) = 1;
        ftp_fail(v, __LINE__, __func__, VERR_NOT_SUPPORTED, EOPNOTSUPP, "this FTP volume tells no system type");
        return -1;
    case VFS_IOC_CREATE_DIR:
        return make_dir(v, static_cast<const char *>(arg));
    case VFS_IOC_MKDIR:
        return make_dir(v, static_cast<vfs_arg_mode *>(arg)->path);
    case VFS_IOC_READLINK:
        return read_link(v, static_cast<vfs_arg_readlink *>(arg));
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
        return not_offered(v, code);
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
