#include "libbsv/bsv_log.h"

#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "libbsv/bsv_net.h"
#include "libbsv/bsv_type.h"
#include "liblog/liblog.h"
#include "libpal/basic/pl_thread_name.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"

#define LOG_TAG "bsv"
#define LOG_SRC "src/lib/libbsv/bsv_log"

namespace {

// ---- Sink state ----------------------------------------------------------------

struct Consumer {
    bsv_consumer_fn cb;
    void *ctx;
};

// Held while a consumer runs and while one is installed or removed, so that
// a removed consumer is never called afterwards. Recursive: a consumer may
// log, and that message passes through the sink again on the same thread.
std::recursive_mutex g_consumer_lock;
Consumer g_net{};
Consumer g_file{};
std::atomic<bool> g_any_consumer{false};

// ---- Channel table --------------------------------------------------------------

std::recursive_mutex g_table_lock;
// Serializes filter loads (the staged rules belong to one loader); never
// taken by the channel writer.
std::mutex g_filter_load_lock;
bsv_chan *g_table[BSV_CHAN_SLOTS];
std::atomic<bool> g_log_registered{false};

bsv_chan g_log_chan = {"log", BSV_LOG_DESC, BSV_TYPE_LOG, 0, BSV_LOG_BLOCK, BSV_LOG_READERS, 0, nullptr};
std::atomic<int> g_log_readers{0};

void update_any_consumer()
{
    g_any_consumer.store(g_net.cb || g_file.cb);
}

int set_consumer(Consumer *c, bsv_consumer_fn cb, void *ctx)
{
    std::lock_guard<std::recursive_mutex> lock(g_consumer_lock);
    if (cb) {
        c->cb = cb;
        c->ctx = ctx;
    } else if (!ctx || c->ctx == ctx) {
        c->cb = nullptr;
        c->ctx = nullptr;
    }
    update_any_consumer();
    return 0;
}

int pack_record(uint8_t *buf, int fixed, int level, const char *tag, const char *file, int line,
                const char *func, const char *msg)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    bsv_put_u64(0, buf, BSV_LOG_SEC, (uint32_t)tv.tv_sec, (uint32_t)((uint64_t)tv.tv_sec >> 32));
    bsv_put_u32(0, buf, BSV_LOG_USEC, (uint32_t)tv.tv_usec);
    bsv_put_u32(0, buf, BSV_LOG_PID, os_getpid_raw());
    bsv_put_u32(0, buf, BSV_LOG_TID, os_gettid());
    char tname[256];
    os_thread_name_get(tname, sizeof tname);
    char line_text[16];
    snprintf(line_text, sizeof line_text, "%d", line);
    int n = mem_add_strs_trunc(reinterpret_cast<char *>(buf) + fixed, BSV_LOG_TEXT_MAX, tag ? tag : "",
                               tname, file ? file : "", line_text, func ? func : "", msg ? msg : "",
                               (const char *)nullptr);
    return n < 0 ? -1 : fixed + n;
}

bool chan_has(const bsv_chan *chan)
{
    for (bsv_chan *c : g_table)
        if (c == chan)
            return true;
    return false;
}

void reader_free(bsv_reader *r)
{
    if (r->rb)
        rbuf_exit(r->rb);
    if (r->layout)
        bsv_value_exit(r->layout);
    qexpr_free(r->filter);
    os_free(r);
}

// Takes the reader out of its channel's slots; true when it was there.
bool detach_locked(bsv_reader *r)
{
    bsv_chan *c = r->chan;
    if (!c || !c->slots || !chan_has(c))
        return false;
    for (int i = 0; i < c->max_readers; i++) {
        if (c->slots[i] == r) {
            c->slots[i] = nullptr;
            c->readers--;
            if (c == &g_log_chan)
                g_log_readers.store(c->readers);
            return true;
        }
    }
    return false;
}

} // namespace

// ---- Records ------------------------------------------------------------------------

