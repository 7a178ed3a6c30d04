#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "libpal/os/posix/os_popen.h"
#include "libpal/os/posix/os_system.h"
#include "support/fork_child.h"
#include "support/log_capture.h"

namespace {

std::vector<std::string> g_power_cmds;

int record_power(const char *cmd)
{
    g_power_cmds.push_back(cmd);
    return 0;
}

TEST(Power, RunsTheNamedCommandThroughTheRunner)
{
    os_power_set_runner(record_power);
    EXPECT_EQ(os_power(OS_POWER_HALT), 1);
    EXPECT_EQ(os_power(OS_POWER_OFF), 1);
    EXPECT_EQ(os_power(OS_POWER_REBOOT), 1);
    EXPECT_EQ(os_power(3), 0);
    EXPECT_EQ(os_power(-1), 0);
    os_power_set_runner(nullptr);
    EXPECT_EQ(g_power_cmds, (std::vector<std::string>{"halt", "poweroff", "reboot"}));
}

TEST(System, ResultsOfTheShell)
{
    EXPECT_EQ(os_system("exit 5", 0), 5);
    EXPECT_EQ(os_system("true", 0), 0);
    EXPECT_EQ(os_system1("exit 2"), 2 << 8);
    LogCapture cap;
    EXPECT_EQ(os_system("kill -TERM $$", 0), SIGTERM);
    EXPECT_TRUE(cap.has("killed by the 15 signal"));
}

TEST(System, WriteAllWaitsForRoomOnANonBlockingPipe)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    // More than the pipe holds: the writer must wait for the reader.
    std::string data(1 << 20, 'z');
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        fcntl(p[0], F_SETFL, 0);
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            got.append(buf, (size_t)n);
    });
    EXPECT_EQ(os_write_all(p[1], data.data(), data.size()), (ssize_t)data.size());
    os_close(p[1]);
    reader.join();
    os_close(p[0]);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_EQ(os_write_all(-1, "x", 1), -1);
}

TEST(System, ProcessLookUps)
{
    EXPECT_EQ(os_getpid(), getpid());
    EXPECT_TRUE(os_pid_exists(getpid()));
    EXPECT_FALSE(os_pid_exists(0x3ffffff0));
    char exe[4096];
    ASSERT_EQ(os_pid_exe(getpid(), exe), 0);
    vec_t *pids = os_pids_by_exe(exe);
    ASSERT_NE(pids, nullptr);
    EXPECT_GE(vec_u32_find(pids, (uint32_t)getpid()), 0);
    vec_u32_free(pids);
    EXPECT_EQ(os_pid_exe(0x3ffffff0, exe), -1);

    // sh stays itself (the sleep is its child) with the extra words as its
    // positional parameters.
    os_popen_rec *rec = os_popen_argv("sh -c 'sleep 5; :' 'two words' plain \"q\\\"uote\"", "r");
    ASSERT_NE(rec, nullptr);
    char line[512];
    // The child execs sleep a moment after fork: wait for its command line.
    EXPECT_TRUE(wait_for([&] {
        return os_pid_cmdline(rec->pid, line, sizeof line) == 0 && strncmp(line, "sh ", 3) == 0;
    }, 5000));
    EXPECT_STREQ(line, "sh -c \"sleep 5; :\" \"two words\" plain \"q\\\"uote\"");
    char small[8];
    {
        LogCapture cap;
        EXPECT_EQ(os_pid_cmdline(rec->pid, small, sizeof small), -1);
    }
    EXPECT_EQ(os_pid_kill(rec->pid), 1);
    EXPECT_EQ(os_perrno_wait(rec, 5000), SIGKILL);
    os_pclose(rec);
}

TEST(System, LimitsAreRaised)
{
    int st = zvtest::run_child([] {
        struct rlimit rl = {64, 128};
        setrlimit(RLIMIT_NOFILE, &rl);
        if (os_limits_init() != 0)
            return 10;
        getrlimit(RLIMIT_NOFILE, &rl);
        // Unlimited is refused for open files; the hard limit then applies.
        if (rl.rlim_cur != rl.rlim_max || rl.rlim_cur < 128)
            return 11;
        getrlimit(RLIMIT_FSIZE, &rl);
        if (rl.rlim_cur != RLIM_INFINITY)
            return 12;
        mode_t m = umask(0);
        return m == 022 ? 0 : 13;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Privileges, DropAndRestoreInAChild)
{
    EXPECT_EQ(os_is_root(), geteuid() == 0);
    EXPECT_EQ(os_user_uid("root"), 0);
    EXPECT_EQ(os_user_uid("zv-no-such-user"), -1);
    EXPECT_GE(os_admin_gid(), -1);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    int st = zvtest::run_child([] {
        // Real ids of an ordinary user, effective ids root.
        if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0)
            return 10;
        os_drop_privileges(0);
        if (geteuid() != 65534 || getegid() != 65534 || os_is_root())
            return 11;
        os_restore_privileges();
        if (geteuid() != 0 || getegid() != 0)
            return 12;
        os_drop_privileges(1);
        if (getuid() != 65534 || geteuid() != 65534)
            return 13;
        return seteuid(0) == 0 ? 14 : 0;  // gone for good
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

} // namespace
