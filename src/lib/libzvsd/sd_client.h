// The remote-volume client: one session is one logged-in connection to a
// volume server, opened from a "zvp" or "zvps" URL. It owns its request and
// reply buffers, its codec context and its lists of open files and
// directories. One thread uses a session at a time (the volume driver's
// mutex); the client starts no thread of its own.
//
// Every public operation records its outcome in the session's error record
// (the caller's err_info given to the connect) and returns 0 or a count, or
// -1 (NULL) on failure. A reply that breaks the protocol's contract (a count
// above what was asked, a length beyond what a buffer holds, a malformed
// listing line or answer) is result 2, "read data content error", never an
// access outside a buffer.
//
// Handles: every object handed out begins with a 32-bit type word (0
// session, 1 open file, 2 open directory); the operations that take a
// "handle" accept all three kinds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libnet/net_sock.h"
#include "libpack/pack_ex.h"
#include "libpal/comm/err_info.h"
#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_stat.h"
#include "libpal/os/posix/os_info.h"
#include "libpwd/libpwd.h"
#include "libzvsd/blob.h"
#include "libzvsd/sd_wire.h"

#define ZVSD_URL_SIZE 8192
#define ZVSD_TEXT_SIZE 4096
#define ZVSD_VER_SIZE 32
#define ZVSD_PORT 6688       // "zvp" without a port
#define ZVSD_TLS_PORT 6686   // "zvps" without a port
#define ZVSD_SOCK_BUF_SIZE 2097152
// Offset of a transfer at the file's current position.
#define ZVSD_OFF_CUR UINT64_MAX
#define ZVSD_SECTOR_INFO_SIZE 128
#define ZVSD_UPGRADE_TEXT "not supported, please upgrade zvsd to the latest version"

// Handle types: every object handed out by the client begins with one.
enum {
    ZVSD_HANDLE_SESSION = 0,
    ZVSD_HANDLE_FILE = 1,
    ZVSD_HANDLE_DIR = 2,
};

struct zvsd_cli_ctx {
    int32_t type;                      // ZVSD_HANDLE_SESSION
    net_conn conn;                     // its read time-out is the session's
    uint8_t proto;                     // the server's protocol byte, from the first reply
    char login_key[LIBPWD_KEY_SIZE];   // challenge login
    char url[ZVSD_URL_SIZE];           // rebuilt session URL (the reconnect uses it)
    char log_file[ZVSD_TEXT_SIZE];     // the server's "log_file"
    char *host;
    int32_t port;
    int32_t read_timeout;              // ms
    int32_t write_timeout;             // ms
    err_info *err;                     // the caller's record: every public operation fills it
    char *user;
    char *pwd;
    int32_t os_type;                   // 1: Windows server
    int32_t srv_errno;                 // "errno" of the last reply
    char srv_errstr[ZVSD_TEXT_SIZE];   // its "errno_str"
    blob_buf req;                      // request body, reused for every command
    uint8_t *resp;                     // reply buffer: the root attribute of the last reply
    int32_t resp_cap;
    int32_t block_size;                // largest data chunk per request
    sdcomp_ctx comp;                   // the agreed payload codec
    char ver[ZVSD_VER_SIZE];           // the server's "ver"
    uint8_t v182;                      // server at least 1.8.2
    uint8_t ext;                       // at least 1.5.3
    uint8_t v164;                      // at least 1.6.4
    uint8_t windows;                   // "plat" is "windows"
    uint8_t fix_running;               // a recovery is in progress
    uint8_t fix_failed;                // a recovery failed: the session is lost
    int32_t last_cmd;                  // code of the last command sent
    uint64_t cmd_count;                // commands sent
    uint64_t ctx_addr;                 // the server's identifier of this session's context
    mem_ptrvec files;                  // open cli_file_ctx records
    mem_ptrvec dirs;                   // open cli_dir_ctx records
    int32_t state;                     // 0 normal; see zvsd_cli_set_state
    int32_t auto_reconnect;            // automatic recovery is on
    uint8_t umask_set;                 // zvsd_cli_umask succeeded: the reconnect sets it again
    uint32_t umask;                    // the file-creation mask it set
    uint32_t reconnects;               // connections opened again (recoveries): what an owner
                                       // keeps of the server's answers may be stale since
    // A reply header that was no frame: its first bytes and whether the peer
    // had closed, kept to tell what answered in place of a zvsd server.
    uint8_t odd_head[8];
    uint8_t odd_len;
    uint8_t odd_closed;
};

