#include "libpal/os/posix/os_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/os/os_assert.h"
#include "libpal/os/posix/os_panic.h"

#define LOG_TAG "pal"
#define LOG_SRC "src/lib/libpal/os/posix/os_daemon"

int os_daemonize(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) < 0)
        ZV_LOG(L_ERR | +L_F_ERRNO, "can't get file limit\n");

    // Buffered output is written once, here; the parents then end with
    // _exit, so that neither they flush it again nor run the exit handlers
    // of the program that goes on in the daemon.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "can't fork\n");
        return -1;
    }
    if (pid != 0)
        _exit(0);
    setsid();

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGHUP, &sa, nullptr) < 0)
        ZV_LOG(L_ERR | +L_F_ERRNO, "can't ignore SIGHUP\n");

    pid = fork();
    if (pid < 0) {
        ZV_LOG(L_ERR | +L_F_ERRNO, "can't fork\n");
        return -1;
    }
    if (pid != 0)
        _exit(0);

    umask(0);
    close(0);
    close(1);
    close(2);
    int fd0 = open("/dev/null", O_RDWR);
    if (fd0 != 0)
        LOGD("open /dev/null fail\n");
    if (dup(0) != 1 || dup(0) != 2)
        LOGD("dup(0)fail\n");
    // Threads do not survive fork: the panic thread starts again here.
    os_panic_after_fork();
    return 0;
}
