#include "libpwd/ipchk.h"

#include "libpal/basic/pl_mutex.h"
#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/memory/dict.h"
#include "libpal/string/str_safe.h"
#include "liblog/flog.h"
#include "liblog/liblog.h"

#define LOG_TAG "pwd"
#define LOG_SRC "src/lib/libpwd/ipchk"

namespace {

struct ip_rec {
    uint64_t first;        // first seen
    uint64_t last_fail;    // last failed login; 0: none
    uint64_t locked_until; // monotonic ms
    uint32_t count;        // failed logins
};

struct ipcheck_state {
    bool on;
    int limit;
    int minutes;
    uint32_t size;
    dict_t *table;
    pl_mutex *mutex;
    flog_t *log;
};

ipcheck_state g;
uint64_t (*g_now)(void) = os_mono_ms;

const char *nz(const char *s)
{
    return s ? s : "";
}

// Makes room for one more address: drops every record with the oldest
// last-failure time (records that never failed have 0 and go first).
void evict_oldest(void)
{
    uint64_t oldest = UINT64_MAX;
    const char *key;
    void *val;
    for (int pos = dict_next(g.table, 0, &key, &val); pos >= 0; pos = dict_next(g.table, pos, &key, &val)) {
        const ip_rec *r = (const ip_rec *)val;
        if (r->last_fail < oldest)
            oldest = r->last_fail;
    }
    for (int pos = dict_next(g.table, 0, &key, &val); pos >= 0;) {
        const ip_rec *r = (const ip_rec *)val;
        if (r->last_fail == oldest) {
            dict_del(g.table, key);
            pos = dict_next(g.table, 0, &key, &val); // restart: slots may move
        } else {
            pos = dict_next(g.table, pos, &key, &val);
        }
    }
}

} // namespace

void ipcheck_set_clock(uint64_t (*now)(void))
{
    g_now = now ? now : os_mono_ms;
}

int ipcheck_init(const libpwd_conf_t *conf)
{
    if (conf->log_path && conf->log_path[0]) {
        const flog_conf_t fc = {conf->log_size, FLOG_F_TIME};
        g.log = flog_open(conf->log_path, &fc);
    }
    g.limit = conf->fail_limit;
    if (g.limit <= 0) {
        LOGW("zvsd_login_fail_count==0 stop ipcheck\n");
        g.on = false;
        return 0;
    }
    g.minutes = conf->lock_minutes > 0 ? conf->lock_minutes : 60;
    g.size = conf->table_size > 0 ? (uint32_t)conf->table_size : 10000;
    g.table = dict_new(DICT_F_KEY_COPY | DICT_F_VAL_FREE);
    g.mutex = mutex_malloc();
    if (!g.table || !g.mutex) {
        LOGE("ipcheck table alloc failed\n");
        dict_exit(g.table);
        mutex_free(g.mutex);
        g.table = nullptr;
        g.mutex = nullptr;
        return -1;
    }
    g.on = true;
    return 0;
}

int ipcheck_exit(void)
{
    if (g.on) {
        dict_exit(g.table);
        mutex_free(g.mutex);
    }
    flog_close(g.log);
    g = ipcheck_state{};
    return 0;
}

int ipcheck_check(const char *addr, char *err)
{
    if (!g.on)
        return 0;
    addr = nz(addr);
    int ret = 0;
    mutex_lock(g.mutex);
    const uint64_t now = g_now();
    ip_rec *r = (ip_rec *)dict_get(g.table, addr, nullptr);
    if (r) {
        if (r->count >= (uint32_t)g.limit) {
            if (now >= r->locked_until) {
                r->count = 0;
            } else {
                if (err)
                    str_sprintf_s(err, LIBPWD_ERR_SIZE, "Login failed %d times, Please try again in %0.2f minutes",
                                  (int)r->count, (double)(r->locked_until - now) / 60000.0);
                ret = 2;
            }
        }
    } else {
        if (dict_count(g.table) >= g.size)
            evict_oldest();
        ip_rec *n = (ip_rec *)os_zalloc(sizeof *n);
        if (n) {
            n->first = now;
            if (dict_set(g.table, addr, n) != 0)
                os_free(n);
        }
    }
    mutex_unlock(g.mutex);
    return ret;
}

void ipcheck_login_fail(const char *addr, const char *user)
{
    addr = nz(addr);
    if (g.log)
        flog_printf(g.log, "\twarn\t%s\tlogin\tlogin failed form %s\n", nz(user), addr);
    if (!g.on)
        return;
    mutex_lock(g.mutex);
    ip_rec *r = (ip_rec *)dict_get(g.table, addr, nullptr);
    if (r) {
        const uint64_t now = g_now();
        r->last_fail = now;
        r->count++;
        if (r->count >= (uint32_t)g.limit)
            r->locked_until = now + 60000ull * (uint64_t)g.minutes;
    }
    mutex_unlock(g.mutex);
}

void ipcheck_login_ok(const char *addr, const char *user)
{
    addr = nz(addr);
    if (g.log)
        flog_printf(g.log, "\tinfo\t%s\tlogin\tlogin from %s\n", nz(user), addr);
    if (!g.on)
        return;
    mutex_lock(g.mutex);
    dict_del(g.table, addr);
    mutex_unlock(g.mutex);
}
