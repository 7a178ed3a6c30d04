// The os_file front end: backend selection, the three open forms, the
// checked calls through the operation table and the control-code calls.
#include "libpal/os/os_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"
#include "libpal/string/path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tools.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file2"

namespace {

constexpr int k_max_providers = 4;
os_file_provider_fn g_providers[k_max_providers];
int g_provider_count;

// Backends reachable by "/dev/<name>", in search order.
const os_file_ops *const k_devices[] = {
    &os_file_ops_local,  &os_file_ops_stdin, &os_file_ops_stdout, &os_file_ops_stderr,
    &os_file_ops_null,   &os_file_ops_zero,  &os_file_ops_random,
};

const os_file_ops *select_ops(const char *path)
{
    for (int i = 0; i < g_provider_count; i++) {
        const os_file_ops *ops = g_providers[i](path);
        if (ops)
            return ops;
    }
    if (strncasecmp(path, "/dev/", 5) == 0 || strncasecmp(path, "\\dev\\", 5) == 0) {
        for (const os_file_ops *ops : k_devices)
            if (strcmp(path + 5, ops->name) == 0)
                return ops;
    }
    return &os_file_ops_local;
}

// The path as the backend receives it: a strict copy, separators and a
// "file://" head normalised. False (errno ENAMETOOLONG) when it does not fit.
bool normalise(const char *path, char (&out)[PL_MAX_PATH])
{
    if (str_safecopy(out, sizeof out, path) != 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    path_fix(out);
    return true;
}

os_file *new_handle()
{
    auto *f = static_cast<os_file *>(os_zalloc(sizeof(os_file)));
    if (!f)
        errno = ENOMEM;
    return f;
}

// Keeps a copy of the caller's path (`len` bytes, its NULs included) in the
// handle; a handle whose copy cannot be made is closed again.
os_file *finish_open(os_file *f, os_priv_t priv, const os_file_ops *ops, const char *path, size_t len)
{
    if (priv == 0) {
        const int eno = errno;
        os_free(f);
        errno = eno;
        return nullptr;
    }
    f->priv = priv;
    f->ops = ops;
    f->path = static_cast<char *>(os_memdup(path, len));
    if (!f->path) {
        if (ops->exit)
            ops->exit(priv);
        os_free(f);
        errno = ENOMEM;
        return nullptr;
    }
    return f;
}

// A zz path of two or three parts: kind "X" opens the attribute backend;
// anything else is refused. The handle is freed on failure.
os_file *open_xattr(os_file *f, const char *zz, const char *const *part, int n, size_t total,
                    uint32_t pflags)
{
    if (n <= 0) {
        os_free(f);
        os_errno_set_verr(VERR_INVALID_PARAMETER);
        return nullptr;
    }
    if (strcmp(part[1], "X") != 0) {
        os_free(f);
        os_errno_set_verr(VERR_NOT_SUPPORTED);
        return nullptr;
    }
    const os_priv_t priv = os_file_ops_xattr.init_xattr(part[0], "X", n > 2 ? part[2] : "", pflags);
    return finish_open(f, priv, &os_file_ops_xattr, zz, total);
}

// The three open forms after the zz test: normalise, select the backend,
// let `init` (backend table, normalised path) make the private value.
template <typename Init>
os_file *open_path(const char *path, Init init)
{
    os_file *f = new_handle();
    if (!f)
        return nullptr;
    char norm[PL_MAX_PATH];
    if (!normalise(path, norm)) {
        os_free(f);
        return nullptr;
    }
    const os_file_ops *ops = select_ops(norm);
    return finish_open(f, init(ops, norm), ops, path, strlen(path) + 1);
}

// The model text of the info record: "PhysicalMemory" for the memory
// devices, a disk's model for a block device, empty otherwise.
void file_dev_model(int fd, char *model, size_t size, const char *path)
{
    if (strcmp(path, "/dev/mem") == 0 || strcmp(path, "/dev/kmem") == 0) {
        str_safecopy_trunc(model, size, "PhysicalMemory");
        return;
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode))
        return;
    char sys[128];
    snprintf(sys, sizeof sys, "/sys/dev/block/%u:%u/device/model", major(st.st_rdev), minor(st.st_rdev));
    FILE *fp = fopen(sys, "re");
    if (!fp)
        return;
    char line[OS_FILE_MODEL_SIZE] = {};
    if (fgets(line, sizeof line, fp))
        str_safecopy_trunc(model, size, str_trim(line));
    fclose(fp);
}

} // namespace

