#include "liblog/liblog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "liblog/log_handle.h"
#include "libpal/basic/pl_thread_name.h"
#include "libpal/basic/pl_time.h"
#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_fsid.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG ""
#define LOG_SRC "src/lib/liblog/liblog"

const char log_level_names[] = "verb|dbg|info|noti|warn|err|crit";

const code_table_t log_level_table[LOG_LEVEL_TABLE_ROWS] = {
    {L_VERB, "verb"}, {L_DBG, "dbg"}, {L_INFO, "info"}, {L_NOTI, "noti"},
    {L_WARN, "warn"}, {L_ERR, "err"}, {L_CRIT, "crit"},
};

const code_table_t log_prefix_table[LOG_LEVEL_TABLE_ROWS] = {
    {L_VERB, "VERB"}, {L_DBG, "DEBUG"}, {L_INFO, "INFO"}, {L_NOTI, "NOTI"},
    {L_WARN, "WARN"}, {L_ERR, "ERROR"}, {L_CRIT, "CRIT"},
};

const code_table_t log_level_to_syslog_word[LOG_LEVEL_TABLE_ROWS] = {
    {L_VERB, "debug"}, {L_DBG, "debug"}, {L_INFO, "info"}, {L_NOTI, "warning"},
    {L_WARN, "warning"}, {L_ERR, "error"}, {L_CRIT, "error"},
};

namespace {

enum { LINE_SIZE = 8192, NAME_SIZE = 256, ERRNO_TEXT_SIZE = 4096, TRACE_SIZE = 4096 };
enum { SETUP_NONE = 0, SETUP_HANDLE = 1, SETUP_CONFIGURED = 2 };

// The default handle lives in static storage: it can always be had, even
// while allocations fail, and a thread still waiting on its mutex when
// logging is shut down never touches freed memory.
alignas(log2_t) unsigned char g_default_mem[sizeof(log2_t)];
std::atomic<log2_t *> g_default{nullptr};
std::mutex g_default_lock;

std::atomic<bool> g_exit{false};
std::atomic<bool> g_trace{false};
std::atomic<int> g_setup{SETUP_NONE};
std::atomic<const log2_conf_reader *> g_conf_reader{nullptr};
std::atomic<const log2_record_ops *> g_record_ops{nullptr};

// Escape sequences of the console colour codes.
const char *colour_escape(int code)
{
    switch (code) {
    case 2: return "\x1b[07;37m";
    case 3: return "\x1b[32m";
    case 5: return "\x1b[36m";
    case 7: return "\x1b[01;33m";
    case 8: return "\x1b[01;31m";
    case 9: return "\x1b[01;07;31m";
    default: return "\x1b[37m";
    }
}

// Console colour code of a level (index: level).
constexpr int k_level_colour[9] = {0, 0, 9, 8, 7, 2, 0, 5, 3};

// A text in a caller's fixed buffer, cut when full (the last byte stays NUL).
struct line_text {
    char *buf;
    size_t size;
    size_t len = 0;
    bool cut = false; // something did not fit

    line_text(char *b, size_t s) : buf(b), size(s) { buf[0] = '\0'; }