// An open remote file.
struct cli_file_ctx {
    int32_t type;                      // ZVSD_HANDLE_FILE
    zvsd_cli_ctx *ctx;
    char *path;
    uint32_t arg;                      // the open argument word (flags)
    uint64_t fd;                       // the server's descriptor
    uint64_t pos;                      // offset of the next sequential transfer
    uint8_t read_timeout_first;        // Windows server: send the read time-out first
    uint8_t write_timeout_first;       // the same for writes
};

// An open remote directory. The listing block holds block_size bytes of
// text and one more for the NUL this side puts behind what was decompressed.
struct cli_dir_ctx {
    int32_t type;                      // ZVSD_HANDLE_DIR
    zvsd_cli_ctx *ctx;
    uint64_t fd;
    char *block;
    uint32_t rpos;                     // read position in the block; UINT32_MAX: fetch a block
    pl_dir_entry entry;                // the entry handed out last
    uint64_t pos;                      // the server's position: lines read since the open or the last seek
    int32_t block_len;                 // bytes the last block decompressed to
    uint64_t path_hash;                // cli_path_hash of the directory (inode numbers of its entries)
    uint64_t listed;                   // listing text fetched since the open or a rewind
    uint64_t waited_ms;                // time spent waiting for its blocks, as long
    uint64_t dot_pos, dotdot_pos;      // where "." and ".." were taken; UINT64_MAX: not yet
    uint32_t skipped;                  // lines left out (entries the client cannot take)
};

// Bounds of one listing (from its open or a rewind to position 0): the
// text fetched, and the time spent waiting for its blocks. A server that
// sends fresh entries for ever, or a block now and then, would otherwise
// hold the reader for ever; beyond them the listing fails (status -250, EIO).
#define ZVSD_LISTING_MAX ((uint64_t)128 << 20)
#define ZVSD_LISTING_MS 300000
// The clock of the listing's time bound (the tests' seam); NULL: os_mono_ms.
void zvsd_cli_set_listing_clock(uint64_t (*now_ms)(void));

// Caller records of the file controls.
struct zvsd_lock_rec {
    int32_t type;
    int64_t offset;
    int64_t len;
};

struct zvsd_sector_rec {
    int32_t type;
    int64_t len;
    int64_t offset;
    int32_t sector_bytes;
    char info[ZVSD_SECTOR_INFO_SIZE];
};

// ---- Session (sd_client) -------------------------------------------------------------

// Connects, logs in, agrees on the URL's "pack" codec, reads the server
// information and picks the block size. err must not be NULL.
zvsd_cli_ctx *zvsd_cli_connect(const char *url, err_info *err);
zvsd_cli_ctx *zvsd_cli_connect2(const char *url, net_abort_hook *hook, err_info *err);
zvsd_cli_ctx *zvsd_cli_connect_nologin(const char *url, err_info *err);
zvsd_cli_ctx *zvsd_cli_connect3(const char *url, net_abort_hook *hook, int login, err_info *err);
// store: URL_STORE_SIZE bytes for the parsed URL.
zvsd_cli_ctx *zvsd_cli_connect3_imp(const char *url, net_abort_hook *hook, int login, char *store, err_info *err);
// Closes every open file and directory on the server, sends the end of the
// session (no reply) and frees everything: that command's result, or 0.
int zvsd_cli_exit(zvsd_cli_ctx *ctx);
// Frees without telling the server.
int zvsd_cli_exit_quiet(zvsd_cli_ctx *ctx);
int zvsd_cli_exit_imp(zvsd_cli_ctx *ctx, int notify);
void zvsd_cli_clear_abort_hook(zvsd_cli_ctx *ctx);

