#include "libpal/basic/pl_thread_name.h"

#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "libpal/basic/pl_mutex.h"
#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/hash/crc.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/env/tid_name"

namespace {

enum { NAME_MAX_LEN = 64 };

struct tid_name {
    uint32_t tid;
    char name[NAME_MAX_LEN];
};

// A small array searched in order: the program runs a handful of named
// threads, and the logger reads the table on every line.
struct tid_table {
    tid_name *rows;
    size_t count;
    size_t cap;
};

enum { TABLE_NONE = 0, TABLE_FAILED = 1, TABLE_READY = 2 };

// A static lock serialises creation and release, so that threads naming
// themselves at once create one table, and is held around every use of the
// table, so that a thread still logging while the platform stops never
// touches a released mutex or table. No log line is written under it (the
// logger asks for names). The state is also read without it, as a hint.
std::atomic<int> g_state{TABLE_NONE};
pthread_mutex_t g_life_lock = PTHREAD_MUTEX_INITIALIZER;
pl_mutex *g_mutex;
tid_table *g_table;

tid_name *table_find(uint32_t tid)
{
    for (size_t i = 0; i < g_table->count; i++)
        if (g_table->rows[i].tid == tid)
            return &g_table->rows[i];
    return nullptr;
}

// Stores or replaces the entry of tid; false when the table cannot grow.
bool table_set(uint32_t tid, const char *text)
{
    tid_name *row = table_find(tid);
    if (!row) {
        if (g_table->count == g_table->cap) {
            size_t cap = g_table->cap ? g_table->cap * 2 : 16;
            auto *rows = (tid_name *)os_realloc(g_table->rows, cap * sizeof(tid_name));
            if (!rows)
                return false;
            g_table->rows = rows;
            g_table->cap = cap;
        }
        row = &g_table->rows[g_table->count++];
        row->tid = tid;
    }
    str_safecopy_trunc(row->name, sizeof row->name, text);
    return true;
}

void table_del(uint32_t tid)
{
    tid_name *row = table_find(tid);
    if (row)
        *row = g_table->rows[--g_table->count];
}

// The tag of a registration: CRC-16 of the realtime clock as a 16-byte record
// {seconds 64-bit, nanoseconds 32-bit, four zero bytes}, low byte first.
uint16_t time_tag(void)
{
    os_timespec now;
    os_time_now(&now);
    uint8_t rec[16] = {};
    uint64_t sec = (uint64_t)now.sec;
    for (int i = 0; i < 8; i++)
        rec[i] = (uint8_t)(sec >> (8 * i));
    for (int i = 0; i < 4; i++)
        rec[8 + i] = (uint8_t)(now.nsec >> (8 * i));
    return hash_crc16(rec, sizeof rec, 0);
}

} // namespace

static int table_create(void)
{
    if (g_state > TABLE_NONE)
        return 0;
    // The state changes only once the outcome is known: a thread that finds
    // the table missing waits on the creation lock rather than seeing a
    // half-made table as a failed one.
    g_mutex = mutex_malloc();
    if (!g_mutex) {
        g_state = TABLE_FAILED;
        return -1;
    }
    g_table = (tid_table *)os_zalloc(sizeof(tid_table));
    if (!g_table) {
        mutex_free(g_mutex);
        g_mutex = nullptr;
        g_state = TABLE_FAILED;
        return -2;
    }
    g_state = TABLE_READY;
    return 0;
}

int os_thread_name_init(void)
{
    if (g_state > TABLE_NONE)
        return 0;
    pthread_mutex_lock(&g_life_lock);
    int r = table_create();
    pthread_mutex_unlock(&g_life_lock);
    // Logged once the lock is free and the state final: the logger may ask
    // this table for the name of the logging thread.
    if (r == -1)
        LOGE("mutex_malloc filed\n");
    else if (r == -2)
        LOGE("avl_new filed\n");
    return r < 0 ? -1 : 0;
}

void os_thread_name_exit(void)
{
    pthread_mutex_lock(&g_life_lock);
    if (g_state == TABLE_READY) {
        g_state = TABLE_NONE;
        mutex_free(g_mutex);
        g_mutex = nullptr;
        os_free(g_table->rows);
        os_free(g_table);
        g_table = nullptr;
    }
    pthread_mutex_unlock(&g_life_lock);
}

int os_thread_name_set(const char *name)
{
    uint32_t tid = os_gettid();
    if (g_state == TABLE_NONE)
        os_thread_name_init();
    if (g_state != TABLE_READY)
        return -1;
    char text[NAME_MAX_LEN];
    str_sprintf_s(text, sizeof text, "%s_%04x", name ? name : "", time_tag());
    bool ok = false;
    pthread_mutex_lock(&g_life_lock);
    if (g_state == TABLE_READY && mutex_lock(g_mutex)) {
        ok = table_set(tid, text);
        mutex_unlock(g_mutex);
    }
    pthread_mutex_unlock(&g_life_lock);
    return ok ? 0 : -1;
}

char *os_thread_name_get(char *buf, size_t size)
{
    uint32_t tid = os_gettid();
    if (g_state == TABLE_NONE)
        os_thread_name_init();
    char text[NAME_MAX_LEN];
    bool found = false;
    // Copied under the lock: another thread's registration may move the rows.
    pthread_mutex_lock(&g_life_lock);
    if (g_state == TABLE_READY && mutex_lock(g_mutex)) {
        tid_name *row = table_find(tid);
        if (row) {
            memcpy(text, row->name, sizeof text);
            found = true;
        }
        mutex_unlock(g_mutex);
    }
    pthread_mutex_unlock(&g_life_lock);
    // Strict like str_sprintf_s (a cut text is emptied) but silent: the
    // logger asks for the name on every line and must not recurse into itself.
    int r = found ? snprintf(buf, size, "%s_%llu", text, (unsigned long long)tid)
                  : snprintf(buf, size, "%llu", (unsigned long long)tid);
    if (size && (r < 0 || (size_t)r >= size))
        buf[0] = '\0';
    return buf;
}

int os_thread_name_del(void)
{
    if (g_state != TABLE_READY)
        return 0;
    uint32_t tid = os_gettid();
    pthread_mutex_lock(&g_life_lock);
    if (g_state == TABLE_READY && mutex_lock(g_mutex)) {
        table_del(tid);
        mutex_unlock(g_mutex);
    }
    pthread_mutex_unlock(&g_life_lock);
    return 0;
}

uint32_t os_gettid(void)
{
    return (uint32_t)syscall(SYS_gettid);
}

uint32_t os_getpid_raw(void)
{
    return (uint32_t)syscall(SYS_getpid);
}
