// Pseudo-devices behind os_file: "null" discards, "zero" and "random" fill
// buffers. They have no position and no size; the shared operations below
// also serve the standard-stream backends.
#include <string.h>

#include "libpal/hash/pl_random.h"
#include "libpal/os/os_assert.h"
#include "libpal/os/os_file.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/os_file_vdev"

int os_vdev_common_sync(os_priv_t p)
{
    return 1;
}

int os_vdev_common_truncate(os_priv_t p, uint64_t len)
{
    return 1;
}

int64_t os_vdev_common_seek(os_priv_t p, int64_t off, int whence)
{
    return 0;
}

int64_t os_vdev_common_offset(os_priv_t p)
{
    return 0;
}

uint64_t os_vdev_common_size(os_priv_t p)
{
    return 0;
}

int os_vdev_common_ioctl(os_priv_t p, int code, void *buf, size_t len)
{
    if (code == OS_FILE_GET_INFO && buf) {
        auto *info = static_cast<struct os_file_info *>(buf);
        info->type = OS_FILE_TYPE_DEV;
        info->size = 0;
        info->offset = 0;
        info->blksize = 512;
        return 1;
    }
    if (code == OS_FILE_GET_ERR_CLASS && buf) {
        *static_cast<uint32_t *>(buf) = 0;
        return 1;
    }
    return 0;
}

int os_vdev_exit(os_priv_t p)
{
    return 1;
}

static os_priv_t vdev_init(const char *path, uint32_t pflags)
{
    return 1;
}

static ssize_t null_writ(os_priv_t file, const void *buf, size_t size)
{
    PL_CHECK(file && buf, -1);
    return static_cast<ssize_t>(size);
}

static ssize_t null_pwrit(os_priv_t file, const void *buf, size_t size, int64_t off)
{
    return null_writ(file, buf, size);
}

static ssize_t zero_read(os_priv_t file, void *data, size_t size)
{
    PL_CHECK(file && data, -1);
    memset(data, 0, size);
    return static_cast<ssize_t>(size);
}

static ssize_t zero_pread(os_priv_t file, void *data, size_t size, int64_t off)
{
    return zero_read(file, data, size);
}

static ssize_t random_read(os_priv_t file, void *data, size_t size)
{
    PL_CHECK(file && data, -1);
    if (size == 0)
        return 0;
    return memory_random(data, size) < 0 ? -1 : static_cast<ssize_t>(size);
}

static ssize_t random_pread(os_priv_t file, void *data, size_t size, int64_t off)
{
    return random_read(file, data, size);
}

#define VDEV_TABLE(nm, rd, prd, wr, pwr, snc, trn)                                                 \
    {                                                                                              \
        nm, vdev_init, nullptr, nullptr, nullptr, os_vdev_exit, rd, wr, prd, pwr, nullptr,         \
            nullptr, nullptr, nullptr, snc, trn, os_vdev_common_seek, os_vdev_common_offset,       \
            os_vdev_common_size, os_vdev_common_ioctl                                              \
    }

const os_file_ops os_file_ops_null =
    VDEV_TABLE("null", nullptr, nullptr, null_writ, null_pwrit, os_vdev_common_sync, os_vdev_common_truncate);
const os_file_ops os_file_ops_zero = VDEV_TABLE("zero", zero_read, zero_pread, nullptr, nullptr, nullptr, nullptr);
const os_file_ops os_file_ops_random =
    VDEV_TABLE("random", random_read, random_pread, nullptr, nullptr, nullptr, nullptr);
