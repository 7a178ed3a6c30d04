#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "libpal/os/posix/os_daemon.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/tframe/app.h"
#include "support/fork_child.h"

namespace {

int g_report = -1;
std::atomic<int> g_stopped{0};

void on_stop(int)
{
    g_stopped = 1;
}

bool same_file(int fd, const struct stat &want)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_rdev == want.st_rdev && S_ISCHR(st.st_mode);
}

TEST(Daemon, DetachesOntoDevNullAndKeepsTheWorkingDirectory)
{
    int rep[2];
    ASSERT_EQ(pipe(rep), 0);
    // The daemon is re-parented to this process, which can then reap it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    g_report = rep[1];
    int st = zvtest::run_child([&] {
        close(rep[0]);
        os_panic_init();
        if (os_daemonize() != 0)
            return 10;
        // In the daemon: one line of facts for the test.
        struct stat devnull;
        stat("/dev/null", &devnull);
        char here[PATH_MAX] = "";
        if (!getcwd(here, sizeof here))
            here[0] = '\0';
        int tty = open("/dev/tty", O_RDWR);
        mode_t old = umask(022);
        // Stop signals still reach the stop callback through the panic thread.
        g_app.user_stop_proc = on_stop;
        raise(SIGTERM);
        bool stopped = wait_for([] { return g_stopped.load() == 1; }, 5000);
        char line[PATH_MAX + 64];
        int n = snprintf(line, sizeof line, "%d%d%d %d %o %d %s", same_file(0, devnull), same_file(1, devnull),
                         same_file(2, devnull), tty < 0 ? 1 : 0, (unsigned)old, stopped ? 1 : 0, here);
        if (write(g_report, line, (size_t)n) != n)
            _exit(2);
        _exit(0);
        return 0;
    });
    close(rep[1]);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);  // the foreground process ends with 0

    std::string report;
    pollfd pfd = {rep[0], POLLIN, 0};
    char buf[PATH_MAX + 64];
    while (poll(&pfd, 1, 10000) > 0) {
        ssize_t n = read(rep[0], buf, sizeof buf);
        if (n <= 0)
            break;
        report.append(buf, (size_t)n);
    }
    close(rep[0]);
    EXPECT_EQ(report, std::string("111 1 0 1 ") + cwd);
    // Reap the intermediate and the daemon.
    wait_for([] { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }, 5000);
}

} // namespace
