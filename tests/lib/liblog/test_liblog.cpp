#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libpal/basic/pl_thread_name.h"
#include "libpal/basic/pl_time.h"
#include "libpal/env/os_mem.h"
#include "liblog/liblog.h"
#include "support/log_capture.h"
#include "support/re_match.h"
#include "support/tmp_dir.h"
#include "support/wait_for.h"

#define LOG_TAG "zvue"
#define LOG_SRC "tests/lib/liblog/test_liblog"

// What f prints on standard error while that is a terminal (a pseudo
// terminal in raw mode, so that the text comes back as it was written).
template <typename F>
std::string tty_err_of(F &&f)
{
    const int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
        return "(no pseudo terminal)";
    const char *name = ptsname(m);
    const int sl = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    termios t;
    if (sl < 0 || tcgetattr(sl, &t) != 0) {
        close(m);
        return "(no pseudo terminal)";
    }
    cfmakeraw(&t);
    tcsetattr(sl, TCSANOW, &t);
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(sl, STDERR_FILENO);
    f();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The terminal hands its text over in order: once a mark written last
    // arrived, everything did.
    static const char mark[] = "\x01end\x01";
    std::string out;
    if (write(sl, mark, sizeof mark - 1) == (ssize_t)(sizeof mark - 1)) {
        wait_for([&] {
            char buf[4096];
            pollfd p = {m, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                const ssize_t n = read(m, buf, sizeof buf);
                if (n <= 0)
                    break;
                out.append(buf, (size_t)n);
            }
            return out.find(mark) != std::string::npos;
        }, 5000);
    }
    close(sl);
    close(m);
    const size_t at = out.find(mark);
    return at == std::string::npos ? out + "(incomplete)" : out.substr(0, at);
}

// A fresh handle per test (the default handle is shared by the process),
// destroyed at the end; stderr captured around each call.
class Log : public ::testing::Test {
protected:
    log2_t *h_ = nullptr;
    void SetUp() override
    {
        h_ = log_new();
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override { log_exit(h_); }

    template <typename F>
    std::string err_of(F &&f)
    {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
    // One call of log2_printf on the test handle; its stderr text.
    std::string line(int level, const char *fmt, const char *file = "src/lib/x/mod.cpp",
                     const char *func = "caller")
    {
        return err_of([&] { EXPECT_EQ(log2_printf(h_, level, "t", file, 42, func, "%s", fmt), 0); });
    }
    // The same with standard error on a terminal.
    std::string tty_line(int level, const char *fmt)
    {
        return tty_err_of([&] { EXPECT_EQ(log2_printf(h_, level, "t", "src/lib/x/mod.cpp", 42, "caller", "%s", fmt), 0); });
    }
};

static std::string tid_text()
{
    return std::to_string(os_gettid());
}

TEST_F(Log, DefaultLayoutIsTimeTidFuncColoured)
{
    // Debug lines are cyan; the prefix order is time, thread id, function.
    std::string s = tty_line(L_DBG, "hello 1");
    std::string want = "\x1b\\[36m[0-9]{2}:[0-9]{2}:[0-9]{2} \\[" + tid_text() + "\\] caller\\(\\): hello 1\n\x1b\\[0m";
    EXPECT_TRUE(re_match(s, want)) << s;
}

TEST_F(Log, PrefixesInTheirOrder)
{
    struct {
        const char *flags;
        const char *file;
        std::string want; // regex of the whole line
    } cases[] = {
        {"no_colour|tid", "a/b.c", "\\[" + tid_text() + "\\] m\n"},
        {"no_colour|func", "a/b.c", "caller\\(\\): m\n"},
        {"no_colour|time_ms", "a/b.c", "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9] m\n"},
        {"no_colour|time_ms|time", "a/b.c", "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] m\n"},
        {"no_colour|time|time_ms", "a/b.c", "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9] m\n"},
        {"no_colour|file", "src/lib/x/mod.cpp", "\\[mod.cpp:42\\] m\n"},
        {"no_colour|file", "src\\lib\\x\\win.cpp", "\\[win.cpp:42\\] m\n"},
        {"no_colour|tid_name", "a", "\\[" + tid_text() + "\\] m\n"},
        {"no_colour|file|func|tid|time", "d/e.cpp",
         "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] \\[" + tid_text() + "\\] \\[e.cpp:42\\] caller\\(\\): m\n"},
    };
    for (auto &c : cases) {
        ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_FLAGS_STR, (intptr_t)c.flags, 0), 0);
        std::string s = line(L_INFO, "m", c.file);
        EXPECT_TRUE(re_match(s, c.want)) << c.flags << ": " << s;
    }
    // 0x08 alone keeps the whole path.
    log2_ioctl(h_, LOG_IOCTL_FLAGS, LOG_FLAG_FILE, 0);
    EXPECT_EQ(line(L_INFO, "m", "src/lib/x/mod.cpp"), "[src/lib/x/mod.cpp:42] m\n");
    // No function name, no function prefix.
    log2_ioctl(h_, LOG_IOCTL_FLAGS, LOG_FLAG_FUNC, 0);
    EXPECT_EQ(line(L_INFO, "m", "f", nullptr), "m\n");
}