int os_file_provider_add(os_file_provider_fn fn)
{
    if (!fn || g_provider_count >= k_max_providers)
        return -1;
    g_providers[g_provider_count++] = fn;
    return 0;
}

os_file *os_file_open(const char *path, uint32_t pflags)
{
    PL_CHECK(path != NULL, nullptr);
    if (pflags & OS_PF_STREAM) {
        const char *part[3] = {};
        size_t total = 0;
        const int n = str_split_zz(path, part, 3, &total);
        if (n != 1) {
            os_file *f = new_handle();
            return f ? open_xattr(f, path, part, n, total, pflags) : nullptr;
        }
    }
    return open_path(path, [&](const os_file_ops *ops, const char *norm) -> os_priv_t {
        if (ops->init)
            return ops->init(norm, pflags);
        errno = EINVAL;
        return 0;
    });
}

os_file *os_file_open2(const char *path, uint32_t access, uint32_t share, void *reserved,
                       uint32_t disposition, uint32_t attributes)
{
    PL_CHECK(path != NULL, nullptr);
    return open_path(path, [&](const os_file_ops *ops, const char *norm) -> os_priv_t {
        if (ops->init2)
            return ops->init2(norm, access, share, disposition, attributes);
        if (ops->init)
            return ops->init(norm, os_file_access2pf(access, disposition));
        errno = EINVAL;
        return 0;
    });
}

os_file *os_file_open3(const char *path, int flags, int mode)
{
    PL_CHECK(path != NULL, nullptr);
    return open_path(path, [&](const os_file_ops *ops, const char *norm) -> os_priv_t {
        if (ops->init3)
            return ops->init3(norm, os_pf2oflag(flags), mode);
        if (ops->init)
            return ops->init(norm, os_file_oflag2pf(flags));
        errno = EINVAL;
        return 0;
    });
}

os_file *os_file_from_fd(int fd, const char *path)
{
    PL_CHECK(fd >= 0 && path != NULL, nullptr);
    os_file *f = new_handle();
    if (!f) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    // The local backend's private value is the descriptor plus 1.
    return finish_open(f, static_cast<os_priv_t>(fd) + 1, &os_file_ops_local, path, strlen(path) + 1);
}

void os_close_keep_errno(int fd)
{
    const int eno = errno;
    close(fd);
    errno = eno;
}

int os_file_close(os_file *f)
{
    PL_CHECK(f != NULL, 0);
    PL_CHECK_TXT(f->ops->exit, "ctx->ops->exit", 0);
    const int r = f->ops->exit(f->priv);
    if (f->remove_on_close && f->path)
        os_remove(f->path);
    os_free(f->path);
    os_free(f);
    return r;
}

