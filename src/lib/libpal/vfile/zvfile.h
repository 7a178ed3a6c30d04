// ZVFILE: the system's own buffered stream. A stream is one heap block (the
// header below, 8 spare bytes for pushed-back characters, then the buffer)
// over an interchangeable driver chosen by type code:
//   0 os_file (default), 1 text in memory, 2 temporary file,
//   3 captured output of a shell command, 4 open descriptor.
// Every public operation takes the stream's own lock for its whole duration.
// A NULL stream or one whose magic is wrong is a fatal check.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "libpal/basic/pl_mutex.h"

// The bytes "LIFV" in memory order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define VFILE_MAGIC 0x4C494656u
#else
#define VFILE_MAGIC 0x5646494Cu
#endif

#define ZVFILE_DEF_BSIZE 262144
#define ZVFILE_UNGET_ROOM 8

// Stream flags.
enum {
    ZVF_KEEP = 0x1,       // kept by reopen; nothing else reads it
    ZVF_NO_READ = 0x2,    // modes "w" and "a"
    ZVF_NO_WRITE = 0x4,   // mode "r": not on the write list
    ZVF_APPEND = 0x8,     // mode "a"
    ZVF_BINARY = 0x10,    // "b": fgetc keeps carriage returns
    ZVF_CRLF = 0x20,      // output conversion "\n" -> "\r\n" (no mode sets it)
    ZVF_EOF = 0x100,
    ZVF_ERR = 0x200,
    ZVF_VOL_KEEP = 0x800, // the volume stays mounted at close (name "N:...")
};

// Open flags handed to a driver (os_file pflags).
enum {
    ZVO_READ = 0x1,
    ZVO_WRITE = 0x2,
    ZVO_RDWR = 0x4,
    ZVO_CREATE = 0x8,
    ZVO_APPEND = 0x10,
    ZVO_TRUNC = 0x20,
    ZVO_SHARE_READ = 0x100,
    ZVO_SHARE_WRITE = 0x200,
    ZVO_SHARE_DELETE = 0x400,
    ZVO_TYPE_QUERY = 0x100000, // a "type" query item was carried over
};

// Driver type codes.
enum {
    ZVFILE_DRV_FILE = 0,
    ZVFILE_DRV_STR = 1,
    ZVFILE_DRV_TMP = 2,
    ZVFILE_DRV_POPEN = 3,
    ZVFILE_DRV_FD = 4,
};

struct err_info;
struct os_file;

// A stream driver. An empty slot is an operation the driver lacks.
struct zvfile_drv {
    // Volume drivers only: mount an archive (arguments passed on from
    // zvfile_vfs_mount) -> volume handle or NULL with the reason in err;
    // umount -> 0 or negative.
    void *(*mount)(const char *archive, void *arg1, void *arg2, err_info *err);
    int (*umount)(void *vol);
    // (driver context, name, open flags, where to store stream flags) ->
    // handle or NULL. A volume driver gets the volume handle as context.
    void *(*open)(void *ctx, const char *name, uint32_t oflags, uint32_t *sflags);
    int (*close)(void *h);                                 // 0 or negative
    int64_t (*seek)(void *h, int64_t off, int whence);     // offset or negative
    ssize_t (*read)(void *h, void *buf, size_t len);       // count, 0 at end, <0
    ssize_t (*write)(void *h, const void *buf, size_t len); // count or <0
    int (*flush)(void *h);                                 // not called by the layer
    void *ctx;
};

struct ZVFILE {
    uint32_t magic;
    uint32_t flags;
    zvfile_drv drv;
    uint8_t *rpos, *rend;           // unread input; NULL when not reading
    uint8_t *wend, *wpos, *wbase;   // buffered output; NULL when not writing
    uint8_t *buf;
    uint32_t bsize;
    pl_mutex *lock;
    int32_t lbf;                    // line-buffer character, -1 none
    uint32_t owns;                  // 1: close flushes and closes the handle
    void *crypt;
    void *handle;
    void *vol;
    void *spare;
    uint8_t unget_room[ZVFILE_UNGET_ROOM];
};

extern ZVFILE *zv_stdin;
extern ZVFILE *zv_stdout;
extern ZVFILE *zv_stderr;

