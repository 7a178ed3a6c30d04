// The driver registry, mounting and unmounting, handle bookkeeping and the
// mount's last error.
#include "libvfs/libvfs.h"

#include <errno.h>
#include <string.h>

#include <new>

#include "liblog/liblog.h"
#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_fsid.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_buf.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/url.h"
#include "libpal/vfile/zvfile.h"
#include "libvfs/file/vfs_file.h"
#include "libvfs/ftp/vfs_ftp.h"
#include "libvfs/physfs/vfs_phy.h"
#include "libvfs/zvsd/vfs_zvsd.h"
#include "libvfs/vfs_imp.h"
#include "libzvcli/client.h"

#define LOG_TAG "vfs"
#define LOG_SRC "src/lib/libvfs/libvfs"

namespace {

struct registry {
    bool initialised = false;
    mem_ptrvec drivers{};
};
registry g_reg;

// This thread's copy of its last failure on a mount.
struct tl_failure {
    const vfs_ctx *mnt = nullptr;
    int code = 0;
    int eno = 0;  // the driver's errno, 0 when it gave only a status code
    char msg[ERR_INFO_MSG_SIZE] = {0};
};
thread_local tl_failure t_fail;

const vfs_drv *drv_at(uint32_t i)
{
    return static_cast<const vfs_drv *>(mem_ptrvec_get(&g_reg.drivers, i));
}

} // namespace

bool vfs_mount_ok(const vfs_ctx *m)
{
    return m && m->magic == VFS_MAGIC && m->kind == VFS_KIND_MOUNT;
}

bool vfs_handle_ok(const vfs_handle *h, uint32_t kind)
{
    return h && h->magic == VFS_MAGIC && h->kind == kind;
}

void vfs_note_failure(vfs_ctx *m)
{
    m->state->last_eno = m->state->call_eno;
    t_fail.mnt = m;
    t_fail.code = m->err.code;
    t_fail.eno = m->state->call_eno;
    str_safecopy_trunc(t_fail.msg, sizeof(t_fail.msg), err_msg(&m->err));
}

void vfs_fail(vfs_ctx *m, int code, int eno, const char *what)
{
    std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
    err_set(&m->err, LOG_SRC, __LINE__, what, code, "%s", verr2str(code));
    m->state->call_eno = eno;
    vfs_note_failure(m);
}

void vfs_not_supported(vfs_ctx *m, const char *what)
{
    vfs_fail(m, VERR_NOT_SUPPORTED, 0, what);
}

void vfs_drv_scope::failed()
{
    if (m_->err.code == 0) {
        // The driver failed without a reason: never success, never an
        // earlier request's errno.
        err_set(&m_->err, LOG_SRC, __LINE__, what_, VERR_DEV_IO_ERROR, "%s failed without a reason", what_);
        m_->state->call_eno = EIO;
    }
    vfs_note_failure(m_);
}

void vfs_set_errno(vfs_ctx *m, int eno)
{
    if (vfs_mount_ok(m))
        m->state->call_eno = eno;
}

void vfs_set_conn_lost(vfs_ctx *m)
{
    if (vfs_mount_ok(m))
        m->state->lost.store(true);
}

void vfs_clear_last_error(void *obj)
{
    vfs_ctx *m = vfs_get_mnt(obj);
    if (!m)
        return;
    t_fail.mnt = m;
    t_fail.code = 0;
    t_fail.eno = 0;
    t_fail.msg[0] = 0;
}

// ---- requests of a front end ----

namespace {

// The request the calling thread serves: its mount, where its caller is
// found (NULL once the request is known to be served as the process
// itself), and whether the thread acts as the caller now.
struct served_request {
    vfs_ctx *mnt;
    vfs_caller_fn who;
    bool acting;
};
thread_local served_request t_req;

} // namespace

void vfs_request_begin(vfs_ctx *m, vfs_caller_fn who)
{
    if (t_req.mnt)
        vfs_request_end(t_req.mnt);
    if (vfs_mount_ok(m))
        t_req = {m, who, false};
}

void vfs_request_end(vfs_ctx *m)
{
    if (!m || t_req.mnt != m)
        return;
    if (t_req.acting)
        os_fsid_leave();
    t_req = {};
    if (vfs_mount_ok(m) && m->drv->request_end) {
        std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
        m->drv->request_end(m->drv_ctx);
    }
}

