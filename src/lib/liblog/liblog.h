// The program-wide logger: one call with a handle (NULL: the process-wide
// default handle), a level word, a module tag and the call site. The core
// decides whether a message passes, builds the line with the prefixes the
// handle's flags ask for and hands it to the outputs: two callbacks, the
// console (standard error, coloured by level), the log file, syslog, a
// 1024-byte text of the newest lines, and the binary-record sink. A crit
// message ends the process with status 1 unless its level word carries
// L_F_NO_EXIT or L_F_BSV_ONLY. errno is the same after a log call as before.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "libpal/basic/code_table.h"

// Level word: the low byte is the level, the bits above it are flags (one
// enumeration, so that L_ERR | L_F_ERRNO needs no cast).
enum {
    L_CRIT = 2,
    L_ERR = 3,
    L_WARN = 4,
    L_NOTI = 5,
    L_INFO = 6,
    L_DBG = 7,
    L_VERB = 8,
    L_F_ERRNO = 0x100,    // append the text of the errno saved at the call
    L_F_NO_EXIT = 0x200,  // a crit message does not end the process
    L_F_BSV = 0x400,      // also send as a binary log record
    L_F_BSV_ONLY = 0x800, // binary record only, no text output
};

// Line flags of a handle (its `flags` word).
enum {
    LOG_FLAG_TID = 0x01,       // "[%u] " kernel thread id
    LOG_FLAG_TIME = 0x02,      // "%02d:%02d:%02d "
    LOG_FLAG_FUNC = 0x04,      // "%s(): "
    LOG_FLAG_FILE = 0x08,      // "[%s:%d] " source file and line
    LOG_FLAG_FILE_BASE = 0x10, // with LOG_FLAG_FILE: only the last path component
    LOG_FLAG_COLOUR = 0x20,    // console lines coloured by level (where standard error is a terminal)
    LOG_FLAG_TIME_MS = 0x40,   // "%02d:%02d:%02d.%03d " when LOG_FLAG_TIME is clear
    LOG_FLAG_TID_NAME = 0x80,  // "[%s] " registered thread name
    LOG_FLAGS_DEFAULT = 0x27,  // tid, time, func, colour
};

// log2_ioctl codes.
enum {
    LOG_IOCTL_LEVEL = 1,             // level number (console level unchanged)
    LOG_IOCTL_FLAGS = 2,             // flags word
    LOG_IOCTL_LEVEL_STR = 3,         // level name
    LOG_IOCTL_CONSOLE_LEVEL_STR = 4, // console level name
    LOG_IOCTL_FLAGS_STR = 5,         // flags text such as "time|tid|func"
    LOG_IOCTL_LOW_CB = 6,            // callback for levels 5 to 8
    LOG_IOCTL_HIGH_CB = 7,           // callback for levels up to 4
    LOG_IOCTL_GET_LEVEL = 8,         // int32_t * receives the level (length >= 4)
    LOG_IOCTL_FILE_OPEN = 20,
    LOG_IOCTL_FILE_DIR = 21,
    LOG_IOCTL_FILE_SIZE = 22,
    LOG_IOCTL_FILE_MAX_NUM = 23,
    LOG_IOCTL_FILE_KEY = 24,
    LOG_IOCTL_BSV_URL = 30,
    LOG_IOCTL_SYSLOG_URL = 31,
    LOG_IOCTL_CONSOLE_ON = 40,
    LOG_IOCTL_FILE_ON = 42,
    LOG_IOCTL_SYSLOG_ON = 43,
};

struct log2_t;

// Redirect hook: while installed it receives every log2_printf/log2_vprintf
// of its handle (with the errno of the call) and nothing else happens.
typedef void (*log2_hook_fn)(int level, const char *tag, const char *file, int line,
                             const char *func, int eno, const char *fmt, va_list ap);
// Output callback: (level, tag, finished line, its length); the result is ignored.
typedef int (*log2_line_fn)(int level, const char *tag, const char *line, int len);