int bsv_log_record(uint8_t *buf, int level, const char *tag, const char *file, int line,
                   const char *func, const char *msg)
{
    PL_CHECK(buf != NULL, -1);
    buf[BSV_LOG_LEVEL] = (uint8_t)level;
    return pack_record(buf, BSV_LOG_TEXTS, level, tag, file, line, func, msg);
}

int bsv_log3_record(uint8_t *buf, int level, const char *tag, const char *file, int line,
                    const char *func, const char *msg)
{
    PL_CHECK(buf != NULL, -1);
    bsv_put_u16(0, buf, BSV_LOG3_CPU, 1);
    buf[BSV_LOG3_IRQL] = 2;
    buf[BSV_LOG3_LEVEL] = (uint8_t)level;
    return pack_record(buf, BSV_LOG3_TEXTS, level, tag, file, line, func, msg);
}

static int parse_imp(const void *rec, int len, bsv_value_t *layout, bsv_log_rec *out, bool log3)
{
    PL_CHECK(rec != NULL && layout != NULL && out != NULL && len >= 0, -1);
    memset(out, 0, sizeof *out);
    size_t n = (size_t)len;
    int i = 0;
    out->sec = bsv_value_get_u64(layout, rec, n, i++);
    out->usec = bsv_value_get_u32(layout, rec, n, i++);
    out->pid = bsv_value_get_u32(layout, rec, n, i++);
    out->tid = bsv_value_get_u32(layout, rec, n, i++);
    if (log3) {
        out->cpu_num = bsv_value_get_u16(layout, rec, n, i++);
        out->irql = bsv_value_get_u8(layout, rec, n, i++);
    }
    out->level = bsv_value_get_u8(layout, rec, n, i++);
    const char **texts[] = {&out->tag, &out->tid_name, &out->file, &out->line, &out->func, &out->msg};
    for (const char **t : texts) {
        *t = bsv_value_get_str(layout, rec, n, i++);
        if (!*t)
            *t = "";
    }
    return 0;
}

int bsv_log_parse(const void *rec, int len, bsv_value_t *layout, bsv_log_rec *out)
{
    return parse_imp(rec, len, layout, out, false);
}

int bsv_log3_parse(const void *rec, int len, bsv_value_t *layout, bsv_log_rec *out)
{
    return parse_imp(rec, len, layout, out, true);
}

// ---- Sink -----------------------------------------------------------------------------

int bsv_set_net_cb(bsv_consumer_fn cb, void *ctx)
{
    return set_consumer(&g_net, cb, ctx);
}

int bsv_set_file_cb(bsv_consumer_fn cb, void *ctx)
{
    return set_consumer(&g_file, cb, ctx);
}

void bsv_log_sink(int level, const char *tag, const char *file, int line, const char *func,
                  const char *msg)
{
    if (tag && (strcmp(tag, "bsv") == 0 || strcmp(tag, "net") == 0))
        return;
    if (!g_log_registered.load(std::memory_order_acquire))
        bsv_reg_log();
    // Nobody to hand a record to: do not build one.
    if (!g_any_consumer.load(std::memory_order_relaxed) && g_log_readers.load(std::memory_order_relaxed) == 0)
        return;
    if (file && strncmp(file, BSV_BUILD_PREFIX, BSV_BUILD_PREFIX_LEN) == 0)
        file += BSV_BUILD_PREFIX_LEN;
    uint8_t rec[BSV_LOG_REC_MAX];
    int n = bsv_log_record(rec, level & 0xff, tag, file, line, func, msg);
    if (n <= 0)
        return;
    if (g_any_consumer.load(std::memory_order_relaxed)) {
        std::lock_guard<std::recursive_mutex> lock(g_consumer_lock);
        if (g_net.cb && (level & (L_F_BSV | L_F_BSV_ONLY))) {
            uint8_t pkt[BSV_NET_MAX];
            int m = bsv_net_session_pack(pkt, 0, rec, n);
            if (m > 0)
                g_net.cb(level, pkt, m, g_net.ctx);
        }
        if (g_file.cb)
            g_file.cb(level, rec, n, g_file.ctx);
    }
    if (g_log_readers.load(std::memory_order_relaxed) > 0)
        bsv_chan_write(&g_log_chan, rec, n);
}

