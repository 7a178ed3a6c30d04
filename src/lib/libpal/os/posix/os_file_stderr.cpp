// The "stderr" backend: writes descriptor priv - 1 (2 unless the shell points
// the handle elsewhere with os_file_set_std_fd_proc).
#include "libpal/os/os_file.h"

static os_priv_t stderr_init(const char *path, uint32_t pflags)
{
    return 3;
}

os_file_ops os_file_ops_stderr = {
    "stderr", stderr_init, nullptr, nullptr, nullptr, os_vdev_exit,
    nullptr, os_std_fd_write, nullptr, os_std_fd_pwrit,
    nullptr, nullptr, nullptr, nullptr,
    os_std_fd_sync, os_vdev_common_truncate, os_vdev_common_seek, os_vdev_common_offset,
    os_vdev_common_size, os_vdev_common_ioctl,
};
