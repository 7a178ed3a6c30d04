#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libpal/env/os_mem.h"
#include "libpal/os/posix/os_popen.h"
#include "libpal/os/posix/os_system.h"
#include "support/fork_child.h"
#include "support/log_capture.h"
#include "support/text.h"
#include "support/tmp_dir.h"

namespace {

TEST(Popen, BadModeStartsNothing)
{
    errno = 0;
    EXPECT_EQ(os_popen("true", "rw"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(os_popen("true", "x"), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Popen, CapturesOutputAndResult)
{
    char *out = nullptr, *err = nullptr;
    EXPECT_EQ(os_system_capture("echo hello", 1, &out, &err), 0);
    EXPECT_EQ(take_text(out), "hello\n");
    EXPECT_EQ(err, nullptr);

    EXPECT_EQ(os_system_popen_sh("echo oops >&2; exit 3", 0, &out, &err), 3);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(take_text(err), "oops\n");

    // Without a shell: words with quotes reach the program unchanged.
    EXPECT_EQ(os_system_popen_imp("printf '%s|%s' \"a b\" c\\ d", 0, &out, nullptr), 0);
    EXPECT_EQ(take_text(out), "a b|c d");
    // A program that cannot start ends with its errno as the status.
    EXPECT_EQ(os_system_popen_imp("/nonexistent/zvue-no-such-program", 0, nullptr, nullptr), ENOENT);
}

TEST(Popen, SignalsAndStopsAreTranslated)
{
    LogCapture cap;
    char *out = nullptr;
    EXPECT_EQ(os_system_capture("kill -9 $$", 1, &out, nullptr), 9);
    os_free(out);
    EXPECT_TRUE(cap.has("] pid="));
    EXPECT_TRUE(cap.has("killed by the 9 signal"));
    cap.clear();
    EXPECT_EQ(os_waitpid_status_2_eno(5, 0x137f, "cmd"), 19);  // stopped by SIGSTOP
    EXPECT_TRUE(cap.has("[cmd] pid=5 stop by the 19 signal"));
    EXPECT_EQ(os_waitpid_status_2_eno(5, 7 << 8, nullptr), 7);
    EXPECT_EQ(os_waitpid_status_2_eno(5, 0xffff, nullptr), -1);
    EXPECT_TRUE(cap.has("[] pid=5 wait_ret status=0xffff"));
}

TEST(Popen, WriteModeFeedsTheCommand)
{
    TmpDir tmp;
    const std::string path = tmp / "fed";
    std::string cmd = "cat > '" + path + "'";
    os_popen_rec *rec = os_popen(cmd.c_str(), "w");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(os_write_all(rec->fd, "fed\n", 4), 4);
    close(rec->fd);
    rec->fd = -1;
    EXPECT_EQ(os_perrno_wait(rec, 5000), 0);
    EXPECT_EQ(os_pclose(rec), 0);
    EXPECT_EQ(read_file(path), "fed\n");
}

TEST(Popen, WaitWithTimeOutZeroOnARunningChild)
{
    os_popen_rec *rec = os_popen("exec sleep 5", "r");
    ASSERT_NE(rec, nullptr);
    LogCapture cap;
    EXPECT_EQ(os_perrno_get(rec), 0);
    EXPECT_EQ(os_perrno_wait(rec, 0), -1);
    EXPECT_TRUE(cap.has("timeout_ms=0..."));
    kill(rec->pid, SIGKILL);
    EXPECT_EQ(os_perrno_wait(rec, 5000), 9);
    os_pclose(rec);
}

TEST(Popen, HighDescriptorsDoNotReachTheCommand)
{
    int fd = open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(fd, 0);
    const int high = 600;
    ASSERT_EQ(dup2(fd, high), high);
    ASSERT_EQ(dup2(fd, 100), 100);
    close(fd);
    char *out = nullptr;
    EXPECT_EQ(os_system_capture("ls /proc/self/fd", 1, &out, nullptr), 0);
    std::string fds = "\n" + take_text(out);
    EXPECT_EQ(fds.find("\n600\n"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("\n100\n"), std::string::npos) << fds;
    EXPECT_NE(fds.find("\n2\n"), std::string::npos) << fds;
    close(high);
    close(100);
}

TEST(Popen, ErrorPipeFilledFirstDoesNotStall)
{
    // 256 KiB on standard error before a word on standard output: a reader
    // that waits for the output first would wait for ever.
    int st = zvtest::run_child([] {
        char *out = nullptr, *err = nullptr;
        int r = os_system_capture("head -c 262144 /dev/zero | tr '\\0' e >&2; echo done", 1, &out, &err);
        bool ok = r == 0 && out && strcmp(out, "done\n") == 0 && err && strlen(err) == 262144;
        os_free(out);
        os_free(err);
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(WIFEXITED(st)) << "capture stalled";
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Popen, ChildThatEndsLateIsReaped)
{
    os_popen_rec *rec = os_popen("exec sleep 1.3", "r");
    ASSERT_NE(rec, nullptr);
    pid_t pid = rec->pid;
    {
        LogCapture cap;
        EXPECT_EQ(os_pclose(rec), 0);  // gives up after 1000 ms
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/%d", (int)pid);
    // Once it ends it must be waited for, not left a zombie.
    EXPECT_TRUE(wait_for([&] { return access(path, F_OK) != 0; }, 5000)) << "pid " << pid << " not reaped";
}

TEST(Popen, SequentialTextsOfTheRunner)
{
    os_popen_rec *rec = os_popen_argv("sh -c 'echo out; echo err >&2'", "r");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(take_text(os_popen_out_text(rec)), "out\n");
    EXPECT_EQ(take_text(os_popen_err_text(rec)), "err\n");
    EXPECT_EQ(os_perrno_wait(rec, 5000), 0);
    EXPECT_EQ(rec->done, 1);
    EXPECT_EQ(os_perrno_get(rec), 0);
    os_pclose(rec);
    // An unclosed quote is refused before anything starts.
    EXPECT_EQ(os_popen_argv("echo 'open", "r"), nullptr);
}

} // namespace