// The checked call through one slot.
#define FILE_SLOT_CALL(slot, fail, ...)                           \
    do {                                                          \
        PL_CHECK_TXT(f != NULL, "ctx", fail);                     \
        PL_CHECK_TXT(f->ops->slot, "ctx->ops->" #slot, fail);     \
        return f->ops->slot(f->priv, ##__VA_ARGS__);              \
    } while (0)

ssize_t os_file_read(os_file *f, void *buf, size_t size) { FILE_SLOT_CALL(read, -1, buf, size); }
ssize_t os_file_write(os_file *f, const void *buf, size_t size) { FILE_SLOT_CALL(writ, -1, buf, size); }
ssize_t os_file_pread(os_file *f, void *buf, size_t size, int64_t off) { FILE_SLOT_CALL(pread, -1, buf, size, off); }
ssize_t os_file_pwrit(os_file *f, const void *buf, size_t size, int64_t off) { FILE_SLOT_CALL(pwrit, -1, buf, size, off); }
ssize_t os_file_readv(os_file *f, const struct iovec *v, int count) { FILE_SLOT_CALL(readv, -1, v, count); }
ssize_t os_file_writv(os_file *f, const struct iovec *v, int count) { FILE_SLOT_CALL(writv, -1, v, count); }
ssize_t os_file_preadv(os_file *f, const struct iovec *v, int count, int64_t off) { FILE_SLOT_CALL(preadv, -1, v, count, off); }
ssize_t os_file_pwritv(os_file *f, const struct iovec *v, int count, int64_t off) { FILE_SLOT_CALL(pwritv, -1, v, count, off); }
int os_file_fsync(os_file *f) { FILE_SLOT_CALL(sync, 0); }
int os_file_ftruncate(os_file *f, uint64_t len) { FILE_SLOT_CALL(truncate, 0, len); }
int64_t os_file_seek(os_file *f, int64_t off, int whence) { FILE_SLOT_CALL(seek, -1, off, whence); }
int64_t os_file_offset(os_file *f) { FILE_SLOT_CALL(offset, -1); }
uint64_t os_file_size(os_file *f) { FILE_SLOT_CALL(size, UINT64_MAX); }

int os_file_ioctl(os_file *f, int code, void *buf, size_t len)
{
    if (!f)
        return 0;
    PL_CHECK_TXT(f->ops->ioctl, "ctx->ops->ioctl", 0);
    const int r = f->ops->ioctl(f->priv, code, buf, len);
    if (code == OS_FILE_GET_INFO && buf) {
        auto *info = static_cast<struct os_file_info *>(buf);
        const int fd = f->ops == &os_file_ops_local ? os_file_fd(f) : -1;
        info->model[0] = '\0';
        file_dev_model(fd, info->model, sizeof info->model, f->path ? f->path : "");
    }
    return r;
}

int os_file_stat(os_file *f, pl_stat_rec *st)
{
    return os_file_ioctl(f, OS_FILE_GET_STAT, st, sizeof *st);
}

int os_file_sparse_ranges(os_file *f)
{
    return os_file_ioctl(f, OS_FILE_GET_SPARSE_RANGES, nullptr, 0);
}

int os_file_ioctl4(os_file *f)
{
    return os_file_ioctl(f, OS_FILE_IOCTL4, nullptr, 0);
}

int os_file_punch_hole(os_file *f, uint64_t start, uint64_t len)
{
    os_file_range r = {0, start, len};
    return os_file_ioctl(f, OS_FILE_PUNCH_HOLE, &r, 0);
}

int os_file_allocate(os_file *f, uint32_t mode, uint64_t start, uint64_t len)
{
    os_file_range r = {mode, start, len};
    return os_file_ioctl(f, OS_FILE_ALLOCATE, &r, 0);
}

int os_file_set_times(os_file *f, const os_file_times *t)
{
    return os_file_ioctl(f, OS_FILE_SET_TIMES, const_cast<os_file_times *>(t), sizeof *t);
}

int os_file_flock(os_file *f, uint32_t type, uint64_t start, uint64_t len)
{
    os_file_lock_rec l = {type, start, len};
    return os_file_ioctl(f, OS_FILE_FLOCK, &l, sizeof l);
}

int os_file_read_write_timeout(os_file *f, int read, int ms)
{
    if (ms < 1000) {
        LOGW("timeout=%ds fix=%ds error: too short\n", ms / 1000, 1);
        ms = 1000;
    } else if (ms > 600000) {
        LOGW("timeout=%ds fix=%ds error: too long\n", ms / 1000, 600);
        ms = 600000;
    }
    uint32_t v = static_cast<uint32_t>(ms);
    return os_file_ioctl(f, read ? OS_FILE_READ_TIMEOUT : OS_FILE_WRITE_TIMEOUT, &v, sizeof v);
}

int os_file_read_timeout(os_file *f, int ms)
{
    return os_file_read_write_timeout(f, 1, ms);
}

int os_file_write_timeout(os_file *f, int ms)
{
    return os_file_read_write_timeout(f, 0, ms);
}

int os_file_ioctl10(os_file *f, const char *text, uint32_t flag)
{
    os_file_ioctl10_rec r = {text, flag};
    return os_file_ioctl(f, OS_FILE_IOCTL10, &r, sizeof r);
}

int os_file_ioctl11(os_file *f, uintptr_t value)
{
    return os_file_ioctl(f, OS_FILE_IOCTL11, reinterpret_cast<void *>(value), 0);
}

int os_file_chmod(os_file *f, mode_t mode)
{
    return os_file_ioctl(f, OS_FILE_CHMOD, reinterpret_cast<void *>(static_cast<uintptr_t>(mode)), 0);
}

int os_file_chown(os_file *f, uid_t uid, gid_t gid)
{
    os_file_owner o = {uid, gid};
    return os_file_ioctl(f, OS_FILE_CHOWN, &o, sizeof o);
}

int os_file_info(const char *path, struct os_file_info *info)
{
    os_file *f = os_file_open(path, OS_PF_READ);
    if (!f)
        return 0;
    const int r = os_file_ioctl(f, OS_FILE_GET_INFO, info, sizeof *info);
    os_file_close(f);
    return r;
}

int os_file_set_remove_on_close(os_file *f, int flag)
{
    PL_CHECK(f != NULL, 0);
    f->remove_on_close = flag;
    return 1;
}

const char *os_file_path(const os_file *f)
{
    return f ? f->path : nullptr;
}

os_priv_t os_file_priv(const os_file *f)
{
    return f ? f->priv : 0;
}

int os_file_fd(const os_file *f)
{
    return f ? static_cast<int>(f->priv) - 1 : -1;
}

int os_file_set_std_fd_proc(os_file *f, os_priv_t priv, os_file_read_fn rd, os_file_writ_fn wr)
{
    if (!f || str_in_list(f->ops->name, "stdin|stdout|stderr", '|') != 0) {
        LOGE("error: only support stdin|stdout|stderr");
        return 0;
    }
    // The standard tables are the writable ones; the handle points at one.
    auto *ops = const_cast<os_file_ops *>(f->ops);
    f->priv = priv;
    if (rd)
        ops->read = rd;
    if (wr)
        ops->writ = wr;
    return 1;
}

int os_file_last_verr(void)
{
    return os_verr_get(errno);
}

int os_file_last_vperror(os_file *f, err_info *e)
{
    const int eno = errno;
    ERR_SET(e, os_verr_get(eno), "%s%s%s", f && f->path ? f->path : "", f && f->path ? ": " : "",
            os_errno_text(eno));
    return 0;
}

int os_file_errno_map(int kind, int eno)
{
    if (eno == 0)
        return 0;
    if (kind == 1) {
        if (eno == 2 || eno == 55)
            return 2;
        if (eno == 23 || eno == 1117)
            return 1;
        return 3;
    }
    if (eno == ENXIO)
        return 2;
    if (eno == EIO)
        return 1;
    return 3;
}

int os_file_zz_kind(const char *zz)
{
    if (!zz)
        return -1;
    const char *part[3] = {};
    const int n = str_split_zz(zz, part, 3, nullptr);
    if (n <= 0)
        return -1;
    if (n == 1)
        return 0;
    if (strcmp(part[1], "S") == 0)
        return 1;
    if (strcmp(part[1], "A") == 0)
        return 2;
    if (strcmp(part[1], "X") == 0)
        return 3;
    return -1;
}