    void add(const char *s, size_t n)
    {
        size_t room = size - 1 - len;
        if (n > room) {
            n = room;
            cut = true;
        }
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    void add(const char *s) { add(s, strlen(s)); }
    void vaddf(const char *fmt, va_list ap)
    {
        if (len + 1 >= size) {
            cut = true;
            return;
        }
        int n = vsnprintf(buf + len, size - len, fmt, ap);
        if (n > 0 && (size_t)n >= size - len)
            cut = true;
        if (n > 0)
            len += (size_t)n < size - len ? (size_t)n : size - 1 - len;
    }
    void addf(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        vaddf(fmt, ap);
        va_end(ap);
    }
    // A final "\n" unless the text ends with one; a full text gives up its
    // last character for it.
    void end_line()
    {
        if (len && buf[len - 1] == '\n')
            return;
        if (len + 1 >= size)
            len--;
        buf[len++] = '\n';
        buf[len] = '\0';
    }
};

// The handle's lock as the logging thread holds it: busy and owner say who
// is inside, so that a log call made from inside (by an output, or by a
// setting that reaches an output) is dropped instead of locking again.
// Taken by a thread already inside, it does nothing. The outputs work as
// the process itself, also on a thread that acts as a caller of the FUSE
// mount for the moment (a log file is checked, reopened and rotated by its
// name, which the caller may not reach).
class handle_lock {
public:
    handle_lock(log2_t *h, uint32_t me) : h_(h)
    {
        if (h->busy.load() && h->owner.load() == me) {
            h_ = nullptr;
            return;
        }
        mutex_lock(&h->mutex);
        h->busy.fetch_add(1);
        h->owner.store(me);
    }
    ~handle_lock()
    {
        if (!h_)
            return;
        h_->owner.store(0);
        h_->busy.fetch_sub(1);
        mutex_unlock(&h_->mutex);
    }
    handle_lock(const handle_lock &) = delete;
    handle_lock &operator=(const handle_lock &) = delete;

private:
    os_fsid_self self_;
    log2_t *h_;
};

void handle_init(log2_t *h)
{
    new (h) log2_t();
    mutex_init(&h->mutex);
    h->flags = LOG_FLAGS_DEFAULT;
    h->level = L_DBG;
    h->console_on = 1;
    h->console_level = L_DBG;
    str_tail_buf_init(&h->recent_acc, h->recent, sizeof h->recent);
    log_file_init(&h->file);
    log_syslog_init(&h->syslog, h);
    log_bsv_init(&h->bsv);
    int none = SETUP_NONE;
    g_setup.compare_exchange_strong(none, SETUP_HANDLE);
}

// Closes the outputs and frees what the handle owns; waits for a line in
// progress on another thread.
void handle_release(log2_t *h)
{
    handle_lock lk(h, os_gettid());
    h->file_on = 0;
    h->syslog_on = 0;
    log_bsv_close(&h->bsv);
    log_net_close(&h->syslog);
    log_file_exit(&h->file);
    str_buf_free(h->builder);
    h->builder = nullptr;
}

log2_t *default_handle(void)
{
    log2_t *d = g_default.load(std::memory_order_acquire);
    if (d)
        return d;
    std::lock_guard<std::mutex> lk(g_default_lock);
    d = g_default.load(std::memory_order_relaxed);
    if (!d) {
        d = reinterpret_cast<log2_t *>(g_default_mem);
        handle_init(d);
        g_default.store(d, std::memory_order_release);
    }
    return d;
}

bool is_default(const log2_t *h)
{
    return !h || h == reinterpret_cast<const log2_t *>(g_default_mem);
}

// The file text builder, made on first use; NULL when it cannot be had.
str_buf *builder_of(log2_t *h)
{
    if (!h->builder)
        h->builder = str_buf_new();
    else
        str_buf_reset(h->builder);
    return h->builder;
}

// The file text from byte `at` on with its control characters escaped (a
// whole message longer than a line, which only the file gets).
void escape_tail(str_buf *fb, size_t at)
{
    const char *all = str_buf_cstr(fb);
    const size_t len = strlen(all + at);
    if (!str_ctl_find(all + at, len, STR_CTL_KEEP_LF_TAB))
        return;
    const size_t size = len * 6 + 1; // "\\xNN" and "\\u00NN" at most
    char *esc = static_cast<char *>(os_malloc(size));
    if (esc)
        str_escape_ctl(all + at, len, esc, size, STR_CTL_KEEP_LF_TAB);
    str_buf_cut_tail(fb, len);
    str_buf_append_str(fb, esc ? esc : "(a message with control characters that could not be escaped)\n");
    os_free(esc);
}

// The core of every logging call: fmt/ap, or a finished text when fmt is NULL.
int log_emit(log2_t *given, int level, const char *tag, const char *file, int line,
             const char *func, bool use_hook, const char *text, const char *fmt, va_list ap)
{
    int saved = errno;
    if (g_exit.load(std::memory_order_acquire))
        return -1;
    log2_t *h = log_get_handle(given);
    if (tag && !*tag)
        tag = "tag";

    if (use_hook) {
        if (log2_hook_fn hook = h->hook.load(std::memory_order_acquire)) {
            va_list cp;
            va_copy(cp, ap);
            hook(level, tag, file, line, func, saved, fmt, cp);
            va_end(cp);
            errno = saved;
            return 0;
        }
    }
    int lv = level & 0xff;
    if (lv > h->level.load(std::memory_order_relaxed))
        return 0;
    uint32_t me = os_gettid();
    // A line logged from inside an output of the same thread is dropped.
    if (h->busy.load() && h->owner.load() == me) {
        errno = saved;
        return 0;
    }

    handle_lock lk(h, me);
    uint32_t flags = h->flags.load(std::memory_order_relaxed);
    // The file text is built only for an open text log file: a ".pcap" log
    // file takes the record instead.
    bool text_file = h->file_on.load(std::memory_order_relaxed) && h->file.file_name[0] &&
                     h->file.kind == LOG_FILE_KIND_TEXT;
    str_buf *fb = text_file ? builder_of(h) : nullptr;

    char line_buf[LINE_SIZE], msg_buf[LINE_SIZE];
    line_text ln(line_buf, sizeof line_buf), msg(msg_buf, sizeof msg_buf);
    char name[NAME_SIZE];
    if (flags & LOG_FLAG_TIME) {
        os_time_now_cstr(OS_TIME_TYPE_TIME, name, sizeof name);
        ln.addf("%s ", name);
    } else if (flags & LOG_FLAG_TIME_MS) {
        os_time_now_cstr(OS_TIME_TYPE_TIME_MS, name, sizeof name);
        ln.addf("%s ", name);
    }
    if (flags & LOG_FLAG_TID)
        ln.addf("[%u] ", me);
    if (flags & LOG_FLAG_TID_NAME)
        ln.addf("[%s] ", os_thread_name_get(name, sizeof name));
    if (flags & LOG_FLAG_FILE) {
        const char *shown = file ? file : "";
        if (flags & LOG_FLAG_FILE_BASE)
            for (const char *p = shown; *p; p++)
                if (*p == '/' || *p == '\\')
                    shown = p + 1;
        ln.addf("[%s:%d] ", shown, line);
    }
    if ((flags & LOG_FLAG_FUNC) && func) {
        ln.addf("%s(): ", func);
        if (fb) {
            str_buf_append_str(fb, func);
            str_buf_append_str(fb, "(): ");
        }
    }

    if (fmt) {
        va_list cp;
        va_copy(cp, ap);
        msg.vaddf(fmt, cp);
        va_end(cp);
    } else {
        msg.add(text ? text : "");
    }
    // Texts from peers reach log lines (a server's error text, a proxy's or
    // an FTP server's reply): their control characters are escaped here, for
    // every output alike, so that none reaches a terminal or a file raw.
    if (str_ctl_find(msg.buf, msg.len, STR_CTL_KEEP_LF_TAB)) {
        char esc[LINE_SIZE];
        const bool cut = str_escape_ctl(msg.buf, msg.len, esc, sizeof esc, STR_CTL_KEEP_LF_TAB) != 0;
        msg.len = 0;
        msg.add(esc);
        msg.cut = msg.cut || cut;
    }
    ln.add(msg.buf, msg.len);
    // The file gets the whole message: the formatted one unless it was cut.
    bool msg_cut = msg.cut;
    if (fb && !msg_cut) {
        str_buf_append(fb, msg.buf, msg.len);
    } else if (fb) {
        const size_t at = strlen(str_buf_cstr(fb));
        if (fmt) {
            va_list cp;
            va_copy(cp, ap);
            str_buf_vprintf(fb, fmt, cp);
            va_end(cp);
        } else {
            str_buf_append_str(fb, text ? text : "");
        }
        escape_tail(fb, at);
    }

    if (level & L_F_ERRNO) {
        char etext[ERRNO_TEXT_SIZE];
        os_strerror(saved, etext, sizeof etext);
        ln.addf("%s\n", etext);
        msg.addf("%s\n", etext);
        if (fb) {
            str_buf_append_str(fb, etext);
            str_buf_append_str(fb, "\n");
        }
    }

    if (const log2_record_ops *ops = g_record_ops.load(std::memory_order_acquire))
        if (ops->sink)
            ops->sink(level, tag, file, line, func, msg.buf);

    if (!(level & L_F_BSV_ONLY)) {
        ln.end_line();
        if (fb)
            str_buf_append_chr_once(fb, '\n');
        log_output(given, level, tag, ln.buf, (int)ln.len, fb ? str_buf_cstr(fb) : nullptr);
    }

    errno = saved;
    return 0;
}

// The lock-free va_list stand-in for log2_write.
int log_emit_text(log2_t *h, int level, const char *tag, const char *file, int line,
                  const char *func, const char *text, ...)
{
    va_list ap;
    va_start(ap, text);
    int r = log_emit(h, level, tag, file, line, func, false, text, nullptr, ap);
    va_end(ap);
    return r;
}

// Quoted for the settings text when it holds a blank, a tab or ';'.
void info_value(str_buf *b, const char *key, const char *v)
{
    const char *q = strpbrk(v, " \t;") ? "'" : "";
    str_buf_printf(b, "%s=%s%s%s\n", key, q, v, q);
}

} // namespace

void log_console_write(log2_t *h, int lv, const char *tag, const char *line)
{
    int code = 0;
    if ((h->flags.load(std::memory_order_relaxed) & LOG_FLAG_COLOUR) && lv >= L_CRIT && lv <= L_VERB)
        code = k_level_colour[lv];
    // Colour is for a person at a terminal: a file, a pipe or a journal
    // would keep the escape sequences as text.
    if (code && !isatty(STDERR_FILENO))
        code = 0;
    if (code)
        fprintf(stderr, "%s%s\x1b[0m", colour_escape(code), line);
    else
        fputs(line, stderr);
    fflush(stderr);
}

int log_output(log2_t *given, int level, const char *tag, const char *line, int len,
               const char *file_text)
{
    log2_t *h = log_get_handle(given);
    int lv = level & 0xff;
    if (lv > h->level.load(std::memory_order_relaxed))
        return 0;
    if (len < 0)
        len = (int)strlen(line);
    char tag_text[NAME_SIZE];
    tag_text[0] = '\0';
    if (tag)
        str_sprintf_s(tag_text, sizeof tag_text, "%s", tag);

    log2_line_fn low = h->low_cb.load(), high = h->high_cb.load();
    if (low && high)
        (lv >= L_NOTI ? low : high)(lv, tag_text, line, len);
    if (h->console_on.load(std::memory_order_relaxed) &&
        lv <= h->console_level.load(std::memory_order_relaxed))
        log_console_write(h, lv, tag_text, line);
    if (h->file_on.load(std::memory_order_relaxed)) {
        const char *text = file_text ? file_text : line;
        log_file_write(&h->file, lv, tag_text, text, file_text ? strlen(file_text) : (size_t)len);
    }
    if (h->syslog_on.load(std::memory_order_relaxed))
        syslog_write(&h->syslog, lv, tag_text, line);
    str_tail_buf_add(&h->recent_acc, line);
    if (lv == L_CRIT && !(level & L_F_NO_EXIT))
        exit(1);
    return 0;
}

int log2_vprintf(log2_t *h, int level, const char *tag, const char *file, int line,
                 const char *func, const char *fmt, va_list ap)
{
    return log_emit(h, level, tag, file, line, func, true, nullptr, fmt ? fmt : "", ap);
}

int log2_printf(log2_t *h, int level, const char *tag, const char *file, int line,
                const char *func, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = log2_vprintf(h, level, tag, file, line, func, fmt, ap);
    va_end(ap);
    return r;
}

int log2_printf_default(int level, const char *tag, const char *file, int line, const char *func,
                        int eno, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = log2_vprintf(nullptr, level, tag, file, line, func, fmt, ap);
    va_end(ap);
    return r;
}

int log2_write(log2_t *h, int level, const char *tag, const char *file, int line,
               const char *func, const char *text)
{
    return log_emit_text(h, level, tag, file, line, func, text);
}

void log2_hook_forward(int level, const char *tag, const char *file, int line, const char *func,
                       int eno, const char *fmt, va_list ap)
{
    if (level & L_F_ERRNO)
        errno = eno;
    log2_t *d = default_handle();
    // Installed on the default handle itself it would call itself for ever.
    bool use_hook = d->hook.load() != log2_hook_forward;
    log_emit(d, level, tag, file, line, func, use_hook, nullptr, fmt ? fmt : "", ap);
}

int log2_set_hook(log2_t *h, log2_hook_fn hook)
{
    log_get_handle(h)->hook.store(hook, std::memory_order_release);
    return 0;
}

int log2_output_line(log2_t *h, int level, const char *tag, const char *line, int len)
{
    if (!line)
        return -1;
    if (g_exit.load(std::memory_order_acquire))
        return -1;
    // The outputs run under the handle's lock like every other line; one
    // handed in from inside an output of the same thread is dropped.
    log2_t *p = log_get_handle(h);
    uint32_t me = os_gettid();
    if (p->busy.load() && p->owner.load() == me)
        return 0;
    handle_lock lk(p, me);
    return log_output(h, level, tag, line, len, nullptr);
}

log2_t *log_new(void)
{
    auto *h = static_cast<log2_t *>(os_aligned_zalloc(sizeof(log2_t), alignof(log2_t)));
    if (!h)
        return nullptr;
    handle_init(h);
    return h;
}

log2_t *log_get_handle(log2_t *h)
{
    return h ? h : default_handle();
}

int log_exit(log2_t *h)
{
    if (!is_default(h)) {
        handle_release(h);
        mutex_destroy(&h->mutex);
        h->~log2_t();
        os_aligned_free(h);
        return 0;
    }
    if (g_exit.exchange(true))
        return 0;
    if (log2_t *d = g_default.load(std::memory_order_acquire))
        handle_release(d);
    if (const log2_record_ops *ops = g_record_ops.load())
        if (ops->close_all)
            ops->close_all();
    os_thread_name_exit();
    return 0;
}

int log2_get_busy(log2_t *h)
{
    return (int)log_get_handle(h)->busy.load();
}

int log2_set_level(log2_t *h, int n)
{
    log2_t *p = log_get_handle(h);
    p->level = n;
    p->console_level = n;
    return n;
}

int log2_set_level_str(log2_t *h, const char *name)
{
    int n = log_level_from_str(name);
    if (n < 0)
        return -1;
    log2_set_level(h, n);
    return 0;
}

int log2_level_on(log2_t *given, int level)
{
    if (g_exit.load(std::memory_order_acquire))
        return 0;
    log2_t *h = log_get_handle(given);
    if (h->hook.load(std::memory_order_acquire))
        return 1;
    return (level & 0xff) <= h->level.load(std::memory_order_relaxed);
}

int log2_get_level(log2_t *h)
{
    return log_get_handle(h)->level;
}

const char *log2_get_level_name(log2_t *h)
{
    return log_level_to_str(log2_get_level(h));
}

int log_level_find(const char *name)
{
    return name ? str_to_code(name, log_level_table, LOG_LEVEL_TABLE_ROWS) : -1;
}

int log_level_from_str(const char *name)
{
    int n = log_level_find(name);
    if (n < 0 && name)
        fprintf(stderr, "error: invalid level [%s]\n", name);
    return n;
}

const char *log_level_to_str(int n)
{
    return code_to_str(n, log_level_table, LOG_LEVEL_TABLE_ROWS);
}

int log_prefix_from_str(const char *word)
{
    int n = str_to_code(word, log_prefix_table, LOG_LEVEL_TABLE_ROWS);
    if (n < 0)
        fprintf(stderr, "error: invalid prefix [%s]\n", word ? word : "");
    return n;
}

const char *log_prefix_to_str(int n)
{
    return code_to_str(n, log_prefix_table, LOG_LEVEL_TABLE_ROWS);
}

uint32_t log_flags_2_int(const char *text)
{
    uint32_t flags = LOG_FLAG_COLOUR;
    const char *p = text ? text : "";
    while (*p) {
        const char *end = strchr(p, '|');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        char word[64];
        bool known = n < sizeof word;
        if (known) {
            memcpy(word, p, n);
            word[n] = '\0';
            if (strcmp(word, "no_colour") == 0)
                flags &= ~(uint32_t)LOG_FLAG_COLOUR;
            else if (strcmp(word, "time") == 0)
                flags |= LOG_FLAG_TIME;
            else if (strcmp(word, "time_ms") == 0)
                flags = (flags & ~(uint32_t)LOG_FLAG_TIME) | LOG_FLAG_TIME_MS;
            else if (strcmp(word, "func") == 0)
                flags |= LOG_FLAG_FUNC;
            else if (strcmp(word, "tid") == 0)
                flags |= LOG_FLAG_TID;
            else if (strcmp(word, "tid_name") == 0)
                flags |= LOG_FLAG_TID_NAME;
            else if (strcmp(word, "file") == 0)
                flags |= LOG_FLAG_FILE | LOG_FLAG_FILE_BASE;
            else
                known = n == 0; // an empty word between two '|' is no word
        }
        if (!known)
            fprintf(stderr, "Invalid tags: [%.*s]\n", (int)n, p);
        p += n;
        if (*p == '|')
            p++;
    }
    log2_debug_print("log_flags_2_int=%s 0x%x\n", text ? text : "", flags);
    return flags;
}

const char *log_level_table_text(void)
{
    static char text[128];
    static std::once_flag once;
    std::call_once(once, [] {
        snprintf(text, sizeof text,
                 "log.verb=%d\nlog.dbg=%d\nlog.info=%d\nlog.noti=%d\nlog.warn=%d\nlog.err=%d\nlog.crit=%d",
                 L_VERB, L_DBG, L_INFO, L_NOTI, L_WARN, L_ERR, L_CRIT);
    });
    return text;
}

const char *log2_get_recent(log2_t *h)
{
    return log_get_handle(h)->recent;
}

int log2_set_file(log2_t *h, const char *name)
{
    int r = log2_ioctl(h, LOG_IOCTL_FILE_OPEN, (intptr_t)name, 0);
    if (r == 0)
        log2_ioctl(h, LOG_IOCTL_FILE_ON, 1, 0);
    return r;
}

const char *log2_get_file_name(log2_t *h)
{
    return log_file_get_name(&log_get_handle(h)->file);
}

int log2_get_file_fd(log2_t *h)
{
    return log_file_get_fd(&log_get_handle(h)->file);
}

int log2_get_info(log2_t *h, log2_info *info)
{
    if (!info)
        return -1;
    log2_t *p = log_get_handle(h);
    info->level = p->level;
    info->flags = p->flags;
    info->console_on = p->console_on;
    info->file_on = p->file_on;
    info->file_name = log_file_get_name(&p->file);
    info->file_size = log_file_get_size(&p->file);
    info->syslog_on = p->syslog_on;
    info->syslog_url = log_net_get_url(&p->syslog);
    info->bsv_url = log_bsv_get_url(&p->bsv);
    return 0;
}

char *log2_info_text(log2_t *h)
{
    log2_info info;
    log2_get_info(h, &info);
    str_buf *b = str_buf_new();
    if (!b)
        return nullptr;
    str_buf_printf(b, "log_level=%s\n", log_level_to_str(info.level));
    str_buf_printf(b, "log_shell_enale_out=%d\n", info.console_on);
    str_buf_printf(b, "log_file_enale_out=%d\n", info.file_on);
    info_value(b, "log_file_name", info.file_name);
    str_buf_printf(b, "log_file_max_size=%d\n", info.file_size);
    str_buf_printf(b, "log_syslog_enale_out=%d\n", info.syslog_on);
    info_value(b, "log_syslog_url", info.syslog_url);
    info_value(b, "log_bsvlog_url", info.bsv_url);
    return str_buf_detach_or_empty(b);
}

int log2_set_thread_name(const char *name)
{
    if (!name)
        return os_thread_name_del();
    return os_thread_name_set(name);
}

int log2_ioctl(log2_t *h, int code, intptr_t arg, int arg_len)
{
    log2_t *p = log_get_handle(h);
    const char *text = reinterpret_cast<const char *>(arg);
    // The output states change under the handle's lock: another thread may
    // be writing a line through them.
    auto locked = [p](auto &&op) {
        handle_lock lk(p, os_gettid());
        return op();
    };
    switch (code) {
    case LOG_IOCTL_LEVEL:
        p->level = (int32_t)arg;
        return 0;
    case LOG_IOCTL_FLAGS:
        p->flags = (uint32_t)arg;
        return 0;
    case LOG_IOCTL_LEVEL_STR:
    case LOG_IOCTL_CONSOLE_LEVEL_STR: {
        // An unknown name keeps the old level: a level of -1 would silence
        // every output of the handle.
        int n = log_level_from_str(text);
        if (n < 0)
            return -1;
        (code == LOG_IOCTL_LEVEL_STR ? p->level : p->console_level) = n;
        return 0;
    }
    case LOG_IOCTL_FLAGS_STR:
        p->flags = log_flags_2_int(text);
        return 0;
    case LOG_IOCTL_LOW_CB:
        p->low_cb = reinterpret_cast<log2_line_fn>(arg);
        return 0;
    case LOG_IOCTL_HIGH_CB:
        p->high_cb = reinterpret_cast<log2_line_fn>(arg);
        return 0;
    case LOG_IOCTL_GET_LEVEL:
        if (arg_len < 4 || !arg)
            return -1;
        *reinterpret_cast<int32_t *>(arg) = p->level;
        return 0;
    case LOG_IOCTL_FILE_OPEN:
        if (!text) // the fatal check's line must not be dropped by the lock
            return log_file_open(&p->file, text);
        return locked([&] { return log_file_open(&p->file, text); });
    case LOG_IOCTL_FILE_DIR:
        return locked([&] { return log_file_set_dir(&p->file, text); });
    case LOG_IOCTL_FILE_SIZE:
        return locked([&] { return log_file_set_size(&p->file, (int)arg); });
    case LOG_IOCTL_FILE_MAX_NUM:
        return locked([&] { return log_file_set_max_num(&p->file, (int)arg); });
    case LOG_IOCTL_FILE_KEY:
        return locked([&] { return log_file_set_key(&p->file, text); });
    case LOG_IOCTL_BSV_URL:
        return locked([&] { return log_bsv_udp_open(&p->bsv, text); });
    case LOG_IOCTL_SYSLOG_URL:
        return locked([&] { return log_net_open(&p->syslog, text); });
    case LOG_IOCTL_CONSOLE_ON:
        p->console_on = arg != 0;
        return 0;
    case LOG_IOCTL_FILE_ON:
        p->file_on = arg != 0;
        return 0;
    case LOG_IOCTL_SYSLOG_ON:
        p->syslog_on = arg != 0;
        return 0;
    default:
        fprintf(stderr, "Invalid command code=%d\n", code);
        return -1;
    }
}

void log2_set_conf_reader(const log2_conf_reader *reader)
{
    g_conf_reader.store(reader, std::memory_order_release);
}

void log2_set_record_ops(const log2_record_ops *ops)
{
    g_record_ops.store(ops, std::memory_order_release);
}

const log2_record_ops *log2_get_record_ops(void)
{
    return g_record_ops.load(std::memory_order_acquire);
}

// Applies the keys of one section in their order: the directory and the
// mode before the file is opened, the key after it.
static void log_conf_apply(log2_t *h, const log2_conf_reader *rd, void *conf, const char *section)
{
    // The value of a key, traced as "log.<key>=<value>" when it is not empty.
    auto get = [&](const char *key, bool trace = true) {
        const char *v = rd->get(conf, section, key, "");
        if (!v)
            v = "";
        if (*v && trace)
            log2_debug_print("log.%s=%s\n", key, v);
        return v;
    };
    const char *v;
    if (*(v = get("debug")) && strcmp(v, "1") == 0)
        g_trace = true;
    if (*(v = get("level")))
        log2_ioctl(h, LOG_IOCTL_LEVEL_STR, (intptr_t)v, 0);
    if (*(v = get("flags")))
        log2_ioctl(h, LOG_IOCTL_FLAGS_STR, (intptr_t)v, 0);
    if (*(v = get("syslog"))) {
        log2_ioctl(h, LOG_IOCTL_SYSLOG_URL, (intptr_t)v, 0);
        log2_ioctl(h, LOG_IOCTL_SYSLOG_ON, 1, 0);
    }
    if (*(v = get("bsvlog")))
        log2_ioctl(h, LOG_IOCTL_BSV_URL, (intptr_t)v, 0);
    if (*(v = get("file_dir")))
        log2_ioctl(h, LOG_IOCTL_FILE_DIR, (intptr_t)v, 0);
    if (*(v = get("file_mode", false))) {
        handle_lock lk(h, os_gettid());
        log_file_set_mode(&h->file, v);
    }
    if (*(v = get("file")))
        log2_set_file(h, v);
    if (*(v = get("max_num_file")))
        log2_ioctl(h, LOG_IOCTL_FILE_MAX_NUM, (intptr_t)atoi(v), 0);
    if (*(v = get("key")))
        log2_ioctl(h, LOG_IOCTL_FILE_KEY, (intptr_t)v, 0);
    if (*(v = get("file_size"))) {
        uint64_t size = str_size_parse_def(v);
        if (size < 2048) {
            LOGW("log2_ioctl log.file_size=%d (must>=%d error)\n", (int)size, 2048);
        } else {
            if (size > INT32_MAX)
                size = INT32_MAX;
            log2_debug_print("log2_ioctl log.file_size=%d\n", (int)size);
            log2_ioctl(h, LOG_IOCTL_FILE_SIZE, (intptr_t)size, 0);
        }
    }
}

log2_t *log2_init_imp(const char *type, const char *source, const char *name)
{
    const char *dbg = getenv("ZV_LOG_DBG");
    if (dbg && strtol(dbg, nullptr, 10) != 0)
        g_trace = true;

    // The first configuration goes to the default handle, a later one to a
    // new handle of its own.
    log2_t *h;
    if (!g_default.load() || g_setup.load() == SETUP_HANDLE) {
        h = default_handle();
        g_setup = SETUP_CONFIGURED;
    } else if (!(h = log_new())) {
        return nullptr;
    }

    log2_debug_print("conf=[%s]\n", source ? source : "");
    if (!source)
        return h;
    const log2_conf_reader *rd = g_conf_reader.load(std::memory_order_acquire);
    void *conf = nullptr;
    bool file = type && strcmp(type, "ini_file") == 0;
    bool text = type && strcmp(type, "ini_str") == 0;
    if (file) {
        if (rd && rd->load)
            conf = rd->load(source);
        if (!conf)
            log2_debug_print("conf_load [%s] failed\n", source);
    } else if (text) {
        if (rd && rd->load_str)
            conf = rd->load_str(source, 0);
        if (!conf)
            log2_debug_print("conf_load_str [%s] failed\n", source);
    } else {
        log2_debug_print("type [%s] error\n", type ? type : "");
    }
    if (!conf)
        return h;

    char section[NAME_SIZE];
    if (name)
        snprintf(section, sizeof section, "log_%s", name);
    else
        snprintf(section, sizeof section, "log");
    if (rd->get)
        log_conf_apply(h, rd, conf, section);
    if (rd->close)
        rd->close(conf);
    return h;
}

log2_t *log2_init_ini_file(const char *file, const char *name)
{
    return log2_init_imp("ini_file", file, name);
}

log2_t *log2_init_ini_str(const char *text, const char *name)
{
    return log2_init_imp("ini_str", text, name);
}

int log2_debug_print(const char *fmt, ...)
{
    if (!g_trace.load(std::memory_order_relaxed))
        return 0;
    char buf[TRACE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fputs(buf, stderr);
    fflush(stderr);
    return n;
}

int log_level_pick(int timed, int failed, uint64_t *start, int ok_level, int untimed_level)
{
    if (!timed)
        return failed ? L_ERR : untimed_level;
    uint64_t elapsed = start ? os_mono_ms() - *start : 0;
    if (start)
        *start = elapsed;
    if (failed)
        return L_ERR;
    return elapsed >= 3000 ? L_WARN : ok_level;
}

int log_level_pick_untimed(int failed, int choose, int a, int b)
{
    if (failed)
        return L_ERR;
    return choose ? a : b;
}

int log_level_cmd_set(const char *value, char *msg)
{
    if (log2_set_level_str(nullptr, value) == 0)
        return 0;
    if (msg)
        snprintf(msg, 4096, "invalid param [%s]\n", value ? value : "");
    return -1;
}

int log_level_cmd_get(char *buf, size_t size)
{
    str_safecopy_trunc(buf, size, log2_get_level_name(nullptr));
    return 0;
}
