#include "libpal/hash/hash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "libpal/env/os_mem.h"
#include "libpal/os/os_assert.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/hash/hash_file"

enum { HASH_FILE_BLOCK = 2 * 1024 * 1024 };

int hash_file_feed_imp(const char *path, hash_feed_fn feed, void *ctx)
{
    PL_CHECK(path, -1);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    auto *block = (uint8_t *)os_malloc(HASH_FILE_BLOCK);
    if (!block) {
        close(fd);
        return -1;
    }
    int result = 0;
    for (;;) {
        ssize_t n = read(fd, block, HASH_FILE_BLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = -1;
            break;
        }
        if (n == 0)
            break;
        feed(ctx, block, (size_t)n);
    }
    os_free(block);
    close(fd);
    return result;
}
