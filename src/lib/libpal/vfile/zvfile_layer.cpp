// The stream layer's process-wide state: the write list, the driver table,
// the standard streams, and the volume hook.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/basic/code_table.h"
#include "libpal/comm/err_info.h"
#include "libpal/env/os_mem.h"
#include "libpal/libpal.h"
#include "libpal/memory/vec.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"
#include "libpal/vfile/zvfile_drv.h"
#include "libpal/vfile/zvfile_imp.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/vfile/zvfile"

// Streams are opened and closed by the threads that own them (log files
// among them) while another thread may flush them all: the lists have a
// lock of their own, always taken before a stream's lock, never after.
static pl_mutex g_list_mu = PTHREAD_MUTEX_INITIALIZER;
static vec_t *g_write_fp_array;
static vec_t *g_vfs_mount_array;

static zvfile_drv g_file_drv;
static bool g_file_drv_filled;
static const zvfile_drv *g_vfs_drv;

static code_table_t g_drv_table[] = {
    {ZVFILE_DRV_FILE, nullptr}, {ZVFILE_DRV_STR, nullptr}, {ZVFILE_DRV_TMP, nullptr},
    {ZVFILE_DRV_POPEN, nullptr}, {ZVFILE_DRV_FD, nullptr},
};
static constexpr size_t DRV_COUNT = sizeof g_drv_table / sizeof g_drv_table[0];

namespace {
class ListLock {
public:
    ListLock() { mutex_lock(&g_list_mu); }
    ~ListLock() { mutex_unlock(&g_list_mu); }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
};
} // namespace

int zvfile_list_add(ZVFILE *f)
{
    ListLock lk;
    if (!g_write_fp_array)
        return 0;
    if (vec_ptr_find(g_write_fp_array, f) >= 0)
        return 0;
    return vec_ptr_push_back(g_write_fp_array, f);
}

void zvfile_list_del(ZVFILE *f)
{
    ListLock lk;
    if (g_write_fp_array)
        vec_ptr_remove(g_write_fp_array, f);
}

int zvfile_list_flush_all(void)
{
    ListLock lk;
    if (!g_write_fp_array)
        return 0;
    int rc = 0;
    void **items = (void **)g_write_fp_array->data;
    for (uint32_t i = 0; i < g_write_fp_array->count; i++)
        if (zvfile_flush_locked((ZVFILE *)items[i]) < 0)
            rc = -1;
    return rc;
}

void zvfile_std_forget(ZVFILE *f)
{
    if (zv_stdin == f)
        zv_stdin = nullptr;
    if (zv_stdout == f)
        zv_stdout = nullptr;
    if (zv_stderr == f)
        zv_stderr = nullptr;
}

// ---- drivers ----

static void fill_file_drv(void)
{
    if (g_file_drv_filled)
        return;
    g_file_drv = *zvfile_file_drv_default();
    g_file_drv_filled = true;
}

const zvfile_drv *zvfile_file_drv(void)
{
    fill_file_drv();
    return &g_file_drv;
}

void zvfile_set_file_drv(const zvfile_drv *drv)
{
    const zvfile_drv *src = drv ? drv : zvfile_file_drv_default();
    fill_file_drv();
    g_file_drv.open = src->open;
    g_file_drv.close = src->close;
    g_file_drv.seek = src->seek;
    g_file_drv.read = src->read;
    g_file_drv.write = src->write;
    g_file_drv.flush = src->flush;
    g_file_drv.ctx = src->ctx;
}

static void register_drivers(void)
{
    // Registration order 0, 2, 1, 3, 4.
    code_table_set(ZVFILE_DRV_FILE, g_drv_table, DRV_COUNT, (const char *)zvfile_file_drv());
    code_table_set(ZVFILE_DRV_TMP, g_drv_table, DRV_COUNT, (const char *)&zvfile_drv_tmp);
    code_table_set(ZVFILE_DRV_STR, g_drv_table, DRV_COUNT, (const char *)&zvfile_drv_str);
    code_table_set(ZVFILE_DRV_POPEN, g_drv_table, DRV_COUNT, (const char *)&zvfile_drv_popen);
    code_table_set(ZVFILE_DRV_FD, g_drv_table, DRV_COUNT, (const char *)&zvfile_drv_fd);
}