// Summary of a handle's settings (texts point into the handle).
struct log2_info {
    int level;
    uint32_t flags;
    int console_on;
    int file_on;
    const char *file_name;
    int file_size;
    int syslog_on;
    const char *syslog_url;
    const char *bsv_url;
};

// Logging calls: 0, or -1 once logging has been shut down (log_exit(NULL)).
int log2_printf(log2_t *h, int level, const char *tag, const char *file, int line,
                const char *func, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
int log2_vprintf(log2_t *h, int level, const char *tag, const char *file, int line,
                 const char *func, const char *fmt, va_list ap);
// The hook's argument order; the errno value is ignored; logs to the default handle.
int log2_printf_default(int level, const char *tag, const char *file, int line, const char *func,
                        int eno, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
// A finished message, no formatting; does not consult the hook.
int log2_write(log2_t *h, int level, const char *tag, const char *file, int line,
               const char *func, const char *text);
// Has the hook's signature: installed as another handle's hook it forwards
// that handle's messages to the default handle (with L_F_ERRNO it first
// restores the given errno value so that its text is the caller's).
void log2_hook_forward(int level, const char *tag, const char *file, int line, const char *func,
                       int eno, const char *fmt, va_list ap);
// Installs or (NULL) removes the hook; returns 0.
int log2_set_hook(log2_t *h, log2_hook_fn hook);
// Hands a finished line to the outputs of the handle (no prefix), under the
// handle's lock; from inside an output of the same thread it is dropped (0).
int log2_output_line(log2_t *h, int level, const char *tag, const char *line, int len);

// Handles.
log2_t *log_new(void);
// The handle itself, or for NULL the default handle (made on first use).
log2_t *log_get_handle(log2_t *h);
// Releases a handle; for NULL (the default) it also ends all logging: every
// later logging call returns -1. Returns 0.
int log_exit(log2_t *h);
int log2_get_busy(log2_t *h);

// Levels, flags and names.
int log2_set_level(log2_t *h, int n);
// 0, or -1 for an unknown name (nothing changes).
int log2_set_level_str(log2_t *h, const char *name);
int log2_get_level(log2_t *h);
// 1 when a message of this level would be logged (always with a hook), so
// that a caller can skip building an expensive message.
int log2_level_on(log2_t *h, int level);
const char *log2_get_level_name(log2_t *h);
// Level number of a name ("verb", "dbg", ...); -1 for NULL or an unknown
// name (which also prints "error: invalid level [%s]\n" on standard error).
int log_level_from_str(const char *name);
// The same without a word on standard error, for a name already reported.
int log_level_find(const char *name);
const char *log_level_to_str(int n);
// Level number of a prefix word ("VERB", "DEBUG", ...); -1 with
// "error: invalid prefix [%s]\n" on standard error.
int log_prefix_from_str(const char *word);
const char *log_prefix_to_str(int n);
// Flags word of a '|'-separated list of "no_colour", "time", "time_ms",
// "func", "tid", "tid_name", "file" (starting from LOG_FLAG_COLOUR).
uint32_t log_flags_2_int(const char *text);
// "log.verb=8\nlog.dbg=7\n...log.crit=2" in one static buffer.
const char *log_level_table_text(void);

extern const char log_level_names[];           // "verb|dbg|info|noti|warn|err|crit"
extern const code_table_t log_level_table[];   // {8, "verb"} ... {2, "crit"}
extern const code_table_t log_prefix_table[];  // {8, "VERB"} ... {2, "CRIT"}
extern const code_table_t log_level_to_syslog_word[];
enum { LOG_LEVEL_TABLE_ROWS = 7 };

// Outputs and state.
const char *log2_get_recent(log2_t *h);
// Opens the log file and, only when that succeeded, turns file output on;
// the open's result.
int log2_set_file(log2_t *h, const char *name);
const char *log2_get_file_name(log2_t *h);
int log2_get_file_fd(log2_t *h);
int log2_get_info(log2_t *h, log2_info *info);
// Heap text of the settings ("log_level=%s\n" ...), or NULL.
char *log2_info_text(log2_t *h);
// Registers the calling thread's name (NULL removes it); 0 or -1.
int log2_set_thread_name(const char *name);

// Run-time control; arg is a number or a pointer. 0 unless said otherwise;
// -1 for an unknown code ("Invalid command code=%d\n" on standard error).
int log2_ioctl(log2_t *h, int code, intptr_t arg, int arg_len);

// Configuration from the "log" section ("log_<name>" for an extra handle) of
// an ini file (type "ini_file") or text (type "ini_str"). Returns the handle
// it configured. The configuration store is reached through the reader below.
log2_t *log2_init_imp(const char *type, const char *source, const char *name);
log2_t *log2_init_ini_file(const char *file, const char *name);
log2_t *log2_init_ini_str(const char *text, const char *name);

// How the logger reads its configuration; installed by the configuration
// store. Without a reader every load fails (the handle stays unconfigured).
struct log2_conf_reader {
    void *(*load)(const char *file);               // NULL on failure
    void *(*load_str)(const char *text, int id);   // NULL on failure
    // The value text (owned by the configuration) or def.
    const char *(*get)(void *conf, const char *section, const char *key, const char *def);
    int (*close)(void *conf);
};
void log2_set_conf_reader(const log2_conf_reader *reader);

// A consumer of binary records: (level word, bytes, length, context).
typedef void (*log2_record_cb)(int level, const void *data, int len, void *ctx);

// The binary-record layer as the logger sees it; installed by that layer.
// sink receives every message that passes the level test; close_all runs at
// log_exit of the default handle. The network record output installs its
// consumer with set_net_cb, a ".pcap" log file with set_file_cb and writes
// through the pcap entries. Without the table no record is made, a record
// URL is refused and a ".pcap" log file cannot be opened.
struct log2_record_ops {
    void (*sink)(int level, const char *tag, const char *file, int line, const char *func,
                 const char *msg);
    void (*close_all)(void);
    // cb NULL removes the consumer of that context.
    int (*set_net_cb)(log2_record_cb cb, void *ctx);
    int (*set_file_cb)(log2_record_cb cb, void *ctx);
    void (*set_scramble)(int on);
    int (*log_type)(void);
    void *(*pcap_open)(const char *name, int append, int type);
    int (*pcap_write)(void *file, const void *rec, int len);
    int (*pcap_set_fsize)(void *file, long limit);
    int (*pcap_flush)(void *file);
    int (*pcap_close)(void *file);
};
void log2_set_record_ops(const log2_record_ops *ops);
const log2_record_ops *log2_get_record_ops(void);

// The logger's own traces (ZV_LOG_DBG or the "debug" key turn them on).
int log2_debug_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Operation traces: the level for one finished operation. Timed: *start
// (monotonic ms) becomes the elapsed ms; 3 when failed, 4 when it took 3000
// ms or more, else ok_level. Untimed: 3 when failed, else untimed_level.
int log_level_pick(int timed, int failed, uint64_t *start, int ok_level, int untimed_level);
int log_level_pick_untimed(int failed, int choose, int a, int b);

// Shell glue for the settable variable "log.level".
int log_level_cmd_set(const char *value, char *msg);
int log_level_cmd_get(char *buf, size_t size);

// Call-site helpers. A source file defines LOG_TAG (module word) and LOG_SRC
// (its source name, e.g. "src/lib/libpal/string/str_safe_inc") before use.
#define ZV_LOG(lv, ...) log2_printf(nullptr, (lv), LOG_TAG, LOG_SRC, __LINE__, __func__, __VA_ARGS__)
#define LOGC(...) ZV_LOG(L_CRIT, __VA_ARGS__)
#define LOGE(...) ZV_LOG(L_ERR, __VA_ARGS__)
#define LOGW(...) ZV_LOG(L_WARN, __VA_ARGS__)
#define LOGN(...) ZV_LOG(L_NOTI, __VA_ARGS__)
#define LOGI(...) ZV_LOG(L_INFO, __VA_ARGS__)
#define LOGD(...) ZV_LOG(L_DBG, __VA_ARGS__)
#define LOGV(...) ZV_LOG(L_VERB, __VA_ARGS__)
