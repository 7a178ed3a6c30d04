#include "libvfs/zvsd/vfs_zvsd.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <type_traits>

#include "liblog/liblog.h"
#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"
#include "libpal/string/path.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/string/url.h"
#include "libzvsd/sd_comm.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/zvsd/vfs_zvsd"

#define ZVSD_INFO_SIZE 512
#define ZVSD_PATH_SIZE 4096

namespace {

// ---- errors ----

// The errno the kernel is told for the mount's last failure, recorded
// beside its status as the client's table says (zvsd_cli_status_verdict);
// a status the table gives no errno is turned into one by the virtual file
// system.
void note_errno(vfs_zvsd_vol *v)
{
    const int eno = zvsd_cli_status_verdict(v->err->code).eno;
    if (eno)
        vfs_set_errno(v->mnt, eno);
}

void fail(vfs_zvsd_vol *v, int line, const char *func, int code, int eno, const char *text)
{
    err_set(v->err, LOG_SRC, line, func, code, "%s", text);
    vfs_set_errno(v->mnt, eno);
}
#define FAIL(v, code, eno, text) fail((v), __LINE__, __func__, (code), (eno), (text))

// A volume that needs a remount answers every refused operation with this.
void refuse(vfs_zvsd_vol *v, const char *func)
{
    err_set(v->err, LOG_SRC, __LINE__, func, VERR_NET_NOT_CONNECTED, "%s",
            "connection to the volume lost: remount needed");
    vfs_set_errno(v->mnt, EIO);
}

// Nothing the cache holds, nor any listing block in hand, may answer any
// more (a lost volume, a new session, a reconnection).
void forget_all(vfs_zvsd_vol *v)
{
    v->changes++;
    zvsd_acache_clear(v->cache);
}

// The volume needs a remount: never cleared. Its reads and writes fail from
// now on, also those the caches of the virtual file system would answer.
void mark_lost(vfs_zvsd_vol *v)
{
    v->need_reopen = 1;
    forget_all(v);
    if (v->mnt)
        vfs_set_conn_lost(v->mnt);
}

// ---- the volume's mutex ----

struct locked {
    vfs_zvsd_vol *v;
    explicit locked(vfs_zvsd_vol *vol) : v(vol) { mutex_lock(v->mutex); }
    ~locked() { mutex_unlock(v->mutex); }
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;
};

// ---- sessions ----

// A session and what its set-up decided.
struct session_setup {
    zvsd_cli_ctx *sess = nullptr;
    uint32_t readonly = 0;
    uint8_t vss = 0;
    char root[ZVSD_PATH_SIZE] = "";
};

// Connects and sets a session up for the volume: server information, the
// version gates (refused below 1.5.2, automatic recovery from 1.5.4), the
// read-only flag, the file-creation mask and, on a Windows server asked for
// it, the shadow-copy root. Every session of a volume, the first and each
// reconnected one, is made here. false with the reason in err.
//
// The mask is the session's (0 unless control 8 set another): the modes a
// mount passes on already carry the caller's mask, and the server's own
// (022 as a rule) must not take more bits away.
bool session_open(const char *url, uintptr_t hook, uint32_t mask, err_info *err, session_setup *out)
{
    char path[ZVSD_PATH_SIZE];
    if (url_get_path(url, path) != 0) {
        char shown[URL_BUF_SIZE];
        LOGE("url_get_path url=%s failed\n", url_safe_hide_fmt(url, shown));
        err_set(err, LOG_SRC, __LINE__, __func__, -2, "%s", "");
        return false;
    }
    zvsd_cli_ctx *sess = zvsd_cli_connect2(url, reinterpret_cast<net_abort_hook *>(hook), err);
    if (!sess)
        return false;
    char *info = static_cast<char *>(os_malloc(ZVSD_INFO_SIZE));
    if (!info) {
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        zvsd_cli_exit(sess);
        return false;
    }
    bool ok = zvsd_cli_get_info(sess, info, ZVSD_INFO_SIZE) == 0;
    char ver[64] = "";
    if (ok && str_kv_get_bracket(info, "ver", ver, sizeof ver) != 0)
        ver[0] = '\0';
    if (ok && (!ver[0] || str_version_cmp(ver, "1.5.2") < 0)) {
        LOGV("ver=%s\n", ver);
        err_set(err, LOG_SRC, __LINE__, __func__, -1, "%s", ZVSD_UPGRADE_TEXT);
        ok = false;
    }
    if (ok && str_version_cmp(ver, "1.5.4") >= 0) {
        LOGV("set_auto_reconnect\n");
        ok = zvsd_cli_set_auto_reconnect(sess) == 0;
    }
    char value[64];
    if (ok) {
        out->readonly = str_kv_get_bracket(info, "readonly", value, sizeof value) == 0 && strcmp(value, "1") == 0;
        if (str_kv_get_bracket(info, "plat", value, sizeof value) != 0)
            value[0] = '\0';
    }
    os_free(info);
    char flags[256] = "";
    url_query_val(url, "flags", "", flags, sizeof flags);
    out->vss = 0;
    if (ok && strcmp(value, "windows") == 0 && flags[0] && (os_sflag2pf(flags) & OS_PF_VSS)) {
        LOGV("root_dir=[%s]\n", path);
        // A bare Windows root has no drive whose shadow copy could be taken.
        if (!path_is_special_root(path)) {
            char drive[8], shadow[ZVSD_TEXT_SIZE];
            snprintf(drive, sizeof drive, "%c:\\", path[0] ? path[1] : '\0');
            if (strlen(path) < 3 || zvsd_cli_vss_mount(sess, drive, shadow) != 0) {
                if (strlen(path) < 3)
                    err_set(err, LOG_SRC, __LINE__, __func__, VERR_INVALID_PARAMETER, "no drive in [%s]", path);
                ok = false;
            } else if (str_sprintf_s(path, sizeof path, "%s%s", shadow, path + 3) >= (int)sizeof path) {
                err_set(err, LOG_SRC, __LINE__, __func__, VERR_FILENAME_TOO_LONG, "%s",
                        verr2str(VERR_FILENAME_TOO_LONG));
                zvsd_cli_vss_umount(sess);
                ok = false;
            } else {
                LOGV("vss_root_dir=[%s]\n", path);
                out->vss = 1;
            }
        }
    }
    if (ok && zvsd_cli_umask(sess, mask, nullptr) != 0) {
        // A server without the call keeps its own mask: the volume serves on.
        LOGW("the server's file-creation mask stays (umask %o refused: %s)\n", mask, err_msg(err));
        ok = !zvsd_cli_conn_lost(sess);
    }
    if (!ok) {
        zvsd_cli_exit(sess);
        return false;
    }
    zvsd_cli_clear_abort_hook(sess);
    path_fix(path);
    str_safecopy(out->root, sizeof out->root, path);
    out->sess = sess;
    return true;
}

// Ends the volume's session (its shadow-copy root first).
void session_end(vfs_zvsd_vol *v)
{
    if (!v->sess)
        return;
    if (v->vss && !zvsd_cli_conn_lost(v->sess))
        zvsd_cli_vss_umount(v->sess);
    zvsd_cli_exit(v->sess);
    v->sess = nullptr;
}

// Replaces the volume's session by a new one set up like the first; only
// with nothing open. With the mutex held; false when no session could be
// made: the volume is then without one, and the next call tries again (a
// server restarting, or away for a moment, does not cost the mount; one
// that stays away is the heartbeat's to find).
bool session_renew(vfs_zvsd_vol *v)
{
    // The new session gets the mask the old one had (the volume keeps it
    // while it has no session).
    if (v->sess)
        v->mask = v->sess->umask_set ? v->sess->umask : 0;
    session_end(v);
    session_setup s;
    // The volume's cancel flag also ends a connect or login of the new one.
    if (!session_open(v->url, reinterpret_cast<uintptr_t>(&v->cancel), v->mask, v->err, &s)) {
        LOGD("zvsd_cli_connect error:%s\n", err_msg(v->err));
        return false;
    }
    char *root = os_strdup(s.root);
    if (!root) {
        zvsd_cli_exit(s.sess);
        err_set(v->err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return false;
    }
    os_free(v->root);
    v->root = root;
    v->sess = s.sess;
    forget_all(v);
    v->reconnects = 0;
    v->names_refused = 0;
    v->sess->conn.abort_hook = &v->cancel;
    v->readonly = s.readonly;
    v->vss = s.vss;
    LOGV("zvsd_cli_reconnect ok\n");
    return true;
}

// Before a call: a session that can no longer carry a command is replaced
// when nothing is open; with something open the volume needs a remount.
// With the mutex held; false when there is no usable session.
bool session_ready(vfs_zvsd_vol *v, const char *func)
{
    if (v->sess && !zvsd_cli_conn_lost(v->sess))
        return true;
    if (v->fcount || v->dcount) {
        mark_lost(v);
        LOGD("fcount=%u dcount=%u error: need reopen!!\n", v->fcount, v->dcount);
        refuse(v, func);
        return false;
    }
    return session_renew(v);
}

// ---- paths ----

// root + the volume path in a path buffer of its own; the open family
// normalises it. A path that does not fit is refused (never cut). Only a
// Windows server takes '\\' for a separator: elsewhere it is a character of
// a name, and turning it into '/' would open another file than the one the
// caller named (the one that other calls, stat among them, see).
struct remote_path {
    char p[ZVSD_PATH_SIZE];
    bool ok;
    remote_path(vfs_zvsd_vol *v, const char *path, bool fix = false)
    {
        p[0] = '\0';
        ok = path != nullptr;
        if (ok) {
            path_build2(p, sizeof p, v->root, path);
            ok = p[0] != '\0';
        }
        if (!ok) {
            fail(v, __LINE__, "remote_path", VERR_FILENAME_TOO_LONG, path ? ENAMETOOLONG : EINVAL,
                 verr2str(VERR_FILENAME_TOO_LONG));
            return;
        }
        if (fix && v->sess && v->sess->windows)
            path_fix(p);
    }
};

// ---- the attribute cache ----
//
// Stat records of listings and lstat answers, and "no data" answers of
// getxattr (zvsd_acache.h), all under the volume mutex. Every change made
// through the volume drops what it touches before it returns; a file open
// for writing is never answered from it (its size is the write-behind
// state's); a reconnection, a new session or a lost volume drop everything.

// The cache where it may answer: not on a Windows server (its names are
// compared without case, so one file would have many keys), nor while an
// open file's name after a rename is unknown.
zvsd_acache *answering_cache(vfs_zvsd_vol *v)
{
    return v->cache && v->sess && !v->sess->windows && !v->unnamed ? v->cache : nullptr;
}

bool open_for_writing(const vfs_zvsd_vol *v, const char *path)
{
    if (!v->writers)
        return false;
    for (const vfs_zvsd_file *f = v->files; f; f = f->next)
        if (f->writing && f->path && strcmp(f->path, path) == 0)
            return true;
    return false;
}

// A change of path (and so of its directory) went to the server. A listing
// block fetched before it may show the old state: the change stops it from
// feeding the cache.
void changed(vfs_zvsd_vol *v, const char *path, bool tree = false)
{
    v->changes++;
    if (!path)
        zvsd_acache_clear(v->cache);
    else if (tree)
        zvsd_acache_drop_tree(v->cache, path);
    else
        zvsd_acache_drop(v->cache, path);
}

// After every call: a session that connected again may have missed
// changes (and one that lost its connection will), so nothing kept holds.
void check_reconnects(vfs_zvsd_vol *v)
{
    if (!v->sess)
        return;
    const bool again = v->sess->reconnects != v->reconnects;
    v->reconnects = v->sess->reconnects;
    if (again || (zvsd_acache_count(v->cache) && zvsd_cli_conn_lost(v->sess)))
        forget_all(v);
}

// An open file follows a rename of its name or of a directory above it.
void follow_rename(vfs_zvsd_vol *v, const char *from, const char *to)
{
    const size_t flen = strlen(from), tlen = strlen(to);
    for (vfs_zvsd_file *f = v->files; f; f = f->next) {
        if (!f->path || strncmp(f->path, from, flen) != 0 || (f->path[flen] && f->path[flen] != '/'))
            continue;
        const size_t rest = strlen(f->path + flen);
        char *n = static_cast<char *>(os_malloc(tlen + rest + 1));
        if (n) {
            memcpy(n, to, tlen);
            memcpy(n + tlen, f->path + flen, rest + 1);
        } else {
            v->unnamed++;
        }
        if (f->own_path)
            os_free(f->path);
        f->path = n;
        f->own_path = n != nullptr;
    }
    // Listings under the old name would feed entries under a name that is
    // gone.
    v->renames++;
}

// ---- the guarded call ----

bool failed(int r) { return r < 0; }
bool failed(int64_t r) { return r < 0; }
template <class T> bool failed(T *p) { return p == nullptr; }

// How one call meets the volume's state.
struct call_rules {
    bool refused;  // failed at once while the volume needs a remount
    bool renew;    // a lost session is replaced first (nothing may be open on it)
    bool retry;    // made once more on a new session when it met the loss
};
// A call on the volume; a read-only query (it changes nothing, so a second
// try cannot apply anything twice); a call on an open file or directory,
// which stays on the session it was opened on; a call never refused
// (closing, positions).
constexpr call_rules k_volume{true, true, false};
constexpr call_rules k_query{true, true, true};
constexpr call_rules k_handle{true, false, false};
constexpr call_rules k_always{false, false, false};

// One call into the session under the volume mutex: the session's status
// looked at afterwards, the access stamped, the kernel's errno noted on
// failure. `done` runs with the result before the status is looked at,
// still under the mutex (the counts of open objects change there).
template <class R, class Call, class Done>
R remote_call(vfs_zvsd_vol *v, call_rules rules, R fail_value, const char *func, Call &&call, Done &&done)
{
    if (rules.refused && v->need_reopen) {
        refuse(v, func);
        return fail_value;
    }
    locked g(v);
    if (rules.refused && v->need_reopen) {
        refuse(v, func);
        return fail_value;
    }
    if (rules.renew && !session_ready(v, func)) {
        note_errno(v);
        return fail_value;
    }
    R r = call();
    if (rules.retry && failed(r) && zvsd_check_and_connect(v) == 0)
        r = call();
    done(r);
    check_reconnects(v);
    zvsd_check_set_error(v);
    v->last_access = os_mono_ms();
    if (failed(r))
        note_errno(v);
    return r;
}

template <class R, class Call> R remote_call(vfs_zvsd_vol *v, call_rules rules, R fail_value, const char *func, Call &&call)
{
    return remote_call(v, rules, fail_value, func, call, [](R) {});
}

// A control of the session itself.
template <class F> int session_ctl(vfs_zvsd_vol *v, const char *func, F &&call)
{
    return remote_call(v, k_volume, -1, func, [&] { return call(v->sess); });
}

vfs_zvsd_file *F(void *h) { return static_cast<vfs_zvsd_file *>(h); }
vfs_zvsd_dir *D(void *d) { return static_cast<vfs_zvsd_dir *>(d); }
vfs_zvsd_vol *V(void *ctx) { return static_cast<vfs_zvsd_vol *>(ctx); }

// The volume of a control's first argument: the volume itself or an open file's.
vfs_zvsd_vol *get_vol_ctx(void *hd)
{
    PL_CHECK_FATAL_TXT(hd != NULL, "hd!=NULL");
    const uint8_t tag = *static_cast<const uint8_t *>(hd);
    if (tag == 'V')
        return static_cast<vfs_zvsd_vol *>(hd);
    if (tag == 'F')
        return static_cast<vfs_zvsd_file *>(hd)->vol;
    LOGE("handle=%p invalid\n", hd);
    return nullptr;
}

// ---- slots ----

uint32_t vfs_zvsd_id(void) { return VFS_DRV_ZVSD; }
const char *vfs_zvsd_name(void) { return "zvsd"; }

int vfs_zvsd_init(void)
{
    LOGV("==>\n");
    return zvsd_cli_init();
}

int vfs_zvsd_exit(void)
{
    zvsd_cli_deinit();
    return 0;
}

int vfs_zvsd_statfs(void *ctx, os_volume_info *info)
{
    vfs_zvsd_vol *v = V(ctx);
    return remote_call(v, k_query, -1, __func__, [&] { return zvsd_cli_statfs(v->sess, v->root, info); });
}

int vfs_zvsd_get_readonly(void *ctx, int *ro)
{
    vfs_zvsd_vol *v = V(ctx);
    locked g(v);
    *ro = static_cast<int>(v->readonly);
    return 0;
}

// Opening with one reconnection (open, wopen, opendir): a call that gave no
// handle connects anew when the connection was lost with nothing open, and
// is made once more. The object is counted under the mutex with its open.
// The volume path is kept behind the object: listings feed the cache under
// it, and a file's changes drop what the cache holds of it. `pf`: the open's
// OS_PF_* flags (a file that may write or is created or truncated changes).
template <class Obj, class Open>
Obj *open_obj(vfs_zvsd_vol *v, const char *path, const char *func, call_rules rules, uint32_t pf, Open &&open)
{
    if (v->need_reopen) {
        refuse(v, func);
        return nullptr;
    }
    const size_t plen = path ? strlen(path) + 1 : 1;
    auto *o = static_cast<Obj *>(os_zalloc(sizeof(Obj) + plen));
    if (!o) {
        FAIL(v, VERR_NO_MEMORY, ENOMEM, verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    char *own = reinterpret_cast<char *>(o + 1);
    if (path)
        memcpy(own, path, plen);
    o->path = own;
    void *rh = remote_call(
        v, rules, static_cast<void *>(nullptr), func,
        [&]() -> void * {
            remote_path rp(v, path, true);  // after a new session: its root
            return rp.ok ? open(v->sess, rp.p) : nullptr;
        },
        [&](void *h) {
            if constexpr (std::is_same_v<Obj, vfs_zvsd_file>) {
                if (pf & (OS_PF_WRITE | OS_PF_RDWR | OS_PF_CREATE | OS_PF_TRUNC))
                    changed(v, path);
            }
            if (!h)
                return;
            o->vol = v;
            if constexpr (std::is_same_v<Obj, vfs_zvsd_file>) {
                o->tag = 'F';
                o->fh = static_cast<cli_file_ctx *>(h);
                o->writing = (pf & (OS_PF_WRITE | OS_PF_RDWR)) != 0;
                v->writers += o->writing;
                o->next = v->files;
                if (v->files)
                    v->files->prev = o;
                v->files = o;
                v->fcount++;
            } else {
                o->dh = static_cast<cli_dir_ctx *>(h);
                o->renames = v->renames;
                v->dcount++;
            }
        });
    if (!rh) {
        os_free(o);
        return nullptr;
    }
    return o;
}

void *vfs_zvsd_open(void *ctx, const char *path, uint32_t pflags)
{
    return open_obj<vfs_zvsd_file>(V(ctx), path, __func__, k_query, pflags,
                                   [&](zvsd_cli_ctx *s, const char *p) -> void * {
                                       return zvsd_cli_open(s, p, static_cast<int>(pflags));
                                   });
}

void *vfs_zvsd_wopen(void *ctx, const char *path, uint32_t access, uint32_t share, void *security,
                     uint32_t disposition, uint32_t attrs, void *templ)
{
    return open_obj<vfs_zvsd_file>(V(ctx), path, __func__, k_query, os_file_access2pf(access, disposition),
                                   [&](zvsd_cli_ctx *s, const char *p) -> void * {
                                       return zvsd_cli_wopen(s, p, access, share, security, disposition, attrs,
                                                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(templ)));
                                   });
}

void *vfs_zvsd_open2(void *ctx, const char *path, int flags, int mode)
{
    return open_obj<vfs_zvsd_file>(V(ctx), path, __func__, k_volume, os_file_oflag2pf(flags),
                                   [&](zvsd_cli_ctx *s, const char *p) -> void * {
                                       return zvsd_cli_open2(s, p, flags, mode);
                                   });
}

void *vfs_zvsd_opendir(void *ctx, const char *path, const char *pattern)
{
    return open_obj<vfs_zvsd_dir>(V(ctx), path, __func__, k_query, 0, [&](zvsd_cli_ctx *s, const char *p) -> void * {
        return zvsd_cli_opendir2(s, p, pattern);
    });
}

// Closing is never refused: a lost session fails it at once, and the object
// and its count go in every case. The count goes first: a file closed on a
// lost connection is gone either way and does not make the volume need a
// remount. The close settles the last changes of a file that could write or
// was changed (its removal on close among them): what the cache held of it
// goes.
int vfs_zvsd_close(void *h)
{
    vfs_zvsd_file *f = F(h);
    vfs_zvsd_vol *v = f->vol;
    const int r = remote_call(v, k_always, -1, __func__, [&] { return zvsd_cli_close(f->fh); }, [&](int) {
        v->fcount--;
        v->writers -= f->writing;
        if (f->writing || f->touched)
            changed(v, f->path);
        if (!f->path)
            v->unnamed--;
        if (f->prev)
            f->prev->next = f->next;
        else
            v->files = f->next;
        if (f->next)
            f->next->prev = f->prev;
    });
    if (f->own_path)
        os_free(f->path);
    os_free(f);
    return r;
}

int vfs_zvsd_closedir(void *d)
{
    vfs_zvsd_dir *o = D(d);
    vfs_zvsd_vol *v = o->vol;
    const int r =
        remote_call(v, k_always, -1, __func__, [&] { return zvsd_cli_closedir(o->dh); }, [&](int) { v->dcount--; });
    os_free(o);
    return r;
}

// A call on an open file or directory.
template <class R, class F> R on_handle(vfs_zvsd_vol *v, bool refused, R fail_value, const char *func, F &&call)
{
    return remote_call(v, refused ? k_handle : k_always, fail_value, func, call);
}

// A call that changes an open file: what the cache holds of it goes.
template <class R, class F> R file_change(vfs_zvsd_file *f, R fail_value, const char *func, F &&call)
{
    return remote_call(f->vol, k_handle, fail_value, func, call, [&](R) {
        f->touched = 1;
        changed(f->vol, f->path);
    });
}

ssize_t vfs_zvsd_read(void *h, void *buf, size_t len, int64_t off)
{
    vfs_zvsd_file *f = F(h);
    const uint64_t at = off < 0 ? ZVSD_OFF_CUR : static_cast<uint64_t>(off);
    return on_handle(f->vol, true, -1, __func__, [&] { return zvsd_cli_pread(f->fh, buf, len, at); });
}

ssize_t vfs_zvsd_write(void *h, const void *buf, size_t len, int64_t off)
{
    vfs_zvsd_file *f = F(h);
    const uint64_t at = off < 0 ? ZVSD_OFF_CUR : static_cast<uint64_t>(off);
    return file_change(f, ssize_t(-1), __func__, [&] { return zvsd_cli_pwrite(f->fh, buf, len, at); });
}

int vfs_zvsd_fsync(void *h)
{
    vfs_zvsd_file *f = F(h);
    return on_handle(f->vol, true, -1, __func__, [&] { return zvsd_cli_fsync(f->fh); });
}

int64_t vfs_zvsd_lseek(void *h, int64_t off, int whence)
{
    vfs_zvsd_file *f = F(h);
    return on_handle(f->vol, true, int64_t(-1), __func__, [&] { return zvsd_cli_lseek(f->fh, off, whence); });
}

int vfs_zvsd_fstat(void *h, pl_stat_rec *st)
{
    vfs_zvsd_file *f = F(h);
    return on_handle(f->vol, true, -1, __func__, [&] { return zvsd_cli_fstat(f->fh, st); });
}

int vfs_zvsd_ftruncate(void *h, int64_t len)
{
    vfs_zvsd_file *f = F(h);
    return file_change(f, -1, __func__, [&] { return zvsd_cli_ftruncate(f->fh, len); });
}

int vfs_zvsd_futime(void *h, const vfs_times *t)
{
    vfs_zvsd_file *f = F(h);
    return file_change(f, -1, __func__, [&] { return zvsd_cli_futime(f->fh, t); });
}

int vfs_zvsd_flock(void *h, int op, int64_t off, int64_t len)
{
    vfs_zvsd_file *f = F(h);
    return on_handle(f->vol, true, -1, __func__, [&] { return zvsd_cli_flock(f->fh, op, off, len); });
}

// The end of a listing leaves the error record cleared; a failure, and a
// refusal, record why, so that a cut listing is never taken for its end.
// The entries of an extended listing carry whole stat records: they feed
// the cache, as of the time their block was asked for. (A short listing
// lacks link counts, inodes and blocks, which an lstat answer has.)
pl_dir_entry *vfs_zvsd_readdir(void *d)
{
    vfs_zvsd_dir *o = D(d);
    vfs_zvsd_vol *v = o->vol;
    return remote_call(
        v, k_handle, static_cast<pl_dir_entry *>(nullptr), __func__,
        [&] {
            if (zvsd_cli_readdir_fetches(o->dh)) {
                o->block_at = zvsd_acache_now();
                o->changes = v->changes;
            }
            return zvsd_cli_readdir(o->dh);
        },
        [&](pl_dir_entry *e) {
            zvsd_acache *c = answering_cache(v);
            if (e && c && v->sess->ext && o->renames == v->renames && o->changes == v->changes)
                zvsd_acache_put_entry(c, o->path, e->name, &e->st, o->block_at);
        });
}

int vfs_zvsd_seekdir(void *d, int64_t pos)
{
    vfs_zvsd_dir *o = D(d);
    return on_handle(o->vol, false, -1, __func__,
                     [&] { return zvsd_cli_seekdir(o->dh, static_cast<uint64_t>(pos)); });
}

int64_t vfs_zvsd_telldir(void *d)
{
    vfs_zvsd_dir *o = D(d);
    return on_handle(o->vol, false, int64_t(-1), __func__,
                     [&] { return static_cast<int64_t>(zvsd_cli_telldir(o->dh)); });
}

// ---- controls ----

// The current directory the volume's change of directory set: file control
// 10010 has no answer of its own (its reply carries "errno" only), so the
// server is asked to confirm it and the text comes from this side. Nothing
// of the caller's buffer travels.
int getcwd_ctl(vfs_zvsd_vol *v, char *buf, ssize_t size)
{
    if (!buf || size <= 0) {
        FAIL(v, VERR_INVALID_PARAMETER, EINVAL, verr2str(VERR_INVALID_PARAMETER));
        return -1;
    }
    return session_ctl(v, "getcwd", [&](zvsd_cli_ctx *s) {
        if (zvsd_cli_ioctl(s, ZVSD_IOCTL_PWD, nullptr, 0) != 0)
            return -1;
        const char *cwd = v->cwd ? v->cwd : "/";
        if (strlen(cwd) >= static_cast<size_t>(size)) {
            err_set(v->err, LOG_SRC, __LINE__, "getcwd", VERR_BUFFER_OVERFLOW, "%s",
                    verr2str(VERR_BUFFER_OVERFLOW));
            return -1;
        }
        memcpy(buf, cwd, strlen(cwd) + 1);
        return 0;
    });
}

int chdir_ctl(vfs_zvsd_vol *v, const char *path)
{
    if (!path) {
        FAIL(v, VERR_INVALID_PARAMETER, EINVAL, verr2str(VERR_INVALID_PARAMETER));
        return -1;
    }
    return session_ctl(v, "chdir", [&](zvsd_cli_ctx *s) {
        char *copy = os_strdup(path);
        if (!copy) {
            err_set(v->err, LOG_SRC, __LINE__, "chdir", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
            return -1;
        }
        if (zvsd_cli_check_names(s, path, nullptr) != 0 ||
            zvsd_cli_ioctl(s, ZVSD_IOCTL_CHDIR, const_cast<char *>(path), SIZE_MAX) != 0) {
            os_free(copy);
            return -1;
        }
        os_free(v->cwd);
        v->cwd = copy;
        return 0;
    });
}

// A change of one volume path. `tree`: it may remove a directory, so
// nothing below the name holds either.
template <class F> int path_ctl(vfs_zvsd_vol *v, const char *path, const char *func, F &&call, bool tree = false)
{
    return remote_call(
        v, k_volume, -1, func,
        [&] {
            remote_path rp(v, path);
            return rp.ok ? call(v->sess, rp.p) : -1;
        },
        [&](int) { changed(v, path, tree); });
}

// A read-only control on one volume path (one more try on a new session).
template <class F> int path_query(vfs_zvsd_vol *v, const char *path, const char *func, F &&call)
{
    return remote_call(v, k_query, -1, func, [&] {
        remote_path rp(v, path);
        return rp.ok ? call(v->sess, rp.p) : -1;
    });
}

// A change of two volume paths (a link, a rename). `moves`: a rename, after
// which nothing below either name holds, and open files follow the new name.
template <class F>
int path2_ctl(vfs_zvsd_vol *v, const char *a, const char *b, const char *func, F &&call, bool moves = false)
{
    return remote_call(
        v, k_volume, -1, func,
        [&] {
            remote_path ra(v, a);
            if (!ra.ok)
                return -1;
            remote_path rb(v, b);
            return rb.ok ? call(v->sess, ra.p, rb.p) : -1;
        },
        [&](int r) {
            changed(v, a, moves);
            changed(v, b, moves);
            if (moves && r == 0 && a && b)
                follow_rename(v, a, b);
        });
}

// The fresh stat record of path, when the cache holds one it may answer.
bool cached_lstat(vfs_zvsd_vol *v, const char *path, pl_stat_rec *out)
{
    if (v->need_reopen)
        return false;  // refused as before
    locked g(v);
    zvsd_acache *c = answering_cache(v);
    return c && !open_for_writing(v, path) && zvsd_acache_get(c, path, out);
}

// The cache where "no data" answers of path's attributes may be kept: one
// holding path's fresh stat record, which is therefore a directory or a
// file of one name (a change through another name of the file would not
// drop them).
zvsd_acache *no_data_cache(vfs_zvsd_vol *v, const char *path)
{
    zvsd_acache *c = answering_cache(v);
    pl_stat_rec st;
    return c && zvsd_acache_get(c, path, &st) ? c : nullptr;
}

// A fresh "no data" answer for the attribute; recorded as the server's
// refusal is.
bool cached_no_data(vfs_zvsd_vol *v, const char *path, const char *name)
{
    if (v->need_reopen)
        return false;
    locked g(v);
    zvsd_acache *c = answering_cache(v);
    if (!c || !zvsd_acache_no_data(c, path, name))
        return false;
    FAIL(v, ENODATA, ENODATA, "No data available");
    return true;
}

// Controls on an open file (100 to 103).
int file_ctl(vfs_zvsd_file *f, int code, void *arg)
{
    return file_change(f, -1, __func__, [&]() -> int {
        switch (code) {
        case VFS_IOC_F100: {
            auto *a = static_cast<vfs_arg_f100 *>(arg);
            return zvsd_cli_ioctl_10101(f->fh, a->text, a->flag);
        }
        case VFS_IOC_FCHMOD:
            return zvsd_cli_ioctl_10102(f->fh, *static_cast<uint32_t *>(arg));
        case VFS_IOC_FCHOWN: {
            auto *a = static_cast<vfs_arg_fchown *>(arg);
            return zvsd_cli_ioctl_10103(f->fh, a->uid, a->gid);
        }
        case VFS_IOC_REMOVE_ON_CLOSE:
            return zvsd_cli_ioctl_10104(f->fh, *static_cast<uint8_t *>(arg));
        }
        return -1;
    });
}

} // namespace

int zvsd_check_set_error(vfs_zvsd_vol *v)
{
    if (!v->sess || !zvsd_cli_status_verdict(zvsd_cli_get_last_errno(v->sess)).lost)
        return -1;
    if (v->fcount == 0 && v->dcount == 0)
        return -2;
    mark_lost(v);
    LOGD("fcount=%u dcount=%u error: need reopen!!\n", v->fcount, v->dcount);
    return -1;
}

int zvsd_check_and_connect(vfs_zvsd_vol *v)
{
    if (v->sess && zvsd_check_set_error(v) == -1)
        return -1;
    if (!v->sess && (v->fcount || v->dcount))
        return -1;
    return session_renew(v) ? 0 : -1;
}

int vfs_zvsd_probe(const char *url)
{
    if (!url)
        return 1;
    return strncasecmp(url, "zvp://", 6) == 0 || strncasecmp(url, "zvps://", 7) == 0 ? 0 : 1;
}

namespace {

// A root that is missing or no directory would "mount" and fail every
// request inside, the mount directory itself included: the mount fails
// instead, as a local one does. Only the server's own answers refuse (a
// failure of another kind leaves the decision to the requests); "/" is
// not asked for.
bool root_ok(const session_setup &s, err_info *err)
{
    if (strcmp(s.root, "/") == 0)
        return true;
    pl_stat_rec st;
    int eno = 0;
    if (zvsd_cli_stat(s.sess, s.root, &st) != 0) {
        // A server's refusal is its errno (positive) or, from some servers,
        // a status code (negative: -102 for a missing file and the like).
        const int code = zvsd_cli_get_last_errno(s.sess);
        const int e = code > 0 ? code : code < 0 ? verr_2_posix(code) : 0;
        if (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG)
            eno = e;
    } else if ((st.mode & S_IFMT) != 0 && !S_ISDIR(st.mode)) {
        eno = ENOTDIR;
    }
    if (!eno) {
        zvsd_cli_set_last_error(s.sess, ZVSD_OK);
        return true;
    }
    // A name longer than the server takes names nothing there.
    err_set(err, LOG_SRC, __LINE__, "vfs_zvsd_mount", os_verr_get(eno == ENAMETOOLONG ? ENOENT : eno),
            "source [%s] %s", s.root, eno == ENOTDIR ? "is not a directory" : "does not exist");
    return false;
}

} // namespace

void *vfs_zvsd_mount(const char *url, uintptr_t hook, err_info *err, vfs_ctx *mnt)
{
    session_setup s;
    if (!session_open(url, hook, 0, err, &s))
        return nullptr;
    if (!root_ok(s, err)) {
        if (s.vss)
            zvsd_cli_vss_umount(s.sess);
        zvsd_cli_exit(s.sess);
        return nullptr;
    }
    auto *v = static_cast<vfs_zvsd_vol *>(os_zalloc(sizeof(vfs_zvsd_vol)));
    if (v) {
        v->root = os_strdup(s.root);
        v->url = os_strdup(url);
        v->mutex = mutex_malloc();
    }
    if (!v || !v->root || !v->url || !v->mutex) {
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        if (v) {
            os_free(v->root);
            os_free(v->url);
            mutex_free(v->mutex);
            os_free(v);
        }
        if (s.vss)
            zvsd_cli_vss_umount(s.sess);
        zvsd_cli_exit(s.sess);
        return nullptr;
    }
    v->tag = 'V';
    v->sess = s.sess;
    v->sess->conn.abort_hook = &v->cancel;
    v->err = err;
    v->readonly = s.readonly;
    v->mnt = mnt;
    v->last_access = os_mono_ms();
    v->vss = s.vss;
    v->cache = zvsd_acache_new();  // none without memory: every question goes to the server
    char shown[URL_BUF_SIZE];
    LOGV("url=[%s] rdir=[%s]\n", url_safe_hide_fmt(url, shown), v->root);
    return v;
}

int vfs_zvsd_umount(void *ctx)
{
    vfs_zvsd_vol *v = V(ctx);
    int r = 0;
    {
        locked g(v);
        if (v->sess) {
            if (v->vss && !zvsd_cli_conn_lost(v->sess))
                zvsd_cli_vss_umount(v->sess);
            r = zvsd_cli_exit(v->sess);
            v->sess = nullptr;
        }
    }
    mutex_free(v->mutex);
    zvsd_acache_free(v->cache);
    os_free(v->root);
    os_free(v->url);
    os_free(v->cwd);
    os_free(v);
    return r;
}

int vfs_zvsd_ioctl(void *ctx_or_h, int code, void *arg, ssize_t size)
{
    vfs_zvsd_vol *v = get_vol_ctx(ctx_or_h);
    if (!v)
        return -1;
    // The end of a file's writes: each write was written when it was made,
    // nothing is in transit.
    if (code == VFS_IOC_FINISH && *static_cast<const uint8_t *>(ctx_or_h) == 'F')
        return 0;
    if (code >= VFS_IOC_F100 && code <= VFS_IOC_REMOVE_ON_CLOSE) {
        if (*static_cast<const uint8_t *>(ctx_or_h) != 'F') {
            LOGE("handle=%p invalid\n", ctx_or_h);
            FAIL(v, VERR_INVALID_PARAMETER, EBADF, verr2str(VERR_INVALID_PARAMETER));
            return -1;
        }
        return file_ctl(F(ctx_or_h), code, arg);
    }
    switch (code) {
    case VFS_IOC_CANCEL_WAIT:
        // Taken without the mutex, which the waiting call holds: the flag is
        // the volume's own, so no session is touched from this thread.
        __atomic_store_n(&v->cancel.flag, *static_cast<const uint32_t *>(arg) ? 1 : 0, __ATOMIC_RELAXED);
        return 0;
    case VFS_IOC_LAST_ACCESS: {
        locked g(v);
        *static_cast<uint64_t *>(arg) = v->last_access;
        return 0;
    }
    case VFS_IOC_CONN_LOST: {
        locked g(v);
        *static_cast<uint32_t *>(arg) = v->need_reopen;
        return 0;
    }
    case VFS_IOC_STATFS_PATH: {
        auto *a = static_cast<vfs_arg_statfs_path *>(arg);
        return path_query(v, a->path, "statvfs",
                          [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_statvfs(s, p, a->out); });
    }
    case VFS_IOC_GETCWD:
        return getcwd_ctl(v, static_cast<char *>(arg), size);
    case VFS_IOC_CHDIR:
        return chdir_ctl(v, static_cast<const char *>(arg));
    case VFS_IOC_OS_TYPE:
        return session_ctl(v, "os_type", [&](zvsd_cli_ctx *s) {
            int t = 0;
            const int r = zvsd_cli_get_os_type(s, &t);
            *static_cast<uint32_t *>(arg) = static_cast<uint32_t>(t);
            return r;
        });
    case VFS_IOC_VOLUME_INFO: {
        auto *a = static_cast<vfs_arg_volume_info *>(arg);
        return path_query(v, a->path, "volume_info",
                          [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_statfs(s, p, a->out); });
    }
    case VFS_IOC_UMASK: {
        auto *a = static_cast<vfs_arg_umask *>(arg);
        return session_ctl(v, "umask", [&](zvsd_cli_ctx *s) {
            uint32_t old = 0;
            const int r = zvsd_cli_umask(s, a->mask, &old);
            if (r == 0 && a->old)
                *a->old = old;
            return r;
        });
    }
    case VFS_IOC_ACCESS: {
        auto *a = static_cast<vfs_arg_access *>(arg);
        return path_query(v, a->path, "access", [&](zvsd_cli_ctx *s, const char *p) {
            return zvsd_cli_access(s, p, static_cast<uint32_t>(a->mask));
        });
    }
    case VFS_IOC_CREATE_FILE:
    case VFS_IOC_CREATE_DIR: {
        const int ctl = code == VFS_IOC_CREATE_FILE ? ZVSD_IOCTL_CREATE_FILE : ZVSD_IOCTL_10013;
        return path_ctl(v, static_cast<const char *>(arg), "create", [&](zvsd_cli_ctx *s, const char *p) {
            return zvsd_cli_check_names(s, p, nullptr) != 0 ? -1 : zvsd_cli_ioctl(s, ctl, const_cast<char *>(p), SIZE_MAX);
        });
    }
    case VFS_IOC_MKDIR: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        return path_ctl(v, a->path, "mkdir",
                        [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_mkdir(s, p, a->mode); });
    }
    case VFS_IOC_MKNOD: {
        auto *a = static_cast<vfs_arg_mknod *>(arg);
        return path_ctl(v, a->path, "mknod",
                        [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_mknod(s, p, a->mode, a->dev); });
    }
    case VFS_IOC_MKFIFO: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        return path_ctl(v, a->path, "mkfifo",
                        [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_mkfifo(s, p, a->mode); });
    }
    case VFS_IOC_LINK: {
        auto *a = static_cast<vfs_arg_2path *>(arg);
        return path2_ctl(v, a->from, a->to, "link",
                         [&](zvsd_cli_ctx *s, const char *f, const char *t) { return zvsd_cli_link(s, f, t); });
    }
    case VFS_IOC_SYMLINK: {
        // The target text is stored as given; only the link is placed.
        auto *a = static_cast<vfs_arg_2path *>(arg);
        if (!a->from) {
            FAIL(v, VERR_INVALID_PARAMETER, EINVAL, verr2str(VERR_INVALID_PARAMETER));
            return -1;
        }
        return path_ctl(v, a->to, "symlink",
                        [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_symlink(s, a->from, p); });
    }
    case VFS_IOC_RMDIR:
        return path_ctl(
            v, static_cast<const char *>(arg), "rmdir", [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_rmdir(s, p); },
            true);
    case VFS_IOC_UNLINK:
        return path_ctl(v, static_cast<const char *>(arg), "remove",
                        [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_remove(s, p); });
    case VFS_IOC_RENAME: {
        auto *a = static_cast<vfs_arg_rename *>(arg);
        return path2_ctl(
            v, a->from, a->to, "rename",
            [&](zvsd_cli_ctx *s, const char *f, const char *t) { return zvsd_cli_rename(s, f, t, a->replace); }, true);
    }
    case VFS_IOC_READLINK: {
        auto *a = static_cast<vfs_arg_readlink *>(arg);
        return path_query(v, a->path, "readlink",
                          [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_readlink(s, p, a->buf, a->size); });
    }
    case VFS_IOC_STAT:
        return path_query(v, static_cast<vfs_arg_stat *>(arg)->path, "stat", [&](zvsd_cli_ctx *s, const char *p) {
            return zvsd_cli_stat(s, p, static_cast<vfs_arg_stat *>(arg)->out);
        });
    case VFS_IOC_LSTAT: {
        // The kernel's lookups and getattr: answered from what a listing or
        // an earlier answer brought while it is fresh.
        auto *a = static_cast<vfs_arg_stat *>(arg);
        if (cached_lstat(v, a->path, a->out))
            return 0;
        return path_query(v, a->path, "lstat", [&](zvsd_cli_ctx *s, const char *p) {
            const uint64_t at = zvsd_acache_now();
            const int r = zvsd_cli_lstat(s, p, a->out);
            zvsd_acache *c = answering_cache(v);
            // A server before 1.5.3 sends no link count (one is assumed):
            // only its directories are known to have one name.
            if (r == 0 && c && !open_for_writing(v, a->path) && (s->ext || S_ISDIR(a->out->mode)))
                zvsd_acache_put(c, a->path, a->out, at);
            return r;
        });
    }
    case VFS_IOC_RMDIR2:
    case VFS_IOC_REMOVE2: {
        auto *a = static_cast<vfs_arg_flag *>(arg);
        return path_ctl(
            v, a->path, "remove2",
            [&](zvsd_cli_ctx *s, const char *p) {
                return code == VFS_IOC_RMDIR2 ? zvsd_cli_rmdir2(s, p, a->flag) : zvsd_cli_remove2(s, p, a->flag);
            },
            code == VFS_IOC_RMDIR2);
    }
    case VFS_IOC_50: {
        auto *a = static_cast<vfs_arg_u32 *>(arg);
        return path_ctl(v, a->path, "ioctl_10018",
                        [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_ioctl_10018(s, p, a->value); });
    }
    case VFS_IOC_TRUNCATE: {
        auto *a = static_cast<vfs_arg_truncate *>(arg);
        return path_ctl(v, a->path, "truncate",
                        [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_truncate(s, p, a->len); });
    }
    case VFS_IOC_CHMOD:
    case VFS_IOC_LCHMOD: {
        auto *a = static_cast<vfs_arg_mode *>(arg);
        return path_ctl(v, a->path, "chmod", [&](zvsd_cli_ctx *s, const char *p) {
            return code == VFS_IOC_CHMOD ? zvsd_cli_chmod(s, p, a->mode) : zvsd_cli_lchmod(s, p, a->mode);
        });
    }
    case VFS_IOC_CHOWN:
    case VFS_IOC_LCHOWN: {
        auto *a = static_cast<vfs_arg_chown *>(arg);
        return path_ctl(v, a->path, "chown", [&](zvsd_cli_ctx *s, const char *p) {
            return code == VFS_IOC_CHOWN ? zvsd_cli_chown(s, p, a->uid, a->gid)
                                         : zvsd_cli_lchown(s, p, a->uid, a->gid);
        });
    }
    case VFS_IOC_UTIMENS:
    case VFS_IOC_LUTIMENS: {
        auto *a = static_cast<vfs_arg_times *>(arg);
        return path_ctl(v, a->path, "utimens", [&](zvsd_cli_ctx *s, const char *p) {
            return code == VFS_IOC_UTIMENS ? zvsd_cli_utimens(s, p, a->times) : zvsd_cli_lutimens(s, p, a->times);
        });
    }
    case VFS_IOC_CHDIR_MT: {
        auto *a = static_cast<vfs_arg_chdir_mt *>(arg);
        return session_ctl(v, "chdir_mt",
                       [&](zvsd_cli_ctx *s) { return zvsd_cli_chdir_mt(s, a->dir, a->size, a->target); });
    }
    case VFS_IOC_REALPATH_MT: {
        auto *a = static_cast<vfs_arg_realpath *>(arg);
        return session_ctl(v, "realpath_mt",
                       [&](zvsd_cli_ctx *s) { return zvsd_cli_realpath_mt(s, a->base, a->path, a->out, a->size); });
    }
    case VFS_IOC_GETXATTR: {
        // Callers probe for attributes most files lack (ls -l: the security
        // label and the ACL; the kernel: capabilities before every write):
        // "no data" answers are remembered while they are fresh.
        auto *a = static_cast<vfs_arg_getxattr *>(arg);
        if (cached_no_data(v, a->path, a->name))
            return -1;
        return path_query(v, a->path, "getxattr", [&](zvsd_cli_ctx *s, const char *p) {
            zvsd_acache *c = no_data_cache(v, a->path);
            if (c && !v->names_refused && !zvsd_acache_has_name(c, a->path, a->name)) {
                // One question tells which of the probed names the file
                // lacks: the next probes are answered from the cache.
                char list[4096];
                const uint64_t at = zvsd_acache_now();
                const int n = zvsd_cli_listxattr(s, p, list, sizeof list);
                if (n >= 0 && zvsd_acache_put_names(c, a->path, a->name, list, static_cast<size_t>(n), at)) {
                    FAIL(v, ENODATA, ENODATA, "No data available");
                    return -1;
                }
                const int eno = zvsd_cli_get_last_errno(s);
                if (n < 0 && (zvsd_cli_conn_lost(s) || eno == EOPNOTSUPP || eno == ENOENT || eno == ENOTDIR))
                    return -1;  // what getxattr would answer
                // A server without the call is not asked again in this
                // session; a list too long for the buffer, or another
                // refusal, asks for the name.
                if (n < 0 && eno == ENOSYS)
                    v->names_refused = 1;
            }
            const uint64_t at = zvsd_acache_now();
            const int r = zvsd_cli_getxattr(s, p, a->name, a->buf, a->size);
            if (r < 0 && c && zvsd_cli_get_last_errno(s) == ENODATA)
                zvsd_acache_put_no_data(c, a->path, a->name, at);
            return r;
        });
    }
    case VFS_IOC_SETXATTR: {
        auto *a = static_cast<vfs_arg_setxattr *>(arg);
        return path_ctl(v, a->path, "setxattr", [&](zvsd_cli_ctx *s, const char *p) {
            return zvsd_cli_setxattr(s, p, a->name, a->value, a->size, a->flags);
        });
    }
    case VFS_IOC_REMOVEXATTR: {
        auto *a = static_cast<vfs_arg_xname *>(arg);
        return path_ctl(v, a->path, "removexattr",
                        [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_removexattr(s, p, a->name); });
    }
    case VFS_IOC_LISTXATTR: {
        auto *a = static_cast<vfs_arg_listxattr *>(arg);
        return path_query(v, a->path, "listxattr",
                          [&](zvsd_cli_ctx *s, const char *p) { return zvsd_cli_listxattr(s, p, a->buf, a->size); });
    }
    default:
        break;
    }
    LOGE("unspport cmd=%d\n", code);
    FAIL(v, VERR_NOT_SUPPORTED, EOPNOTSUPP, verr2str(VERR_NOT_SUPPORTED));
    return -1;
}

namespace {

constexpr vfs_drv g_zvsd_drv = {
    .id = vfs_zvsd_id,
    .name = vfs_zvsd_name,
    .init = vfs_zvsd_init,
    .exit = vfs_zvsd_exit,
    .probe = vfs_zvsd_probe,
    .mount = vfs_zvsd_mount,
    .umount = vfs_zvsd_umount,
    .statfs = vfs_zvsd_statfs,
    .get_readonly = vfs_zvsd_get_readonly,
    .open = vfs_zvsd_open,
    .wopen = vfs_zvsd_wopen,
    .open2 = vfs_zvsd_open2,
    .close = vfs_zvsd_close,
    .read = vfs_zvsd_read,
    .write = vfs_zvsd_write,
    .fsync = vfs_zvsd_fsync,
    .lseek = vfs_zvsd_lseek,
    .fstat = vfs_zvsd_fstat,
    .ftruncate = vfs_zvsd_ftruncate,
    .futime = vfs_zvsd_futime,
    .flock = vfs_zvsd_flock,
    .opendir = vfs_zvsd_opendir,
    .readdir = vfs_zvsd_readdir,
    .seekdir = vfs_zvsd_seekdir,
    .telldir = vfs_zvsd_telldir,
    .closedir = vfs_zvsd_closedir,
    .ioctl = vfs_zvsd_ioctl,
    .cancel_wait_unlocked = 1,
};

} // namespace

const vfs_drv *vfs_zvsd_drv(void)
{
    return &g_zvsd_drv;
}
