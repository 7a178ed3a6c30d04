// Control connections of the FTP volume driver: lines, commands and
// replies, passive data connections, the login, and the volume's set of
// connections.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "liblog/liblog.h"
#include "libnet/sock_cli.h"
#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/network/ipaddr.h"
#include "libpal/os/posix/os_socket.h"
#include "libpal/string/str_safe.h"
#include "libvfs/ftp/ftp_imp.h"
#include "libvfs/ftp/ftp_proto.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/ftp/ftp_ctl"

namespace {

// Lines of one reply at most: a peer streaming an endless reply is cut off.
constexpr int kReplyLinesMax = 4096;

// A free connection that the server closed, or on which it said something
// unasked for (a "421" before closing), is not to be used.
bool stale(ftp_ctl *c)
{
    if (c->in.pos < c->in.len || c->conn.disconnected)
        return true;
    const int32_t t = c->conn.read_timeout;
    c->conn.read_timeout = 0;
    char b;
    const ssize_t r = net_read(&c->conn, &b, 1);
    c->conn.read_timeout = t;
    return r != 0 || c->conn.disconnected;
}

// Moves the unread bytes to the start of the buffer.
void compact(ftp_lines *lr)
{
    if (lr->pos == 0)
        return;
    memmove(lr->buf, lr->buf + lr->pos, lr->len - lr->pos);
    lr->len -= lr->pos;
    lr->pos = 0;
}

ftp_clock_fn g_clock;

void link_ctl(ftp_vol *v, ftp_ctl *c)
{
    ftp_ctl **p = &v->ctl;
    while (*p)
        p = &(*p)->next;
    *p = c;
    v->nctl++;
}

} // namespace

void ftp_set_clock(ftp_clock_fn fn)
{
    __atomic_store_n(&g_clock, fn, __ATOMIC_RELEASE);
}

int64_t ftp_now_ms(void)
{
    const ftp_clock_fn fn = __atomic_load_n(&g_clock, __ATOMIC_ACQUIRE);
    return fn ? fn() : static_cast<int64_t>(os_mono_ms());
}

// ---- failures ----

void ftp_fail(ftp_vol *v, int line, const char *func, int code, int eno, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    err_set(v->err, LOG_SRC, line, func, code ? code : os_verr_get(eno), "%s", text);
    if (v->mnt)
        vfs_set_errno(v->mnt, eno);
}

void ftp_forget_failure(ftp_vol *v)
{
    if (v->err)
        v->err->code = 0;
    if (v->mnt)
        vfs_set_errno(v->mnt, 0);
}

int ftp_eno(int code, int missing)
{
    switch (code) {
    case -3:
        return ENAMETOOLONG;
    case 452:
    case 552:
        return ENOSPC;
    case 500:
    case 502:
    case 504:
        return EOPNOTSUPP;
    case 501:
        return EINVAL;
    case 530:
    case 532:
    case 553:
        return EACCES;
    case 550:
        return missing;
    default:
        return EIO;
    }
}

void ftp_fail_reply(ftp_vol *v, int line, const char *func, const char *reply, int code, int missing,
                    const char *what)
{
    const int eno = ftp_eno(code, missing);
    if (code > 0)
        ftp_fail(v, line, func, 0, eno, "%s: %s", what, reply ? reply : "");
    else if (code == 0)
        ftp_fail(v, line, func, 0, eno, "%s: no reply in time", what);
    else if (code == -2)
        ftp_fail(v, line, func, 0, eno, "%s: a reply out of step", what);
    else if (code == -3)
        ftp_fail(v, line, func, 0, eno, "%s: command too long or not one line", what);
    else
        ftp_fail(v, line, func, 0, eno, "%s: the control connection failed", what);
}

// ---- lines ----

size_t ftp_lines_feed(ftp_lines *lr, const void *bytes, size_t n)
{
    compact(lr);
    if (n == 0)
        return 0;
    const size_t room = sizeof(lr->buf) - lr->len;
    if (n > room)
        n = room;
    memcpy(lr->buf + lr->len, bytes, n);
    lr->len += n;
    return n;
}