int vfs_acts_as_caller(vfs_ctx *m)
{
    return vfs_mount_ok(m) && m->drv->acts_as_caller ? 1 : 0;
}

int vfs_act_as_caller(vfs_ctx *m)
{
    if (t_req.mnt != m || t_req.acting || !t_req.who)
        return 0;
    vfs_caller c;
    if (t_req.who(&c) != 0 || c.uid == 0) {
        t_req.who = nullptr;  // the process itself, for the whole request
        return 0;
    }
    if (os_fsid_enter(c.pid, c.uid, c.gid) != 0)
        return -1;
    t_req.acting = true;
    return 0;
}

int vfs_in_request(vfs_ctx *m)
{
    return m && t_req.mnt == m ? 1 : 0;
}

int vfs_drv_register(const vfs_drv *drv)
{
    PL_CHECK(drv != NULL, -1);
    if (!g_reg.drivers.items && mem_ptrvec_init(&g_reg.drivers) < 0)
        return -1;
    return mem_ptrvec_add(&g_reg.drivers, const_cast<vfs_drv *>(drv)) < 0 ? -1 : 0;
}

int libvfs_init(void)
{
    LOGV("==>\n");
    if (g_reg.initialised)
        return 0;
    g_reg.initialised = true;
    // "file" comes first (probed last, it takes every URL), then "physfs",
    // "ftp" and "zvsd"; drivers registered before this call follow them in
    // their order.
    mem_ptrvec early = g_reg.drivers;
    g_reg.drivers = mem_ptrvec{};
    if (mem_ptrvec_init(&g_reg.drivers) < 0 || mem_ptrvec_add(&g_reg.drivers, const_cast<vfs_drv *>(vfs_file_drv())) < 0 ||
        mem_ptrvec_add(&g_reg.drivers, const_cast<vfs_drv *>(vfs_phy_drv())) < 0 ||
        mem_ptrvec_add(&g_reg.drivers, const_cast<vfs_drv *>(vfs_ftp_drv())) < 0 ||
        mem_ptrvec_add(&g_reg.drivers, const_cast<vfs_drv *>(vfs_zvsd_drv())) < 0)
        return -1;
    for (uint32_t i = 0; i < early.count; i++)
        mem_ptrvec_add(&g_reg.drivers, early.items[i]);
    if (early.items)
        mem_ptrvec_exit(&early);
    for (uint32_t i = 0; i < g_reg.drivers.count; i++) {
        const vfs_drv *d = drv_at(i);
        if (d->init && d->init() != 0) {
            LOGC("drv [%s] init failed\n", d->name ? d->name() : "");
            return -1;
        }
    }
    return 0;
}

int libvfs_exit(void)
{
    if (!g_reg.initialised)
        return 0;
    g_reg.initialised = false;
    zvfile_vfs_umount_all();
    for (uint32_t i = 0; i < g_reg.drivers.count; i++) {
        const vfs_drv *d = drv_at(i);
        if (d->exit)
            d->exit();
    }
    mem_ptrvec_exit(&g_reg.drivers);
    g_reg.drivers = mem_ptrvec{};
    return 0;
}

// A cache size text of the mount URL; a text the size parser cannot read
// (an unknown suffix, a value beyond 32 bits) is refused with the key named.
static int cache_size_of(const char *url, const char *key, uint32_t *out, err_info *err)
{
    char text[256];
    url_query_val(url, key, "2m", text, sizeof(text));
    const uint64_t v = str_size_parse_def(text);
    const bool zero_text = strspn(text, "0") == strlen(text) && text[0];
    if ((v == 0 && !zero_text) || v > 0xffffffffu) {
        LOGE("bad %s=[%s]\n", key, text);
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_INVALID_PARAMETER, "bad %s=[%s]", key, text);
        return -1;
    }
    *out = static_cast<uint32_t>(v);
    return 0;
}

