#include "libpal/os/posix/os_system.h"

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_system"

int os_waitpid_status_2_eno(pid_t pid, int status, const char *cmd)
{
    const char *c = cmd ? cmd : "";
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        LOGE("[%s] pid=%d killed by the %d signal", c, (int)pid, WTERMSIG(status));
        return WTERMSIG(status);
    }
    if (WIFSTOPPED(status)) {
        LOGE("[%s] pid=%d stop by the %d signal", c, (int)pid, WSTOPSIG(status));
        return WSTOPSIG(status);
    }
    LOGE("[%s] pid=%d wait_ret status=0x%x", c, (int)pid, (unsigned)status);
    return -1;
}

int os_system1(const char *cmd)
{
    PL_CHECK(cmd, -1);
    int r = system(cmd);
    if (r == -1)
        ZV_LOG(L_ERR | +L_F_ERRNO, "system [%s] error: ", cmd);
    return r;
}

int os_system(const char *cmd, int unused)
{
    (void)unused;
    int r = os_system1(cmd);
    if (r == -1)
        return -1;
    return os_waitpid_status_2_eno(0, r, cmd);
}

pid_t os_getpid(void)
{
    return getpid();
}

int os_pid_exists(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/", (unsigned)pid);
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

vec_t *os_pids_by_exe(const char *path)
{
    PL_CHECK(path, nullptr);
    struct stat want;
    if (stat(path, &want) != 0)
        return nullptr;
    DIR *d = opendir("/proc/");
    if (!d)
        return nullptr;
    vec_t *v = vec_u32_new(0);
    if (!v) {
        closedir(d);
        return nullptr;
    }
    while (dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (!*n || strspn(n, "0123456789") != strlen(n))
            continue;
        char link[300];
        snprintf(link, sizeof link, "/proc/%s/exe", n);
        struct stat st;
        if (stat(link, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
            vec_u32_push_back(v, (uint32_t)strtoul(n, nullptr, 10));
    }
    closedir(d);
    return v;
}

int os_pid_exe(pid_t pid, char *buf)
{
    PL_CHECK(buf, -1);
    char link[64];
    snprintf(link, sizeof link, "/proc/%u/exe", (unsigned)pid);
    ssize_t n = readlink(link, buf, 4095);
    if (n < 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return 0;
}

int os_pid_cmdline(pid_t pid, char *buf, size_t size)
{
    PL_CHECK(buf && size, -1);
    buf[0] = '\0';
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/cmdline", (unsigned)pid);
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    str_buf *raw = str_buf_new();
    str_buf *line = str_buf_new();
    int ret = -1;
    if (raw && line) {
        char piece[4096];
        size_t n;
        while ((n = fread(piece, 1, sizeof piece, f)) > 0)
            str_buf_append(raw, piece, n);
        // Words are NUL-separated; the last one ends with a NUL too.
        for (size_t off = 0; off < raw->len;) {
            const char *w = raw->data + off;
            size_t wl = strnlen(w, raw->len - off);
            if (line->len)
                str_buf_append_chr(line, ' ');
            if (strpbrk(w, " \t'\"")) {
                str_buf_append_chr(line, '"');
                for (const char *c = w; *c; c++) {
                    if (*c == '"' || *c == '\\')
                        str_buf_append_chr(line, '\\');
                    str_buf_append_chr(line, *c);
                }
                str_buf_append_chr(line, '"');
            } else {
                str_buf_append(line, w, wl);
            }
            off += wl + 1;
        }
        ret = str_safecopy(buf, size, line->len ? line->data : "") == 0 ? 0 : -1;
    }
    fclose(f);
    str_buf_free(raw);
    str_buf_free(line);
    return ret;
}

int os_pid_kill(pid_t pid)
{
    return kill(pid, SIGKILL) == 0;
}

static int power_system(const char *cmd)
{
    return system(cmd);
}

static std::atomic<os_power_runner> g_power_runner{power_system};

void os_power_set_runner(os_power_runner runner)
{
    g_power_runner.store(runner ? runner : power_system);
}

int os_power(int code)
{
    static const char *const cmds[] = {"halt", "poweroff", "reboot"};
    if (code < OS_POWER_HALT || code > OS_POWER_REBOOT)
        return 0;
    g_power_runner.load()(cmds[code]);
    return 1;
}

ssize_t os_write_all(int fd, const void *data, size_t len)
{
    PL_CHECK(data || !len, -1);
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, p + done, len - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Wait for room, at most a second, then try again.
            pollfd pfd = {fd, POLLOUT, 0};
            poll(&pfd, 1, 1000);
            continue;
        }
        return -1;
    }
    return (ssize_t)len;
}

int os_close(int fd)
{
    return close(fd);
}

int os_ulimit(int resource)
{
    struct rlimit rl;
    if (getrlimit(resource, &rl) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "getrlimit [%d] error:", resource);
        return -1;
    }
    struct rlimit want = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(resource, &want) == 0)
        return 0;
    LOGV("rlim.rlim_max=%d\n", (int)rl.rlim_max);
    want.rlim_cur = want.rlim_max = rl.rlim_max;
    if (setrlimit(resource, &want) != 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "setrlimit [%d] error:", resource);
        return -1;
    }
    return 0;
}

