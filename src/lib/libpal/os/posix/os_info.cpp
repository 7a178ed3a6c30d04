#include "libpal/os/posix/os_info.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_info"

int os_get_info(char *buf, size_t size)
{
    PL_CHECK(buf && size, -1);
    struct utsname u;
    if (uname(&u) != 0) {
        ZV_LOG(L_DBG | +L_F_ERRNO, "uname error: ");
        return -1;
    }
    str_sprintf_s(buf, size, "%s %s %s %s %s %s", u.sysname, u.nodename, u.release, u.version, u.machine, "");
    return 0;
}

// Whole text of a small file, trimmed; false when it cannot be read.
static bool read_small(const char *path, char *buf, size_t size)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    size_t n = fread(buf, 1, size - 1, f);
    fclose(f);
    buf[n] = '\0';
    return true;
}

char *os_distribution_read(const char *lsb_release, const char *redhat_release, char *buf, size_t size)
{
    PL_CHECK(buf && size, nullptr);
    char text[4096];
    if (lsb_release && read_small(lsb_release, text, sizeof text)) {
        char *save = nullptr;
        for (char *line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
            char *eq = strchr(line, '=');
            if (!eq)
                continue;
            *eq = '\0';
            if (strcmp(str_trim(line), "DISTRIB_DESCRIPTION") != 0)
                continue;
            char *val = str_trim(eq + 1);
            size_t n = strlen(val);
            if (n >= 2 && (val[0] == '"' || val[0] == '\'') && val[n - 1] == val[0]) {
                val[n - 1] = '\0';
                val++;
            }
            if (strlen(val) < size) {
                strcpy(buf, val);
                return buf;
            }
            break;
        }
    }
    if (redhat_release && read_small(redhat_release, text, sizeof text)) {
        char *val = str_trim(text);
        if (*val && strlen(val) < size) {
            strcpy(buf, val);
            return buf;
        }
    }
    str_safecopy_trunc(buf, size, "unkown linux");
    return buf;
}

const char *os_get_distribution(void)
{
    static char cache[64];
    static std::once_flag once;
    std::call_once(once, [] { os_distribution_read("/etc/lsb-release", "/etc/redhat-release", cache, sizeof cache); });
    return cache;
}

char *os_arch_map(const char *machine, char *buf, size_t size)
{
    PL_CHECK(machine && buf && size, nullptr);
    if (pl_glob_match("i??6", machine, 0, 0))
        str_safecopy_trunc(buf, size, "x86");
    else if (str_safecopy(buf, size, machine) != 0)
        str_safecopy_trunc(buf, size, "unkown");
    return buf;
}

const char *os_get_arch(void)
{
    static char cache[16];
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    if (cache[0])
        return cache;
    struct utsname u;
    if (uname(&u) != 0) {
        ZV_LOG(L_DBG | +L_F_ERRNO, "uname error: ");
        return "unkown";
    }
    return os_arch_map(u.machine, cache, sizeof cache);
}

uint64_t os_info_get_mac_id(void)
{
    vec_t *v = os_mac_list();
    uint64_t id = 0;
    if (v && v->count)
        vec_u64_get(v, 0, &id);
    vec_u64_free(v);
    return id;
}

char *os_get_hostname(char *buf, size_t size)
{
    PL_CHECK(buf && size, nullptr);
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    if (!name[0] || strcmp(name, "(none)") == 0)
        str_safecopy_trunc(buf, size, "none");
    else
        str_safecopy_trunc(buf, size, name);
    return buf;
}

uint64_t os_get_boot_time(void)
{
    struct sysinfo si;
    if (sysinfo(&si) != 0)
        return 0;
    os_timespec now;
    os_time_now(&now);
    return (uint64_t)(now.sec - si.uptime);
}

int64_t os_get_phys_mem(void)
{
    long pages = sysconf(_SC_PHYS_PAGES), ps = sysconf(_SC_PAGESIZE);
    return pages > 0 && ps > 0 ? (int64_t)pages * ps : 0;
}

const char *os_mem_info_str(void)
{
    static char buf[128];
    char size[32];
    str_size_text(mem_phys_total ? mem_phys_total : (uint64_t)os_get_phys_mem(), 1, size, sizeof size);
    str_sprintf_s(buf, sizeof buf, "%s PS=%u", size, (unsigned)(mem_pagesize > 0 ? mem_pagesize : 4096));
    return buf;
}

uint64_t os_get_free_mem(void)
{
    return 0;
}

struct tm *os_localtime(int64_t sec)
{
    static struct tm tm;
    time_t t = (time_t)sec;
    return localtime_r(&t, &tm);
}

int64_t os_mktime(struct tm *tm)
{
    return tm ? (int64_t)mktime(tm) : -1;
}