vfs_ctx *vfs_mount2(const char *url, uintptr_t hook, err_info *err)
{
    PL_CHECK(url != NULL, NULL);
    if (!g_reg.initialised && libvfs_init() < 0)
        return NULL;
    char *turl = static_cast<char *>(os_malloc(8192));
    if (!turl)
        return NULL;
    vfs_ctx *m = NULL;
    const vfs_drv *drv = NULL;
    uint32_t rsize = 0, wsize = 0;
    if (url_conf_2_real(url, turl, err) < 0)
        goto out;
    {
        // "zvp:/host/" would be served as a local directory of that name:
        // a URL of a known protocol with its "//" missing is refused.
        char scheme[16];
        if (url_scheme_mistyped(turl, scheme, sizeof scheme)) {
            LOGD("mistyped url: \"%s:\" without \"//\"\n", scheme);
            err_set(err, LOG_SRC, __LINE__, __func__, VERR_INVALID_PARAMETER,
                    "mistyped URL: write %s://... (a local path beginning with \"%s:\" is written ./%s:...)",
                    scheme, scheme, scheme);
            goto out;
        }
    }
    {
        // A port the URL parser would cut to 16 bits, or whose trailing
        // characters it would take for the path, names another server.
        char why[128];
        if (url_port_check(turl, why, sizeof why) != 0) {
            LOGD("%s\n", why);  // said by the caller that reports the failure
            err_set(err, LOG_SRC, __LINE__, __func__, VERR_INVALID_PARAMETER, "%s", why);
            goto out;
        }
    }
    zv_conf_timeouts_to_url(turl);
    if (cache_size_of(url, "rcache_size", &rsize, err) < 0 ||
        cache_size_of(url, "wcache_size", &wsize, err) < 0)
        goto out;
    if (log2_level_on(nullptr, L_VERB)) {
        char *shown = static_cast<char *>(os_malloc(2 * 8192));
        if (shown) {
            LOGV("url=[%s] turl=[%s]\n", url_safe_hide_fmt(url, shown), url_safe_hide_fmt(turl, shown + 8192));
            os_free(shown);
        }
    }
    m = static_cast<vfs_ctx *>(os_zalloc(sizeof(vfs_ctx)));
    if (!m)
        goto out;
    m->magic = VFS_MAGIC;
    m->kind = VFS_KIND_MOUNT;
    for (uint32_t i = g_reg.drivers.count; i-- > 0;) {
        const vfs_drv *d = drv_at(i);
        if (d->probe && d->probe(turl) == 0) {
            drv = d;
            break;
        }
    }
    if (!drv) {
        // No driver serves this scheme (the local driver takes plain paths
        // and "file" URLs only): refused, never served as something else.
        const char *sep = strstr(turl, "://");
        const int n = sep ? static_cast<int>(sep - turl) : static_cast<int>(strlen(turl));
        LOGE("find_drv failed");
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NOT_SUPPORTED,
                "find_drv failed: no volume driver serves \"%.*s\" URLs", n > 32 ? 32 : n, turl);
        os_free(m);
        m = NULL;
        goto out;
    }
    m->drv = drv;
    LOGV("drv=%s", drv->name());
    m->state = new (std::nothrow) vfs_mnt_state;
    m->mutex = mutex_malloc();
    if (!m->state || !m->mutex || mem_ptrvec_init(&m->files) < 0 || mem_ptrvec_init(&m->dirs) < 0) {
        err_set(err, LOG_SRC, __LINE__, __func__, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        goto fail;
    }
    // Set before the mount, so that a driver may lower them for its volume.
    m->rcache_size = rsize;
    m->wcache_size = wsize;
    m->drv_ctx = drv->mount(turl, hook, &m->err, m);
    if (!m->drv_ctx) {
        if (err)
            err_copy(err, &m->err);
        goto fail;
    }
    goto out;
fail:
    mem_ptrvec_exit(&m->files);
    mem_ptrvec_exit(&m->dirs);
    mutex_free(m->mutex);
    delete m->state;
    m->magic = 0;
    os_free(m);
    m = NULL;
out:
    os_free(turl);
    return m;
}

vfs_ctx *vfs_mount(const char *url, err_info *err)
{
    return vfs_mount2(url, 0, err);
}

int vfs_umount(vfs_ctx *m)
{
    if (!vfs_mount_ok(m))
        return -1;
    // A request still being served on it ends first.
    vfs_request_end(m);
    // Open files go through their flush, so that gathered writes still reach
    // the volume; a file whose data cannot be written is reported.
    for (uint32_t i = 0; i < m->files.count; i++) {
        auto *h = static_cast<vfs_handle *>(m->files.items[i]);
        if (vfs_file_cache_flush(h) < 0)
            LOGE("file_name=%s: pending writes lost: %s\n", h->name, vfs_get_last_error_str(m));
        if (m->drv->close)
            m->drv->close(h->drv_handle);
        vfs_handle_free(m, h, 0);
    }
    mem_ptrvec_exit(&m->files);
    for (uint32_t i = 0; i < m->dirs.count; i++) {
        auto *d = static_cast<vfs_handle *>(m->dirs.items[i]);
        if (m->drv->closedir)
            m->drv->closedir(d->drv_handle);
        vfs_handle_free(m, d, 0);
    }
    mem_ptrvec_exit(&m->dirs);
    const int r = m->drv->umount ? m->drv->umount(m->drv_ctx) : 0;
    mutex_free(m->mutex);
    delete m->state;
    m->magic = 0;
    os_free(m->mnt_dir);
    if (t_fail.mnt == m)
        t_fail.mnt = nullptr;
    os_free(m);
    return r;
}

