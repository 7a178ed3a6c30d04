// The log-file output: line layout, size limit, reopening, file names with
// variables, older files kept by count, modes, capture-file names, keys and
// the file mode of new log files.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "liblog/liblog.h"
#include "liblog/logfile.h"
#include "libpal/basic/pl_thread_name.h"
#include "libpal/os/os_fsid.h"
#include "libpal/vfile/zvfile.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/re_match.h"
#include "support/text.h"
#include "support/tmp_dir.h"

namespace {

// The head of a file line up to the tag, as a regular expression.
std::string head_re(const char *word)
{
    char name[256];
    os_thread_name_get(name, sizeof name);
    char w[8];
    snprintf(w, sizeof w, "%-5s", word);
    return std::string("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} ") + w + " " +
           std::to_string(getpid()) + " --- \\[" + name + "\\] ";
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
}

// The process's file-creation mask while alive.
class Umask {
public:
    explicit Umask(mode_t m) : old_(umask(m)) {}
    ~Umask() { umask(old_); }

private:
    mode_t old_;
};

// A handle writing only to its log file (no console), lines with the
// function prefix.
class LogFile : public ::testing::Test {
protected:
    TmpDir tmp_;
    log2_t *h_ = nullptr;

    void SetUp() override
    {
        ASSERT_FALSE(tmp_.path().empty());
        h_ = log_new();
        ASSERT_NE(h_, nullptr);
        log2_ioctl(h_, LOG_IOCTL_CONSOLE_ON, 0, 0);
        log2_ioctl(h_, LOG_IOCTL_FLAGS_STR, (intptr_t) "no_colour|func", 0);
        log2_set_level(h_, L_VERB);
    }
    void TearDown() override { log_exit(h_); }