TEST_F(Log, ThreadNameShowsAsTheLoggerSeesIt)
{
    log2_ioctl(h_, LOG_IOCTL_FLAGS, LOG_FLAG_TID_NAME, 0);
    ASSERT_EQ(log2_set_thread_name("check"), 0);
    std::string s = line(L_INFO, "m");
    EXPECT_TRUE(re_match(s, "\\[check_[0-9a-f]{4}_" + tid_text() + "\\] m\n")) << s;
    ASSERT_EQ(log2_set_thread_name(nullptr), 0);
    EXPECT_EQ(line(L_INFO, "m"), "[" + tid_text() + "] m\n");
}

TEST_F(Log, ColoursByLevel)
{
    log2_ioctl(h_, LOG_IOCTL_FLAGS_STR, (intptr_t) "", 0);
    log2_set_level(h_, L_VERB);
    struct {
        int level;
        const char *esc;
    } cases[] = {
        {L_ERR, "\x1b[01;31m"}, {L_WARN, "\x1b[01;33m"}, {L_NOTI, "\x1b[07;37m"},
        {L_DBG, "\x1b[36m"},    {L_VERB, "\x1b[32m"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(tty_line(c.level, "m"), std::string(c.esc) + "m\n\x1b[0m") << c.level;
        // A file, a pipe or a journal gets the plain text.
        EXPECT_EQ(line(c.level, "m"), "m\n") << c.level;
    }
    EXPECT_EQ(tty_line(L_INFO, "m"), "m\n");
    EXPECT_EQ(tty_line(L_CRIT | L_F_NO_EXIT, "m"), "\x1b[01;07;31mm\n\x1b[0m");
    EXPECT_EQ(line(L_CRIT | L_F_NO_EXIT, "m"), "m\n");
    // "no_colour" turns it off on a terminal too.
    log2_ioctl(h_, LOG_IOCTL_FLAGS_STR, (intptr_t) "no_colour", 0);
    EXPECT_EQ(tty_line(L_ERR, "m"), "m\n");
}

TEST_F(Log, LevelFiltering)
{
    log2_ioctl(h_, LOG_IOCTL_FLAGS, 0, 0);
    EXPECT_EQ(log2_get_level(h_), L_DBG);
    EXPECT_EQ(line(L_VERB, "quiet"), "");
    EXPECT_EQ(log2_set_level(h_, L_VERB), L_VERB);
    EXPECT_EQ(line(L_VERB, "loud"), "loud\n");
    // Code 1 moves the level alone: the console keeps its own threshold.
    log2_set_level(h_, L_WARN);
    EXPECT_EQ(line(L_INFO, "x"), "");
    log2_ioctl(h_, LOG_IOCTL_LEVEL, L_INFO, 0);
    EXPECT_EQ(line(L_INFO, "x"), "");
    EXPECT_EQ(line(L_WARN, "w"), "w\n");
    ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_CONSOLE_LEVEL_STR, (intptr_t) "info", 0), 0);
    EXPECT_EQ(line(L_INFO, "x"), "x\n");
    log2_ioctl(h_, LOG_IOCTL_CONSOLE_ON, 0, 0);
    EXPECT_EQ(line(L_ERR, "e"), "");
    EXPECT_STREQ(log2_get_level_name(h_), "info");
}