int vfs_statfs(vfs_ctx *m, os_volume_info *info)
{
    if (!vfs_mount_ok(m))
        return -1;
    return vfs_drv_call(m, m->drv->statfs, -1, __func__, [&] { return m->drv->statfs(m->drv_ctx, info); });
}

int vfs_get_readonly(vfs_ctx *m, int *ro)
{
    if (!vfs_mount_ok(m) || !ro)
        return -1;
    return vfs_drv_call(m, m->drv->get_readonly, -1, __func__,
                        [&] { return m->drv->get_readonly(m->drv_ctx, ro); });
}

int vfs_set_mnt_dir(vfs_ctx *m, const char *dir)
{
    if (!vfs_mount_ok(m) || !dir)
        return -1;
    char *copy = os_strdup(dir);
    if (!copy)
        return -1;
    os_free(m->mnt_dir);
    m->mnt_dir = copy;
    m->mnt_dir_len = static_cast<uint32_t>(strlen(copy));
    return 0;
}

vfs_ctx *vfs_get_mnt(void *obj)
{
    if (!obj)
        return NULL;
    auto *m = static_cast<vfs_ctx *>(obj);
    if (m->magic != VFS_MAGIC)
        return NULL;
    if (m->kind == VFS_KIND_MOUNT)
        return m;
    auto *h = static_cast<vfs_handle *>(obj);
    if (h->kind == VFS_KIND_FILE || h->kind == VFS_KIND_DIR)
        return h->mnt;
    return NULL;
}

int vfs_get_last_errno(void *obj)
{
    vfs_ctx *m = vfs_get_mnt(obj);
    if (!m)
        return -1;
    if (t_fail.mnt == m)
        return t_fail.code;
    std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
    return m->err.code;
}

int vfs_get_errno(void *obj)
{
    vfs_ctx *m = vfs_get_mnt(obj);
    if (!m)
        return verr_2_posix(-1);
    int code, eno;
    if (t_fail.mnt == m) {
        code = t_fail.code;
        eno = t_fail.eno;
    } else {
        std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
        code = m->err.code;
        eno = m->state->last_eno;
    }
    if (eno > 0)
        return eno;
    return code == 0 ? 0 : verr_2_posix(code);
}

const char *vfs_get_last_error_str(void *obj)
{
    vfs_ctx *m = vfs_get_mnt(obj);
    if (!m)
        return "invalid handle error";
    if (t_fail.mnt != m) {
        std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
        vfs_note_failure(m);
    }
    return t_fail.msg;
}

void vfs_copy_last_error(void *obj, err_info *out)
{
    vfs_ctx *m = vfs_get_mnt(obj);
    if (!m || !out)
        return;
    std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
    err_copy(out, &m->err);
    if (t_fail.mnt == m) {
        out->code = t_fail.code;
        str_safecopy_trunc(out->msg, sizeof(out->msg), t_fail.msg);
    }
}

char *vfs_dump_handles(vfs_ctx *m)
{
    if (!vfs_mount_ok(m))
        return NULL;
    str_buf *b = str_buf_new();
    if (!b)
        return NULL;
    mutex_lock(m->mutex);
    for (uint32_t i = 0; i < m->files.count; i++) {
        auto *h = static_cast<vfs_handle *>(m->files.items[i]);
        str_buf_printf(b, "file_name=%s h=%x\n", h->name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
    }
    for (uint32_t i = 0; i < m->dirs.count; i++) {
        auto *h = static_cast<vfs_handle *>(m->dirs.items[i]);
        str_buf_printf(b, "dir_name=%s h=%x\n", h->name, static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)));
    }
    mutex_unlock(m->mutex);
    return str_buf_detach(b);
}

// ---- handles ----