int os_limits_init(void)
{
    os_ulimit(RLIMIT_NOFILE);
    os_ulimit(RLIMIT_FSIZE);
    os_ulimit(RLIMIT_LOCKS);
    umask(022);
    return 0;
}

int os_is_root(void)
{
    return geteuid() == 0;
}

namespace {
struct saved_ids {
    uid_t euid;
    gid_t egid;
    int ngroups;
    gid_t groups[32];
    bool saved;
};
saved_ids g_saved;
} // namespace

void os_drop_privileges(int permanent)
{
    gid_t newgid = getgid(), oldgid = getegid();
    uid_t newuid = getuid(), olduid = geteuid();
    if (!permanent) {
        g_saved.euid = olduid;
        g_saved.egid = oldgid;
        int n = getgroups(32, g_saved.groups);
        g_saved.ngroups = n < 0 ? 0 : n;
        g_saved.saved = true;
    }
    // Root keeps supplementary groups that the real user may not have.
    if (olduid == 0 && setgroups(1, &newgid) != 0)
        abort();
    if (newgid != oldgid) {
        if (permanent ? setregid(newgid, newgid) != 0 : setegid(newgid) != 0)
            abort();
    }
    if (newuid != olduid) {
        if (permanent ? setreuid(newuid, newuid) != 0 : seteuid(newuid) != 0)
            abort();
    }
    if (permanent) {
        if (newgid != oldgid && (setegid(oldgid) != -1 || getegid() != newgid))
            abort();
        if (newuid != olduid && (seteuid(olduid) != -1 || geteuid() != newuid))
            abort();
    } else {
        if (newgid != oldgid && getegid() != newgid)
            abort();
        if (newuid != olduid && geteuid() != newuid)
            abort();
    }
}

void os_restore_privileges(void)
{
    if (!g_saved.saved)
        return;
    if (geteuid() != g_saved.euid && seteuid(g_saved.euid) != 0)
        abort();
    if (getegid() != g_saved.egid && setegid(g_saved.egid) != 0)
        abort();
    if (g_saved.euid == 0 && setgroups((size_t)g_saved.ngroups, g_saved.groups) != 0)
        abort();
}

int os_user_uid(const char *name)
{
    PL_CHECK(name, -1);
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(name, &pw, buf, sizeof buf, &res) != 0 || !res)
        return -1;
    return (int)res->pw_uid;
}

int os_admin_gid(void)
{
    struct group gr, *res = nullptr;
    char buf[4096];
    if (getgrnam_r("admin", &gr, buf, sizeof buf, &res) != 0 || !res)
        return -1;
    return (int)res->gr_gid;
}