    int open(const std::string &name)
    {
        int r = log2_ioctl(h_, LOG_IOCTL_FILE_OPEN, (intptr_t)name.c_str(), 0);
        log2_ioctl(h_, LOG_IOCTL_FILE_ON, 1, 0);
        return r;
    }
    void say(const std::string &text, int level = L_INFO)
    {
        EXPECT_EQ(log2_printf(h_, level, "zvue", "src/x.cpp", 7, "caller", "%s\n", text.c_str()), 0);
    }
};

TEST_F(LogFile, LineLayoutPerLevel)
{
    const std::string path = tmp_ / "zvue.log";
    ASSERT_EQ(open(path), 0);
    EXPECT_STREQ(log2_get_file_name(h_), path.c_str());
    EXPECT_GE(log2_get_file_fd(h_), 0);
    say("hello info");
    say("bad thing", L_ERR);
    say("details", L_VERB);
    errno = ENOENT;
    log2_printf(h_, L_WARN | L_F_ERRNO, "vfs", "f", 1, "opener", "open x: ");

    std::vector<std::string> got = lines_of(read_file(path));
    ASSERT_EQ(got.size(), 4u) << read_file(path);
    EXPECT_TRUE(re_match(got[0], head_re("INFO") + "zvue caller\\(\\): hello info\n")) << got[0];
    EXPECT_TRUE(re_match(got[1], head_re("ERROR") + "zvue caller\\(\\): bad thing\n")) << got[1];
    EXPECT_TRUE(re_match(got[2], head_re("VERB") + "zvue caller\\(\\): details\n")) << got[2];
    EXPECT_TRUE(re_match(got[3], head_re("WARN") + "vfs opener\\(\\): open x: No such file or directory\n"))
        << got[3];
}

// Texts from peers go into messages (a server's error text, a proxy's
// status line, an FTP reply): their control characters reach neither the
// file nor the console raw. Line ends and tabs of the message stay.
TEST_F(LogFile, ControlCharactersAreEscapedOnTheFileAndTheConsole)
{
    const std::string path = tmp_ / "zvue.log";
    ASSERT_EQ(open(path), 0);
    log2_ioctl(h_, LOG_IOCTL_CONSOLE_ON, 1, 0);
    const std::string hostile = "error=\x1b]0;owned\x07\x1b[2J\rzvue> \xc2\x9b" "1m\tend";
    testing::internal::CaptureStderr();
    say(hostile);
    // A message the console line cuts: escaped all the same.
    say(std::string(9000, 'x') + "\x1b[2J");
    const std::string console = testing::internal::GetCapturedStderr();
    const std::string file = read_file(path);
    for (const std::string &out : {console, file}) {
        EXPECT_NE(out.find("error=\\x1b]0;owned\\x07\\x1b[2J\\rzvue> \\u009b1m\tend\n"), std::string::npos)
            << out.substr(0, 300);
        for (char c : {'\x1b', '\x07', '\r'})
            EXPECT_EQ(out.find(c), std::string::npos) << (int)c;
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    }
}

// The file gets each message whole (the console line is cut at 8192), with
// the errno text, and a line is not formatted twice for it: after the first
// line the builder is reused and nothing is allocated.
TEST_F(LogFile, WholeMessagesWithoutAllocationPerLine)
{
    const std::string path = tmp_ / "zvue.log";
    ASSERT_EQ(open(path), 0);
    say("warm-up");
    long calls;
    {
        AllocFail count(1L << 40); // counts, never fails
        for (int i = 0; i < 20; i++)
            log2_printf(h_, L_INFO, "zvue", "src/x.cpp", 7, "caller", "short %d\n", i);
        calls = count.calls();
    }
    EXPECT_EQ(calls, 0);
    const std::string big(10000, 'x');
    errno = EACCES;
    log2_printf(h_, L_ERR | L_F_ERRNO, "zvue", "src/x.cpp", 7, "caller", "%s ", big.c_str());
    std::vector<std::string> got = lines_of(read_file(path));
    ASSERT_EQ(got.size(), 22u);
    EXPECT_TRUE(re_match(got[20], head_re("INFO") + "zvue caller\\(\\): short 19\n")) << got[20];
    EXPECT_TRUE(re_match(got[21], head_re("ERROR") + "zvue caller\\(\\): x{10000} Permission denied\n"))
        << got[21].substr(0, 200);
}

TEST_F(LogFile, NewFilesArePrivateWhateverTheMask)
{
    // The mount clears the creation mask; a log file made then was readable
    // (and with some masks writable) by anyone.
    Umask none(0);
    const std::string path = tmp_ / "sub/dir/zvue.log";
    ASSERT_EQ(open(path), 0);
    say("one");
    EXPECT_EQ(mode_of(path), 0600u);
    // Recreated after a deletion: private again.
    ASSERT_EQ(unlink(path.c_str()), 0);
    say("two");
    EXPECT_EQ(mode_of(path), 0600u);
    // An existing file keeps the mode its owner gave it.
    const std::string shared = tmp_ / "shared.log";
    write_file(shared, "");
    ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
    ASSERT_EQ(open(shared), 0);
    say("three");
    EXPECT_EQ(mode_of(shared), 0644u);
}

TEST_F(LogFile, DeletedFileIsRecreatedByTheNextMessage)
{
    const std::string path = tmp_ / "zvue.log";
    ASSERT_EQ(open(path), 0);
    say("before");
    ASSERT_EQ(unlink(path.c_str()), 0);
    say("after");
    std::string text = read_file(path);
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_NE(text.find("caller(): after\n"), std::string::npos) << text;
    // Replaced by a directory: the message is lost, logging goes on.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    say("lost");
    ASSERT_EQ(rmdir(path.c_str()), 0);
    say("back");
    EXPECT_TRUE(re_match(read_file(path), head_re("INFO") + "zvue caller\\(\\): back\n")) << read_file(path);
}

// A line logged by a thread that acts as a user for the moment (the FUSE
// loop serving a user's request) is written as the process: a log file in
// a directory only root may enter is still checked and opened anew by its
// name, and the thread is the user again after it.
TEST_F(LogFile, ALineOfAThreadActingAsAUserIsTheProcesss)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const std::string dir = tmp_ / "private";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string path = dir + "/zvue.log";
    ASSERT_EQ(open(path), 0);
    say("before");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(os_fsid_enter(0, 4321, 1234), 0);
    say("as the user");
    const uid_t after = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    os_fsid_leave();
    EXPECT_EQ(after, 4321u);
    EXPECT_NE(read_file(path).find("caller(): as the user\n"), std::string::npos) << read_file(path);
}