// The name of a handle made with its path sits behind the record, in the
// same allocation.
static bool name_inline(const vfs_handle *h)
{
    return h->name == reinterpret_cast<const char *>(h + 1);
}

static vfs_handle *handle_alloc(vfs_ctx *m, uint32_t kind, const char *path)
{
    const size_t n = path ? strlen(path) + 1 : 0;
    auto *h = static_cast<vfs_handle *>(os_zalloc(sizeof(vfs_handle) + n));
    if (!h)
        return NULL;
    h->magic = VFS_MAGIC;
    h->kind = kind;
    h->mnt = m;
    h->same_next = h->same_prev = h;
    if (path) {
        h->name = reinterpret_cast<char *>(h + 1);
        memcpy(h->name, path, n);
    }
    return h;
}

vfs_handle *vfs_handle_new(vfs_ctx *m, uint32_t kind)
{
    return handle_alloc(m, kind, NULL);
}

vfs_handle *vfs_handle_new_named(vfs_ctx *m, uint32_t kind, const char *path)
{
    return handle_alloc(m, kind, path ? path : "");
}

vfs_handle *vfs_handle_add(vfs_ctx *m, vfs_handle *h, const char *path)
{
    if (!h->drv_handle) {
        vfs_handle_free(m, h, 0);
        return NULL;
    }
    std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
    if (!h->name)
        h->name = os_strdup(path ? path : "");
    mem_ptrvec *v = h->kind == VFS_KIND_FILE ? &m->files : &m->dirs;
    mutex_lock(m->mutex);
    const int r = h->name ? mem_ptrvec_add(v, h) : -1;
    mutex_unlock(m->mutex);
    if (r < 0) {
        // Out of memory: the driver's handle must not stay open unlisted.
        if (h->kind == VFS_KIND_FILE && m->drv->close)
            m->drv->close(h->drv_handle);
        else if (h->kind == VFS_KIND_DIR && m->drv->closedir)
            m->drv->closedir(h->drv_handle);
        vfs_fail(m, VERR_NO_MEMORY, ENOMEM, __func__);
        vfs_handle_free(m, h, 0);
        return NULL;
    }
    if (h->kind == VFS_KIND_FILE)
        vfs_ring_join(m, h);
    return h;
}

void vfs_handle_free(vfs_ctx *m, vfs_handle *h, int unlink)
{
    if (!h)
        return;
    std::lock_guard<std::recursive_mutex> g(m->state->call_lock);
    if (unlink) {
        mutex_lock(m->mutex);
        mem_ptrvec_remove(h->kind == VFS_KIND_FILE ? &m->files : &m->dirs, h);
        mutex_unlock(m->mutex);
    }
    if (h->kind == VFS_KIND_FILE)
        vfs_ring_leave(h);
    h->magic = 0;
    if (h->rcache) {
        cache_pread_close(h->rcache);
        m->state->readers--;
    }
    if (h->wcache) {
        // The driver's handle is closed by now: what could not be written
        // before is dropped here, never written to a closed handle.
        if (h->wcache->length) {
            LOGE("file_name=%s: %zu gathered bytes at %lld dropped\n", h->name ? h->name : "",
                 h->wcache->length, static_cast<long long>(h->wcache->start));
            h->wcache->length = 0;
            m->state->dirty--;
        }
        cache_pwrite_close(h->wcache);
    }
    if (!name_inline(h))
        os_free(h->name);
    os_free(h);
}

void vfs_handle_set_name(vfs_handle *h, char *name)
{
    if (!name_inline(h))
        os_free(h->name);
    h->name = name;
}

int vfs_file_close_imp(vfs_handle *h, int unlink)
{
    if (!vfs_handle_ok(h, VFS_KIND_FILE))
        return -1;
    vfs_ctx *m = h->mnt;
    const int r = vfs_drv_call(m, m->drv->close, -1, __func__, [&] { return m->drv->close(h->drv_handle); });
    vfs_handle_free(m, h, unlink);
    return r;
}

int vfs_dir_close_imp(vfs_handle *h, int unlink)
{
    if (!vfs_handle_ok(h, VFS_KIND_DIR))
        return -1;
    vfs_ctx *m = h->mnt;
    const int r =
        vfs_drv_call(m, m->drv->closedir, -1, __func__, [&] { return m->drv->closedir(h->drv_handle); });
    vfs_handle_free(m, h, unlink);
    return r;
}
