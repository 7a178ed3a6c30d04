#include "libpal/os/os_fsid.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_fsid"

namespace {

// ---- a caller's groups ----

// The lines of /proc/PID/status that tell: "Uid:" and "Gid:" (real,
// effective, saved, file system) and "Groups:". Read as a stream: the
// groups line of a user in many groups is longer than any one buffer.
struct status_scan {
    enum { KEY, SKIP, UID, GID, GROUPS } state = KEY;
    char key[8];
    size_t key_len = 0;
    int field = 0;       // numbers of the line so far
    uint64_t num = 0;
    bool in_num = false;
    bool bad = false;    // a number out of range
    uint32_t fsuid = UINT32_MAX, fsgid = UINT32_MAX;
    bool have_uid = false, have_gid = false, have_groups = false;
    gid_t *out;
    int max;
    int n = 0;

    status_scan(gid_t *o, int m) : out(o), max(m) {}

    void end_num()
    {
        if (!in_num)
            return;
        in_num = false;
        if (num > UINT32_MAX) {
            bad = true;
            return;
        }
        const auto v = static_cast<uint32_t>(num);
        field++;
        if (state == UID && field == 4) {
            fsuid = v;
            have_uid = true;
        } else if (state == GID && field == 4) {
            fsgid = v;
            have_gid = true;
        } else if (state == GROUPS && n < max) {
            out[n++] = v;
        }
    }

    // False once everything that tells has been read.
    bool feed(const char *p, size_t len)
    {
        for (size_t i = 0; i < len; i++) {
            const char c = p[i];
            if (c == '\n') {
                end_num();
                if (state == GROUPS)
                    have_groups = true;
                state = KEY;
                key_len = 0;
                field = 0;
                if (have_groups)
                    return false;
                continue;
            }
            switch (state) {
            case KEY:
                if (c == ':') {
                    key[key_len < sizeof key ? key_len : 0] = '\0';
                    state = strcmp(key, "Uid") == 0 ? UID : strcmp(key, "Gid") == 0 ? GID
                              : strcmp(key, "Groups") == 0                            ? GROUPS
                                                                                      : SKIP;
                } else if (key_len + 1 < sizeof key) {
                    key[key_len++] = c;
                } else {
                    key_len = sizeof key;  // longer than any key looked for
                }
                break;
            case SKIP:
                break;
            default:
                if (c >= '0' && c <= '9') {
                    if (!in_num) {
                        in_num = true;
                        num = 0;
                    }
                    if (num <= UINT32_MAX)
                        num = num * 10 + static_cast<uint64_t>(c - '0');
                } else {
                    end_num();
                }
                break;
            }
        }
        return true;
    }
};

// The groups from the process's status: the count, or -1 when the process
// is gone or is not (any more) of these file-system ids.
int groups_of_process(int pid, uint32_t uid, uint32_t gid, gid_t *out, int max)
{
    if (pid <= 0)
        return -1;
    char name[32];
    snprintf(name, sizeof name, "/proc/%d/status", pid);
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    status_scan scan(out, max);
    char buf[4096];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || !scan.feed(buf, static_cast<size_t>(r)))
            break;
    }
    close(fd);
    if (scan.bad || !scan.have_uid || !scan.have_gid || !scan.have_groups || scan.fsuid != uid ||
        scan.fsgid != gid)
        return -1;
    return scan.n;
}

// The groups of the user's entry in the user database.
int groups_of_user(uint32_t uid, uint32_t gid, gid_t *out, int max)
{
    struct passwd pw, *found = nullptr;
    char buf[16384];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found)
        return 0;
    int n = max;
    if (getgrouplist(found->pw_name, gid, out, &n) >= 0)
        return n;
    // More than max: the first max of them (the whole list, then cut).
    if (n <= max)
        return 0;
    auto *all = static_cast<gid_t *>(os_malloc(sizeof(gid_t) * static_cast<size_t>(n)));
    if (!all)
        return 0;
    int got = n;
    if (getgrouplist(found->pw_name, gid, all, &got) >= 0) {
        memcpy(out, all, sizeof(gid_t) * static_cast<size_t>(max));
        n = max;
    } else {
        n = 0;
    }
    os_free(all);
    return n;
}

