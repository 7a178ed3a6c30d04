// Transfers of the FTP volume driver: a download (RETR, restarted with REST
// where a read asks for it) or an upload (STOR, APPE) over a passive data
// connection, on a control connection held from its start to its final
// reply, and the read and write calls of an open file.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libvfs/ftp/ftp_imp.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/ftp/ftp_xfer"

namespace {

// A read this far ahead of the download reads on instead of restarting it.
constexpr int64_t kSkipMax = 1 << 20;
// Uploads go out in pieces of this size, each within the time-out, so that
// the time-out bounds a stall, not a large write.
constexpr size_t kChunk = 65536;
constexpr size_t kPath = FTP_PATH_SIZE;

ftp_file *F(void *h)
{
    return static_cast<ftp_file *>(h);
}

} // namespace

// Starts a transfer of f with cmd ("RETR", "STOR", "APPE") on a control
// connection of its own (in binary type since its login): PASV and the
// data connection, REST for a download from off, the command. 0 with the
// transfer running (or already ended, when the server answered with its
// final reply at once); -1 with the failure recorded.
int ftp_start_xfer(ftp_file *f, const char *cmd, int64_t off)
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

// Closes the running transfer's data connection and reads its final reply:
// true when the server took or sent every byte; false with the failure
// recorded as "<verb> <path>". The control connection goes back to the pool.
static bool close_xfer(ftp_file *f, const char *verb)
{
    ftp_vol *v = f->vol;
    ftp_ctl *c = f->ctl;
    f->ctl = nullptr;
    net_close(&f->data);
    const int code = ftp_xfer_reply(c);
    const bool whole = code == 226 || code == 250;
    if (!whole) {
        char what[kPath + 32];
        snprintf(what, sizeof what, "%s %s", verb, f->path);
        FTP_FAIL_REPLY(v, c->last, code, EIO, what);
    }
    ftp_ctl_put(v, c);
    return whole;
}

// The data connection of a download ended: only its final reply tells a
// whole file from a cut one.
static int end_download(ftp_file *f)
{
    if (!close_xfer(f, "RETR"))
        return -1;
    f->eof = f->pos;
    return 0;
}

// A download that failed midway: its connection's replies are out of step.
static void cut_download(ftp_file *f)
{
    if (f->ctl)
        f->ctl->broken = 1;
    ftp_xfer_abort(f);
}

// Up to len bytes of the running download: len, or fewer at its end (the
// final reply read); -1 with the failure recorded.
static ssize_t read_data(ftp_file *f, char *p, size_t len)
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
int ftp_finish_upload(ftp_file *f)
{
    if (!f->ctl) {
        if (!f->trunc)
            return 0;
        if (ftp_start_xfer(f, "STOR", 0) < 0)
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
static void cut_upload(ftp_file *f)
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
static bool transfer_call(ftp_file *f, bool write, int64_t *off)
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
void ftp_drop_file(ftp_file *f)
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
int ftp_store_empty(ftp_vol *v, char *spath)
{
    ftp_file t;
    memset(&t, 0, sizeof t);
    t.write = 1;
    t.vol = v;
    t.size = -1;
    t.eof = -1;
    t.trunc = 1;
    t.path = spath;
    return ftp_finish_upload(&t);
}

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
        if (ftp_start_xfer(f, "RETR", off) < 0)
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
        if (ftp_start_xfer(f, cmd, 0) < 0)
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