int ftp_lines_take(ftp_lines *lr, char *out, size_t size, int at_end)
{
    const char *b = lr->buf + lr->pos;
    const size_t held = lr->len - lr->pos;
    const char *nl = static_cast<const char *>(memchr(b, '\n', held));
    if (!nl && !(at_end && held > 0)) {
        // A line that cannot fit any more is dropped up to its end.
        if (lr->drop || held >= sizeof(lr->buf) || held > size + size) {
            lr->drop = 1;
            lr->pos = lr->len = 0;
        }
        return FTP_LINE_MORE;
    }
    const size_t n = nl ? static_cast<size_t>(nl - b) : held;
    lr->pos += nl ? n + 1 : n;
    if (lr->drop) {
        lr->drop = 0;
        return FTP_LINE_LONG;
    }
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (b[i] == '\r')
            continue;
        // A NUL would cut the line short where its reader looks: such a
        // line is refused as a whole.
        if (o + 1 >= size || b[i] == '\0') {
            if (size)
                out[0] = '\0';
            return FTP_LINE_LONG;
        }
        out[o++] = b[i];
    }
    if (size)
        out[o] = '\0';
    return static_cast<int>(o);
}

int ftp_lines_get(net_conn *nc, ftp_lines *lr, char *out, size_t size)
{
    for (;;) {
        const int r = ftp_lines_take(lr, out, size, nc->disconnected);
        if (r != FTP_LINE_MORE)
            return r;
        if (nc->disconnected)
            return FTP_LINE_END;
        if (lr->deadline && ftp_now_ms() >= lr->deadline)
            return FTP_LINE_TIMEOUT;
        compact(lr);
        // At least one byte within the read time-out, then what is there.
        const ssize_t n = net_read_first(nc, lr->buf + lr->len, sizeof(lr->buf) - lr->len, 0);
        if (n < 0)
            return FTP_LINE_ERROR;
        if (n == 0 && !nc->disconnected)
            return FTP_LINE_TIMEOUT;
        lr->len += static_cast<size_t>(n);
    }
}

// ---- commands and replies ----

// The reply's lines, within FTP_REPLY_MS as a whole.
static int reply_lines(ftp_ctl *c, str_buf *out)
{
    ftp_reply_state st = {0};
    char line[FTP_LINE_SIZE];
    for (int i = 0; i < kReplyLinesMax; i++) {
        const int n = ftp_lines_get(&c->conn, &c->in, line, sizeof line);
        if (n < 0) {
            c->broken = 1;
            if (n == FTP_LINE_TIMEOUT)
                return 0;
            return n == FTP_LINE_LONG ? -2 : -1;
        }
        if (c->vol && c->vol->trace)
            LOGD("R: %s\n", line);
        if (out) {
            str_buf_append_str(out, line);
            str_buf_append_chr(out, '\n');
        }
        const int r = ftp_reply_line(&st, line);
        if (r < 0)
            break;
        if (r > 0) {
            str_safecopy_trunc(c->last, sizeof c->last, line);
            return r;
        }
    }
    c->broken = 1;
    return -2;
}

int ftp_reply(ftp_ctl *c, str_buf *out)
{
    c->in.deadline = ftp_now_ms() + FTP_REPLY_MS;
    const int r = reply_lines(c, out);
    c->in.deadline = 0;
    return r;
}

int ftp_xfer_reply(ftp_ctl *c)
{
    const int32_t t = c->conn.read_timeout;
    c->conn.read_timeout = FTP_READ_CALL_MS;
    c->in.deadline = ftp_now_ms() + FTP_READ_CALL_MS;
    const int r = reply_lines(c, nullptr);
    c->in.deadline = 0;
    c->conn.read_timeout = t;
    return r;
}

int ftp_cmd(ftp_ctl *c, str_buf *out, const char *fmt, ...)
{
    if (fmt) {
        char text[FTP_LINE_SIZE];
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(text, sizeof text - 2, fmt, ap);
        va_end(ap);
        // Nothing is sent for a text that is not one whole line: a CR or LF
        // inside it would be a second command, a 0xFF a Telnet command.
        if (n < 0 || static_cast<size_t>(n) >= sizeof text - 2 || !ftp_arg_ok(text)) {
            LOGE("command refused: %d bytes, or CR, LF or 0xFF inside\n", n);
            return -3;
        }
        if (c->vol && c->vol->trace)
            LOGD("S: %s\n", strncmp(text, "PASS ", 5) == 0 ? "PASS ****" : text);
        memcpy(text + n, "\r\n", 2);
        if (net_write(&c->conn, text, static_cast<size_t>(n) + 2) != n + 2) {
            c->broken = 1;
            return -1;
        }
    }
    return ftp_reply(c, out);
}

