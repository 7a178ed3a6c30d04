// The platform descriptor table over os_file handles.
#include "libpal/os/os_fd.h"

#include <errno.h>
#include <unistd.h>

#include "libpal/memory/mem_mgr.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file5"

// Re-points the stream layer's standard stream of that index; present when
// the stream layer is linked in.
int zvfile_std_set(int idx, os_file *f) __attribute__((weak));

namespace {

mem_slot g_fds;
bool g_ready;
os_file *g_std[3];
os_priv_t g_std_priv[3];
const char *const k_std_paths[3] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};

os_file *handle_of(int fd)
{
    if (!g_ready || fd < 0)
        return nullptr;
    return static_cast<os_file *>(mem_slot_get(&g_fds, static_cast<uint32_t>(fd)));
}

bool is_any_std(const os_file *f)
{
    return f && (f == g_std[0] || f == g_std[1] || f == g_std[2]);
}

void std_set(int idx, os_file *f)
{
    if (idx >= 0 && idx < 3 && zvfile_std_set)
        zvfile_std_set(idx, f);
}

} // namespace

int pl_fd_is_std(int idx, const os_file *f)
{
    return idx >= 0 && idx < 3 && f && g_std[idx] == f ? 1 : 0;
}

int pl_fd_init(void)
{
    if (g_ready)
        return 0;
    g_fds.lock = 1;
    if (mem_slot_init(&g_fds) != 0)
        return -1;
    g_ready = true;
    for (int i = 0; i < 3; i++) {
        g_std[i] = os_file_open(k_std_paths[i], i == 0 ? OS_PF_READ : OS_PF_WRITE);
        uint32_t idx = 0;
        if (!g_std[i] || mem_slot_insert(&g_fds, g_std[i], &idx) != 0 || idx != static_cast<uint32_t>(i)) {
            pl_fd_exit();
            return -1;
        }
        g_std_priv[i] = g_std[i]->priv;
    }
    return 0;
}

int pl_fd_exit(void)
{
    if (!g_ready)
        return 0;
    for (uint32_t i = 0; i < g_fds.used; i++) {
        void *h = nullptr;
        if (mem_slot_take(&g_fds, i, &h) != 0 || !h)
            continue;
        auto *f = static_cast<os_file *>(h);
        // A standard handle is closed once, wherever it sits now.
        for (auto &s : g_std)
            if (s == f)
                s = nullptr;
        os_file_close(f);
    }
    for (auto &s : g_std) {
        if (s)
            os_file_close(s);
        s = nullptr;
    }
    mem_slot_exit(&g_fds);
    g_ready = false;
    return 0;
}

void os_file_std_fd_proc_reset(void)
{
    static const os_file_read_fn k_read[3] = {os_std_fd_read, nullptr, nullptr};
    static const os_file_writ_fn k_writ[3] = {nullptr, os_std_fd_write, os_std_fd_write};
    for (int i = 0; i < 3; i++)
        if (g_std[i])
            os_file_set_std_fd_proc(g_std[i], g_std_priv[i], k_read[i], k_writ[i]);
}

int pl_open(const char *path, int flags)
{
    PL_CHECK(g_ready, -1);
    os_file *f = os_file_open3(path, flags, 0);
    if (!f)
        return -1;
    uint32_t idx = 0;
    if (mem_slot_insert(&g_fds, f, &idx) != 0) {
        os_file_close(f);
        return -1;
    }
    std_set(static_cast<int>(idx), f);
    return static_cast<int>(idx);
}

int pl_close(int fd)
{
    if (!g_ready || fd < 0)
        return -1;
    void *h = nullptr;
    if (mem_slot_take(&g_fds, static_cast<uint32_t>(fd), &h) != 0 || !h)
        return 0;
    auto *f = static_cast<os_file *>(h);
    if (is_any_std(f))
        return 0; // closed by pl_fd_exit
    return os_file_close(f) == 1 ? 0 : -1;
}

ssize_t pl_read(int fd, void *buf, size_t size)
{
    os_file *f = handle_of(fd);
    const ssize_t r = f ? os_file_read(f, buf, size) : -1;
    return r < 0 ? -1 : r;
}

ssize_t pl_write(int fd, const void *buf, size_t size)
{
    os_file *f = handle_of(fd);
    const ssize_t r = f ? os_file_write(f, buf, size) : -1;
    return r < 0 ? -1 : r;
}

ssize_t pl_pread(int fd, void *buf, size_t size, int64_t off)
{
    os_file *f = handle_of(fd);
    const ssize_t r = f ? os_file_pread(f, buf, size, off) : -1;
    return r < 0 ? -1 : r;
}

ssize_t pl_pwrite(int fd, const void *buf, size_t size, int64_t off)
{
    os_file *f = handle_of(fd);
    const ssize_t r = f ? os_file_pwrit(f, buf, size, off) : -1;
    return r < 0 ? -1 : r;
}

int64_t pl_lseek(int fd, int64_t off, int whence)
{
    os_file *f = handle_of(fd);
    const int64_t r = f ? os_file_seek(f, off, whence) : -1;
    return r < 0 ? -1 : r;
}

int pl_dup2(int fd, int nfd)
{
    os_file *f = handle_of(fd);
    os_file *old = handle_of(nfd);
    if (!f || !old)
        return -1;
    if (fd == nfd)
        return nfd; // the same slot: nothing moves, nothing is closed
    if (mem_slot_set(&g_fds, static_cast<uint32_t>(nfd), f) != 0)
        return -1;
    std_set(nfd, f);
    mem_slot_remove(&g_fds, static_cast<uint32_t>(fd));
    if (!is_any_std(old))
        os_file_close(old);
    return nfd;
}

int pl_access(const char *path, int mode)
{
    return access(path, mode) == 0 ? 0 : -1;
}

int pl_mkdir(const char *path, mode_t mode)
{
    return os_mkdir(path, mode) == 0 ? 0 : -1;
}

int pl_unlink(const char *path)
{
    return os_unlink(path) == 0 ? 0 : -1;
}

int pl_remove(const char *path)
{
    return os_remove(path) == 0 ? 0 : -1;
}

int pl_rmdir(const char *path)
{
    return os_rmdir(path) == 0 ? 0 : -1;
}

int pl_rename(const char *from, const char *to)
{
    return os_rename(from, to) == 0 ? 0 : -1;
}

int pl_link(const char *existing, const char *path)
{
    return os_link(existing, path) == 0 ? 0 : -1;
}

int pl_symlink(const char *target, const char *path)
{
    return os_symlink(target, path) == 0 ? 0 : -1;
}

int pl_stat(const char *path, pl_stat_rec *st)
{
    LOGE("no imp!");
    return -1;
}

int pl_lstat(const char *path, pl_stat_rec *st)
{
    LOGE("no imp!");
    return -1;
}