// After the write that brings the file to its limit, it holds about the
// newer half, beginning at a line start, the newest line last.
TEST_F(LogFile, SizeLimitKeepsTheNewerHalfFromALineStart)
{
    const std::string path = tmp_ / "zvue.log";
    const int limit = 1 << 20;
    ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_SIZE, limit, 0), 0);
    ASSERT_EQ(open(path), 0);
    off_t last = 0;
    bool cut = false;
    for (int i = 0; i < 20000 && !cut; i++) {
        // Lines of varying length, so that the cut falls inside a line.
        say("line " + std::to_string(i) + " " + std::string(50 + (i * 37) % 300, 'x'));
        struct stat sb;
        ASSERT_EQ(stat(path.c_str(), &sb), 0);
        off_t now = sb.st_size;
        ASSERT_LE(now, limit + 1024) << "after line " << i;
        if (now < last) {
            cut = true;
            EXPECT_GE(now, limit / 2 - 512);
            EXPECT_LE(now, limit / 2);
            std::string text = read_file(path);
            std::vector<std::string> got = lines_of(text);
            ASSERT_FALSE(got.empty());
            const ere whole(head_re("INFO") + "zvue caller\\(\\): line [0-9]+ x+\n");
            for (const std::string &l : got)
                ASSERT_TRUE(whole.match(l)) << "not a whole line: " << l.substr(0, 120);
            EXPECT_NE(got.back().find("line " + std::to_string(i) + " "), std::string::npos);
        }
        last = now;
    }
    EXPECT_TRUE(cut);
    // The next lines go behind the kept half.
    say("after the cut");
    EXPECT_NE(read_file(path).find("caller(): after the cut\n"), std::string::npos);
}

// A cut never empties the file: a newest line longer than half the limit
// stays alone, whole, and one longer than the limit stays as its head, cut
// to the limit; shorter lines after it are kept the usual way.
TEST_F(LogFile, ALineLongerThanHalfTheLimitStaysAlone)
{
    const std::string path = tmp_ / "long.log";
    const int limit = 1024;
    ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_SIZE, limit, 0), 0);
    ASSERT_EQ(open(path), 0);
    for (int i = 0; i < 4; i++)
        say("short one");
    const std::string half = std::string(700, 'h');
    say(half);
    std::string text = read_file(path);
    EXPECT_TRUE(re_match(text, head_re("INFO") + "zvue caller\\(\\): " + half + "\n")) << text;

    const std::string whole = std::string(3000, 'w');
    say(whole);
    text = read_file(path);
    EXPECT_EQ(text.size(), (size_t)limit - 1);
    EXPECT_TRUE(re_match(text, head_re("INFO") + "zvue caller\\(\\): w+\n")) << text.substr(0, 200);

    say("after");
    text = read_file(path);
    EXPECT_TRUE(re_match(text, head_re("INFO") + "zvue caller\\(\\): after\n")) << text.substr(0, 200);
}

TEST_F(LogFile, SizeLimitNeverBelowOneKibibyte)
{
    log_file_t st;
    log_file_init(&st);
    EXPECT_EQ(log_file_get_size(&st), LOG_FILE_SIZE_DEFAULT);
    log_file_set_size(&st, 10);
    EXPECT_EQ(log_file_get_size(&st), 1024);
    log_file_set_size(&st, 4096);
    EXPECT_EQ(log_file_get_size(&st), 4096);
    log_file_exit(&st);
}