// Options of every connection of the volume: its connect time-out and its
// proxy.
static void conn_opts(const ftp_vol *v, net_conn_opts *o)
{
    memset(o, 0, sizeof *o);
    o->connect_timeout = v->connect_timeout;
    if (v->proxy)
        o->proxy = *v->proxy;
}

os_socket ftp_pasv_mode(ftp_ctl *c)
{
    str_buf *b = str_buf_new();
    if (!b)
        return 0;
    const int code = ftp_cmd(c, b, "PASV");
    os_socket s = 0;
    int port = 0;
    os_ipaddr peer;
    char host[128];
    // The data connection goes to the peer of the control connection: the
    // address in the reply may be a private one behind a NAT, or one that
    // points the connection at a third host. Through a proxy, whose address
    // the peer is, it goes to the server the control connection reached
    // through it.
    if (code == 227 && ftp_pasv_parse(str_buf_cstr(b) ? str_buf_cstr(b) + 3 : "", &port) == 0) {
        net_conn_opts o;
        conn_opts(c->vol, &o);
        if (c->vol->proxy)
            s = sock_tcp_connect(c->vol->host, port, &o, nullptr);
        else if (os_socket_peer(static_cast<os_socket>(c->conn.handle), &peer) == 1 &&
                 os_ipaddr_ip_cstr(&peer, host, sizeof host))
            s = sock_tcp_connect(host, port, &o, nullptr);
    }
    if (!s)
        LOGE("ftp_cmd PASV ret=%d error\n", code);
    str_buf_free(b);
    return s;
}

// ---- login ----

static int login(ftp_ctl *c, int first)
{
    ftp_vol *v = c->vol;
    int code = ftp_reply(c, nullptr);
    if (code != 220) {
        LOGE("ftp_reply ret=%d\n error\n", code);
        // A refusal in place of the greeting: "421 Too many connections".
        FTP_FAIL_REPLY(v, c->last, code, EIO, code >= 400 ? "the FTP server refused the connection" : "no FTP greeting");
        return -1;
    }
    // 230 at once: the server needs no password (RFC 959).
    code = ftp_cmd(c, nullptr, "USER %s", v->user);
    if (code == 331 || code == 332) {
        code = ftp_cmd(c, nullptr, "PASS %s", v->pass);
        if (code != 230 && code != 202) {
            LOGE("ftp_cmd PASS ret=%d\n error\n", code);
            FTP_FAIL_REPLY(v, c->last, code, EACCES, "login refused");
            return -1;
        }
    } else if (code != 230) {
        LOGE("ftp_cmd USER ret=%d\n error\n", code);
        FTP_FAIL_REPLY(v, c->last, code, EACCES, "login refused");
        return -1;
    }
    // Binary for every transfer, and before SIZE, whose answer depends on
    // the type (some servers refuse it in ASCII mode).
    code = ftp_cmd(c, nullptr, "TYPE I");
    if (code != 200) {
        LOGE("ftp_cmd TYPE I ret=%d error\n", code);
        FTP_FAIL_REPLY(v, c->last, code, EIO, "TYPE I");
        return -1;
    }
    if (!first)
        return 0;
    code = ftp_cmd(c, nullptr, "SYST");
    if (code != 215) {
        LOGE("ftp_cmd SYST ret=%d\n error\n", code);
        FTP_FAIL_REPLY(v, c->last, code, EIO, "SYST");
        return -1;
    }
    // FEAT is younger than the rest (RFC 2389): a server without it is
    // served all the same, as long as its connection stays in step.
    code = ftp_cmd(c, nullptr, "FEAT");
    if (code != 211) {
        LOGD("ftp_cmd FEAT ret=%d\n error\n", code);
        if (code <= 0) {
            FTP_FAIL_REPLY(v, c->last, code, EIO, "FEAT");
            return -1;
        }
    }
    return 0;
}