// ---- the table of callers' groups ----

constexpr int kCached = 16;
constexpr uint64_t kCacheMs = 1000;

struct cached_groups {
    int pid;
    uint32_t uid, gid;
    uint64_t at;     // os_mono_ms of the lookup; 0: empty
    int n;
    gid_t *groups;   // n of them (os_malloc), or NULL for none
};

std::mutex g_cache_lock;
cached_groups g_cache[kCached];

// ---- the thread ----

struct thread_ids {
    bool known = false;
    bool proven = false;            // it once took a caller's ids
    uint32_t uid = 0, gid = 0;      // the thread's own file-system ids
    gid_t *groups = nullptr;        // its own groups
    int n = 0;
    bool acting = false;
    uint32_t as_uid = 0, as_gid = 0;
    bool as_groups = false;         // the groups were changed for the caller
    gid_t *caller = nullptr;        // the caller's groups (OS_FSID_GROUPS_MAX)
    int caller_n = 0;
    ~thread_ids()
    {
        os_free(groups);
        os_free(caller);
    }
};

thread_local thread_ids t_ids;

long set_groups(int n, const gid_t *g)
{
    return syscall(SYS_setgroups, static_cast<size_t>(n), g);
}

bool same_groups(const gid_t *a, int na, const gid_t *b, int nb)
{
    return na == nb && (na == 0 || memcmp(a, b, sizeof(gid_t) * static_cast<size_t>(na)) == 0);
}

// setfsuid and setfsgid answer the previous id whether they changed it or
// not (an invalid id changes nothing): a change is known by what the next
// call answers.
uint32_t fsuid_to(uint32_t uid)
{
    return static_cast<uint32_t>(setfsuid(static_cast<uid_t>(uid)));
}

uint32_t fsgid_to(uint32_t gid)
{
    return static_cast<uint32_t>(setfsgid(static_cast<gid_t>(gid)));
}

// The thread's own ids, learnt at its first enter: setfsuid and setfsgid
// with an invalid id change nothing and answer the current one.
bool know_self(thread_ids &t)
{
    if (t.known)
        return true;
    t.uid = fsuid_to(UINT32_MAX);
    t.gid = fsgid_to(UINT32_MAX);
    const int n = getgroups(0, nullptr);
    if (n < 0)
        return false;
    t.groups = static_cast<gid_t *>(os_malloc(sizeof(gid_t) * static_cast<size_t>(n ? n : 1)));
    t.caller = static_cast<gid_t *>(os_malloc(sizeof(gid_t) * OS_FSID_GROUPS_MAX));
    if (!t.groups || !t.caller) {
        os_free(t.groups);
        os_free(t.caller);
        t.groups = t.caller = nullptr;
        errno = ENOMEM;
        return false;
    }
    t.n = getgroups(n, t.groups);
    if (t.n < 0) {
        os_free(t.groups);
        os_free(t.caller);
        t.groups = t.caller = nullptr;
        return false;
    }
    t.known = true;
    return true;
}

// The caller's groups into the thread's buffer, from the table when a
// lookup of the same (pid, uid, gid) is less than a second old.
void caller_groups(thread_ids &t, int pid, uint32_t uid, uint32_t gid)
{
    const uint64_t now = os_mono_ms();
    std::lock_guard<std::mutex> lock(g_cache_lock);
    cached_groups *oldest = &g_cache[0];
    for (cached_groups &c : g_cache) {
        if (c.at && c.pid == pid && c.uid == uid && c.gid == gid && now - c.at < kCacheMs) {
            t.caller_n = c.n;
            if (c.n)
                memcpy(t.caller, c.groups, sizeof(gid_t) * static_cast<size_t>(c.n));
            return;
        }
        if (c.at < oldest->at)
            oldest = &c;
    }
    t.caller_n = os_fsid_groups(pid, uid, gid, t.caller, OS_FSID_GROUPS_MAX);
    gid_t *copy = nullptr;
    if (t.caller_n > 0) {
        copy = static_cast<gid_t *>(os_malloc(sizeof(gid_t) * static_cast<size_t>(t.caller_n)));
        if (!copy)
            return;  // used this once, not kept
        memcpy(copy, t.caller, sizeof(gid_t) * static_cast<size_t>(t.caller_n));
    }
    os_free(oldest->groups);
    *oldest = {pid, uid, gid, now ? now : 1, copy ? t.caller_n : 0, copy};
}

