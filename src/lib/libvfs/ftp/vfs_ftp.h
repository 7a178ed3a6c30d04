// The FTP volume driver: serves a directory of an FTP server ("ftp://" URLs)
// as a volume. Status and listings come from the facts of MLST and MLSD
// (RFC 3659); files are read with RETR (a read elsewhere than where the
// transfer stands restarts it there with REST) and written from their start
// with STOR, or at their end with APPE, over passive data connections to the
// control connection's peer.
//
// Control connections: the mount logs in on one; a transfer holds one from
// its start to its final reply, so that status, listings and other
// transfers go on beside it, each on a free connection or on a new one
// logged in the same way (at most FTP_MAX_CTL). A connection whose replies
// can no longer be trusted (a time-out, a lost peer, a reply out of step)
// is closed and replaced, never used again.
//
// Every failure records its reason and the errno the kernel gets in the
// mount's error record; what the protocol has no command for (unlink,
// rename, rmdir, chmod, times, links, attributes) is refused with
// EOPNOTSUPP without asking the server.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libnet/net_sock.h"
#include "libpal/comm/err_info.h"
#include "libpal/os/os_stat.h"
#include "libpal/string/str_buf.h"
#include "libvfs/libvfs.h"

// Longest line read from a server, and longest command line sent.
#define FTP_LINE_SIZE 4096
// Control connections of one volume, busy and free together.
#define FTP_MAX_CTL 8
// Time-out of each reply of the login dialogue (ms); every other reply
// and data wait has the volume's read time-out.
#define FTP_LOGIN_TIMEOUT_MS 15000
// Bounds of a whole (ms): one reply with all its lines, one read call of a
// download (and the wait for a transfer's final reply), one listing. The
// read time-out bounds a silence; these bound a server that sends a byte
// now and then but never the whole, which would otherwise hold the file
// system's requests for ever. The mount serves one request at a time: a
// listing holds every other request of the mount while it is read, so its
// bound is what a user may be kept waiting, not what a large listing on a
// slow line could take.
#define FTP_REPLY_MS 30000
#define FTP_READ_CALL_MS 60000
#define FTP_LISTING_MS 30000

struct ftp_vol;
struct ftp_file;

// Lines read from a connection through a buffer of its own.
typedef struct ftp_lines {
    size_t pos;     // next unread byte
    size_t len;     // bytes held
    uint8_t drop;   // the rest of a line too long is being dropped
    int64_t deadline;  // ftp_now_ms() after which no more is waited for; 0: none
    char buf[8192];
} ftp_lines;

// One logged-in control connection.
typedef struct ftp_ctl {
    net_conn conn;            // type 0, read time-out the volume's
    struct ftp_vol *vol;
    struct ftp_ctl *next;     // the volume's connections
    struct ftp_file *owner;   // the file whose transfer holds it
    uint8_t busy;             // held by a transfer or a command in progress
    uint8_t broken;           // closed when given back
    char last[512];           // the last reply line, for error texts
    ftp_lines in;
} ftp_ctl;

// The volume (the driver context of a mount).
typedef struct ftp_vol {
    ftp_ctl *ctl;             // the control connections, the mount's first
    int32_t data_mode;        // 0 = passive, the only mode
    int32_t connect_timeout;  // ms
    int32_t read_timeout;     // ms; also the control connections'
    int32_t trace;            // log every line sent ("S: ") and received ("R: ") at dbg
    err_info *err;            // the mount's error record
    vfs_ctx *mnt;
    char *host;
    int port;
    char *user;
    char *pass;
    char root[4096];          // the server directory of the volume's "/"
    int nctl;                 // control connections open
    int ctl_max;              // at most (lowered when the server refuses more)
    struct ftp_file *files;   // open files
    int64_t mnt_time;         // the time shown for entries without one
    proxy_conf *proxy;        // every connection goes through it; NULL: straight to the server
} ftp_vol;

