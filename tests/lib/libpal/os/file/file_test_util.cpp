#include "file_test_util.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

TmpDir::TmpDir()
{
    char tmpl[] = "/tmp/zvtest_file_XXXXXX";
    const char *d = mkdtemp(tmpl);
    dir_ = d ? d : "";
}

static int rm_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

TmpDir::~TmpDir()
{
    if (dir_.empty())
        return;
    // Directories a test made read-only must not stop the clean-up.
    chmod(dir_.c_str(), 0700);
    nftw(dir_.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int in_child(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int in_child_as_nobody(const std::function<int()> &fn)
{
    return in_child([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 99;
        return fn();
    });
}
