// Inside the FTP volume driver: failure recording and the control
// connections shared by the operations.
#pragma once

#include "libvfs/ftp/vfs_ftp.h"

// Records a failure in the mount's error record: the text, the status code
// (code 0: the one of the errno) and, beside it for the kernel, the errno.
void ftp_fail(ftp_vol *v, int line, const char *func, int code, int eno, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));
#define FTP_FAIL(v, eno, ...) ftp_fail((v), __LINE__, __func__, 0, (eno), __VA_ARGS__)
// What FTP cannot do: EOPNOTSUPP, under a status other than -37 ("Not
// supported."), which the FUSE adapter takes as "nothing to change" for
// chmod and the file control 104 as "nothing in transit".
#define FTP_REFUSE(v, ...) ftp_fail((v), __LINE__, __func__, VERR_NOT_IMPLEMENTED, EOPNOTSUPP, __VA_ARGS__)

// A failure recorded on the way that the operation got over (a login the
// server refused before a connection was found otherwise): forgotten, so
// that the operation's success is not read as a failure.
void ftp_forget_failure(ftp_vol *v);

// The errno of a reply code or of a result below 1 of ftp_cmd; missing: the
// errno of 550 ("not found" or "refused", by the command).
int ftp_eno(int code, int missing);
// Records the failure of a command: "what: " and the server's reply line
// (code above 0), or what became of the connection.
void ftp_fail_reply(ftp_vol *v, int line, const char *func, const char *reply, int code, int missing,
                    const char *what);
#define FTP_FAIL_REPLY(v, reply, code, missing, what) \
    ftp_fail_reply((v), __LINE__, __func__, (reply), (code), (missing), (what))

// Connects and logs in (the mount's first connection also asks SYST and
// FEAT); NULL with the failure recorded. The new connection is busy.
ftp_ctl *ftp_ctl_open(ftp_vol *v, int first);
// A free control connection, held for owner (NULL: one command or one
// listing): a free one that is still sound, else a new one, else the one of
// another file's download, which is stopped where it stands (it restarts
// there at its next read). NULL with the failure recorded.
ftp_ctl *ftp_ctl_get(ftp_vol *v, ftp_file *owner);
// Gives a connection back; a broken one is closed.
void ftp_ctl_put(ftp_vol *v, ftp_ctl *c);
// Closes a connection and takes it from the volume.
void ftp_ctl_free(ftp_vol *v, ftp_ctl *c);
// Brings a connection in step after a transfer was cut short: NOOP, and
// every reply up to its 200. 0, or -1 (the connection is broken).
int ftp_ctl_sync(ftp_ctl *c);

// Stops a download where it stands: data connection closed, the transfer's
// final reply read, the control connection given back.
void ftp_xfer_abort(ftp_file *f);