// ---- Reconnection and recovery (sd_client, sd_comm) ---------------------------------

// Opens the session's connection again from its URL (time-outs and abort
// hook as they are; no socket buffer sizes) and logs in again. The codec,
// server information and block size stay as agreed at the connect. 0 or -1.
int zvsd_cli_reconnect(zvsd_cli_ctx *ctx);
// Starts automatic recovery: session controls 101 ("0") and 102, whose
// decimal answer is the session address. 0 or -1.
int zvsd_cli_set_auto_reconnect(zvsd_cli_ctx *ctx);
void zvsd_cli_stop_auto_reconnect(zvsd_cli_ctx *ctx);
// Cancels a waiting read or write of the session's connection (the only
// call meant for another thread).
void zvsd_cli_abort(zvsd_cli_ctx *ctx);
// 1 when the session cannot carry another command: its recovery failed, or
// its connection was closed after a failed exchange. 1 for a bad handle.
int zvsd_cli_conn_lost(void *handle);

int zvsd_cli_get_info(zvsd_cli_ctx *ctx, char *buf, size_t size);
int zvsd_cli_lsblk(zvsd_cli_ctx *ctx, char *buf, size_t size);
int zvsd_cli_get_os_type(zvsd_cli_ctx *ctx, int *out);
// The server's log file path; NULL (-12) for a server before 1.8.2.
const char *zvsd_cli_log_path(zvsd_cli_ctx *ctx);
int zvsd_cli_has_v182(void *handle);
int zvsd_cli_get_pack_id(void *handle);
// The round-trip probe: file control 10002; a refusal saying "unsupported" counts as success.
int zvsd_cli_ping(zvsd_cli_ctx *ctx);

// The session's error record: its code (-1 for a bad handle), its text
// ("invalid handle" for a bad handle).
int zvsd_cli_get_last_errno(void *handle);
const char *zvsd_cli_get_last_error(void *handle);
void zvsd_cli_set_last_errno(void *handle, int code);
void zvsd_cli_copy_last_error(void *handle, err_info *err);

// Resolves any handle to its session and remote descriptor (a session
// leaves *fd as it is); NULL with "invalid handle" logged for another type.
zvsd_cli_ctx *cli_get_ctx(void *handle, uint64_t *fd);

// ---- Session internals (sd_client, sd_init, sd_init2, sd_info, sd_lsblk) ---------------

