// The "stdout" backend: writes descriptor priv - 1 (1 unless the shell points
// the handle elsewhere with os_file_set_std_fd_proc).
#include <errno.h>
#include <unistd.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_file_stdout"

ssize_t os_std_fd_write(os_priv_t file, const void *buf, size_t size)
{
    PL_CHECK(file && buf, -1);
    ssize_t n;
    do
        n = write(static_cast<int>(file) - 1, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t os_std_fd_pwrit(os_priv_t file, const void *buf, size_t size, int64_t off)
{
    return os_std_fd_write(file, buf, size);
}

int os_std_fd_sync(os_priv_t file)
{
    return fsync(static_cast<int>(file) - 1) == 0 ? 1 : 0;
}

static os_priv_t stdout_init(const char *path, uint32_t pflags)
{
    return 2;
}

os_file_ops os_file_ops_stdout = {
    "stdout", stdout_init, nullptr, nullptr, nullptr, os_vdev_exit,
    nullptr, os_std_fd_write, nullptr, os_std_fd_pwrit,
    nullptr, nullptr, nullptr, nullptr,
    os_std_fd_sync, os_vdev_common_truncate, os_vdev_common_seek, os_vdev_common_offset,
    os_vdev_common_size, os_vdev_common_ioctl,
};