// Takes the caller's ids (groups first: they need the thread's own
// capabilities as much as the ids do). The first time the ids are read
// back: a thread that may not change stays itself (-1, EPERM). A thread
// that once could always can (it keeps its capabilities), and each change
// is checked by the answer of the next (take_self). -1 with errno, the
// thread as it was.
int take_caller(thread_ids &t)
{
    if (t.as_groups && set_groups(t.caller_n, t.caller) != 0)
        return -1;
    const uint32_t was_gid = fsgid_to(t.as_gid);
    const uint32_t was_uid = fsuid_to(t.as_uid);
    // The thread was itself: the last return to it took.
    PL_CHECK_FATAL_TXT(was_gid == t.gid && was_uid == t.uid, "the thread's own file-system ids before a change");
    if (t.proven)
        return 0;
    if (fsgid_to(UINT32_MAX) == t.as_gid && fsuid_to(UINT32_MAX) == t.as_uid) {
        t.proven = true;
        return 0;
    }
    fsuid_to(t.uid);
    fsgid_to(t.gid);
    if (t.as_groups)
        set_groups(t.n, t.groups);
    errno = EPERM;
    return -1;
}

// Back to the thread's own ids; fatal when the ids were not the caller's
// (a change that did not take: the calls made meanwhile were not the
// caller's) or the groups cannot come back.
void take_self(thread_ids &t)
{
    const uint32_t had_uid = fsuid_to(t.uid);
    const uint32_t had_gid = fsgid_to(t.gid);
    PL_CHECK_FATAL_TXT(had_uid == t.as_uid && had_gid == t.as_gid, "the caller's file-system ids until the return");
    if (t.as_groups)
        PL_CHECK_FATAL_TXT(set_groups(t.n, t.groups) == 0, "the thread's own groups");
}

} // namespace

int os_fsid_groups(int pid, uint32_t uid, uint32_t gid, gid_t *out, int max)
{
    if (!out || max <= 0)
        return 0;
    const int n = groups_of_process(pid, uid, gid, out, max);
    return n >= 0 ? n : groups_of_user(uid, gid, out, max);
}

int os_fsid_enter(int pid, uint32_t uid, uint32_t gid)
{
    thread_ids &t = t_ids;
    PL_CHECK(!t.acting, -1);
    if (uid == UINT32_MAX || gid == UINT32_MAX) {
        errno = EINVAL;  // no id: the kernel would change nothing
        return -1;
    }
    if (!know_self(t))
        return -1;
    caller_groups(t, pid, uid, gid);
    t.as_uid = uid;
    t.as_gid = gid;
    t.as_groups = !same_groups(t.caller, t.caller_n, t.groups, t.n);
    if (take_caller(t) != 0) {
        const int eno = errno;
        LOGE("cannot act as uid %u gid %u: %s\n", (unsigned)uid, (unsigned)gid, strerror(eno));
        errno = eno;
        return -1;
    }
    t.acting = true;
    return 0;
}

void os_fsid_leave(void)
{
    thread_ids &t = t_ids;
    if (!t.acting)
        return;
    // Not acting from here on, so that a line logged on the way is
    // written as the thread itself.
    t.acting = false;
    take_self(t);
}

int os_fsid_acting(void)
{
    return t_ids.acting ? 1 : 0;
}

os_fsid_self::os_fsid_self()
{
    thread_ids &t = t_ids;
    if (!t.acting)
        return;
    t.acting = false;
    resumed_ = true;
    take_self(t);
}

os_fsid_self::~os_fsid_self()
{
    if (!resumed_)
        return;
    thread_ids &t = t_ids;
    const int eno = errno;
    // The caller's stretch goes on as the caller, or not at all.
    PL_CHECK_FATAL_TXT(take_caller(t) == 0, "the caller's file-system identity again");
    t.acting = true;
    errno = eno;
}

void os_fsid_forget(void)
{
    std::lock_guard<std::mutex> lock(g_cache_lock);
    for (cached_groups &c : g_cache) {
        os_free(c.groups);
        c = {};
    }
}