// Older log files are counted among the files this logger wrote under its
// name pattern: another program's logs of a matching name (a log directory
// shared with the system's) and the file in use are never removed.
TEST_F(LogFile, OlderFilesKeptByCountAreOnlyTheLoggersOwn)
{
    const std::string dir = tmp_ / "logs";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Older runs, written by a logger; the system's logs beside them.
    EnvVar user("ZV_TEST_USER", "x");
    for (const char *n : {"alice", "bob", "carol"}) {
        setenv("ZV_TEST_USER", n, 1);
        log_file_t st;
        log_file_init(&st);
        ASSERT_EQ(log_file_set_dir(&st, dir.c_str()), 0);
        ASSERT_EQ(log_file_open(&st, "${ZV_TEST_USER}.log"), 0);
        ASSERT_EQ(log_file_write(&st, L_INFO, "zvue", "older run\n", 10), 0);
        log_file_exit(&st);
    }
    const std::string syslog_line = "Dec 13 03:00:01 host CRON[12]: (root) CMD (true)\n";
    for (const char *n : {"auth.log", "dpkg.log", "kern.log"})
        write_file(dir + "/" + n, syslog_line);
    write_file(dir + "/empty.log", "");
    write_file(dir + "/other.txt", "not a log\n");
    struct {
        const char *user;
        int max;
        std::vector<const char *> gone;
    } cases[] = {
        // "1.log", the file in use, sorts before every other name.
        {"1", 2, {"alice.log", "bob.log"}},
        // Now "1.log" is the oldest by name of the logger's own.
        {"zed", 2, {"1.log"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.user);
        setenv("ZV_TEST_USER", c.user, 1);
        ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_DIR, (intptr_t)dir.c_str(), 0), 0);
        ASSERT_EQ(open("${ZV_TEST_USER}.log"), 0);
        const std::string in_use = dir + "/" + c.user + ".log";
        EXPECT_EQ(std::string(log2_get_file_name(h_)), in_use);
        ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_MAX_NUM, c.max, 0), 0);
        say(std::string("run of ") + c.user);
        EXPECT_NE(read_file(in_use).find("caller(): run of " + std::string(c.user) + "\n"), std::string::npos);
        for (const char *g : c.gone)
            EXPECT_FALSE(exists(dir + "/" + g)) << g;
        for (const char *n : {"auth.log", "dpkg.log", "kern.log"})
            EXPECT_EQ(read_file(dir + "/" + n), syslog_line) << n;
        EXPECT_TRUE(exists(dir + "/empty.log"));
        EXPECT_TRUE(exists(dir + "/other.txt"));
    }
    EXPECT_TRUE(exists(dir + "/carol.log"));
    EXPECT_TRUE(exists(dir + "/zed.log"));
}

TEST_F(LogFile, RelativeDirectoryIsCreatedBelowTheProgram)
{
    log_file_t st;
    log_file_init(&st);
    const std::string dir = tmp_ / "a/b/c";
    EXPECT_EQ(log_file_set_dir(&st, dir.c_str()), 0);
    EXPECT_EQ(st.dir, dir);
    struct stat sb;
    EXPECT_EQ(stat(dir.c_str(), &sb), 0);
    // A relative directory is taken below the program's own directory.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string exe_dir(exe, strrchr(exe, '/') - exe);
    log_file_t rel;
    log_file_init(&rel);
    // (An existing one: the test makes nothing outside its directory.)
    log_file_set_dir(&rel, ".");
    EXPECT_EQ(std::string(rel.dir).rfind(exe_dir, 0), 0u) << rel.dir;
    log_file_exit(&rel);
    log_file_exit(&st);
}

TEST_F(LogFile, AppendKeepsContentWriteEmptiesIt)
{
    struct {
        const char *mode;
        bool kept;
    } cases[] = {{"a", true}, {"w", false}};
    for (auto &c : cases) {
        const std::string path = tmp_ / (std::string("mode_") + c.mode + ".log");
        write_file(path, "earlier run\n");
        log_file_t st;
        log_file_init(&st);
        ASSERT_EQ(log_file_set_mode(&st, c.mode), 0);
        ASSERT_EQ(log_file_open(&st, path.c_str()), 0);
        const char text[] = "now\n";
        ASSERT_EQ(log_file_write(&st, L_INFO, "zvue", text, sizeof text - 1), 0);
        std::string got = read_file(path);
        EXPECT_EQ(got.rfind("earlier run\n", 0) == 0, c.kept) << c.mode << ": " << got;
        EXPECT_NE(got.find(" zvue now\n"), std::string::npos) << got;
        log_file_exit(&st);
    }
    log_file_t st;
    log_file_init(&st);
    EXPECT_EQ(log_file_set_mode(&st, "r"), -1);
    EXPECT_EQ(log_file_set_mode(&st, "a+"), -1);
    EXPECT_STREQ(st.mode, "w");
}

// A capture-file name never gets text lines; upper-case letters make a text file.
TEST_F(LogFile, PcapNameIsRefusedNotFilledWithText)
{
    const std::string pcap = tmp_ / "zvue.pcap";
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(pcap), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("zvue.pcap] refused"), std::string::npos) << err;
    say("a text line");
    EXPECT_FALSE(exists(pcap));

    // A capture-kind state never writes text, even with a stream at hand.
    log_file_t st;
    log_file_init(&st);
    snprintf(st.file_name, sizeof st.file_name, "%s", pcap.c_str());
    st.kind = LOG_FILE_KIND_PCAP;
    EXPECT_EQ(log_file_write(&st, L_INFO, "zvue", "text\n", 5), 0);
    EXPECT_FALSE(exists(pcap));
    log_file_pcap_record(L_INFO, "record", 6, &st);
    log_file_pcap_record(L_INFO, "record", 6, nullptr);
    log_file_exit(&st);

    const std::string upper = tmp_ / "zvue.PCAP";
    ASSERT_EQ(open(upper), 0);
    say("upper case is text");
    EXPECT_NE(read_file(upper).find("upper case is text"), std::string::npos);
}