// ---- Channels ---------------------------------------------------------------------

int bsv_reg_log(void)
{
    LOGV("==>\n");
    if (g_log_registered.load())
        return 0;
    int r = bsv_chan_register(&g_log_chan);
    if (r == 0)
        g_log_registered.store(true, std::memory_order_release);
    return r;
}

int bsv_log_type(void)
{
    if (!g_log_registered.load(std::memory_order_acquire))
        bsv_reg_log();
    return g_log_chan.type;
}

int bsv_chan_register(bsv_chan *chan)
{
    PL_CHECK(chan != NULL && chan->name != NULL && chan->max_readers > 0, -1);
    std::lock_guard<std::recursive_mutex> lock(g_table_lock);
    if (chan_has(chan))
        return 0;
    for (bsv_chan *&slot : g_table) {
        if (slot)
            continue;
        auto **slots = static_cast<bsv_reader **>(os_calloc((size_t)chan->max_readers, sizeof(bsv_reader *)));
        if (!slots)
            return -1;
        chan->slots = slots;
        chan->readers = 0;
        slot = chan;
        return 0;
    }
    return -1;
}

int bsv_chan_write(bsv_chan *chan, const void *rec, int len)
{
    if (!chan || !rec || len <= 0)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(g_table_lock);
    if (!chan->slots || chan->readers <= 0)
        return 0;
    int seen = 0;
    for (int i = 0; i < chan->max_readers && seen < chan->readers; i++) {
        bsv_reader *r = chan->slots[i];
        if (!r)
            continue;
        seen++;
        if (!r->active)
            continue;
        if (r->filter && bsv_filter_drop(r->layout, rec, len, r->filter) == 1)
            continue;
        rbuf_write(r->rb, rec, (uint32_t)len);
    }
    return 0;
}

int bsv_chan_close_all(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_table_lock);
    for (bsv_chan *&c : g_table) {
        if (!c)
            continue;
        for (int i = 0; c->slots && i < c->max_readers; i++)
            if (bsv_reader *r = c->slots[i])
                bsv_close_imp(r, 0);
        os_free(c->slots);
        c->slots = nullptr;
        c->readers = 0;
        c = nullptr;
    }
    g_log_readers.store(0);
    g_log_registered.store(false);
    return 0;
}

int bsv_chan_noop(void)
{
    return 0;
}

// ---- Readers ------------------------------------------------------------------------

bsv_reader *bsv_open(const char *url, char *err)
{
    auto fail = [err](const char *why) -> bsv_reader * {
        if (err)
            snprintf(err, BSV_ERR_SIZE, "%s", why);
        return nullptr;
    };
    if (!url)
        return fail("name does not exist");
    char name[256];
    size_t nlen = strcspn(url, "?");
    if (nlen >= sizeof name)
        return fail("name does not exist");
    memcpy(name, url, nlen);
    name[nlen] = '\0';

    bsv_chan *chan = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table_lock);
        for (bsv_chan *c : g_table)
            if (c && strcmp(c->name, name) == 0)
                chan = c;
    }
    if (!chan)
        return fail("name does not exist");

    const char *query = url[nlen] == '?' ? url + nlen + 1 : "";
    char size_text[64];
    url_query_val(query, "bsv_rbuf_size", "1m", size_text, sizeof size_text);
    uint64_t size = str_size_parse_def(size_text);
    if (size == 0)
        size = 1048576;
    if (size > UINT32_MAX)
        size = UINT32_MAX;

    // Made outside the table lock: a failing allocation logs, and that
    // message reaches the channels through the sink.
    auto *r = static_cast<bsv_reader *>(os_zalloc(sizeof(bsv_reader)));
    if (r) {
        r->rb = rbuf_init((uint32_t)size, chan->block_size);
        r->layout = bsv_value_init(chan->desc, chan->endian);
    }
    if (!r || !r->rb || !r->layout) {
        if (r)
            reader_free(r);
        return fail("memory allocation failed");
    }
    r->chan = chan;
    r->active = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(g_table_lock);
        if (chan_has(chan) && chan->slots) {
            for (int i = 0; i < chan->max_readers; i++) {
                if (!chan->slots[i]) {
                    chan->slots[i] = r;
                    chan->readers++;
                    if (chan == &g_log_chan)
                        g_log_readers.store(chan->readers);
                    return r;
                }
            }
        }
    }
    reader_free(r);
    return fail("no free reader slot");
}