const zvfile_drv *zvfile_drv_get(int type)
{
    if (type < 0 || (size_t)type >= DRV_COUNT)
        return nullptr;
    for (const auto &row : g_drv_table)
        if (row.code == type)
            return (const zvfile_drv *)row.value;
    return nullptr;
}

// ---- layer start and stop ----

static ZVFILE *open_std(int idx, const char *mode)
{
    int type;
    void *h = zvfile_std_handle(idx, &type);
    return h ? zvfile_hopen(h, type, 0, mode) : nullptr;
}

int zvfile_init(void)
{
    {
        ListLock lk;
        if (!g_write_fp_array)
            g_write_fp_array = vec_ptr_new(8);
        PL_CHECK_FATAL_TXT(g_write_fp_array != nullptr, "g_write_fp_array!=NULL");
        if (!g_vfs_mount_array)
            g_vfs_mount_array = vec_ptr_new(8);
        PL_CHECK_FATAL_TXT(g_vfs_mount_array != nullptr, "g_vfs_mount_array!=NULL");
    }
    register_drivers();
    if (!zv_stdin)
        zv_stdin = open_std(0, "r");
    if (!zv_stdout)
        zv_stdout = open_std(1, "w");
    if (!zv_stderr)
        zv_stderr = open_std(2, "w");
    return 0;
}

int zvfile_init_std_env(void)
{
    if (!zv_stdin)
        zv_stdin = open_std(0, "r");
    PL_CHECK_FATAL_TXT(zv_stdin != nullptr, "zv_stdin!=NULL");
    if (!zv_stdout)
        zv_stdout = open_std(1, "w");
    PL_CHECK_FATAL_TXT(zv_stdout != nullptr, "zv_stdout!=NULL");
    if (!zv_stderr)
        zv_stderr = open_std(2, "w");
    PL_CHECK_FATAL_TXT(zv_stderr != nullptr, "zv_stderr!=NULL");
    zvfile_fseek(zv_stdin, 0, SEEK_SET);
    return 0;
}

int zvfile_std_set(int idx, os_file *handle)
{
    ZVFILE *f;
    switch (idx) {
    case 0:
        f = zv_stdin;
        break;
    case 1:
        f = zv_stdout;
        break;
    case 2:
        f = zv_stderr;
        break;
    default:
        return -1;
    }
    if (!f)
        return 0;
    zvfile_fflush(f);
    PL_CHECK_FATAL_TXT(f->magic == VFILE_MAGIC, "f->magic==VFILE_MAGIC");
    mutex_lock(f->lock);
    f->handle = handle;
    mutex_unlock(f->lock);
    return 0;
}

int zvfile_exit(void)
{
    zvfile_list_flush_all();
    ZVFILE *std[3] = {zv_stdin, zv_stdout, zv_stderr};
    for (ZVFILE *f : std)
        if (f)
            zvfile_fclose(f);
    zvfile_std_release();
    ListLock lk;
    vec_ptr_free(g_write_fp_array);
    g_write_fp_array = nullptr;
    vec_ptr_free(g_vfs_mount_array);
    g_vfs_mount_array = nullptr;
    return 0;
}

void zvfile_check_api(void)
{
    bool missing;
    {
        ListLock lk;
        missing = g_write_fp_array == nullptr;
    }
    if (missing) {
        LOGW("pl_init must call..");
        pl_init();
        bool still;
        {
            ListLock lk;
            still = g_write_fp_array == nullptr;
        }
        if (still)
            zvfile_init();
    }
    fill_file_drv();
}

// ---- volume hook ----

void zvfile_vfs_set_drv(const zvfile_drv *drv)
{
    PL_CHECK_FATAL_TXT(drv != nullptr, "drv != NULL");
    PL_CHECK_FATAL_TXT(drv->mount != nullptr, "drv->mount != NULL");
    PL_CHECK_FATAL_TXT(drv->umount != nullptr, "drv->umount != NULL");
    g_vfs_drv = drv;
}

