#include "file_test_util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fork_child.h"

bool g_fail_futimens;
bool g_fail_ftruncate_shrink;

// The file layer calls these through the C library's entry points; the
// definitions below take their place in the test binary and reach the
// kernel directly.
extern "C" int futimens(int fd, const struct timespec ts[2]) __THROW
{
    if (g_fail_futimens) {
        errno = ENOSYS;
        return -1;
    }
    return static_cast<int>(syscall(SYS_utimensat, fd, nullptr, ts, 0));
}

extern "C" int ftruncate64(int fd, __off64_t len) __THROW
{
    struct stat st;
    if (g_fail_ftruncate_shrink && fstat(fd, &st) == 0 && len < st.st_size) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_ftruncate, fd, len));
}

int in_child(const std::function<int()> &fn)
{
    const int status = zvtest::run_child(fn);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int in_child_as_nobody(const std::function<int()> &fn)
{
    return in_child([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 99;
        return fn();
    });
}