int bsv_close_imp(bsv_reader *r, int detach)
{
    if (!r)
        return 0;
    if (detach) {
        std::lock_guard<std::recursive_mutex> lock(g_table_lock);
        detach_locked(r);
    }
    reader_free(r);
    return 0;
}

int bsv_close(bsv_reader *r)
{
    return bsv_close_imp(r, 1);
}

int bsv_reader_set_filter(bsv_reader *r, const char *rules)
{
    PL_CHECK(r != NULL && rules != NULL, -1);
    // Loading parses, allocates and may log; a log line takes the log
    // handle's lock, under which the sink takes the table lock, so the
    // table lock is never held here. The filter's own mutex makes the swap
    // of its rules safe against the channel writer; loaders take turns.
    std::lock_guard<std::mutex> loading(g_filter_load_lock);
    qexpr *f = r->filter;
    if (!f) {
        if (!(f = qexpr_new(nullptr)))
            return -1;
        std::lock_guard<std::recursive_mutex> lock(g_table_lock);
        r->filter = f;
    }
    char msg[QEXPR_MSG_SIZE];
    int rc = qexpr_load_str(f, rules, msg);
    if (rc < 0)
        LOGD("qexpr_load_str failed: %s\n", msg);
    return rc;
}

int bsv_reader_start(bsv_reader *r)
{
    PL_CHECK(r != NULL, -1);
    std::lock_guard<std::recursive_mutex> lock(g_table_lock);
    r->active = 1;
    return 0;
}

int bsv_reader_stop(bsv_reader *r)
{
    PL_CHECK(r != NULL, -1);
    std::lock_guard<std::recursive_mutex> lock(g_table_lock);
    r->active = 0;
    return 0;
}

int bsv_read_blocks(bsv_reader *r, void *buf, uint32_t size)
{
    PL_CHECK(r != NULL, -1);
    return rbuf_read_blocks(r->rb, buf, size);
}

int bsv_reader_stat(bsv_reader *r, rbuf_stat *stat)
{
    PL_CHECK(r != NULL, -1);
    return rbuf_get_stat(r->rb, stat);
}

int bsv_reader_info(bsv_reader *r, bsv_reader_info_t *info)
{
    PL_CHECK(r != NULL && info != NULL && r->chan != NULL, -1);
    memset(info, 0, sizeof *info);
    info->type = (uint16_t)r->chan->type;
    info->endian = (uint16_t)r->chan->endian;
    info->block_size = r->chan->block_size;
    snprintf(info->desc, sizeof info->desc, "%s", r->chan->desc ? r->chan->desc : "");
    return 0;
}

int bsv_reader_attached(bsv_reader *r)
{
    if (!r)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(g_table_lock);
    for (bsv_chan *c : g_table)
        for (int i = 0; c && c->slots && i < c->max_readers; i++)
            if (c->slots[i] == r)
                return 0;
    return -1;
}

int bsv_filter_var_cb(const char *name, qexpr_var *result, void *ctx)
{
    auto *f = static_cast<bsv_filter_ctx *>(ctx);
    if (!f || !result)
        return -1;
    bsv_value_res v{};
    if (bsv_value_get_by_name(f->layout, f->rec, (size_t)f->len, name, &v) < 0)
        return -1;
    result->type = v.type;
    result->value = v.value;
    return 0;
}

int bsv_filter_drop(bsv_value_t *layout, const void *rec, int len, qexpr *filter)
{
    if (!filter || !layout || !rec || len <= 0 || !qexpr_has_rules(filter))
        return 0;
    bsv_filter_ctx ctx{layout, rec, len};
    return qexpr_filter_drop(filter, bsv_filter_var_cb, &ctx);
}

// ---- Log-channel readers -------------------------------------------------------------