// ---- opening and closing ----
ZVFILE *zvfopen(const char *name, const char *mode, int share);
ZVFILE *zvfile_fopen(const char *name, const char *mode);
ZVFILE *zvfile_fopen_drv(const char *name, const char *mode, const zvfile_drv *drv);
ZVFILE *zvfile_open_type(int type, const char *name, const char *mode, int share);
// The text must outlive the stream (it is not copied).
ZVFILE *zvfile_open_str(const char *text);
ZVFILE *zvfile_tmpfile(void);
ZVFILE *zvfile_popen(const char *cmd, const char *mode);
ZVFILE *zvfile_hopen(void *handle, int type, int owns, const char *mode);
ZVFILE *zvfile_fdopen(int fd, const char *mode);
ZVFILE *zvfile_freopen(const char *name, const char *mode, ZVFILE *f);
int zvfile_fclose(ZVFILE *f);
// Mode and sharing to open flags and stream flags; 0 or -1.
int zvfile_mode_parse(const char *mode, int share, uint32_t *oflags, uint32_t *sflags);

// ---- writing ----
size_t zvfile_fwrite(const void *buf, size_t size, size_t count, ZVFILE *f);
int zvfile_fputc(int c, ZVFILE *f);
int zvfile_fputs(const char *s, ZVFILE *f);
int zvfile_fputline(const char *s, ZVFILE *f);
int zvfile_fprintf(ZVFILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int zvfile_vfprintf(ZVFILE *f, const char *fmt, va_list ap);
int zvfile_putchar(int c);
int zvfile_puts(const char *s);
int zvfile_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int zvfile_fflush(ZVFILE *f);

// ---- reading ----
size_t zvfile_fread(void *buf, size_t size, size_t count, ZVFILE *f);
int zvfile_fgetc(ZVFILE *f);
char *zvfile_fgets(char *buf, int size, ZVFILE *f);
int zvfile_ungetc(int c, ZVFILE *f);
ssize_t zvfile_getline(char **line, size_t *cap, ZVFILE *f);
char *zvfile_gets(char *buf, int size);
int zvfile_getchar(void);
int zvfile_skip_bom(ZVFILE *f);

// ---- position and state ----
int zvfile_fseek(ZVFILE *f, int64_t off, int whence);
int zvfile_fsetpos(ZVFILE *f, int64_t off);
void zvfile_rewind(ZVFILE *f);
int64_t zvfile_ftell(ZVFILE *f);
int zvfile_fgetpos(ZVFILE *f, int64_t *pos);
int zvfile_feof(ZVFILE *f);
int zvfile_ferror(ZVFILE *f);
void zvfile_clearerr(ZVFILE *f);
int zvfile_fileno(ZVFILE *f);

// ---- layer ----
int zvfile_init(void);
int zvfile_exit(void);
int zvfile_init_std_env(void);
// Re-points standard stream idx (0, 1, 2) at another os_file handle (the
// platform's descriptor table calls it); -1 for another index.
int zvfile_std_set(int idx, os_file *handle);
void zvfile_set_rw_bsize(uint32_t size);
const zvfile_drv *zvfile_drv_get(int type);
const zvfile_drv *zvfile_file_drv(void);
void zvfile_set_file_drv(const zvfile_drv *drv);
void zvfile_check_api(void);

// ---- volume hook ----
void zvfile_vfs_set_drv(const zvfile_drv *drv);
// Handle of the name's volume file; NULL (0) on failure, (void *)-1 when the
// name addresses no volume.
void *zvfile_vfs_open(const char *name, uint32_t oflags, const zvfile_drv **drv, void **vol);
int zvfile_vfs_mount(const char *archive, char *idx_out, void *arg1, void *arg2);
int zvfile_vfs_umount(const char *idx);
int zvfile_vfs_umount_all(void);

// ---- crypt hooks ----
typedef void *(*zvfile_crypt_open_fn)(const char *alg, const char *key);
typedef void (*zvfile_crypt_close_fn)(void *ctx);
// direction 1 encrypt, 0 decrypt; offset of the first byte in the file.
typedef void (*zvfile_crypt_do_fn)(void *ctx, int dir, void *buf, size_t len, int64_t off);
void zvfile_set_crypt_func(zvfile_crypt_open_fn o, zvfile_crypt_close_fn c, zvfile_crypt_do_fn d);
int zvfile_crypt_open(ZVFILE *f, const char *alg, const char *key);
