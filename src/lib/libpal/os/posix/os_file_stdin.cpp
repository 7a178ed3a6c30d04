// The "stdin" backend: reads descriptor priv - 1 (0 unless the shell points
// the handle elsewhere with os_file_set_std_fd_proc).
#include <errno.h>
#include <unistd.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_file_stdin"

ssize_t os_std_fd_read(os_priv_t file, void *data, size_t size)
{
    PL_CHECK(file && data, -1);
    ssize_t n;
    do
        n = read(static_cast<int>(file) - 1, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t os_std_fd_pread(os_priv_t file, void *data, size_t size, int64_t off)
{
    return os_std_fd_read(file, data, size);
}

static os_priv_t stdin_init(const char *path, uint32_t pflags)
{
    return 1;
}

os_file_ops os_file_ops_stdin = {
    "stdin", stdin_init, nullptr, nullptr, nullptr, os_vdev_exit,
    os_std_fd_read, nullptr, os_std_fd_pread, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    os_vdev_common_sync, os_vdev_common_truncate, os_vdev_common_seek, os_vdev_common_offset,
    os_vdev_common_size, os_vdev_common_ioctl,
};