TEST_F(LogFile, KeyWithoutCipherIsRefused)
{
    const std::string path = tmp_ / "zvue.log";
    // Before and after the file is open: no cipher, no key.
    for (int open_first : {0, 1}) {
        if (open_first) {
            ASSERT_EQ(open(path), 0);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_KEY, (intptr_t) "secret", 0), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("log file key refused"), std::string::npos) << err;
    }
    say("plain and said so");
    EXPECT_NE(read_file(path).find("plain and said so"), std::string::npos);
    // Turning the key off is always fine.
    EXPECT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_KEY, (intptr_t) "", 0), 0);
}

// A stand-in cipher: each byte XOR 0x5a.
void *xor_open(const char *, const char *key) { return key && key[0] ? (void *)1 : nullptr; }
void xor_close(void *) {}
void xor_do(void *, int, void *buf, size_t len, int64_t)
{
    for (size_t i = 0; i < len; i++)
        static_cast<uint8_t *>(buf)[i] ^= 0x5a;
}

TEST(LogFileDeath, KeyWithACipherEncryptsEveryReopening)
{
    // A cipher cannot be removed again: in a child process, which leaves the
    // directory to the parent to remove.
    TmpDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    EXPECT_EXIT(
        {
            zvfile_set_crypt_func(xor_open, xor_close, xor_do);
            log_file_t st;
            log_file_init(&st);
            const std::string path = tmp / "enc.log";
            bool ok = log_file_set_key(&st, "k") == 0 && log_file_open(&st, path.c_str()) == 0 &&
                      log_file_set_key(&st, "k") == 0;
            const char text[] = "visible words\n";
            ok = ok && log_file_write(&st, L_INFO, "zvue", text, sizeof text - 1) == 0;
            unlink(path.c_str());
            ok = ok && log_file_write(&st, L_INFO, "zvue", text, sizeof text - 1) == 0;
            std::string got = read_file(path);
            ok = ok && !got.empty() && got.find("visible") == std::string::npos;
            log_file_exit(&st);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A file driver whose writes fail while asked to, over the real one.
std::atomic<int> g_fail_writes{0};
zvfile_drv g_real_drv;

ssize_t failing_write(void *h, const void *buf, size_t len)
{
    if (g_fail_writes.load() > 0) {
        g_fail_writes--;
        errno = ENOSPC;
        return -1;
    }
    return g_real_drv.write(h, buf, len);
}

class FailingWrites {
public:
    FailingWrites()
    {
        g_real_drv = *zvfile_file_drv();
        zvfile_drv d = g_real_drv;
        d.write = failing_write;
        zvfile_set_file_drv(&d);
    }
    ~FailingWrites()
    {
        zvfile_set_file_drv(nullptr);
        g_fail_writes = 0;
    }
};

TEST_F(LogFile, EachMessageAfterWriteErrorsTriesAgain)
{
    FailingWrites drv;
    const std::string path = tmp_ / "zvue.log";
    ASSERT_EQ(open(path), 0);
    say("first");
    // The write and its retry on a reopened stream both fail: the message is
    // lost and the stream given up.
    g_fail_writes = 2;
    log_file_t probe;
    log_file_init(&probe);
    ASSERT_EQ(log_file_open(&probe, (tmp_ / "direct.log").c_str()), 0);
    EXPECT_EQ(log_file_write(&probe, L_INFO, "zvue", "lost\n", 5), -1);
    EXPECT_EQ(probe.stream, nullptr);
    // The file is still there; the next message opens it again.
    EXPECT_EQ(log_file_write(&probe, L_INFO, "zvue", "recovered\n", 10), 0);
    std::string direct = read_file(tmp_ / "direct.log");
    EXPECT_EQ(direct.find("lost"), std::string::npos);
    EXPECT_NE(direct.find(" zvue recovered\n"), std::string::npos) << direct;
    log_file_exit(&probe);

    // One failing write: the reopened stream takes the message.
    g_fail_writes = 1;
    say("second");
    say("third");
    std::string text = read_file(path);
    EXPECT_NE(text.find("caller(): first\n"), std::string::npos) << text;
    EXPECT_NE(text.find("caller(): second\n"), std::string::npos) << text;
    EXPECT_NE(text.find("caller(): third\n"), std::string::npos) << text;
}

TEST_F(LogFile, NamesThatCannotBeOpened)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(""), -1);
    EXPECT_EQ(open(tmp_.path()), -1); // a directory
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(log2_get_file_name(h_), "");
    EXPECT_EQ(log2_get_file_fd(h_), -1);
    say("goes nowhere");
    EXPECT_DEATH(log2_ioctl(h_, LOG_IOCTL_FILE_OPEN, 0, 0), "name!=NULL");
}

// A log file that cannot be opened or written is said once on standard
// error, with the reason; logging goes on, and a file that works again is
// said again only after it failed anew.
TEST_F(LogFile, TargetsThatFailAreSaidOnce)
{
    write_file(tmp_ / "plain", "a file\n");
    struct {
        std::string name;
        const char *said;
    } refused[] = {
        {tmp_.path(), "] refused: not a regular file\n"},
        {"/dev/null", "] refused: not a regular file\n"},
        {tmp_ / "plain/x.log", "] not opened: Not a directory\n"},
        {"/proc/zv-none/x.log", "] not opened: No such file or directory\n"},
    };
    for (auto &r : refused) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(r.name), -1);
        say("goes to no file");
        say("nor this");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_of(err, "log file ["), 1u) << err;
        EXPECT_NE(err.find(r.said), std::string::npos) << err;
    }
    FailingWrites drv;
    const std::string path = tmp_ / "full.log";
    ASSERT_EQ(open(path), 0);
    g_fail_writes = 1000;
    testing::internal::CaptureStderr();
    say("one");
    say("two");
    say("three");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "log file [" + path + "] not written: No space left on device\n"), 1u) << err;
    g_fail_writes = 0;
    say("four");
    g_fail_writes = 1000;
    testing::internal::CaptureStderr();
    say("five");
    say("six");
    err = testing::internal::GetCapturedStderr();
    g_fail_writes = 0;
    EXPECT_EQ(count_of(err, "log file [" + path + "] not written: No space left on device\n"), 1u) << err;
}