// An open file: a download or an upload, with its transfer when one runs.
typedef struct ftp_file {
    int32_t write;            // 0 download, 1 upload
    int64_t size;             // from SIZE, or what the last upload left; -1 unknown
    net_conn data;            // the data connection, read time-out the volume's
    struct ftp_vol *vol;
    ftp_ctl *ctl;             // the control connection of the running transfer, else NULL
    int64_t pos;              // offset of the transfer's next byte
    int64_t eof;              // a download ended there with its final reply; -1 none
    uint8_t append;           // opened to append: uploads go with APPE
    uint8_t trunc;            // emptied before its first write: the upload is a STOR
    uint8_t fresh;            // made by this open, nothing else in it
    int64_t read_end;         // ftp_now_ms() when the download started or a read call returned
    struct ftp_file *next;    // the volume's open files
    char *vpath;              // the volume path
    char *path;               // the server path
} ftp_file;

// One listing, read whole by the open.
typedef struct ftp_dir {
    net_conn data;            // the data connection while the listing is read
    struct ftp_vol *vol;
    pl_dir_entry entry;       // the entry handed out last
    char *path;               // the listed server directory
    mem_buf recs;             // ftp_dir_rec records
    mem_buf names;            // their names, each ended by NUL
    size_t next;              // index of the next record
} ftp_dir;

const vfs_drv *vfs_ftp_drv(void);

// The clock of the bounds above (monotonic ms); NULL: os_mono_ms. A seam
// for tests.
typedef int64_t (*ftp_clock_fn)(void);
void ftp_set_clock(ftp_clock_fn fn);
int64_t ftp_now_ms(void);

// A command (formatted; NULL: only a reply is read) and its reply on a
// control connection. The reply code; 0 when nothing came within the read
// time-out, -1 when the connection failed or the command could not be
// sent, -2 for a reply out of step. Every line read is appended to out
// when given. A result below 1 marks the connection broken.
int ftp_cmd(ftp_ctl *c, str_buf *out, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int ftp_reply(ftp_ctl *c, str_buf *out);
// The final reply of a transfer whose data connection was closed: it comes
// once the server has dealt with the data (a server that scans or flushes
// an upload answers late), so it is awaited as long as a transfer may
// stall, FTP_READ_CALL_MS, not a command's time-out. As ftp_reply.
int ftp_xfer_reply(ftp_ctl *c);
// PASV on c and a data connection to c's peer at the port of the reply:
// the socket, or 0.
os_socket ftp_pasv_mode(ftp_ctl *c);
// Results of the line reader beside a line's length.
enum {
    FTP_LINE_ERROR = -1,     // the connection failed
    FTP_LINE_END = -2,       // the peer closed the stream
    FTP_LINE_LONG = -3,      // a line longer than the caller's buffer (dropped)
    FTP_LINE_MORE = -4,      // no whole line held yet
    FTP_LINE_TIMEOUT = -5,   // nothing came within the read time-out
};
// Lines of a connection: the next one (every CR and the LF removed) into
// out; its length (0 for an empty line) or an FTP_LINE_* result. A last
// line without LF counts as a line at the end of the stream. Past the
// reader's deadline the result is FTP_LINE_TIMEOUT.
int ftp_lines_get(net_conn *nc, ftp_lines *lr, char *out, size_t size);
// The same over the bytes held (no I/O); at_end: the stream has ended.
int ftp_lines_take(ftp_lines *lr, char *out, size_t size, int at_end);
// Appends received bytes to the reader (for ftp_lines_take): the count
// taken, which is less than n when the buffer is full.
size_t ftp_lines_feed(ftp_lines *lr, const void *bytes, size_t n);

int ftp_probe(const char *url);
void *ftp_mount(const char *url, uintptr_t hook, err_info *err, vfs_ctx *mnt);
int ftp_umount(void *ctx);
void *ftp_open(void *ctx, const char *path, uint32_t pflags);
int ftp_close(void *h);
ssize_t ftp_read(void *h, void *buf, size_t len, int64_t off);
ssize_t ftp_write(void *h, const void *buf, size_t len, int64_t off);
int64_t ftp_lseek(void *h, int64_t off, int whence);
int ftp_fstat(void *h, pl_stat_rec *st);
int ftp_get_readonly(void *ctx, int *ro);
void *ftp_opendir(void *ctx, const char *path, const char *pattern);
pl_dir_entry *ftp_readdir(void *d);
int ftp_closedir(void *d);
// The driver's ioctl: controls of the volume (codes below 100) and of an
// open file (VFS_IOC_FINISH).
int ftp_pwd(void *ctx_or_h, int code, void *arg, ssize_t size);
