// Stream driver 0: files and devices through the os_file handle layer, and
// the handles under the three standard streams.
#include "libpal/os/os_file.h"
#include "libpal/vfile/zvfile_drv.h"
#include "libpal/vfile/zvfile_imp.h"

namespace {

void *file_open(void *, const char *name, uint32_t oflags, uint32_t *)
{
    return os_file_open(name, oflags);
}

int file_close(void *h)
{
    return os_file_close((os_file *)h) == 1 ? 0 : -1;
}

int64_t file_seek(void *h, int64_t off, int whence)
{
    return os_file_seek((os_file *)h, off, whence);
}

ssize_t file_read(void *h, void *buf, size_t len)
{
    return os_file_read((os_file *)h, buf, len);
}

ssize_t file_write(void *h, const void *buf, size_t len)
{
    return os_file_write((os_file *)h, buf, len);
}

int file_flush(void *h)
{
    return os_file_fsync((os_file *)h) == 1 ? 0 : -1;
}

const zvfile_drv k_file_drv = {nullptr,   nullptr,    file_open,  file_close, file_seek,
                               file_read, file_write, file_flush, nullptr};

// The standard os_file handles under zv_stdin, zv_stdout and zv_stderr
// until the descriptor table re-points them (zvfile_std_set).
os_file *g_std_handles[3];
const char *const k_std_paths[3] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};

} // namespace

const zvfile_drv *zvfile_file_drv_default(void)
{
    return &k_file_drv;
}

int zvfile_file_drv_fileno(ZVFILE *f)
{
    if (f->drv.read != file_read && f->drv.write != file_write)
        return -1;
    return os_file_fd((os_file *)f->handle);
}

void *zvfile_std_handle(int idx, int *type)
{
    if (idx < 0 || idx > 2)
        return nullptr;
    if (!g_std_handles[idx])
        g_std_handles[idx] = os_file_open(k_std_paths[idx], idx == 0 ? ZVO_READ : ZVO_WRITE);
    *type = ZVFILE_DRV_FILE;
    return g_std_handles[idx];
}

void zvfile_std_release(void)
{
    for (auto &h : g_std_handles) {
        if (h)
            os_file_close(h);
        h = nullptr;
    }
}