constexpr const char *kPrecious = "2025-07-22 10:11:12.123456 INFO  4242 --- [main] zvue someone else's line\n";

// What another user can plant at the name of a log file: the name and
// what it leads to.
struct Plant {
    const char *what;
    const char *reason;   // of the refusal
    bool needs_root;      // another user's file
    std::function<void(const std::string &name, const std::string &target)> make;
};

const std::vector<Plant> &plants()
{
    static const std::vector<Plant> p = {
        {"link", "a symbolic link", false,
         [](const std::string &name, const std::string &target) { ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0); }},
        {"hard link", "a file of more than one link", false,
         [](const std::string &name, const std::string &target) { ASSERT_EQ(link(target.c_str(), name.c_str()), 0); }},
        {"FIFO", "not a regular file", false,
         [](const std::string &name, const std::string &) { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); }},
        {"foreign file", "owned by another user", true,
         [](const std::string &name, const std::string &) {
             write_file(name, kPrecious);
             ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(name.c_str(), 0666), 0);
         }},
    };
    return p;
}

// The state of a name and its target, to see that nothing was written,
// emptied or removed.
std::string state_of(const std::string &name, const std::string &target)
{
    struct stat st;
    if (lstat(name.c_str(), &st) != 0)
        return "missing";
    std::string s = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) + ":" +
                    std::to_string(st.st_uid) + ":" + std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode))
        s += ":" + read_file(name);
    return s + "|" + read_file(target);
}