int64_t os_timegm(struct tm *tm)
{
    return tm ? (int64_t)timegm(tm) : -1;
}

static struct tm local_now(uint32_t *ms)
{
    os_timespec now;
    os_time_now(&now);
    time_t t = (time_t)now.sec;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    localtime_r(&t, &tm);
    if (ms)
        *ms = now.nsec / 1000000;
    return tm;
}

uint32_t os_date_u32(void)
{
    struct tm tm = local_now(nullptr);
    return (uint32_t)tm.tm_year << 16 | (uint32_t)tm.tm_mon << 8 | (uint32_t)tm.tm_mday;
}

int os_systemtime(os_systemtime_rec *rec)
{
    PL_CHECK(rec, -1);
    uint32_t ms;
    struct tm tm = local_now(&ms);
    rec->year = (uint16_t)(tm.tm_year + 1900);
    rec->month = (uint16_t)(tm.tm_mon + 1);
    rec->day_of_week = (uint16_t)tm.tm_wday;
    rec->day = (uint16_t)tm.tm_mday;
    rec->hour = (uint16_t)tm.tm_hour;
    rec->minute = (uint16_t)tm.tm_min;
    rec->second = (uint16_t)tm.tm_sec;
    rec->milliseconds = (uint16_t)ms;
    return tm.tm_wday;
}

int os_which(const char *name, char *buf)
{
    PL_CHECK(name && buf, -1);
    if (name[0] == '/') {
        if (realpath(name, buf))
            return 0;
        str_safecopy_trunc(buf, PATH_MAX, name);
        return -1;
    }
    const char *path = getenv("PATH");
    for (const char *p = path; p && *p;) {
        const char *end = strchr(p, ':');
        size_t dl = end ? (size_t)(end - p) : strlen(p);
        char cand[PATH_MAX];
        if (dl && dl + 1 + strlen(name) < sizeof cand) {
            memcpy(cand, p, dl);
            cand[dl] = '/';
            strcpy(cand + dl + 1, name);
            struct stat st;
            if (stat(cand, &st) == 0 && S_ISREG(st.st_mode) && access(cand, X_OK) == 0 && realpath(cand, buf))
                return 0;
        }
        if (!end)
            break;
        p = end + 1;
    }
    str_safecopy_trunc(buf, PATH_MAX, name);
    return -1;
}

int os_cmd_resolve(const char *cmdline, char *buf)
{
    PL_CHECK(cmdline && buf, -1);
    const char *p = cmdline;
    while (*p == ' ' || *p == '\t')
        p++;
    // The first word, quotes included, ends at a blank outside quotes.
    const char *w = p;
    char quote = 0;
    for (; *p && (quote || (*p != ' ' && *p != '\t')); p++) {
        if (quote && *p == quote)
            quote = 0;
        else if (!quote && (*p == '"' || *p == '\''))
            quote = *p;
    }
    char word[PATH_MAX];
    size_t wl = (size_t)(p - w);
    if (wl >= sizeof word)
        return -1;
    memcpy(word, w, wl);
    word[wl] = '\0';
    str_del_chr_set(word, "\"'");
    if (word[0] == '/')
        return str_safecopy(buf, PATH_MAX, cmdline) == 0 ? 0 : -1;
    char resolved[PATH_MAX];
    if (os_which(word, resolved) != 0) {
        str_safecopy_trunc(buf, PATH_MAX, cmdline);
        return -1;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    int n = *p ? str_sprintf_s(buf, PATH_MAX, "%s %s", resolved, p) : str_sprintf_s(buf, PATH_MAX, "%s", resolved);
    return n >= 0 && n < PATH_MAX ? 0 : -1;
}

int os_file_lock(int fd, unsigned flags, uint64_t start, uint64_t len)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = (flags & 0x0f) == OS_FILE_LOCK_READ ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)start;
    fl.l_len = (off_t)len;
    int cmd = (flags & OS_FILE_LOCK_NOWAIT) ? F_SETLK : F_SETLKW;
    int r;
    while ((r = fcntl(fd, cmd, &fl)) != 0 && errno == EINTR) {
    }
    return r == 0 ? 0 : -1;
}

int os_file_unlock(int fd, uint64_t start, uint64_t len)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)start;
    fl.l_len = (off_t)len;
    int r;
    while ((r = fcntl(fd, F_SETLK, &fl)) != 0 && errno == EINTR) {
    }
    return r == 0 ? 0 : -1;
}

int os_access(const char *path, int mode)
{
    return access(path, mode);
}

FILE *os_fopen(const char *path, const char *mode)
{
    return fopen(path, mode);
}

FILE *os_fopen2(const char *path, const char *mode)
{
    return fopen(path, mode);
}

char *os_getcwd(char *buf, size_t size)
{
    return getcwd(buf, size);
}

int os_chdir(const char *path)
{
    return chdir(path);
}