// A zeroed session with its vectors, codec name and error record, not
// connected; NULL when memory fails. cli_ctx_free releases everything.
zvsd_cli_ctx *cli_ctx_new(err_info *err);
void cli_ctx_free(zvsd_cli_ctx *ctx);
// Whether the server's "ver" is at least ver; the gate form records -12 with
// the upgrade text when it is not.
bool cli_ver_ge(const zvsd_cli_ctx *ctx, const char *ver);
bool cli_ver_gate(zvsd_cli_ctx *ctx, const char *ver);
// Records a status and a text of the client's own (a refused argument or answer).
void cli_set_error(zvsd_cli_ctx *ctx, int code, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Records the result and turns it into 0 or -1.
int cli_done(zvsd_cli_ctx *ctx, int ret);

int cli_init(zvsd_cli_ctx *ctx, const char *user, const char *pwd);
int cli_init1(zvsd_cli_ctx *ctx, const char *user, const char *pwd);
int cli_init2(zvsd_cli_ctx *ctx, const char *user, const char *pwd);
int cli_info(zvsd_cli_ctx *ctx, char *buf, size_t size);
int cli_lsblk(zvsd_cli_ctx *ctx, char *buf, size_t size);
int cli_bye(zvsd_cli_ctx *ctx);

// ---- File commands -----------------------------------------------------------------

cli_file_ctx *zvsd_cli_open(zvsd_cli_ctx *ctx, const char *path, int flags);
cli_file_ctx *zvsd_cli_open2(zvsd_cli_ctx *ctx, const char *path, int flag, int mode);
cli_file_ctx *zvsd_cli_wopen(zvsd_cli_ctx *ctx, const char *path, uint32_t desire_access, uint32_t share_mode,
                             void *sec_attrib, uint32_t creat_disp, uint32_t flag_attrib, uint32_t temp_handle);
int zvsd_cli_close(cli_file_ctx *f);
// unlist: take the record out of the session's vector; notify: tell the server.
int zvsd_cli_close_imp(cli_file_ctx *f, int unlist, int notify);
// Transfers in block-size chunks; offset ZVSD_OFF_CUR: at the file's position.
// The count (a short chunk ends the transfer), or -1.
int zvsd_cli_pread(cli_file_ctx *f, void *buf, size_t len, uint64_t offset);
int zvsd_cli_pwrite(cli_file_ctx *f, const void *buf, size_t len, uint64_t offset);
// One request whose payload is handed over as it travels: the server's
// count in *unpacked and the payload's length in *packed (the payload must
// fit the buffer of len bytes). 0 or -1.
int zvsd_cli_pread_raw(cli_file_ctx *f, void *buf, size_t len, uint32_t *unpacked, uint32_t *packed,
                       uint64_t offset);
// One request with the caller's packed bytes; the server's count or -1.
int zvsd_cli_pwrite_raw(cli_file_ctx *f, const void *packed, uint32_t unpacked_len, uint32_t packed_len,
                        uint64_t offset);
int zvsd_cli_pwritex(cli_file_ctx *f, uint32_t mode, uint32_t len, uint64_t offset);
int zvsd_cli_fsync(cli_file_ctx *f);
int64_t zvsd_cli_lseek(cli_file_ctx *f, int64_t offset, int origin);
int zvsd_cli_ftruncate(cli_file_ctx *f, int64_t len);
int zvsd_cli_fstat(cli_file_ctx *f, pl_stat_rec *st);
int zvsd_cli_futime(cli_file_ctx *f, const os_file_times *t);
int zvsd_cli_flock(cli_file_ctx *f, int type, int64_t offset, int64_t len);
// The "len" or "offset" of the sector information, or UINT64_MAX.
uint64_t zvsd_cli_sector_len(cli_file_ctx *f);
uint64_t zvsd_cli_sector_offset(cli_file_ctx *f);

// Command modules (results of the framing layer).
int cli_open(zvsd_cli_ctx *ctx, const char *path, int flags, uint64_t *fd);
int cli_open2(zvsd_cli_ctx *ctx, const char *path, int flag, int mode, uint64_t *fd);
int cli_wopen(zvsd_cli_ctx *ctx, const char *path, uint32_t desire_access, uint32_t share_mode,
              uint32_t creat_disp, uint32_t flag_attrib, uint32_t temp_handle, uint64_t *fd);
int cli_close(zvsd_cli_ctx *ctx, uint64_t fd);
// One read of at most `chunk` bytes decompressed into buf (offset
// ZVSD_OFF_CUR: command 12, else 29); *count is at most chunk.
int cli_read_imp(zvsd_cli_ctx *ctx, uint64_t fd, void *buf, uint32_t chunk, uint64_t offset, uint32_t *count);
int cli_write(zvsd_cli_ctx *ctx, uint64_t fd, const void *buf, uint32_t chunk, uint64_t offset, uint32_t *count);
int cli_pwritex(zvsd_cli_ctx *ctx, uint64_t fd, uint32_t mode, uint32_t len, uint64_t offset, uint32_t *count);
int cli_fsync(zvsd_cli_ctx *ctx, uint64_t fd);
int cli_seek(zvsd_cli_ctx *ctx, uint64_t fd, int64_t offset, int origin, uint64_t *out);
int cli_ftruncate(zvsd_cli_ctx *ctx, uint64_t fd, int64_t len);
// path: the file's (its inode number for a server that sends none), or NULL.
int cli_fstat(zvsd_cli_ctx *ctx, uint64_t fd, const char *path, pl_stat_rec *st);
int cli_set_times(zvsd_cli_ctx *ctx, uint64_t fd, const os_file_times *t);
// The times record as the protocol carries it (set times, file controls
// 10029 and 10030): there seconds 0 mean "keep", which is what an entry
// whose nanoseconds are OS_TIME_OMIT becomes. An access or modification
// time whose seconds are 0 cannot be sent: false with -2 (EINVAL) recorded.
bool cli_wire_times(zvsd_cli_ctx *ctx, const os_file_times *in, os_file_times *out);
int cli_lock(zvsd_cli_ctx *ctx, uint64_t fd, const zvsd_lock_rec *lk);
int cli_sector_info(zvsd_cli_ctx *ctx, uint64_t fd, zvsd_sector_rec *out);
// A new file record (type, session, path copy, flags, time-out flags); NULL when memory fails.
cli_file_ctx *cli_file_new(zvsd_cli_ctx *ctx, const char *path, uint32_t arg);
// Records the open's result; lists and returns the record, or frees it and returns NULL.
cli_file_ctx *cli_file_opened(cli_file_ctx *f, int ret, uint64_t fd);

// ---- Path and directory commands -------------------------------------------------------

int zvsd_cli_stat(zvsd_cli_ctx *ctx, const char *path, pl_stat_rec *st);
int zvsd_cli_lstat(zvsd_cli_ctx *ctx, const char *path, pl_stat_rec *st);
int zvsd_cli_statfs(zvsd_cli_ctx *ctx, const char *path, os_volume_info *info);
int zvsd_cli_setxattr(void *handle, const char *path, const char *name, const void *value, size_t size, int flags);
cli_dir_ctx *zvsd_cli_opendir2(zvsd_cli_ctx *ctx, const char *path, const char *pattern);
cli_dir_ctx *zvsd_cli_opendir(zvsd_cli_ctx *ctx, const char *path);
// The next entry, or NULL: at the end of the listing with the error record
// cleared, or on a failure with it set.
pl_dir_entry *zvsd_cli_readdir(cli_dir_ctx *d);
// True when the next zvsd_cli_readdir asks the server for a listing block
// (the entries before came from one block in hand).
bool zvsd_cli_readdir_fetches(const cli_dir_ctx *d);
uint64_t zvsd_cli_telldir(cli_dir_ctx *d);
int zvsd_cli_seekdir(cli_dir_ctx *d, uint64_t pos);
int zvsd_cli_closedir(cli_dir_ctx *d);
int zvsd_cli_closedir_imp(cli_dir_ctx *d, int unlist, int notify);

// Receives and checks a stat reply and fills st (19 rows with ext, else 10);
// path: the object's (its inode number when the server sends none), or NULL.
int cli_stat_get(zvsd_cli_ctx *ctx, pl_stat_rec *st, const char *path);
// Inode numbers of servers that send none (before 1.5.3, or 0): a hash of
// the remote path, part by part ("" and "." parts left out), so that the
// status of a path and the listing entry of its name agree, and a path
// keeps its number across sessions. cli_name_hash adds one part of len
// bytes to the hash of its directory; cli_hash_ino makes the number (never
// 0 or 1).
uint64_t cli_path_hash(const char *path);
uint64_t cli_name_hash(uint64_t h, const char *name, size_t len);
uint64_t cli_hash_ino(uint64_t h);
// Completes a status the server filled: without ext (servers before 1.5.3)
// the fields the short form lacks are set (no nanoseconds, no devices, one
// link, an I/O size of 4096, the 512-byte blocks the size takes, inode
// number 0); in either form a link count or I/O size of 0 is replaced the
// same way. Never what the record held before. An inode number left 0 is
// the caller's to give (from the path, only then: it costs a hash).
void cli_stat_fill(pl_stat_rec *st, bool ext);
// Fills e from one listing line (without its "\n"); the record is cleared
// first, so that nothing of an earlier entry stays. 0, or -1 for a line that
// breaks the format (fields missing or not numbers, an empty name, a text
// too long for its field).
int dir_info_parse(pl_dir_entry *e, int ext, const char *line);

// The path operations below send their names inside TAB-separated texts
// (control calls): a name holding a TAB, CR or LF is refused with -2
// (EINVAL) before anything is sent. zvsd_cli_check_names applies the same
// rule to one or two names (b may be NULL) for a caller that builds such a
// text itself: 0, or -1 with the reason recorded.
int zvsd_cli_check_names(void *handle, const char *a, const char *b);
int zvsd_cli_rmdir(void *handle, const char *path);
int zvsd_cli_remove(void *handle, const char *path);
int zvsd_cli_rename(void *handle, const char *from, const char *to, uint32_t flags);
int zvsd_cli_ioctl_10018(void *handle, const char *path, uint32_t value);
int zvsd_cli_access(void *handle, const char *path, uint32_t mode);
int zvsd_cli_mkdir(void *handle, const char *path, uint32_t mode);
int zvsd_cli_mknod(void *handle, const char *path, uint32_t mode, uint64_t dev);
int zvsd_cli_mkfifo(void *handle, const char *path, uint32_t mode);
int zvsd_cli_link(void *handle, const char *target, const char *name);
int zvsd_cli_symlink(void *handle, const char *target, const char *path);
int zvsd_cli_chmod(void *handle, const char *path, uint32_t mode);
int zvsd_cli_lchmod(void *handle, const char *path, uint32_t mode);
int zvsd_cli_chown(void *handle, const char *path, uint32_t uid, uint32_t gid);
int zvsd_cli_lchown(void *handle, const char *path, uint32_t uid, uint32_t gid);
int zvsd_cli_utimens(void *handle, const char *path, const os_file_times *t);
int zvsd_cli_lutimens(void *handle, const char *path, const os_file_times *t);
int zvsd_cli_truncate(void *handle, const char *path, int64_t len);
int zvsd_cli_rmdir2(void *handle, const char *path, int flag);
int zvsd_cli_remove2(void *handle, const char *path, int flag);
int zvsd_cli_ioctl_10013(void *handle, const char *text);
int zvsd_cli_ioctl_10042(void *handle, const char *text);
int zvsd_cli_statvfs(void *handle, const char *path, pl_statfs_rec *out);
// The link target, NUL-terminated and cut to size - 1 bytes: its length, or -1.
int zvsd_cli_readlink(void *handle, const char *path, char *buf, size_t size);
// Attribute values and name lists: size 0 answers the full length without
// copying; a buffer smaller than the answer fails with status -41 (ERANGE).
int zvsd_cli_listxattr(void *handle, const char *path, char *buf, size_t size);
int zvsd_cli_getxattr(void *handle, const char *path, const char *name, void *buf, size_t size);
int zvsd_cli_removexattr(void *handle, const char *path, const char *name);
// The answer replaces dir's text; an answer that does not fit fails (-41) and leaves it.
int zvsd_cli_chdir_mt(void *handle, char *dir, size_t size, const char *target);
int zvsd_cli_realpath_mt(void *handle, const char *base, const char *path, char *buf, size_t size);
int zvsd_cli_umask(void *handle, uint32_t mask, uint32_t *previous);

// ---- Control calls (sd_ioctl) -------------------------------------------------------

// File control: codes 0, 1, 2, 6 and 7 locally, every other as command 20
// with arg as data (size SIZE_MAX: the text and its NUL).
int zvsd_cli_ioctl(void *handle, int code, void *arg, size_t size);
int cli_file_ioctl(zvsd_cli_ctx *ctx, uint64_t fd, int code, const void *data, size_t len);
// Session control: the answer is copied up to size bytes (a NUL follows it
// when there is room) and the copied length stored through *ans_len.
int zvsd_cli_ioctl2(void *handle, int code, const void *data, size_t len, void *ans, size_t size, size_t *ans_len);
// The same, handing out a pointer into the reply buffer (valid until the next exchange).
int zvsd_cli_ioctl2_ptr(void *handle, int code, const void *data, size_t len, size_t size, const void **ans,
                        size_t *ans_len);
int cli_ioctl2_imp(zvsd_cli_ctx *ctx, uint64_t fd, int code, const void *data, size_t len, void *ans, size_t size,
                   size_t *copied, const void **ptr, int copy);
// A session control whose answer is a text: at most size - 1 bytes copied,
// always NUL-terminated. The result code.
int cli_ioctl2_text(zvsd_cli_ctx *ctx, uint64_t fd, int code, const char *text, char *ans, size_t size);

int zvsd_cli_ioctl_10101(void *handle, const char *text, uint32_t value);
int zvsd_cli_ioctl_10102(void *handle, uint32_t value);
int zvsd_cli_ioctl_10103(void *handle, uint32_t v1, uint32_t v2);
int zvsd_cli_ioctl_10104(void *handle, uint32_t value);
int zvsd_cli_ioctl_10200(void *handle);

int zvsd_cli_get_info_text(void *handle, char *buf, size_t size);
int zvsd_cli_set_user_pwd(void *handle, const char *text);
int zvsd_cli_allow_set_readonly(void *handle, int *answer);
int zvsd_cli_disk_scan(void *handle, char *buf, size_t size);
int zvsd_cli_disk_smart(void *handle, const char *dev, char *buf, size_t size);
int zvsd_cli_disk_force_type(void *handle, const char *type, const char *dev, char *buf, size_t size);
int zvsd_cli_disk_x(void *handle, const char *dev, char *buf, size_t size);
int zvsd_cli_ioctl2_10101(void *handle, const char *text, char *buf, size_t size);
int zvsd_cli_hash_init(cli_file_ctx *f, uint32_t v1, uint32_t v2, uint32_t type, const char *text, char *buf,
                       size_t size);
int zvsd_cli_ioctl2_10104(cli_file_ctx *f, int64_t offset, uint32_t len, char *buf, size_t size);
int zvsd_cli_ioctl2_10105(cli_file_ctx *f, uint32_t value, char *buf, size_t size);
int zvsd_cli_bcount_init(cli_file_ctx *f, int v1, uint32_t v2, int v3, const char *text, char *buf, size_t size);
int zvsd_cli_ioctl2_10107(cli_file_ctx *f, int64_t offset, uint32_t len, char *buf, size_t size);
int zvsd_cli_ioctl2_10109(cli_file_ctx *f, uint32_t v1, uint32_t v2);
int zvsd_cli_ioctl2_10110(cli_file_ctx *f, uint64_t *out);
// ans holds ZVSD_TEXT_SIZE bytes.
int zvsd_cli_vss_mount(zvsd_cli_ctx *ctx, const char *text, char *ans);
int zvsd_cli_vss_umount(zvsd_cli_ctx *ctx);
int zvsd_cli_hash_get2(cli_file_ctx *f, char *buf, size_t size);
// The answer length, or SIZE_MAX on failure.
size_t zvsd_cli_ioctl2_10114(void *handle, const void *data, size_t len, void *ans, size_t size);
size_t zvsd_cli_ioctl2_10115(void *handle, const void *data, size_t len, void *ans, size_t size);