ftp_ctl *ftp_ctl_open(ftp_vol *v, int first)
{
    auto *c = static_cast<ftp_ctl *>(os_zalloc(sizeof(ftp_ctl)));
    if (!c) {
        FTP_FAIL(v, ENOMEM, "no memory for a control connection");
        return nullptr;
    }
    c->vol = v;
    net_conn_opts o;
    conn_opts(v, &o);
    err_info e;
    memset(&e, 0, sizeof e);
    const os_socket s = sock_tcp_connect(v->host, v->port, &o, &e);
    if (!s) {
        LOGE("connet %s:%d failed\n", v->host, v->port);
        // The operation that needed the connection fails as I/O does.
        if (v->proxy)
            ftp_fail(v, __LINE__, __func__, e.code, EIO, "connect to %s:%d through the proxy %s:%d failed: %s",
                     v->host, v->port, v->proxy->ip, v->proxy->port, err_msg(&e));
        else
            ftp_fail(v, __LINE__, __func__, e.code, EIO, "connect to %s:%d failed: %s", v->host, v->port,
                     err_msg(&e));
        os_free(c);
        return nullptr;
    }
    c->conn.type = NET_SOCK_TYPE;
    c->conn.handle = s;
    c->busy = 1;
    // Servers take their time over a login on purpose (a refused password
    // is answered seconds later, password hashes are slow): the dialogue
    // waits longer than a command, so that a refusal is read as one.
    c->conn.read_timeout = FTP_LOGIN_TIMEOUT_MS;
    const int r = login(c, first);
    c->conn.read_timeout = v->read_timeout;
    if (r < 0) {
        net_close(&c->conn);
        os_free(c);
        return nullptr;
    }
    link_ctl(v, c);
    return c;
}

void ftp_ctl_free(ftp_vol *v, ftp_ctl *c)
{
    for (ftp_ctl **p = &v->ctl; *p; p = &(*p)->next) {
        if (*p == c) {
            *p = c->next;
            v->nctl--;
            break;
        }
    }
    net_close(&c->conn);
    os_free(c);
}

void ftp_ctl_put(ftp_vol *v, ftp_ctl *c)
{
    if (!c)
        return;
    c->busy = 0;
    c->owner = nullptr;
    if (c->broken)
        ftp_ctl_free(v, c);
}

// A further connection failed while every one the mount has is busy: the
// reason recorded (the server's refusal, often a limit of connections per
// address) says so, for the log of the operation that needed it.
static void note_busy(ftp_vol *v)
{
    if (!v->err || v->nctl == 0)
        return;
    const size_t n = strnlen(v->err->msg, sizeof v->err->msg - 1);
    snprintf(v->err->msg + n, sizeof v->err->msg - n, "; the %d control connections this mount has carry transfers",
             v->nctl);
}

ftp_ctl *ftp_ctl_get(ftp_vol *v, ftp_file *owner)
{
    for (;;) {
        for (ftp_ctl *c = v->ctl, *next; c; c = next) {
            next = c->next;
            if (c->busy)
                continue;
            if (c->broken || stale(c)) {
                ftp_ctl_free(v, c);
                continue;
            }
            c->busy = 1;
            c->owner = owner;
            return c;
        }
        ftp_file *victim = nullptr;
        for (ftp_file *f = v->files; f && !victim; f = f->next)
            if (f != owner && f->ctl && !f->write)
                victim = f;
        if (v->nctl < v->ctl_max) {
            ftp_ctl *c = ftp_ctl_open(v, 0);
            if (c) {
                c->owner = owner;
                return c;
            }
            // A server that takes fewer connections than the driver would
            // open: downloads give their connections up from now on.
            if (!victim) {
                note_busy(v);
                return nullptr;
            }
            v->ctl_max = v->nctl > 0 ? v->nctl : 1;
        }
        if (!victim) {
            if (v->ctl_max < FTP_MAX_CTL)
                FTP_FAIL(v, EMFILE, "all %d control connections of this mount carry uploads, and the FTP server "
                         "took no more", v->nctl);
            else
                FTP_FAIL(v, EMFILE, "all %d control connections of this mount carry uploads (%d at most)", v->nctl,
                         FTP_MAX_CTL);
            return nullptr;
        }
        LOGD("path=[%s] gives its control connection up\n", victim->path);
        ftp_xfer_abort(victim);
        // The refused login is no failure of the caller's.
        ftp_forget_failure(v);
    }
}

int ftp_ctl_sync(ftp_ctl *c)
{
    int code = ftp_cmd(c, nullptr, "NOOP");
    for (int i = 0; i < 4 && code > 0; i++) {
        if (code == 200)
            return 0;
        code = ftp_reply(c, nullptr);
    }
    c->broken = 1;
    return -1;
}