// The program runs as root, and the name may lie in a directory that others
// can write to: what is planted at the name beforehand is refused with the
// reason, said once, and neither it nor what it leads to gets a line or is
// emptied, in either mode; the logger goes on with its other outputs.
TEST_F(LogFile, NamesPlantedBeforehandAreRefused)
{
    const std::string target = tmp_ / "precious";
    write_file(target, kPrecious);
    int n = 0;
    for (const Plant &p : plants()) {
        if (p.needs_root && geteuid() != 0)
            continue;
        for (const char *mode : {"w", "a"}) {
            SCOPED_TRACE(std::string(p.what) + ", mode " + mode);
            const std::string name = tmp_ / ("planted" + std::to_string(n++) + ".log");
            p.make(name, target);
            const std::string before = state_of(name, target);
            log_file_t st;
            log_file_init(&st);
            ASSERT_EQ(log_file_set_mode(&st, mode), 0);
            testing::internal::CaptureStderr();
            EXPECT_EQ(log_file_open(&st, name.c_str()), -1);
            EXPECT_EQ(log_file_write(&st, L_INFO, "zvue", "a secret line\n", 14), 0);
            EXPECT_EQ(log_file_write(&st, L_INFO, "zvue", "another\n", 8), 0);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(count_of(err, "log file [" + name + "] refused: " + p.reason + "\n"), 1u) << err;
            EXPECT_EQ(count_of(err, "log file ["), 1u) << err;
            EXPECT_EQ(state_of(name, target), before);
            EXPECT_STREQ(log_file_get_name(&st), "");
            log_file_exit(&st);
        }
    }
}

// A file replaced at its name while it is written (the directory is
// another user's to change): the next message finds the name no longer
// stands for the file written and refuses what is there now, said once;
// the size cut works on the file open, never through the name. Once the
// name is free again, the next message makes a new private file there.
TEST_F(LogFile, NamesReplacedWhileWrittenAreRefused)
{
    const std::string target = tmp_ / "precious";
    write_file(target, kPrecious);
    ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_SIZE, 1024, 0), 0);
    int n = 0;
    for (const Plant &p : plants()) {
        if (p.needs_root && geteuid() != 0)
            continue;
        SCOPED_TRACE(p.what);
        const std::string name = tmp_ / ("replaced" + std::to_string(n++) + ".log");
        ASSERT_EQ(open(name), 0);
        say("before");
        ASSERT_EQ(unlink(name.c_str()), 0);
        p.make(name, target);
        const std::string before = state_of(name, target);
        testing::internal::CaptureStderr();
        // Far beyond the size limit: a cut by name would empty what is there.
        for (int i = 0; i < 50; i++)
            say("line " + std::to_string(i) + " " + std::string(100, 'x'));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_of(err, "log file [" + name + "] refused: " + p.reason + "\n"), 1u) << err;
        EXPECT_EQ(state_of(name, target), before);
        ASSERT_EQ(unlink(name.c_str()), 0);
        say("back");
        EXPECT_TRUE(re_match(read_file(name), head_re("INFO") + "zvue caller\\(\\): back\n")) << read_file(name);
        EXPECT_EQ(mode_of(name), 0600u);
        // A file that works again is said again after a new refusal.
        ASSERT_EQ(unlink(name.c_str()), 0);
        p.make(name, target);
        testing::internal::CaptureStderr();
        say("refused again");
        EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "] refused: "), 1u);
        EXPECT_EQ(read_file(target), kPrecious);
    }
}

// Older files are removed only when they are the logger's own files: a
// link, another user's file or a file of several links planted under an
// older name stays, and so does whatever it leads to, though each starts
// like a line of this logger.
TEST_F(LogFile, OlderFilesKeptByCountAreNeverPlantedOnes)
{
    const std::string dir = tmp_ / "logs";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string target = tmp_ / "precious";
    write_file(target, kPrecious);
    std::vector<std::pair<std::string, std::string>> planted; // name, state
    int n = 0;
    for (const Plant &p : plants()) {
        if (p.needs_root && geteuid() != 0)
            continue;
        const std::string name = dir + "/zvue_0" + std::to_string(n++) + ".log";
        p.make(name, target);
        planted.emplace_back(name, state_of(name, target));
    }
    for (const char *own : {"zvue_10.log", "zvue_11.log"})
        write_file(dir + "/" + own, kPrecious);
    ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_DIR, (intptr_t)dir.c_str(), 0), 0);
    EnvVar run("ZV_TEST_RUN", "12");
    ASSERT_EQ(open("zvue_${ZV_TEST_RUN}.log"), 0);
    ASSERT_EQ(log2_ioctl(h_, LOG_IOCTL_FILE_MAX_NUM, 2, 0), 0);
    say("run 12");
    for (const auto &p : planted)
        EXPECT_EQ(state_of(p.first, target), p.second) << p.first;
    EXPECT_FALSE(exists(dir + "/zvue_10.log"));
    EXPECT_TRUE(exists(dir + "/zvue_11.log"));
    EXPECT_NE(read_file(dir + "/zvue_12.log").find("run 12"), std::string::npos);
}

} // namespace
