#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "libpal/libpal.h"
#include "libpal/os/posix/os_panic.h"
#include "libpal/tframe/app.h"
#include "liblog/liblog.h"
#include "support/fork_child.h"
#include "support/log_capture.h"
#include "support/tmp_dir.h"

namespace {

int g_marker_fd = -1;
std::atomic<int> g_stops{0};

void mark(char c)
{
    if (write(g_marker_fd, &c, 1) != 1)
        _exit(99);
}

// A real memory-access fault (a null store would be stopped earlier by the
// undefined-behaviour checks of sanitizer builds).
void fault(void)
{
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int *>(page) = 1;
}

void panic_cb(void)
{
    mark('P');
}

void stop_cb(int signo)
{
    mark(signo == SIGTERM ? 'S' : 's');
    g_stops++;
}

// Never let a test child write a real core file.
void no_core_files(void)
{
    struct rlimit rl;
    getrlimit(RLIMIT_CORE, &rl);
    rl.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &rl);
}

struct Panic : ::testing::Test {
    int marker[2] = {-1, -1};
    TmpDir tmp;
    const std::string dir = tmp.path();
    std::string pattern_file;

    void SetUp() override
    {
        ASSERT_EQ(pipe(marker), 0);
        g_marker_fd = marker[1];
        pattern_file = dir + "/core_pattern";
        write_file(pattern_file, "");
        ASSERT_TRUE(exists(pattern_file));
    }
    void TearDown() override
    {
        close(marker[0]);
        close(marker[1]);
    }
    // What the children wrote to the marker pipe.
    std::string markers()
    {
        fcntl(marker[0], F_SETFL, O_NONBLOCK);
        std::string s;
        char buf[64];
        ssize_t n;
        while ((n = read(marker[0], buf, sizeof buf)) > 0)
            s.append(buf, (size_t)n);
        return s;
    }
};

class CrashSignal : public Panic, public ::testing::WithParamInterface<int> {};