TEST(LogDefault, VerbShowsOnlyAfterRaisingTheLevel)
{
    log2_t *d = log_get_handle(nullptr);
    EXPECT_EQ(log_get_handle(d), d);
    int old = log2_get_level(nullptr);
    log2_set_level(nullptr, L_DBG);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LOGV("chatter %d", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    log2_set_level(nullptr, L_VERB);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LOGV("chatter %d", 2), 0);
    std::string s = testing::internal::GetCapturedStderr();
    EXPECT_NE(s.find("] TestBody(): chatter 2\n"), std::string::npos) << s;
    log2_set_level(nullptr, old);
}

TEST_F(Log, UnknownLevelNameKeepsTheOldLevel)
{
    // A level of -1 used to silence every output of the handle.
    log2_ioctl(h_, LOG_IOCTL_FLAGS, 0, 0);
    log2_set_level(h_, L_INFO);
    std::string err;
    int r = 0;
    err = err_of([&] { r = log2_ioctl(h_, LOG_IOCTL_LEVEL_STR, (intptr_t) "loud", 0); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, "error: invalid level [loud]\n");
    EXPECT_EQ(log2_get_level(h_), L_INFO);
    err = err_of([&] { r = log2_ioctl(h_, LOG_IOCTL_CONSOLE_LEVEL_STR, (intptr_t) "Info", 0); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(line(L_INFO, "still here"), "still here\n");
    EXPECT_EQ(log2_set_level_str(h_, "bogus"), -1);
    EXPECT_EQ(log2_get_level(h_), L_INFO);
    EXPECT_EQ(log2_set_level_str(h_, "verb"), 0);
    EXPECT_EQ(log2_get_level(h_), L_VERB);
}

TEST_F(Log, FailedFileOpenLeavesFileOutputOff)
{
    // set_file used to report success and switch file output on regardless.
    std::string path = "/proc/zv-no-such-dir/" + std::to_string(getpid()) + "/x.log";
    EXPECT_EQ(log2_set_file(h_, path.c_str()), -1);
    log2_info info;
    ASSERT_EQ(log2_get_info(h_, &info), 0);
    EXPECT_EQ(info.file_on, 0);
    EXPECT_STREQ(log2_get_file_name(h_), "");
    EXPECT_EQ(log2_get_file_fd(h_), -1);
}

static std::mutex g_cb_mu;
static std::vector<std::string> g_low, g_high;
static log2_t *g_reenter_handle;
static std::string g_reenter_dir; // the log directory an output sets

static int low_cb(int level, const char *tag, const char *line, int len)
{
    std::lock_guard<std::mutex> lk(g_cb_mu);
    g_low.push_back(std::to_string(level) + "|" + tag + "|" + std::string(line, len));
    return 0;
}

static int high_cb(int level, const char *tag, const char *line, int len)
{
    // Logging from inside an output of the same thread is dropped.
    int r = log2_printf(g_reenter_handle, L_ERR, "again", "f", 1, "g", "nested");
    // Settings that reach the outputs may be changed from inside one.
    log2_ioctl(g_reenter_handle, LOG_IOCTL_FILE_DIR, (intptr_t)g_reenter_dir.c_str(), 0);
    std::lock_guard<std::mutex> lk(g_cb_mu);
    g_high.push_back(std::to_string(level) + "|" + tag + "|" + std::string(line, len) + "|" +
                     std::to_string(r) + "|" + std::to_string(log2_get_busy(g_reenter_handle)));
    return 0;
}

TEST_F(Log, CallbacksOnlyInPairsAndReentryIsDropped)
{
    TmpDir tmp;
    g_reenter_dir = tmp / "logs";
    g_low.clear();
    g_high.clear();
    g_reenter_handle = h_;
    log2_ioctl(h_, LOG_IOCTL_FLAGS, 0, 0);
    log2_ioctl(h_, LOG_IOCTL_CONSOLE_ON, 0, 0);
    log2_ioctl(h_, LOG_IOCTL_LOW_CB, (intptr_t)low_cb, 0);
    log2_printf(h_, L_INFO, "t", "f", 1, "g", "alone");
    EXPECT_TRUE(g_low.empty());
    log2_ioctl(h_, LOG_IOCTL_HIGH_CB, (intptr_t)high_cb, 0);
    log2_printf(h_, L_NOTI, "", "f", 1, "g", "low %d", 5);
    std::string err = err_of([&] { log2_printf(h_, L_WARN, "pal", "f", 1, "g", "high"); });
    ASSERT_EQ(g_low.size(), 1u);
    EXPECT_EQ(g_low[0], "5|tag|low 5\n");
    ASSERT_EQ(g_high.size(), 1u);
    EXPECT_EQ(g_high[0], "4|pal|high\n|0|1"); // dropped, from inside the busy logger
    EXPECT_EQ(err, "");
    EXPECT_EQ(log2_get_busy(h_), 0);
    EXPECT_TRUE(exists(g_reenter_dir)) << "the setting made inside the output took effect";
}

// A finished line goes through the outputs under the handle's lock: it waits
// for a line in progress on another thread, and one handed in from inside an
// output of the same thread is dropped instead of running the outputs again.
static std::atomic<int> g_depth{0}, g_max_depth{0};
static std::atomic<bool> g_hold{false}, g_holding{false};

static int nesting_cb(int level, const char *tag, const char *line, int len)
{
    int d = ++g_depth;
    if (d > g_max_depth)
        g_max_depth = d;
    if (d < 3) // a bounded nest, should the guard be missing
        log2_output_line(g_reenter_handle, level, tag, "inner\n", -1);
    if (strstr(line, "hold")) {
        g_holding = true;
        wait_for([] { return !g_hold.load(); }, 30000);
    }
    --g_depth;
    std::lock_guard<std::mutex> lk(g_cb_mu);
    g_low.push_back(std::string(line, len));
    return 0;
}

TEST_F(Log, FinishedLinesTakeTheHandleLock)
{
    g_low.clear();
    g_reenter_handle = h_;
    g_max_depth = 0;
    log2_ioctl(h_, LOG_IOCTL_CONSOLE_ON, 0, 0);
    log2_ioctl(h_, LOG_IOCTL_LOW_CB, (intptr_t)nesting_cb, 0);
    log2_ioctl(h_, LOG_IOCTL_HIGH_CB, (intptr_t)nesting_cb, 0);
    EXPECT_EQ(log2_output_line(h_, L_INFO, "t", "outer\n", -1), 0);
    EXPECT_EQ(g_max_depth.load(), 1);
    ASSERT_EQ(g_low.size(), 1u);
    EXPECT_EQ(g_low[0], "outer\n");
    EXPECT_EQ(log2_get_busy(h_), 0);

    g_hold = true;
    g_holding = false;
    std::thread holder([this] { log2_output_line(h_, L_INFO, "t", "hold\n", -1); });
    ASSERT_TRUE(wait_for([] { return g_holding.load(); }, 30000));
    std::atomic<bool> given{false};
    std::thread other([this, &given] {
        log2_output_line(h_, L_INFO, "t", "second\n", -1);
        given = true;
    });
    // While the first line is inside its outputs the second one waits.
    EXPECT_FALSE(wait_for([&] { return given.load(); }, 200));
    g_hold = false;
    holder.join();
    other.join();
    ASSERT_EQ(g_low.size(), 3u);
    EXPECT_EQ(g_low[1], "hold\n");
    EXPECT_EQ(g_low[2], "second\n");
}

TEST_F(Log, ErrnoTextAndErrnoKept)
{
    log2_ioctl(h_, LOG_IOCTL_FLAGS, 0, 0);
    std::string s = err_of([&] {
        errno = ENOENT;
        log2_printf(h_, L_ERR | L_F_ERRNO, "t", "f", 1, "g", "open [%s] error: ", "x");
        EXPECT_EQ(errno, ENOENT);
        errno = EACCES;
        log2_printf(h_, L_VERB, "t", "f", 1, "g", "filtered");
        EXPECT_EQ(errno, EACCES);
        errno = 0;
        log2_printf(h_, L_ERR | L_F_ERRNO, "t", "f", 1, "g", "none: ");
    });
    EXPECT_EQ(s, "open [x] error: No such file or directory\nnone: ok\n");
    // The errno text also ends up in the recent lines.
    EXPECT_NE(std::string(log2_get_recent(h_)).find("error: No such file or directory\n"),
              std::string::npos);
}

TEST_F(Log, BinaryOnlyMessagesWriteNoText)
{
    log2_ioctl(h_, LOG_IOCTL_FLAGS, 0, 0);
    EXPECT_EQ(line(L_ERR | L_F_BSV_ONLY, "hidden"), "");
    EXPECT_EQ(line(L_CRIT | L_F_BSV_ONLY, "no exit"), "");
    EXPECT_STREQ(log2_get_recent(h_), "");
}

TEST_F(Log, LongMessagesAreCutAndEndWithNewline)
{
    log2_ioctl(h_, LOG_IOCTL_FLAGS, LOG_FLAG_FUNC, 0);
    std::string big(10000, 'x');
    std::string s = line(L_INFO, big.c_str());
    ASSERT_EQ(s.size(), 8191u);
    EXPECT_EQ(s.substr(0, 10), "caller(): ");
    EXPECT_EQ(s.back(), '\n');
    EXPECT_EQ(s[s.size() - 2], 'x');
}

TEST_F(Log, RecentLinesKeepWholeNewestLines)
{
    log2_ioctl(h_, LOG_IOCTL_FLAGS, 0, 0);
    log2_ioctl(h_, LOG_IOCTL_CONSOLE_ON, 0, 0);
    std::vector<std::string> sent;
    for (int i = 0; i < 200; i++) {
        sent.push_back("line " + std::to_string(i) + " " + std::string(i % 37, 'r') + "\n");
        log2_write(h_, L_INFO, "t", "f", 1, "g", sent.back().c_str());
    }
    std::string recent = log2_get_recent(h_);
    EXPECT_LE(recent.size(), 1023u);
    EXPECT_GT(recent.size(), 900u);
    // The text is the tail of what was sent, cut at a line start.
    std::string all;
    for (auto &l : sent)
        all += l;
    ASSERT_GE(all.size(), recent.size());
    EXPECT_EQ(all.substr(all.size() - recent.size()), recent);
    EXPECT_EQ(recent.compare(0, 5, "line "), 0);
}

TEST_F(Log, InvalidIoctlCodes)
{
    for (int code : {0, 9, 19, 25, 29, 32, 39, 41, 44, 1000}) {
        int r = 0;
        std::string err = err_of([&] { r = log2_ioctl(h_, code, 0, 0); });
        EXPECT_EQ(r, -1) << code;
        EXPECT_EQ(err, "Invalid command code=" + std::to_string(code) + "\n");
    }
    int32_t lv = 0;
    EXPECT_EQ(log2_ioctl(h_, LOG_IOCTL_GET_LEVEL, (intptr_t)&lv, 2), -1);
    EXPECT_EQ(log2_ioctl(h_, LOG_IOCTL_GET_LEVEL, (intptr_t)&lv, 4), 0);
    EXPECT_EQ(lv, L_DBG);
}

TEST_F(Log, HookTakesEverythingWriteBypassesIt)
{
    log2_ioctl(h_, LOG_IOCTL_FLAGS, 0, 0);
    static std::vector<std::string> seen;
    seen.clear();
    log2_hook_fn hook = [](int level, const char *tag, const char *, int, const char *, int eno,
                           const char *fmt, va_list ap) {
        char b[256];
        vsnprintf(b, sizeof b, fmt, ap);
        seen.push_back(std::string(tag) + ":" + b + ":" + std::to_string(eno));
        errno = EIO; // the logger restores the caller's errno
    };
    log2_set_hook(h_, hook);
    std::string s = err_of([&] {
        errno = EPERM;
        // The level test is skipped while a hook is installed.
        log2_printf(h_, L_VERB, "", "f", 1, "g", "v=%d", 3);
        EXPECT_EQ(errno, EPERM);
        log2_write(h_, L_INFO, "t", "f", 1, "g", "direct");
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "tag:v=3:" + std::to_string(EPERM));
    EXPECT_EQ(s, "direct\n");
    log2_set_hook(h_, nullptr);
    EXPECT_EQ(line(L_INFO, "back"), "back\n");
}

TEST_F(Log, HookForwardReachesTheDefaultHandle)
{
    LogCapture cap; // the default handle's hook
    log2_set_hook(h_, log2_hook_forward);
    log2_printf(h_, L_INFO, "vfs", "f", 1, "g", "forwarded %d", 9);
    log2_printf_default(L_WARN, "pal", "f", 1, "g", 0, "direct %s", "x");
    EXPECT_TRUE(cap.has("forwarded 9"));
    EXPECT_TRUE(cap.has("direct x"));
}

TEST_F(Log, LinesOfThreadsNeverInterleave)
{
    g_low.clear();
    g_high.clear();
    g_reenter_handle = nullptr;
    log2_ioctl(h_, LOG_IOCTL_FLAGS, LOG_FLAG_TID, 0);
    log2_ioctl(h_, LOG_IOCTL_CONSOLE_ON, 0, 0);
    log2_ioctl(h_, LOG_IOCTL_LOW_CB, (intptr_t)low_cb, 0);
    log2_ioctl(h_, LOG_IOCTL_HIGH_CB, (intptr_t)low_cb, 0);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back([this, t] {
            for (int i = 0; i < 200; i++)
                log2_printf(h_, L_INFO, "t", "f", 1, "g", "%d-%d %s", t, i, std::string(50, 'a' + t).c_str());
        });
    for (auto &t : ts)
        t.join();
    ASSERT_EQ(g_low.size(), 1600u);
    ere whole("6\\|t\\|\\[[0-9]+\\] ([0-7])-[0-9]+ ([a-h]{50})\n");
    for (auto &l : g_low) {
        std::vector<std::string> m;
        ASSERT_TRUE(whole.match(l, &m)) << l;
        EXPECT_EQ(m[2], std::string(50, 'a' + (m[1][0] - '0'))) << l;
    }
}

TEST(LogNames, LevelsPrefixesAndTables)
{
    static const char *names[] = {"verb", "dbg", "info", "noti", "warn", "err", "crit"};
    static const char *words[] = {"VERB", "DEBUG", "INFO", "NOTI", "WARN", "ERROR", "CRIT"};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(log_level_from_str(names[i]), 8 - i);
        EXPECT_STREQ(log_level_to_str(8 - i), names[i]);
        EXPECT_EQ(log_prefix_from_str(words[i]), 8 - i);
        EXPECT_STREQ(log_prefix_to_str(8 - i), words[i]);
    }
    EXPECT_STREQ(log_level_names, "verb|dbg|info|noti|warn|err|crit");
    EXPECT_STREQ(log_level_to_str(9), "unkown(9)");
    EXPECT_EQ(log_level_from_str(nullptr), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(log_level_from_str("INFO"), -1); // names are case-sensitive
    EXPECT_EQ(log_prefix_from_str("info"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: invalid level [INFO]\nerror: invalid prefix [info]\n");
    EXPECT_STREQ(log_level_table_text(),
                 "log.verb=8\nlog.dbg=7\nlog.info=6\nlog.noti=5\nlog.warn=4\nlog.err=3\nlog.crit=2");
    EXPECT_EQ(log_level_table_text(), log_level_table_text());
    EXPECT_STREQ(code_to_str(5, log_level_to_syslog_word, LOG_LEVEL_TABLE_ROWS), "warning");
    EXPECT_STREQ(code_to_str(2, log_level_to_syslog_word, LOG_LEVEL_TABLE_ROWS), "error");
}

TEST(LogNames, FlagsTexts)
{
    struct {
        const char *text;
        uint32_t flags;
        const char *err;
    } cases[] = {
        {"", 0x20, ""},
        {"no_colour", 0x00, ""},
        {"time|tid|func", 0x27, ""},
        {"time_ms", 0x60, ""},
        {"time_ms|time", 0x62, ""},
        {"time|time_ms", 0x60, ""},
        {"file", 0x38, ""},
        {"tid_name|no_colour", 0x80, ""},
        {"tid|bogus|func", 0x25, "Invalid tags: [bogus]\n"},
        {"TIME", 0x20, "Invalid tags: [TIME]\n"},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(log_flags_2_int(c.text), c.flags) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.text;
    }
}

TEST(LogNames, LevelPick)
{
    uint64_t start = os_mono_ms();
    EXPECT_EQ(log_level_pick(1, 0, &start, L_DBG, L_VERB), L_DBG);
    EXPECT_LT(start, 1000u); // now the elapsed milliseconds
    start = os_mono_ms() - 3500;
    EXPECT_EQ(log_level_pick(1, 0, &start, L_DBG, L_VERB), L_WARN);
    EXPECT_GE(start, 3500u);
    start = os_mono_ms();
    EXPECT_EQ(log_level_pick(1, 1, &start, L_DBG, L_VERB), L_ERR);
    EXPECT_EQ(log_level_pick(0, 0, &start, L_DBG, L_VERB), L_VERB);
    EXPECT_EQ(log_level_pick(0, 1, &start, L_DBG, L_VERB), L_ERR);
    EXPECT_EQ(log_level_pick_untimed(1, 1, 5, 6), L_ERR);
    EXPECT_EQ(log_level_pick_untimed(0, 1, 5, 6), 5);
    EXPECT_EQ(log_level_pick_untimed(0, 0, 5, 6), 6);
}

TEST_F(Log, InfoText)
{
    log2_set_level(h_, L_WARN);
    log2_ioctl(h_, LOG_IOCTL_SYSLOG_URL, (intptr_t) "udp://log host:514", 0);
    char *t = log2_info_text(h_);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "log_level=warn\nlog_shell_enale_out=1\nlog_file_enale_out=0\nlog_file_name=\n"
                    "log_file_max_size=2097152\nlog_syslog_enale_out=0\n"
                    "log_syslog_url='udp://log host:514'\nlog_bsvlog_url=\n");
    os_free(t);
    {
        AllocFail fail(0, -1);
        EXPECT_EQ(log2_info_text(h_), nullptr);
    }
}

TEST(LogShell, LevelCommand)
{
    int old = log2_get_level(nullptr);
    char msg[4096] = "";
    EXPECT_EQ(log_level_cmd_set("noti", msg), 0);
    char buf[16];
    EXPECT_EQ(log_level_cmd_get(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "noti");
    testing::internal::CaptureStderr();
    EXPECT_EQ(log_level_cmd_set("chatty", msg), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(msg, "invalid param [chatty]\n");
    EXPECT_EQ(log2_get_level(nullptr), L_NOTI);
    log2_set_level(nullptr, old);
}

TEST(LogDeath, CritEndsTheProcessWithStatusOne)
{
    // The child runs this test alone in a fresh process: the exit's leak
    // check then meets no thread that an earlier test of the same process
    // left behind (and reports nothing beside the line).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    log2_t *h = log_new();
    log2_ioctl(h, LOG_IOCTL_FLAGS, 0, 0);
    EXPECT_EXIT(log2_printf(h, L_CRIT, "t", "f", 1, "g", "fatal %d", 1), ::testing::ExitedWithCode(1),
                "^fatal 1\n$");
    // With 0x200 the process goes on after the line.
    EXPECT_EXIT(
        {
            log2_printf(h, L_CRIT | L_F_NO_EXIT, "t", "f", 1, "g", "kept");
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "^kept\n$");
    EXPECT_EXIT(LOGC("through the default"), ::testing::ExitedWithCode(1), "through the default");
    log_exit(h);
}

TEST(LogDeath, AfterExitEveryCallFails)
{
    EXPECT_EXIT(
        {
            log2_t *h = log_new();
            LOGI("before");
            log_exit(nullptr);
            int a = log2_printf(nullptr, L_ERR, "t", "f", 1, "g", "gone");
            int b = log2_printf(h, L_ERR, "t", "f", 1, "g", "gone");
            int c = log2_write(nullptr, L_ERR, "t", "f", 1, "g", "gone");
            int again = log_exit(nullptr);
            _exit(a == -1 && b == -1 && c == -1 && again == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A configuration reader over "section.key=value" lines that records which
// keys were asked for, in order.
namespace {
struct fake_conf {
    std::vector<std::pair<std::string, std::string>> kv;
};
std::vector<std::string> g_asked;

void *fake_load_str(const char *text, int id)
{
    if (id != 0 || strstr(text, "broken"))
        return nullptr;
    auto *c = new fake_conf;
    std::string s = text;
    size_t p = 0;
    while (p < s.size()) {
        size_t e = s.find('\n', p);
        std::string l = s.substr(p, e == std::string::npos ? std::string::npos : e - p);
        size_t eq = l.find('=');
        if (eq != std::string::npos)
            c->kv.emplace_back(l.substr(0, eq), l.substr(eq + 1));
        p = e == std::string::npos ? s.size() : e + 1;
    }
    return c;
}

const char *fake_get(void *conf, const char *section, const char *key, const char *def)
{
    g_asked.push_back(std::string(section) + "." + key);
    for (auto &p : static_cast<fake_conf *>(conf)->kv)
        if (p.first == std::string(section) + "." + key)
            return p.second.c_str();
    return def;
}

int fake_close(void *conf)
{
    delete static_cast<fake_conf *>(conf);
    return 0;
}

const log2_conf_reader k_fake_reader = {nullptr, fake_load_str, fake_get, fake_close};
} // namespace

TEST(LogConf, SectionKeysInTheirOrder)
{
    log2_set_conf_reader(&k_fake_reader);
    g_asked.clear();
    LogCapture cap;
    log2_t *h = log2_init_ini_str("log_x.level=verb\nlog_x.flags=tid|file\nlog_x.file_size=1k\n"
                                  "log.level=err\n",
                                  "x");
    ASSERT_NE(h, nullptr);
    std::vector<std::string> want;
    for (const char *k : {"debug", "level", "flags", "syslog", "bsvlog", "file_dir", "file_mode", "file",
                          "max_num_file", "key", "file_size"})
        want.push_back(std::string("log_x.") + k);
    EXPECT_EQ(g_asked, want);
    EXPECT_EQ(log2_get_level(h), L_VERB);
    log2_info info;
    log2_get_info(h, &info);
    EXPECT_EQ(info.flags, 0x39u);
    // One kibibyte is refused with a warning, the default stays.
    EXPECT_EQ(info.file_size, 2097152);
    EXPECT_TRUE(cap.has("log2_ioctl log.file_size=1024 (must>=2048 error)\n")) << cap.text();

    // Four kibibytes are taken; an unknown level keeps the previous one.
    log2_t *h2 = log2_init_ini_str("log.file_size=4k\nlog.level=loud\nlog.file=/proc/zv-none/x.log", nullptr);
    ASSERT_NE(h2, nullptr);
    log2_get_info(h2, &info);
    EXPECT_EQ(info.file_size, 4096);
    EXPECT_EQ(info.level, L_DBG);
    EXPECT_EQ(info.file_on, 0);
    if (h2 != log_get_handle(nullptr))
        log_exit(h2);
    if (h != log_get_handle(nullptr))
        log_exit(h);
    log2_set_conf_reader(nullptr);
}

TEST(LogConf, FailuresLeaveTheHandleAsItWas)
{
    // A fresh process: which handle a configuration goes to depends on what
    // was configured before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("ZV_LOG_DBG", "1", 1);
            log2_set_conf_reader(&k_fake_reader);
            log2_t *h = log2_init_ini_str("broken", nullptr);
            log2_t *h2 = log2_init_ini_file("zvue.ini", nullptr); // the reader has no file loader
            log2_t *h3 = log2_init_imp("xml", "a", nullptr);
            log2_t *h4 = log2_init_imp("ini_str", nullptr, nullptr);
            // The first configuration goes to the default handle, later ones to new handles.
            bool ok = h == log_get_handle(nullptr) && h2 && h2 != h && h3 && h4 &&
                      log2_get_level(h) == L_DBG && log2_get_level(h2) == L_DBG;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "conf=\\[broken\\]\nconf_load_str \\[broken\\] failed\nconf=\\[zvue.ini\\]\n"
        "conf_load \\[zvue.ini\\] failed\nconf=\\[a\\]\ntype \\[xml\\] error\nconf=\\[\\]\n");
}

TEST(LogConf, TracesShowEachValueInOrder)
{
    EXPECT_EXIT(
        {
            setenv("ZV_LOG_DBG", "1", 1);
            log2_set_conf_reader(&k_fake_reader);
            log2_init_ini_str("log.level=info\nlog.file_mode=a\nlog.max_num_file=3\nlog.file_size=4k", nullptr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^conf=\\[[^]]*\\]\nlog.level=info\nlog.max_num_file=3\nlog.file_size=4k\n"
        "log2_ioctl log.file_size=4096\n$");
}