int zvfile_vfs_mount(const char *archive, char *idx_out, void *arg1, void *arg2)
{
    if (!g_vfs_drv || !archive)
        return -1;
    err_info err{};
    void *vol = g_vfs_drv->mount(archive, arg1, arg2, &err);
    if (!vol) {
        LOGE("mount [%s] error: %s", archive, err_msg(&err));
        return -1;
    }
    int idx;
    {
        ListLock lk;
        if (!g_vfs_mount_array || vec_ptr_push_back(g_vfs_mount_array, vol) < 0) {
            g_vfs_drv->umount(vol);
            return -1;
        }
        idx = (int)g_vfs_mount_array->count - 1;
    }
    if (idx_out)
        str_sprintf_s(idx_out, 4096, "%d", idx);
    return 0;
}

// Takes the volume out of its slot (slots keep their numbers, so the
// names of the other volumes stay valid).
static void *take_volume(int idx)
{
    ListLock lk;
    if (!g_vfs_mount_array || idx < 0 || (uint32_t)idx >= g_vfs_mount_array->count)
        return nullptr;
    void **items = (void **)g_vfs_mount_array->data;
    void *vol = items[idx];
    items[idx] = nullptr;
    return vol;
}

int zvfile_vfs_umount(const char *idx)
{
    if (!idx || !idx[0])
        return -1;
    char *end;
    long i = strtol(idx, &end, 10);
    if (*end || i < 0 || i > INT32_MAX)
        return -1;
    void *vol = take_volume((int)i);
    if (!vol)
        return -1;
    if (g_vfs_drv)
        g_vfs_drv->umount(vol);
    return 0;
}

int zvfile_vfs_umount_all(void)
{
    uint32_t count;
    {
        ListLock lk;
        count = g_vfs_mount_array ? g_vfs_mount_array->count : 0;
    }
    for (uint32_t i = 0; i < count; i++) {
        void *vol = take_volume((int)i);
        if (vol && g_vfs_drv)
            g_vfs_drv->umount(vol);
    }
    return 0;
}

static void *volume_at(int idx, int *count)
{
    ListLock lk;
    *count = g_vfs_mount_array ? (int)g_vfs_mount_array->count : 0;
    if (idx >= *count)
        return nullptr;
    return ((void **)g_vfs_mount_array->data)[idx];
}

void *zvfile_vfs_open(const char *name, uint32_t oflags, const zvfile_drv **drv, void **vol)
{
    uint32_t sf = 0;
    if (name[0] >= '0' && name[0] <= '9' && name[1] == ':') {
        int idx = name[0] - '0', count;
        void *v = volume_at(idx, &count);
        if (idx >= count) {
            LOGE("vol_idx=%d > max_vol_count=%d", idx, count);
            return nullptr;
        }
        if (!v || !g_vfs_drv || !g_vfs_drv->open)
            return nullptr;
        void *h = g_vfs_drv->open(v, name + 2, oflags, &sf);
        if (!h)
            return nullptr;
        *drv = g_vfs_drv;
        *vol = v;
        return h;
    }
    if (!g_vfs_drv)
        return (void *)-1;
    static const char *const seps[] = {".zip/", ".zip\\", ".7z/", ".7z\\"};
    const char *hit = nullptr;
    size_t ext_len = 0;
    for (const char *s : seps) {
        const char *p = str_istr(name, s);
        if (p && (!hit || p < hit)) {
            hit = p;
            ext_len = strlen(s) - 1;
        }
    }
    if (!hit)
        return (void *)-1;
    size_t alen = (size_t)(hit - name) + ext_len;
    char archive[4096];
    if (alen >= sizeof archive)
        return nullptr;
    memcpy(archive, name, alen);
    archive[alen] = '\0';
    err_info err{};
    void *v = g_vfs_drv->mount(archive, nullptr, nullptr, &err);
    if (!v) {
        LOGE("mount [%s] error: %s", archive, err_msg(&err));
        return nullptr;
    }
    void *h = g_vfs_drv->open ? g_vfs_drv->open(v, name + alen + 1, oflags, &sf) : nullptr;
    if (!h) {
        g_vfs_drv->umount(v);
        return nullptr;
    }
    *drv = g_vfs_drv;
    *vol = v;
    return h;
}