bsv_log_reader *bsv_open_log(void)
{
    bsv_log_type();
    char err[BSV_ERR_SIZE] = "";
    bsv_reader *r = bsv_open("log?bsv_rbuf_size=1m", err);
    if (!r) {
        LOGE("bsv_open(log), error: %s\n", err);
        return nullptr;
    }
    auto *h = static_cast<bsv_log_reader *>(os_zalloc(sizeof(bsv_log_reader)));
    bsv_value_t *layout = h ? bsv_value_init(r->chan->desc, r->chan->endian) : nullptr;
    if (!layout) {
        LOGE("bsv_value_init(log) [%s], failed\n", r->chan->desc);
        os_free(h);
        bsv_close(r);
        return nullptr;
    }
    h->r = r;
    h->layout = layout;
    bsv_reader_start(r);
    return h;
}

int bsv_close_log(bsv_log_reader *h)
{
    if (!h)
        return 0;
    bsv_close(h->r);
    bsv_value_exit(h->layout);
    os_free(h);
    return 0;
}

int bsv_read_raw_log(bsv_log_reader *h, const uint8_t **out)
{
    PL_CHECK_TXT(h != NULL, "h != NULL", -1);
    if (h->pos >= h->held) {
        h->pos = h->held = 0;
        int n = bsv_read_blocks(h->r, h->block, sizeof h->block);
        if (n < 1)
            return n;
        h->held = (uint32_t)n;
    }
    uint16_t vlen = 0;
    if (h->held - h->pos >= 2)
        memcpy(&vlen, h->block + h->pos, 2);
    if (vlen == 0 || h->held - h->pos - 2 < vlen) {
        // A malformed block: drop what is held so that the next call reads
        // afresh instead of finding the same bytes again.
        h->pos = h->held;
        PL_CHECK_TXT(vlen != 0, "vlen != 0", -1);
        return -1;
    }
    if (out)
        *out = h->block + h->pos + 2;
    h->pos += 2u + vlen;
    return vlen;
}

int bsv_read_log(bsv_log_reader *h, int *level, char *buf, size_t size)
{
    PL_CHECK_TXT(h != NULL, "h != NULL", -1);
    PL_CHECK_TXT(level != NULL, "log_level != NULL", -1);
    PL_CHECK(buf != NULL && size > 0, -1);
    const uint8_t *rec = nullptr;
    int n = bsv_read_raw_log(h, &rec);
    if (n <= 0)
        return n;
    bsv_log_rec r;
    bsv_log_parse(rec, n, h->layout, &r);
    *level = r.level;
    // A record's fraction never reaches a whole second (a hostile one is cut
    // to the last millisecond), nor its time past what local time can show.
    const os_timespec ts{(int64_t)r.sec, (r.usec < 1000000u ? r.usec : 999999u) * 1000u};
    char stamp[32];
    if (!os_time_cstr_local(&ts, OS_TIME_TYPE_DATETIME_MS, stamp, sizeof stamp)[0])
        str_safecopy(stamp, sizeof stamp, "0000-00-00 00:00:00.000");
    int len = snprintf(buf, size, "%s %-5s %d --- [%s] %s %s(): %s", stamp, log_prefix_to_str(r.level),
                       (int)r.pid, r.tid_name, r.tag, r.func, r.msg);
    if (len < 0)
        return -1;
    return (size_t)len < size ? len : (int)size - 1;
}

char *bsv_log_stat_text(bsv_log_reader *h)
{
    rbuf_stat st;
    if (!h || bsv_reader_stat(h->r, &st) != 0)
        return nullptr;
    char *text = nullptr;
    if (os_asprintf(&text,
                    "write_byte=%lli\nread_byte=%lli\ndrop_byte=%lli\nwrite_count=%lli\nread_count=%lli\n"
                    "drop_count=%lli\n",
                    (long long)st.write_bytes, (long long)st.read_bytes, (long long)st.drop_bytes,
                    (long long)st.write_count, (long long)st.read_count, (long long)st.drop_count) < 0)
        return nullptr;
    return text;
}
