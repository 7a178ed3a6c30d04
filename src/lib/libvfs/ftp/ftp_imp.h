// Inside the FTP volume driver: failure recording, paths, the control
// connections and the transfers shared by the operations (vfs_ftp.cpp),
// the listings (ftp_list.cpp) and the transfers (ftp_xfer.cpp).
#pragma once

#include "libvfs/ftp/vfs_ftp.h"

// Longest volume or server path.
#define FTP_PATH_SIZE 4096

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

// ---- paths and records (vfs_ftp.cpp) ----

// dir and path joined, "." and ".." taken out, no '/' at the end but of
// "/" itself; 0 or -1 when it does not fit.
int ftp_join(const char *dir, const char *path, char *out, size_t size);
// The server path of a volume path (the volume's root and the path, "." and
// ".." taken out) into out; false with the failure recorded for a name that
// cannot travel in a command or a path too long.
bool ftp_spath(ftp_vol *v, const char *path, char *out, size_t size, int line, const char *func);
#define FTP_SPATH(v, path, out) ftp_spath((v), (path), (out), sizeof(out), __LINE__, __func__)
// The status record of a server path: kind PL_KIND_DIR, PL_KIND_FILE or a
// link (PL_KIND_FILE | PL_KIND_LINK, size the length of its target), at
// the time given or else the mount's.
void ftp_fill_stat(const ftp_vol *v, const char *spath, uint32_t kind, uint64_t size, bool has_time, int64_t sec,
                   uint32_t nsec, pl_stat_rec *st);
// The target (tlen bytes) of a link at server path spath as the mount shows
// it: a path relative to the link's directory, when it lies inside the
// volume whose server directory is root (a relative target is taken from
// the link's directory, an absolute one is a server path; ".." above "/"
// stays at "/", as the server resolves it). -1 when there is none, or it
// lies outside the volume: the mount would point such a link elsewhere
// than the server does.
int ftp_link_rel(const char *root, const char *spath, const char *target, size_t tlen, char *out, size_t size);
// Status of a server path (MLST): a file, a directory, a link whose target
// lies inside the volume (into link, lsize bytes, when given), or what the
// server follows another entry to (a file SIZE measures, a directory CWD
// enters); what an open upload of the path will leave there in place of
// the size the server shows meanwhile. 0; -1 with the failure recorded
// (ENOENT for a name that is not there, or a link that leads nowhere).
int ftp_stat_spath(ftp_vol *v, const char *spath, pl_stat_rec *st, char *link, size_t lsize);

// ---- transfers (ftp_xfer.cpp) ----

// Starts a transfer of f with cmd ("RETR", "STOR", "APPE") on a control
// connection of its own: PASV and the data connection, REST for a download
// from off, the command. 0 with the transfer running (or already ended,
// when the server answered with its final reply at once); -1 with the
// failure recorded.
int ftp_start_xfer(ftp_file *f, const char *cmd, int64_t off);
// The end of an upload: the data connection closed and the final reply
// read; an upload emptied and never written is the upload of nothing. 0
// when the server took every byte; -1 with the failure recorded.
int ftp_finish_upload(ftp_file *f);
// A server file emptied without an open upload: the upload of nothing.
int ftp_store_empty(ftp_vol *v, char *spath);
// Removes f from the volume's open files and frees it.
void ftp_drop_file(ftp_file *f);