TEST_P(CrashSignal, EndsWith254AfterThePanicCallback)
{
    int signo = GetParam();
    int st = zvtest::run_child([signo] {
        no_core_files();
        os_panic_init();
        os_panic_set_callback(panic_cb);
        raise(signo);
        return 0;  // survived: wrong
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 254);
    EXPECT_EQ(markers(), "P");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignal, ::testing::Values(SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT));

TEST_F(Panic, RealFaultEndsWith254)
{
    int st = zvtest::run_child([] {
        no_core_files();
        os_panic_init();
        os_panic_set_callback(panic_cb);
        fault();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 254);
    EXPECT_EQ(markers(), "P");
}

TEST_F(Panic, SentCrashSignalWithCoreDumpsOnEndsTheProcess)
{
    std::string dump = dir + "/dumps/a";
    std::string pf = pattern_file;
    int st = zvtest::run_child([&] {
        os_panic_set_core_pattern_file(pf.c_str());
        os_panic_init();
        os_panic_set_callback(panic_cb);
        if (os_painc_set_dump_dir(dump.c_str(), "zvue") != 0 || !os_panic_core_dump_on())
            return 10;
        no_core_files();
        kill(getpid(), SIGBUS);
        // A handler that ignores the signal lets us get here.
        wait_for([] { return false; }, 3000);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
    EXPECT_EQ(WTERMSIG(st), SIGBUS);
    EXPECT_EQ(markers(), "P");
    EXPECT_EQ(read_file(pattern_file), dump + "/%e-%p-%t-%c.core");
    struct stat sb;
    EXPECT_EQ(stat(dump.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
}

TEST_F(Panic, RealFaultWithCoreDumpsOnEndsByTheSignal)
{
    std::string pf = pattern_file, d = dir;
    int st = zvtest::run_child([&] {
        os_panic_set_core_pattern_file(pf.c_str());
        os_panic_init();
        if (os_painc_set_dump_dir(d.c_str(), "zvue") != 0)
            return 10;
        no_core_files();
        fault();
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
}

TEST_F(Panic, CorePatternFailureIsReportedAndCoreDumpsStayOff)
{
    int st = zvtest::run_child([] {
        no_core_files();
        os_panic_set_core_pattern_file("/nonexistent-zvue-dir/core_pattern");
        os_panic_init();
        LogCapture cap;
        int r = os_painc_set_dump_dir("/tmp/zvue-dumps", "zvue");
        bool logged = cap.has("write /proc/sys/kernel/core_pattern error:");
        if (r != -1)
            return 10;
        if (os_panic_core_dump_on())
            return 11;
        if (!logged)
            return 12;
        raise(SIGSEGV);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 254);
}

TEST_F(Panic, DumpDirNeedsRootAndANonEmptyDirectory)
{
    std::string pf = pattern_file;
    int st = zvtest::run_child([&] {
        os_panic_set_core_pattern_file(pf.c_str());
        if (os_painc_set_dump_dir(nullptr, "zvue") != 0 || os_painc_set_dump_dir("", "zvue") != 0)
            return 10;
        if (seteuid(65534) != 0)
            return 11;
        if (os_painc_set_dump_dir("/tmp/zvue-dumps", "zvue") != -1)
            return 12;
        return os_panic_core_dump_on() ? 13 : 0;
    });
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(read_file(pattern_file), "");
    EXPECT_STREQ(os_panic_stack_str(), "release no stack info");
}

TEST_F(Panic, StopSignalCallsUserStopThenTakesTheDefaultAction)
{
    int st = zvtest::run_child([] {
        os_panic_init();
        g_app.user_stop_proc = stop_cb;
        raise(SIGTERM);
        if (!wait_for([] { return g_stops.load() == 1; }, 5000))
            return 10;
        kill(getpid(), SIGTERM);
        wait_for([] { return false; }, 3000);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
    EXPECT_EQ(markers(), "S");
}

TEST_F(Panic, StopSignalWithoutCallbackExits253OnceSystemInfoIsFilled)
{
    int st = zvtest::run_child([] {
        os_panic_init();
        g_app.user_stop_proc = nullptr;
        g_app.sysinfo_ok = 1;
        raise(SIGINT);
        wait_for([] { return false; }, 5000);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 253);

    st = zvtest::run_child([] {
        os_panic_init();
        g_app.user_stop_proc = nullptr;
        g_app.sysinfo_ok = 0;
        raise(SIGQUIT);
        struct sigaction now;
        sigaction(SIGQUIT, nullptr, &now);
        return now.sa_handler == SIG_DFL ? 7 : 8;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 7);
}

std::mutex g_log_lock;

void locking_hook(int, const char *, const char *, int, const char *, int, const char *, va_list)
{
    std::lock_guard<std::mutex> g(g_log_lock);
}

TEST_F(Panic, HandlerTakesNoLockOfTheInterruptedCode)
{
    // The interrupted thread holds the logger's lock when the signal comes:
    // the handler must not log (or run the callback) on that thread.
    int st = zvtest::run_child([] {
        log2_set_hook(nullptr, locking_hook);
        os_panic_init();
        g_app.user_stop_proc = stop_cb;
        g_log_lock.lock();
        raise(SIGTERM);
        g_log_lock.unlock();
        return wait_for([] { return g_stops.load() == 1; }, 5000) ? 0 : 10;
    }, 10000);
    ASSERT_NE(st, -1) << "the handler deadlocked";
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(markers(), "S");
}

} // namespace

namespace {

TEST(PlatformStart, InstallsTheHandlersAndIgnoresBrokenPipes)
{
    int st = zvtest::run_child([] {
        if (pl_init() != 0)
            return 10;
        struct sigaction sa;
        for (int s : {SIGTERM, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
            sigaction(s, nullptr, &sa);
            if (sa.sa_handler != panic_handler)
                return 20 + s;
        }
        sigaction(SIGPIPE, nullptr, &sa);
        if (sa.sa_handler != SIG_IGN)
            return 11;
        mode_t old = umask(0);
        if (old != 022)
            return 12;
        // The system information of the descriptor is filled.
        if (!g_app.sysinfo_ok || !g_app.host_name[0] || !g_app.boot_time)
            return 13;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

} // namespace
